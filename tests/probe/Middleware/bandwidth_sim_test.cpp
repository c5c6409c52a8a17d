// The bandwidth calculators against simulated machines: what they copy and
// measure, what they report when copies fail, and that every buffer, stream
// and event they create is released.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Middleware/Bandwidth2/bandwidth_runner.h"
#include "Middleware/Bandwidth2/d2d_6350b_bandwidth.h"
#include "Middleware/Bandwidth2/p2p_calculator.h"
#include "Middleware/DeviceManageAdapt/mid_rt_manage_adapt.h"
#include "Middleware/DynamicLib/tmc_class.h"
#include "Middleware/DynamicLib/tmc_manager.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "bandwidth_sim_util.h"
#include "sim_machine.h"

using namespace BandwidthCalculator;
using bandwidth_test::Calls;
using bandwidth_test::Machine;
using bandwidth_test::OneSize;

namespace {

class BandwidthSim : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }

    void Use(const nlohmann::json& machine, const std::vector<std::string>& omit = {})
    {
        sim_test::UseMachine(machine, omit);
        setenv("TAMRIX_OPP_PATH", TAMRIX_SIM_OPP_DIR, 1);
        ASSERT_EQ(BandwidthRuntimeInit(), 0);
    }

    int Run(const char* name, std::vector<uint32_t> devices, const TpbTestBandwidthOption& option)
    {
        results.clear();
        const std::unique_ptr<BaseCalculator> calculator(Reflection::CreateObject(name));
        return calculator->Execute(devices, option, results);
    }

    // The runtime's count of live objects when it is finalised.
    void ExpectNothingLeaked() { EXPECT_EQ(sim_test::LiveObjectsAtFinalize(), ""); }

    std::vector<TpbBandwidthResult> results;
};

} // namespace

TEST_F(BandwidthSim, HostToDeviceSplitsALargeSizeOverTwoStreams)
{
    Use(Machine("duo-2card"));
    ASSERT_EQ(Run("H2DCalculator", {1}, OneSize(3, 153601)), 0);
    ASSERT_EQ(results.size(), 1u);
    const TpbBandwidthResult& result = results[0];
    EXPECT_EQ(result.deviceId, 1);
    EXPECT_EQ(result.executeTimes, 3);
    EXPECT_EQ(result.entryCount, 1);
    EXPECT_EQ(result.entries[0].size, 153601u);
    EXPECT_GT(result.entries[0].bandwidth, 0);
    // The figure counts both halves over the measured time.
    EXPECT_NEAR(result.entries[0].bandwidth * result.entries[0].elapsedTime * 1000, 153600, 153600 * 1e-5);
    // Three rounds of two 76800-byte halves, each read back; no warm-up.
    EXPECT_EQ(Calls("tmcrtMemcpy", "D1#\\d+, 76800, H#\\d+, 76800, 1\\)"), 6u);
    EXPECT_EQ(Calls("tmcrtMemcpy", "H#\\d+, 76800, D1#\\d+, 76800, 2\\)"), 6u);
    EXPECT_EQ(Calls("tmcrtMemcpy"), 12u);
    ExpectNothingLeaked();
}

// A stream's read-back check never runs inside the other stream's timed
// copy: per sample both timed copies end before either read-back starts.
TEST_F(BandwidthSim, ReadBackChecksFollowBothTimedCopies)
{
    nlohmann::json machine = Machine("duo-2card");
    machine["runtime"]["links"]["h2d"] = {{"gbps", 0}, {"latency_us", 0}};
    machine["runtime"]["links"]["d2h"] = {{"gbps", 0}, {"latency_us", 0}};
    Use(machine);
    ASSERT_EQ(Run("H2DCalculator", {0}, OneSize(20, 4194304)), 0);
    std::vector<int> kinds;
    const std::regex copy(" tmcrtMemcpy\\([^)]*, ([12])\\) = 0");
    for (const std::string& line : sim_test::TraceLines()) {
        std::smatch match;
        if (std::regex_search(line, match, copy)) {
            kinds.push_back(std::stoi(match[1]));
        }
    }
    ASSERT_EQ(kinds.size(), 80u);
    for (size_t sample = 0; sample < 20; ++sample) {
        EXPECT_EQ(kinds[4 * sample], 1) << sample;
        EXPECT_EQ(kinds[4 * sample + 1], 1) << sample;
    }
}

TEST_F(BandwidthSim, DeviceToHostLadderWarmsUpOnce)
{
    Use(Machine("duo-2card"));
    TpbTestBandwidthOption option = OneSize(1, 0);
    option.rangeMode = BW_SIZE_LADDER;
    ASSERT_EQ(Run("D2HCalculator", {0}, option), 0);
    const TpbBandwidthResult& result = results.at(0);
    ASSERT_EQ(result.entryCount, 25);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(result.entries[i].size, 2u << i);
        EXPECT_GT(result.entries[i].bandwidth, 0) << i;
    }
    // 1000 warm-up copies at the first size, one timed copy per size; sizes
    // up to 131072 bytes on one stream, larger ones as two halves.
    EXPECT_EQ(Calls("tmcrtMemcpy", "H#\\d+, 2, D0#\\d+, 2, 2\\)"), 1001u);
    EXPECT_EQ(Calls("tmcrtMemcpy", "H#\\d+, 65536, D0#\\d+, 65536, 2\\)"), 1u);
    // 131072 bytes: the size itself, and the halves of 262144.
    EXPECT_EQ(Calls("tmcrtMemcpy", "H#\\d+, 131072, D0#\\d+, 131072, 2\\)"), 3u);
    EXPECT_EQ(Calls("tmcrtMemcpy", "H#\\d+, 16777216, D0#\\d+, 16777216, 2\\)"), 2u);
    ExpectNothingLeaked();
}

// A size none of whose copies succeeded is an error, not a figure of 0.
TEST_F(BandwidthSim, CopiesThatAllFailAreAnError)
{
    Use(Machine("duo-2card", {{{"function", "tmcrtMemcpy"}, {"device", 0}, {"result", 507899}}}));
    EXPECT_EQ(Run("H2DCalculator", {0}, OneSize(2, 4096)), 2);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].entries[0].bandwidth, 0);
    EXPECT_TRUE(probe_test::RunLogHas("BandwidthOpRun: tmcrtMemcpy error ret=507899"));
    EXPECT_TRUE(probe_test::RunLogHas("No copy of 4096 bytes succeeded on device 0."));
    ExpectNothingLeaked();
}

TEST_F(BandwidthSim, OneFailedCopyLeavesTheOthersToMeasure)
{
    // The first copy after the warm-up fails.
    Use(Machine("duo-2card",
                {{{"function", "tmcrtMemcpy"}, {"device", 0}, {"result", 507899}, {"after", 1000}, {"count", 1}}}));
    EXPECT_EQ(Run("D2HCalculator", {0}, OneSize(3, 4096)), 0);
    EXPECT_GT(results.at(0).entries[0].bandwidth, 0);
    EXPECT_TRUE(probe_test::RunLogHas("BandwidthOpRun: tmcrtMemcpy error ret=507899"));
}

TEST_F(BandwidthSim, DeviceCopyFigureUsesTheHalvedTime)
{
    Use(Machine("duo-2card"));
    ASSERT_EQ(Run("D2DCalculator", {0}, OneSize(2, 1048576)), 0);
    const TpbBandwidthEntry& entry = results.at(0).entries[0];
    EXPECT_GT(entry.bandwidth, 0);
    // bandwidth = bytes / 2^30 / (halved seconds), time = halved microseconds.
    EXPECT_NEAR(entry.bandwidth * entry.elapsedTime / 1e6 * 1073741824.0, 1048576, 1048576 * 1e-5);
    EXPECT_EQ(Calls("tmcrtMemcpyAsync", "D0#\\d+, 1048576, D0#\\d+, 1048576, 3,"), 2u);
    ExpectNothingLeaked();
}

TEST_F(BandwidthSim, DeviceCopyWithoutMemoryIsAnError)
{
    Use(Machine("duo-2card", {{{"function", "tmcrtMalloc"}, {"device", 0}, {"result", 200000}}}));
    EXPECT_EQ(Run("D2DCalculator", {0}, OneSize(3, 4096)), 2);
    EXPECT_EQ(results.at(0).entries[0].bandwidth, 0);
    EXPECT_TRUE(probe_test::RunLogHas("call tmcrtMalloc error! DevID=0memSize=4096ret200000"));
    EXPECT_EQ(Calls("tmcrtDestroyStream"), 3u);
    ExpectNothingLeaked();
}

// Ten loops give one measurement: the first successful kernel test (at most
// five runs, fewer when a run beats the card's threshold) ends the loop.
TEST_F(BandwidthSim, KernelPathMeasuresOnceWhateverTheLoopCount)
{
    Use(Machine("a2-server"));
    ASSERT_EQ(Run("D2DCalculator", {2}, OneSize(10, 1024)), 0);
    const TpbBandwidthResult& result = results.at(0);
    EXPECT_EQ(result.entryCount, 1);
    EXPECT_GT(result.entries[0].bandwidth, 0);
    const size_t runs = Calls("tmcopExecuteV2", "\"d2d_bandwidth_test\"");
    EXPECT_GE(runs, 1u);
    EXPECT_LE(runs, 5u);
    EXPECT_EQ(Calls("tmcopCreateKernel"), 1u);
    const D2dKernelParams& params = GetD2dKernelRegParams();
    EXPECT_EQ(params.kernelIndex, 0u);
    EXPECT_EQ(params.tilesPerBlock, 2000);
    EXPECT_GT(params.blockDim, 0);

    // A second calculator reuses the kernel.
    ASSERT_EQ(Run("D2DCalculator", {3}, OneSize(1, 1024)), 0);
    EXPECT_EQ(Calls("tmcopCreateKernel"), 1u);
    EXPECT_GT(Calls("tmcopExecuteV2"), runs);
    ExpectNothingLeaked();
}

TEST_F(BandwidthSim, KernelPathOfThe520BFamilyUsesItsOwnKernel)
{
    Use(Machine("a2-480"));
    ASSERT_EQ(Run("D2DCalculator", {0}, OneSize(1, 1024)), 0);
    // A slow run on a busy host measures again, with the same kernel.
    EXPECT_GE(Calls("tmcopExecuteV2", "\"d2d_bandwidth_test_520b\""), 1u);
    EXPECT_EQ(Calls("tmcopExecuteV2", "\"d2d_bandwidth_test_520b\""), Calls("tmcopExecuteV2"));
    EXPECT_EQ(GetD2dKernelRegParams().blockDim, 1);
    EXPECT_EQ(GetD2dKernelRegParams().kernelIndex, 1u);
}

// The optional execution entry is looked at before it is called.
TEST_F(BandwidthSim, KernelPathWithoutExecuteV2IsAnError)
{
    Use(Machine("a2-server"), {"tmcopExecuteV2"});
    ASSERT_FALSE(TMCClass::GetInstance().tmcopExecuteV2);
    EXPECT_EQ(Run("D2DCalculator", {0}, OneSize(2, 1024)), 2);
    EXPECT_EQ(results.at(0).entries[0].bandwidth, 0);
    EXPECT_TRUE(probe_test::RunLogHas("tmcopExecuteV2 is not available in libtamrixcl.so."));
    EXPECT_TRUE(probe_test::RunLogHas("Get bandwidth error! device 0loop: 1"));
    ExpectNothingLeaked();
}

TEST_F(BandwidthSim, MissingKernelFileIsRetriedAtTheNextMeasurement)
{
    Use(Machine("a2-server"));
    sandbox::TempDir empty;
    setenv("TAMRIX_OPP_PATH", empty.Path().c_str(), 1);
    EXPECT_EQ(Run("D2DCalculator", {0}, OneSize(1, 1024)), 2);
    EXPECT_TRUE(probe_test::RunLogHas("Path not valid!"));
    EXPECT_TRUE(probe_test::RunLogHas("Create kernel failed, error code: 2"));
    EXPECT_FALSE(IsD2dKernelCreated());
    EXPECT_EQ(Calls("tmcopUnregisterCompileFunc"), 1u);

    setenv("TAMRIX_OPP_PATH", TAMRIX_SIM_OPP_DIR, 1);
    EXPECT_EQ(Run("D2DCalculator", {0}, OneSize(1, 1024)), 0);
    EXPECT_TRUE(IsD2dKernelCreated());
}

TEST_F(BandwidthSim, PeerPairAcrossTheGroupsIsRoutedThroughThePartner)
{
    Use(Machine("training-740a"));
    TpbTestBandwidthOption option = OneSize(1, 8192);
    option.skipWarmUp = true;
    ASSERT_EQ(Run("P2PCalculator", {0, 5}, option), 0);
    ASSERT_EQ(results.size(), 2u);
    for (const TpbBandwidthResult& result : results) {
        EXPECT_EQ(result.deviceId, 5);
        EXPECT_EQ(result.executeTimes, 1);
        EXPECT_EQ(result.entryCount, 1);
        EXPECT_EQ(result.entries[0].size, 8192u);
        EXPECT_GT(result.entries[0].bandwidth, 0);
    }
    // Hops 0 -> 4 and 4 -> 5, each as two halves; the bidirectional pass
    // copies both ways.
    EXPECT_EQ(Calls("tmcrtMemcpyAsync", "D4#\\d+, 4096, D0#\\d+, 4096, 3,"), 4u);
    EXPECT_EQ(Calls("tmcrtMemcpyAsync", "D5#\\d+, 4096, D4#\\d+, 4096, 3,"), 4u);
    EXPECT_EQ(Calls("tmcrtMemcpyAsync", "D0#\\d+, 4096, D4#\\d+, 4096, 3,"), 2u);
    EXPECT_EQ(Calls("tmcrtMemcpyAsync", "D[0-9]#\\d+, 4096, D[0-9]#\\d+, 4096, 3,"), 12u);

    ASSERT_EQ(Run("P2PCalculator", {0, 4}, option), 0);
    EXPECT_EQ(Calls("tmcrtMemcpyAsync", "D4#\\d+, 4096, D0#\\d+, 4096, 3,"), 8u);
    ExpectNothingLeaked();
}

TEST_F(BandwidthSim, PeerLadderMeasuresEverySize)
{
    Use(Machine("training-740a"));
    TpbTestBandwidthOption option = OneSize(1, 1);
    option.rangeMode = 2; // any mode but 0 is the ladder here
    option.skipWarmUp = true;
    ASSERT_EQ(Run("P2PCalculator", {6, 7}, option), 0);
    for (const TpbBandwidthResult& result : results) {
        ASSERT_EQ(result.entryCount, 25);
        for (int i = 0; i < 25; ++i) {
            EXPECT_EQ(result.entries[i].size, 2u << i);
            EXPECT_GT(result.entries[i].bandwidth, 0);
        }
    }
    ExpectNothingLeaked();
}

TEST_F(BandwidthSim, PeerWarmUpRunsFiveRoundsPerMode)
{
    Use(Machine("training-740a"));
    ASSERT_EQ(Run("P2PCalculator", {1, 2}, OneSize(2, 4096)), 0);
    // Five rounds of two 1-byte halves per sample, per mode.
    EXPECT_EQ(Calls("tmcrtMemcpyAsync", "D2#\\d+, 1, D1#\\d+, 1, 3,"), 5u * 2 * 2 * 2);
    EXPECT_EQ(Calls("tmcrtMemcpyAsync", "D2#\\d+, 2048, D1#\\d+, 2048, 3,"), 2u * 2 * 2);
}

TEST_F(BandwidthSim, PeerDevicesAreChecked)
{
    Use(Machine("inference-5210"));
    const TpbTestBandwidthOption option = OneSize(1, 4096);
    EXPECT_EQ(Run("P2PCalculator", {0, 1}, option), 11); // first-generation inference chips
    EXPECT_EQ(Run("P2PCalculator", {0, 0}, option), 2);
    EXPECT_EQ(Run("P2PCalculator", {0}, option), 2);
    EXPECT_EQ(Run("P2PCalculator", {0, 1, 2}, option), 2);
    EXPECT_EQ(Run("P2PCalculator", {0, 64}, option), 10);
    EXPECT_EQ(Run("P2PCalculator", {2147483648u, 1}, option), 10);
    EXPECT_EQ(Run("P2PCalculator", {0, 1}, OneSize(0, 4096)), 12);
    EXPECT_EQ(Run("P2PCalculator", {0, 1}, OneSize(1, 0)), 20);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(Calls("tmcrtMemcpyAsync"), 0u);
}

TEST_F(BandwidthSim, PeerTestNeedsTheWholeRuntimeLibrary)
{
    Use(Machine("training-740a"), {"rtEnableP2P"});
    EXPECT_EQ(Run("P2PCalculator", {0, 1}, OneSize(1, 4096)), 19);
}

TEST_F(BandwidthSim, PeerCopyThatNeverArrivesFailsTheSample)
{
    // The runtime accepts the two timed copies of the first sample but
    // never performs them.
    Use(Machine("training-740a", {{{"function", "tmcrtMemcpyAsync"}, {"result", 0}, {"count", 2}}}));
    TpbTestBandwidthOption option = OneSize(1, 8388608);
    option.skipWarmUp = true;
    EXPECT_EQ(Run("P2PCalculator", {0, 1}, option), 2);
    // Both records, neither with a figure; the failure says where.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].entryCount, 0);
    EXPECT_EQ(results[1].entryCount, 0);
    EXPECT_EQ(P2PSampleFailure(2), "the data copied to device 1 did not arrive");
    ExpectNothingLeaked();
}

// The check compares with what the source was filled with: a destination
// holding zeros where the source ends in 'a' does not pass, although a
// source may hold either byte somewhere.
TEST_F(BandwidthSim, PeerDataCheckComparesWithTheSourcePattern)
{
    Use(Machine("training-740a"));
    ASSERT_EQ(MidDmaRunTimeInit(), 0);
    const uint32_t size = 4194304;
    void* destination = nullptr;
    ASSERT_EQ(P2PCalculator::P2pCreateMemRT(1, size, &destination, false, false), 0);
    void* host = nullptr;
    ASSERT_EQ(TMCClass::GetInstance().tmcrtMallocHost(&host, size), 0);
    void* stream = nullptr;
    ASSERT_EQ(TMCClass::GetInstance().tmcrtCreateStream(&stream), 0);
    const RuntimeWait wait{"The read-back of the copy", 1, std::chrono::seconds(60), nullptr};
    int given = 0;

    // A fresh destination holds the mark, which no source holds.
    EXPECT_FALSE(P2PCalculator::TestChkDataValidForP2pCpy(1, host, destination, size, stream, false, wait, given));
    EXPECT_EQ(static_cast<uint8_t*>(host)[0], P2P_UNWRITTEN_MARK);
    ASSERT_EQ(TMCClass::GetInstance().tmcrtMemset(destination, size, 0, size), 0);
    EXPECT_FALSE(P2PCalculator::TestChkDataValidForP2pCpy(1, host, destination, size, stream, false, wait, given));
    EXPECT_TRUE(P2PCalculator::TestChkDataValidForP2pCpy(1, host, destination, size, stream, true, wait, given));
    ASSERT_EQ(TMCClass::GetInstance().tmcrtMemset(destination, size, 'a', size), 0);
    EXPECT_FALSE(P2PCalculator::TestChkDataValidForP2pCpy(1, host, destination, size, stream, false, wait, given));

    // A source as the unidirectional pass fills it reads back as expected.
    void* source = nullptr;
    ASSERT_EQ(P2PCalculator::P2pCreateMemRT(0, size, &source, true, false), 0);
    EXPECT_TRUE(P2PCalculator::TestChkDataValidForP2pCpy(0, host, source, size, stream, false, wait, given));
    EXPECT_EQ(given, 0);

    EXPECT_EQ(TMCClass::GetInstance().tmcrtDestroyStream(stream), 0);
    EXPECT_EQ(TMCClass::GetInstance().tmcrtFreeHost(host), 0);
    EXPECT_EQ(TMCClass::GetInstance().tmcrtFree(destination), 0);
    EXPECT_EQ(TMCClass::GetInstance().tmcrtFree(source), 0);
}
