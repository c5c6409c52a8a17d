/* Scan engine for one character width.  The includer defines CHAR_T,
 * UCHAR_T, WIDE_ENGINE, FN(name), READ_CHAR and UNREAD_CHAR. */

#if WIDE_ENGINE
#define SET_BITS 65536UL
/* The cast gives iswspace its wint_t argument; both space macros are plain calls here because
   in_space has already kept negative values out. */
#define FMT_SPACE(c) iswspace((wint_t)(c))
#define IN_SPACE_TEST(c) iswspace((wint_t)(c))
#else
#define SET_BITS 256UL
/* A plain char may be negative, which isspace does not accept, so a format character is cast
   first. Input characters arrive as non-negative ints and need no cast. */
#define FMT_SPACE(c) isspace((unsigned char)(c))
#define IN_SPACE_TEST(c) isspace(c)
#endif

static int FN(in_space)(int c)
{
    /* The sign test comes first because isspace is undefined for negative values other than EOF,
       and SEC_WIDTH_END or SEC_EOF may be passed in. */
    return c >= 0 && IN_SPACE_TEST(c);
}

/* Progress of one scan call. Input is read only through rd and given back only through unrd, which
   keeps consumed in step with the source. */
typedef struct {
    SecScanSource *src;
    int consumed;  /* characters consumed so far, for %n */
    int last;      /* last value read: a character or SEC_EOF */
    int remaining; /* width units left in the current field */
} FN(SecScanState);

static int FN(rd)(FN(SecScanState) * s)
{
    int c = READ_CHAR(s->src);
    /* Recorded for SEC_EOF too, and not restored by unrd: scan picks its return value from the
       last read, even if that character went back. */
    s->last = c;
    if (c != SEC_EOF)
        ++s->consumed;
    return c;
}

/* Undoes one rd. The two sentinels were never counted as characters, so giving them back would
   make consumed too small. */
static void FN(unrd)(FN(SecScanState) * s, int c)
{
    if (c == SEC_EOF || c == SEC_WIDTH_END)
        return;
    UNREAD_CHAR(s->src, c);
    --s->consumed;
}

/* Next character of a field, or SEC_WIDTH_END once its width is used up. */
static int FN(next)(FN(SecScanState) * s)
{
    /* Returns before rd, so s->last keeps the last real read and a used-up width is not mistaken
       for the end of input. */
    if (s->remaining <= 0)
        return SEC_WIDTH_END;
    --s->remaining;
    return FN(rd)(s);
}

static int FN(lower)(CHAR_T c)
{
    /* Folds ASCII letters only, whatever the locale; other characters pass through unchanged. */
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : (int)c;
}

/* Parses the directive after '%' and leaves *pf after its conversion
 * character.  Returns -1 on a width that overflows or a format that ends
 * inside the directive. */
static int FN(SecParseScanDirective)(const CHAR_T **pf, SecScanSpec *sp)
{
    /* Works on a copy, so *pf stays where it was when -1 is returned. */
    const CHAR_T *f = *pf;
    memset(sp, 0, sizeof *sp);
    sp->numWidth = 1;
    /* Modifiers and width digits are taken in any order until a character that is neither; that
       one is the conversion. "%5ld" gives width 5, numWidth 2, is64 1 and conv 'd'. */
    for (;; ++f) {
        CHAR_T c = *f;
        if (c == 0)
            return -1;
        if (c == '*') {
            sp->suppress = 1;
        } else if (c >= '0' && c <= '9') {
            /* Checked before the digit is appended, so a width already past the limit is refused
               rather than multiplied by ten. */
            if (sp->width > SEC_MAX_SCAN_WIDTH)
                return -1;
            sp->width = sp->width * 10 + (int)(c - '0');
            sp->widthGiven = 1;
        } else if (c == 'h') {
            /* Counts down from 1: "h" gives 0 and "hh" gives -1. */
            --sp->numWidth;
            sp->destWidth = DEST_NARROW;
        } else if (c == 'l') {
            /* The second 'l' is skipped here and the first by the loop. Unlike a single 'l', "ll"
               leaves the destination's character width undecided. */
            if (f[1] == 'l') {
                ++f;
                sp->numWidth = 3;
            } else {
                sp->numWidth = 2;
                sp->destWidth = DEST_WIDE;
            }
            sp->is64 = 1;
        } else if (c == 'L' || c == 'j' || c == 'q' || c == 't' || c == 'z') {
            sp->numWidth = 3;
            sp->is64 = 1;
        } else if (c == 'w') {
            sp->destWidth = DEST_WIDE;
        } else if (c == 'F' || c == 'N') {
            /* ignored */
        } else if (c == 'I') {
            /* Stops at the first mismatch, so f[2] is not read past the terminator. For "%I64d"
               the loop goes on at 'd'. */
            if (f[1] == '6' && f[2] == '4') {
                f += 2;
                sp->is64 = 1;
            } else if (f[1] == '3' && f[2] == '2') {
                f += 2;
            } else if (f[1] == 'd' || f[1] == 'i' || f[1] == 'o' || f[1] == 'x' || f[1] == 'X') {
                sp->is64 = 1;
            } else {
                /* A lone I converts as i with the 64-bit flag. */
                sp->is64 = 1;
                sp->convRaw = 'I';
                sp->conv = sp->convWritten = 'i';
                break;
            }
        } else {
            /* The raw character keeps its case, which still tells 'S' from 's' below and serves
               the literal match in scan_directive; conv is folded so that 'X' and 'x' share one
               case. */
            sp->convRaw = (int)c;
            sp->conv = sp->convWritten = FN(lower)(c);
            break;
        }
    }
    *pf = f + 1;
    /* An explicit h, l or w wins over the letter's case: "%S" stores wide characters, "%hS" narrow
       ones. */
    if (sp->destWidth == DEST_UNDECIDED)
        sp->destWidth = sp->convRaw == 'C' || sp->convRaw == 'S' ? DEST_WIDE : DEST_NARROW;
    return 0;
}

/* Reads the scan set after '['; *pf is left after the closing ']'.  Returns
 * 0 when the format ends before it. */
static int FN(parse_set)(const CHAR_T **pf, unsigned char *set, int *invert)
{
    /* Bits are only added, so the caller must clear the set first. *pf is left alone when the
       format ends early. */
    const CHAR_T *f = *pf;
    UCHAR_T prev = 0;
    int havePrev = 0;
    *invert = 0;
    if (*f == '^') {
        *invert = 1;
        ++f;
    }
    /* A ']' in first place, also after '^', is a member and not the end: "[]a]" accepts ']' and
       'a'. */
    if (*f == ']') {
        set_add(set, ']', SET_BITS);
        prev = ']';
        havePrev = 1;
        ++f;
    }
    while (*f != 0 && *f != ']') {
        UCHAR_T c = (UCHAR_T)*f++;
        /* A '-' forms a range only between two characters; first or last in the set it stands for
           itself. */
        if (c == '-' && havePrev && *f != 0 && *f != ']') {
            UCHAR_T hi = (UCHAR_T)*f++;
            if (prev <= hi) {
                /* The counter is wider than UCHAR_T: with hi at 255 a narrow counter would wrap to
                   0 and the loop would never end. */
                for (unsigned long x = prev; x <= hi && x < SET_BITS; ++x)
                    set_add(set, x, SET_BITS);
            } else {
                /* A descending range is taken literally: "z-a" yields 'z', added earlier, '-' and
                   'a'. */
                set_add(set, '-', SET_BITS);
                set_add(set, hi, SET_BITS);
            }
            /* The end of a range cannot start another: "a-c-e" accepts a, b, c, '-' and e. */
            havePrev = 0;
        } else {
            set_add(set, c, SET_BITS);
            prev = c;
            havePrev = 1;
        }
    }
    if (*f != ']')
        return 0;
    *pf = f + 1;
    return 1;
}

/* Whether the scan set starting at f is closed by ']'. */
static int FN(set_closed)(const CHAR_T *f)
{
    /* Skips '^' and a leading ']' as parse_set does, so both agree on which ']' closes the set. */
    if (*f == '^')
        ++f;
    if (*f == ']')
        ++f;
    while (*f != 0 && *f != ']')
        ++f;
    return *f == ']';
}

/* Stores one accepted character of a %c, %s or %[ field.  Returns 1 when
 * stored or skipped, 0 when the room is used up. */
static int FN(store_char)(FN(SecScanState) * s, const SecScanSpec *sp, void *dest, size_t *n, size_t room, int c)
{
#if WIDE_ENGINE
    if (sp->destWidth == DEST_WIDE) {
        if (*n >= room)
            return 0;
        ((wchar_t *)dest)[(*n)++] = (wchar_t)c;
        return 1;
    }
    (void)s;
    char mb[MB_LEN_MAX];
    mbstate_t st;
    memset(&st, 0, sizeof st);
    size_t k = wcrtomb(mb, (wchar_t)c, &st);
    if (k == (size_t)-1)
        return 1; /* not representable: skipped */
    /* A multibyte character is stored whole or not at all: with room 4 and 3 bytes used, a
       two-byte character is refused. */
    if (k > room - *n || *n > room)
        return 0;
    memcpy((char *)dest + *n, mb, k);
    *n += k;
    return 1;
#else
    if (sp->destWidth == DEST_NARROW) {
        if (*n >= room)
            return 0;
        ((char *)dest)[(*n)++] = (char)c;
        return 1;
    }
    /* A multibyte sequence becomes one wide character; '?' when refused. */
    char seq[6];
    size_t len = 1, max = MB_CUR_MAX < sizeof seq ? MB_CUR_MAX : sizeof seq;
    wchar_t wc = L'?';
    seq[0] = (char)c;
    for (;;) {
        /* Each pass decodes again from seq[0], so it needs a fresh state; a kept one would count
           the earlier bytes twice. */
        mbstate_t st;
        memset(&st, 0, sizeof st);
        size_t k = mbrtowc(&wc, seq, len, &st);
        if (k == (size_t)-2 && len < max) {
            /* Read with rd, not next: continuation bytes do not use up width, so the field width
               counts whole characters here. */
            int more = FN(rd)(s);
            if (more == SEC_EOF) {
                wc = L'?';
                break;
            }
            seq[len++] = (char)more;
            continue;
        }
        if (k == (size_t)-1 || k == (size_t)-2)
            wc = L'?';
        break;
    }
    if (*n >= room)
        return 0;
    ((wchar_t *)dest)[(*n)++] = wc;
    return 1;
#endif
}

/* text points at local until the buffer grows, so a struct must not be copied by value. After
   collect_float, len includes the terminator. */
typedef struct {
    CHAR_T local[SEC_FLOAT_LOCAL];
    CHAR_T *text;
    size_t size; /* characters */
    size_t len;
} FN(SecFloatText);

/* Wipes and frees the text when it lives on the heap. */
static void FN(free_float_heap)(FN(SecFloatText) * ft)
{
    /* The pointer comparison tells who owns the text; the local array is left for scan_directive
       to wipe. */
    if (ft->text != ft->local) {
        memset_s(ft->text, ft->size * sizeof(CHAR_T), 0, ft->size * sizeof(CHAR_T));
        free(ft->text);
    }
}

/* SecGrowFloatBuffer: doubles the text buffer; 0 when it may not grow. */
static int FN(append_float)(FN(SecFloatText) * ft, CHAR_T c)
{
    /* Grows while one slot is still free: a buffer of 10 is replaced by one of 21 when len reaches
       9. */
    if (ft->len + 1 >= ft->size) {
        size_t size = ft->size * 2 + 1;
        /* On either failure the old buffer stays valid and still belongs to ft, so the caller's
           cleanup works unchanged. */
        if (size * sizeof(CHAR_T) >= SEC_FLOAT_MAX_BYTES)
            return 0;
        CHAR_T *p = malloc(size * sizeof(CHAR_T));
        if (p == NULL)
            return 0;
        memcpy(p, ft->text, ft->len * sizeof(CHAR_T));
        FN(free_float_heap)(ft);
        ft->text = p;
        ft->size = size;
    }
    ft->text[ft->len++] = c;
    return 1;
}

static int FN(is_digit)(int c)
{
    return c >= '0' && c <= '9';
}

/* Outcome of a directive: carry on, stop with what is assigned so far, or stop and let scan report
   -2. FN keeps the names apart between the two widths. */
enum { FN(GO_ON), FN(END), FN(FORMAT_ERROR) };

/* Collects a floating field's text: sign, digits, point, digits and, after
 * at least one digit, an exponent.  Returns the number of digits or -1 when
 * the buffer could not grow. */
static int FN(collect_float)(FN(SecScanState) * s, FN(SecFloatText) * ft, int c)
{
    int digits = 0;
    if (c == '-' || c == '+') {
        /* Only a minus is kept; a plus is consumed and dropped. */
        if (c == '-' && !FN(append_float)(ft, '-'))
            return -1;
        c = FN(next)(s);
    }
    for (; FN(is_digit)(c); c = FN(next)(s), ++digits)
        if (!FN(append_float)(ft, (CHAR_T)c))
            return -1;
    if (c == '.') {
        if (!FN(append_float)(ft, '.'))
            return -1;
        for (c = FN(next)(s); FN(is_digit)(c); c = FN(next)(s), ++digits)
            if (!FN(append_float)(ft, (CHAR_T)c))
                return -1;
    }
    /* The exponent's digits are not added to the count, and "e5" without a mantissa is no number. */
    if (digits && (c == 'e' || c == 'E')) {
        if (!FN(append_float)(ft, 'e'))
            return -1;
        c = FN(next)(s);
        if (c == '-' || c == '+') {
            if (!FN(append_float)(ft, (CHAR_T)c))
                return -1;
            c = FN(next)(s);
        }
        for (; FN(is_digit)(c); c = FN(next)(s))
            if (!FN(append_float)(ft, (CHAR_T)c))
                return -1;
    }
    /* Only the last character read can go back: for "1e+x" that is the 'x', while "e+" stays
       consumed. */
    FN(unrd)(s, c);
    if (!FN(append_float)(ft, 0))
        return -1;
    return digits;
}

static int FN(convert_float)(void *dest, const SecScanSpec *sp, FN(SecFloatText) * ft)
{
#if WIDE_ENGINE
    /* Four bytes for each wide character and four spare: "1.25" has len 5 with its terminator and
       gets 24 bytes. */
    size_t bytes = ft->len * 4 + 4;
    char *text = malloc(bytes);
    if (text == NULL)
        return 0;
    int ok = wcstombs(text, ft->text, bytes) != (size_t)-1 && store_float(dest, sp, text);
    free(text);
    return ok;
#else
    return store_float(dest, sp, ft->text);
#endif
}

static int FN(scan_integer)(FN(SecScanState) * s, SecScanSpec *sp, va_list *ap, int c)
{
    SecNumber num = {0, 0, 0};
    int base = sp->conv == 'o' ? 8 : (sp->conv == 'x' || sp->conv == 'p') ? 16 : 10;
    int digits = 0;
    if (sp->conv == 'p')
        sp->is64 = 1;
    if (c == '+' || c == '-') {
        num.negative = c == '-';
        c = FN(next)(s);
    }
    /* For "0x1F" the base becomes 16 and the prefix counts as no digit, so "0x" alone fails. Under
       'i', "017" turns octal and gives 15. The new conv is also what store_number receives. */
    if ((sp->conv == 'i' || sp->conv == 'x') && c == '0') {
        int c2 = FN(next)(s);
        if (c2 == 'x' || c2 == 'X') {
            base = 16;
            sp->conv = 'x';
            c = FN(next)(s);
        } else {
            digits = 1; /* the '0' itself */
            if (sp->conv == 'i') {
                base = 8;
                sp->conv = 'o';
            }
            c = c2;
        }
    }
    void (*add)(SecNumber *, int) = SecNumberHandlers[base == 10 ? 0 : base == 8 ? 1 : 2];
    /* The sign test ends the loop at SEC_EOF or SEC_WIDTH_END before digit_value sees them. */
    for (int d; c >= 0 && (d = digit_value(c, base)) >= 0; c = FN(next)(s), ++digits)
        add(&num, d);
    FN(unrd)(s, c);
    /* Decided before va_arg, so a field without digits takes no argument; neither does a
       suppressed one. */
    if (digits == 0)
        return FN(END);
    if (sp->suppress)
        return FN(GO_ON);
    void *dest = va_arg(*ap, void *);
    if (dest == NULL)
        return FN(FORMAT_ERROR);
    store_number(dest, sp, &num);
    return FN(GO_ON);
}

/* %c, %s and %[ fields. */
static int FN(scan_string)(FN(SecScanState) * s, SecScanSpec *sp, va_list *ap, int c, const unsigned char *set,
                           int invert)
{
    void *dest = NULL;
    size_t room = 0, n = 0;
    int got = 0;
    /* Each stored field takes two arguments, the pointer and then its size as an unsigned int
       counted in destination characters. */
    if (!sp->suppress) {
        dest = va_arg(*ap, void *);
        if (dest == NULL) {
            FN(unrd)(s, c);
            return FN(FORMAT_ERROR);
        }
        unsigned r = va_arg(*ap, unsigned);
        size_t limit = sp->destWidth == DEST_WIDE ? SEC_MAX_WIDE_COUNT : SEC_MAX_BYTE_COUNT;
        if (r == 0 || r > limit) {
            FN(unrd)(s, c);
            return FN(END);
        }
        /* %s and %[ keep one slot for the terminator, so size 8 leaves room for 7 characters; %c
           adds none and may fill all 8. */
        room = sp->conv == 'c' ? r : r - 1;
    }
    for (;;) {
        if (c < 0)
            break;
        /* %s stops at space and at codes 9 to 13, independent of the locale. For %[ the range test
           comes before the bitmap lookup. */
        int accept;
        if (sp->conv == 'c')
            accept = 1;
        else if (sp->conv == 's')
            accept = !(c == ' ' || (c >= 9 && c <= 13));
        else
            accept = (unsigned long)c < 0x10000UL && set_has(set, (unsigned long)c, SET_BITS) != invert;
        if (!accept) {
            FN(unrd)(s, c);
            break;
        }
        ++got;
        /* Text that does not fit is emptied, not truncated: "abcd" read by %s with size 4 leaves
           an empty string and ends the scan. */
        if (!sp->suppress && !FN(store_char)(s, sp, dest, &n, room, c)) {
            put_terminator(dest, 0, sp->destWidth);
            return FN(END);
        }
        c = FN(next)(s);
    }
    if (got == 0)
        return FN(END);
    /* n is at most the size less one here, so the terminator lands inside the destination. */
    if (!sp->suppress && sp->conv != 'c')
        put_terminator(dest, n, sp->destWidth);
    return FN(GO_ON);
}

/* Runs one directive whose spec is parsed; *pf stands after it. */
static int FN(scan_directive)(FN(SecScanState) * s, SecScanSpec *sp, const CHAR_T **pf, va_list *ap, unsigned char *set,
                              int *counted)
{
    int invert = 0;
    *counted = 0;
    if (sp->conv == 'n') {
        /* Handled before any read, so %n also works at the end of input. */
        if (!sp->suppress) {
            void *dest = va_arg(*ap, void *);
            if (dest == NULL)
                return FN(FORMAT_ERROR);
            store_count(dest, sp, s->consumed);
        }
        *counted = 1;
        return FN(GO_ON);
    }
    if (sp->conv == '{')
        return FN(END);
    if (sp->conv == '[') {
        /* The wide engine's bitmap is NULL when its allocation failed. */
        if (set == NULL)
            return FN(END);
        /* One bitmap serves all sets of a call; members of an earlier %[ would otherwise still
           match. */
        memset(set, 0, SET_BITS / 8);
        if (!FN(parse_set)(pf, set, &invert)) {
            /* An unclosed set still fetches its pointer and size, so the destination can be left
               as an empty string. */
            if (!sp->suppress) {
                void *dest = va_arg(*ap, void *);
                unsigned r = va_arg(*ap, unsigned);
                if (dest != NULL && r > 0)
                    put_terminator(dest, 0, sp->destWidth);
            }
            return FN(END);
        }
    }
    if (sp->conv == 'c' && !sp->widthGiven) {
        sp->width = 1;
        sp->widthGiven = 1;
    }
    /* Leading spaces are read with rd and cost no width; for %c and %[ they are data. */
    int c = FN(rd)(s);
    if (sp->conv != 'c' && sp->conv != '[')
        while (FN(in_space)(c))
            c = FN(rd)(s);
    if (c == SEC_EOF)
        return FN(END);
    /* The first character is already in c, hence the minus one. "%3d" on "  1234" skips two
       spaces, takes 123 and leaves the 4. */
    s->remaining = sp->widthGiven ? sp->width - 1 : INT_MAX;
    int rc;
    switch (sp->conv) {
    case 'c':
    case 's':
    case '[':
        rc = FN(scan_string)(s, sp, ap, c, set, invert);
        break;
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'p':
        rc = FN(scan_integer)(s, sp, ap, c);
        break;
    case 'e':
    case 'f':
    case 'g': {
        FN(SecFloatText) ft;
        ft.text = ft.local;
        ft.size = SEC_FLOAT_LOCAL;
        ft.len = 0;
        int digits = FN(collect_float)(s, &ft, c);
        rc = FN(GO_ON);
        /* Covers both no digits (0) and a buffer that could not grow (-1). */
        if (digits <= 0) {
            rc = FN(END);
        } else if (!sp->suppress) {
            void *dest = va_arg(*ap, void *);
            if (dest == NULL)
                rc = FN(FORMAT_ERROR);
            else if (!FN(convert_float)(dest, sp, &ft))
                rc = FN(END);
        }
        /* The branches above set rc instead of returning, so the wipe and the free are reached on
           success and failure alike. */
        memset_s(ft.local, sizeof ft.local, 0, sizeof ft.local);
        FN(free_float_heap)(&ft);
        break;
    }
    default:
        /* Any other conversion character is matched literally. */
        if (c != sp->convRaw) {
            FN(unrd)(s, c);
            return FN(FORMAT_ERROR);
        }
        return FN(GO_ON);
    }
    if (rc == FN(GO_ON))
        *counted = 1;
    return rc;
}

/* Walks the format once. Returns the number of fields stored, -1 when input ended before any
   directive completed, or -2 for a format error short of the end of input. */
static int FN(scan)(SecScanSource *src, const CHAR_T *format, va_list *ap)
{
    FN(SecScanState) s = {src, 0, 0, 0};
    int assigned = 0, processed = 0, formatError = 0;
#if WIDE_ENGINE
    unsigned char *set = NULL; /* 65536 bits, taken on the first %[ */
#else
    unsigned char setBits[SET_BITS / 8];
    unsigned char *set = setBits;
#endif
    const CHAR_T *f = format;
    while (*f != 0) {
        if (FMT_SPACE(*f)) {
            int c;
            /* A run of spaces in the format matches any amount of input space, including none; the
               character that ended the run goes back. */
            while (FN(in_space)(c = FN(rd)(&s)))
                ;
            FN(unrd)(&s, c);
            while (FMT_SPACE(*f))
                ++f;
            continue;
        }
        if (*f != '%') {
            int c = FN(rd)(&s);
            /* Through UCHAR_T a format character that is negative as a plain char equals the
               non-negative value read. A mismatch ends the scan without a format error. */
            if (c != (int)(UCHAR_T)*f) {
                FN(unrd)(&s, c);
                break;
            }
            ++f;
            continue;
        }
        ++f;
        SecScanSpec sp;
        if (FN(SecParseScanDirective)(&f, &sp) < 0) {
            formatError = 1;
            break;
        }
        /* An explicit zero width, as in "%0d", ends the scan without a format error. */
        if (sp.widthGiven && sp.width == 0)
            break;
#if WIDE_ENGINE
        /* Allocated at most once and reused by later sets; the free after the loop also covers
           NULL. */
        if (sp.conv == '[' && set == NULL)
            set = malloc(SET_BITS / 8);
#endif
        int counted;
        int rc = FN(scan_directive)(&s, &sp, &f, ap, set, &counted);
        /* Suppressed fields and %n raise processed but not assigned, so input ending after "%*d"
           gives 0 and not -1. */
        if (counted) {
            ++processed;
            if (!sp.suppress && sp.conv != 'n')
                ++assigned;
        }
        if (rc == FN(FORMAT_ERROR))
            formatError = 1;
        if (rc != FN(GO_ON))
            break;
    }
#if WIDE_ENGINE
    free(set);
#endif
    if (s.last == SEC_EOF && processed == 0)
        return -1;
    /* The end of input takes precedence: a format error met there returns the count of fields
       stored. */
    if (formatError && s.last != SEC_EOF)
        return -2;
    return assigned;
}

#if WIDE_ENGINE
int SecInputSW(SecScanSource *source, const wchar_t *format, va_list argList)
#else
int SecInputS(SecScanSource *source, const char *format, va_list argList)
#endif
{
    /* A va_list parameter may have decayed to a pointer, so its address need not be a va_list
       pointer; a local copy has the right type. */
    va_list ap;
    va_copy(ap, argList);
    int r = FN(scan)(source, format, &ap);
    va_end(ap);
    SecReleaseSource(source);
    return r;
}

#if WIDE_ENGINE
/* Looks only at the first directive and empties its destination if it is a string conversion that
   stores. %s is emptied whatever the input holds, %c and a closed %[ only when the input is empty. */
void SecClearDestBufW(const wchar_t *input, const wchar_t *format, va_list argList)
#else
void SecClearDestBuf(const char *input, const char *format, va_list argList)
#endif
{
    const CHAR_T *f = format;
    while (*f != 0 && *f != '%')
        ++f;
    if (*f == 0)
        return;
    ++f;
    SecScanSpec sp;
    if (FN(SecParseScanDirective)(&f, &sp) < 0 || sp.suppress)
        return;
    int empty = input[0] == 0;
    if (sp.conv == '[') {
        if (!FN(set_closed)(f) || !empty)
            return;
    } else if (sp.conv == 'c') {
        if (!empty)
            return;
    } else if (sp.conv != 's') {
        return;
    }
    va_list ap;
    /* Reading from a copy leaves the caller's list at its first argument for the scan itself. */
    va_copy(ap, argList);
    void *dest = va_arg(ap, void *);
    unsigned room = va_arg(ap, unsigned);
    va_end(ap);
    if (dest != NULL && room > 0)
        put_terminator(dest, 0, sp.destWidth);
}

#undef SET_BITS
#undef FMT_SPACE
#undef IN_SPACE_TEST
