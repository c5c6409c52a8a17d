// Formatted output: wrapper results and destination state, engine edge cases,
// and the same text as the C library for every conversion both support.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "safestr.h"

namespace {

// Formats through vsprintf_s and turns a negative result into text such as "<-1>", so one string
// compare covers success and failure. A successful result is read up to the first zero byte, so
// output with an embedded zero needs its own buffer and length.
std::string Fmt(const char* format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int r = vsprintf_s(buf, sizeof buf, format, ap);
    va_end(ap);
    return r < 0 ? "<" + std::to_string(r) + ">" : std::string(buf);
}

TEST(SprintfS, FitsOrEmpties)
{
    char b[10];
    // Nine characters and the terminator fill the 10 bytes exactly; a tenth character empties the
    // buffer instead of leaving a cut text.
    EXPECT_EQ(9, sprintf_s(b, 10, "%s", "123456789"));
    EXPECT_STREQ("123456789", b);
    EXPECT_EQ(-1, sprintf_s(b, 10, "%s", "1234567890"));
    EXPECT_STREQ("", b);
    // The next three calls have an unusable size or a null destination, so nothing may be written
    // and "keep" must survive. A null format with a usable buffer does empty it.
    strcpy(b, "keep");
    EXPECT_EQ(-1, sprintf_s(b, 0, "%d", 1));
    EXPECT_EQ(-1, sprintf_s(b, 0x80000000UL, "%d", 1));
    EXPECT_EQ(-1, sprintf_s(nullptr, 10, "%d", 1));
    EXPECT_STREQ("keep", b);
    EXPECT_EQ(-1, sprintf_s(b, 10, nullptr));
    EXPECT_STREQ("", b);
}

TEST(SnprintfS, CountBelowDestMaxKeepsTruncatedText)
{
    char b[10];
    EXPECT_EQ(-1, snprintf_s(b, 10, 4, "%s", "abcdef"));
    EXPECT_STREQ("abcd", b);
    EXPECT_EQ(4, snprintf_s(b, 10, 4, "%s", "abcd"));
    EXPECT_STREQ("abcd", b);
    EXPECT_EQ(-1, snprintf_s(b, 10, 10, "%s", "abcdefghij")); // count >= destMax: emptied
    EXPECT_STREQ("", b);
    // A count above destMax is no error in itself; the call fails only when the text does not fit
    // in the buffer.
    EXPECT_EQ(9, snprintf_s(b, 10, 20, "%s", "abcdefghi"));
    strcpy(b, "x");
    // The text "a" would fit, so it is the count itself that is refused here, and the buffer is
    // emptied.
    EXPECT_EQ(-1, snprintf_s(b, 10, 0x7FFFFFFFUL, "%s", "a"));
    EXPECT_STREQ("", b);
    strcpy(b, "x");
    // The count is below destMax, as in the truncating call at the top, but a format error empties
    // the buffer instead of keeping text.
    EXPECT_EQ(-1, snprintf_s(b, 10, 4, "%n", nullptr));
    EXPECT_STREQ("", b);
    strcpy(b, "x");
    EXPECT_EQ(-1, snprintf_s(b, 0, 4, "%d", 1));
    EXPECT_STREQ("x", b);
    EXPECT_EQ(-1, snprintf_s(b, 10, 4, nullptr));
    EXPECT_STREQ("", b);
}

TEST(SnprintfTruncatedS, CutsToDestMaxMinusOne)
{
    char b[10];
    // The result is the number of characters stored, 9, not the full length of 12 that snprintf
    // would return.
    EXPECT_EQ(9, snprintf_truncated_s(b, 10, "%s", "abcdefghijkl"));
    EXPECT_STREQ("abcdefghi", b);
    EXPECT_EQ(3, snprintf_truncated_s(b, 10, "%d", 123));
    // q is a length modifier, as in "%qd", so here the format ends without a conversion. That is
    // an error and empties the buffer, unlike a mere cut.
    EXPECT_EQ(-1, snprintf_truncated_s(b, 10, "%q"));
    EXPECT_STREQ("", b);
    strcpy(b, "keep");
    EXPECT_EQ(-1, snprintf_truncated_s(b, 0, "x"));
    EXPECT_STREQ("keep", b);
    EXPECT_EQ(-1, snprintf_truncated_s(b, 10, nullptr));
    EXPECT_STREQ("", b);
}

TEST(Engine, DestinationOfTextLengthPlusOneAndOneLess)
{
    // Calls the engine directly because its raw codes matter here: -2 for lack of room with the
    // cut text kept, -1 for a bad format with the buffer emptied. sprintf_s reports both as -1.
    auto call = [](char* d, size_t n, const char* f, ...) {
        va_list ap;
        va_start(ap, f);
        int r = SecVsnprintfImpl(d, n, f, ap);
        va_end(ap);
        return r;
    };
    char b[8];
    EXPECT_EQ(5, call(b, 6, "%s", "hello"));
    EXPECT_STREQ("hello", b);
    EXPECT_EQ(-2, call(b, 5, "%s", "hello"));
    EXPECT_STREQ("hell", b);
    // The first conversion needs four spaces and a '1', but only four characters fit before the
    // terminator, so the digit is already lost.
    EXPECT_EQ(-2, call(b, 5, "%5d%s", 1, "x")); // room runs out inside the padding
    EXPECT_STREQ("    ", b);
    EXPECT_EQ(-1, call(b, 8, "ab%y"));
    EXPECT_STREQ("", b);
}

TEST(Engine, FormatErrors)
{
    // The last two entries are one above 214748369, the largest number accepted in digits for a
    // width.
    for (const char* f : {"%n", "%hn", "abc%", "%5", "%-", "%.", "%l", "%a", "%A", "%1$d", "%k", "%.5.3d", "%**d",
                          "%214748370d", "%.214748370d"})
        EXPECT_EQ("<-1>", Fmt(f, 1, 2, 3)) << f;
    // A width passed with '*' has a tighter limit than one written in digits: 214748361 is refused
    // here although 214748369 is accepted in the format text.
    EXPECT_EQ("<-1>", Fmt("%*d", 214748361, 1));
    EXPECT_EQ("<-1>", Fmt("%.*d", 214748361, 1));
    // A negative '*' width means left-adjust by its absolute value, and the negation of INT_MIN
    // does not fit in an int.
    EXPECT_EQ("<-1>", Fmt("%*d", INT_MIN, 1));
}

TEST(Engine, EdgeCases)
{
    EXPECT_EQ("%", Fmt("%%"));
    // The magnitude of INT_MIN is not representable as an int, so negating it as a signed value
    // would overflow.
    EXPECT_EQ(std::to_string(INT_MIN), Fmt("%d", INT_MIN));
    EXPECT_EQ("+0", Fmt("%+d", 0));
    EXPECT_EQ(" 5", Fmt("% d", 5));
    EXPECT_EQ("+5", Fmt("%+ d", 5));
    EXPECT_EQ("-0042", Fmt("%05d", -42));
    // '-' overrides '0'. A precision also switches zero padding off, which is why "%08.3d" further
    // down pads with spaces.
    EXPECT_EQ("42   ", Fmt("%-05d", 42));
    EXPECT_EQ("005", Fmt("%.3d", 5));
    // Precision 0 with value 0 prints no digits at all, and a lone '.' means precision 0.
    EXPECT_EQ("", Fmt("%.0d", 0));
    EXPECT_EQ("", Fmt("%.d", 0));
    EXPECT_EQ("     005", Fmt("%08.3d", 5));
    EXPECT_EQ("0", Fmt("%#x", 0));
    EXPECT_EQ("0xff", Fmt("%#x", 255));
    EXPECT_EQ("0XFF", Fmt("%#X", 255));
    EXPECT_EQ("010", Fmt("%#o", 8));
    EXPECT_EQ("(nil)", Fmt("%p", nullptr));
    EXPECT_EQ("     (nil)", Fmt("%10p", nullptr));
    EXPECT_EQ("     (nil)", Fmt("%010p", nullptr));
    EXPECT_EQ("(null)", Fmt("%s", static_cast<char*>(nullptr)));
    // The precision applies to the substitute text as well, cutting "(null)" to two characters.
    EXPECT_EQ("(n", Fmt("%.2s", static_cast<char*>(nullptr)));
    EXPECT_EQ("(null)", Fmt("%ls", static_cast<wchar_t*>(nullptr)));
    EXPECT_EQ("1    ", Fmt("%*d", -5, 1));
    // A negative '*' precision counts as not given.
    EXPECT_EQ("1", Fmt("%.*d", -1, 1));
    EXPECT_EQ("    7", Fmt("%*3d", 5, 7)); // digits after a '*' width are ignored
    EXPECT_EQ(std::string(20, ' ') + "1", Fmt("%21d", 1));
    EXPECT_EQ("1234567890123", Fmt("%I64d", 1234567890123LL));
    EXPECT_EQ("1234567890123", Fmt("%lld", 1234567890123LL));
    EXPECT_EQ("-1", Fmt("%I32d", -1));
    EXPECT_EQ("ff", Fmt("%Ix", 255LL));
    EXPECT_EQ("Iq", Fmt("%Iq"));
    EXPECT_EQ("Is 6", Fmt("%-5Is %d", 6)); // the dropped directive's width is gone too
    EXPECT_EQ("7", Fmt("%Nd", 7));
    std::string zeros(511, '0');
    char big[600];
    // Integer precision is capped: 1000 is requested, but 511 zeros and the '7' come out, 512
    // characters in all.
    EXPECT_EQ(512, sprintf_s(big, sizeof big, "%.1000d", 7));
    EXPECT_EQ(zeros + "7", big);
    EXPECT_EQ("1.500000", Fmt("%f", 1.5));
    EXPECT_EQ("    3.14", Fmt("%*.*f", 8, 2, 3.14159));
    EXPECT_EQ("2.50", Fmt("%.2Lf", 2.5L));
    // "%c" with 0 stores a real zero byte and counts it, so the string is built from the returned
    // length of 3 instead of stopping at the zero.
    EXPECT_EQ(std::string("a\0b", 3), [] {
        char b[8];
        int n = sprintf_s(b, sizeof b, "a%cb", 0);
        return std::string(b, n);
    }());
}

// A width of 214748369 is the largest written in digits.
TEST(Engine, LargestWidthInDigitsIsAccepted)
{
    // The output takes 214748369 characters and a terminator, which is why this buffer lives on
    // the heap. The digit lands at index 214748368, after the padding.
    std::vector<char> b(214748370 + 1);
    EXPECT_EQ(214748369, sprintf_s(b.data(), b.size(), "%214748369d", 1));
    EXPECT_EQ('1', b[214748368]);
}

// The floating directive is rebuilt from its parsed fields: length modifiers
// meant for integers never reach the C library, which would read them as flags
// or width ("I64" is its locale-digits flag and a width of 64).
TEST(Engine, FloatDirectiveIsBuiltFromParsedFields)
{
    EXPECT_EQ("1.500000", Fmt("%I64f", 1.5));
    EXPECT_EQ("1.500000", Fmt("%Nf", 1.5));
    EXPECT_EQ("1.500000", Fmt("%hf", 1.5));
    EXPECT_EQ("1.500000", Fmt("%wf", 1.5));
    // The trailing "|%d" checks argument order: if a '*' value were read twice or not at all, the
    // 7 would come out wrong.
    EXPECT_EQ("  1.50|7", Fmt("%*.*f|%d", 6, 2, 1.5, 7));
    EXPECT_EQ("1.50  |7", Fmt("%*.*f|%d", -6, 2, 1.5, 7));
    EXPECT_EQ("1.500000|7", Fmt("%.*f|%d", -3, 1.5, 7));
}

// A floating conversion that cannot be formatted (precision beyond the scratch
// limit) fails the whole call instead of printing nothing and leaving its
// argument for the next conversion to misread.
TEST(Engine, UnformattableFloatFailsTheCall)
{
    char b[32] = "keep";
    // With the scratch room described further down, this precision needs 214748012 + 351 =
    // 214748363 bytes. The long double case needs 214743389 + 4974, the same total.
    EXPECT_EQ(-1, sprintf_s(b, sizeof b, "%.214748012f%s", 1.0, "tail"));
    EXPECT_STREQ("", b);
    EXPECT_EQ(-1, sprintf_s(b, sizeof b, "%.*Lf%s", 214743389, 1.0L, "tail"));
    // The truncating wrapper must not pass this off as a cut text: the "x" already produced is
    // discarded too.
    EXPECT_EQ(-1, snprintf_truncated_s(b, sizeof b, "x%.214748012e", 1.0));
    EXPECT_STREQ("", b);
}

// ---- differential against the C library ----

template <typename... A> void ExpectSame(const char* format, A... args)
{
    static char want[8192], got[8192];
    int rw = snprintf(want, sizeof want, format, args...);
    int rg = sprintf_s(got, sizeof got, format, args...);
    ASSERT_GE(rw, 0) << format;
    EXPECT_EQ(rw, rg) << format;
    EXPECT_STREQ(want, got) << format;
}

TEST(MatchesLibc, Integers)
{
    const char* formats[] = {"%d",    "%i",    "%5d",    "%-5d",    "%05d",   "%+d", "% d",  "%+ d",
                             "%.3d",  "%.0d",  "%08.3d", "%-+8.3d", "%x",     "%X",  "%#x",  "%#X",
                             "%#o",   "%o",    "%u",     "%#.0o",   "%#.0x",  "%hd", "%hhd", "%hu",
                             "%hhu",  "%hhx",  "%5.0d",  "%-#10x",  "%#010x", "%+u", "% u",  "%08x",
                             "%.10u", "%0-6d", "%#5o",   "%+.0d",   "%c%d"};
    // The values straddle the limits of the short types, so "%hhd" and "%hd" must narrow them: 256
    // becomes 0 for "%hhd" and 65535 becomes -1 for "%hd".
    const int values[] = {0, 1, -1, 42, -42, 255, 256, INT_MAX, INT_MIN, 65535, 128, -129, 0x12345678};
    for (const char* f : formats)
        for (int v : values) {
            SCOPED_TRACE(v);
            // This format takes a character before the number, so it needs an extra leading
            // argument.
            if (strncmp(f, "%c", 2) == 0)
                ExpectSame(f, 'z', v);
            else
                ExpectSame(f, v);
        }
}

TEST(MatchesLibc, WideIntegers)
{
    const char* formats[] = {"%lld",    "%llx",  "%llu",  "%lli",    "%ld",     "%lu", "%lx", "%jd",
                             "%zd",     "%zu",   "%td",   "%qd",     "%Ld",     "%Lx", "%Zu", "%20lld",
                             "%-20llo", "%#llX", "%+lld", "%.25lld", "%025lld", "%llo"};
    // Each value is passed as long long, so the rows for long, size_t, ptrdiff_t and intmax_t
    // depend on those types being 64 bits wide.
    const long long values[] = {0, 1, -1, LLONG_MAX, LLONG_MIN, 1LL << 40, -(1LL << 40), 0x0123456789ABCDEFLL};
    for (const char* f : formats)
        for (long long v : values) {
            SCOPED_TRACE(v);
            ExpectSame(f, v);
        }
}

TEST(MatchesLibc, Floats)
{
    const char* formats[] = {"%f",       "%.2f",    "%e",    "%E",    "%g",     "%G",     "%F",    "%10.3f", "%-10.3e",
                             "%+f",      "% f",     "%#g",   "%#.0f", "%08.2f", "%.0f",   "%.15g", "%.0e",   "%#.0e",
                             "%-+12.4G", "%012.3e", "%.30f", "%lf",   "%5.1f",  "%.300f", "%400f"};
    // Both signs of zero, infinity and NaN are included because the sign must be printed as the C
    // library prints it. 9.9999999 rounds up to an extra digit at short precisions, such as
    // "10.00" for "%.2f".
    const double values[] = {0.0,         -0.0,    1.5,     -3.25,    0.1,       1e300, 1e-300, 123456789.125, 2.5,
                             0.000123456, DBL_MAX, DBL_MIN, INFINITY, -INFINITY, NAN,   -NAN,   9.9999999};
    for (const char* f : formats)
        for (double v : values) {
            SCOPED_TRACE(v);
            ExpectSame(f, v);
        }
    for (const char* f : {"%Lf", "%.3Le", "%Lg", "%20.10LE", "%LG", "%.0Lf"})
        for (long double v : {0.0L, 1.25L, -1e4000L, LDBL_MAX, (long double)INFINITY, (long double)NAN}) {
            // The cast affects only the trace message. The comparison uses the full long double,
            // whose larger values lie beyond the range of double.
            SCOPED_TRACE(static_cast<double>(v));
            ExpectSame(f, v);
        }
}

TEST(MatchesLibc, StringsCharsAndPointers)
{
    // "tail" is consumed only by the format with two conversions; the others ignore the surplus
    // argument, which C permits. The 'q' in the next loop works the same way.
    for (const char* f : {"%s", "%10s", "%-10s", "%.2s", "%10.2s", "%-10.2s", "%.0s", "[%s]%s"})
        for (const char* v : {"", "a", "hello world", "tab\there"})
            ExpectSame(f, v, "tail");
    for (const char* f : {"%c", "%5c", "%-5c", "%c%c"})
        for (int v : {'a', 'Z', ' ', '~'})
            ExpectSame(f, v, 'q');
    int local = 0;
    // The sign flags are left out: they are undefined for %p; here a pointer
    // never gets a sign.
    for (const char* f : {"%p", "%20p", "%-20p", "%020p", "%#p"})
        for (const void* v : {static_cast<const void*>(nullptr), static_cast<const void*>(&local),
                              reinterpret_cast<const void*>(0x1234)})
            ExpectSame(f, v);
    EXPECT_EQ("0x1234", Fmt("%+ p", reinterpret_cast<void*>(0x1234)));
    ExpectSame("%-20s|%10u", "name", 42u);
    // Seven '*' values are mixed with the printed ones, so a single miscounted argument shifts
    // everything after it. The expected text starts with "     1|2     |0003|".
    ExpectSame("%*d|%-*d|%.*d|%*.*f", 6, 1, 6, 2, 4, 3, 9, 2, 3.14159);
    ExpectSame("100%% sure %d%%", 5);
}

TEST(MatchesLibc, WideTextInNarrowOutput)
{
    for (const char* f : {"%ls", "%10ls", "%-10ls", "%.2ls", "%S", "%5.3S"})
        for (const wchar_t* v : {L"", L"wide", L"abc def"})
            ExpectSame(f, v);
    for (const char* f : {"%lc", "%C", "%4lc"})
        ExpectSame(f, static_cast<wint_t>(L'w'));
    // Characters outside the C locale's range are refused, as the C library does.
    char b[16];
    // Depends on the "C" locale still being active, so it has to come before the switch to UTF-8
    // below.
    EXPECT_EQ(-1, sprintf_s(b, sizeof b, "%ls", L"\u00e9"));
    const char* old = setlocale(LC_ALL, nullptr);
    // The string returned by setlocale may be overwritten by the next call, so it is copied before
    // the locale changes.
    std::string saved = old ? old : "C";
    ASSERT_NE(nullptr, setlocale(LC_ALL, "C.UTF-8"));
    ExpectSame("%ls|%lc", L"h\u00e9llo \u4e16\u754c", static_cast<wint_t>(0x4e16));
    // The locale belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    setlocale(LC_ALL, saved.c_str());
}

// Wide counterpart of ExpectSame, with sizes in elements. swprintf returns a negative value when
// the text does not fit, so the ASSERT also catches an expected text too long for 512 elements.
template <typename... A> void ExpectSameWide(const wchar_t* format, A... args)
{
    wchar_t want[512], got[512];
    int rw = swprintf(want, 512, format, args...);
    int rg = swprintf_s(got, 512, format, args...);
    ASSERT_GE(rw, 0);
    // The failure message shows the format's length as a hint to which format failed.
    EXPECT_EQ(rw, rg) << static_cast<int>(wcslen(format));
    // Wrapping both arrays in std::wstring compares their contents; comparing the arrays directly
    // would compare addresses.
    EXPECT_EQ(std::wstring(want), std::wstring(got));
}

TEST(MatchesLibc, WideOutput)
{
    for (const wchar_t* f : {L"%d", L"%-6d|", L"%+05d", L"%#x", L"%.3o"})
        ExpectSameWide(f, -42);
    for (const wchar_t* f : {L"%ls", L"%8ls", L"%-8.2ls", L"%lS"})
        ExpectSameWide(f, L"wide");
    // In a wide format, plain "%s" takes a narrow string, hence the char argument here and the
    // wchar_t argument in the loop above.
    for (const wchar_t* f : {L"%s", L"%8s", L"%-8.2s", L"%hs"})
        ExpectSameWide(f, "narrow");
    for (const wchar_t* f : {L"%f", L"%8.3e", L"%g", L"%-9.1f|"})
        ExpectSameWide(f, 2.75);
    ExpectSameWide(L"%lc%5lc", static_cast<wint_t>(L'a'), static_cast<wint_t>(L'b'));
    ExpectSameWide(L"%lld %p %%", -5LL, static_cast<void*>(nullptr));
}

// A floating conversion is formatted in a scratch room of precision + 351
// bytes (long double: + 4974), made larger when the width needs it.  Widths
// one below, at and one above that room print as the C library prints them,
// written in digits and passed with '*', in both engines and in the local and
// the heap room; a cut text keeps what came before the conversion.
struct ScratchEdge {
    const char* format; // '*' marks the width
    int scratch;
    // Selects the argument type, which must agree with the L in the format: a double read as a
    // long double is undefined behaviour.
    bool isLong;
};

// The sums are precision plus the fixed part. "%*f" has the default precision 6, giving 6 + 351 =
// 357, so it is tried with widths 356, 357 and 358.
const ScratchEdge kScratchEdges[] = {
    {"%*f", 6 + 351, false},       {"%-*.10e", 10 + 351, false}, {"%+0*.0G", 0 + 351, false},
    {"%*.300f", 300 + 351, false}, {"%*Lf", 6 + 4974, true},     {"%-*.3Le", 3 + 4974, true},
};

// Replaces the first '*' with digits, so "%-*.10e" and 361 give "%-361.10e". The format must
// contain a '*', otherwise replace throws for an invalid position.
std::string WithWidth(const char* format, int width)
{
    std::string f = format;
    f.replace(f.find('*'), 1, std::to_string(width));
    return f;
}

TEST(MatchesLibc, FloatWidthAroundTheScratchRoom)
{
    // The widest case is 6 + 4974 + 1 = 4981 characters, well within 8192.
    static char want[8192], got[8192];
    static wchar_t wwant[8192], wgot[8192];
    for (const ScratchEdge& e : kScratchEdges)
        for (int w = e.scratch - 1; w <= e.scratch + 1; ++w) {
            SCOPED_TRACE(WithWidth(e.format, w));
            const std::string digits = WithWidth(e.format, w), cut = "x" + digits + "y";
            // Copying char by char into wide strings is enough because these formats are plain
            // ASCII.
            const std::wstring wstar(e.format, e.format + strlen(e.format)), wdigits(digits.begin(), digits.end());
            const double d = -1.5;
            const long double ld = -1.5L;
            // The printed number is shorter than the width in each row, so the padded length
            // equals w and can be checked directly.
            ASSERT_EQ(w, e.isLong ? snprintf(want, sizeof want, digits.c_str(), ld)
                                  : snprintf(want, sizeof want, digits.c_str(), d));
            EXPECT_EQ(w, e.isLong ? sprintf_s(got, sizeof got, digits.c_str(), ld)
                                  : sprintf_s(got, sizeof got, digits.c_str(), d));
            EXPECT_STREQ(want, got);
            // The original format is used here, with the width passed as an argument, and must
            // give the same text as the width in digits.
            EXPECT_EQ(w, e.isLong ? sprintf_s(got, sizeof got, e.format, w, ld)
                                  : sprintf_s(got, sizeof got, e.format, w, d));
            EXPECT_STREQ(want, got);

            ASSERT_EQ(w, e.isLong ? swprintf(wwant, 8192, wdigits.c_str(), ld)
                                  : swprintf(wwant, 8192, wdigits.c_str(), d));
            EXPECT_EQ(w, e.isLong ? swprintf_s(wgot, 8192, wdigits.c_str(), ld)
                                  : swprintf_s(wgot, 8192, wdigits.c_str(), d));
            EXPECT_EQ(std::wstring(wwant), std::wstring(wgot));
            EXPECT_EQ(w, e.isLong ? swprintf_s(wgot, 8192, wstar.c_str(), w, ld)
                                  : swprintf_s(wgot, 8192, wstar.c_str(), w, d));
            EXPECT_EQ(std::wstring(wwant), std::wstring(wgot));

            // The C library's cut text is the reference: 'x', then the first 98 characters of the
            // conversion, then the terminator. Its return value is ignored because it is the full
            // length, while snprintf_truncated_s returns the 99 characters stored.
            if (e.isLong)
                snprintf(want, 100, cut.c_str(), ld);
            else
                snprintf(want, 100, cut.c_str(), d);
            EXPECT_EQ(99, e.isLong ? snprintf_truncated_s(got, 100, cut.c_str(), ld)
                                   : snprintf_truncated_s(got, 100, cut.c_str(), d));
            EXPECT_STREQ(want, got);
        }
}

TEST(SwprintfS, WrapperAndMixedWidths)
{
    wchar_t b[8];
    // Seven wide characters and the terminator fill the array exactly; one more fails and empties
    // it.
    EXPECT_EQ(7, swprintf_s(b, 8, L"%ls", L"1234567"));
    EXPECT_EQ(-1, swprintf_s(b, 8, L"%ls", L"12345678"));
    EXPECT_EQ(L'\0', b[0]);
    EXPECT_EQ(-1, swprintf_s(b, 0x20000000UL, L"x"));
    EXPECT_EQ(-1, swprintf_s(b, 8, nullptr));
    EXPECT_EQ(L'\0', b[0]);
    EXPECT_EQ(-1, swprintf_s(b, 8, L"%n", nullptr));
    // Checked against fixed text and not the C library, where "%C" takes a wide character.
    EXPECT_EQ(2, swprintf_s(b, 8, L"%c%C", L'x', 'y')); // %c wide, %C narrow in a wide format
    EXPECT_EQ(std::wstring(L"xy"), b);
    EXPECT_EQ(3, swprintf_s(b, 8, L"%hS", "abc")); // h makes %S narrow
    EXPECT_EQ(std::wstring(L"abc"), b);
    EXPECT_EQ(-1, swprintf_s(b, 8, L"%hc", 0)); // a zero narrow character cannot be converted
    EXPECT_EQ(1, swprintf_s(b, 8, L"\u00e9"));  // characters above 126 are plain text
    // The same character after a percent sign is not a conversion, so the call fails.
    EXPECT_EQ(-1, swprintf_s(b, 8, L"%\u00e9"));
}

} // namespace
