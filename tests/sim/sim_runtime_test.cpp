// The simulated runtime: device memory that holds data, copies paced to
// latency + bytes / rate on shared links, streams and events, peer access,
// operators timed by operations / peak, and faults on runtime calls.
#include "kernel_file.h"
#include "sim_test_util.h"
#include "timing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace tamrix::simtest;
using sandbox::BestRun;
using sandbox::Fastest;
using sandbox::kTimingChecks;
using sandbox::Outside;

// Sizes are binary while the link rates are decimal, so 1 MiB at 0.1e9 bytes per second takes
// 10.49 ms, not 10.
constexpr unsigned long kMiB = 1ul << 20;

// Two devices with slow, exactly known links and a 1 TFLOPS fp16 peak. The
// rates are low enough that the real memcpy stays well inside the paced time
// even under a sanitizer.
constexpr double kH2dRate = 0.1e9, kD2hRate = 0.2e9;
// Device 0 keeps the shared link rates and reports 100 when idle and 700 when busy. Device 1
// overrides both host links with rate 0 and holds only 64 MB, so the tests use it for uncapped
// copies and for running out of memory. The h2d and d2h figures must stay equal to kH2dRate and
// kD2hRate, because the expected times are computed from the constants and not from this text.
const char *kMachine = R"({
  "runtime": {"links": {"h2d": {"gbps": 0.1}, "d2h": {"gbps": 0.2}, "d2d": {"gbps": 4},
                        "p2p": {"gbps": 1, "latency_us": 0}},
              "peak_tflops": {"fp16": 1}},
  "cards": [{"id": 0, "chips": [{"power": 100, "busy": {"power": 700}}]},
            {"id": 1, "chips": [{"power": 100, "memory": {"total_mb": 64},
                                 "links": {"h2d": {"gbps": 0}, "d2h": {"gbps": 0}}}]}]
})";

// Fixture that starts every test on a freshly initialised kMachine with its own trace file.
// SharedPlatform() is shared by all tests, so a test that calls tmcFinalize has to call tmcInit
// again before it ends if it wants to hand TearDown the state it started with.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { Use(kMachine); }
    // The result of tmcFinalize is ignored, so a test that ended with the runtime already
    // finalized does not fail here.
    void TearDown() override
    {
        if (SharedPlatform().tmcFinalize != nullptr) SharedPlatform().tmcFinalize();
    }
    // Installs a machine and initialises the runtime on it. A test may call this again after SetUp
    // to swap the machine. A second tmcInit is refused while the runtime is up, so the assertion
    // holds only if UseMachine leaves it uninitialised. Memory for the new machine has to be
    // allocated after the call. A failed ASSERT_EQ returns from Use alone, and the calling test
    // goes on.
    void Use(const std::string &json)
    {
        trace_ = dir_.Path() + "/trace";
        UseMachine(WriteTemp(dir_, "machine.json", json), trace_);
        ASSERT_EQ(SharedPlatform().tmcInit(nullptr), 0);
    }
    // Leaves `device` as the calling thread's current device, and later calls in a test rely on
    // that: streams and plain tmcrtMalloc calls land on the device allocated from last. The caller
    // owns the memory; several tests leave it to tmcFinalize.
    void *DeviceAlloc(int device, unsigned long size)
    {
        void *p = nullptr;
        EXPECT_EQ(SharedPlatform().tmcrtSetDevice(device), 0);
        EXPECT_EQ(SharedPlatform().tmcrtMalloc(&p, size, TMCRT_MEM_MALLOC_HUGE_FIRST), 0);
        return p;
    }
    // Seconds one synchronous copy takes.
    double TimeCopy(void *dst, const void *src, unsigned long n, tmcrtMemcpyKind kind)
    {
        // steady_clock does not jump when the wall clock is adjusted. The copy is checked with
        // EXPECT_EQ because ASSERT_EQ cannot be used in a function that returns a value.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SharedPlatform().tmcrtMemcpy(dst, n, src, n, kind), 0);
        return SecondsSince(start);
    }
    // Reads the file as it stands at the moment of the call, so anything written at finalize is
    // found only after tmcFinalize.
    std::string TraceText() const { return ReadFile(trace_); }

    TempDir dir_;
    std::string trace_;
};

TEST_F(RuntimeTest, FreshDeviceMemoryIsPoisonedAndCopiesMoveTheBytes)
{
    Platform &p = SharedPlatform();
    const unsigned long n = 4096;
    void *dev = DeviceAlloc(1, n);
    // `back` starts at 0, so the 0xA5 bytes found below can only have come from the device.
    std::vector<unsigned char> host(n, 0), back(n, 0);
    ASSERT_EQ(p.tmcrtMemcpy(back.data(), n, dev, n, TMCRT_MEMCPY_DEVICE_TO_HOST), 0);
    EXPECT_EQ(back[0], 0xA5);
    EXPECT_EQ(back[n - 1], 0xA5);

    // 7 is odd, so the pattern runs through all 256 byte values before it repeats; index 37 gives
    // 259, stored as 3. A copy shifted by less than 256 bytes would therefore show up in the final
    // comparison.
    for (unsigned long i = 0; i < n; ++i)
        host[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(p.tmcrtMemcpy(dev, n, host.data(), n, TMCRT_MEMCPY_HOST_TO_DEVICE), 0);
    // The bytes travel host to `dev`, `dev` to `other`, then back to the host, so one comparison
    // covers all three kinds. Both blocks are on device 1, which is why this device-to-device copy
    // needs no rtEnableP2P.
    void *other = DeviceAlloc(1, n);
    ASSERT_EQ(p.tmcrtMemcpy(other, n, dev, n, TMCRT_MEMCPY_DEVICE_TO_DEVICE), 0);
    ASSERT_EQ(p.tmcrtMemcpy(back.data(), n, other, n, TMCRT_MEMCPY_DEVICE_TO_HOST), 0);
    EXPECT_EQ(back, host);

    ASSERT_EQ(p.tmcrtMemset(other, n, 0x61, n), 0);
    ASSERT_EQ(p.tmcrtMemcpy(back.data(), n, other, n, TMCRT_MEMCPY_DEVICE_TO_HOST), 0);
    EXPECT_EQ(back[17], 0x61);

    void *pinned = nullptr;
    ASSERT_EQ(p.tmcrtMallocHost(&pinned, n), 0);
    ASSERT_EQ(p.tmcrtMemset(pinned, n, 0x61, n), 0) << "host memory of the runtime can be filled too";
    EXPECT_EQ(static_cast<unsigned char *>(pinned)[n - 1], 0x61);
    EXPECT_EQ(p.tmcrtFreeHost(pinned), 0);
    EXPECT_EQ(p.tmcrtFree(dev), 0);
    EXPECT_EQ(p.tmcrtFree(other), 0);
}

TEST_F(RuntimeTest, CopiesAreCheckedAgainstKindSizeAndAllocation)
{
    Platform &p = SharedPlatform();
    void *dev = DeviceAlloc(1, 64);
    std::vector<unsigned char> host(128);
    struct Case {
        const char *what;
        std::function<int()> call;
        int expected;
    };
    // The cases run in list order and share `dev`. The double free releases it for good, so a case
    // that needs `dev` alive has to stand before that one. Every lambda captures by reference and
    // runs while the locals still exist.
    const std::vector<Case> cases = {
        {"count above the destination size", [&] { return p.tmcrtMemcpy(dev, 16, host.data(), 32, 1); },
         TMC_ERROR_RT_OUT_OF_RANGE},
        {"beyond the allocation", [&] { return p.tmcrtMemcpy(dev, 128, host.data(), 128, 1); },
         TMC_ERROR_RT_OUT_OF_RANGE},
        {"host memory as the device side", [&] { return p.tmcrtMemcpy(host.data(), 64, host.data() + 64, 64, 1); },
         TMC_ERROR_RT_MEMCPY_KIND},
        {"device memory with a host kind", [&] { return p.tmcrtMemcpy(host.data(), 64, dev, 64, 1); },
         TMC_ERROR_RT_MEMCPY_KIND},
        {"unknown kind", [&] { return p.tmcrtMemcpy(host.data(), 64, dev, 64, 9); }, TMC_ERROR_INVALID_PARAM},
        {"null source", [&] { return p.tmcrtMemcpy(dev, 64, nullptr, 64, 1); }, TMC_ERROR_INVALID_PARAM},
        {"memset of unknown memory", [&] { return p.tmcrtMemset(host.data(), 64, 0, 64); },
         TMC_ERROR_RT_INVALID_HANDLE},
        {"double free",
         [&] {
             // The first free is the legitimate one; only the result of the second is compared
             // with the expected error.
             p.tmcrtFree(dev);
             return p.tmcrtFree(dev);
         },
         TMC_ERROR_RT_INVALID_HANDLE},
        {"device memory freed as host", [&] { return p.tmcrtFreeHost(DeviceAlloc(1, 8)); },
         TMC_ERROR_RT_INVALID_HANDLE},
        {"more than the device holds",
         [&] {
             void *q = nullptr;
             // 65 MiB is one more than the 64 that kMachine gives device 1, the current device
             // since DeviceAlloc, so the request fails even with nothing else allocated there.
             return p.tmcrtMalloc(&q, 65 * kMiB, 0);
         },
         TMC_ERROR_RT_MEMORY_ALLOCATION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
    }
}

TEST_F(RuntimeTest, CurrentDeviceBelongsToTheCallingThread)
{
    Platform &p = SharedPlatform();
    void *q = nullptr;
    // SetUp selects no device, so an allocation before the first tmcrtSetDevice has nowhere to go.
    EXPECT_EQ(p.tmcrtMalloc(&q, 16, 0), TMC_ERROR_RT_NO_DEVICE);
    ASSERT_EQ(p.tmcrtSetDevice(1), 0);
    int otherThread = 0;
    // The main thread already has device 1 current here, yet the new thread is refused. The join
    // comes before `otherThread` is read, so the result is complete and there is no data race.
    std::thread([&] { otherThread = p.tmcrtMalloc(&q, 16, 0); }).join();
    EXPECT_EQ(otherThread, TMC_ERROR_RT_NO_DEVICE);
    // This allocation is the one the copy at the end reads. The refused tmcrtMalloc after the
    // reset is given the same variable, so the test also depends on a failed call leaving `q` as
    // it was.
    ASSERT_EQ(p.tmcrtMalloc(&q, 16, 0), 0);
    ASSERT_EQ(p.tmcrtResetDevice(1), 0);
    EXPECT_EQ(p.tmcrtMalloc(&q, 16, 0), TMC_ERROR_RT_NO_DEVICE);
    // kMachine has two chips, numbered 0 and 1, so 2 is the first index out of range.
    EXPECT_EQ(p.tmcrtSetDevice(2), TMC_ERROR_RT_INVALID_DEVICE);
    unsigned char byte = 0;
    EXPECT_EQ(p.tmcrtMemcpy(&byte, 1, q, 1, TMCRT_MEMCPY_DEVICE_TO_HOST), 0)
        << "copies need no current device: the memory names it";
    EXPECT_EQ(byte, 0xA5);
}

TEST_F(RuntimeTest, RuntimeCallsNeedInit)
{
    Platform &p = SharedPlatform();
    // SetUp has already initialised the runtime, so it has to be finalized first to reach the
    // uninitialised state. The tmcInit further down brings it back up, which also leaves TearDown
    // something to finalize.
    ASSERT_EQ(p.tmcFinalize(), 0);
    EXPECT_EQ(p.tmcrtSetDevice(0), TMC_ERROR_UNINITIALIZE);
    EXPECT_EQ(p.tmcFinalize(), TMC_ERROR_UNINITIALIZE);
    ASSERT_EQ(p.tmcInit(nullptr), 0);
    EXPECT_EQ(p.tmcInit(nullptr), TMC_ERROR_REPEAT_INITIALIZE);
}

// A copy of N MiB at a configured rate takes N / rate, within 5 per cent:
// never less (pacing), and no more on a host that lets the copy run.
TEST_F(RuntimeTest, CopyTakesBytesOverRate)
{
    // 8 MiB at 0.1e9 bytes per second is 83.9 ms, so the accepted window is 79.7 to 88.1 ms. The
    // way back at twice the rate is 41.9 ms.
    const unsigned long n = 8 * kMiB;
    void *dev = DeviceAlloc(0, n);
    std::vector<unsigned char> host(n, 1);
    const double expected = static_cast<double>(n) / kH2dRate;
    const double seconds =
        Fastest([&] { return TimeCopy(dev, host.data(), n, TMCRT_MEMCPY_HOST_TO_DEVICE); }, expected * 1.05);
    // The lower bound is checked on every host, since load can only make a single paced copy
    // slower. The upper bound depends on the host being free and is checked only with
    // kTimingChecks.
    EXPECT_GE(seconds, expected * 0.95);
    if (kTimingChecks) {
        EXPECT_LE(seconds, expected * 1.05);
    }
    const double back =
        Fastest([&] { return TimeCopy(host.data(), dev, n, TMCRT_MEMCPY_DEVICE_TO_HOST); }, expected / 2 * 1.05);
    EXPECT_GE(back, expected / 2 * 0.95) << "d2h runs twice as fast";
    if (kTimingChecks) {
        EXPECT_LE(back, expected / 2 * 1.05) << "d2h runs twice as fast";
    }
    // The d2h expectation is written as expected / 2 and not computed from kD2hRate. Changing one
    // rate alone stops the build here, before the timing checks can go wrong.
    static_assert(kD2hRate == 2 * kH2dRate, "the expectation above");
    EXPECT_EQ(host[n - 1], 1);
}

// Rate 0 leaves a link uncapped: the copy costs about what memcpy costs here.
// Both are timed alternately and the fastest run of each compared.
TEST_F(RuntimeTest, UncappedCopyRunsAtMemcpySpeed)
{
    const unsigned long n = 32 * kMiB;
    // Device 1 has rate 0 on both host links; device 0 would pace this copy to about a third of a
    // second. The 32 MiB fit in its 64 MB.
    void *dev = DeviceAlloc(1, n);
    std::vector<unsigned char> host(n, 3), scratch(n);
    // The huge starting values make sure that the first run replaces them. `scratch` was
    // zero-filled when constructed, so the plain memcpy does not pay for first touching its pages.
    double plain = 1e9, simulated = 1e9;
    for (int i = 0; i < sandbox::kTimingAttempts; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(scratch.data(), host.data(), n);
        plain = std::min(plain, SecondsSince(start));
        simulated = std::min(simulated, TimeCopy(dev, host.data(), n, TMCRT_MEMCPY_HOST_TO_DEVICE));
    }
    if (kTimingChecks) {
        // The factor 2 allows for bookkeeping and cache effects, and the fixed 2 ms keeps a very
        // fast memcpy from making the limit too tight. A plain copy of 4 ms allows the simulated
        // one just under 10 ms.
        EXPECT_LT(simulated, plain * 2 + 0.002) << "memcpy " << plain << " s, simulated copy " << simulated << " s";
    }
}

// Two copies at once on one link share its rate; on two links they do not.
TEST_F(RuntimeTest, ConcurrentCopiesShareOneLink)
{
    // One copy alone takes 41.9 ms. Two sharing the link from start to end both take 83.9 ms.
    const unsigned long n = 4 * kMiB;
    void *a = DeviceAlloc(0, n);
    void *b = DeviceAlloc(0, n);
    std::vector<unsigned char> host(2 * n, 5);
    const double alone = static_cast<double>(n) / kH2dRate;
    // A thread that starts late finds the link to itself for a while, so
    // here a busy host can shorten the times as well as lengthen them.
    const auto [first, second] = BestRun(
        [&] {
            double one = 0, two = 0;
            // Each thread writes only its own result and uses its own half of `host`; both are
            // joined before the results are read.
            std::thread t1([&] { one = TimeCopy(a, host.data(), n, TMCRT_MEMCPY_HOST_TO_DEVICE); });
            std::thread t2([&] { two = TimeCopy(b, host.data() + n, n, TMCRT_MEMCPY_HOST_TO_DEVICE); });
            t1.join();
            t2.join();
            return std::make_pair(one, two);
        },
        [&](const std::pair<double, double> &r) {
            // Rates a run by how well both times fit: the slower copy should take 75.5 to 92.3 ms
            // and the faster one at least 62.9 ms. The 1e9 stands for no upper limit, as the first
            // term already bounds the slower copy.
            return Outside(std::max(r.first, r.second), 2 * alone * 0.9, 2 * alone * 1.1) +
                   Outside(std::min(r.first, r.second), 1.5 * alone, 1e9);
        });
    if (kTimingChecks) {
        EXPECT_NEAR(std::max(first, second), 2 * alone, 2 * alone * 0.1) << "both halves take as long as the whole";
        EXPECT_GT(std::min(first, second), 1.5 * alone);
    }
}

TEST_F(RuntimeTest, EventsMeasureWhenTheStreamReachesThem)
{
    Platform &p = SharedPlatform();
    const unsigned long n = 4 * kMiB;
    void *dev = DeviceAlloc(0, n);
    std::vector<unsigned char> host(n, 9);
    // `never` is created but not recorded at any point, so that one missing stamp can be tested
    // later against a valid one.
    void *stream = nullptr, *start = nullptr, *stop = nullptr, *never = nullptr;
    ASSERT_EQ(p.tmcrtCreateStream(&stream), 0);
    ASSERT_EQ(p.tmcrtCreateEvent(&start), 0);
    ASSERT_EQ(p.tmcrtCreateEvent(&stop), 0);
    ASSERT_EQ(p.tmcrtCreateEvent(&never), 0);
    float ms = -1;
    EXPECT_EQ(p.tmcrtEventElapsedTime(&ms, start, stop), TMC_ERROR_RT_EVENT_NOT_COMPLETE) << "never recorded";

    // Event times are in milliseconds, hence the factor 1000: 4 MiB give 41.9 ms.
    const double expected = static_cast<double>(n) / kH2dRate * 1000;
    // The lambda uses `ms` as its output variable on each attempt, and the assignment then
    // replaces the last attempt's value with the one Fastest returns. The checks below see that
    // value.
    ms = static_cast<float>(Fastest(
        [&] {
            EXPECT_EQ(p.tmcrtRecordEvent(start, stream), 0);
            EXPECT_EQ(p.tmcrtMemcpyAsync(dev, n, host.data(), n, TMCRT_MEMCPY_HOST_TO_DEVICE, stream), 0);
            EXPECT_EQ(p.tmcrtRecordEvent(stop, stream), 0);
            // This works because the copy queued just before keeps the stream busy for about 42
            // ms. On a repeated attempt `stop` still carries the previous round's stamp, so
            // recording it again must make it incomplete at once, not when the stream gets there.
            EXPECT_EQ(p.tmcrtEventElapsedTime(&ms, start, stop), TMC_ERROR_RT_EVENT_NOT_COMPLETE)
                << "the stream has not reached the stop event yet";
            // The stream must drain before the times are read; until then `stop` has no new stamp.
            EXPECT_EQ(p.tmcrtSynchronizeStream(stream), 0);
            EXPECT_EQ(p.tmcrtEventElapsedTime(&ms, start, stop), 0);
            return static_cast<double>(ms);
        },
        expected * 1.05));
    EXPECT_GE(ms, expected * 0.95) << "the events span the paced copy";
    if (kTimingChecks) {
        EXPECT_LE(ms, expected * 1.05);
    }
    // One unrecorded event is enough for a refusal, although `start` has a valid stamp.
    EXPECT_EQ(p.tmcrtEventElapsedTime(&ms, start, never), TMC_ERROR_RT_EVENT_NOT_COMPLETE);

    ASSERT_EQ(p.tmcrtResetEvent(stop, stream), 0);
    EXPECT_EQ(p.tmcrtEventElapsedTime(&ms, start, stop), TMC_ERROR_RT_EVENT_NOT_COMPLETE) << "reset";
    for (void *e : {start, stop, never})
        EXPECT_EQ(p.tmcrtDestroyEvent(e), 0);
    // A destroyed handle has to be recognised as unknown, so destroying it twice gives an error.
    EXPECT_EQ(p.tmcrtDestroyEvent(start), TMC_ERROR_RT_INVALID_HANDLE);
    EXPECT_EQ(p.tmcrtDestroyStream(stream), 0);
    EXPECT_EQ(p.tmcrtSynchronizeStream(stream), TMC_ERROR_RT_INVALID_HANDLE);
}

// With "stream_start": "launch", copies queued on idle streams join their
// link when they are queued and the events before them are stamped then, so
// two streams' windows both span the whole shared transfer, however late
// their worker threads wake.
TEST_F(RuntimeTest, LaunchedCopiesOnIdleStreamsShareTheLinkFromTheStart)
{
    std::string machine = kMachine;
    // The 12 is the length of the matched text, from the quote before runtime up to and including
    // the brace. The replacement repeats that text and adds the new key as the first member, which
    // leaves the links and the peak as they were.
    machine.replace(machine.find("\"runtime\": {"), 12, "\"runtime\": {\"stream_start\": \"launch\", ");
    // SetUp has already installed the plain machine, so this is a swap and has to come before the
    // allocations and streams below.
    Use(machine);
    Platform &p = SharedPlatform();
    const unsigned long n = 2 * kMiB;
    void *a = DeviceAlloc(0, n);
    void *b = DeviceAlloc(0, n);
    std::vector<unsigned char> host(2 * n, 3);
    void *streams[2] = {nullptr, nullptr};
    void *start[2] = {nullptr, nullptr};
    void *stop[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(p.tmcrtCreateStream(&streams[i]), 0);
        ASSERT_EQ(p.tmcrtCreateEvent(&start[i]), 0);
        ASSERT_EQ(p.tmcrtCreateEvent(&stop[i]), 0);
    }
    // Both copies together move 4 MiB over one link, so each window should last 41.9 ms, twice the
    // 21.0 ms that one copy would need alone.
    const double together = 2.0 * static_cast<double>(n) / kH2dRate * 1000;
    // A late second launch gives the first copy the link to itself for a
    // while: a busy host can shorten the first window too.
    const float shorter = BestRun(
        [&] {
            float ms[2] = {0, 0};
            // Both start events are queued before either copy, which keeps the gap between the two
            // launches as short as possible.
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(p.tmcrtRecordEvent(start[i], streams[i]), 0);
            EXPECT_EQ(p.tmcrtMemcpyAsync(a, n, host.data(), n, TMCRT_MEMCPY_HOST_TO_DEVICE, streams[0]), 0);
            EXPECT_EQ(p.tmcrtMemcpyAsync(b, n, host.data() + n, n, TMCRT_MEMCPY_HOST_TO_DEVICE, streams[1]), 0);
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(p.tmcrtRecordEvent(stop[i], streams[i]), 0);
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(p.tmcrtSynchronizeStream(streams[i]), 0);
                EXPECT_EQ(p.tmcrtEventElapsedTime(&ms[i], start[i], stop[i]), 0);
            }
            // The shorter window is the telling one: if one copy had the link to itself for a
            // while, its window would drop below 41.9 ms while the other could still look right.
            return std::min(ms[0], ms[1]);
        },
        [&](float ms) { return Outside(ms, together * 0.97, together * 1.1); });
    if (kTimingChecks) {
        EXPECT_NEAR(shorter, together, together * 0.1);
    }
    // Joining the link at launch must not cost the data transfer itself, so the first block is
    // read back and compared.
    std::vector<unsigned char> back(n, 0);
    EXPECT_EQ(p.tmcrtMemcpy(back.data(), n, a, n, TMCRT_MEMCPY_DEVICE_TO_HOST), 0);
    EXPECT_EQ(std::memcmp(host.data(), back.data(), n), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(p.tmcrtDestroyEvent(start[i]), 0);
        EXPECT_EQ(p.tmcrtDestroyEvent(stop[i]), 0);
        EXPECT_EQ(p.tmcrtDestroyStream(streams[i]), 0);
    }
}

// Peer-to-peer copies need access enabled both ways, by physical id.
TEST_F(RuntimeTest, PeerCopyNeedsAccessEnabledBothWays)
{
    Platform &p = SharedPlatform();
    const unsigned long n = 1 * kMiB;
    void *src = DeviceAlloc(0, n);
    void *dst = DeviceAlloc(1, n);
    // 99 is no valid id on this machine, so a call that reported success without writing its
    // output would be noticed.
    unsigned phy0 = 99, phy1 = 99;
    ASSERT_EQ(p.rtGetDevicePhyIdByIndex(0, &phy0), 0);
    ASSERT_EQ(p.rtGetDevicePhyIdByIndex(1, &phy1), 0);
    EXPECT_EQ(phy0, 1u) << "physical ids are not the logic ids";
    EXPECT_EQ(phy1, 0u);
    // `phy0` is passed again here and used below to enable access from device 1, so the refused
    // call must leave its value of 1 alone.
    EXPECT_EQ(p.rtGetDevicePhyIdByIndex(2, &phy0), TMC_ERROR_RT_INVALID_DEVICE);

    EXPECT_EQ(p.tmcrtMemcpy(dst, n, src, n, TMCRT_MEMCPY_DEVICE_TO_DEVICE), TMC_ERROR_RT_P2P_NOT_ENABLED);
    // The logic id in place of the physical id names the wrong device (here
    // the device itself).
    EXPECT_EQ(p.rtEnableP2P(0, 1), TMC_ERROR_INVALID_PARAM);
    // `phy1` is 0, so the call reads as device 0 naming itself, but the second argument is a
    // physical id and means logic device 1.
    ASSERT_EQ(p.rtEnableP2P(0, phy1), 0);
    EXPECT_EQ(p.tmcrtMemcpy(dst, n, src, n, TMCRT_MEMCPY_DEVICE_TO_DEVICE), TMC_ERROR_RT_P2P_NOT_ENABLED)
        << "one way is not enough";
    ASSERT_EQ(p.rtEnableP2P(1, phy0), 0);
    // The source is filled only now, after two refused copies; `back` starts at 0, so the match
    // proves that the data crossed both devices.
    std::vector<unsigned char> host(n, 0x61), back(n);
    ASSERT_EQ(p.tmcrtMemcpy(src, n, host.data(), n, TMCRT_MEMCPY_HOST_TO_DEVICE), 0);
    ASSERT_EQ(p.tmcrtMemcpy(dst, n, src, n, TMCRT_MEMCPY_DEVICE_TO_DEVICE), 0);
    ASSERT_EQ(p.tmcrtMemcpy(back.data(), n, dst, n, TMCRT_MEMCPY_DEVICE_TO_HOST), 0);
    EXPECT_EQ(back, host);

    void *p2p = nullptr;
    ASSERT_EQ(p.tmcrtSetDevice(1), 0);
    // Memory from rtMalloc belongs to the same bookkeeping as that from tmcrtMalloc, and tmcrtFree
    // accepts it.
    ASSERT_EQ(p.rtMalloc(&p2p, n, RT_MEMORY_P2P_HBM), 0);
    EXPECT_EQ(p.tmcrtFree(p2p), 0);
}

// --- operators ---------------------------------------------------------------

std::atomic<int> gReleases{0};
// Release callback for kernel binaries. It frees with delete[], so only a buffer from new char[]
// may really be released through it, as CreateKernel provides.
void CountRelease(void *data, unsigned long)
{
    gReleases.fetch_add(1);
    delete[] static_cast<char *>(data);
}

// Block count that CompileCube hands to the runtime. IterationsFor and the expected times read it
// too, so a test that changes it must do so before it computes iterations or launches.
unsigned gBlocks = 2;
// Runs inside tmcopUpdateParams, whose result reflects a refusal by tmcopSetKernelArgs. It ignores
// the descriptors and passes fixed sizes, so 256, 32 and 128 must be kept in step with the shapes
// in CubeRun and with the operation counts of OperatorTest.
int CompileCube(int, const tmcTensorDesc *const *, int, const tmcTensorDesc *const *, const tmcopAttr *,
                tmcopKernelDesc *desc)
{
    const uint32_t args[5] = {256, 32, 128, 0, 0};
    return SharedPlatform().tmcopSetKernelArgs(desc, "infer_mmad_model__kernel0", gBlocks, args, sizeof args);
}

// One fp16 cube kernel, its four inputs and one output on a device.
struct CubeRun {
    // Selects the device first, because the allocations, stream and events that follow depend on
    // it. The device stays current afterwards, so with several CubeRun objects the one built last
    // decides.
    explicit CubeRun(int deviceValue, int32_t iterations) : device(deviceValue)
    {
        Platform &p = SharedPlatform();
        EXPECT_EQ(p.tmcrtSetDevice(deviceValue), 0);
        const long a[] = {256, 32}, b[] = {32, 128}, small[] = {1, 8}, c[] = {256, 128};
        inputs = {p.tmcCreateTensorDesc(TMC_DT_FLOAT16, 2, a, TMC_FORMAT_ND),
                  p.tmcCreateTensorDesc(TMC_DT_FLOAT16, 2, b, TMC_FORMAT_ND),
                  p.tmcCreateTensorDesc(TMC_DT_INT32, 2, small, TMC_FORMAT_ND),
                  p.tmcCreateTensorDesc(TMC_DT_INT32, 2, small, TMC_FORMAT_ND)};
        outputs = {p.tmcCreateTensorDesc(TMC_DT_FLOAT, 2, c, TMC_FORMAT_ND)};
        attr = p.tmcopCreateAttr();
        EXPECT_EQ(p.tmcopSetAttrInt(attr, "type", 1), 0);
        // Allocates exactly what the descriptor needs and wraps it in a data buffer. The wrapper
        // and the memory are kept apart because the destructor releases them with different calls.
        auto buffer = [&](const tmcTensorDesc *d) {
            const unsigned long size = p.tmcGetTensorDescSize(d);
            void *mem = nullptr;
            EXPECT_EQ(p.tmcrtMalloc(&mem, size, TMCRT_MEM_MALLOC_NORMAL_ONLY), 0);
            memory.push_back(mem);
            return p.tmcCreateDataBuffer(mem, size);
        };
        // Inputs go before outputs, so memory[0] to memory[3] are the four inputs and memory[4] is
        // the output.
        for (auto *d : inputs)
            inBuffers.push_back(buffer(d));
        for (auto *d : outputs)
            outBuffers.push_back(buffer(d));
        const int32_t counts[8] = {iterations, iterations, iterations, iterations,
                                   iterations, iterations, iterations, iterations};
        // The fourth input holds the loop counts. Its shape of 1 x 8 int32 is 32 bytes, the same
        // as `counts`. Fresh device memory is filled with 0xA5, so the counts must be written
        // before the first Launch.
        EXPECT_EQ(p.tmcrtMemcpy(memory[3], sizeof counts, counts, sizeof counts, TMCRT_MEMCPY_HOST_TO_DEVICE), 0);
        EXPECT_EQ(p.tmcrtCreateStream(&stream), 0);
        EXPECT_EQ(p.tmcrtCreateEvent(&start), 0);
        EXPECT_EQ(p.tmcrtCreateEvent(&stop), 0);
    }
    ~CubeRun()
    {
        Platform &p = SharedPlatform();
        // Another CubeRun may have changed the current device since the constructor ran. The
        // stream goes before the buffers and memory that work queued on it would use.
        p.tmcrtSetDevice(device);
        p.tmcrtDestroyStream(stream);
        p.tmcrtDestroyEvent(start);
        p.tmcrtDestroyEvent(stop);
        for (auto *b : inBuffers)
            p.tmcDestroyDataBuffer(b);
        for (auto *b : outBuffers)
            p.tmcDestroyDataBuffer(b);
        for (void *m : memory)
            p.tmcrtFree(m);
        for (auto *d : inputs)
            p.tmcDestroyTensorDesc(d);
        for (auto *d : outputs)
            p.tmcDestroyTensorDesc(d);
        p.tmcopDestroyAttr(attr);
    }
    // Queues start event, kernel and stop event on the stream and returns without waiting. The
    // first non-zero code ends it, so after a refused kernel `stop` is not recorded and Wait must
    // not be called. It does not select a device: ConcurrentKernelsShareADeviceAndRaiseItsLoad
    // launches on device 0 while device 1 is current.
    int Launch()
    {
        Platform &p = SharedPlatform();
        if (int rc = p.tmcopUpdateParams("infer_mmad_model", 4, inputs.data(), 1, outputs.data(), attr)) return rc;
        if (int rc = p.tmcrtRecordEvent(start, stream)) return rc;
        if (int rc = p.tmcopExecute("infer_mmad_model", 4, inputs.data(), inBuffers.data(), 1, outputs.data(),
                                    outBuffers.data(), attr, stream)) {
            return rc;
        }
        return p.tmcrtRecordEvent(stop, stream);
    }
    // Drains the stream and returns the milliseconds between the two events. It needs a Launch
    // that returned 0; each further Launch records the same events again.
    float Wait()
    {
        Platform &p = SharedPlatform();
        EXPECT_EQ(p.tmcrtSynchronizeStream(stream), 0);
        float ms = 0;
        EXPECT_EQ(p.tmcrtEventElapsedTime(&ms, start, stop), 0);
        return ms;
    }

    int device;
    std::vector<const tmcTensorDesc *> inputs, outputs;
    std::vector<const tmcDataBuffer *> inBuffers;
    std::vector<tmcDataBuffer *> outBuffers;
    std::vector<void *> memory;
    tmcopAttr *attr = nullptr;
    void *stream = nullptr, *start = nullptr, *stop = nullptr;
};

class OperatorTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        // The reset comes after the base SetUp, because finalizing the previous test's runtime
        // releases that test's kernel and still counts.
        gReleases = 0;
        gBlocks = 2;
        ASSERT_EQ(CreateKernel(), 0);
        ASSERT_EQ(SharedPlatform().tmcopRegisterCompileFunc("infer_mmad_model", CompileCube), 0);
    }
    // Hands the runtime a fresh copy of the kernel file, as the probe does.
    static int CreateKernel()
    {
        const std::string text = ReadFile(std::string(TAMRIX_SIM_OPP_DIR) + "/test-ops/lib64/infer_mmad_model.o");
        char *copy = new char[text.size()];
        std::memcpy(copy, text.data(), text.size());
        const int rc = SharedPlatform().tmcopCreateKernel(
            "infer_mmad_model", "infer_mmad_model__kernel0", "infer_mmad_model__kernel0", copy,
            static_cast<int>(text.size()), TMC_ENGINE_AICORE, CountRelease);
        // On success the runtime owns the copy, and a duplicate is also taken and released at
        // once. With any other error it stays with the caller, so deleting it in those two cases
        // would free it twice.
        if (rc != 0 && rc != TMC_ERROR_KERNEL_ALREADY_CREATED) delete[] copy;
        return rc;
    }
    // Iterations for a kernel of `seconds` at 1 TFLOPS with gBlocks blocks.
    static int32_t IterationsFor(double seconds)
    {
        // One iteration counts 2 x 256 x 32 x 128 operations per block, 4194304 for two blocks.
        // For 0.1 s that gives 1e11 / 4194304 = 23841.86, cut to 23841. The 1e12 is the fp16 peak
        // in kMachine.
        return static_cast<int32_t>(seconds * 1e12 / (gBlocks * 2.0 * 256 * 32 * 128));
    }
};

TEST_F(OperatorTest, KernelTakesOperationsOverPeak)
{
    const int32_t iterations = IterationsFor(0.1);
    CubeRun run(0, iterations);
    // Computed back from the truncated iteration count, so the expectation is what the kernel
    // really performs: about 99.996 ms and not 100.
    const double expectedMs = gBlocks * 2.0 * 256 * 32 * 128 * iterations / 1e12 * 1000;
    const double ms = Fastest(
        [&] {
            EXPECT_EQ(run.Launch(), 0);
            return static_cast<double>(run.Wait());
        },
        expectedMs * 1.05);
    EXPECT_GE(ms, expectedMs * 0.95) << "a kernel never ends before its operations at peak";
    if (kTimingChecks) {
        EXPECT_LE(ms, expectedMs * 1.05);
    }
    EXPECT_NE(TraceText().find("kernel=infer_mmad_model__kernel0 blocks=2 iterations=" + std::to_string(iterations)),
              std::string::npos);
}

// Two kernels at once on one device share it; on two devices they do not.
// Power and AI-core usage read high while a kernel runs.
TEST_F(OperatorTest, ConcurrentKernelsShareADeviceAndRaiseItsLoad)
{
    Platform &p = SharedPlatform();
    const int32_t iterations = IterationsFor(0.08);
    // `a` and `b` compete on device 0 and should take 160 ms each; `c` has device 1 to itself and
    // should take 80 ms.
    CubeRun a(0, iterations), b(0, iterations), c(1, iterations);
    struct Run {
        int power = 0;
        unsigned usage = 0;
        float shared = 0, alone = 0;
    };
    // A kernel whose stream starts late leaves the device to the other for a
    // while: a busy host can shorten the shared time as well as lengthen it.
    const Run run = BestRun(
        [&] {
            Run r;
            EXPECT_EQ(a.Launch(), 0);
            EXPECT_EQ(b.Launch(), 0);
            EXPECT_EQ(c.Launch(), 0);
            // The streams pick the kernels up when their threads get to run.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            // Polls until both readings show the load or a second has passed. The deadline keeps
            // the loop finite if the kernels finish before a reading catches them; the last values
            // are then kept and the run scores worse.
            for (;;) {
                EXPECT_EQ(p.zvcl_get_device_power_info(0, 0, &r.power), 0);
                EXPECT_EQ(p.zvcl_get_device_utilization_rate(0, 0, ZVCL_USAGE_AICORE, &r.usage), 0);
                if ((r.power == 700 && r.usage == 100) || std::chrono::steady_clock::now() > deadline) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            r.shared = a.Wait();
            // The time of `b` is not used, but it must finish before the next attempt launches on
            // the same stream and before the idle power is read at the end.
            b.Wait();
            r.alone = c.Wait();
            return r;
        },
        [](const Run &r) {
            // Adds up how far the two times miss 144 to 176 ms and 72 to 88 ms, plus 1 if the load
            // was not seen, so that a run with full readings is preferred.
            return Outside(r.shared, 160 * 0.9, 160 * 1.1) + Outside(r.alone, 80 * 0.9, 80 * 1.1) +
                   (r.power == 700 && r.usage == 100 ? 0 : 1);
        });
    EXPECT_EQ(run.power, 700);
    EXPECT_EQ(run.usage, 100u);
    EXPECT_GE(run.alone, 80 * 0.9) << "a kernel never ends before its operations at peak";
    if (kTimingChecks) {
        EXPECT_LE(run.alone, 80 * 1.1);
        EXPECT_NEAR(run.shared, 160, 160 * 0.1);
    }
    int power = 0;
    ASSERT_EQ(p.zvcl_get_device_power_info(0, 0, &power), 0);
    EXPECT_EQ(power, 100) << "idle again";
}

TEST_F(OperatorTest, KernelBinaryIsReleasedExactlyOnce)
{
    Platform &p = SharedPlatform();
    // SetUp has already created this kernel, so a second creation is a duplicate. Its copy is the
    // first release counted, and the original follows at finalize.
    EXPECT_EQ(CreateKernel(), TMC_ERROR_KERNEL_ALREADY_CREATED);
    EXPECT_EQ(gReleases.load(), 1) << "a second copy is taken and released at once";
    EXPECT_EQ(p.tmcopRegisterCompileFunc("infer_mmad_model", CompileCube), TMC_ERROR_COMPILE_FUNC_REGISTERED);
    ASSERT_EQ(p.tmcFinalize(), 0);
    EXPECT_EQ(gReleases.load(), 2);
    ASSERT_EQ(p.tmcInit(nullptr), 0);
    EXPECT_EQ(gReleases.load(), 2) << "nothing is released twice";
}

TEST_F(OperatorTest, ExecutionIsRefusedWhenKernelOrTensorsDoNotFit)
{
    Platform &p = SharedPlatform();
    CubeRun run(0, 10);
    EXPECT_EQ(p.tmcopUpdateParams("train_mmad_model", 4, run.inputs.data(), 1, run.outputs.data(), run.attr),
              TMC_ERROR_OP_NOT_REGISTERED);
    // Three inputs are announced where the operator takes four. The arrays still hold four
    // entries, so only the count is wrong.
    EXPECT_EQ(p.tmcopExecute("infer_mmad_model", 3, run.inputs.data(), run.inBuffers.data(), 1, run.outputs.data(),
                             run.outBuffers.data(), run.attr, run.stream),
              TMC_ERROR_OP_SHAPE);
    gBlocks = 0; // the compile function passes a block count the runtime refuses
    EXPECT_EQ(p.tmcopUpdateParams("infer_mmad_model", 4, run.inputs.data(), 1, run.outputs.data(), run.attr),
              TMC_ERROR_INVALID_PARAM);
    // Restored so that the Launch below gets past the compile step and fails on the loop counts
    // alone.
    gBlocks = 2;
    const int32_t zero[8] = {};
    ASSERT_EQ(p.tmcrtMemcpy(run.memory[3], sizeof zero, zero, sizeof zero, TMCRT_MEMCPY_HOST_TO_DEVICE), 0);
    // The error comes from Launch itself and not from a later synchronisation, so the loop counts
    // must already be in device memory when it is called.
    EXPECT_EQ(run.Launch(), TMC_ERROR_KERNEL_ARGS) << "a loop count of 0";

    const std::string text = ReadFile(std::string(TAMRIX_SIM_OPP_DIR) + "/test-ops/lib64/infer_mmad_model.o");
    // A vector and, below, a stack array are passed together with CountRelease, whose delete[]
    // would be wrong for both. The check for 0 releases confirms that refused binaries do not
    // reach it.
    std::vector<char> bytes(text.begin(), text.end());
    EXPECT_EQ(p.tmcopCreateKernel("train_mmad_model", "train_mmad_model__kernel0", "train_mmad_model__kernel0",
                                  bytes.data(), static_cast<int>(bytes.size()), 1, CountRelease),
              TMC_ERROR_INVALID_FILE)
        << "the file holds another operator";
    char junk[] = "MZ\x90\x00";
    EXPECT_EQ(p.tmcopCreateKernel("x", "x", "x", junk, 4, 1, CountRelease), TMC_ERROR_INVALID_FILE);
    EXPECT_EQ(gReleases.load(), 0) << "refused binaries stay the caller's";
    // The address of an unrelated variable stands in for a descriptor, so the runtime has to
    // reject it as an unknown handle without using what it points to.
    EXPECT_EQ(SharedPlatform().tmcopSetKernelArgs(reinterpret_cast<tmcopKernelDesc *>(&gBlocks),
                                                  "infer_mmad_model__kernel0", 1, nullptr, 0),
              TMC_ERROR_RT_INVALID_HANDLE)
        << "kernel arguments are only taken inside a compile function";
}

// --- faults, trace, sparse memory ------------------------------------------

TEST_F(RuntimeTest, FaultsFireOnRuntimeCalls)
{
    // One card with two chips gives devices 0 and 1. The allocation fault lets one matching call
    // pass and then fires once, so of three calls on device 1 only the second fails. The other
    // faults set neither limit and fire on the first call.
    Use(std::string(R"({"runtime": {"peak_tflops": {"fp16": 1}},
       "cards": [{"id": 0, "chips": [{}, {}]}],
       "faults": [{"function": "tmcrtMalloc", "device": 1, "result": 200000, "after": 1, "count": 1},
                  {"function": "tmcCreateTensorDesc", "result": 1},
                  {"function": "tmcrtResetDeviceWithoutTsdVXX", "result": 200001},
                  {"function": "rtEnableP2P", "result": 107001}]})"));
    Platform &p = SharedPlatform();
    void *q = nullptr;
    ASSERT_EQ(p.tmcrtSetDevice(1), 0);
    EXPECT_EQ(p.tmcrtMalloc(&q, 8, 0), 0);
    EXPECT_EQ(p.tmcrtMalloc(&q, 8, 0), TMC_ERROR_RT_MEMORY_ALLOCATION);
    EXPECT_EQ(p.tmcrtMalloc(&q, 8, 0), 0);
    ASSERT_EQ(p.tmcrtSetDevice(0), 0);
    EXPECT_EQ(p.tmcrtMalloc(&q, 8, 0), 0) << "another device";
    const long dims[] = {4};
    // This function returns a pointer and not a code, so its fault shows as a null descriptor.
    EXPECT_EQ(p.tmcCreateTensorDesc(TMC_DT_FLOAT, 1, dims, TMC_FORMAT_ND), nullptr);
    EXPECT_EQ(p.tmcrtResetDeviceWithoutTsdVXX(0), TMC_ERROR_RT_FEATURE_NOT_SUPPORT);
    EXPECT_EQ(p.rtEnableP2P(0, 0), 107001);
}

TEST_F(RuntimeTest, TraceCountsAllocationsFreesAndLeaks)
{
    Platform &p = SharedPlatform();
    // The live count covers device and host blocks together: it goes 1, 2, 3 with the allocations
    // and back to 2 when `a` is freed. What remains is the 200 bytes on the device and the 50 on
    // the host.
    void *a = DeviceAlloc(0, 100);
    DeviceAlloc(0, 200);
    void *h = nullptr;
    ASSERT_EQ(p.tmcrtMallocHost(&h, 50), 0);
    ASSERT_EQ(p.tmcrtFree(a), 0);
    // The leak summary is looked up only after finalize, when it is known which blocks were not
    // freed.
    ASSERT_EQ(p.tmcFinalize(), 0);
    const std::string text = TraceText();
    EXPECT_NE(text.find("tmcrtMalloc(ptr, 100, 0) = 0 ptr=D0#1 live=1"), std::string::npos) << text;
    EXPECT_NE(text.find("tmcrtFree(D0#1) = 0 D0#1 live=2"), std::string::npos) << text;
    EXPECT_NE(text.find("allocs=3 frees=1 leaked_device=1 leaked_device_bytes=200 leaked_host=1 leaked_host_bytes=50"),
              std::string::npos)
        << text;
    ASSERT_EQ(p.tmcInit(nullptr), 0);
}

TEST(HalfPrecision, RoundsToNearestEven)
{
    // No tmcInit follows: the conversion is plain arithmetic and is tested without a running
    // runtime.
    UseMachine("");
    Platform &p = SharedPlatform();
    // The values sit at the edges of the format. 65504 is the largest finite half, and 65520 lies
    // midway to 65536, so the tie goes up to infinity. 5.9604645e-8 is 2^-24, the smallest
    // subnormal, while 1e-8 is less than half of it and becomes 0. 1.00048828125 lies midway
    // between 0x3C00 and 0x3C01 and takes the even one.
    const std::vector<std::pair<float, unsigned short>> cases = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},
        {1e-8f, 0x0000},
        {5.9604645e-8f, 0x0001},
        {0.333333f, 0x3555},
        {1.0009765625f, 0x3C01},
        {1.00048828125f, 0x3C00} /* tie to even */,
        {INFINITY, 0x7C00},
    };
    for (const auto &[value, bits] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(p.tmcFloatToFloat16(value), bits);
    }
    // The payload of a NaN is left open: it is enough that all exponent bits are set and the
    // mantissa is not 0, which would mean infinity.
    EXPECT_EQ(p.tmcFloatToFloat16(NAN) & 0x7C00, 0x7C00);
    EXPECT_NE(p.tmcFloatToFloat16(NAN) & 0x03FF, 0);
}

} // namespace
