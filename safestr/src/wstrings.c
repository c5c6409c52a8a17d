/*
 * Builds the wide-character string functions by including string_tmpl.h with wchar_t settings;
 * wcscpy_s measures and copies by itself, while the others forward to the wcs_ helpers.
 */
#include <string.h>
#include "internal.h"

#define CHAR_T wchar_t
#define STR_NLEN wcsnlen
#define SIZE_OK sec_wsize_ok
#define LIMIT SEC_MAX_WIDE_COUNT
#define FN(name) wcs_##name
#include "string_tmpl.h"

int wcscpy_s(wchar_t *dest, size_t destMax, const wchar_t *src)
{
    int rc = wcs_check_args(dest, destMax, src);
    if (rc >= 0)
        return rc;
    size_t n = wcsnlen(src, destMax);
    /* No terminator within destMax: "abcd" with destMax 4 gives n = 4 but needs 5 elements. */
    if (n == destMax) {
        dest[0] = L'\0';
        return SEC_ERANGE_CLEARED;
    }
    /* Must precede the overlap test, since identical ranges overlap and the string would be
       emptied instead of kept. */
    if (dest == src)
        return 0;
    if (sec_ranges_overlap(dest, src, (n + 1) * sizeof(wchar_t))) {
        dest[0] = L'\0';
        return SEC_EOVERLAP_CLEARED;
    }
    __wrap_memcpy(dest, src, (n + 1) * sizeof(wchar_t));
    return 0;
}

int wcsncpy_s(wchar_t *dest, size_t destMax, const wchar_t *src, size_t count)
{
    int rc = wcs_ncopy_check(dest, destMax, src, count);
    if (rc >= 0)
        return rc;
    return wcs_ncopy(dest, destMax, src, count);
}

int wcscat_s(wchar_t *dest, size_t destMax, const wchar_t *src)
{
    return wcs_cat(dest, destMax, src, 0, 0);
}

int wcsncat_s(wchar_t *dest, size_t destMax, const wchar_t *src, size_t count)
{
    return wcs_cat(dest, destMax, src, count, 1);
}

wchar_t *wcstok_s(wchar_t *strToken, const wchar_t *strDelimit, wchar_t **context)
{
    return wcs_tok(strToken, strDelimit, context);
}
