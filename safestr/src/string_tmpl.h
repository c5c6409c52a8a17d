/* Bounded copy, concatenation and tokenising, written once for both
 * character widths.  The includer defines CHAR_T, STR_NLEN, SIZE_OK, LIMIT
 * and FN(name). */

/* The checks every string function starts with: destMax (34), dest (22),
 * src (150, dest emptied).  Returns -1 when all pass. */
static int FN(check_args)(CHAR_T *dest, size_t destMax, const void *src)
{
    if (!SIZE_OK(destMax))
        return ERANGE;
    if (dest == NULL)
        return EINVAL;
    if (src == NULL) {
        dest[0] = 0;
        return SEC_EINVAL_CLEARED;
    }
    return -1;
}

/* The checks of the bounded copies: those of check_args, then a count above
 * LIMIT (162) and a count of 0 (0), both with dest emptied.  Returns -1 when
 * all pass. */
static int FN(ncopy_check)(CHAR_T *dest, size_t destMax, const void *src, size_t count)
{
    int rc = FN(check_args)(dest, destMax, src);
    if (rc >= 0)
        return rc;
    if (count > LIMIT) {
        dest[0] = 0;
        return SEC_ERANGE_CLEARED;
    }
    if (count == 0) {
        dest[0] = 0;
        return 0;
    }
    return -1;
}

/* strcat_s (bounded == 0) and strncat_s (bounded == 1). */
static int FN(cat)(CHAR_T *dest, size_t destMax, const CHAR_T *src, size_t count, int bounded)
{
    int rc = FN(check_args)(dest, destMax, src);
    if (rc >= 0)
        return rc;
    if (bounded && count > LIMIT) {
        dest[0] = 0;
        return SEC_ERANGE_CLEARED;
    }
    size_t destLen = STR_NLEN(dest, destMax);
    size_t srcLen = bounded ? STR_NLEN(src, count) : STR_NLEN(src, destMax - destLen);
    uintptr_t d = (uintptr_t)dest, s = (uintptr_t)src;
    int overlap = d < s ? s <= (uintptr_t)(dest + destLen + srcLen) : (d > s && d <= (uintptr_t)(src + srcLen));
    if (overlap) {
        dest[0] = 0;
        return destLen == destMax && s >= (uintptr_t)(dest + destLen) ? SEC_EINVAL_CLEARED : SEC_EOVERLAP_CLEARED;
    }
    if (d == s || destLen + srcLen >= destMax) {
        dest[0] = 0;
        return destLen == destMax ? SEC_EINVAL_CLEARED : SEC_ERANGE_CLEARED;
    }
    __wrap_memcpy(dest + destLen, src, srcLen * sizeof(CHAR_T));
    dest[destLen + srcLen] = 0;
    return 0;
}

static int FN(is_delim)(CHAR_T c, const CHAR_T *delim)
{
    for (; *delim; ++delim)
        if (*delim == c)
            return 1;
    return 0;
}

static CHAR_T *FN(tok)(CHAR_T *strToken, const CHAR_T *strDelimit, CHAR_T **context)
{
    if (context == NULL || strDelimit == NULL)
        return NULL;
    CHAR_T *p = strToken != NULL ? strToken : *context;
    if (p == NULL)
        return NULL;
    while (*p && FN(is_delim)(*p, strDelimit))
        ++p;
    if (*p == 0) {
        *context = p;
        return NULL;
    }
    CHAR_T *token = p;
    while (*p && !FN(is_delim)(*p, strDelimit))
        ++p;
    if (*p) {
        *p = 0;
        *context = p + 1;
    } else {
        *context = p;
    }
    return token;
}

/* strncpy_s once the arguments are checked and count is in 1..LIMIT: copies
 * at most count characters and a terminator.  dest equal to src cuts the
 * string to n characters; other ranges must stay apart over n characters
 * plus terminator. */
static inline int FN(ncopy)(CHAR_T *dest, size_t destMax, const CHAR_T *src, size_t count)
{
    size_t n;
    if (count < destMax) {
        n = STR_NLEN(src, count);
    } else {
        n = STR_NLEN(src, destMax);
        if (n == destMax) {
            dest[0] = 0;
            return SEC_ERANGE_CLEARED;
        }
    }
    if (dest == src) {
        dest[n] = 0;
        return 0;
    }
    if (dest > src ? dest <= src + n : src <= dest + n) {
        dest[0] = 0;
        return SEC_EOVERLAP_CLEARED;
    }
    __wrap_memcpy(dest, src, n * sizeof(CHAR_T));
    dest[n] = 0;
    return 0;
}
