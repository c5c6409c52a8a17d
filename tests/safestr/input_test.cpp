// Formatted input: engine edge cases, the same values as the C library for
// shared conversions, file sources and the wrappers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "pipe_text.h"
#include "safestr.h"
#include "sandbox.hpp"

namespace {

// Pins down what the bounds-checked scanf family returns and stores. The first tests state results
// outright, the next run the same text through the C library and compare, and the last read files,
// pipes and standard input, where successive calls must continue exactly where the previous one
// stopped. String, set and character conversions take an unsigned size after the pointer, counted
// in elements of the destination, which is why sizes are written as unsigned values. A result of 0
// or more counts stored fields; -1 stands for refused arguments or input that ended before a first
// field.
constexpr unsigned kRoom = 32;

TEST(SscanfS, StringRoom)
{
    char s[kRoom] = "x";
    // Room 4 is just enough for three letters and the terminator. With room 3 the word is not cut
    // short: the field fails and the destination is emptied.
    EXPECT_EQ(1, sscanf_s("abc def", "%s", s, 4u));
    EXPECT_STREQ("abc", s);
    strcpy(s, "xyz");
    EXPECT_EQ(0, sscanf_s("abc def", "%s", s, 3u));
    EXPECT_STREQ("", s);
    strcpy(s, "xyz");
    // With no room at all there is no element to clear, so the old text stays.
    EXPECT_EQ(0, sscanf_s("abc", "%s", s, 0u));
    EXPECT_STREQ("xyz", s);
    char c[4] = "zzz";
    EXPECT_EQ(0, sscanf_s("abcd", "%3c", c, 2u));
    EXPECT_EQ('\0', c[0]);
    strcpy(c, "zzz");
    EXPECT_EQ(1, sscanf_s("abcd", "%c", c, 1u));
    EXPECT_STREQ("azz", c); // no terminator for %c
    // Three characters fit in room 3 exactly, because %c needs no place for a terminator.
    EXPECT_EQ(1, sscanf_s("abcd", "%3c", c, 3u));
    EXPECT_EQ(0, memcmp(c, "abc", 3));
    // A field that overflows its room ends the scan: later fields stay unread.
    int n = 7;
    EXPECT_EQ(0, sscanf_s("abcdef 5", "%s %d", s, 3u, &n));
    EXPECT_EQ(7, n);
}

TEST(SscanfS, ScanSets)
{
    char s[kRoom];
    EXPECT_EQ(1, sscanf_s("abcd", "%[a-c]", s, kRoom));
    EXPECT_STREQ("abc", s);
    EXPECT_EQ(1, sscanf_s("ab,c", "%[^,]", s, kRoom));
    EXPECT_STREQ("ab", s);
    // A ] directly after the opening bracket belongs to the set; the second ] closes it.
    EXPECT_EQ(1, sscanf_s("]a]b", "%[]a]", s, kRoom));
    EXPECT_STREQ("]a]", s);
    // A range that runs backwards is read as the three characters z, - and a, so b ends the field.
    EXPECT_EQ(1, sscanf_s("z-ab", "%[z-a]", s, kRoom));
    EXPECT_STREQ("z-a", s);
    // A dash at the start or the end of a set is an ordinary member.
    EXPECT_EQ(1, sscanf_s("-a-b", "%[-a]", s, kRoom));
    EXPECT_STREQ("-a-", s);
    EXPECT_EQ(1, sscanf_s("a-z", "%[a-]", s, kRoom));
    EXPECT_STREQ("a-", s);
    strcpy(s, "keep");
    EXPECT_EQ(0, sscanf_s("abc", "%[abc", s, kRoom)); // unclosed set: emptied, scan ends
    EXPECT_STREQ("", s);
    EXPECT_EQ(0, sscanf_s("xyz", "%[a-c]", s, kRoom));
}

TEST(SscanfS, Integers)
{
    int v = 0;
    // %i takes the base from the prefix: 0x1A is 26 and 017 is octal 15, while the sign comes
    // before the prefix.
    EXPECT_EQ(1, sscanf_s("0x1A", "%i", &v));
    EXPECT_EQ(26, v);
    EXPECT_EQ(1, sscanf_s("017", "%i", &v));
    EXPECT_EQ(15, v);
    EXPECT_EQ(1, sscanf_s("-0x10", "%i", &v));
    EXPECT_EQ(-16, v);
    EXPECT_EQ(1, sscanf_s("0x1A", "%x", &v));
    EXPECT_EQ(26, v);
    void* p = reinterpret_cast<void*>(1);
    char rest[8];
    EXPECT_EQ(2, sscanf_s("0x1A", "%p%s", &p, rest, 8u));
    EXPECT_EQ(nullptr, p); // no "0x" prefix for %p
    EXPECT_STREQ("x1A", rest);
    // An int keeps the low 32 bits: 3000000000 - 4294967296 = -1294967296. The 64-bit conversions
    // below stop at the limits of their type instead.
    EXPECT_EQ(1, sscanf_s("3000000000", "%d", &v));
    EXPECT_EQ(-1294967296, v);
    long long ll = 0;
    EXPECT_EQ(1, sscanf_s("99999999999999999999", "%lld", &ll));
    EXPECT_EQ(LLONG_MAX, ll);
    EXPECT_EQ(1, sscanf_s("-99999999999999999999", "%lld", &ll));
    EXPECT_EQ(LLONG_MIN, ll);
    unsigned long long ull = 0;
    // A minus sign is accepted for unsigned types and negates modulo 2^64, so -1 becomes the
    // largest value.
    EXPECT_EQ(1, sscanf_s("-1", "%llu", &ull));
    EXPECT_EQ(ULLONG_MAX, ull);
    int eight = 0;
    // 8 is no octal digit, so %o stops after 7 and leaves the 8 for %d.
    EXPECT_EQ(2, sscanf_s("78", "%o%d", &v, &eight));
    EXPECT_EQ(7, v);
    EXPECT_EQ(8, eight);
    int a = 0, b = 0;
    EXPECT_EQ(2, sscanf_s("12345", "%2d%d", &a, &b));
    EXPECT_EQ(12, a);
    EXPECT_EQ(345, b);
    unsigned u = 0;
    // The magnitude is above 2^32, so the result is the largest unsigned int; plain wrapping would
    // give 3589934592.
    EXPECT_EQ(1, sscanf_s("-5000000000", "%u", &u));
    EXPECT_EQ(0xFFFFFFFFu, u);
    long long i64 = 0;
    EXPECT_EQ(1, sscanf_s("123456789012", "%I64d", &i64));
    EXPECT_EQ(123456789012LL, i64);
    // i64 still holds a value with high bits set, so reading back -12 shows that %Id wrote the
    // full 64 bits.
    EXPECT_EQ(1, sscanf_s("-12", "%Id", &i64));
    EXPECT_EQ(-12, i64);
}

TEST(SscanfS, CountsPercentAndEndOfInput)
{
    char s[kRoom];
    int n = -1;
    // %n stores the two characters consumed so far and does not add to the returned count.
    EXPECT_EQ(1, sscanf_s("ab cd", "%s%n", s, kRoom, &n));
    EXPECT_EQ(2, n);
    int v = 0;
    EXPECT_EQ(1, sscanf_s("5%", "%d%%", &v));
    EXPECT_EQ(-1, sscanf_s("5x", "%d%%", &v)); // literal mismatch inside a directive
    // Blanks alone are skipped and the input then ends, giving -1; text that is present but does
    // not match gives 0.
    EXPECT_EQ(-1, sscanf_s("   ", "%d", &v));
    EXPECT_EQ(0, sscanf_s("abc", "%d", &v));
    // The width is one above INT_MAX and makes the call fail, whereas a width of zero below merely
    // matches nothing.
    EXPECT_EQ(-1, sscanf_s("5", "%2147483648d", &v));
    EXPECT_EQ(0, sscanf_s("5", "%0d", &v));
    EXPECT_EQ(-1, sscanf_s("5", "%d", nullptr));
    EXPECT_EQ(1, sscanf_s("5 6", "%*d %d", &v));
    EXPECT_EQ(6, v);
    // Unlike the mismatch after %% above, an ordinary literal that differs ends the scan with the
    // count reached so far.
    EXPECT_EQ(0, sscanf_s("a-b", "a+b"));
    // A suppressed field counts as processed: input that ends after it gives 0.
    char s2[4];
    EXPECT_EQ(0, sscanf_s("x", "%*s %s", s2, 4u));
    EXPECT_EQ(1, sscanf_s("x=5", "x=%d", &v));
}

TEST(SscanfS, Floats)
{
    float f = 0;
    double d = 0;
    long double ld = 0;
    EXPECT_EQ(1, sscanf_s("1.5e3", "%f", &f));
    EXPECT_EQ(1500.0f, f);
    EXPECT_EQ(1, sscanf_s("1.5e3", "%lf", &d));
    EXPECT_EQ(1500.0, d);
    EXPECT_EQ(1, sscanf_s("-2.25", "%Lf", &ld));
    EXPECT_EQ(-2.25L, ld);
    // A point and an exponent without a digit are no number, and the word inf is not accepted,
    // although the C library takes it.
    EXPECT_EQ(0, sscanf_s(".e5", "%f", &f));
    EXPECT_EQ(0, sscanf_s("inf", "%f", &f));
    EXPECT_EQ(1, sscanf_s("+7.", "%lf", &d));
    EXPECT_EQ(7.0, d);
    // A long number grows the text buffer beyond its first block.
    std::string digits(2000, '1');
    // The value is close to 1/9, so a number cut off or garbled while the buffer grows would
    // likely miss the tolerance.
    EXPECT_EQ(1, sscanf_s(("0." + digits).c_str(), "%lf", &d));
    EXPECT_NEAR(0.1111111, d, 1e-6);
}

TEST(SscanfS, RefusedBuffers)
{
    char s[8] = "keep";
    // Although no field is scanned, empty input still clears the string destination, so a caller
    // who ignores the result does not read old text. Numeric destinations keep their value.
    EXPECT_EQ(-1, sscanf_s("", "%s", s, 8u));
    EXPECT_STREQ("", s);
    strcpy(s, "keep");
    // The star means that s is not a destination, so it must not be cleared.
    EXPECT_EQ(-1, sscanf_s("", "%*s", s, 8u));
    EXPECT_STREQ("keep", s);
    EXPECT_EQ(-1, sscanf_s("", "%[ab]", s, 8u));
    EXPECT_STREQ("", s);
    strcpy(s, "keep");
    EXPECT_EQ(-1, sscanf_s("", "%[ab", s, 8u)); // unclosed set: left alone
    EXPECT_STREQ("keep", s);
    int v = 3;
    EXPECT_EQ(-1, sscanf_s("", "%d", &v));
    EXPECT_EQ(3, v);
    EXPECT_EQ(-1, sscanf_s(nullptr, "%d", &v));
    EXPECT_EQ(-1, sscanf_s("1", nullptr));
}

// ---- same values as the C library ----

TEST(MatchesLibc, IntegerConversions)
{
    const char* inputs[] = {"0",
                            "42",
                            "-42",
                            "+17",
                            "  123 ",
                            "2147483647",
                            "-2147483648",
                            "4294967295",
                            "9223372036854775807",
                            "-9223372036854775808",
                            "18446744073709551615",
                            "0x7f",
                            "0777",
                            "-0x10",
                            "12abc",
                            "ff",
                            "0"};
    for (const char* in : inputs) {
        SCOPED_TRACE(in);
        // A negative value whose magnitude is above 2^32 saturates an unsigned
        // int here, where the C library wraps it: left out.
        const bool bigNegative = in[0] == '-' && strlen(in) >= 11;
        for (const char* f : {"%d", "%i", "%u", "%o", "%x", "%X", "%3d", "%4i", "%5x"}) {
            // The last letter of the format is the conversion. The length test also catches
            // -2147483648, which has 11 characters; its signed conversions are still compared.
            if (bigNegative && strchr("uoxX", f[strlen(f) - 1])) continue;
            // Both start at the same odd value, so a conversion that fails, such as %d on "ff",
            // must leave -7 in both.
            int want = -7, got = -7;
            EXPECT_EQ(sscanf(in, f, &want), sscanf_s(in, f, &got)) << f;
            EXPECT_EQ(want, got) << f;
        }
        // On a platform with 64-bit long these conversions all store 64 bits, so one long long
        // serves for the whole list.
        for (const char* f : {"%lld", "%lli", "%llu", "%llx", "%ld", "%lu", "%jd", "%zu", "%lo"}) {
            long long want = -7, got = -7;
            EXPECT_EQ(sscanf(in, f, &want), sscanf_s(in, f, &got)) << f;
            EXPECT_EQ(want, got) << f;
        }
        // The short modifiers store the low bits: 0777 read by %hhx is 0x777, which leaves 0x77,
        // or 119, in one byte.
        for (const char* f : {"%hd", "%hu", "%hx"}) {
            short want = -7, got = -7;
            EXPECT_EQ(sscanf(in, f, &want), sscanf_s(in, f, &got)) << f;
            EXPECT_EQ(want, got) << f;
        }
        for (const char* f : {"%hhd", "%hhu", "%hhx"}) {
            signed char want = -7, got = -7;
            EXPECT_EQ(sscanf(in, f, &want), sscanf_s(in, f, &got)) << f;
            EXPECT_EQ(want, got) << f;
        }
    }
}

TEST(MatchesLibc, FloatConversions)
{
    const char* inputs[] = {
        "0",   "1.5", "-2.25e-3", "1e10",           "3.",          ".5", "+12.75E+2", "1e400", "123456789.123456789",
        "0.1", "7x",  "-0",       "1.17549435e-38", "3.4028235e38"};
    for (const char* in : inputs) {
        SCOPED_TRACE(in);
        for (const char* f : {"%f", "%e", "%g", "%E", "%4f"}) {
            float want = -7, got = -7;
            EXPECT_EQ(sscanf(in, f, &want), sscanf_s(in, f, &got)) << f;
            // Comparing bytes tells -0 from 0, which == would treat as equal.
            EXPECT_EQ(0, memcmp(&want, &got, sizeof want)) << f << " " << want << " " << got;
        }
        double want = -7, got = -7;
        EXPECT_EQ(sscanf(in, "%lf", &want), sscanf_s(in, "%lf", &got));
        EXPECT_EQ(0, memcmp(&want, &got, sizeof want));
        long double lwant = -7, lgot = -7;
        EXPECT_EQ(sscanf(in, "%Lg", &lwant), sscanf_s(in, "%Lg", &lgot));
        // Compared by value, because a long double may contain padding bytes that differ between
        // equal numbers.
        EXPECT_EQ(lwant, lgot);
    }
}

TEST(MatchesLibc, StringsAndMixedFormats)
{
    const char* inputs[] = {"hello world", "  lead", "a,b;c", "abc123def", "x", "tab\tsep\nnl"};
    for (const char* in : inputs) {
        SCOPED_TRACE(in);
        for (const char* f : {"%s", "%3s", "%[a-z]", "%[^,;]", "%4c", "%c", " %c", "%[^0-9]%d"}) {
            char want[64], got[64];
            // Equal filling lets the comparison of whole buffers reveal a stray write behind the
            // text, or a terminator added after %c.
            memset(want, 'Q', sizeof want);
            memset(got, 'Q', sizeof got);
            int w2 = -1, g2 = -1;
            // The same arguments serve each format: those with a single conversion ignore the
            // trailing int pointer, so w2 and g2 stay -1. The formats must begin with the string
            // field, because sscanf_s expects the size right after its pointer.
            int rw = sscanf(in, f, want, &w2);
            int rg = sscanf_s(in, f, got, 64u, &g2);
            EXPECT_EQ(rw, rg) << f;
            EXPECT_EQ(0, memcmp(want, got, sizeof want)) << f;
            EXPECT_EQ(w2, g2) << f;
        }
    }
    int a = 0, b = 0, c = 0, n1 = 0, n2 = 0;
    char name[16];
    const char* line = "dev=3 size: 4096 name=npu0 end";
    int rw = sscanf(line, "dev=%d size:%d%n name=%15s end%n", &a, &b, &n1, name, &n2);
    char got[16];
    int rg = sscanf_s(line, "dev=%d size:%d%n name=%15s end%n", &c, &b, &n1, got, 16u, &n2);
    EXPECT_EQ(rw, rg);
    EXPECT_EQ(a, c);
    EXPECT_STREQ(name, got);
    // The count would be 3 even if the literal "end" did not match; a position equal to the line's
    // length proves that the whole format was used.
    EXPECT_EQ(static_cast<int>(strlen(line)), n2);
}

TEST(MatchesLibc, WideInput)
{
    wchar_t ws[16], wwant[16];
    char ns[16], nwant[16];
    int v = 0, vw = 0;
    EXPECT_EQ(swscanf(L"wide 12", L"%ls %d", wwant, &vw), swscanf_s(L"wide 12", L"%ls %d", ws, 16u, &v));
    EXPECT_EQ(std::wstring(wwant), std::wstring(ws));
    EXPECT_EQ(vw, v);
    // Without the l modifier, %s stores narrow characters even in a wide format, as standard C has
    // it.
    EXPECT_EQ(swscanf(L"narrow", L"%s", nwant), swscanf_s(L"narrow", L"%s", ns, 16u));
    EXPECT_STREQ(nwant, ns);
    double d = 0, dw = 0;
    EXPECT_EQ(swscanf(L" -3.5e2x", L"%lf", &dw), swscanf_s(L" -3.5e2x", L"%lf", &d));
    EXPECT_EQ(dw, d);
    EXPECT_EQ(swscanf(L"abc]d", L"%l[a-c]", wwant), swscanf_s(L"abc]d", L"%l[a-c]", ws, 16u));
    EXPECT_EQ(std::wstring(wwant), std::wstring(ws));
    EXPECT_EQ(1, swscanf_s(L"a\U0001F600b", L"%l[^z]", ws, 16u)); // never past 0xFFFF in a set
    EXPECT_EQ(std::wstring(L"a"), ws);
    EXPECT_EQ(1, swscanf_s(L"xy", L"%C", ws, 16u)); // %C is wide in a wide format
    EXPECT_EQ(L'x', ws[0]);
    strcpy(ns, "keep");
    EXPECT_EQ(-1, swscanf_s(L"", L"%s", ns, 16u));
    EXPECT_STREQ("", ns);
    EXPECT_EQ(-1, swscanf_s(nullptr, L"%s", ns, 16u));
}

TEST(SscanfS, MultibyteIntoWideDestinations)
{
    // Copied into a string, because a later setlocale call may overwrite the text behind the
    // returned pointer.
    std::string saved = setlocale(LC_ALL, nullptr);
    ASSERT_NE(nullptr, setlocale(LC_ALL, "C.UTF-8"));
    wchar_t w[8];
    EXPECT_EQ(1, sscanf_s("h\xc3\xa9!", "%ls", w, 8u));
    EXPECT_EQ(std::wstring(L"h\u00e9!"), w);
    // The literal is split so that the b is not read as another hex digit of the \xff escape.
    EXPECT_EQ(1, sscanf_s("a\xff"
                          "b",
                          "%ls", w, 8u)); // refused sequence stores '?'
    EXPECT_EQ(L'a', w[0]);
    EXPECT_EQ(L'?', w[1]);
    char n[8];
    // Here the room counts bytes: three wide characters become five bytes plus the terminator.
    EXPECT_EQ(1, swscanf_s(L"\u00e9t\u00e9", L"%s", n, 8u));
    EXPECT_STREQ("\xc3\xa9t\xc3\xa9", n);
    EXPECT_EQ(0, swscanf_s(L"\u00e9\u00e9\u00e9", L"%s", n, 6u)); // six bytes + terminator do not fit
    EXPECT_STREQ("", n);
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    setlocale(LC_ALL, saved.c_str());
}

// ---- file sources ----

// A file holding the given bytes, removed with its folder.
class TempFile {
public:
    // The members are initialized before this body runs, so the folder exists and the path is
    // complete when the bytes are written.
    explicit TempFile(const std::string& bytes) { sandbox::WriteFile(path_, bytes); }
    // The caller owns the stream and closes it; each call starts again at the beginning of the
    // file.
    FILE* Open() const { return fopen(path_.c_str(), "r"); }

private:
    // Must stay declared before path_, whose initializer uses it.
    sandbox::TempDir dir_;
    std::string path_ = dir_ / "input";
};

TEST(FscanfS, LeavesFileJustAfterConsumedText)
{
    TempFile tmp("12 34");
    FILE* f = tmp.Open();
    int a = 0, b = 0;
    EXPECT_EQ(1, fscanf_s(f, "%d", &a));
    EXPECT_EQ(12, a);
    // Position 2 is right behind "12": text read ahead but not used is handed back, so other stdio
    // calls and the next scan can carry on from there.
    EXPECT_EQ(2, ftell(f));
    EXPECT_EQ(1, fscanf_s(f, "%d", &b));
    EXPECT_EQ(34, b);
    EXPECT_EQ(-1, fscanf_s(f, "%d", &b));
    fclose(f);
}

// A file shorter than the byte-order-mark probe keeps the probed bytes.
TEST(FscanfS, FileShorterThanMarkProbe)
{
    TempFile tmp("7");
    FILE* f = tmp.Open();
    int v = 0;
    EXPECT_EQ(1, fscanf_s(f, "%d", &v));
    EXPECT_EQ(7, v);
    EXPECT_EQ(-1, fscanf_s(f, "%d", &v));
    fclose(f);
}

TEST(FscanfS, SkipsUtf8ByteOrderMarkAndContinues)
{
    TempFile tmp("\xEF\xBB\xBFword 7 rest");
    FILE* f = tmp.Open();
    char s[8];
    int v = 0;
    // If the mark were taken as text, its three bytes would stand before "word" in s. The next
    // call starts in the middle of the file and must not look for a mark or lose characters.
    EXPECT_EQ(1, fscanf_s(f, "%s", s, 8u));
    EXPECT_STREQ("word", s);
    EXPECT_EQ(2, fscanf_s(f, "%d %s", &v, s, 8u));
    EXPECT_EQ(7, v);
    EXPECT_STREQ("rest", s);
    fclose(f);
}

TEST(FscanfS, LongInputAcrossBlocks)
{
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += std::to_string(i) + " ";
    TempFile tmp(text);
    FILE* f = tmp.Open();
    int v = -1, sum = 0, count = 0;
    // The call at the end of the file returns -1 and stops the loop. A number split between two
    // reads would change the count or the sum, which is 499500 for 0 to 999.
    while (fscanf_s(f, "%d", &v) == 1) {
        sum += v;
        ++count;
    }
    EXPECT_EQ(1000, count);
    EXPECT_EQ(999 * 1000 / 2, sum);
    fclose(f);
}

// A pipe cannot tell its position: it is read character by character.
TEST(FscanfS, PipeGivesSameValues)
{
    FILE* f = fdopen(PipeWithText("12 34 word"), "r");
    int a = 0, b = 0;
    char s[8];
    EXPECT_EQ(1, fscanf_s(f, "%d", &a));
    // A pipe cannot be moved back, so the rest is found here because the first call took no more
    // than it needed.
    EXPECT_EQ(2, fscanf_s(f, "%d %s", &b, s, 8u));
    EXPECT_EQ(12, a);
    EXPECT_EQ(34, b);
    EXPECT_STREQ("word", s);
    fclose(f);
    EXPECT_EQ(-1, fscanf_s(nullptr, "%d", &a));
}

// The wide buffered source decodes the file's multibyte text like fgetwc does
// on a pipe, instead of taking raw 4-byte units, so the same file gives the
// same characters either way.
TEST(FwscanfS, BufferedFileDecodesLikePipe)
{
    std::string saved = setlocale(LC_ALL, nullptr);
    ASSERT_NE(nullptr, setlocale(LC_ALL, "C.UTF-8"));
    const std::string text = "caf\xc3\xa9 42 \xe4\xb8\x96";
    TempFile tmp(text);
    FILE* f = tmp.Open();
    wchar_t w1[8], w2[8];
    int v = 0;
    EXPECT_EQ(2, fwscanf_s(f, L"%ls %d", w1, 8u, &v));
    EXPECT_EQ(std::wstring(L"caf\u00e9"), w1);
    EXPECT_EQ(42, v);
    EXPECT_EQ(8, ftell(f)); // just after "42": five bytes of "café", a blank, two digits
    // Continues from the position checked above; the one remaining character takes three bytes in
    // the file but a single wide element.
    EXPECT_EQ(1, fwscanf_s(f, L"%ls", w2, 8u));
    EXPECT_EQ(std::wstring(L"\u4e16"), w2);
    fclose(f);

    // The same calls on a pipe go through the unbuffered path and must agree with the values read
    // from the file.
    FILE* p = fdopen(PipeWithText(text), "r");
    wchar_t p1[8];
    int pv = 0;
    EXPECT_EQ(2, fwscanf_s(p, L"%ls %d", p1, 8u, &pv));
    EXPECT_EQ(std::wstring(w1), std::wstring(p1));
    EXPECT_EQ(v, pv);
    fclose(p);

    // A character cut by the block boundary is decoded whole.
    std::string longText(1023, 'a');
    longText += " \xc3\xa9x";
    TempFile big(longText);
    FILE* g = big.Open();
    wchar_t tail[4];
    // The star discards the long run without a destination, so the count is 1 and tail needs room
    // for two characters and a terminator.
    EXPECT_EQ(1, fwscanf_s(g, L"%*s %ls", tail, 4u));
    EXPECT_EQ(std::wstring(L"\u00e9x"), tail);
    fclose(g);
    setlocale(LC_ALL, saved.c_str());
}

// Standard input is read without read-ahead; fscanf_s(stdin) is scanf_s.
TEST(ScanfS, StandardInput)
{
    StdinFromText in("5 six 7 8");
    int a = 0, b = 0, c = 0;
    char s[8];
    EXPECT_EQ(2, scanf_s("%d %s", &a, s, 8u));
    // Switching between the two functions shows that they share one position: characters held back
    // by either would be missing from the next call.
    EXPECT_EQ(1, fscanf_s(stdin, "%d", &b));
    EXPECT_EQ(1, scanf_s(" %d", &c));
    EXPECT_EQ(-1, scanf_s(" %d", &c));
    EXPECT_EQ(5, a);
    EXPECT_STREQ("six", s);
    EXPECT_EQ(7, b);
    EXPECT_EQ(8, c);
    EXPECT_EQ(-1, scanf_s(nullptr));
}

// Standard input keeps the orientation of its first use: the wide readers run
// in a child process on a freshly opened stream.
void ReadWideStandardInput()
{
    setlocale(LC_ALL, "C.UTF-8");
    // Each failing step leaves with its own exit code, so the status reported by the test tells
    // which one went wrong.
    if (dup2(PipeWithText("5 caf\xc3\xa9 7"), 0) != 0) _exit(10);
    if (freopen(nullptr, "r", stdin) == nullptr) _exit(15); // drops an earlier orientation
    int a = 0, b = 0;
    wchar_t w[8];
    if (wscanf_s(L"%d %ls", &a, w, 8u) != 2 || a != 5 || wcscmp(w, L"caf\u00e9") != 0) _exit(12);
    if (fwscanf_s(stdin, L"%d", &b) != 1 || b != 7) _exit(13);
    if (wscanf_s(L"%d", &b) != -1 || wscanf_s(nullptr) != -1) _exit(14);
    // _exit skips the exit handlers and stdio flushing that the child inherited from the test
    // program.
    _exit(0);
}

TEST(WscanfS, StandardInputWide)
{
    // The child process takes the changed locale, descriptor 0 and stream orientation with it, so
    // nothing has to be restored here.
    EXPECT_EXIT(ReadWideStandardInput(), ::testing::ExitedWithCode(0), "");
}

} // namespace
