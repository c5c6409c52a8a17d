// The cursor every decoder reads through: reads past what remains fail and
// leave the cursor where it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sigv_der.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(SigvReader, ReadsPastTheEndFailAndLeaveTheCursor)
{
    const Bytes data = {1, 2, 3, 4};
    SigvReader r = sigv::MakeReader(data.data(), 4);
    SigvReader part{};
    uint8_t b = 0;
    ASSERT_TRUE(sigv::GetU8(&r, &b));
    EXPECT_EQ(b, 1);
    // Three octets remain after the first read, so asking for four fails by just one, for GetBytes
    // and Skip alike.
    EXPECT_FALSE(sigv::GetBytes(&r, 4, &part));
    EXPECT_FALSE(sigv::Skip(&r, 4));
    EXPECT_EQ(sigv::Left(r), 3u);
    // A part is a reader of its own: it ends where the part ends.
    ASSERT_TRUE(sigv::GetBytes(&r, 2, &part));
    EXPECT_EQ(sigv::Left(r), 1u);
    EXPECT_TRUE(sigv::Skip(&part, 2));
    EXPECT_FALSE(sigv::GetU8(&part, &b));
    // Reading `part` to its end did not move `r`, which still has the last octet, 4.
    EXPECT_TRUE(sigv::GetU8(&r, &b));
    EXPECT_EQ(b, 4);
    EXPECT_FALSE(sigv::PeekU8(r, &b));
}

TEST(SigvReader, SplitNeedsAMarkAheadOnTheSameInput)
{
    const std::string text = "head|tail";
    SigvReader r = sigv::MakeReader(text.data(), static_cast<uint32_t>(text.size()));
    SigvReader mark = r;
    ASSERT_TRUE(sigv::Find(&mark, "|"));
    SigvReader head{};
    // These octets lie inside the same string, but the reader starts at another address, so its
    // position can't serve as a mark for `r`.
    SigvReader other = sigv::MakeReader(text.data() + 1, 3);
    EXPECT_FALSE(sigv::SplitTo(&r, other, &head));
    ASSERT_TRUE(sigv::SplitTo(&r, mark, &head));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(sigv::Here(head)), sigv::Left(head)), "head");
    // After the split `r` stands at offset 4, on the "|", while this mark is at offset 0.
    SigvReader behind = sigv::MakeReader(text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_FALSE(sigv::SplitTo(&r, behind, &head)); // the mark lies behind the cursor
    EXPECT_TRUE(sigv::SkipText(&r, "|"));
    EXPECT_FALSE(sigv::Find(&r, "|"));
    EXPECT_FALSE(sigv::SkipPast(&r, "x"));
    EXPECT_EQ(sigv::Left(r), 4u);
}

TEST(SigvReader, TextEndsAtTheFirstZeroOctet)
{
    // The explicit length keeps the octets after the zero: 4 + 2 + 1 + 10 = 17. The text reader
    // then sees the first 6, and trimming the line end leaves 4.
    const std::string text("QQ==\r\n\0-----BEGIN", 17);
    SigvReader r = sigv::MakeTextReader(text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(sigv::Left(r), 6u);
    EXPECT_FALSE(sigv::Find(&r, "-----BEGIN"));
    sigv::TrimEnd(&r, " \t\r\n");
    EXPECT_EQ(sigv::Left(r), 4u);
}

TEST(SigvReader, SkipCharsStopsAtTheFirstOtherOctetAndAtZero)
{
    const std::string text(" \r\n\tQ \0 ", 8);
    SigvReader r = sigv::MakeReader(text.data(), static_cast<uint32_t>(text.size()));
    sigv::SkipChars(&r, " \t\r\n");
    EXPECT_TRUE(sigv::StartsWith(r, "Q"));
    ASSERT_TRUE(sigv::Skip(&r, 1));
    // Takes the blank after Q and stops at the zero octet, which must not match the terminator of
    // the character set. The zero and the last blank remain.
    sigv::SkipChars(&r, " \t\r\n");
    EXPECT_EQ(sigv::Left(r), 2u);
    sigv::SkipChars(&r, "");
    EXPECT_EQ(sigv::Left(r), 2u);
}

TEST(SigvReader, FailedElementReadsLeaveTheCursor)
{
    // 0x82 announces two length octets, but one follows. The position must stay at 1, just behind
    // the tag.
    const Bytes cut = {0x30, 0x82, 0x01}; // length octets cut short
    SigvReader r{};
    ASSERT_EQ(InternalReaderInit(&r, cut.data(), static_cast<uint32_t>(cut.size())), SIGV_OK);
    uint8_t cls = 0, cons = 0;
    uint32_t tag = 0, len = 0;
    ASSERT_EQ(InternalDecodeTag(&r, &cls, &cons, &tag), SIGV_OK);
    EXPECT_EQ(InternalDecLen(&r, &len), SIGV_ERR_LENGTH);
    EXPECT_EQ(r.pos, 1u);
}

} // namespace
