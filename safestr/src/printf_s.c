/* The bounded printf wrappers: argument checks and result mapping around the
 * engines. */
#include "internal.h"

/* The argument checks of the narrow wrappers: -1 when the call is refused
 * (strDest emptied when it is set and destMax is valid), 0 to go on. */
static int refuse(char *strDest, size_t destMax, const char *format)
{
    /* Comes first: an invalid destMax returns before strDest is written, even to empty it. */
    if (!sec_size_ok(destMax))
        return -1;
    if (strDest == NULL || format == NULL) {
        if (strDest != NULL)
            strDest[0] = '\0';
        return -1;
    }
    return 0;
}

int vsprintf_s(char *strDest, size_t destMax, const char *format, va_list argList)
{
    if (refuse(strDest, destMax, format) < 0)
        return -1;
    int r = SecVsnprintfImpl(strDest, destMax, format, argList);
    /* Both failures end alike here: text that was cut to fit, result -2, is discarded as well. */
    if (r < 0) {
        strDest[0] = '\0';
        return -1;
    }
    return r;
}

int sprintf_s(char *strDest, size_t destMax, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vsprintf_s(strDest, destMax, format, ap);
    va_end(ap);
    return r;
}

int vsnprintf_s(char *strDest, size_t destMax, size_t count, const char *format, va_list argList)
{
    if (refuse(strDest, destMax, format) < 0)
        return -1;
    /* Such a count is refused even when destMax alone would bound the output. */
    if (count >= SEC_MAX_BYTE_COUNT) {
        strDest[0] = '\0';
        return -1;
    }
    /* count is the tighter limit, and count + 1 makes room for the terminator without exceeding
       destMax. With destMax 10 and count 3, hello leaves hel and returns -1; a format error also
       returns -1 but leaves an empty string. */
    if (count < destMax) {
        int r = SecVsnprintfImpl(strDest, count + 1, format, argList);
        if (r == -2)
            return -1; /* the first count characters stay */
        return r;
    }
    /* destMax is the limit now, so text that does not fit is an error and is not kept: destMax 4
       and count 10 turn hello into an empty string. */
    int r = SecVsnprintfImpl(strDest, destMax, format, argList);
    if (r < 0) {
        strDest[0] = '\0';
        return -1;
    }
    return r;
}

int snprintf_s(char *strDest, size_t destMax, size_t count, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vsnprintf_s(strDest, destMax, count, format, ap);
    va_end(ap);
    return r;
}

int vsnprintf_truncated_s(char *strDest, size_t destMax, const char *format, va_list argList)
{
    if (refuse(strDest, destMax, format) < 0)
        return -1;
    int r = SecVsnprintfImpl(strDest, destMax, format, argList);
    /* Truncation counts as success: hello with destMax 4 leaves hel and returns 3, just as hel
       itself would, so the result alone does not show the cut. A format error stays -1, with the
       string already emptied. */
    if (r == -2)
        return (int)(destMax - 1);
    return r;
}

int snprintf_truncated_s(char *strDest, size_t destMax, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vsnprintf_truncated_s(strDest, destMax, format, ap);
    va_end(ap);
    return r;
}

int vswprintf_s(wchar_t *strDest, size_t destMax, const wchar_t *format, va_list argList)
{
    /* destMax counts wide characters, not bytes. */
    if (!sec_wsize_ok(destMax))
        return -1;
    if (strDest == NULL || format == NULL) {
        if (strDest != NULL)
            strDest[0] = L'\0';
        return -1;
    }
    int r = SecVswprintfImpl(strDest, destMax, format, argList);
    if (r < 0) {
        strDest[0] = L'\0';
        return -1;
    }
    return r;
}

int swprintf_s(wchar_t *strDest, size_t destMax, const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vswprintf_s(strDest, destMax, format, ap);
    va_end(ap);
    return r;
}
