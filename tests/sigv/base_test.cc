// Lists, file reading and log lines of the signature library.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace {

// Checks the signature library's list, file reading, log lines and small platform helpers at their
// limits, mostly by exact status or exact text. Score is the comparator handed to the list sort
// and puts larger numbers first. The file tests share one path per process: Write replaces the
// file there with n bytes, and TearDown removes whatever is left. Text that the library prints is
// captured from stdout.
int Score(const void *a, const void *b)
{
    // The comparator receives the stored pointers themselves, not pointers to the list's slots as
    // with qsort, so one cast is enough.
    const int x = *static_cast<const int *>(a);
    const int y = *static_cast<const int *>(b);
    // Comparing avoids the overflow that a subtraction could have, and equal scores must give 0
    // for the sort to keep their order.
    return x > y ? -1 : (x == y ? 0 : 1);
}

TEST(SigvList, SeventeenthItemIsRefusedAndListUnchanged)
{
    SigvList list{};
    int items[17] = {0};
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(SigvListPush(&list, &items[i]), SIGV_OK);
    }
    // The list holds 16 items; the refused push must leave the count and the last slot as they
    // were.
    EXPECT_EQ(SigvListPush(&list, &items[16]), SIGV_ERR_LIST_FULL);
    EXPECT_EQ(list.count, 16);
    EXPECT_EQ(list.items[15], &items[15]);
    EXPECT_EQ(SigvListPush(nullptr, &items[0]), SIGV_ERR_PARAM);
    // The list is still full here, so this also shows that a null item is reported before the lack
    // of space.
    EXPECT_EQ(SigvListPush(&list, nullptr), SIGV_ERR_PARAM);
}

TEST(SigvList, SortOrdersByDecreasingScoreAndIsStable)
{
    int a = 64, b = 112, c = 96, d = 96;
    SigvList list{};
    for (int *p : {&a, &b, &c, &d}) {
        ASSERT_EQ(SigvListPush(&list, p), SIGV_OK);
    }
    ASSERT_EQ(SigvListSort(&list, Score), SIGV_OK);
    EXPECT_EQ(list.items[0], &b);
    EXPECT_EQ(list.items[1], &c); // equal scores keep their order
    EXPECT_EQ(list.items[2], &d);
    EXPECT_EQ(list.items[3], &a);
    EXPECT_EQ(SigvListSort(nullptr, Score), SIGV_ERR_PARAM);
}

class SigvReadFileTest : public ::testing::Test {
protected:
    std::string path_ = ::testing::TempDir() + "sigv_read_file_" + std::to_string(getpid());
    // Mode "wb" truncates, so each call replaces the former content, and n = 0 leaves an empty
    // file.
    void Write(size_t n)
    {
        FILE *f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string chunk(n, 'x');
        ASSERT_EQ(std::fwrite(chunk.data(), 1, n, f), n);
        std::fclose(f);
    }
    void TearDown() override { std::remove(path_.c_str()); }
};

TEST_F(SigvReadFileTest, SizeLimits)
{
    // Both limits are inclusive: 1 and 2000000 bytes are read, while one byte less or more gets
    // its own error.
    struct Case {
        size_t size;
        SigvStatus want;
    } cases[] = {{0, SIGV_ERR_FILE_EMPTY}, {1, SIGV_OK}, {2000000, SIGV_OK}, {2000001, SIGV_ERR_FILE_TOO_LARGE}};
    for (const Case &c : cases) {
        Write(c.size);
        uint8_t *buf = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(SigvReadFile(path_.c_str(), &buf, &len), c.want) << c.size;
        if (c.want == SIGV_OK) {
            EXPECT_EQ(len, c.size);
        }
        // Runs after refused reads as well, which is why buf starts as null.
        SigvFree(buf);
    }
}

TEST_F(SigvReadFileTest, MissingOrEmptyPath)
{
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(SigvReadFile((path_ + ".missing").c_str(), &buf, &len), SIGV_ERR_FILE_OPEN);
    EXPECT_EQ(SigvReadFile("", &buf, &len), SIGV_ERR_PARAM);
}

TEST_F(SigvReadFileTest, WhatIsNoRegularFileIsRefusedAtOnce)
{
    // A FIFO without a writer would make a plain open wait for good.
    alarm(20);
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // A FIFO, a character device and a folder all exist, yet each is refused with the same status
    // as a missing file.
    for (const std::string &path : {path_, std::string("/dev/null"), ::testing::TempDir()}) {
        uint8_t *buf = nullptr;
        uint32_t len = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(SigvReadFile(path.c_str(), &buf, &len), SIGV_ERR_FILE_OPEN) << path;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(SigvPalFopen(path.c_str(), "rb"), nullptr) << path;
    }
    // Cancels the 20 second timer, which would otherwise kill the process during a later test.
    alarm(0);
    // The FIFO has to go first, since opening it for writing in Write would wait for a reader.
    ASSERT_EQ(std::remove(path_.c_str()), 0);
    Write(10);
    FILE *f = SigvPalFopen(path_.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(SigvPalFileSize(f), 10);
    std::fclose(f);
}

TEST(SigvLog, LineFormat)
{
    testing::internal::CaptureStdout();
    // Without a format the line ends in the error code in hex; with code 0 and a format it ends in
    // the formatted text. Level 2 prints nothing, even with both given.
    SigvLogCallback(SIGV_LOG_ERROR, SIGV_LOG_LABEL, 12, "SigvVerifyAddCert", 0x88100001u, nullptr);
    SigvLogCallback(SIGV_LOG_WARNING, SIGV_LOG_LABEL, 13, "InternalDecLen", 0, "value %d", 7);
    SigvLogCallback(2, SIGV_LOG_LABEL, 14, "Quiet", 0x88100001u, "never");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[ERROR]sigv_log.log(12):(SigvVerifyAddCert):(err:88100001)\r\n"
                   "[WARNING]sigv_log.log(13):(InternalDecLen):value 7\r\n");
}

TEST(SigvPal, ReadErrorIsReportedOnALineOfItsOwn)
{
    // A folder opens as a stream, but reading it fails.
    FILE *folder = std::fopen(testing::TempDir().c_str(), "r");
    ASSERT_NE(folder, nullptr);
    char buffer[16] = {0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(SigvPalFread(buffer, sizeof(buffer), folder), 0u);
    // This message has no level or label and ends in a bare newline, unlike the log lines with
    // their \r\n.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error occurred while reading file.\n");
    std::fclose(folder);
}

TEST(SigvPal, StringHelpersRefuseNull)
{
    // The result is 0 for equal strings and -1 both for different ones and for null, so it must
    // not be read as a truth value.
    EXPECT_EQ(SigvPalStrEqual(nullptr, "a"), -1);
    EXPECT_EQ(SigvPalStrEqual("ab", "a"), -1);
    EXPECT_EQ(SigvPalStrEqual("ab", "ab"), 0);
    EXPECT_EQ(SigvPalStrlen(nullptr), 0u);
    EXPECT_EQ(SigvPalMemcmp(nullptr, "a", 1), -1);
    EXPECT_STREQ(SigvGetVersion(), "Signature Verify SIGV Library 23.0.0");
}

} // namespace
