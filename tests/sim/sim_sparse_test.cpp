// Multi-GiB device memory of the simulated runtime.
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace tamrix::simtest;

// Multi-GiB device memory is reserved sparsely: allocating, filling and
// copying it whole touches no pages until real data arrives.
TEST(SparseMemory, MultiGiBAllocationsStayCheap)
{
    TempDir dir;
    UseMachine(WriteTemp(dir, "m.json", R"({"cards": [{"id": 0, "chips": [{"memory": {"total_mb": 65536}}]}]})"));
    Platform &p = SharedPlatform();
    ASSERT_EQ(p.tmcInit(nullptr), 0);
    ASSERT_EQ(p.tmcrtSetDevice(0), 0);
    // 24 GiB each: two blocks take 48 of the 64 GiB, so the third request at the end would need 72
    // and is refused.
    const unsigned long size = 24ul << 30;
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(p.tmcrtMalloc(&a, size, 0), 0);
    ASSERT_EQ(p.tmcrtMalloc(&b, size, 0), 0);
    ASSERT_EQ(p.tmcrtMemset(a, size, 0xFF, size), 0);
    ASSERT_EQ(p.tmcrtMemcpy(b, size, a, size, TMCRT_MEMCPY_DEVICE_TO_DEVICE), 0);
    const char tail[] = "end of a large block";
    // The text with its terminating zero is 21 bytes and ends exactly at the end of `b`.
    char *last = static_cast<char *>(b) + size - sizeof tail;
    ASSERT_EQ(p.tmcrtMemcpy(last, sizeof tail, tail, sizeof tail, TMCRT_MEMCPY_HOST_TO_DEVICE), 0);
    char back[sizeof tail + 1] = {};
    // Reads 22 bytes, starting one before the text. That first byte must still be the 0xFF copied
    // from `a`, which shows that real data did not disturb its neighbour.
    ASSERT_EQ(p.tmcrtMemcpy(back, sizeof back, last - 1, sizeof back, TMCRT_MEMCPY_DEVICE_TO_HOST), 0);
    EXPECT_EQ(static_cast<unsigned char>(back[0]), 0xFF);
    EXPECT_STREQ(back + 1, tail);
    long rssPages = 0;
    // The second number in statm is the resident page count; reading twice into one variable drops
    // the first.
    std::ifstream("/proc/self/statm") >> rssPages >> rssPages;
    EXPECT_LT(rssPages * sysconf(_SC_PAGESIZE), 512l << 20) << "resident memory stays small";
    void *c = nullptr;
    EXPECT_EQ(p.tmcrtMalloc(&c, 24ul << 30, 0), TMC_ERROR_RT_MEMORY_ALLOCATION) << "the device holds 64 GiB";
    EXPECT_EQ(p.tmcrtFree(a), 0);
    EXPECT_EQ(p.tmcrtFree(b), 0);
    EXPECT_EQ(p.tmcFinalize(), 0);
}

} // namespace
