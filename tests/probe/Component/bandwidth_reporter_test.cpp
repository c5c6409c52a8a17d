// The bandwidth reporters of the fault diagnosis on simulated machines:
// which tests run per card family, the units handed on, what a failure
// leaves in the caller's record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Component/Memory/computing_bw_info_reporter.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/chip.h"
#include "Middleware/Bandwidth2/d2d_calculator.h"
#include "probe_test_support.hpp"
#include "bandwidth_sim_util.h"
#include "sim_machine.h"

namespace {

using bandwidth_test::Machine;

// The mark is not zero, so a field that was written with zero can be told from one that was never
// written.
constexpr uint8_t UNTOUCHED = 0x5C;

// Fills a new record with the mark byte. It overwrites the raw bytes of T, so it suits plain data
// records only.
template <typename T> std::unique_ptr<T> Marked()
{
    auto record = AllocateZeroed<T>();
    std::memset(record.get(), UNTOUCHED, sizeof(T));
    return record;
}

// Compares every byte of the record, padding included, so a single changed byte counts as a write.
bool Untouched(const TpbBandwidthResult& result)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&result);
    for (size_t i = 0; i < sizeof(result); ++i) {
        if (bytes[i] != UNTOUCHED) {
            return false;
        }
    }
    return true;
}

class BandwidthReporter : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }

    int CardType()
    {
        int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
        // ASSERT macros work only in functions that return void. A failure is therefore recorded
        // here and the test goes on with whatever cardType holds.
        EXPECT_EQ(HardwareManager::GetFirstCardType(&cardType), 0);
        return cardType;
    }
};

} // namespace

TEST_F(BandwidthReporter, MeasuresTheThreeTestsWithOneSize)
{
    sim_test::UseMachine(Machine("duo-2card"));
    auto out = Marked<ComputingBwInfo>();
    // The arguments are the device, the number of executions and the size in bytes; the results
    // below carry all three.
    Component::ComputingBwInfoReporter reporter(1, 2, 200000);
    ASSERT_EQ(reporter.GetComputingBwInfo(1, *out, CardType()), 0);
    EXPECT_EQ(out->deviceId, 1);
    // One call fills all three results, each with a single entry because a single size was given.
    for (const TpbBandwidthResult* result : {&out->d2d, &out->d2h, &out->h2d}) {
        EXPECT_EQ(result->deviceId, 1);
        EXPECT_EQ(result->executeTimes, 2);
        EXPECT_EQ(result->entryCount, 1);
        EXPECT_EQ(result->entries[0].size, 200000u);
        EXPECT_GT(result->entries[0].bandwidth, 0);
    }
    // The D2D figure as the calculator gives it (the command's doubling is
    // not applied): bytes / 2^30 per halved second.
    EXPECT_NEAR(out->d2d.entries[0].bandwidth * out->d2d.entries[0].elapsedTime / 1e6 * 1073741824.0, 200000,
                200000 * 1e-5);
}

TEST_F(BandwidthReporter, The520BFamilyGetsTheD2DTestOnly)
{
    sim_test::UseMachine(Machine("a2-480"));
    // The path is set before the reporter is built and the measurement starts, and it points to
    // the simulated directory.
    setenv("TAMRIX_OPP_PATH", TAMRIX_SIM_OPP_DIR, 1);
    auto out = Marked<ComputingBwInfo>();
    Component::ComputingBwInfoReporter reporter(0, 1, 4096);
    ASSERT_EQ(reporter.GetComputingBwInfo(0, *out, CardType()), 0);
    EXPECT_GT(out->d2d.entries[0].bandwidth, 0);
    // The mark is intact in both host results, so they are not even zeroed when their tests are
    // left out for this family.
    EXPECT_TRUE(Untouched(out->d2h));
    EXPECT_TRUE(Untouched(out->h2d));
    // No tmcrtMemcpy call is made at all, so no host copy was started and discarded.
    EXPECT_EQ(sim_test::CallCount("tmcrtMemcpy"), 0u);
}

TEST_F(BandwidthReporter, FailureKeepsWhatWasMeasuredBefore)
{
    // Only tmcrtMemcpy fails. The device-to-device test still succeeds on device 0 below, so it
    // does not depend on that call.
    sim_test::UseMachine(Machine("duo-2card", {{{"function", "tmcrtMemcpy"}, {"result", 507899}}}));
    auto out = Marked<ComputingBwInfo>();
    Component::ComputingBwInfoReporter reporter(0, 1, 200000);
    EXPECT_EQ(reporter.GetComputingBwInfo(70, *out, CardType()), 10);
    // The device id is written before the first test, so it is there even when that test fails.
    EXPECT_EQ(out->deviceId, 70);
    EXPECT_TRUE(Untouched(out->d2d));
    EXPECT_TRUE(probe_test::RunLogHas("GetTestD2DBandwidth test failed on deviceId 70 error code: 10"));

    // Host copies fail: the D2D result stays, H2D is the failing test, whose
    // record counts the copies that failed and holds no figure.
    EXPECT_EQ(reporter.GetComputingBwInfo(0, *out, CardType()), 2);
    EXPECT_GT(out->d2d.entries[0].bandwidth, 0);
    EXPECT_EQ(out->h2d.entries[0].bandwidth, 0);
    EXPECT_EQ(out->h2d.entries[0].copies, 2u);
    EXPECT_EQ(out->h2d.entries[0].failedCopies, 2u);
    EXPECT_TRUE(Untouched(out->d2h));
    EXPECT_TRUE(probe_test::RunLogHas("GetTestH2DBandwidth test failed on deviceId 0 error code: 2"));
    EXPECT_TRUE(probe_test::RunLogHas("Failed to bind the affinity CPU."));
}

TEST_F(BandwidthReporter, PairFiguresStayInMegabytesPerSecond)
{
    sim_test::UseMachine(Machine("training-740a"));
    auto out = Marked<ComputingP2PBwInfo>();
    // The arguments are the source, the destination, the number of executions and the size in
    // bytes.
    Component::ComputingP2PBwInfoReporter reporter(3, 2, 1, 65536);
    ASSERT_EQ(reporter.GetComputingP2PBwInfo(3, 2, *out), 0);
    EXPECT_EQ(out->srcDeviceId, 3);
    EXPECT_EQ(out->dstDeviceId, 2);
    // Within the pair's record, a single result carries the destination device, not the source.
    EXPECT_EQ(out->unidirectional.deviceId, 2);
    const TpbBandwidthEntry& uni = out->unidirectional.entries[0];
    const TpbBandwidthEntry& bi = out->bidirectional.entries[0];
    // The time is in microseconds, and bytes per microsecond equal megabytes per second. The
    // product therefore gives back the 65536 bytes with no further factor.
    EXPECT_NEAR(uni.bandwidth * uni.elapsedTime, 65536, 1e-3);
    // Both directions count in the bidirectional figure, so its product is twice the size.
    EXPECT_NEAR(bi.bandwidth * bi.elapsedTime, 2 * 65536, 1e-3);
}

TEST_F(BandwidthReporter, RefusedPairLeavesTheResultsUnwritten)
{
    sim_test::UseMachine(Machine("inference-5210"));
    auto out = Marked<ComputingP2PBwInfo>();
    Component::ComputingP2PBwInfoReporter reporter(0, 1, 3, 4096);
    EXPECT_EQ(reporter.GetComputingP2PBwInfo(0, 1, *out), 11);
    // The pair's ids are filled in although the test is refused. Valid ids are thus no sign of
    // valid results; the return code is.
    EXPECT_EQ(out->srcDeviceId, 0);
    EXPECT_EQ(out->dstDeviceId, 1);
    EXPECT_TRUE(Untouched(out->unidirectional));
    EXPECT_TRUE(Untouched(out->bidirectional));
    EXPECT_TRUE(probe_test::RunLogHas("TpbTestP2PBandwidth test failed on srcDeviceId 0 error code: 11"));
}

TEST_F(BandwidthReporter, ConstructionFillsOnlyMissingNames)
{
    // One name is removed and another is given a different creator before the reporter is built.
    // Its constructor has to restore the first and leave the second alone.
    Reflection::GetClassRegistry().erase("P2PCalculator");
    Reflection::GetClassRegistry()["H2DCalculator"] = BandwidthCalculator::CreateD2DCalculator;
    Component::ComputingBwInfoReporter reporter(0, 1, 1);
    EXPECT_EQ(Reflection::GetClassRegistry().count("P2PCalculator"), 1u);
    EXPECT_EQ(Reflection::GetClassRegistry().at("H2DCalculator"), BandwidthCalculator::CreateD2DCalculator);
}

TEST_F(BandwidthReporter, LibrariesMustBeReady)
{
    sim_test::UseMachine(Machine("duo-2card"), {"zvcl_get_card_list"});
    auto out = Marked<ComputingBwInfo>();
    Component::ComputingBwInfoReporter reporter(0, 1, 4096);
    EXPECT_EQ(reporter.BandwidthReporterInit(), 19);
    // The card type is given as a constant because asking for it needs the card list, which this
    // setup affects.
    const int cardType = 33;
    // The code from the initialisation is passed on unchanged.
    EXPECT_EQ(reporter.GetComputingBwInfo(0, *out, cardType), 19);
    // The record was filled with the mark, so a 0 here proves that the id was written before the
    // initialisation failed.
    EXPECT_EQ(out->deviceId, 0);
}
