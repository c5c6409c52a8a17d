/* The scanf wrappers: argument checks, the input source for the call, and
 * the result mapping around the scan engines. */
#include <string.h>
#include "scan_source.h"

/* Runs an engine over src for one call; every failure is -1 to the caller. */
static int scan(SecScanSource *src, const char *format, va_list argList)
{
    int r = SecInputS(src, format, argList);
    return r < 0 ? -1 : r;
}

static int scan_w(SecScanSource *src, const wchar_t *format, va_list argList)
{
    int r = SecInputSW(src, format, argList);
    return r < 0 ? -1 : r;
}

int vscanf_s(const char *format, va_list argList)
{
    if (stdin == NULL || format == NULL)
        return -1;
    /* Members not named are zero. SEC_SRC_CHARS makes each read an fgetc, so nothing is read ahead
       that would have to be given back to stdin. */
    return scan(&(SecScanSource){.kind = SEC_SRC_CHARS, .file = stdin}, format, argList);
}

int scanf_s(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vscanf_s(format, ap);
    va_end(ap);
    return r;
}

int vfscanf_s(FILE *stream, const char *format, va_list argList)
{
    if (stream == NULL || format == NULL)
        return -1;
    /* stdin passed as a stream is also read by characters, not through the read-ahead buffer,
       whose unused bytes are given back by seeking. */
    if (stream == stdin)
        return vscanf_s(format, argList);
    /* With buf NULL and pos and held both 0, the first read fills the buffer from the stream's
       current position. */
    return scan(&(SecScanSource){.kind = SEC_SRC_FILE, .file = stream}, format, argList);
}

int fscanf_s(FILE *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vfscanf_s(stream, format, ap);
    va_end(ap);
    return r;
}

int vsscanf_s(const char *buffer, const char *format, va_list argList)
{
    if (buffer == NULL || format == NULL)
        return -1;
    /* Looks one past the limit, so that a string of exactly SEC_MAX_BYTE_COUNT bytes can be told
       from a longer one without searching further for the terminator. */
    size_t len = strnlen(buffer, SEC_MAX_BYTE_COUNT + 1);
    if (len == 0 || len > SEC_MAX_BYTE_COUNT) {
        /* An empty or overlong buffer does not reach the engine; the argument list goes to
           SecClearDestBuf instead. */
        SecClearDestBuf(buffer, format, argList);
        return -1;
    }
    /* left excludes the terminator, so a read at the end of the text gives SEC_EOF and not a zero
       character. */
    return scan(&(SecScanSource){.kind = SEC_SRC_STRING, .cur = buffer, .left = len}, format, argList);
}

int sscanf_s(const char *buffer, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vsscanf_s(buffer, format, ap);
    va_end(ap);
    return r;
}

int vwscanf_s(const wchar_t *format, va_list argList)
{
    if (stdin == NULL || format == NULL)
        return -1;
    /* Wide reads from stdin go through fgetwc, which decodes by the current locale. */
    return scan_w(&(SecScanSource){.kind = SEC_SRC_CHARS, .file = stdin}, format, argList);
}

int wscanf_s(const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vwscanf_s(format, ap);
    va_end(ap);
    return r;
}

int vfwscanf_s(FILE *stream, const wchar_t *format, va_list argList)
{
    if (stream == NULL || format == NULL)
        return -1;
    if (stream == stdin)
        return vwscanf_s(format, argList);
    return scan_w(&(SecScanSource){.kind = SEC_SRC_FILE, .file = stream}, format, argList);
}

int fwscanf_s(FILE *stream, const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vfwscanf_s(stream, format, ap);
    va_end(ap);
    return r;
}

int vswscanf_s(const wchar_t *buffer, const wchar_t *format, va_list argList)
{
    if (buffer == NULL || format == NULL)
        return -1;
    size_t len = wcsnlen(buffer, SEC_MAX_WIDE_COUNT + 1);
    if (len == 0 || len > SEC_MAX_WIDE_COUNT) {
        SecClearDestBufW(buffer, format, argList);
        return -1;
    }
    /* left is in bytes although len counts characters, because SecReadCharW takes sizeof(wchar_t)
       off it for each one: 3 characters of 4 bytes give 12. */
    return scan_w(&(SecScanSource){.kind = SEC_SRC_STRING, .cur = (const char *)buffer, .left = len * sizeof(wchar_t)},
                  format, argList);
}

int swscanf_s(const wchar_t *buffer, const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vswscanf_s(buffer, format, ap);
    va_end(ap);
    return r;
}
