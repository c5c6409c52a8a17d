// The bandwidth business functions: the D2D figure adjustment, the P2P pairs
// the boards refuse, and the tests of one kind on simulated machines.
#include <gtest/gtest.h>

#include <sched.h>

#include <vector>

#include "Business/StressTesting/tpb_stress_testing.h"
#include "Middleware/Bandwidth2/base_calculator.h"
#include "probe_test_support.hpp"
#include "bandwidth_sim_util.h"
#include "sim_machine.h"

namespace {

using bandwidth_test::OneSize;

// A D2D calculator with fixed figures, for the adjustment.
class FixedD2D : public BandwidthCalculator::BaseCalculator {
public:
    const std::string& GetClassName() const override { return name; }
    int Init(const std::vector<uint32_t>&, const TpbTestBandwidthOption&) override { return 0; }
    // Ignores the option and answers with the same three entries each time, so any difference in a
    // report comes from the code under test. The first entry doubles past 1228, the second stays
    // below it, and the zero entry must remain zero.
    int Execute(const std::vector<uint32_t>& params, const TpbTestBandwidthOption&,
                std::vector<TpbBandwidthResult>& results) override
    {
        TpbBandwidthResult result{};
        // The first parameter is the device under test; at() throws if the list is empty.
        result.deviceId = static_cast<int32_t>(params.at(0));
        result.entryCount = 3;
        result.entries[0] = {1024, 700, 14, 0, 0};
        result.entries[1] = {2048, 600, 10, 0, 0};
        result.entries[2] = {4096, 0, 0, 0, 0};
        for (int i = 0; i < records; ++i) {
            results.push_back(result);
        }
        return 0;
    }
    // Static because the object is made through the class registry and the test has no pointer to
    // it. A test that changes the number must set it back.
    static int records;
    const std::string name = "D2DCalculator";
};
int FixedD2D::records = 1;

// The registry holds creation functions by class name, so this has to be a plain function. It
// returns a new object through the base type, and the object is the caller's to release.
Reflection::Object* CreateFixedD2D()
{
    return new FixedD2D();
}

} // namespace

// The figure is doubled, and a result of 1228 or more is folded to a value below 1228. The time
// grows by the ratio of the doubled to the folded figure: 614 gives 1228, folds to 1218, and the
// time 1218 becomes 1218 * 1228 / 1218 = 1228. For 600 the doubled 1200 needs no fold, so the time
// 50 stays. The size is not touched.
TEST(D2DAdjustment, DoublesAndFoldsBelow1228)
{
    struct Case {
        double bandwidth, time, adjusted, adjustedTime;
    };
    const Case cases[] = {
        {700, 1220, 1220, 1400}, // time scaled by 1400 / 1220
        {600, 50, 1200, 50},
        {614, 1218, 1218, 1228}, // 1228 folds to 1218
        {619, 1, 1228 - 10, 1238.0 / 1218},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TpbBandwidthEntry entry{64, c.bandwidth, c.time, 0, 0};
        AdjustD2DEntry(entry);
        EXPECT_DOUBLE_EQ(entry.bandwidth, c.adjusted) << c.bandwidth;
        EXPECT_DOUBLE_EQ(entry.elapsedTime, c.adjustedTime) << c.bandwidth;
        EXPECT_EQ(entry.size, 64u);
    }
}

// Positions 0 to 7 and 8 to 15 are the two halves. On the affected types 17 to 20 a pair across
// them is refused unless the positions differ by exactly 8: 3 and 11 pass, 3 and 12 do not, in
// either direction. Pairs within one half pass, as do a negative id and the types 16 and 21.
TEST(UnsupportedP2PPair, CrossingTheHalvesOfTheAxServers)
{
    struct Case {
        int source, destination, cardType;
        bool refused;
    };
    const Case cases[] = {
        {3, 11, 17, false}, {3, 12, 17, true},  {3, 12, 21, false}, {9, 2, 20, true},   {1, 5, 18, false},
        {12, 3, 19, true},  {11, 3, 18, false}, {8, 9, 17, false},  {-1, 9, 17, false}, {3, 12, 16, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUnsupportedP2PPair(c.source, c.destination, c.cardType), c.refused)
            << c.source << " " << c.destination << " " << c.cardType;
    }
}

class StressTesting : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }
};

TEST_F(StressTesting, D2DFiguresAreAdjustedOnCopyCardsOnly)
{
    sim_test::UseMachine(sim_test::LoadMachine("duo-2card"));
    // Replaces whatever is registered under this name, so the business function finds the fixed
    // calculator by its usual lookup. This has to happen before the bandwidth call.
    Reflection::GetClassRegistry()["D2DCalculator"] = CreateFixedD2D;
    // The report starts zeroed, so a count or figure found later was written by the call.
    auto report = AllocateZeroed<TpbBandwidthReport>();
    const TpbTestBandwidthOption option = OneSize(1, 1024);
    ASSERT_EQ(TpbTestD2DBandwidth(1, &option, report.get()), 0);
    EXPECT_EQ(report->resultCount, 1);
    EXPECT_EQ(report->results[0].deviceId, 1);
    EXPECT_DOUBLE_EQ(report->results[0].entries[0].bandwidth, 1220);
    // 700 doubles to 1400 and folds to 1220, so the time 14 is multiplied by 1400 / 1220, or about
    // 16.07.
    EXPECT_DOUBLE_EQ(report->results[0].entries[0].elapsedTime, 14.0 * 1400 / 1220);
    EXPECT_DOUBLE_EQ(report->results[0].entries[1].bandwidth, 1200);
    EXPECT_DOUBLE_EQ(report->results[0].entries[2].bandwidth, 0);

    // A calculator that answers 0 without its one record is a failure.
    FixedD2D::records = 2;
    // A fresh report is needed here: the first one already holds a count of 1 and could not show
    // that the failing call stores nothing.
    auto second = AllocateZeroed<TpbBandwidthReport>();
    EXPECT_EQ(TpbTestD2DBandwidth(1, &option, second.get()), 2);
    EXPECT_EQ(second->resultCount, 0);
    // The number is shared by every later FixedD2D in this process, so it goes back to one record.
    FixedD2D::records = 1;
}

// The calculator and its figures are the same as in the test before; only the machine differs. The
// values 700 and 14 must arrive unchanged, so the adjustment is decided by the card and not by the
// calculator.
TEST_F(StressTesting, D2DFiguresStayOnKernelCards)
{
    sim_test::UseMachine(sim_test::LoadMachine("a2-server"));
    Reflection::GetClassRegistry()["D2DCalculator"] = CreateFixedD2D;
    auto report = AllocateZeroed<TpbBandwidthReport>();
    const TpbTestBandwidthOption option = OneSize(1, 1024);
    ASSERT_EQ(TpbTestD2DBandwidth(0, &option, report.get()), 0);
    EXPECT_DOUBLE_EQ(report->results[0].entries[0].bandwidth, 700);
    EXPECT_DOUBLE_EQ(report->results[0].entries[0].elapsedTime, 14);
}

TEST_F(StressTesting, HostTestsBindTheCpuEvenWithoutOptions)
{
    sim_test::UseMachine(sim_test::LoadMachine("training-740a"));
    sim_test::MountFixtureTree();
    auto report = AllocateZeroed<TpbBandwidthReport>();
    // Device 5 sits on NUMA node 1 ("4-7" on this machine).
    EXPECT_EQ(TpbTestH2DBandwidth(5, nullptr, report.get()), 5);
    // The mask is read back for the calling thread. Although the call was refused with 5 for its
    // missing options, the binding had already happened: one CPU is left, the first of the node's
    // range.
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    EXPECT_EQ(CPU_COUNT(&set), 1);
    EXPECT_TRUE(CPU_ISSET(4, &set));
    // Device 0 moves the thread to CPU 0, so a later test replaces the earlier binding even though
    // the mask had been narrowed to CPU 4.
    EXPECT_EQ(TpbTestD2HBandwidth(0, nullptr, report.get()), 5);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    EXPECT_TRUE(CPU_ISSET(0, &set));
    EXPECT_EQ(TpbTestD2DBandwidth(0, nullptr, report.get()), 5);
    const TpbTestBandwidthOption option = OneSize(1, 1024);
    EXPECT_EQ(TpbTestD2HBandwidth(0, &option, nullptr), 5);
    EXPECT_EQ(TpbTestP2PBandwidth(0, 1, &option, nullptr), 5);
    // None of the refused calls, whether for missing options or a missing report, may reach a
    // copy.
    EXPECT_EQ(sim_test::CallCount("tmcrtMemcpy"), 0u);
}

// The copy test still runs and returns 0 with a real figure; only the log tells that the CPU was
// not bound. Binding affects the quality of the measurement and not whether it can be made.
TEST_F(StressTesting, AffinityFailureIsOnlyAWarning)
{
    // Without the sysfs tree the NUMA node cannot be read.
    sim_test::UseMachine(sim_test::LoadMachine("duo-2card"));
    auto report = AllocateZeroed<TpbBandwidthReport>();
    const TpbTestBandwidthOption option = OneSize(2, 200000);
    ASSERT_EQ(TpbTestH2DBandwidth(0, &option, report.get()), 0);
    EXPECT_TRUE(probe_test::RunLogHas("Failed to bind the affinity CPU."));
    EXPECT_EQ(report->resultCount, 1);
    EXPECT_GT(report->results[0].entries[0].bandwidth, 0);
}

// The pair records the source, while the result inside it carries the peer's id, 3. One call fills
// both directions, each with one result.
TEST_F(StressTesting, PeerPairFillsTheFirstPairEntry)
{
    sim_test::UseMachine(sim_test::LoadMachine("training-740a"));
    auto report = AllocateZeroed<TpbP2PBandwidthReport>();
    const TpbTestBandwidthOption option = OneSize(1, 4096);
    ASSERT_EQ(TpbTestP2PBandwidth(2, 3, &option, report.get()), 0);
    EXPECT_EQ(report->pairCount, 1);
    const TpbP2PPairResult& pair = report->pairs[0];
    EXPECT_EQ(pair.srcDeviceId, 2);
    // The pair's chip type has to agree with the one in its one-way result.
    EXPECT_EQ(pair.chipType, pair.unidirectional.results[0].chipType);
    EXPECT_EQ(pair.unidirectional.resultCount, 1);
    EXPECT_EQ(pair.bidirectional.resultCount, 1);
    EXPECT_EQ(pair.unidirectional.results[0].deviceId, 3);
    EXPECT_GT(pair.bidirectional.results[0].entries[0].bandwidth, 0);
    // The source is 2, so an id of 0 in the next pair shows that it was left as allocated.
    EXPECT_EQ(report->pairs[1].srcDeviceId, 0);
}

TEST_F(StressTesting, LibrariesMustBeComplete)
{
    // Leaving out a single function is enough to count as incomplete. The start-up gives 19, and
    // the bandwidth test passes on that code instead of measuring or answering with its own
    // failure.
    sim_test::UseMachine(sim_test::LoadMachine("duo-2card"), {"zvcl_get_card_list"});
    auto report = AllocateZeroed<TpbBandwidthReport>();
    const TpbTestBandwidthOption option = OneSize(1, 1024);
    EXPECT_EQ(TpbStressTestingInit(), 19);
    EXPECT_EQ(TpbTestD2DBandwidth(0, &option, report.get()), 19);
}
