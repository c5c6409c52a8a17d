// The HBM item and its stress workers on simulated training machines, one
// machine per test process: the isolated-row rules, the distribution rules
// of the ECC records, both chips of a two-chip card, findings that a later
// failure keeps, and the stress cycles with their registration, failures
// and stop.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Component/Diagnosis/hbm_diagnosis.h"
#include "Component/Diagnosis/hbm_stress.h"
#include "Middleware/DynamicLib/tmc_manager.h"
#include "Utils/stop_request.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "sim_machine.h"

using Json = nlohmann::json;
using namespace Component::Diagnosis;

namespace {

using Clock = std::chrono::steady_clock;

const char* const HIGH_RISK = "Device 0 (card 0) has high risks. You are advised to replace it with a spare part.";
const char* const UNSUPPORTED = "The current version mapping does not support hbm diagnosis.";

// The A2 training server cut to `cards` cards, changed by patch, with its
// operator package and an initialised runtime.
void Use(size_t cards, const std::function<void(Json&)>& patch = nullptr, const std::vector<std::string>& omit = {})
{
    probe_test::ClearLogDirectory();
    Json m = sim_test::LoadMachine("a2-server");
    // Keeps the first cards. The number must not exceed what the machine has, or the iterator
    // would pass the end of the list.
    m["cards"].erase(m["cards"].begin() + static_cast<long>(cards), m["cards"].end());
    // Runs after the cut, so a patch may index only the cards that are left.
    if (patch) {
        patch(m);
    }
    sim_test::UseMachine(m, omit);
    // The last argument overwrites a value from the caller's environment, which could otherwise
    // lead to another operator package.
    setenv("TAMRIX_OPP_PATH", TAMRIX_SIM_OPP_DIR, 1);
    // Comes last, because the runtime has to start on the machine that was just put in place.
    ASSERT_EQ(TmcManager::Initialize(TmcManager::InitializedFlag()), 0);
}

// Replaces the chip's whole "ecc_info", so no other ECC value of the machine file remains beside
// the row count.
void SetIsolatedRows(Json& chip, uint32_t rows)
{
    chip["ecc_info"] = {{"hbm", {{"history_isolated_rows", rows}}}};
}

// The record as a machine description holds it, for tests that go through the simulated library.
// Raw below builds the same four values as the library's struct, for tests that call the rules
// directly.
Json Record(uint32_t sid, uint32_t hbmc, uint32_t bank, uint32_t row)
{
    return {{"sid", sid}, {"hbmc", hbmc}, {"bank", bank}, {"row", row}};
}

zvcl_ecc_common_data Raw(uint32_t sid, uint32_t hbmc, uint32_t bank, uint16_t row)
{
    zvcl_ecc_common_data r{};
    r.hbmc = hbmc;
    r.row = row;
    // The bank sits in the low four bits and the sid above them: sid 1 and bank 9 give 0x19. The
    // shift binds tighter than the "|", so only the mask needs parentheses.
    r.bank_sid = (bank & 0x0Fu) | sid << 4;
    return r;
}

// Holds copies, because the item itself ends with RunItem while the test still looks at its words.
struct ItemRun {
    int ret;
    Json result;
    std::vector<std::string> words;
};

ItemRun RunItem(const Json& request = Json())
{
    HBMDiagnosis item;
    ItemRun run{0, {{"item_name", "hbm"}}, {}};
    run.ret = item.Execute(request, run.result);
    run.words = item.resultWords;
    return run;
}

} // namespace

// ------------------------------------------------------------ isolated rows

TEST(HbmItem, IsolatedRowCountsOnSixCards)
{
    // Card i (one device each) has rows[i] isolated rows.
    const uint32_t rows[] = {0, 5, 16, 20, 64, 70};
    // The counts sit on and beside the limits: 16 and 64 are the first values of their level, 20
    // and 70 lie above them, and 5 stands for any number of rows below 16. The lambda may capture
    // rows by reference, since Use calls it before it returns.
    Use(6, [&](Json& m) {
        for (size_t i = 0; i < 6; ++i) {
            SetIsolatedRows(m["cards"][i]["chips"][0], rows[i]);
        }
    });
    const ItemRun run = RunItem();
    EXPECT_EQ(run.ret, 0);
    EXPECT_EQ(run.result["item_result"], "EMERGENCY_WARN");
    // Card 0 adds nothing; a card already at EMERGENCY_WARN gets no lesser message.
    EXPECT_EQ(run.words, std::vector<std::string>({"IMPORTANT_WARN",                                      // 5
                                                   "IMPORTANT_WARN", "GENERAL_WARN",                      // 16
                                                   "IMPORTANT_WARN", "GENERAL_WARN",                      // 20
                                                   "EMERGENCY_WARN", "IMPORTANT_WARN", "GENERAL_WARN",    // 64
                                                   "EMERGENCY_WARN", "IMPORTANT_WARN", "GENERAL_WARN"})); // 70
    const std::string reboot = ", please reboot as soon as possible to eliminate the number of rows to be isolated.";
    const std::string high = " has high risks. You are advised to replace it with a spare part.";
    // One message per card, although a card can record up to three words: 5, 16 and 20 rows ask
    // for a reboot, 64 and 70 for a spare part. Card 0 has no rows and is not named.
    EXPECT_EQ(run.result["item_info"],
              Json({"Device 1 (card 1)" + reboot, "Device 2 (card 2)" + reboot, "Device 3 (card 3)" + reboot,
                    "Device 4 (card 4)" + high, "Device 5 (card 5)" + high}));
    EXPECT_TRUE(probe_test::RunLogHas("[Device 5 (card 5)],The number of isolated rows is greater than or equal to "
                                      "64, the isolated rows is: 70"));
    // Exactly 16 rows already count as reaching the limit.
    EXPECT_TRUE(probe_test::RunLogHas("[Device 2 (card 2)],The number of isolated rows is greater than or equal to "
                                      "16, the isolated rows is: 16"));
}

TEST(HbmItem, NoRowsAndNoRecordsPass)
{
    Use(2);
    const ItemRun run = RunItem();
    EXPECT_EQ(run.ret, 0);
    EXPECT_EQ(run.result, Json({{"item_name", "hbm"}, {"item_result", "PASS"}}));
    // One PASS for the whole item, not one for each of the two cards.
    EXPECT_EQ(run.words, std::vector<std::string>({"PASS"}));
}

TEST(HbmItem, BothChipsOfATwoChipCardAreReadEachWithItsOwnPosition)
{
    // The second chip is a copy with a PCI address of its own. Only the copy gets 70 rows, so
    // reading the first chip twice, or naming the wrong device, would show in the message.
    Use(1, [](Json& m) {
        Json second = m["cards"][0]["chips"][0];
        second["pcie"]["address"] = "0000:c2:00.0";
        SetIsolatedRows(second, 70);
        m["cards"][0]["chips"].push_back(second);
    });
    const ItemRun run = RunItem();
    EXPECT_EQ(run.ret, 0);
    EXPECT_EQ(run.result["item_result"], "EMERGENCY_WARN");
    // The second device of the card, named by its own id.
    EXPECT_EQ(run.result["item_info"],
              Json({"Device 1 (card 0) has high risks. You are advised to replace it with a spare part."}));
    // The calls are told apart by their leading arguments: card 0 with chip 0, then card 0 with
    // chip 1. Each position must be queried once.
    EXPECT_EQ(sim_test::MatchingCalls("zvcl_get_device_ecc_info", "0, 0,"), 1u);
    EXPECT_EQ(sim_test::MatchingCalls("zvcl_get_device_ecc_info", "0, 1,"), 1u);
}

TEST(HbmItem, NotATrainingMachine)
{
    probe_test::ClearLogDirectory();
    // Loads the machine without the helper Use, as neither a cut nor an operator package is needed
    // here.
    sim_test::UseCatalogueMachine("duo-2card");
    ASSERT_EQ(TmcManager::Initialize(TmcManager::InitializedFlag()), 0);
    const ItemRun run = RunItem();
    EXPECT_EQ(run.ret, 0);
    EXPECT_EQ(run.result["item_result"], "SKIP");
    // One message for each of the four devices; the last one, for device 3, stands for the wording
    // of all.
    ASSERT_EQ(run.result["item_info"].size(), 4u);
    EXPECT_EQ(run.result["item_info"][3], "The hbm diagnosis is only supported on training environment, but the card "
                                          "which device 3 located is Corvane 260I Duo");
    // The machine type is decided before any ECC data is asked for.
    EXPECT_EQ(sim_test::CallCount("zvcl_get_device_ecc_info"), 0u);
}

TEST(HbmItem, AFailedEccQueryFailsTheItemWithItsReasonAndTheNextDeviceIsRead)
{
    // The fault names no device, so it hits both cards. Two messages and two calls show that the
    // first failure does not end the loop over the devices.
    Use(2, [](Json& m) { m["faults"] = {{{"function", "zvcl_get_device_ecc_info"}, {"result", -8005}}}; });
    const ItemRun run = RunItem();
    EXPECT_EQ(run.ret, 2);
    EXPECT_EQ(run.result["item_result"], "FAIL");
    EXPECT_EQ(run.result["item_info"],
              Json({"Device 0 (card 0): the HBM ECC information can not be read, ret = -8005",
                    "Device 1 (card 1): the HBM ECC information can not be read, ret = -8005"}));
    EXPECT_EQ(sim_test::CallCount("zvcl_get_device_ecc_info"), 2u);
    EXPECT_TRUE(probe_test::RunLogHas("Call zvcl_get_device_ecc_info error ret= -8005, cardId= 0"));
}

TEST(HbmItem, AMissingEccQueryKeepsTheFindingsWrittenBefore)
{
    // The records of card 0 give a finding; then the isolated-row query is
    // missing from the library.
    Use(2,
        [](Json& m) {
            // Seventeen different rows, 100 to 116, in one bank: one more than the 16 that are
            // still tolerated, which makes card 0 a high risk.
            for (uint32_t row = 0; row < 17; ++row) {
                m["cards"][0]["ecc_records"].push_back(Record(0, 1, 3, 100 + row));
            }
        },
        {"zvcl_get_device_ecc_info"});
    const ItemRun run = RunItem();
    // A function that the library lacks gives FAIL as the result but 0 as the return value, unlike
    // a query that was made and failed, which returns 2. The text about the version appears once
    // although both devices lack the function.
    EXPECT_EQ(run.ret, 0);
    EXPECT_EQ(run.result["item_result"], "FAIL");
    EXPECT_EQ(run.result["item_info"], Json({HIGH_RISK, UNSUPPORTED}));
    // Both devices were tried.
    EXPECT_EQ(sim_test::CallCount("zvcl_get_multi_ecc_record_info"), 2u);
}

// ----------------------------------------------------- distribution rules

struct FeatureCase {
    const char* name;
    std::vector<zvcl_ecc_common_data> records;
    bool highRisk;
    const char* logLine;
};

// Rows that count up from 0x100, all with sid 0, hbmc 2 and bank 5. Sixteen of them end at 0x10F
// and differ in at most four bits, so they stay clear of the rule about rows that lie far apart.
std::vector<zvcl_ecc_common_data> RowsInOneBank(size_t count)
{
    std::vector<zvcl_ecc_common_data> records;
    for (size_t i = 0; i < count; ++i) {
        records.push_back(Raw(0, 2, 5, static_cast<uint16_t>(0x100 + i)));
    }
    return records;
}

// Free choice of rows, all with sid 1, hbmc 0 and bank 9, for the rule that compares the bits of
// row numbers.
std::vector<zvcl_ecc_common_data> Rows(std::initializer_list<uint16_t> rows)
{
    std::vector<zvcl_ecc_common_data> records;
    for (const uint16_t row : rows) {
        records.push_back(Raw(1, 0, 9, row));
    }
    return records;
}

TEST(HbmItem, DistributionRulesOfTheIsolatedRows)
{
    probe_test::ClearLogDirectory();
    std::vector<zvcl_ecc_common_data> duplicates = RowsInOneBank(16);
    // The same 16 rows once more: 32 records but still 16 different rows, so counting records
    // instead of rows would wrongly report them.
    const std::vector<zvcl_ecc_common_data> again = RowsInOneBank(16);
    duplicates.insert(duplicates.end(), again.begin(), again.end());
    // The limits differ in kind: more than 16 rows in a bank, at least 4 banks in an HBMC, at
    // least 4 HBMCs in a sid, more than 5 rows that lie far apart. The six far rows differ
    // pairwise in at least 5 bits, for example 0x0000 and 0x001F in exactly 5. The added 0x0001
    // differs from 0x0000 in one bit and from 0x001F in four, and the finding is gone. Four HBMCs
    // split over two sids are two in each and raise nothing.
    const std::vector<FeatureCase> cases = {
        {"16 rows", RowsInOneBank(16), false, ""},
        {"17 rows", RowsInOneBank(17), true,
         "[Device 7 (card 7)],The number of isolated rows in the same bank is greater than 16, the bank is: 5"},
        {"duplicates", duplicates, false, ""},
        {"3 banks", {Raw(0, 1, 1, 1), Raw(0, 1, 2, 1), Raw(0, 1, 3, 1)}, false, ""},
        {"4 banks",
         {Raw(0, 1, 1, 1), Raw(0, 1, 2, 1), Raw(0, 1, 3, 1), Raw(0, 1, 4, 1)},
         true,
         "[Device 7 (card 7)],The number of isolated banks in the same HBMC is greater than or equal to 4, the hbmc "
         "is: 1, "
         "the value is: 4"},
        {"4 hbmcs",
         {Raw(1, 1, 1, 1), Raw(1, 2, 1, 1), Raw(1, 3, 1, 1), Raw(1, 4, 1, 1)},
         true,
         "[Device 7 (card 7)],The number of isolated hbmcs in the same Sid is greater than or equal to 4, the Sid is: "
         "1, the "
         "value is: 4"},
        {"hbmcs of two sids", {Raw(0, 1, 1, 1), Raw(0, 2, 1, 1), Raw(1, 3, 1, 1), Raw(1, 4, 1, 1)}, false, ""},
        {"6 far rows", Rows({0x0000, 0x001F, 0x03E0, 0x7C00, 0xFFFF, 0x0F0F}), true,
         "[Device 7 (card 7)],The number of isolated rows over 5 bits different in the same bank is greater than 5, "
         "the "
         "bank is: 9, the value is: 6"},
        {"a near row", Rows({0x0000, 0x001F, 0x03E0, 0x7C00, 0xFFFF, 0x0F0F, 0x0001}), false, ""},
    };
    for (const FeatureCase& c : cases) {
        HBMDiagnosis item;
        Json result;
        // Feeds the rules directly, with no machine in use. The position is made up so that the
        // messages read "Device 7 (card 7)".
        item.CheckFeatures({7, 7, 0}, BuildEccFeatureMaps(c.records.data(), c.records.size()), result);
        if (c.highRisk) {
            // Exactly one word: each of these record sets breaks a single rule.
            EXPECT_EQ(item.resultWords, std::vector<std::string>({"EMERGENCY_WARN"})) << c.name;
            EXPECT_EQ(result["item_info"],
                      Json({"Device 7 (card 7) has high risks. You are advised to replace it with a spare part."}))
                << c.name;
            // The log is not cleared between the cases. That is harmless here because each
            // expected line belongs to a different rule.
            EXPECT_TRUE(probe_test::RunLogHas(c.logLine)) << c.name;
        } else {
            EXPECT_TRUE(item.resultWords.empty()) << c.name;
            EXPECT_FALSE(result.contains("item_info")) << c.name;
        }
    }
}

TEST(HbmItem, FeatureMapsKeepFirstSeenOrderAndSeparateSids)
{
    // The fourth record repeats the first and must add nothing. The third has the same hbmc, bank
    // and row as the first but another sid, and must be kept apart from it.
    const std::vector<zvcl_ecc_common_data> records = {Raw(0, 3, 2, 10), Raw(0, 3, 1, 11), Raw(1, 3, 2, 10),
                                                       Raw(0, 3, 2, 10)};
    const EccFeatureMaps maps = BuildEccFeatureMaps(records.data(), records.size());
    // Bank 2 comes before bank 1 because it was seen first; the list is not sorted.
    EXPECT_EQ(maps.banksByHbmc.at({0, 3}), std::vector<uint32_t>({2, 1}));
    EXPECT_EQ(maps.banksByHbmc.at({1, 3}), std::vector<uint32_t>({2}));
    EXPECT_EQ(maps.hbmcsBySid.size(), 2u);
    EXPECT_EQ(maps.rowsByBank.at(std::make_tuple(0u, 3u, 2u)).size(), 1u);
    // Three banks: (0, 3, 2), (0, 3, 1) and (1, 3, 2), each key being sid, hbmc and bank.
    EXPECT_EQ(maps.rowsByBank.size(), 3u);
}

TEST(HbmItem, OnlyTheFirst64RecordsOfACardCount)
{
    // 16 rows in each of four banks (two SIDs, two HBMCs): no rule holds.
    // A 65th record would make one bank's 17th row.
    Use(1, [](Json& m) {
        Json& records = m["cards"][0]["ecc_records"];
        for (uint32_t i = 0; i < 64; ++i) {
            // Sorts the records into four groups of 16. For i = 40 the group is 2, which gives sid
            // 1, hbmc 1 and row 208. The bank number is 7 throughout, so each HBMC has one bank
            // and each sid two HBMCs, below the limits of 4.
            const uint32_t bank = i / 16;
            records.push_back(Record(bank / 2, 1 + bank % 2, 7, 200 + i % 16));
        }
        // Belongs to the first group, sid 0 and hbmc 1, and has a new row number. Were it read,
        // that bank would have 17 rows and the result would not be PASS.
        records.push_back(Record(0, 1, 7, 999));
    });
    const ItemRun run = RunItem();
    EXPECT_EQ(run.result["item_result"], "PASS") << run.result.dump();
}

// ------------------------------------------------------------- the stress

TEST(HbmStress, CyclesRegisterOnceBeforeTheWorkersAndUnregisterAfterTheJoins)
{
    Use(2);
    Json result;
    const auto start = Clock::now();
    EXPECT_EQ(RunOperator(2, result, {0, 1}), 0);
    // A wide upper limit for a budget of 2 seconds: it catches a run that does not end and leaves
    // room for a slow test host.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(result.contains("item_info"));
    // How many cycles fit into the budget depends on the speed of the host, so the number is taken
    // from the trace and the other counts are checked against it.
    const size_t cycles = sim_test::CallCount("tmcopRegisterCompileFunc");
    EXPECT_GE(cycles, 1u);
    EXPECT_EQ(sim_test::CallCount("tmcopUnregisterCompileFunc"), cycles);
    // Creation stops at three kernels: two cycles create 2, and five cycles still create 3.
    EXPECT_EQ(sim_test::CallCount("tmcopCreateKernel"), std::min<size_t>(cycles, 3));
    // One worker per device and cycle, each ending with the reset of its
    // device (the threads of its bounded calls select the device too, and
    // reset nothing).
    EXPECT_EQ(sim_test::CallCount("tmcrtResetDevice"), 2 * cycles);
    // In the trace: a registration, the workers' whole work, the unregistration.
    std::vector<std::string> order;
    // Skips the first two fields of a trace line and captures the function name. The bracket at
    // the end keeps longer names with the same beginning from matching.
    const std::regex call(
        R"(^\S+ \S+ (tmcopRegisterCompileFunc|tmcopUnregisterCompileFunc|tmcrtSetDevice|tmcrtResetDevice)\()");
    for (const std::string& line : sim_test::TraceLines()) {
        std::smatch m;
        if (std::regex_search(line, m, call)) {
            order.push_back(m[1]);
        }
    }
    // Has to be fatal, as front() and back() below are undefined on an empty vector.
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "tmcopRegisterCompileFunc");
    EXPECT_EQ(order.back(), "tmcopUnregisterCompileFunc");
    // Walks the trace cycle by cycle. Each slice begins with a registration and runs to the next
    // unregistration; in between there must be no second registration and exactly two resets, one
    // for each device. A worker that outlived its cycle would leave its reset in the wrong slice.
    for (auto begin = order.begin(); begin != order.end();) {
        EXPECT_EQ(*begin, "tmcopRegisterCompileFunc");
        const auto end = std::find(begin, order.end(), "tmcopUnregisterCompileFunc");
        // Fatal as well: without an unregistration, end + 1 would step past the end of the vector.
        ASSERT_NE(end, order.end());
        EXPECT_EQ(std::count(begin, end, "tmcopRegisterCompileFunc"), 1);
        // Only a lower bound, because the threads of bounded calls select the device too.
        EXPECT_GE(std::count(begin, end, "tmcrtSetDevice"), 2);
        EXPECT_EQ(std::count(begin, end, "tmcrtResetDevice"), 2);
        begin = end + 1;
    }
    EXPECT_EQ(sim_test::LiveObjectsAtFinalize(), "");
}

TEST(HbmStress, AFailedKernelLaunchLeavesTheDeviceOutOfLaterCycles)
{
    // The fault is tied to device 1, so device 0 shows what a cycle does with the devices that are
    // left.
    Use(2, [](Json& m) { m["faults"] = {{{"function", "tmcopExecuteV2"}, {"device", 1}, {"result", 100010}}}; });
    Json result;
    EXPECT_EQ(RunOperator(2, result, {0, 1}), 2);
    EXPECT_EQ(result["item_info"], Json({"Error occurred in HBM stress test on device 1."}));
    // Device 1's worker of the first cycle is its only one.
    EXPECT_EQ(sim_test::MatchingCalls("tmcrtResetDevice", "1\\b"), 1u);
    // Device 0 goes on working after the failure of its neighbour, yet the run as a whole returns
    // 2.
    EXPECT_GT(sim_test::MatchingCalls("tmcrtResetDevice", "0\\b"), 0u);
    EXPECT_TRUE(probe_test::RunLogHas("tmcopExecueV2 failed , ret = 100010, device: 1"));
    EXPECT_EQ(sim_test::LiveObjectsAtFinalize(), "");
}

TEST(HbmStress, AFailedRegistrationFailsEveryDeviceOfTheCycle)
{
    Use(2, [](Json& m) { m["faults"] = {{{"function", "tmcopRegisterCompileFunc"}, {"result", 100000}}}; });
    Json result;
    // The budget of 600 seconds is not waited for. With both devices failed by the registration no
    // worker starts, which the missing tmcrtSetDevice calls confirm.
    EXPECT_EQ(RunOperator(600, result, {0, 1}), 2);
    EXPECT_EQ(result["item_info"], Json({"Error occurred in HBM stress test on device 0.",
                                         "Error occurred in HBM stress test on device 1."}));
    EXPECT_EQ(sim_test::CallCount("tmcrtSetDevice"), 0u);
    EXPECT_TRUE(probe_test::RunLogHas("tmcopRegisterCompileFunc failed, error code: 100000, device: 0"));
}

// SIGINT stops the stress; the handlers in place before come back, and
// SIGHUP, which the program's caller handed on ignored (nohup), stays ignored
// throughout: a hang-up during the stress does not stop it.
TEST(HbmStress, SigintStopsTheWorkersAndTheHandlersComeBack)
{
    // Slow launches: each moves its 60 GiB output over a 30 GB/s device link.
    Use(2, [](Json& m) { m["runtime"]["links"]["d2d"]["gbps"] = 30; });
    // SIGHUP has to be ignored before TakeCallerSignalSetup, which is to find it in the state a
    // caller using nohup would leave.
    ASSERT_NE(signal(SIGHUP, SIG_IGN), SIG_ERR);
    Utils::TakeCallerSignalSetup();
    struct sigaction before {};
    // A handler of the test's own, so that its address can be recognised when the handlers are
    // compared after the run. A lambda without captures converts to the plain function pointer
    // that sigaction needs.
    before.sa_handler = [](int) {};
    sigemptyset(&before.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &before, nullptr), 0);
    struct sigaction segv {};
    // With no new action given, sigaction only reads the one in place.
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &segv), 0);

    struct sigaction hangUpDuring {};
    // Waits for two launches, so that the stress is under way before a signal is sent. One launch
    // moves 60 GiB, about 64 GB, and takes some 2 seconds at 30 GB/s, which leaves ample time to
    // act while it runs.
    std::thread signaller([&hangUpDuring] {
        while (sim_test::CallCount("tmcopExecuteV2") < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        (void)sigaction(SIGHUP, nullptr, &hangUpDuring);
        // The hang-up goes first and gets 100 ms to have an effect. If it were not ignored it
        // would end the run or the process before the SIGINT that is meant to do so.
        kill(getpid(), SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(getpid(), SIGINT);
    });
    Json result;
    const auto start = Clock::now();
    bool stopped = false;
    // A stop on request is not a failure: the return value is 0, and stopped together with the
    // message tells that the budget was not used up.
    EXPECT_EQ(RunOperator(600, result, {0, 1}, &stopped), 0);
    // The join comes before hangUpDuring is read, since the other thread writes to it.
    signaller.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(120));
    // The launches in hand ended within the grace of the stop.
    EXPECT_TRUE(stopped);
    ASSERT_EQ(result["item_info"].size(), 1u) << result;
    // The seconds until the stop vary from run to run, so the pattern accepts any number there and
    // fixes the rest of the text.
    EXPECT_TRUE(std::regex_match(result["item_info"][0].get<std::string>(),
                                 std::regex(R"(The HBM stress test was stopped on request after \d+ s of 600 s\.)")))
        << result;
    EXPECT_TRUE(IsHbmStressStopRequested());
    // One launch per worker: the stop came during the first rows.
    EXPECT_LE(sim_test::CallCount("tmcopExecuteV2"), 4u);

    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
    // The address of the test's own handler is back, so the stress did not leave its SIGINT
    // handler behind.
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    struct sigaction segvAfter {};
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &segvAfter), 0);
    EXPECT_EQ(segvAfter.sa_handler, segv.sa_handler);
    EXPECT_EQ(hangUpDuring.sa_handler, SIG_IGN);
    struct sigaction hangUpAfter {};
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &hangUpAfter), 0);
    EXPECT_EQ(hangUpAfter.sa_handler, SIG_IGN);
    EXPECT_EQ(sim_test::LiveObjectsAtFinalize(), "");
}

TEST(HbmStress, KernelTwoRunsOneLaunchAndAUsedUpBudgetStillRunsTheFirstRow)
{
    Use(1);
    // Started an hour ago with a budget of one second.
    const int32_t hourAgo = static_cast<int32_t>(time(nullptr)) - 3600;
    for (const int32_t index : {0, 2}) {
        // Registration has to come before the worker starts and the unregistration after its Join,
        // the order RunOperator keeps for a cycle.
        ASSERT_EQ(RegisterHbmKernel(index, true, {24, 60}, 0), 0);
        HbmStress worker(0, index, hourAgo, 1);
        ASSERT_TRUE(worker.Start());
        worker.Join();
        EXPECT_TRUE(worker.IsSuccess());
        EXPECT_EQ(UnregisterHbmKernel(index), 0);
    }
    // One launch for each of the two kernels: kernel 0 stops after its first row because the time
    // is up, and kernel 2 has no more than one.
    EXPECT_EQ(sim_test::CallCount("tmcopExecuteV2"), 2u);
    EXPECT_EQ(HbmSignBitPatterns().size(), 1u);
    EXPECT_EQ(HbmSignBitPatterns()[0][15], 0x80000000u);
    EXPECT_EQ(HbmRandomPatterns().size(), 30u);
    EXPECT_EQ(HbmFixedPatterns()[5][1], 0xEC80EC80u);
    EXPECT_EQ(sim_test::LiveObjectsAtFinalize(), "");
}

TEST(HbmStress, StopDuringTheThirdRowEndsAfterItWithSuccess)
{
    // At 60 GB/s a launch of 60 GiB takes about one second. The poll every 5 ms therefore sees the
    // third launch long before it ends, and Stop falls into it.
    Use(1, [](Json& m) { m["runtime"]["links"]["d2d"]["gbps"] = 60; });
    ASSERT_EQ(RegisterHbmKernel(0, true, {24, 60}, 0), 0);
    HbmStress worker(0, 0, static_cast<int32_t>(time(nullptr)), 600);
    ASSERT_TRUE(worker.Start());
    while (sim_test::CallCount("tmcopExecuteV2") < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Stop does not break off a launch that is running. The third one is finished, no fourth
    // begins, and the count of exactly 3 below depends on both.
    worker.Stop();
    worker.Join();
    EXPECT_TRUE(worker.IsSuccess());
    EXPECT_EQ(sim_test::CallCount("tmcopExecuteV2"), 3u);
    EXPECT_EQ(UnregisterHbmKernel(0), 0);
    EXPECT_EQ(sim_test::LiveObjectsAtFinalize(), "");
}

TEST(HbmStress, TheTamrix740B4RunsASmallerOutput)
{
    // Name and board id are changed together in the defaults, so that the chips of the machine
    // describe themselves as this model.
    Use(1, [](Json& m) {
        m["defaults"]["name"] = "740 B4";
        m["defaults"]["board_id"] = 52;
    });
    HbmStress worker(0, 1, 0, 60);
    // InitPara is called directly, without Start, since just the derived sizes are of interest. No
    // kernel has to be registered for that.
    ASSERT_EQ(worker.InitPara("hbm_test_1.o", "hbm_test_1.o", "hbm_test_1__kernel0"), 0);
    EXPECT_EQ(worker.OutputDepth(), 116);
    HbmKernelParams params;
    ASSERT_EQ(GetHbmKernelParams(0, params), 0);
    EXPECT_EQ(params.kernelArg, 29);
}

// ----------------------------------------------------------- kernel files

TEST(HbmKernelFile, FolderSizeLimitAndName)
{
    probe_test::ClearLogDirectory();
    unsetenv("TAMRIX_OPP_PATH");
    EXPECT_EQ(HbmKernelFilePath("hbm_test_0.o"), "/usr/lib64/hbm_test_0.o");
    setenv("TAMRIX_OPP_PATH", "", 1);
    EXPECT_EQ(HbmKernelFilePath("hbm_test_0.o"), "/usr/lib64/hbm_test_0.o");

    sandbox::TempDir opp;
    ASSERT_EQ(chmod(opp.Path().c_str(), 0755), 0);
    std::filesystem::create_directories(opp / "test-ops/lib64");
    setenv("TAMRIX_OPP_PATH", opp.Path().c_str(), 1);
    // The file k.o is not created anywhere: the path is put together from the folder and the name
    // without a check that the file exists.
    EXPECT_EQ(HbmKernelFilePath("k.o"), opp / "test-ops/lib64/k.o");
    // The two sizes enclose the limit: 32767 bytes are read, while 32768 are already refused.
    sandbox::WriteFile(opp / "test-ops/lib64/small.o", std::string(32767, 'k'), 0644);
    sandbox::WriteFile(opp / "test-ops/lib64/large.o", std::string(32768, 'k'), 0644);
    sandbox::WriteFile(opp / "test-ops/lib64/empty.o", "", 0644);
    std::string bytes;
    EXPECT_TRUE(ReadBytesFromBinaryFile("small.o", bytes));
    EXPECT_EQ(bytes.size(), 32767u);
    EXPECT_FALSE(ReadBytesFromBinaryFile("large.o", bytes));
    EXPECT_FALSE(ReadBytesFromBinaryFile("empty.o", bytes));
    // The large and the empty file both end in this message. The reads below, without a name and
    // with an unknown one, have texts of their own.
    EXPECT_EQ(sim_test::RunLogCount("] Failed to read file."), 2u);
    EXPECT_FALSE(ReadBytesFromBinaryFile("", bytes));
    EXPECT_TRUE(probe_test::RunLogHas("] File is empty, please check the fileName."));
    EXPECT_FALSE(ReadBytesFromBinaryFile("none.o", bytes));
    EXPECT_TRUE(probe_test::RunLogHas("] Path not valid!"));
}
