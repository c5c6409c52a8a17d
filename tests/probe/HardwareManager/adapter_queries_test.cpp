// Every device query through card and chip objects, with the values of a
// machine description and with failures injected into the library. One
// machine per test process.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Common/error_info.h"
#include "HardwareManager/DriverAdapters/common_adapter.h"
#include "HardwareManager/chip.h"
#include "probe_test_support.hpp"
#include "sim_machine.h"

using namespace HardwareManager;
using Json = nlohmann::json;

namespace {

// Checks what card and chip objects return when the device library describes a known machine and
// when chosen library calls fail. Each test first loads a catalogue machine by name, in some cases
// with its JSON description changed, and then makes its cards and chips. That order matters
// because the device lists are built once and kept for the whole process. Failures are entries in
// the description that name a function and where it fails. The tests then compare return codes,
// log records and the number of library calls. This constant is the code the injected failures
// return.
constexpr int LIBRARY_ERROR = -8005;

class AdapterQueries : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }
};

// Builds one entry for the "faults" list of a machine. The first `after` matching calls still
// succeed, so 0 makes the very first one fail.
Json FaultOn(const char* function, int card, int chip, int after = 0)
{
    return {{"function", function}, {"card", card}, {"chip", chip}, {"result", LIBRARY_ERROR}, {"after", after}};
}

} // namespace

// Two Corvane 260I Duo cards with two Tamrix 520P chips each.
TEST_F(AdapterQueries, ReadsTheValuesOfA520PMachine)
{
    sim_test::UseCatalogueMachine("duo-2card");
    std::vector<int> chipIds;
    ASSERT_EQ(ListAllChips(&chipIds), 0);
    // Device ids run on across the cards: 0 and 1 sit on card 0, 2 and 3 on card 1. Chip 3 is
    // therefore chip 1 of card 1, as the queries further down confirm.
    EXPECT_EQ(chipIds, (std::vector<int>{0, 1, 2, 3}));

    const Chip chip(1);
    ASSERT_EQ(chip.status, 0);
    EXPECT_EQ(chip.chipType, 12);

    std::string text;
    EXPECT_EQ(chip.GetChipName(&text), 0);
    EXPECT_EQ(text, "Tamrix 520P");
    EXPECT_EQ(chip.GetChipShortName(&text), 0);
    EXPECT_EQ(text, "520P");
    EXPECT_EQ(chip.GetChipSeriesName(&text), 0);
    EXPECT_EQ(text, "520P series");

    double value = 0;
    EXPECT_EQ(chip.GetChipVoltage(&value), 0);
    EXPECT_DOUBLE_EQ(value, 0.85);
    EXPECT_EQ(chip.GetChipTemperature(&value), 0);
    EXPECT_DOUBLE_EQ(value, 45.0);
    // 9 is not the expected answer, so a query that returned 0 without writing its result would be
    // noticed. The network result starts at 9 for the same reason.
    unsigned int health = 9;
    EXPECT_EQ(chip.GetChipHealth(&health), 0);
    EXPECT_EQ(health, 1u);
    zvcl_rdfx_detect_result network = 9;
    EXPECT_EQ(chip.GetChipNetworkHealth(&network), 0);
    EXPECT_EQ(network, 0);
    unsigned int frequency = 0;
    EXPECT_EQ(chip.GetChipFreq(&frequency), 0);
    EXPECT_EQ(frequency, 1900u);

    int cpus[2] = {0, 0};
    EXPECT_EQ(chip.GetChipCPUInfo(cpus), 0);
    EXPECT_EQ(cpus[0], 4); // AI CPUs
    EXPECT_EQ(cpus[1], 1); // control CPUs
    AICoreInfo cores;
    EXPECT_EQ(chip.GetChipAICoreInfo(&cores), 0);
    EXPECT_EQ(cores.aiCoreCount, 8);
    EXPECT_EQ(cores.vectorCount, 8);

    ChipSocDie die;
    EXPECT_EQ(Chip(0).GetChipSocDie(&die), 0);
    EXPECT_EQ(die.dieText, "1a000-0-5c10-10-2");
    ChipPcieId pcie;
    EXPECT_EQ(Chip(2).GetPCIeId(&pcie), 0);
    EXPECT_EQ(pcie.busId, "0000:83:00.0");
    EXPECT_EQ(pcie.bus, 0x83u);

    int cardId = -1;
    int chipIdInCard = -1;
    int chipNo = -1;
    const Chip last(3);
    EXPECT_EQ(last.GetCardIdByChipId(&cardId), 0);
    EXPECT_EQ(last.GetCardChipIdByChipId(&chipIdInCard), 0);
    EXPECT_EQ(last.GetChipNoInCard(&chipNo), 0);
    EXPECT_EQ(cardId, 1);
    EXPECT_EQ(chipIdInCard, 1);
    EXPECT_EQ(chipNo, 1);
    std::vector<int> neighbours;
    // The list holds the device asked about as well as the other chip on its card.
    EXPECT_EQ(GetDevicesOnCardByDeviceId(3, &neighbours), 0);
    EXPECT_EQ(neighbours, (std::vector<int>{2, 3}));

    std::vector<ChipErrorInfo> errors;
    EXPECT_EQ(chip.ListChipErrors(&errors), 0);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].errorCode, 0x80E01801u);
    EXPECT_EQ(errors[0].errorText, "HBM single-bit ECC error corrected.");
    EXPECT_EQ(errors[1].errorText, "Board over-temperature.");
    std::vector<TpbEccDetailInfo> ecc;
    EXPECT_EQ(chip.ListChipEccInfo(&ecc), 0);
    ASSERT_EQ(ecc.size(), 1u);
    EXPECT_EQ(ecc[0].deviceType, 0);
    EXPECT_TRUE(ecc[0].enableFlag);

    // 520P series: card power from the MCU, fixed and per-model rated power.
    const Card card(0);
    ASSERT_EQ(card.status, 0);
    EXPECT_EQ(card.cardType, 33);
    EXPECT_EQ(card.GetCardRealtimePower(&value), 0);
    EXPECT_DOUBLE_EQ(value, 45.2);
    // Power is read for the card as a whole on this series, so a chip reports the same 45.2 as its
    // card and not half of it. Adding up the chips of a card would count the power twice.
    EXPECT_EQ(Chip(1).GetChipRealtimePower(&value), 0);
    EXPECT_DOUBLE_EQ(value, 45.2);
    EXPECT_EQ(chip.GetChipRatedPower(&value), 0);
    EXPECT_DOUBLE_EQ(value, 75.0);
    ChipMemoryInfo memory;
    EXPECT_EQ(chip.GetChipMemoryInfo(&memory), 0);
    EXPECT_EQ(memory.memorySize, 24576u);
    EXPECT_EQ(memory.memoryFrequency, 3200u);
    EXPECT_EQ(card.GetCardName(&text), 0);
    EXPECT_EQ(text, "Corvane 260I Duo");
    EXPECT_EQ(card.GetCardShortName(&text), 0);
    EXPECT_EQ(text, "260I-Duo");

    // Usage: memory share scaled by 100000, library rates, bandwidth without a call.
    int usage = -1;
    EXPECT_EQ(chip.GetChipMemoryUsage(&usage), 0);
    // 100000 stands for the full memory, so 8333 means 8.333 percent, about a twelfth.
    EXPECT_EQ(usage, 8333);
    EXPECT_EQ(chip.GetChipAICoreUsage(&usage), 0);
    EXPECT_EQ(usage, 3);
    EXPECT_EQ(chip.GetChipBandwidthUsage(&usage), 0);
    EXPECT_EQ(usage, 0);
    EXPECT_EQ(sim_test::CallCount("zvcl_get_device_utilization_rate"), 1u);
    EXPECT_FALSE(MemoryUsageInvalid.load());
    // The log was cleared in SetUp, so not one of the successful queries above may have written a
    // record.
    EXPECT_TRUE(probe_test::RunLogLines().empty());
}

// Card labels: the second version's texts at 0, 256, 512 and 1024.
TEST_F(AdapterQueries, CardLabels)
{
    sim_test::UseCatalogueMachine("duo-2card");
    CardElabelInfo label;
    EXPECT_EQ(Card(1).GetCardElabelInfo(&label), 0);
    EXPECT_EQ(label.labelText1, "Corvane 260I Duo");
    EXPECT_EQ(label.labelText2, "260I-Duo");
    EXPECT_EQ(label.manufacturer, "Corvane");
    EXPECT_EQ(label.serialNumber, "2102313LNU10P210001");
    EXPECT_EQ(sim_test::CallCount("zvcl_get_card_elabel("), 0u);
}

TEST_F(AdapterQueries, FailingSecondVersionLabelIsNotRetried)
{
    sim_test::UseCatalogueMachine("duo-2card", [](Json& m) {
        m["faults"] = {{{"function", "zvcl_get_card_elabel_v2"}, {"card", 1}, {"result", LIBRARY_ERROR}}};
    });
    CardElabelInfo label;
    // The library's -8005 goes to the log, while the caller gets 0x10000003. A caller that needs
    // the library's reason has to look there.
    EXPECT_EQ(Card(1).GetCardElabelInfo(&label), 0x10000003);
    EXPECT_TRUE(probe_test::RunLogHas("Call zvcl_get_card_elabel_v2(cardId = 1) failed, ret = -8005."));
    EXPECT_EQ(sim_test::CallCount("zvcl_get_card_elabel"), 0u);
}

// Each query of device 3 (card 1, chip 1) meets a failing library call.
TEST_F(AdapterQueries, LibraryFailuresOfEachQuery)
{
    // One process has one machine, so these faults are all in force together. Which of them a
    // query met is told by the library function named in its log record.
    sim_test::UseCatalogueMachine("duo-2card", [](Json& m) {
        m["faults"] = {
            FaultOn("zvcl_get_device_voltage", 1, 1),
            FaultOn("zvcl_get_device_temperature", 1, 1),
            FaultOn("zvcl_get_device_health", 1, 1),
            FaultOn("zvcl_get_device_network_health", 1, 1),
            FaultOn("zvcl_get_device_frequency", 1, 1),
            FaultOn("zvcl_get_device_die_v2", 1, 1),
            FaultOn("zvcl_get_device_errorcode_v2", 1, 1),
            FaultOn("zvcl_get_device_memory_info_v3", 1, 1),
            FaultOn("zvcl_get_device_utilization_rate", 1, 1),
            FaultOn("zvcl_get_device_chip_info", 1, 1),
            FaultOn("zvcl_get_device_errorinfo", 1, 1),
            // The PCIe record is read once for the device lists, then fails.
            FaultOn("zvcl_get_device_pcie_info_v2", 1, 1, 1),
            {{"function", "zvcl_mcu_get_power_info"}, {"card", 1}, {"result", LIBRARY_ERROR}},
            FaultOn("zvcl_get_device_cpu_num_config", 1, 1),
            FaultOn("zvcl_get_ecc_info", 1, 1),
        };
    });
    // The chip has to come up in spite of the faults. Building the device lists needs its PCIe
    // record, which is why that fault lets one read pass.
    const Chip chip(3);
    ASSERT_EQ(chip.status, 0);
    double value = 0;
    unsigned int word = 0;
    int number = 0;
    zvcl_rdfx_detect_result network = 0;
    std::string text;
    ChipSocDie die;
    ChipPcieId pcie;
    ChipMemoryInfo memory;
    ChipPcieCfgInfo pcieCfg;
    // One entry to begin with, so that the size check after the loop shows whether the failed
    // query touched the caller's vector.
    std::vector<ChipErrorInfo> errors(1);
    unsigned int codes[128] = {0};
    char errorText[48] = {0};
    const int code = 1;

    // Each row holds a query, the code it must return and a record it must leave in the log. The
    // codes are not uniform: where other queries give 0x10000003, the two memory queries return 2,
    // the chip power 0x10000004 and the PCIe configuration 0x10000000. Code that compares return
    // values has to know which query it called.
    const struct {
        const char* query;
        std::function<int()> call;
        int result;
        const char* record;
    } cases[] = {
        {"voltage", [&] { return chip.GetChipVoltage(&value); }, 0x10000003,
         "Call zvcl_get_device_voltage(cardId = 1) (chipId = 1) failed, ret = -8005."},
        {"temperature", [&] { return chip.GetChipTemperature(&value); }, 0x10000003,
         "Call zvcl_get_device_temperature(cardId = 1) (chipId = 1) failed, ret = -8005."},
        {"health", [&] { return chip.GetChipHealth(&word); }, 0x10000003,
         "Call zvcl_get_device_health(cardId = 1) (chipId = 1) failed, ret = -8005."},
        {"device health", [&] { return chip.GetDeviceHealth(1, &word); }, 0x10000003,
         "Call zvcl_get_device_health(cardId = 1) failed, ret = -8005."},
        {"network health", [&] { return chip.GetChipNetworkHealth(&network); }, 0x10000003,
         "Call zvcl_get_device_network_health(cardId = 1) (chipId = 1) failed, ret = -8005."},
        {"frequency", [&] { return chip.GetChipFreq(&word); }, 0x10000003,
         "Call zvcl_get_device_frequency(cardId = 1, chipId = 1, freqType = 2) failed, ret = -8005."},
        {"die", [&] { return chip.GetChipSocDie(&die); }, 0x10000003,
         "Call zvcl_get_device_die_v2(cardId = 1) (chipId = 1)failed, ret = -8005."},
        {"error list", [&] { return chip.ListChipErrors(&errors); }, 0x10000003,
         "Call zvcl_get_device_errorcode_v2(cardId = 1) (chipId = 1)failed, ret = -8005."},
        {"error codes", [&] { return chip.GetDeviceErrorCode(3, &number, codes); }, 0x10000003,
         "Call zvcl_get_device_errorcode_v2(cardId = 1) (deviceId = 1)failed, ret = -8005."},
        {"error text", [&] { return chip.GetDeviceErrorInfo(1, &code, errorText); }, 0x10000003,
         "Call zvcl_get_device_errorinfo(cardId = 1) failed, ret = -8005."},
        {"memory", [&] { return chip.GetChipMemoryInfo(&memory); }, 2,
         "zvcl_get_device_memory_info_v3 error, error = -8005, cardId = 1, chipId = 1"},
        {"memory usage", [&] { return chip.GetChipMemoryUsage(&number); }, 2,
         "zvcl_get_device_memory_info_v3 error, error = -8005, cardId = 1, chipId = 1"},
        {"AI core usage", [&] { return chip.GetChipAICoreUsage(&number); }, 0x10000003,
         "Call zvcl_get_device_utilization_rate(cardId = 1, chipId = 1, usageType = 2) failed, ret = -8005."},
        {"chip name", [&] { return chip.GetChipName(&text); }, 0x10000003,
         "Call zvcl_get_device_chip_info (cardId = 1) (chipId = 1)failed, ret = -8005."},
        {"PCIe id", [&] { return chip.GetPCIeId(&pcie); }, 0x10000003,
         "Call zvcl_get_device_pcie_info_v2(cardId = 1, chipId = 1) failed, ret = -8005."},
        {"chip power of a 520P card", [&] { return chip.GetChipRealtimePower(&value); }, 0x10000004,
         "Call zvcl_mcu_get_power_info(cardId = 1) failed, ret = -8005."},
        {"PCIe configuration", [&] { return chip.GetChipPcieCfgInfo(&pcieCfg); }, 0x10000000,
         "Failed to get PCIe ID, ret = -8005."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // Without clearing, the records of earlier cases would add up and break the count of 1
        // below. A row could also pass on a record left by the row before it, as both memory rows
        // expect the same text.
        probe_test::ClearLogDirectory();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_TRUE(probe_test::RunLogHas(c.record)) << c.record;
        // The decorator adds its own record for every failed query.
        EXPECT_EQ(sim_test::RunLogCount("Adapter call failed with ret = "), 1u);
    }
    EXPECT_EQ(errors.size(), 1u); // a failed list is left as it was

    // The device's CPU configuration failing falls back to the chip-type
    // table; the device form is not logged by the decorator.
    probe_test::ClearLogDirectory();
    int cpus[2] = {0, 0};
    EXPECT_EQ(chip.GetChipCPUInfo(cpus), 0);
    EXPECT_EQ(cpus[0], 4);
    EXPECT_TRUE(
        probe_test::RunLogHas("Call zvcl_get_device_cpu_num_config (cardId = 1) (chipId = 1)failed, ret = -8005."));
    EXPECT_EQ(sim_test::RunLogCount("Adapter call failed"), 0u);
    // Memory kinds whose ECC query fails are left out.
    std::vector<TpbEccDetailInfo> ecc(3);
    EXPECT_EQ(chip.ListChipEccInfo(&ecc), 0);
    EXPECT_TRUE(ecc.empty());
    // Other chips are not affected.
    EXPECT_EQ(Chip(2).GetChipVoltage(&value), 0);
}

// 300 current error codes: 128 through the error-code query, 256 in the list.
TEST_F(AdapterQueries, ErrorCodeCapacities)
{
    sim_test::UseCatalogueMachine("duo-2card", [](Json& m) {
        Json codes = Json::array();
        // Entry i carries the code 0x80000000 + i, so the last code kept tells where a list was
        // cut: 0x8000007F at index 127, 0x800000FF at index 255.
        for (int i = 0; i < 300; ++i) {
            codes.push_back({{"code", 0x80000000u + i}});
        }
        m["cards"][0]["chips"][0]["error_codes"] = codes;
    });
    const Chip chip(0);
    // One element more than the query may fill. The pattern in the last one would be gone after a
    // write past the 128th.
    unsigned int codes[129];
    std::fill(std::begin(codes), std::end(codes), 0xDEADBEEFu);
    int count = 0;
    EXPECT_EQ(chip.GetDeviceErrorCode(0, &count, codes), 0);
    // The count is what the device holds, not what was copied. A caller looping over the codes has
    // to stop at 128 itself, or it would read up to index 299.
    EXPECT_EQ(count, 300);
    EXPECT_EQ(codes[127], 0x8000007Fu);
    EXPECT_EQ(codes[128], 0xDEADBEEFu);

    std::vector<ChipErrorInfo> errors;
    EXPECT_EQ(chip.ListChipErrors(&errors), 0);
    ASSERT_EQ(errors.size(), 256u);
    EXPECT_EQ(errors[255].errorCode, 0x800000FFu);
    // Codes without a text keep the placeholder.
    EXPECT_EQ(errors[0].errorText, "<Query Error String Failed.>");
}

// Negative card-list entries are abnormal cards and never become card ids.
TEST_F(AdapterQueries, AbnormalCardIds)
{
    sim_test::UseCatalogueMachine("duo-2card", [](Json& m) {
        m["card_num_list"] = {0, -1, 1, -7};
        m["card_list"] = {0, -1, 1, -7};
    });
    std::vector<int> cards;
    EXPECT_EQ(ListCards(&cards), 0);
    EXPECT_EQ(cards, (std::vector<int>{0, 1}));
    // A bad id does not stop the object from being made. The error is kept in `status`, the card
    // gets type 40, and a later query returns the same code, so callers have to look at `status`
    // first.
    const Card abnormal(-1);
    EXPECT_EQ(abnormal.status, 0x10000006);
    EXPECT_EQ(abnormal.cardType, 40);
    std::string name;
    EXPECT_EQ(abnormal.GetCardName(&name), 0x10000006);
    EXPECT_EQ(Chip(-1).status, 0x10000006);
    EXPECT_TRUE(probe_test::RunLogHas("Adapter call failed with ret = 10000006."));
    EXPECT_EQ(GetChipIdInCardByNo(0, -1), -1);
    EXPECT_TRUE(probe_test::RunLogHas("an error occurred during chipNo convert to uint32_t"));
    // The result is a device id and not a position on the card: number 1 on card 1 is device 3.
    // Card 1 has the numbers 0 and 1, so 2 gives -1, as a negative number does.
    EXPECT_EQ(GetChipIdInCardByNo(1, 1), 3);
    EXPECT_EQ(GetChipIdInCardByNo(1, 2), -1);
    // With two arguments the constructor takes a card and a chip number and finds the device id
    // from them.
    EXPECT_EQ(Chip(1, 1).chipId, 3);
}

TEST_F(AdapterQueries, OnlyNegativeCardsMeanNoDevice)
{
    // Once the negative entries are dropped no card is left, and that is reported as an error
    // instead of success with an empty list.
    sim_test::UseCatalogueMachine("duo-2card", [](Json& m) { m["card_list"] = {-1, -2}; });
    std::vector<int> cards;
    EXPECT_EQ(ListCards(&cards), 0x10000006);
    EXPECT_TRUE(probe_test::RunLogHas("No device available on this environment."));
}

// 520 series: chip rated power is the device's power reading; the card power
// is read on the host only.
TEST_F(AdapterQueries, Series520Power)
{
    sim_test::UseCatalogueMachine("inference-5210", [](Json& m) {
        m["faults"] = {{{"function", "zvcl_mcu_get_power_info"}, {"card", 1}, {"result", LIBRARY_ERROR}}};
    });
    double watts = 0;
    const Chip chip(0);
    EXPECT_EQ(chip.GetChipRatedPower(&watts), 0);
    EXPECT_NEAR(watts, 6.0, 1e-9); // 60 tenths of a watt
    const Card card(1);
    // The failure is met twice on purpose. The warning is held in a set and stays there once,
    // while the log gets a record for each attempt.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(card.GetCardRealtimePower(&watts), 0x10000004);
    }
    EXPECT_EQ(GetWarningSet().count("Get card power failed! Note: card power can only be acquired on host."), 1u);
    EXPECT_EQ(sim_test::RunLogCount("Call zvcl_mcu_get_power_info(cardId = 1) failed, ret = -8005."), 2u);
}

// 740 series: a card's power is that of its only chip; fixed rated power;
// memory from the library.
TEST_F(AdapterQueries, Series740PowerAndMemory)
{
    sim_test::UseCatalogueMachine("training-740a", [](Json& m) {
        // Card 0 gets a copy of its first chip, with an index and a PCIe address of its own to
        // keep the two apart. This moves the ids of the cards behind it by one, so the chip of
        // card 1 is now device 2.
        Json second = m["cards"][0]["chips"][0];
        second["index"] = 1;
        second["pcie"]["address"] = "0000:09:00.0";
        m["cards"][0]["chips"].push_back(second);
    });
    double watts = 0;
    const Chip chip(2); // the only chip of card 1
    ASSERT_EQ(chip.status, 0);
    EXPECT_EQ(chip.GetChipRatedPower(&watts), 0);
    EXPECT_DOUBLE_EQ(watts, 284.5);
    double chipPower = 0;
    EXPECT_EQ(chip.GetChipRealtimePower(&chipPower), 0);
    EXPECT_GT(chipPower, 0.0);
    EXPECT_EQ(Card(1).GetCardRealtimePower(&watts), 0);
    EXPECT_DOUBLE_EQ(watts, chipPower);
    // With two chips there is no single reading to pass on, and the query fails instead of adding
    // them up or picking one.
    EXPECT_EQ(Card(0).GetCardRealtimePower(&watts), 0x10000000);
    EXPECT_TRUE(probe_test::RunLogHas("The number of chips in card 0 is not equal to 1, number = 2."));

    ChipMemoryInfo memory;
    EXPECT_EQ(chip.GetChipMemoryInfo(&memory), 0);
    EXPECT_GT(memory.memorySize, 0u);
    // The rated power by chip model exists on the 520P series only.
    EXPECT_EQ(chip.adapter->GetChipRatedPower(std::string("Tamrix 520P4"), &watts), 0x10000002);
}

// A2 training types (bf16-capable): no memory query, doubled vector count.
TEST_F(AdapterQueries, Bf16CapableTypes)
{
    sim_test::UseCatalogueMachine("a2-server");
    const Chip chip(0);
    ASSERT_EQ(chip.status, 0);
    EXPECT_EQ(chip.chipType, 7);
    ChipMemoryInfo memory;
    // Starts at 1 so that the 0 below is known to come from the call: these types get a zeroed
    // record and success, not an error.
    memory.memorySize = 1;
    EXPECT_EQ(chip.GetChipMemoryInfo(&memory), 0);
    EXPECT_EQ(memory.memorySize, 0u);
    int usage = -1;
    EXPECT_EQ(chip.GetChipMemoryUsage(&usage), 0);
    // On the 520P machine a memory size of 0 makes this query return 2, while here it is success
    // with 0. The number alone does not say whether memory is unused or was never asked about.
    EXPECT_EQ(usage, 0);
    EXPECT_EQ(sim_test::CallCount("zvcl_get_device_memory_info_v3"), 0u);
    AICoreInfo cores;
    EXPECT_EQ(chip.GetChipAICoreInfo(&cores), 0);
    EXPECT_EQ(cores.aiCoreCount, 25);
    EXPECT_EQ(cores.cubeCount, 25);
    EXPECT_EQ(cores.vectorCount, 50);
    // The CPU configuration is not supported on the 740 series.
    int cpus[2] = {0, 0};
    // The query succeeds with usable numbers although the library was not able to give them. The
    // log record is what tells this case from a real answer.
    EXPECT_EQ(chip.GetChipCPUInfo(cpus), 0);
    EXPECT_EQ(cpus[0], 7);
    EXPECT_EQ(cpus[1], 1);
    EXPECT_TRUE(probe_test::RunLogHas(
        "Call zvcl_get_device_cpu_num_config is not supported on Tamrix 740 series, (cardId = 0) (chipId = 0)."));
}

// A 520P device names its own variant, whose AI core count differs from the
// chip type's first row.
TEST_F(AdapterQueries, Variant520PNamesAndPowers)
{
    // One name comes without the family prefix, one with it and one is unknown. 520P1 yields 10
    // cores and 70 W and Tamrix 520P4 yields 105 W, so the lookup works with either spelling.
    // 520P9 ends at the 8 cores and 75 W of the chip type.
    sim_test::UseCatalogueMachine("duo-2card", [](Json& m) {
        m["cards"][0]["chips"][0]["name"] = "520P1";
        m["cards"][0]["chips"][1]["name"] = "Tamrix 520P4";
        m["cards"][1]["chips"][0]["name"] = "520P9";
    });
    AICoreInfo cores;
    double watts = 0;
    std::string name;
    EXPECT_EQ(Chip(0).GetChipAICoreInfo(&cores), 0);
    EXPECT_EQ(cores.aiCoreCount, 10);
    EXPECT_EQ(cores.vectorCount, 10);
    EXPECT_EQ(Chip(0).GetChipRatedPower(&watts), 0);
    EXPECT_DOUBLE_EQ(watts, 70.0);
    EXPECT_EQ(Chip(1).GetChipName(&name), 0);
    EXPECT_EQ(name, "Tamrix 520P4");
    EXPECT_EQ(Chip(1).GetChipRatedPower(&watts), 0);
    EXPECT_DOUBLE_EQ(watts, 105.0);
    // A variant missing from the table falls back to the chip type.
    EXPECT_EQ(Chip(2).GetChipAICoreInfo(&cores), 0);
    EXPECT_EQ(cores.aiCoreCount, 8);
    EXPECT_EQ(Chip(2).GetChipRatedPower(&watts), 0);
    EXPECT_DOUBLE_EQ(watts, 75.0);
}

// Device names: the family prefix is added once, and the result must fit 32
// characters.
TEST_F(AdapterQueries, DeviceNameLengths)
{
    sim_test::UseCatalogueMachine("duo-2card", [](Json& m) {
        m["cards"][0]["chips"][0]["name"] = "";
        // The prefix "Tamrix " has 7 characters, so 26 more make 33, one above the limit.
        m["cards"][0]["chips"][1]["name"] = std::string(26, 'N');
        m["cards"][1]["chips"][0]["name"] = "Tamrix 520P";
    });
    std::string name;
    EXPECT_EQ(Chip(0).GetChipName(&name), 0);
    // An empty device name is accepted, because the length is judged after the prefix was added: 7
    // characters are neither none nor too many.
    EXPECT_EQ(name, "Tamrix ");
    EXPECT_EQ(Chip(1).GetChipName(&name), 0x10000000);
    // The overlong name is still in the caller's string after the failure, so the text must not be
    // used without looking at the return code.
    EXPECT_EQ(name.size(), 33u);
    EXPECT_TRUE(probe_test::RunLogHas("The chipName is empty or the length is out of range."));
    EXPECT_EQ(Chip(2).GetChipName(&name), 0);
    EXPECT_EQ(name, "Tamrix 520P");
}

TEST_F(AdapterQueries, MemoryUsageRule)
{
    sim_test::UseCatalogueMachine("duo-2card", [](Json& m) {
        // The usage is the part not available, scaled by 100000: (8192 - 2048) / 8192 = 0.75 gives
        // 75000. On chip 1, (3 - 2) / 3 gives 33333, without the fraction.
        m["cards"][0]["chips"][0]["memory"] = {{"total_mb", 8192}, {"available_mb", 2048}};
        m["cards"][0]["chips"][1]["memory"] = {{"total_mb", 3}, {"available_mb", 2}};
        m["cards"][1]["chips"][0]["memory"] = {{"total_mb", 0}, {"available_mb", 0}};
        m["cards"][1]["chips"][1]["memory"] = {{"total_mb", 100}, {"available_mb", 200}};
    });
    int usage = -1;
    EXPECT_EQ(Chip(0).GetChipMemoryUsage(&usage), 0);
    EXPECT_EQ(usage, 75000);
    EXPECT_EQ(Chip(1).GetChipMemoryUsage(&usage), 0);
    EXPECT_EQ(usage, 33333);
    // A total of 0 leaves nothing to divide by, so the query fails before a share is worked out.
    // It does not raise the flag checked below.
    EXPECT_EQ(Chip(2).GetChipMemoryUsage(&usage), 2);
    EXPECT_TRUE(probe_test::RunLogHas("The memory size is empty."));
    EXPECT_FALSE(MemoryUsageInvalid.load());
    // More available than there is in total, 200 of 100, would make the share negative. The query
    // returns 0 with success instead and raises MemoryUsageInvalid. The flag belongs to the
    // process and not to a chip, which is why it is checked to be still false just before.
    EXPECT_EQ(Chip(3).GetChipMemoryUsage(&usage), 0);
    EXPECT_EQ(usage, 0);
    EXPECT_TRUE(MemoryUsageInvalid.load());
}

TEST_F(AdapterQueries, CommonAdapterRefusesPowerAndMemory)
{
    sim_test::UseCatalogueMachine("duo-2card");
    const auto common = CreateAdapterByCardType(40);
    ChipMemoryInfo memory;
    // 1.5 is a marker: it turns up in the log records, and it must still be there afterwards,
    // since a refused query leaves the caller's value alone.
    double watts = 1.5;
    EXPECT_EQ(common->GetChipMemoryInfo(0, &memory), 0x10000002);
    EXPECT_TRUE(probe_test::RunLogHas("Adapter not implemented, chipId = 0"));
    EXPECT_TRUE(probe_test::RunLogHas("Adapter call failed with ret = 10000002."));
    EXPECT_EQ(common->GetChipRealtimePower(1, &watts), 0x10000002);
    EXPECT_TRUE(probe_test::RunLogHas("Adapter not implemented, chipId = 1 power = 1.5"));
    EXPECT_DOUBLE_EQ(watts, 1.5);
    EXPECT_EQ(common->GetChipRatedPower(std::string("Tamrix 520P1"), &watts), 0x10000002);
    EXPECT_TRUE(probe_test::RunLogHas("Adapter not implemented, chipName = Tamrix 520P1 power = 1.5"));
    EXPECT_EQ(common->GetCardRealtimePower(0, &watts), 0x10000002);
}

// The device lists are built once; later checks ask the library nothing.
TEST_F(AdapterQueries, ListsAreBuiltOnce)
{
    sim_test::UseCatalogueMachine("duo-2card", [](Json& m) {
        // Logic ids out of order: the list is in increasing order.
        m["cards"][0]["chips"][0]["logic_id"] = 3;
        m["cards"][0]["chips"][1]["logic_id"] = 0;
        m["cards"][1]["chips"][0]["logic_id"] = 7;
        m["cards"][1]["chips"][1]["logic_id"] = 5;
    });
    std::vector<int> chips;
    EXPECT_EQ(ListAllChips(&chips), 0);
    EXPECT_EQ(chips, (std::vector<int>{0, 3, 5, 7}));
    const size_t logicIdCalls = sim_test::CallCount("zvcl_get_device_logic_id");
    // One call for each of the four chips, all made while the lists were built. The count is kept
    // to compare with after the checks.
    EXPECT_EQ(logicIdCalls, 4u);
    // Two new adapters answer without another library call, so the lists are shared by the process
    // and do not belong to an adapter. Id 4 lies between the existing 3 and 5 and is still
    // refused: being in the list counts, not being in the range.
    EXPECT_EQ(CreateAdapterByCardType(40)->CheckChipId(7), 0);
    EXPECT_EQ(CreateAdapterByCardType(40)->CheckChipId(4), 0x10000006);
    EXPECT_EQ(sim_test::CallCount("zvcl_get_device_logic_id"), logicIdCalls);
    std::vector<int> onCard;
    EXPECT_EQ(Card(0).ListChips(&onCard), 0);
    EXPECT_EQ(onCard, (std::vector<int>{0, 3}));
    int chipNo = -1;
    // Device 0 is the second chip of card 0 in the description, yet its number on the card is 0.
    // Numbers follow the increasing device ids, not the order of the description.
    EXPECT_EQ(Chip(0).GetChipNoInCard(&chipNo), 0);
    EXPECT_EQ(chipNo, 0);
}

// A card whose chip count is 0 fails the whole build; the next call builds again.
TEST_F(AdapterQueries, FailedBuildIsRetried)
{
    sim_test::UseCatalogueMachine("duo-2card", [](Json& m) {
        // With a "count" of 1 the fault is used up by the first build, so the second one meets a
        // working library.
        m["faults"] = {
            {{"function", "zvcl_get_device_num_in_card"}, {"card", 1}, {"result", LIBRARY_ERROR}, {"count", 1}}};
    });
    std::vector<int> chips;
    EXPECT_EQ(ListAllChips(&chips), 0x10000003);
    EXPECT_TRUE(probe_test::RunLogHas(
        "Call zvcl_get_device_num_in_card (cardId = 1) (chipCountInCard = -1) failed, ret = -8005."));
    EXPECT_EQ(ListAllChips(&chips), 0);
    // Entries left over from the failed build would push the number above the four chips of the
    // machine.
    EXPECT_EQ(chips.size(), 4u);
}
