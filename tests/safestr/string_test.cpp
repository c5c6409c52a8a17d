// String functions: copies, bounded copies, concatenation, tokens, gets_s.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pipe_text.h"
#include "safestr.h"
#include "test_sizes.h"

namespace {

// Sizes count the terminator: 31 characters and the null fill the 32 bytes exactly, while 32
// characters would need 33.
TEST(StrcpyS, FitsAtThirtyOneRefusesThirtyTwoInThirtyTwoBytes)
{
    char dst[32];
    const std::string s31(31, 'a'), s32(32, 'b');
    EXPECT_EQ(0, strcpy_s(dst, sizeof dst, s31.c_str()));
    EXPECT_EQ(s31, dst);
    EXPECT_EQ(SEC_ERANGE_CLEARED, strcpy_s(dst, sizeof dst, s32.c_str()));
    EXPECT_EQ('\0', dst[0]);
    EXPECT_EQ('a', dst[1]); // only the first character is reset
}

TEST(StrcpyS, LongAndShortCopiesAlignedAndNot)
{
    alignas(8) char src[200], dst[200];
    // The same shift applies to source and destination, so both start 0, 1 or 2 bytes past an
    // 8-byte boundary.
    for (size_t off = 0; off < 3; ++off)
        for (size_t len : {0, 1, 7, 8, 15, 31, 32, 33, 100}) {
            memset(src, 'k', sizeof src);
            src[off + len] = '\0';
            memset(dst, '#', sizeof dst);
            ASSERT_EQ(0, strcpy_s(dst + off, 150, src + off));
            ASSERT_STREQ(src + off, dst + off);
            // The byte after the terminator must keep its filler; a copy that rounds its length up
            // to a whole block would overwrite it.
            ASSERT_EQ('#', dst[off + len + 1]);
        }
}

// The copy reads ahead of the terminator in blocks; it must never touch the
// page after the one where the string ends.
TEST(StrcpyS, StringEndingAtPageEndBeforeUnmappedPage)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, map);
    char* base = static_cast<char*>(map);
    ASSERT_EQ(0, mprotect(base + page, page, PROT_NONE));
    std::vector<char> dst(400);
    for (size_t len = 0; len < 300; ++len) {
        // This places the terminator on the last readable byte whatever the length: s + len is
        // base + page - 1, so reading one byte further faults.
        char* s = base + page - len - 1;
        memset(s, 'a' + static_cast<int>(len % 26), len);
        s[len] = '\0';
        ASSERT_EQ(0, strcpy_s(dst.data(), dst.size(), s)) << len;
        ASSERT_EQ(std::string(s), std::string(dst.data())) << len;
        // Length 0 is left out because a destination size of 0 is a different error, one that does
        // not reset the destination. For other lengths, a size of len lacks just the byte for the
        // terminator.
        if (len > 0) {
            ASSERT_EQ(SEC_ERANGE_CLEARED, strcpy_s(dst.data(), len, s)) << len;
            ASSERT_EQ('\0', dst[0]);
        }
    }
    munmap(map, 2 * page);
}

// Lengths around every block size, copied into exactly fitting and one-short
// destinations, never write past destMax.
TEST(StrcpyS, ExactAndOneShortDestinations)
{
    std::string src;
    std::vector<char> dst(200);
    // The source grows in the loop's increment step, after the body has run, so inside the body
    // its size equals len.
    for (size_t len = 0; len < 150; ++len, src += static_cast<char>('A' + len % 26)) {
        std::fill(dst.begin(), dst.end(), '#');
        ASSERT_EQ(0, strcpy_s(dst.data(), len + 1, src.c_str())) << len;
        ASSERT_EQ(src, dst.data());
        ASSERT_EQ('#', dst[len + 1]);
        std::fill(dst.begin(), dst.end(), '#');
        if (len > 0) {
            ASSERT_EQ(SEC_ERANGE_CLEARED, strcpy_s(dst.data(), len, src.c_str())) << len;
            ASSERT_EQ('\0', dst[0]);
            // With a size of len the last index the call may write is len - 1, so the filler at
            // len shows that the refused copy stayed in bounds.
            ASSERT_EQ('#', dst[len]);
        }
    }
}

TEST(StrcpyS, ErrorsInCheckOrder)
{
    char dst[8] = "keep";
    // With every argument bad, the result shows which check runs first: the size comes before the
    // pointers.
    EXPECT_EQ(ERANGE, strcpy_s(nullptr, 0, nullptr));
    EXPECT_EQ(ERANGE, strcpy_s(dst, kTooBig, "x"));
    // Once the size is valid, a null destination is reported even though the source is null too.
    // Only when the destination is usable does a null source empty it.
    EXPECT_EQ(EINVAL, strcpy_s(nullptr, 8, nullptr));
    EXPECT_STREQ("keep", dst);
    EXPECT_EQ(SEC_EINVAL_CLEARED, strcpy_s(dst, 8, nullptr));
    EXPECT_EQ('\0', dst[0]);
}

TEST(StrcpyS, SameAddressAndOverlap)
{
    char buf[16] = "abc";
    // Copying a string onto itself succeeds if it fits. With size 3, the three letters leave no
    // room for the terminator.
    EXPECT_EQ(0, strcpy_s(buf, 16, buf));
    EXPECT_STREQ("abc", buf);
    EXPECT_EQ(SEC_ERANGE_CLEARED, strcpy_s(buf, 3, buf)); // shared string emptied
    EXPECT_EQ('\0', buf[0]);
    strcpy(buf, "abcdef");
    // The source fills indexes 0 to 6 with its terminator, and the destination starts at index 2.
    EXPECT_EQ(SEC_EOVERLAP_CLEARED, strcpy_s(buf + 2, 10, buf)); // src's range reaches dest
    EXPECT_EQ('\0', buf[2]);
    strcpy(buf, "abc");
    EXPECT_EQ(0, strcpy_s(buf + 4, 4, buf)); // source ends right before dest
    EXPECT_STREQ("abc", buf + 4);
    strcpy(buf, "xyzabc");
    // Here the destination comes first: writing abc and its terminator would fill indexes 0 to 3,
    // and the source starts at index 3.
    EXPECT_EQ(SEC_EOVERLAP_CLEARED, strcpy_s(buf, 8, buf + 3));
    EXPECT_EQ('\0', buf[0]);
}

// Calls the classifier directly. It copies nothing: for xy, which fits, it returns 0 and dst still
// reads abc. The string wxyz needs five bytes, so it is a range error.
TEST(StrcpyError, Classifies)
{
    char dst[4] = "abc";
    EXPECT_EQ(ERANGE, strcpy_error(dst, 0, "a"));
    EXPECT_EQ(EINVAL, strcpy_error(nullptr, 4, "a"));
    EXPECT_EQ(0, strcpy_error(dst, 4, "xy"));
    EXPECT_STREQ("abc", dst);
    EXPECT_EQ(SEC_ERANGE_CLEARED, strcpy_error(dst, 4, "wxyz"));
    EXPECT_EQ(SEC_EINVAL_CLEARED, strcpy_error(dst, 4, nullptr));
}

struct NcpyCase {
    size_t destMax;
    const char* src;
    size_t count;
    int rc;
    const char* result; // null: destination reset
};

// GoogleTest finds this function by its name and parameter type and uses it to describe a case.
// The null source needs a substitute, since streaming a null char pointer is undefined.
void PrintTo(const NcpyCase& c, std::ostream* os)
{
    *os << "destMax=" << c.destMax << " src=" << (c.src ? c.src : "(null)") << " count=" << c.count;
}

class StrncpyS : public ::testing::TestWithParam<NcpyCase> {};

TEST_P(StrncpyS, Table)
{
    const NcpyCase& c = GetParam();
    char dst[16];
    // The filler makes sure that an empty result comes from the call, and the null in the last
    // byte keeps the string comparison inside the array if the call writes no terminator.
    memset(dst, 'z', sizeof dst);
    dst[15] = '\0';
    EXPECT_EQ(c.rc, strncpy_s(dst, c.destMax, c.src, c.count));
    if (c.result)
        EXPECT_STREQ(c.result, dst);
    else
        EXPECT_EQ('\0', dst[0]);
}

// The shorter of count and source length must be below destMax. With size 5, count 4 of abcdef
// fits and count 5 does not, yet abcd passes with count 9 because the source ends first. An
// oversized count is refused even though abc would fit.
INSTANTIATE_TEST_SUITE_P(Cases, StrncpyS,
                         ::testing::Values(NcpyCase{5, "abcdef", 4, 0, "abcd"},
                                           NcpyCase{5, "abcdef", 5, SEC_ERANGE_CLEARED, nullptr},
                                           NcpyCase{5, "abcdef", 9, SEC_ERANGE_CLEARED, nullptr},
                                           NcpyCase{5, "abc", 9, 0, "abc"}, NcpyCase{5, "abcd", 9, 0, "abcd"},
                                           NcpyCase{5, "abc", 0, 0, ""},
                                           NcpyCase{5, "abc", kTooBig, SEC_ERANGE_CLEARED, nullptr},
                                           NcpyCase{5, nullptr, 2, SEC_EINVAL_CLEARED, nullptr}));

TEST(StrncpySExtra, SizeErrorsSameAddressAndOverlap)
{
    char dst[8] = "keep";
    EXPECT_EQ(ERANGE, strncpy_s(dst, 0, "a", 1));
    EXPECT_EQ(ERANGE, strncpy_s(dst, kTooBig, "a", 1));
    EXPECT_EQ(EINVAL, strncpy_s(nullptr, 8, "a", 1));
    EXPECT_STREQ("keep", dst);
    char s[8] = "abcd";
    // Source and destination are the same here, so the call shortens the string in place to count
    // characters.
    EXPECT_EQ(0, strncpy_s(s, 8, s, 2));
    EXPECT_STREQ("ab", s);
    char o[16] = "abcdef";
    EXPECT_EQ(SEC_EOVERLAP_CLEARED, strncpy_s(o + 1, 8, o, 3)); // terminator position touches
    strcpy(o, "abcdef");
    // Three characters use indexes 0 to 2 and the terminator's place is index 3, so a destination
    // at index 4 is just clear of them.
    EXPECT_EQ(0, strncpy_s(o + 4, 8, o, 3));
    EXPECT_STREQ("abc", o + 4);
    // The source ends after three characters, before the count of 5, so size 2 is too small and
    // size 4 is exactly enough.
    EXPECT_EQ(SEC_ERANGE_CLEARED, strncpy_error(dst, 2, "abc", 5));
    EXPECT_EQ(0, strncpy_error(dst, 4, "abc", 5));
}

TEST(StrcatS, AppendsAndRefuses)
{
    char d[4] = "ab";
    EXPECT_EQ(0, strcat_s(d, 4, "c"));
    EXPECT_STREQ("abc", d);
    strcpy(d, "ab");
    // Two characters on each side plus the terminator need five bytes, one more than the array
    // has.
    EXPECT_EQ(SEC_ERANGE_CLEARED, strcat_s(d, 4, "cd"));
    EXPECT_STREQ("", d);
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    // Without a null within the four bytes there is no end to append at. This counts as an invalid
    // argument, not as a range error.
    EXPECT_EQ(SEC_EINVAL_CLEARED, strcat_s(unterminated, 4, "x"));
    EXPECT_EQ('\0', unterminated[0]);
    char same[8] = "ab";
    // Appending a string to itself is reported as a range error, unlike a source that starts
    // inside the destination string, which is an overlap.
    EXPECT_EQ(SEC_ERANGE_CLEARED, strcat_s(same, 8, same));
    EXPECT_EQ('\0', same[0]);
    char keep[4] = "ab";
    EXPECT_EQ(ERANGE, strcat_s(keep, 0, "x"));
    EXPECT_EQ(EINVAL, strcat_s(nullptr, 4, "x"));
    EXPECT_EQ(SEC_EINVAL_CLEARED, strcat_s(keep, 4, nullptr));
    char ov[16] = "abc";
    EXPECT_EQ(SEC_EOVERLAP_CLEARED, strcat_s(ov, 16, ov + 1));
    EXPECT_EQ('\0', ov[0]);
}

TEST(StrncatS, CountDecides)
{
    char d[5] = "ab";
    // The count limits what is appended: ab, two more characters and the terminator fill the five
    // bytes, and a count of 3 would need six.
    EXPECT_EQ(0, strncat_s(d, 5, "cdef", 2));
    EXPECT_STREQ("abcd", d);
    strcpy(d, "ab");
    EXPECT_EQ(SEC_ERANGE_CLEARED, strncat_s(d, 5, "cdef", 3));
    EXPECT_STREQ("", d);
    strcpy(d, "ab");
    EXPECT_EQ(0, strncat_s(d, 5, "cdef", 0));
    EXPECT_STREQ("ab", d);
    // The oversized count alone causes the refusal, since the one-character source would fit.
    EXPECT_EQ(SEC_ERANGE_CLEARED, strncat_s(d, 5, "c", kTooBig));
    EXPECT_EQ('\0', d[0]);
}

TEST(StrtokS, RunsOfDelimitersAndContext)
{
    // Leading, doubled and trailing delimiters must not yield empty tokens, and either character
    // of the set separates.
    char text[] = ",,a,,bc;d;;";
    char* ctx = nullptr;
    std::string got;
    for (char* t = strtok_s(text, ",;", &ctx); t; t = strtok_s(nullptr, ",;", &ctx))
        got += std::string(t) + "|";
    EXPECT_EQ("a|bc|d|", got);
    EXPECT_EQ('\0', *ctx);
    // sizeof includes the terminator, so this is the terminator's address: the context ends on it
    // and not past it.
    EXPECT_EQ(text + sizeof text - 1, ctx);
    char empty[] = "";
    EXPECT_EQ(nullptr, strtok_s(empty, ",", &ctx));
    EXPECT_EQ(empty, ctx);
    char whole[] = "a,b";
    // An empty delimiter set matches no character, so the whole string is one token.
    EXPECT_STREQ("a,b", strtok_s(whole, "", &ctx));
    EXPECT_EQ(nullptr, strtok_s(whole, ",", nullptr));
    EXPECT_EQ(nullptr, strtok_s(whole, nullptr, &ctx));
    // With neither a string nor a saved position there is nothing to continue from.
    ctx = nullptr;
    EXPECT_EQ(nullptr, strtok_s(nullptr, ",", &ctx));
}

// gets_s reads the process's standard input: point it at a pipe for the test.
TEST(GetsS, StripsLineEndsAndLeavesRestOfLongLine)
{
    // The first line ends in a carriage return and a newline, and both must be dropped.
    StdinFromText in("hello\r\nabcdef\n");
    char buf[16];
    EXPECT_EQ(buf, gets_s(buf, sizeof buf));
    EXPECT_STREQ("hello", buf);
    char small[3];
    // Size 3 leaves room for two characters, so abcdef comes out as ab, cd and then ef, with no
    // input lost between calls.
    EXPECT_EQ(small, gets_s(small, 3));
    EXPECT_STREQ("ab", small);
    EXPECT_EQ(small, gets_s(small, 3));
    EXPECT_STREQ("cd", small);
    EXPECT_EQ(buf, gets_s(buf, sizeof buf));
    EXPECT_STREQ("ef", buf);
    strcpy(buf, "same");
    // The input is used up, so the call returns null and must leave the buffer's old text alone.
    EXPECT_EQ(nullptr, gets_s(buf, sizeof buf));
    EXPECT_STREQ("same", buf);
    EXPECT_EQ(nullptr, gets_s(nullptr, 4));
    EXPECT_EQ(nullptr, gets_s(buf, 0));
}

// The wide functions follow the same rules, with sizes and counts in wide characters and not in
// bytes: abc needs a size of 4.
TEST(WideStrings, CopyCatTok)
{
    wchar_t d[8];
    EXPECT_EQ(0, wcscpy_s(d, 8, L"abc"));
    EXPECT_STREQ(L"abc", d);
    EXPECT_EQ(SEC_ERANGE_CLEARED, wcscpy_s(d, 3, L"abc"));
    EXPECT_EQ(L'\0', d[0]);
    EXPECT_EQ(ERANGE, wcscpy_s(d, 0x20000000UL, L"a"));
    EXPECT_EQ(EINVAL, wcscpy_s(nullptr, 8, L"a"));
    EXPECT_EQ(SEC_EINVAL_CLEARED, wcscpy_s(d, 8, nullptr));
    wchar_t o[16] = L"abcdef";
    EXPECT_EQ(SEC_EOVERLAP_CLEARED, wcscpy_s(o + 2, 10, o));
    wcscpy(o, L"abc");
    EXPECT_EQ(0, wcscpy_s(o, 16, o));
    EXPECT_STREQ(L"abc", o);

    EXPECT_EQ(0, wcsncpy_s(d, 5, L"abcdef", 4));
    EXPECT_STREQ(L"abcd", d);
    EXPECT_EQ(SEC_ERANGE_CLEARED, wcsncpy_s(d, 5, L"abcdef", 5));
    EXPECT_EQ(0, wcsncpy_s(d, 5, L"abc", 0));
    EXPECT_STREQ(L"", d);
    EXPECT_EQ(SEC_ERANGE_CLEARED, wcsncpy_s(d, 5, L"abc", 0x20000000UL));
    wcscpy(o, L"abcd");
    EXPECT_EQ(0, wcsncpy_s(o, 8, o, 2));
    EXPECT_STREQ(L"ab", o);
    // After the shortening above, o holds ab; the two characters read include index 1, where the
    // destination starts.
    EXPECT_EQ(SEC_EOVERLAP_CLEARED, wcsncpy_s(o + 1, 8, o, 2));

    wchar_t c[4] = L"ab";
    EXPECT_EQ(0, wcscat_s(c, 4, L"c"));
    EXPECT_STREQ(L"abc", c);
    EXPECT_EQ(SEC_ERANGE_CLEARED, wcscat_s(c, 4, L"d"));
    EXPECT_EQ(L'\0', c[0]);
    wchar_t n[5] = L"ab";
    EXPECT_EQ(0, wcsncat_s(n, 5, L"cdef", 2));
    EXPECT_STREQ(L"abcd", n);
    // The source would fit in the array, but the count itself is refused as too large.
    EXPECT_EQ(SEC_ERANGE_CLEARED, wcsncat_s(n, 5, L"x", 0x20000000UL));

    wchar_t text[] = L" a  b ";
    wchar_t* ctx = nullptr;
    EXPECT_STREQ(L"a", wcstok_s(text, L" ", &ctx));
    EXPECT_STREQ(L"b", wcstok_s(nullptr, L" ", &ctx));
    EXPECT_EQ(nullptr, wcstok_s(nullptr, L" ", &ctx));
}

} // namespace
