// Parts of the bandwidth output that the end-to-end runs do not reach: the
// P2P matrix over device ids that are not 0..n-1, the D2D size in GB, the
// report checks of the printers, and the notice of the host copies on the
// 520B family (whose command line offers no test type).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Cli/CliCmdProc/StressTesting/cli_bandwidth_testing_proc.h"
#include "Cli/CliCmdProc/cli_output_common.h"
#include "captured_stdout.hpp"
#include "probe_test_support.hpp"
#include "sim_machine.h"

namespace {

constexpr int DIM = HardwareManager::MAX_DEVICES;

class BandwidthOutput : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }

    void UseA2Server(int boardId)
    {
        nlohmann::json machine = sim_test::LoadMachine("a2-server");
        machine["defaults"]["board_id"] = boardId;
        sim_test::UseMachine(machine);
    }
};

} // namespace

// Cells belong to device ids, whatever their position in the list; pairs the
// board refuses and pairs that were not measured show "NA".
TEST_F(BandwidthOutput, MatrixCellsFollowTheDeviceIds)
{
    UseA2Server(80); // card type 17: 0..7 and 8.. meet only as mirror pairs
    std::unique_ptr<double[]> matrix(new double[DIM * DIM]());
    matrix[0 * DIM + 1] = 1.5;
    matrix[1 * DIM + 0] = 2.25;
    matrix[1 * DIM + 9] = 3;
    matrix[0 * DIM + 9] = 4; // refused pair: never shown
    testing::internal::CaptureStdout();
    OutputP2PBandwidthInMatrixFormat({0, 1, 9, 70}, matrix.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "   D\\D   0     1     9     70    \n"
                                                      "   0     ***   1.50  NA    NA    \n"
                                                      "   1     2.25  ***   3.00  NA    \n"
                                                      "   9     NA    NA    ***   NA    \n"
                                                      "   70    NA    NA    NA    ***   \n"
                                                      "\n\n");
}

TEST_F(BandwidthOutput, D2DSizeInGigabytesOnKernelCards)
{
    UseA2Server(48); // card type 13, 25 AI cores
    float size = 0;
    EXPECT_TRUE(Get6350bOr520bDataSize(size, 0));
    EXPECT_EQ(DoubleToFixedString(size, 2), "26.21");
    EXPECT_FLOAT_EQ(size, 25.0f * 512 * 512 * 2000 * 2 / 1e9f);
}

TEST_F(BandwidthOutput, D2DSizeOfThe520BFamily)
{
    sim_test::UseMachine(sim_test::LoadMachine("a2-480"));
    float size = 0;
    EXPECT_TRUE(Get6350bOr520bDataSize(size, 0));
    EXPECT_FLOAT_EQ(size, 0.97f);
}

TEST_F(BandwidthOutput, PrintersRefuseIncompleteReports)
{
    sim_test::UseMachine(sim_test::LoadMachine("duo-2card"));
    float size = 0;
    EXPECT_FALSE(Get6350bOr520bDataSize(size, 0));
    EXPECT_EQ(size, 0);

    auto report = AllocateZeroed<TpbBandwidthReport>();
    report->resultCount = 1;
    report->results[0].deviceId = 2;
    report->results[0].entryCount = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CliOutputTestH2DBwResult(report.get(), 3), 10);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Host to Device Test\n");
    EXPECT_TRUE(probe_test::RunLogHas("CliOutputTestBwCommon: title print fail."));

    auto pair = AllocateZeroed<TpbP2PBandwidthReport>();
    pair->pairCount = 1;
    pair->pairs[0].unidirectional.resultCount = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CliOutputTestP2PBwResult(pair.get()), 2);
    pair->pairCount = 2;
    EXPECT_EQ(CliOutputTestP2PBwResult(pair.get()), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(DoubleToFixedString(1.005, 6), "1.005000");
}

// The 520B family copies neither from host to device nor back: a test of
// those copies is a notice and no failure, in JSON the one document's
// warning beside no tests.
TEST_F(BandwidthOutput, HostCopyTestsOfThe520BFamilyAreANotice)
{
    sim_test::UseMachine(sim_test::LoadMachine("a2-480"));
    const std::string notice = "The product is not support d2h or h2d.";
    for (const int type : {BW_TEST_H2D, BW_TEST_D2H}) {
        BandwidthTestParam param{};
        param.testType = type;
        SetOutputFormat("normal");
        EXPECT_EQ(probe_cli_test::Captured([&param] { EXPECT_EQ(CliTestBwProc(param), 0); }), notice + "\n");
        SetOutputFormat("json");
        const std::string out = probe_cli_test::Captured([&param] { EXPECT_EQ(CliTestBwProc(param), 0); });
        ASSERT_TRUE(nlohmann::json::accept(out)) << out;
        EXPECT_EQ(nlohmann::json::parse(out),
                  nlohmann::json({{"bandwidths", nlohmann::json::array()}, {"warnings", {notice}}}));
    }
    SetOutputFormat("normal");
}
