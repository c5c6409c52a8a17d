/*
 * safestr: bounds-checked memory, string and formatted input/output functions.
 *
 * Every destination comes with its size, and every call reports a failure in
 * its result instead of writing past the destination.  The library keeps no
 * state: every function works only on its arguments and is safe to call from
 * any number of threads on separate buffers.
 *
 * Memory and string functions return 0 on success or one of the codes below.
 * The code tells what became of the destination:
 *
 *   EINVAL (22)                 destination pointer null: untouched
 *   ERANGE (34)                 destination size 0 or above the maximum:
 *                               untouched (also when the pointer is null)
 *   SEC_EINVAL_CLEARED (150)    source pointer null (for concatenation also: the
 *                               destination had no terminator within its size)
 *   SEC_ERANGE_CLEARED (162)    destination too small, or a count above the maximum
 *   SEC_EOVERLAP_CLEARED (182)  source and destination overlap
 *
 * The three *_CLEARED codes carry SEC_CLEARED_FLAG and mean the destination was
 * reset: memory copies and moves zero all destMax bytes, memset_s fills the
 * destMax bytes with the fill value, string functions set the first character
 * to the terminator.
 *
 * Checks happen in this order: destination size (34), destination pointer (22),
 * source pointer (150), then the function's own conditions.
 *
 * Sizes are in bytes for narrow functions (valid 1..SEC_MAX_BYTE_COUNT) and in
 * wide characters for wide ones (valid 1..SEC_MAX_WIDE_COUNT); a wide character
 * is the 4-byte wchar_t.
 *
 * Formatted output returns the number of characters written (terminator not
 * counted) or -1, leaving an empty string after a failure unless stated
 * otherwise.  Formatted input returns the number of fields assigned or -1.
 */
#ifndef SAFESTR_H
#define SAFESTR_H

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SEC_CLEARED_FLAG 128
#define SEC_EINVAL_CLEARED (EINVAL + SEC_CLEARED_FLAG) /* 150 */
#define SEC_ERANGE_CLEARED (ERANGE + SEC_CLEARED_FLAG) /* 162 */
#define SEC_EOVERLAP_CLEARED (54 + SEC_CLEARED_FLAG)   /* 182 */

/* Largest destination size in bytes, and in wide characters. */
#define SEC_MAX_BYTE_COUNT 0x7FFFFFFFUL
#define SEC_MAX_WIDE_COUNT 0x1FFFFFFFUL

/* Version number written by GetVnSafeStrVersion. */
#define SEC_VERSION_NUMBER 0x050B

/* ---------------------------------------------------------------- memory */

/* Copies count bytes from src to dest.  Returns 0 (also for count 0, or dest
 * equal to src); 34 for destMax 0 or above the maximum; 22 for a null dest;
 * 150 for a null src, 162 for count > destMax, 182 for overlapping ranges,
 * each after zeroing all destMax bytes of dest.  Adjacent ranges are fine. */
int memcpy_s(void *dest, size_t destMax, const void *src, size_t count);

/* As memcpy_s; copies of up to 64 bytes are done inline (word moves when both
 * pointers are 8-byte aligned, else unrolled byte moves). */
int memcpy_sOptAsm(void *dest, size_t destMax, const void *src, size_t count);

/* As memcpy_sOptAsm, but the copy is done whenever count <= destMax, both
 * pointers are set, count > 0 and the ranges are apart, without testing
 * destMax against the maximum.  Pass only a destMax within 1..maximum. */
int memcpy_sOptTc(void *dest, size_t destMax, const void *src, size_t count);

/* Moves count bytes from src to dest; the ranges may overlap.  Returns 0;
 * 34 for destMax 0 or above the maximum; 22 for a null dest; 150 for a null
 * src and 162 for count > destMax, both after zeroing destMax bytes.  Never
 * returns 182. */
int memmove_s(void *dest, size_t destMax, const void *src, size_t count);

/* Sets count bytes of dest to the low byte of c.  Returns 0 (destMax 0 with
 * count 0 and a non-null dest is accepted); 34 for destMax 0 or above the
 * maximum; 22 for a null dest; 162 for count > destMax after filling all
 * destMax bytes with c. */
int memset_s(void *dest, size_t destMax, int c, size_t count);

/* As memset_s; fills of up to 32 bytes are done inline. */
int memset_sOptAsm(void *dest, size_t destMax, int c, size_t count);

/* As memset_sOptAsm, but fills whenever count <= destMax and dest is set,
 * without testing destMax against the maximum. */
int memset_sOptTc(void *dest, size_t destMax, int c, size_t count);

/* Wide twin of memcpy_s; destMax and count in wide characters (maximum
 * SEC_MAX_WIDE_COUNT).  Returns 34 for destMax 0 or above the maximum; for
 * count > destMax 22 with a null dest, else 162 after zeroing destMax wide
 * characters (src is not examined); otherwise as memcpy_s. */
int wmemcpy_s(wchar_t *dest, size_t destMax, const wchar_t *src, size_t count);

/* Wide twin of memmove_s, with the argument rules of wmemcpy_s. */
int wmemmove_s(wchar_t *dest, size_t destMax, const wchar_t *src, size_t count);

/* The library's copy primitive: copies count bytes and returns dest. */
void *__wrap_memcpy(void *dest, const void *src, size_t count);

/* Returns a constant one-line text naming the library and its release; writes
 * the version number SEC_VERSION_NUMBER into *verNumber when it is not null. */
const char *GetVnSafeStrVersion(unsigned short *verNumber);

/* --------------------------------------------------------------- strings */

/* Copies the string src with its terminator.  Returns 0; 34 for destMax 0 or
 * above the maximum; 22 for a null dest; 150 for a null src, 162 when src does
 * not fit in destMax characters, 182 for overlapping ranges, each with dest
 * emptied.  dest equal to src is 0 when the string fits, else 162. */
int strcpy_s(char *dest, size_t destMax, const char *src);

/* Copies at most count characters of src and a terminator.  Returns 0 (count
 * 0 empties dest and succeeds; dest equal to src cuts the string to count
 * characters); 34 for destMax 0 or above the maximum; 22 for a null dest; 150
 * for a null src, 162 for a count above the maximum or a result that does not
 * fit, 182 for overlapping ranges, each with dest emptied. */
int strncpy_s(char *dest, size_t destMax, const char *src, size_t count);

/* Appends the string src to the string in dest.  Returns 0; 34 for destMax 0
 * or above the maximum; 22 for a null dest; 150 for a null src or a dest
 * without terminator within destMax; 162 when the result does not fit (also
 * for dest equal to src); 182 for overlapping ranges; dest emptied on each of
 * the last three. */
int strcat_s(char *dest, size_t destMax, const char *src);

/* Appends at most count characters of src and a terminator; count 0 appends
 * nothing.  Results as strcat_s, plus 162 (dest emptied) for a count above the
 * maximum. */
int strncat_s(char *dest, size_t destMax, const char *src, size_t count);

/* Splits a string into tokens.  Pass the string on the first call and null on
 * the following ones; *context holds the position between calls.  Each token
 * is terminated in place.  Returns the next token, or null when no token is
 * left or context or strDelimit is null. */
char *strtok_s(char *strToken, const char *strDelimit, char **context);

/* Reads one line from standard input into buffer (at most size - 1
 * characters; the rest of a longer line stays for the next call) and removes
 * trailing newline and carriage-return characters.  Returns buffer; null for a
 * null buffer or size 0 or above the maximum (nothing read), or at end of
 * input or on a read error (buffer unchanged). */
char *gets_s(char *buffer, size_t size);

/* Classifies a strcpy_s call that did not take its copy path: 34, 22, 150
 * (dest emptied), 0 when src is shorter than destMax (nothing written), else
 * 162 (dest emptied). */
int strcpy_error(char *dest, size_t destMax, const char *src);

/* Classifies a strncpy_s call that did not take its copy path: 34, 22, 150
 * (dest emptied), 162 for a count above the maximum (dest emptied), 0 with an
 * empty dest for count 0, 0 (nothing written) when the smaller of the source
 * length and count is below destMax, else 162 (dest emptied). */
int strncpy_error(char *dest, size_t destMax, const char *src, size_t count);

/* Wide twins of the string functions: sizes and counts in wide characters,
 * maximum SEC_MAX_WIDE_COUNT, same results. */
int wcscpy_s(wchar_t *dest, size_t destMax, const wchar_t *src);
int wcsncpy_s(wchar_t *dest, size_t destMax, const wchar_t *src, size_t count);
int wcscat_s(wchar_t *dest, size_t destMax, const wchar_t *src);
int wcsncat_s(wchar_t *dest, size_t destMax, const wchar_t *src, size_t count);
wchar_t *wcstok_s(wchar_t *strToken, const wchar_t *strDelimit, wchar_t **context);

/* ----------------------------------------------------- formatted output */
/*
 * Conversions: c C d i o u x X p s S e E f F g G with the flags "-+ #0",
 * width and precision (digits or '*') and the length modifiers hh h l ll L q
 * z Z t j w N I I32 I64.  %n and every other conversion are refused as a
 * format error.  Floating conversions are formatted by the C library.
 */

/* Formats into strDest (destMax bytes).  Returns the length written; -1 when
 * the text does not fit, on a format error, or for a null strDest or format
 * (strDest emptied when it is set and destMax is valid); -1 without writing
 * for destMax 0 or above the maximum. */
int sprintf_s(char *strDest, size_t destMax, const char *format, ...);
int vsprintf_s(char *strDest, size_t destMax, const char *format, va_list argList);

/* Formats at most count characters into strDest (destMax bytes).  Returns the
 * length written, or -1: with count < destMax a longer text leaves its first
 * count characters and the terminator; with count >= destMax a text that does
 * not fit empties strDest; a format error, a null format or strDest, or a
 * count of SEC_MAX_BYTE_COUNT or more also empty it (when strDest is set and
 * destMax is valid); destMax 0 or above the maximum writes nothing. */
int snprintf_s(char *strDest, size_t destMax, size_t count, const char *format, ...);
int vsnprintf_s(char *strDest, size_t destMax, size_t count, const char *format, va_list argList);

/* Formats into strDest, cutting a text that does not fit.  Returns the length
 * written, destMax - 1 when the text was cut (strDest holds its first
 * destMax - 1 characters and the terminator), -1 as sprintf_s otherwise. */
int snprintf_truncated_s(char *strDest, size_t destMax, const char *format, ...);
int vsnprintf_truncated_s(char *strDest, size_t destMax, const char *format, va_list argList);

/* Wide twins of sprintf_s/vsprintf_s; destMax in wide characters.  In a wide
 * format %s and %c are narrow unless l is given (%ls, %lc), %S and %C narrow
 * unless h, l or w is given.  Results as sprintf_s. */
int swprintf_s(wchar_t *strDest, size_t destMax, const wchar_t *format, ...);
int vswprintf_s(wchar_t *strDest, size_t destMax, const wchar_t *format, va_list argList);

/* Formatting engines behind the wrappers.  They check no argument: string and
 * format must be set and count (in characters of the string) valid.  Return
 * the length written; -1 on a format error (string emptied); -2 when the
 * room ran out (string holds its first count - 1 characters). */
int SecVsnprintfImpl(char *string, size_t count, const char *format, va_list argList);
int SecVswprintfImpl(wchar_t *string, size_t count, const wchar_t *format, va_list argList);

/* ------------------------------------------------------ formatted input */
/*
 * Conversions as scanf, except that every %c, %s and %[ destination is
 * followed by its room as an unsigned int, in characters of the destination
 * (terminator included for %s and %[).  A field that does not fit its room
 * leaves an empty destination and ends the scan.  Results: the number of
 * fields assigned; -1 for a null argument, for input that ended before any
 * field was processed, or on a format error or a null destination.
 */

/* Reads standard input character by character. */
int scanf_s(const char *format, ...);
int vscanf_s(const char *format, va_list argList);

/* Reads stream through a read-ahead buffer and puts it back just after the
 * last consumed character; standard input is read as scanf_s does. */
int fscanf_s(FILE *stream, const char *format, ...);
int vfscanf_s(FILE *stream, const char *format, va_list argList);

/* Reads the string buffer.  An empty buffer (or one longer than the maximum)
 * gives -1 after emptying the first string destination. */
int sscanf_s(const char *buffer, const char *format, ...);
int vsscanf_s(const char *buffer, const char *format, va_list argList);

/* Wide twins.  In a wide format %s, %c and %[ store narrow multibyte text
 * unless l (or w) is given; %S and %C store wide text unless h is given. */
int wscanf_s(const wchar_t *format, ...);
int vwscanf_s(const wchar_t *format, va_list argList);
int fwscanf_s(FILE *stream, const wchar_t *format, ...);
int vfwscanf_s(FILE *stream, const wchar_t *format, va_list argList);
int swscanf_s(const wchar_t *buffer, const wchar_t *format, ...);
int vswscanf_s(const wchar_t *buffer, const wchar_t *format, va_list argList);

/* An input source (string, buffered file or file read by characters), built
 * by the scanf wrappers for one call. */
typedef struct SecScanSource SecScanSource;

/* Scan engines behind the wrappers: return the number of fields assigned; -1
 * when the input ended before anything was processed; -2 on a format error or
 * a null destination. */
int SecInputS(SecScanSource *source, const char *format, va_list argList);
int SecInputSW(SecScanSource *source, const wchar_t *format, va_list argList);

/* When the first directive of format is an unsuppressed %c, %s or %[ that
 * applies to input (empty input for %c and %[; any input for %s), and the
 * first two arguments are a non-null destination and a room above 0, sets
 * the destination to an empty string.  Consumes nothing from argList. */
void SecClearDestBuf(const char *input, const char *format, va_list argList);
void SecClearDestBufW(const wchar_t *input, const wchar_t *format, va_list argList);

#ifdef __cplusplus
}
#endif

#endif /* SAFESTR_H */
