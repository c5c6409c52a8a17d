// The bandwidth service on simulated machines: the P2P units and refused
// pairs, the all-pairs matrix and its failures, the watchdog.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <regex>
#include <vector>

#include "Service/bandwidth_service.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "timing.hpp"
#include "bandwidth_sim_util.h"
#include "sim_machine.h"

namespace {

using bandwidth_test::Calls;
using bandwidth_test::Machine;
using bandwidth_test::OneSize;

constexpr int DIM = HardwareManager::MAX_DEVICES;

class BandwidthService : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }

    std::unique_ptr<double[]> uni{new double[DIM * DIM]()};
    std::unique_ptr<double[]> bi{new double[DIM * DIM]()};
    std::unique_ptr<TpbP2PBandwidthReport> report = AllocateZeroed<TpbP2PBandwidthReport>();
};

// bandwidth x time of a P2P entry: the bytes over the divisor.
double Product(const TpbBandwidthResult& result)
{
    return result.entries[0].bandwidth * result.entries[0].elapsedTime;
}

} // namespace

TEST_F(BandwidthService, PairFiguresOnOtherCardsAreBy1024)
{
    sim_test::UseMachine(Machine("training-740a", nlohmann::json::array(), 2));
    const TpbTestBandwidthOption option = OneSize(1, 65536);
    Service::BandWidthService service(0, &option);
    ASSERT_EQ(service.StartP2PTest(1, report.get()), 0);
    EXPECT_FALSE(service.option.skipWarmUp);
    EXPECT_NEAR(Product(report->pairs[0].unidirectional.results[0]), 65536.0 / 1024, 1e-6);
    EXPECT_NEAR(Product(report->pairs[0].bidirectional.results[0]), 2 * 65536.0 / 1024, 1e-6);
}

TEST_F(BandwidthService, PairFiguresOnBf16CardsAreBy1000)
{
    sim_test::UseMachine(Machine("a2-server", nlohmann::json::array(), 2));
    const TpbTestBandwidthOption option = OneSize(1, 65536);
    Service::BandWidthService service(1, &option);
    ASSERT_EQ(service.StartP2PTest(0, report.get()), 0);
    EXPECT_NEAR(Product(report->pairs[0].unidirectional.results[0]), 65536.0 / 1000, 1e-6);
}

TEST_F(BandwidthService, AxServerRefusesPairsAcrossItsHalves)
{
    nlohmann::json machine = Machine("a2-server", nlohmann::json::array(), 2);
    machine["defaults"]["board_id"] = 80; // card type 17
    sim_test::UseMachine(machine);
    const TpbTestBandwidthOption option = OneSize(1, 4096);
    Service::BandWidthService service(3, &option);
    // The caller shows the refusal, in the output format's way.
    testing::internal::CaptureStdout();
    EXPECT_EQ(service.StartP2PTest(12, report.get()), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(service.refusal, "740B AX 8 pcs copy is not supported.!!");
    EXPECT_TRUE(probe_test::RunLogHas("740B AX 8 pcs copy is not supported.!!"));
    EXPECT_EQ(report->pairCount, 0);
    EXPECT_EQ(sim_test::CallCount("rtEnableP2P"), 0u);
}

// Every ordered pair is measured with the matrix's own options; a failed
// pair counts (not only the last one) and leaves its cells empty.
TEST_F(BandwidthService, MatrixMeasuresEveryPairAndReportsAnEarlierFailure)
{
    sim_test::UseMachine(
        Machine("training-740a", {{{"function", "rtEnableP2P"}, {"result", 107001}, {"count", 1}}}, 2));
    const TpbTestBandwidthOption option = OneSize(5, 1024);
    Service::BandWidthService service(0, &option);
    EXPECT_EQ(service.StartP2PTestAllDevices(uni.get(), bi.get(), report.get()), 11);
    EXPECT_TRUE(probe_test::RunLogHas("TpbTestP2PBandwidth failed, srcDeviceId(0) dstDeviceId(1), ret = 11"));
    EXPECT_TRUE(service.matrixMeasured);
    EXPECT_EQ(service.option.executeTimes, 3u);
    EXPECT_EQ(service.option.dataSize, 134217728u);
    EXPECT_TRUE(service.option.skipWarmUp);
    EXPECT_EQ(uni[0 * DIM + 1], 0);
    EXPECT_EQ(bi[0 * DIM + 1], 0);
    EXPECT_EQ(uni[0], 0);
    // The report holds the last pair, (1, 0), in 10^6 bytes per second.
    EXPECT_GT(uni[1 * DIM + 0], 0);
    EXPECT_DOUBLE_EQ(uni[1 * DIM + 0], report->pairs[0].unidirectional.results[0].entries[0].bandwidth / 1024);
    EXPECT_DOUBLE_EQ(bi[1 * DIM + 0], report->pairs[0].bidirectional.results[0].entries[0].bandwidth / 1024);
    // Three samples of two 64 MiB halves per mode, no warm-up.
    EXPECT_EQ(Calls("tmcrtMemcpyAsync", "D0#\\d+, 67108864, D1#\\d+, 67108864, 3,"), 3u * 2 * 2);
}

TEST_F(BandwidthService, MatrixOnA2TrainingCardsUsesLargerCopies)
{
    // Host memory is refused, so each pair stops after its device memory.
    sim_test::UseMachine(Machine("a2-server", {{{"function", "tmcrtMallocHost"}, {"result", 200000}}}, 2));
    const TpbTestBandwidthOption option = OneSize(1, 1024);
    Service::BandWidthService service(0, &option);
    EXPECT_EQ(service.StartP2PTestAllDevices(uni.get(), bi.get(), report.get()), 2);
    EXPECT_TRUE(probe_test::RunLogHas("Set Corvane A2 training series device option"));
    // Source 0: halves of 512 MiB; source 1: halves of 256 MiB.
    EXPECT_EQ(Calls("rtMalloc", "ptr, 268435456, 16\\)"), 2u);
    EXPECT_EQ(Calls("rtMalloc", "ptr, 134217728, 16\\)"), 2u);
    EXPECT_EQ(uni[1], 0);
}

TEST_F(BandwidthService, WatchdogReportsALongTest)
{
    sandbox::TempDir temp;
    const std::string configDir = probe_test::PrivateConfigDirectory(temp.Path());
    ASSERT_FALSE(configDir.empty());
    sandbox::WriteFile(configDir + "/config.json", R"({"TimeOut": {"BandWidth": 3}})", 0600);
    // Eighty copies of 2 MiB at 40 MB/s take more than 4 s, each of them a
    // small part of the 3 s that bound one copy: a busy host that holds a
    // copy back for a second does not make it a stall.
    nlohmann::json machine = Machine("duo-2card", nlohmann::json::array(), 1);
    machine["runtime"]["links"]["h2d"] = {{"gbps", 0.04}, {"latency_us", 0}};
    sim_test::UseMachine(machine);
    const TpbTestBandwidthOption option = OneSize(80, 2097152);
    auto h2d = AllocateZeroed<TpbBandwidthReport>();
    Service::BandWidthService service(0, &option);
    ASSERT_EQ(service.StartH2DTest(h2d.get()), 0);
    EXPECT_TRUE(probe_test::RunLogHas("Bandwidth test timeout."));
    // Never faster than the link, in any build; not much slower where
    // timings are compared (a loaded host only makes it slower).
    EXPECT_LT(h2d->results[0].entries[0].bandwidth, 0.0404);
    if (sandbox::kTimingChecks) {
        EXPECT_GT(h2d->results[0].entries[0].bandwidth, 0.01);
    }
}

TEST_F(BandwidthService, TestAllStopsAtTheFirstFailure)
{
    sim_test::UseMachine(Machine("duo-2card", {{{"function", "tmcrtMemcpy"}, {"result", 507899}}}, 1));
    const TpbTestBandwidthOption option = OneSize(1, 200000);
    auto d2d = AllocateZeroed<TpbBandwidthReport>();
    auto d2h = AllocateZeroed<TpbBandwidthReport>();
    auto h2d = AllocateZeroed<TpbBandwidthReport>();
    Service::BandWidthService service(0, &option);
    EXPECT_EQ(service.StartTestAll(d2d.get(), d2h.get(), h2d.get(), report.get()), 2);
    EXPECT_EQ(d2d->resultCount, 1);
    // The failed test's record counts its failed copies; no figure.
    ASSERT_EQ(d2h->resultCount, 1);
    EXPECT_EQ(d2h->results[0].entries[0].bandwidth, 0);
    EXPECT_EQ(d2h->results[0].entries[0].copies, 2u);
    EXPECT_EQ(d2h->results[0].entries[0].failedCopies, 2u);
    EXPECT_EQ(h2d->resultCount, 0);
    EXPECT_TRUE(probe_test::RunLogHas("StartTestAll: d2h bandwidth ret=2error!"));
    EXPECT_EQ(sim_test::CallCount("tmcrtMemcpy"), 2u);
}
