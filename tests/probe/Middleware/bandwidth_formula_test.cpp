// The bandwidth calculators' figures, checks and choices that need no
// device: parameter checks, the stream split, the figure of each producer
// with a known time, the best-sample choice, the P2P source pattern and the
// kernel file reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Middleware/Bandwidth2/d2d_6350b_bandwidth.h"
#include "Middleware/Bandwidth2/d2d_calculator.h"
#include "Middleware/Bandwidth2/p2p_calculator.h"
#include "Middleware/Bandwidth2/single_chip_calculator.h"
#include "Middleware/DynamicLib/kernel_file.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"

using namespace BandwidthCalculator;

namespace {

// A calculator whose copies give fixed samples.
class ScriptedCalculator : public SingleChipCalculator {
public:
    // Returns a reference to the member, so it stays valid only as long as the calculator and
    // follows later changes to name.
    const std::string& GetClassName() const override { return name; }
    // Replaces the device copy: it notes the requested size and overwrites the buffer from slot 0
    // with the scripted samples. There is no bounds check, so a test must script no more samples
    // than the buffer holds.
    int SingleChipMemoryCopy(uint32_t size, BandwidthSampleBuffer& buffer) override
    {
        sizes.push_back(size);
        buffer.count = static_cast<uint32_t>(samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            buffer.samples[i] = samples[i];
        }
        // The samples are already stored when the failure is returned, so a figure of 0 for that
        // size comes from the return code and not from an empty buffer.
        return failingSize == size ? 2 : 0;
    }

    std::string name = "Scripted";
    // Replayed in full for each requested size.
    std::vector<BandwidthSample> samples;
    // Requested sizes in call order; staying empty proves that no copy was attempted.
    std::vector<uint32_t> sizes;
    // With the default of 0, no nonzero size fails.
    uint32_t failingSize = 0;
};

// Takes ownership of the raw pointer from the registry. An unregistered name gives null, so check
// the result before using it.
std::unique_ptr<BaseCalculator> Create(const std::string& name)
{
    return std::unique_ptr<BaseCalculator>(Reflection::CreateObject(name));
}

} // namespace

TEST(BandwidthRegistry, EachNameCreatesItsCalculator)
{
    for (const char* name : {"D2DCalculator", "D2HCalculator", "H2DCalculator", "P2PCalculator"}) {
        const auto calculator = Create(name);
        ASSERT_NE(calculator, nullptr) << name;
        EXPECT_EQ(calculator->GetClassName(), name);
        EXPECT_EQ(calculator->loopCount, 0u);
        EXPECT_EQ(calculator->dataSize, 0u);
        EXPECT_EQ(calculator->rangeMode, 2u);
    }
    // The lookup is case-sensitive.
    EXPECT_EQ(Create("d2dcalculator"), nullptr);
}

// With false, RegisterAllCalculators leaves an existing entry alone; with true, it overwrites it.
// The closing call with true also puts the proper D2H creator back into the registry after the
// deliberate mismatch.
TEST(BandwidthRegistry, ReporterKeepsAndServiceReplacesForeignCreators)
{
    Reflection::GetClassRegistry()["D2HCalculator"] = CreateD2DCalculator;
    RegisterAllCalculators(false);
    EXPECT_EQ(Create("D2HCalculator")->GetClassName(), "D2DCalculator");
    RegisterAllCalculators(true);
    EXPECT_EQ(Create("D2HCalculator")->GetClassName(), "D2HCalculator");
}

TEST(BandwidthCheckParam, LoopCountAndDataSizeRanges)
{
    struct Case {
        uint32_t loops, rangeMode, dataSize;
        int code;
    };
    // Loop counts run from 1 to 1000, otherwise the code is 12. Sizes run from 1 to 536870912 (512
    // MiB), otherwise it is 20. Mode 1 ignores the size, so both 0 and 536870913 pass there, while
    // the size 0 is refused in modes 0 and 2.
    const Case cases[] = {
        {1, 0, 1, 0},         {1000, 0, 536870912, 0}, {0, 0, 1, 12},         {1001, 1, 0, 12}, {5, 1, 0, 0},
        {5, 1, 536870913, 0}, {5, 0, 0, 20},           {5, 0, 536870913, 20}, {5, 2, 0, 20},
    };
    for (const Case& c : cases) {
        ScriptedCalculator calculator;
        calculator.loopCount = c.loops;
        calculator.rangeMode = c.rangeMode;
        calculator.dataSize = c.dataSize;
        EXPECT_EQ(calculator.CheckParam(), c.code) << c.loops << " " << c.rangeMode << " " << c.dataSize;
    }
}

TEST(BandwidthStreams, SizesAboveOneHundredFiftyKiBAreSplitInHalves)
{
    BwMemCopyPara second;
    // 153600 is 150 * 1024, the largest size that stays whole on one stream.
    EXPECT_EQ(SingleChipCalculator::GetStreamDataSize(153600, second), 153600u);
    EXPECT_FALSE(second.inUse);
    BwMemCopyPara both;
    // Integer division drops the odd byte: 153601 / 2 is 76800, so the two streams together copy
    // 153600 bytes.
    EXPECT_EQ(SingleChipCalculator::GetStreamDataSize(153601, both), 76800u);
    EXPECT_TRUE(both.inUse);
    EXPECT_EQ(DataSizeSplit(1, 2), 1u);
    EXPECT_EQ(DataSizeSplit(7, 2), 3u);
    // A divisor of 0 returns the size unchanged instead of dividing by zero.
    EXPECT_EQ(DataSizeSplit(7, 0), 7u);
}

TEST(BandwidthFigures, HostDeviceSampleInGigabytesPerSecond)
{
    // Two streams of 76800 bytes in 10 us.
    const BandwidthSample sample = SingleChipCalculator::HostDeviceSample(153600, 1e-5);
    // The size given is the total of both streams: 153600 bytes / 1e-5 s is 1.536e10 bytes per
    // second, or 15.36 with 1 GB as 10^9 bytes. The time is kept in microseconds.
    EXPECT_DOUBLE_EQ(sample.bandwidth, 15.36);
    EXPECT_DOUBLE_EQ(sample.elapsedTime, 10);
    // Faster than a nanosecond counts as one.
    const BandwidthSample instant = SingleChipCalculator::HostDeviceSample(1000, 0);
    // 1000 bytes in 1e-9 s is 10^12 bytes per second, hence 1000 GB/s, and one nanosecond is 0.001
    // us.
    EXPECT_DOUBLE_EQ(instant.bandwidth, 1000);
    EXPECT_DOUBLE_EQ(instant.elapsedTime, 0.001);
}

TEST(BandwidthFigures, StreamTimesSpanTheEarlierStartToTheLaterEnd)
{
    BandwidthOpRunStream one;
    BandwidthOpRunStream two;
    double seconds = 0;
    // The last argument tells whether the second stream took part. A participating stream without
    // a recorded time makes the call fail with 2.
    EXPECT_EQ(SingleChipCalculator::GetBandWidthTime(one, two, &seconds, false), 2);
    one.elapsedSeconds = 0.5f;
    one.startTime = {10, 500000000};
    one.endTime = {11, 0};
    EXPECT_EQ(SingleChipCalculator::GetBandWidthTime(one, two, &seconds, true), 2);
    // The same unset second stream is ignored when the flag is false, leaving 11.0 - 10.5 = 0.5 s.
    EXPECT_EQ(SingleChipCalculator::GetBandWidthTime(one, two, &seconds, false), 0);
    EXPECT_DOUBLE_EQ(seconds, 0.5);
    two.elapsedSeconds = 0.75f;
    two.startTime = {10, 750000000};
    two.endTime = {11, 500000000};
    EXPECT_EQ(SingleChipCalculator::GetBandWidthTime(one, two, &seconds, true), 0);
    // From 10.5 s to 11.5 s is 1.0 s. The overlapping stream times, 0.5 s and 0.75 s, are neither
    // added up nor reduced to the longer one.
    EXPECT_DOUBLE_EQ(seconds, 1.0);
}

// The device-to-device copy figure: the time is halved (card types without
// the kernel test, such as this machine without cards), then 2^30 bytes per
// second.
TEST(BandwidthFigures, DeviceCopySampleHalvesTheTime)
{
    probe_test::ClearLogDirectory();
    auto buffer = AllocateZeroed<BandwidthSampleBuffer>();
    // 1000 ms halved is 0.5 s, so 2^30 bytes give 2.0 and the stored time is 500000 us.
    D2DCalculator::AddD2DSample(1073741824, 1000, *buffer);
    D2DCalculator::AddD2DSample(1048576, 0, *buffer);
    ASSERT_EQ(buffer->count, 2u);
    EXPECT_DOUBLE_EQ(buffer->samples[0].bandwidth, 2.0);
    EXPECT_DOUBLE_EQ(buffer->samples[0].elapsedTime, 500000);
    // 0 ms counts as 1e-6 ms before halving.
    EXPECT_NEAR(buffer->samples[1].elapsedTime, 5e-4, 5e-4 * 1e-6);
    // 1048576 bytes are 1/1024 of 2^30, and 1e-6 ms halved is 5e-10 s. The tolerance is one
    // millionth of the expected value.
    EXPECT_NEAR(buffer->samples[1].bandwidth, 1.0 / 1024 / 5e-10, 1.0 / 1024 / 5e-10 * 1e-6);
    // A full buffer drops a further sample, leaving the count unchanged rather than moving past
    // the last slot.
    buffer->count = BW_MAX_SAMPLES;
    D2DCalculator::AddD2DSample(1024, 1, *buffer);
    EXPECT_EQ(buffer->count, BW_MAX_SAMPLES);
}

TEST(BandwidthFigures, PeerSampleInMegabytesPerSecond)
{
    auto buffer = AllocateZeroed<BandwidthSampleBuffer>();
    P2PCalculator::AddP2PSample(P2P_UNIDIRECTIONAL, 33554432, *buffer, 2);
    P2PCalculator::AddP2PSample(P2P_BIDIRECTIONAL, 33554432, *buffer, 2);
    P2PCalculator::AddP2PSample(P2P_UNIDIRECTIONAL, 1000, *buffer, 0);
    // The time is given in milliseconds: 33554432 bytes / 0.002 s is 16777.216 MB/s with 1 MB as
    // 10^6 bytes. The bidirectional figure for the same input is twice that, as data moves both
    // ways.
    EXPECT_DOUBLE_EQ(buffer->samples[0].bandwidth, 16777.216);
    EXPECT_DOUBLE_EQ(buffer->samples[0].elapsedTime, 2000);
    EXPECT_DOUBLE_EQ(buffer->samples[1].bandwidth, 33554.432);
    // Seconds are floored at one microsecond.
    EXPECT_DOUBLE_EQ(buffer->samples[2].bandwidth, 1000);
}

TEST(BandwidthFigures, KernelFiguresCountWholeMegabytesInSinglePrecision)
{
    float time = 0;
    double gbps = 0;
    // 24 * 1048576000 is 25165824000 bytes, cut to 25165 whole megabytes. Over 100 ms that is
    // 25165 / 0.1 / 1000 = 251.65 GB/s, and the time comes back as 100000 us.
    D2d6350BBandwidth::KernelFigures(24UL * 1048576000UL, 100, time, gbps);
    // Exact equality holds only if the float operations run in this same order, so regrouping the
    // formula can break this check.
    EXPECT_EQ(gbps, static_cast<double>(25165.0f / 0.1f / 1000.0f));
    EXPECT_NEAR(gbps, 251.65, 1e-4);
    EXPECT_FLOAT_EQ(time, 100000);
    D2d6350BBandwidth::KernelFigures(1048576000UL, 8, time, gbps);
    EXPECT_NEAR(gbps, 131, 1e-4);
    // 1048.576 is cut to 1048, and 1048 / 0.008 / 1000 is nominally 131. Single precision lands
    // just below it; without the cut the figure would be about 131.072.
    EXPECT_LT(gbps, 131);
}

TEST(BandwidthFigures, PeerStreamTimesCombine)
{
    probe_test::ClearLogDirectory();
    // Close times are averaged, 10 and 12 giving 11, while for 10 and 13 the larger one is taken.
    EXPECT_FLOAT_EQ(P2PCalculator::GetElapsedTime(10, 12), 11);
    EXPECT_FLOAT_EQ(P2PCalculator::GetElapsedTime(10, 13), 13);
    // A zero on either side makes the combined time 0, and each side has its own log message.
    EXPECT_FLOAT_EQ(P2PCalculator::GetElapsedTime(0, 13), 0);
    EXPECT_FLOAT_EQ(P2PCalculator::GetElapsedTime(13, 0), 0);
    EXPECT_TRUE(probe_test::RunLogHas("Invalid param time."));
    EXPECT_TRUE(probe_test::RunLogHas("Invalid param time1."));
}

TEST(BandwidthBestSample, HighestBandwidthWinsAndTiesKeepTheEarlierTime)
{
    probe_test::ClearLogDirectory();
    ScriptedCalculator calculator;
    // Two samples share the highest bandwidth of 5; the later one has time 20, so an elapsed time
    // of 10 shows that a tie does not replace the first.
    calculator.samples = {{3, 30}, {0, 0}, {5, 10}, {5, 20}, {4, 40}};
    TpbBandwidthEntry entry{};
    EXPECT_EQ(calculator.GetRslt(64, entry), 0);
    EXPECT_EQ(entry.bandwidth, 5);
    EXPECT_EQ(entry.elapsedTime, 10);
}

// A size whose copies all failed has no figure: an error, not a 0 result.
TEST(BandwidthBestSample, NoSuccessfulCopyIsAnError)
{
    probe_test::ClearLogDirectory();
    ScriptedCalculator calculator;
    calculator.deviceId = 3;
    calculator.samples = {{0, 0}, {0, 0}};
    TpbBandwidthEntry entry{};
    // The scripted copy itself returns 0 here, so the 2 comes from GetRslt finding no sample with
    // a figure.
    EXPECT_EQ(calculator.GetRslt(64, entry), 2);
    EXPECT_EQ(entry.bandwidth, 0);
    EXPECT_TRUE(probe_test::RunLogHas("No copy of 64 bytes succeeded on device 3."));
}

// The ladder doubles from 2 bytes to 2 << 24 = 33554432 bytes in 25 steps. Size 1024 is step 9,
// and its failure must neither stop the later steps nor be lost from the final return code.
TEST(BandwidthLadder, EverySizeIsMeasuredAndAnyFailureIsReported)
{
    probe_test::ClearLogDirectory();
    ScriptedCalculator calculator;
    calculator.rangeMode = BW_SIZE_LADDER;
    calculator.samples = {{1, 1}};
    calculator.failingSize = 1024;
    TpbBandwidthResult result{};
    EXPECT_EQ(calculator.GetRsltBySizeMode(result), 2);
    ASSERT_EQ(result.entryCount, 25);
    ASSERT_EQ(calculator.sizes.size(), 25u);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(result.entries[i].size, 2u << i);
        // The failed size keeps its entry with a bandwidth of 0, so the positions of the other
        // sizes do not shift.
        EXPECT_EQ(result.entries[i].bandwidth, result.entries[i].size == 1024 ? 0 : 1);
    }
    EXPECT_EQ(result.entries[24].size, 33554432u);

    ScriptedCalculator unknownMode;
    unknownMode.rangeMode = 2;
    TpbBandwidthResult empty{};
    // An unrecognised mode copies nothing, yet returns 0 and reports one entry.
    EXPECT_EQ(unknownMode.GetRsltBySizeMode(empty), 0);
    EXPECT_EQ(empty.entryCount, 1);
    EXPECT_TRUE(unknownMode.sizes.empty());
}

TEST(BandwidthPeerPattern, SourceBytesFollowTheFill)
{
    // Up to 2 MiB - 1 the whole buffer holds 'a'.
    EXPECT_EQ(P2pSourceByteAt(2097151, true, 0), 'a');
    EXPECT_EQ(P2pSourceByteAt(1, false, 0), 'a');
    // Larger: bidirectional sources are all zero, unidirectional ones zero in
    // their first 80 per cent.
    EXPECT_EQ(P2pSourceByteAt(2097152, true, 2097151), 0);
    const uint32_t size = 4194304;
    // Computed in float and then truncated to match the fill: 4194304 * 0.8f is 3355443.25, so
    // bytes 0 to 3355442 are zero and byte 3355443 is the first 'a'.
    const auto zeroed = static_cast<uint64_t>(static_cast<float>(size) * 0.8f);
    EXPECT_EQ(P2pSourceByteAt(size, false, 0), 0);
    EXPECT_EQ(P2pSourceByteAt(size, false, zeroed - 1), 0);
    EXPECT_EQ(P2pSourceByteAt(size, false, zeroed), 'a');
    EXPECT_EQ(P2pSourceByteAt(size, false, size - 1), 'a');
}

TEST(BandwidthRoute, TableRoutesAcrossTheGroupsOfFour)
{
    const P2PRouteTableType& table = GetP2PRouteTable();
    ASSERT_EQ(table.size(), 8u);
    for (int source = 0; source < 8; ++source) {
        const auto& row = table.at(source);
        // The other group has four devices, but the source's partner is reached directly, which
        // leaves three destinations that need a route.
        EXPECT_EQ(row.size(), 3u);
        for (const auto& route : row) {
            EXPECT_NE(route.first / 4, source / 4);
            // The second value is the relay, four places away: source 0 goes through 4, and source
            // 5 through 1.
            EXPECT_EQ(route.second, source < 4 ? source + 4 : source - 4);
            EXPECT_NE(route.first, route.second);
        }
    }
}

// Gives each test a temporary operator package with a test-ops/lib64 folder and points
// TAMRIX_OPP_PATH at it. SetUp sets the variable again before each test, so a test may unset it.
class KernelFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        probe_test::ClearLogDirectory();
        folder = dir.Path() + "/test-ops/lib64";
        ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
        setenv("TAMRIX_OPP_PATH", dir.Path().c_str(), 1);
    }

    std::string Write(const std::string& name, const std::string& content, mode_t mode = 0644)
    {
        const std::string path = folder + "/" + name;
        sandbox::WriteFile(path, content, mode);
        // A mode given when a file is created is reduced by the umask, which could strip the write
        // bits of 0664 or 0646. Setting it again afterwards makes the permission cases independent
        // of the environment.
        chmod(path.c_str(), mode);
        return path;
    }

    bool Read(const std::string& name, std::string& bytes)
    {
        int32_t length = 0;
        const bool ok = ReadBytesFromBinaryFile(name, bytes, length);
        // On success the reported length must equal the bytes delivered. On failure the length is
        // compared with itself, so no value is demanded of it.
        EXPECT_EQ(static_cast<size_t>(length), ok ? bytes.size() : static_cast<size_t>(length));
        return ok;
    }

    sandbox::TempDir dir;
    std::string folder;
};

TEST_F(KernelFile, PathComesFromTheOperatorPackageOrUsrLib64)
{
    EXPECT_EQ(OpsKernel::GetKernelFilePath("k.o"), dir.Path() + "/test-ops/lib64/k.o");
    // Without the variable, the path falls back to the system library folder.
    unsetenv("TAMRIX_OPP_PATH");
    EXPECT_EQ(OpsKernel::GetKernelFilePath("d2d_bandwidth_test.o"), "/usr/lib64/d2d_bandwidth_test.o");
}

TEST_F(KernelFile, ReadsASmallFile)
{
    Write("k.o", "format 1\n");
    std::string bytes;
    EXPECT_TRUE(Read("k.o", bytes));
    EXPECT_EQ(bytes, "format 1\n");
}

TEST_F(KernelFile, RefusesWhatIsNotASafeSmallFile)
{
    struct Case {
        const char* name;
        std::string content;
        mode_t mode;
        const char* message;
    };
    // Each row breaks one rule: no content, 4096 bytes as already too large, write permission for
    // the group, and write permission for others. The last two are told apart by their messages.
    const Case cases[] = {
        {"empty.o", "", 0644, "Failed to read file."},
        {"big.o", std::string(4096, 'x'), 0644, "Failed to read file."},
        {"group.o", "x", 0664, "Please check the write permission!"},
        {"other.o", "x", 0646, "Failed to open operator file."},
    };
    for (const Case& c : cases) {
        Write(c.name, c.content, c.mode);
        std::string bytes;
        EXPECT_FALSE(Read(c.name, bytes)) << c.name;
        EXPECT_TRUE(probe_test::RunLogHas(c.message)) << c.name;
    }
    std::string bytes;
    EXPECT_FALSE(Read("missing.o", bytes));
    EXPECT_TRUE(probe_test::RunLogHas("Path not valid!"));
    // An empty name has its own message, distinct from that of a name whose file does not exist.
    EXPECT_FALSE(Read("", bytes));
    EXPECT_TRUE(probe_test::RunLogHas("File is empty, please check the fileName."));
}

// The file read is the file checked: a link is resolved before the one open.
TEST_F(KernelFile, LinkIsResolvedAndTheTargetChecked)
{
    const std::string target = Write("real.o", "x", 0664);
    ASSERT_EQ(symlink(target.c_str(), (folder + "/link.o").c_str()), 0);
    std::string bytes;
    EXPECT_FALSE(Read("link.o", bytes));
    // Only the target's mode changes between the two reads, so the switch from refusal to success
    // shows that the target's permissions decide.
    chmod(target.c_str(), 0644);
    EXPECT_TRUE(Read("link.o", bytes));
    EXPECT_EQ(bytes, "x");
}
