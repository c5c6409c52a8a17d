/* Output engine for one character width.  The includer defines CHAR_T,
 * WIDE_ENGINE (0 or 1) and FN(name), which names this width's functions. */

typedef struct {
    int count; /* characters that may still be written; negative: room ran out */
    CHAR_T *pos;
} FN(SecPrintfStream);

enum { FN(KIND_ASCII), FN(KIND_NARROW), FN(KIND_WIDE) };

/* Counts the character before storing it. With count 0 the decrement gives -1 and nothing is
   stored; that negative count is how callers learn that room ran out, as there is no return value. */
static inline void FN(put)(FN(SecPrintfStream) * st, CHAR_T c)
{
    if (--st->count >= 0)
        *st->pos++ = c;
}

static void FN(put_repeat)(FN(SecPrintfStream) * st, CHAR_T c, int n)
{
    if (n <= 0)
        return;
    /* An exact fit takes this path and leaves count at 0, which is not an overflow. Otherwise,
       with count 3 and n 5, the loop below stores three characters and the fourth put turns count
       to -1 and ends it. */
    if (st->count >= n) {
#if WIDE_ENGINE
        wmemset(st->pos, c, (size_t)n);
#else
        memset(st->pos, c, (size_t)n);
#endif
        st->pos += n;
        st->count -= n;
        return;
    }
    while (n-- > 0 && st->count >= 0)
        FN(put)(st, c);
}

/* Writes n characters at once when they fit, else as many as fit. */
static void FN(put_text)(FN(SecPrintfStream) * st, const CHAR_T *s, int n)
{
    if (st->count >= n) {
        if (n > 11) {
            __wrap_memcpy(st->pos, s, (size_t)n * sizeof(CHAR_T));
        } else {
            for (int i = 0; i < n; ++i)
                st->pos[i] = s[i];
        }
        st->pos += n;
        st->count -= n;
        return;
    }
    for (int i = 0; i < n && st->count >= 0; ++i)
        FN(put)(st, s[i]);
}

#if WIDE_ENGINE
static void FN(put_ascii)(FN(SecPrintfStream) * st, const char *s, int n)
{
    /* The cast keeps a byte of 0x80 or more from being sign-extended where char is signed. */
    for (int i = 0; i < n && st->count >= 0; ++i)
        FN(put)(st, (unsigned char)s[i]);
}

/* Writes n bytes of multibyte text as wide characters; -1 for a sequence the
 * locale refuses or a zero byte. */
static int SecWriteMultiByteAsWide(FN(SecPrintfStream) * st, const char *s, int n)
{
    mbstate_t ps;
    memset(&ps, 0, sizeof ps);
    while (n > 0 && st->count >= 0) {
        wchar_t wc;
        size_t k = mbrtowc(&wc, s, (size_t)n, &ps);
        /* The error results (size_t)-1 and (size_t)-2 are huge, so the comparison with n catches
           both an invalid sequence and one cut off at the end, before k can move s and n. */
        if (k == 0 || k > (size_t)n)
            return -1;
        FN(put)(st, wc);
        s += k;
        n -= (int)k;
    }
    return 0;
}
#else
/* Writes n wide characters as multibyte text; -1 for a character the locale
 * cannot represent. */
static int FN(put_wide_as_multibyte)(FN(SecPrintfStream) * st, const wchar_t *s, int n)
{
    mbstate_t ps;
    memset(&ps, 0, sizeof ps);
    for (int i = 0; i < n && st->count >= 0; ++i) {
        char mb[MB_LEN_MAX];
        size_t k = wcrtomb(mb, s[i], &ps);
        if (k == (size_t)-1)
            return -1;
        FN(put_text)(st, mb, (int)k);
    }
    return 0;
}
#endif

/* len counts wide characters for KIND_WIDE and bytes otherwise. The wide engine widens ASCII byte
   by byte but decodes narrow text by the locale; the narrow engine copies both unchanged. */
static int FN(put_kind)(FN(SecPrintfStream) * st, const void *text, int len, int kind)
{
#if WIDE_ENGINE
    if (kind == FN(KIND_WIDE)) {
        FN(put_text)(st, text, len);
        return 0;
    }
    if (kind == FN(KIND_ASCII)) {
        FN(put_ascii)(st, text, len);
        return 0;
    }
    return SecWriteMultiByteAsWide(st, text, len);
#else
    if (kind == FN(KIND_WIDE))
        return FN(put_wide_as_multibyte)(st, text, len);
    FN(put_text)(st, text, len);
    return 0;
#endif
}

/* Writes a conversion's text with its padding and prefix. */
static int FN(emit)(FN(SecPrintfStream) * st, const SecFormatAttr *a, const void *text, int len, int kind)
{
    /* May be negative, which put_repeat takes as nothing to write. Width 8 with prefix 0x and text
       2a gives a pad of 4: 0x00002a with FL_ZERO, four spaces in front without it, or four spaces
       behind with FL_LEFT, which overrides FL_ZERO. */
    int pad = a->width - len - a->prefixLen;
    if (!(a->flags & (FL_LEFT | FL_ZERO)))
        FN(put_repeat)(st, ' ', pad);
    for (int i = 0; i < a->prefixLen; ++i)
        FN(put)(st, (unsigned char)a->prefix[i]);
    if ((a->flags & FL_ZERO) && !(a->flags & FL_LEFT))
        FN(put_repeat)(st, '0', pad);
    if (FN(put_kind)(st, text, len, kind) < 0)
        return -1;
    if (a->flags & FL_LEFT)
        FN(put_repeat)(st, ' ', pad);
    return 0;
}

/* Whether %c/%C/%s/%S take wide text in this engine. */
static int FN(wide_text)(int conv, int size)
{
    int h = size & SZ_H, l = size & SZ_L, w = size & SZ_W;
#if WIDE_ENGINE
    /* In the wide engine %s takes narrow text unless l is given without h, while %c takes wide
       text unless h is given. %S and %C without a size are narrow. */
    int sRule = l && !h;
    int cRule = !h;
    switch (conv) {
    case 's':
        return sRule;
    case 'S':
        return (h | l | w) ? sRule : 0;
    case 'c':
        return cRule;
    default:
        return (h | l | w) ? cRule : 0; /* 'C' */
    }
#else
    /* In the narrow engine l or w selects wide text for all four letters. Without them %s and %c
       are narrow, and %S and %C are wide unless h is given. */
    int rule = (l | w) != 0;
    if (conv == 's' || conv == 'c')
        return rule;
    return (h | l | w) ? rule : 1; /* 'S', 'C' */
#endif
}

static int FN(convert_string)(FN(SecPrintfStream) * st, SecFormatAttr *a, int conv, va_list *ap)
{
    a->flags &= ~FL_ZERO;
    int wide = FN(wide_text)(conv, a->size);
    if (conv == 'c' || conv == 'C') {
        int v = va_arg(*ap, int);
        if (wide) {
            wchar_t wc = (wchar_t)v;
            return FN(emit)(st, a, &wc, 1, FN(KIND_WIDE));
        }
        char c = (char)v;
        return FN(emit)(st, a, &c, 1, FN(KIND_NARROW));
    }
    size_t len;
    if (wide) {
        const wchar_t *s = va_arg(*ap, const wchar_t *);
        if (s == NULL)
            s = L"(null)";
        len = wcsnlen(s, a->precision < 0 ? SIZE_MAX : (size_t)a->precision);
        /* Text over the limit counts as empty, leaving just the padding of the field. */
        if (len > SEC_MAX_WIDE_COUNT)
            len = 0;
        return FN(emit)(st, a, s, (int)len, FN(KIND_WIDE));
    }
    const char *s = va_arg(*ap, const char *);
    if (s == NULL)
        s = "(null)";
    /* With a precision the search stops there, so the text needs no terminator within that range.
       The replacement for NULL obeys it too: %.3s prints (nu. */
    len = a->precision < 0 ? strlen(s) : strnlen(s, (size_t)a->precision);
    if (len > SEC_MAX_BYTE_COUNT)
        len = 0;
    return FN(emit)(st, a, s, (int)len, FN(KIND_NARROW));
}

static int FN(convert)(FN(SecPrintfStream) * st, SecFormatAttr *a, int conv, va_list *ap, char *buf)
{
    switch (conv) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'p': {
        int len;
        const char *text = format_integer(a, conv, ap, buf, &len);
        return FN(emit)(st, a, text, len, FN(KIND_ASCII));
    }
    case 'c':
    case 'C':
    case 's':
    case 'S':
        return FN(convert_string)(st, a, conv, ap);
    default: { /* e E f F g G */
        char *heap = NULL, *text = NULL;
        /* The text goes to put_kind and not to emit, so no padding or prefix is added here. heap
           starts as NULL so that the free below is valid even when format_float leaves it unset. */
        int n = format_float(a, conv, ap, buf, &heap, &text);
        int rc = n < 0 ? -1 : FN(put_kind)(st, text, n, FN(KIND_NARROW));
        free(heap);
        return rc;
    }
    }
}

static int FN(class_of)(CHAR_T ch)
{
#if WIDE_ENGINE
    /* Wide characters outside 0 to 126 get class 0 without indexing the table. */
    return ch >= 0 && ch <= 126 ? g_class[ch] : 0;
#else
    return g_class[(unsigned char)ch];
#endif
}

/* Runs the format; returns the number of characters written or -1 (format
 * error, or a write that did not fit: st->count then tells which). */
static int FN(SecOutputEngine)(FN(SecPrintfStream) * st, const CHAR_T *format, va_list *ap)
{
    CHAR_T *start = st->pos;
    char buf[SEC_BUFFER_SIZE];
    SecFormatAttr a;
    attr_reset(&a);
    int state = ST_NORMAL;
    const CHAR_T *fmt = format;
    CHAR_T ch;
    while ((ch = *fmt++) != 0) {
        int prev = state;
        state = g_next[FN(class_of)(ch)][state];
        switch (state) {
        case ST_NORMAL:
            FN(put)(st, ch);
            break;
        case ST_PERCENT:
            attr_reset(&a);
            break;
        case ST_FLAG:
            a.flags |= flag_bit((int)ch);
            break;
        case ST_WIDTH:
            if (ch == '*') {
                int w = va_arg(*ap, int);
                a.widthStar = 1;
                if (w < 0) {
                    a.flags |= FL_LEFT;
                    /* Tested before the negation, since negating INT_MIN would overflow. */
                    if (w < -SEC_MAX_WIDTH_ARG)
                        return -1;
                    w = -w;
                }
                if (w > SEC_MAX_WIDTH_ARG)
                    return -1;
                a.width = w;
            } else if (!a.widthStar) {
                /* The first digit replaces the width and later ones are appended: 12 sets 1, then
                   hands 2 to append_digit. Digits after a star are ignored. */
                if (prev != ST_WIDTH)
                    a.width = (int)(ch - '0');
                else if (!append_digit(&a.width, (int)(ch - '0')))
                    return -1;
            }
            break;
        case ST_DOT:
            /* A dot with no digits means precision 0, so %.s prints no text. */
            a.precision = 0;
            break;
        case ST_PRECISION:
            if (ch == '*') {
                int p = va_arg(*ap, int);
                a.precStar = 1;
                if (p > SEC_MAX_WIDTH_ARG)
                    return -1;
                /* -1 stands for no precision, which convert_string tests as a negative value. */
                a.precision = p < 0 ? -1 : p;
            } else if (!a.precStar && !append_digit(&a.precision, (int)(ch - '0'))) {
                return -1;
            }
            break;
        case ST_SIZE:
            switch (ch) {
            case 'h':
                if (*fmt == 'h') {
                    ++fmt;
                    a.size |= SZ_HH;
                } else {
                    a.size |= SZ_H;
                }
                break;
            case 'l':
                if (*fmt == 'l') {
                    ++fmt;
                    a.size |= SZ_LL;
                } else {
                    a.size |= SZ_L;
                }
                break;
            case 'L':
            case 'q':
                a.size |= SZ_LD;
                break;
            case 'z':
            case 'Z':
                a.size |= SZ_Z;
                break;
            case 't':
                a.size |= SZ_T;
                break;
            case 'j':
                a.size |= SZ_J;
                break;
            case 'w':
                a.size |= SZ_W;
                break;
            case 'I':
                /* fmt[1] is read only when fmt[0] matched, so the lookahead cannot pass the
                   terminator. */
                if (fmt[0] == '6' && fmt[1] == '4') {
                    fmt += 2;
                    a.size |= SZ_I64;
                } else if (fmt[0] == '3' && fmt[1] == '2') {
                    fmt += 2;
                    a.size &= ~SZ_I64;
                } else if (fmt[0] == 'd' || fmt[0] == 'i' || fmt[0] == 'o' || fmt[0] == 'u' || fmt[0] == 'x' ||
                           fmt[0] == 'X') {
                    a.size |= SZ_I64;
                } else {
                    /* Not a size: the letter is plain text and the directive is dropped. */
                    FN(put)(st, 'I');
                    state = ST_NORMAL;
                }
                break;
            default: /* 'N' */
                break;
            }
            break;
        case ST_TYPE:
            if (FN(convert)(st, &a, (int)ch, ap, buf) < 0)
                return -1;
            break;
        default:
            return -1;
        }
        /* The writers do not report lack of room as an error, so convert can return 0 with count
           negative; this test turns that into a failure. */
        if (st->count < 0)
            return -1;
    }
    /* A format that ends inside a directive, such as abc%5, is an error even though abc has been
       written. */
    if (state != ST_NORMAL && state != ST_TYPE)
        return -1;
    return (int)(st->pos - start);
}

#if WIDE_ENGINE
int SecVswprintfImpl(wchar_t *string, size_t count, const wchar_t *format, va_list argList)
#else
int SecVsnprintfImpl(char *string, size_t count, const char *format, va_list argList)
#endif
{
    /* count must be at least 1, since string[count - 1] is written on overflow. It includes the
       terminator's place, which the engine does not reserve. */
    FN(SecPrintfStream) st = {(int)count, string};
    va_list ap;
    /* Where va_list is an array type, the address of a parameter has the wrong type for the
       engine; a local copy avoids that. */
    va_copy(ap, argList);
    int r = FN(SecOutputEngine)(&st, format, &ap);
    va_end(ap);
    if (r >= 0) {
        /* Claims room for the terminator. abc in 4 places leaves count 1 and returns 3; in 3
           places the characters fit but the terminator does not, so the string is cut to ab and -2
           returned. */
        if (--st.count >= 0) {
            *st.pos = 0;
            return r;
        }
        string[count - 1] = 0;
        return -2;
    }
    /* Room left means the format or a conversion failed, so the partial text is dropped. With a
       negative count the text is kept, cut to fit. */
    if (st.count >= 0) {
        string[0] = 0;
        return -1;
    }
    string[count - 1] = 0;
    return -2;
}
