// The figures of the compute-power and power tests that need no device: the
// flops formula, the reference table, the AI-core usage smoother and the
// card averages of a power report.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Component/Capbility/computing_cap_reporter.h"
#include "Component/Capbility/device_realtime_state_reporter.h"
#include "Component/Capbility/flop_calculator.h"

using namespace Component::Capbility;

TEST(FlopsFigure, CubePassOfTrainingAndInferenceChips)
{
    int64_t loops = 0;
    // Card type 5 (740 A, chip type 2): the kernel loops a tenth.
    EXPECT_NEAR(FlopCalculator::CubeFigure(32, 2, 5, 0, 60, 1000, loops), 402.653, 0.001);
    EXPECT_EQ(loops, 192000000);
    // The 520 chip (type 0) loops the whole count.
    EXPECT_NEAR(FlopCalculator::CubeFigure(2, 0, 3, 0, 60, 1000, loops), 251.658, 0.001);
    EXPECT_EQ(loops, 120000000);
    // int8: k = 64 on the 520B, on card type 34 and off the inference chips.
    EXPECT_NEAR(FlopCalculator::CubeFigure(2, 0, 3, 2, 60, 1000, loops), 251.658, 0.001);
    EXPECT_NEAR(FlopCalculator::CubeFigure(2, 1, 2, 2, 60, 1000, loops), 503.316, 0.001);
    EXPECT_NEAR(FlopCalculator::CubeFigure(32, 2, 5, 2, 60, 1000, loops), 805.306, 0.001);
    // fp32: 128 x 64 x 32; hf32: 256 x 128 x 32.
    EXPECT_NEAR(FlopCalculator::CubeFigure(20, 10, 34, 3, 60, 2000, loops), 314.573, 0.001);
    EXPECT_NEAR(FlopCalculator::CubeFigure(20, 10, 34, 4, 60, 2000, loops), 1258.291, 0.001);
}

TEST(FlopsFigure, CardType34AddsItsWholeVectorPass)
{
    int64_t cubeLoops = 0;
    int64_t vectorLoops = 0;
    const float cube = FlopCalculator::CubeFigure(20, 10, 34, 0, 60, 2000, cubeLoops);
    const float vector = FlopCalculator::VectorFigure(20, 34, 0, 60, 2000, vectorLoops);
    EXPECT_NEAR(cube, 1258.291, 0.001);
    EXPECT_NEAR(vector, 78.624, 0.001);
    EXPECT_NEAR(cube + vector, 1336.915, 0.001);
    EXPECT_EQ(cubeLoops, 1200000000);
    EXPECT_EQ(vectorLoops, 2400000000);
    // Elsewhere both are a tenth, and bf16, fp32, hf32 vectors are half as long.
    EXPECT_NEAR(FlopCalculator::VectorFigure(20, 13, 1, 60, 2000, vectorLoops), 3.9312, 0.0001);
    EXPECT_EQ(vectorLoops, 240000000);
}

TEST(FlopsReference, TableAndColumns)
{
    const auto& table = FlopsReferenceTable();
    EXPECT_EQ(table.size(), 15u);
    EXPECT_EQ(table.at(13), (std::array<int32_t, 5>{402, 106, 200, 757, 390}));
    EXPECT_EQ(table.at(22), table.at(14));
    EXPECT_EQ(table.count(7) + table.count(25), 0u);
    EXPECT_EQ(FlopsReferenceColumn(0), 0u);
    EXPECT_EQ(FlopsReferenceColumn(3), 1u);
    EXPECT_EQ(FlopsReferenceColumn(4), 2u);
    EXPECT_EQ(FlopsReferenceColumn(2), 3u);
    EXPECT_EQ(FlopsReferenceColumn(1), 4u);
    EXPECT_EQ(FlopsReferenceColumn(9), 0u);
}

class UsageSmoother : public ::testing::Test {
protected:
    void TearDown() override { AiCoreUsageSmoother::Release(); }

    uint32_t Smooth(AiCoreUsageSmoother& smoother, uint32_t usage, int32_t card = 0)
    {
        AiCoreUsageSmoothWithPre(smoother, card, usage);
        return usage;
    }
};

TEST_F(UsageSmoother, WindowFollowsTheInterval)
{
    const int32_t windows[] = {4, 2, 1, 1, 0};
    for (int32_t interval = 1; interval <= 5; ++interval) {
        EXPECT_EQ(AiCoreUsageSmoother::GetInstance(interval)->window, windows[interval - 1]);
        AiCoreUsageSmoother::Release();
    }
    AiCoreUsageSmoother* smoother = AiCoreUsageSmoother::GetInstance(2);
    EXPECT_EQ(AiCoreUsageSmoother::GetInstance(5), smoother);
    EXPECT_EQ(AiCoreUsageSmoother::Current(), smoother);
    AiCoreUsageSmoother::Release();
    EXPECT_EQ(AiCoreUsageSmoother::Current(), nullptr);
}

TEST_F(UsageSmoother, ShowsTheHighestOfTheIntervalAndTheWindow)
{
    AiCoreUsageSmoother& smoother = *AiCoreUsageSmoother::GetInstance(1);
    EXPECT_EQ(Smooth(smoother, 30), 30u);
    EXPECT_EQ(Smooth(smoother, 90), 90u);
    EXPECT_EQ(Smooth(smoother, 10), 90u);
    // Another card has a slot of its own.
    EXPECT_EQ(Smooth(smoother, 5, 1), 5u);
    for (int interval = 0; interval < 4; ++interval) {
        smoother.PushCurrentMax();
        EXPECT_EQ(Smooth(smoother, 20), 90u) << interval;
    }
    smoother.PushCurrentMax();
    EXPECT_EQ(Smooth(smoother, 20), 20u);
    // "Not available" is the largest value and stays while it is remembered.
    EXPECT_EQ(Smooth(smoother, TPB_USAGE_NOT_AVAILABLE), TPB_USAGE_NOT_AVAILABLE);
    smoother.PushCurrentMax();
    EXPECT_EQ(Smooth(smoother, 50), TPB_USAGE_NOT_AVAILABLE);
    // A seventeenth card is left as it is.
    EXPECT_EQ(Smooth(smoother, 7, 16), 7u);
}

TEST_F(UsageSmoother, IntervalOfFiveSecondsHasNoWindow)
{
    AiCoreUsageSmoother& smoother = *AiCoreUsageSmoother::GetInstance(5);
    EXPECT_EQ(Smooth(smoother, 80), 80u);
    smoother.PushCurrentMax();
    EXPECT_EQ(Smooth(smoother, 10), 10u);
}

TEST(PowerReportCard, AveragesAndChipRecords)
{
    std::vector<TpbDeviceBaseInfo> infos(2);
    infos[0].temperature = 45.7f;
    infos[1].temperature = 46.8f;
    infos[0].voltage = 0.8f;
    infos[1].voltage = 0.9f;
    std::memset(infos[1].chipName, 'x', sizeof(infos[1].chipName) - 1);
    infos[1].deviceId = 7;
    infos[1].indexInCard = 1;
    infos[1].aiCoreUsage = -1;
    TpbCardPowerInfo card{};
    DeviceRealTimeStateReporter::CopyDeviceInfo(card, infos);
    // Whole degrees after each chip: 45, then 91, over 2.
    EXPECT_EQ(card.temperature, 45);
    EXPECT_NEAR(card.voltage, 0.85f, 1e-6);
    EXPECT_EQ(card.chips[1].deviceId, 7);
    EXPECT_EQ(card.chips[1].chipIndex, 1);
    EXPECT_EQ(card.chips[1].aiCoreUsage, TPB_USAGE_NOT_AVAILABLE);
    EXPECT_EQ(std::string(card.chips[1].chipName, 31), std::string(31, 'x'));

    // More than 64 devices: 64 records.
    std::vector<TpbDeviceBaseInfo> many(70);
    for (size_t i = 0; i < many.size(); ++i) {
        many[i].deviceId = static_cast<int32_t>(i);
    }
    TpbCardPowerInfo big{};
    DeviceRealTimeStateReporter::CopyDeviceInfo(big, many);
    EXPECT_EQ(big.chips[63].deviceId, 63);
    TpbCardPowerInfo none{};
    DeviceRealTimeStateReporter::CopyDeviceInfo(none, {});
    EXPECT_EQ(none.temperature, 0);
    EXPECT_EQ(none.voltage, 0.0f);
}
