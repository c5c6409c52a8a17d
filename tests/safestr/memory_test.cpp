// Memory functions: results, destination state after each failure, fast variants.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "safestr.h"
#include "test_sizes.h"

namespace {

// Compares through unsigned char, so values of 0x80 and above match without sign extension. With n
// = 0 it returns true, so it proves something only when the size is not zero.
bool AllBytes(const void* p, size_t n, unsigned char v)
{
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != v) return false;
    return true;
}

TEST(MemcpyS, CopiesAndAcceptsNoOps)
{
    // Seven 'x' and a terminator fill the array. The 8-byte compares below include that
    // terminator, so they show that bytes past the count keep their old value.
    char dst[8] = "xxxxxxx";
    EXPECT_EQ(0, memcpy_s(dst, sizeof dst, "abc", 3));
    EXPECT_EQ(0, memcmp(dst, "abcxxxx", 8));
    EXPECT_EQ(0, memcpy_s(dst, sizeof dst, "zz", 0));
    EXPECT_EQ(0, memcmp(dst, "abcxxxx", 8));
    EXPECT_EQ(0, memcpy_s(dst, sizeof dst, dst, 4)); // same address: nothing to do
    EXPECT_EQ(0, memcmp(dst, "abcxxxx", 8));
}

TEST(MemcpyS, SizeAndPointerErrorsLeaveDestinationUntouched)
{
    char dst[8] = "xxxxxxx";
    // The size is judged before the pointer: a null destination with size 0 gives ERANGE, and only
    // with a usable size, as in the last call, does it give EINVAL.
    EXPECT_EQ(ERANGE, memcpy_s(nullptr, 0, "a", 1));
    EXPECT_EQ(ERANGE, memcpy_s(dst, 0, "a", 1));
    EXPECT_EQ(ERANGE, memcpy_s(dst, kTooBig, "a", 1));
    EXPECT_EQ(EINVAL, memcpy_s(nullptr, 8, "a", 1));
    EXPECT_STREQ("xxxxxxx", dst);
}

TEST(MemcpyS, ResetErrorsZeroWholeDestination)
{
    char dst[8];
    memset(dst, 'x', sizeof dst);
    EXPECT_EQ(SEC_EINVAL_CLEARED, memcpy_s(dst, sizeof dst, nullptr, 3));
    EXPECT_TRUE(AllBytes(dst, sizeof dst, 0));
    memset(dst, 'x', sizeof dst);
    // Both faults are present here, a null source and a count of 99 for 8 bytes. The null source
    // decides the code; wmemcpy_s below ranks the two the other way round.
    EXPECT_EQ(SEC_EINVAL_CLEARED, memcpy_s(dst, sizeof dst, nullptr, 99));
    EXPECT_TRUE(AllBytes(dst, sizeof dst, 0));
    memset(dst, 'x', sizeof dst);
    EXPECT_EQ(SEC_ERANGE_CLEARED, memcpy_s(dst, sizeof dst, "123456789", 9));
    EXPECT_TRUE(AllBytes(dst, sizeof dst, 0));
}

TEST(MemcpyS, OverlapByOneIsRefusedAdjacentIsCopied)
{
    char buf[16];
    memset(buf, 'x', sizeof buf);
    // The ranges are buf[3..6] and buf[0..3], sharing just buf[3]. The second call swaps the
    // roles, so overlap is detected from either side.
    EXPECT_EQ(SEC_EOVERLAP_CLEARED, memcpy_s(buf + 3, 4, buf, 4)); // src + count = dest + 1
    EXPECT_TRUE(AllBytes(buf + 3, 4, 0));
    EXPECT_EQ(SEC_EOVERLAP_CLEARED, memcpy_s(buf, 4, buf + 3, 4));
    EXPECT_TRUE(AllBytes(buf, 4, 0));
    // The refused calls zeroed these bytes, so the source text has to be put back first.
    memcpy(buf, "abcd", 4);
    EXPECT_EQ(0, memcpy_s(buf + 4, 4, buf, 4)); // adjacent
    EXPECT_EQ(0, memcmp(buf, "abcdabcd", 8));
}

TEST(MemmoveS, MovesOverlappingRangesAndNeverReportsOverlap)
{
    char buf[16] = "abcdefgh";
    // Moving up by two needs a backward or buffered copy: a plain forward byte loop would reread
    // its own output and give "abababab". The second move goes down, where the last two bytes keep
    // their old "ef".
    EXPECT_EQ(0, memmove_s(buf + 2, 10, buf, 6));
    EXPECT_EQ(0, memcmp(buf, "ababcdef", 8));
    EXPECT_EQ(0, memmove_s(buf, 16, buf + 2, 6));
    EXPECT_EQ(0, memcmp(buf, "abcdefef", 8));
    EXPECT_EQ(ERANGE, memmove_s(buf, 0, "a", 1));
    EXPECT_EQ(EINVAL, memmove_s(nullptr, 4, "a", 1));
    EXPECT_EQ(SEC_EINVAL_CLEARED, memmove_s(buf, 4, nullptr, 1));
    EXPECT_TRUE(AllBytes(buf, 4, 0));
    // Refilling makes the buf[4] check meaningful: the reset must stop at the given size of 4, not
    // at the end of the array.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(SEC_ERANGE_CLEARED, memmove_s(buf, 4, "abcde", 5));
    EXPECT_TRUE(AllBytes(buf, 4, 0));
    EXPECT_EQ('x', buf[4]);
}

TEST(MemsetS, FillsAndOnOverflowFillsWholeDestinationWithValue)
{
    char buf[8] = "1234567";
    EXPECT_EQ(0, memset_s(buf, 8, 'a', 3));
    EXPECT_STREQ("aaa4567", buf);
    // A size and count of 0 succeed for a real pointer, while the same sizes with a null pointer
    // give ERANGE.
    EXPECT_EQ(0, memset_s(buf, 0, 'a', 0));
    EXPECT_EQ(ERANGE, memset_s(nullptr, 0, 'a', 0));
    EXPECT_EQ(ERANGE, memset_s(buf, kTooBig, 'a', 1));
    EXPECT_EQ(EINVAL, memset_s(nullptr, 8, 'a', 1));
    char big[10];
    memset(big, 'x', sizeof big);
    EXPECT_EQ(SEC_ERANGE_CLEARED, memset_s(big, 6, 0x15A, 7)); // low byte only
    EXPECT_TRUE(AllBytes(big, 6, 0x5A));
    EXPECT_EQ('x', big[6]);
}

TEST(WmemcpyS, WideSizesAndResets)
{
    // Sizes and counts are in elements, not bytes, so a reset of 4 elements must zero all sizeof
    // dst bytes.
    wchar_t dst[4] = {1, 2, 3, 4};
    const wchar_t src[4] = {L'a', L'b', L'c', L'd'};
    EXPECT_EQ(0, wmemcpy_s(dst, 4, src, 4));
    EXPECT_EQ(0, wmemcmp(dst, src, 4));
    EXPECT_EQ(SEC_ERANGE_CLEARED, wmemcpy_s(dst, 4, nullptr, 5)); // source not looked at
    EXPECT_TRUE(AllBytes(dst, sizeof dst, 0));
    EXPECT_EQ(EINVAL, wmemcpy_s(nullptr, 4, src, 5));
    EXPECT_EQ(ERANGE, wmemcpy_s(dst, 0x20000000UL, src, 1));
    EXPECT_EQ(SEC_EINVAL_CLEARED, wmemcpy_s(dst, 4, nullptr, 1));
    wchar_t buf[6] = {L'a', L'b', L'c', L'd', L'e', L'f'};
    EXPECT_EQ(SEC_EOVERLAP_CLEARED, wmemcpy_s(buf + 1, 4, buf, 3));
    wchar_t mv[6] = {L'a', L'b', L'c', L'd', L'e', L'f'};
    // Four elements move up by one and mv[5] stays 'f', which the 6-element compare confirms.
    EXPECT_EQ(0, wmemmove_s(mv + 1, 5, mv, 4));
    EXPECT_EQ(0, wmemcmp(mv, L"aabcdf", 6));
    EXPECT_EQ(SEC_ERANGE_CLEARED, wmemmove_s(mv, 2, mv, 3));
    // Size 0 fails here even with count 0, unlike memset_s.
    EXPECT_EQ(ERANGE, wmemmove_s(mv, 0, mv, 0));
}

TEST(FastVariants, TcAcceptsOversizeDestMaxAsmDoesNot)
{
    char dst[8] = {};
    // The count of 4 includes the terminator. The refused Asm call that follows must leave this
    // "abc" in place.
    EXPECT_EQ(0, memcpy_sOptTc(dst, kTooBig, "abc", 4));
    EXPECT_STREQ("abc", dst);
    EXPECT_EQ(ERANGE, memcpy_sOptAsm(dst, kTooBig, "xyz", 4));
    EXPECT_STREQ("abc", dst);
    EXPECT_EQ(0, memset_sOptTc(dst, kTooBig, 'q', 2));
    EXPECT_EQ('q', dst[1]);
    EXPECT_EQ(ERANGE, memset_sOptAsm(dst, kTooBig, 'z', 2));
}

// Every small size, aligned or not, through the unrolled paths and the call.
TEST(FastVariants, MatchPlainFunctionsForEverySmallSize)
{
    // The 8-byte alignment makes off = 0 an aligned case and off = 1 a misaligned one for source
    // and destination alike.
    alignas(8) unsigned char src[80], a[80], b[80];
    // These 80 values are all different and none equals the 0xEE background, so a skipped or
    // misplaced byte shows up in the compare.
    for (size_t i = 0; i < sizeof src; ++i)
        src[i] = static_cast<unsigned char>(i * 7 + 1);
    for (size_t off = 0; off < 2; ++off) {
        for (size_t n = 0; n <= 70; ++n) {
            // Whole arrays are compared, so the 0xEE background also reveals writes before off or
            // past n. The largest copy ends at 1 + 70 = 71, inside the 80 bytes.
            memset(a, 0xEE, sizeof a);
            memset(b, 0xEE, sizeof b);
            ASSERT_EQ(0, memcpy_s(a + off, 72, src + off, n));
            ASSERT_EQ(0, memcpy_sOptAsm(b + off, 72, src + off, n));
            ASSERT_EQ(0, memcmp(a, b, sizeof a)) << "copy n=" << n << " off=" << off;
            // Without this refill, bytes left by the Asm variant could hide a Tc variant that
            // wrote nothing.
            memset(b, 0xEE, sizeof b);
            ASSERT_EQ(0, memcpy_sOptTc(b + off, 72, src + off, n));
            ASSERT_EQ(0, memcmp(a, b, sizeof a));
        }
        for (int c : {0, 255, 0x5A}) {
            for (size_t n = 0; n <= 33; ++n) {
                memset(a, 0xEE, sizeof a);
                memset(b, 0xEE, sizeof b);
                ASSERT_EQ(0, memset_s(a + off, 40, c, n));
                ASSERT_EQ(0, memset_sOptAsm(b + off, 40, c, n));
                ASSERT_EQ(0, memcmp(a, b, sizeof a)) << "fill n=" << n << " c=" << c;
                memset(b, 0xEE, sizeof b);
                ASSERT_EQ(0, memset_sOptTc(b + off, 40, c, n));
                ASSERT_EQ(0, memcmp(a, b, sizeof a));
            }
        }
    }
    EXPECT_EQ(SEC_EOVERLAP_CLEARED, memcpy_sOptAsm(a + 1, 8, a, 8));
    EXPECT_EQ(SEC_ERANGE_CLEARED, memset_sOptAsm(a, 4, 1, 5));
}

TEST(Version, WritesNumberOnlyWhenAsked)
{
    const char* text = GetVnSafeStrVersion(nullptr);
    ASSERT_NE(nullptr, text);
    EXPECT_GT(strlen(text), 0u);
    EXPECT_EQ(nullptr, strchr(text, '\n'));
    unsigned short v = 0;
    // The same pointer comes back whether or not the number is requested.
    EXPECT_EQ(text, GetVnSafeStrVersion(&v));
    EXPECT_EQ(0x050B, v);
    char d[4];
    EXPECT_EQ(d, __wrap_memcpy(d, "abc", 4));
}

} // namespace
