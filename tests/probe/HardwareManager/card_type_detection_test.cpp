// Card-type detection against machine descriptions: the driver way (PCIe
// ids and board ids), the board-id route with the range rule and the
// machine's architecture, and the chip-name default. One machine per test
// process, since the device lists are built once per process.
#include <gtest/gtest.h>

#include <functional>

#include "HardwareManager/chip.h"
#include "probe_test_support.hpp"
#include "sim_machine.h"

using namespace HardwareManager;
using Json = nlohmann::json;

namespace {

struct DetectionCase {
    const char* name;
    const char* machine;
    std::function<void(Json&)> patch;
    int result;
    int cardType;       // the first card's type when result is 0
    const char* record; // a run-log record the detection leaves, or ""
};

void PrintTo(const DetectionCase& c, std::ostream* os)
{
    *os << c.name;
}

void ForEachChip(Json& machine, const std::function<void(Json&)>& change)
{
    for (auto& card : machine["cards"]) {
        for (auto& chip : card["chips"]) {
            change(chip);
        }
    }
}

void NoPatch(Json&) {}

const DetectionCase CASES[] = {
    {"Duo_BoardIdTable", "duo-2card", NoPatch, 0, 33, ""},
    {"V5210_DriverWayName", "inference-5210", NoPatch, 0, 3, ""},
    {"A2Server", "a2-server", NoPatch, 0, 13, ""},
    {"A740OnX86", "training-740a", NoPatch, 0, 25, ""},
    {"A480A2_BoardIdRange", "a2-480", NoPatch, 0, 2, ""},
    {"Soc140RC_Board3004", "soc-140-5200-rc", NoPatch, 0, 36, ""},
    {"Soc140IDK_BoardIdRange", "soc-140i-dk-a2", NoPatch, 0, 37, ""},
    {"Soc140ISoC", "soc-140i-soc-a1", NoPatch, 0, 39, ""},
    // Board 64 has an aarch64 row only: on x86_64 the chip name decides.
    {"Aarch64RowOnX86_ChipNameDecides", "aarch64-480-5200", NoPatch, 0, 4, "boardType: 64 unknown, get default type."},
    {"V260VPro_DriverWay", "duo-2card",
     [](Json& m) {
         ForEachChip(m, [](Json& chip) {
             chip["pcie"]["device"] = "0xD500";
             chip["board_id"] = 150;
         });
     },
     0, 31, ""},
    // Board 4 names chip 1 as the one whose board id tells the model.
    {"Board4_SecondChipDecides", "duo-2card",
     [](Json& m) {
         m["cards"][0]["chips"][0]["board_id"] = 4;
         m["cards"][0]["chips"][1]["board_id"] = 200;
     },
     0, 4, ""},
    {"Board104_SecondQueryFails", "duo-2card",
     [](Json& m) {
         ForEachChip(m, [](Json& chip) { chip["board_id"] = 104; });
         m["faults"] = {{{"function", "zvcl_get_device_board_id"}, {"card", 0}, {"chip", 1}, {"result", -8005}}};
     },
     0, 30, "Call zvcl_get_device_board_id(cardId = 0) failed, ret = 268435459."},
    {"Board1004OnX86_ChipNameDecides", "soc-140-5200-rc", [](Json& m) { m["cards"][0]["chips"][0]["board_id"] = 1004; },
     0, 4, "boardType: 1004 unknown, get default type."},
    {"UnknownChipName", "duo-2card",
     [](Json& m) {
         ForEachChip(m, [](Json& chip) {
             chip["board_id"] = 999;
             chip["name"] = "NPU X";
         });
     },
     0x10000005, 40, "Card type unknown."},
    {"Chip740Name", "duo-2card",
     [](Json& m) {
         ForEachChip(m, [](Json& chip) {
             chip["board_id"] = 999;
             chip["name"] = "740 custom";
         });
     },
     0, 8, ""},
    {"FirstBoardIdQueryFails", "duo-2card",
     [](Json& m) {
         m["faults"] = {{{"function", "zvcl_get_device_board_id"}, {"result", -8005}}};
     },
     0x10000003, 40, "Call zvcl_get_device_board_id(cardId = 0) failed, ret = 268435459."},
};

class CardTypeDetection : public ::testing::TestWithParam<DetectionCase> {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }
};

} // namespace

TEST_P(CardTypeDetection, FirstCardType)
{
    const DetectionCase& c = GetParam();
    sim_test::UseCatalogueMachine(c.machine, c.patch);

    int cardType = 40;
    EXPECT_EQ(GetFirstCardType(&cardType), c.result);
    EXPECT_EQ(cardType, c.cardType);
    if (c.record[0] != '\0') {
        EXPECT_GT(sim_test::RunLogCount(c.record), 0u) << c.record;
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, CardTypeDetection, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<DetectionCase>& paramInfo) { return paramInfo.param.name; });

// While the driver way succeeds, every card gets the type of the first chip.
TEST(CardTypeDetectionWay, DriverWayServesEveryCard)
{
    probe_test::ClearLogDirectory();
    sim_test::UseCatalogueMachine("inference-5210", [](Json& m) { m["cards"][1]["chips"][0]["board_id"] = 200; });

    const Card second(1);
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(second.cardType, 3);
    // The board information is asked once per chip, then kept.
    const Card again(1);
    EXPECT_EQ(sim_test::CallCount("zvcl_get_device_board_info"), 1u);
}
