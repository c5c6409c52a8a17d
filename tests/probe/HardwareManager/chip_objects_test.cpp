// Card and chip objects, the adapter factory and the free device queries.
#include <gtest/gtest.h>

#include "HardwareManager/DriverAdapters/a740_series_adapter.h"
#include "HardwareManager/DriverAdapters/common_adapter.h"
#include "HardwareManager/chip.h"
#include "HardwareManager/driver_adapter_decorator.h"
#include "probe_test_support.hpp"
#include "sim_machine.h"

using namespace HardwareManager;
using Json = nlohmann::json;

namespace {

// Looks inside the decorator that the factory returns. The cast gives null for an object of
// another class, and the result is an unowned pointer that the tests use just for comparing
// identity.
DriverAdapterInterface* Wrapped(const std::shared_ptr<DriverAdapterInterface>& decorated)
{
    const auto* decorator = dynamic_cast<const DriverAdapterDecorator*>(decorated.get());
    return decorator != nullptr ? decorator->adapter : nullptr;
}

// Clearing the log before each test keeps a record left by an earlier one from satisfying a
// `RunLogHas` check.
class ChipObjects : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }
};

// n cards of `chips` chips each, copied from the first chip of the machine.
void Cards(Json& m, int n, int chips)
{
    // The template is copied by value because the card list it comes from is replaced at the end
    // of the function.
    const Json chip = m["cards"][0]["chips"][0];
    Json cards = Json::array();
    int address = 1;
    for (int c = 0; c < n; ++c) {
        Json card = {{"id", c}, {"chips", Json::array()}};
        // `address` keeps counting across cards while `index` restarts on each of them, so the
        // PCIe addresses stay distinct. Nine cards of eight chips use buses 01 to 48 in
        // hexadecimal, which is 1 to 72. The mask holds the bus to two digits, so addresses would
        // repeat beyond 256 chips.
        for (int i = 0; i < chips; ++i, ++address) {
            Json copy = chip;
            copy["index"] = i;
            char bus[8];
            snprintf(bus, sizeof(bus), "%02x", address & 0xFF);
            copy["pcie"]["address"] = std::string("0000:") + bus + ":00.0";
            card["chips"].push_back(copy);
        }
        cards.push_back(card);
    }
    m["cards"] = cards;
}

} // namespace

TEST(AdapterFactory, PicksTheAdapterOfTheSeries)
{
    // Unknown types, whether 40 or negative, fall back to the common adapter instead of giving
    // null. The comparison is by address, so it also relies on `CreateCommonAdapter` returning the
    // same object on each call.
    EXPECT_EQ(Wrapped(CreateAdapterByCardType(40)), CreateCommonAdapter());
    EXPECT_EQ(Wrapped(CreateAdapterByCardType(-1)), CreateCommonAdapter());
    EXPECT_EQ(Wrapped(CreateAdapterByCardType(8)), CreateA740SeriesAdapter());
    EXPECT_EQ(Wrapped(CreateAdapterByChipType(13)), CreateCommonAdapter());
    // Each call makes a decorator of its own around the one adapter.
    EXPECT_NE(CreateAdapterByCardType(8), CreateAdapterByCardType(8));

    // The keys must match the series names letter for letter, including the lower-case "series". A
    // changed spelling in either place would make the lookup miss.
    const auto& registry = GetAdapterRegistry();
    EXPECT_EQ(registry.size(), 4u);
    EXPECT_EQ(registry.count("520P series"), 1u);
    EXPECT_EQ(registry.count("520P Series"), 0u);
    EXPECT_EQ(registry.count("520P"), 0u);
}

TEST_F(ChipObjects, ObjectsOfAMissingIdCarryTheFailure)
{
    sim_test::UseCatalogueMachine("duo-2card");
    // Construction does not throw for a card that is absent. The object keeps the failure in
    // `status`, has no adapter, and later calls answer with that code, so callers check `status`
    // first.
    const Card card(5);
    EXPECT_EQ(card.status, 0x10000006);
    EXPECT_EQ(card.cardType, 40);
    EXPECT_FALSE(card.adapter);
    // The value put in beforehand shows that a failed call leaves the caller's list as it was.
    std::vector<int> chips = {42};
    EXPECT_EQ(card.ListChips(&chips), 0x10000006);
    EXPECT_EQ(chips, std::vector<int>{42});

    const Chip chip(9);
    EXPECT_EQ(chip.status, 0x10000006);
    EXPECT_EQ(chip.chipType, 13);
    double volts = 7;
    EXPECT_EQ(chip.GetChipVoltage(&volts), 0x10000006);
    EXPECT_EQ(volts, 7);
    std::string series = "x";
    // This answer differs from the stored `status` that the voltage query returns, so a caller
    // cannot expect the same code from all methods of a failed chip.
    EXPECT_EQ(chip.GetChipSeriesName(&series), 0x10000005);
    EXPECT_EQ(series, "x");
}

TEST_F(ChipObjects, ListsOfObjects)
{
    sim_test::UseCatalogueMachine("duo-2card");
    // The list starts with one entry, so appending two cards gives three and puts card 1 at index
    // 2.
    std::vector<Card> cards = {Card(0)};
    EXPECT_EQ(ListCardObjects(&cards), 0);
    ASSERT_EQ(cards.size(), 3u); // appended
    EXPECT_EQ(cards[2].cardId, 1);

    // Five entries go in and four chips come out. Appending would give nine, and overwriting
    // without shrinking would leave five.
    std::vector<Chip> chips = {Chip(0), Chip(0), Chip(0), Chip(0), Chip(0)};
    EXPECT_EQ(ListChipObjects(&chips), 0);
    ASSERT_EQ(chips.size(), 4u); // replaced
    EXPECT_EQ(chips[3].chipId, 3);
    EXPECT_EQ(chips[3].chipType, 12);

    int cardId = -1;
    int chipNumber = -1;
    // With two chips on each card, device 3 is the second chip of the second card, hence card 1
    // and chip number 1. Device 4 is the first id past the end.
    EXPECT_EQ(GetChipInfoOnCardByDeviceId(3, &cardId, &chipNumber), 0);
    EXPECT_EQ(cardId, 1);
    EXPECT_EQ(chipNumber, 1);
    EXPECT_EQ(GetChipInfoOnCardByDeviceId(4, &cardId, &chipNumber), 0x10000006);
    EXPECT_TRUE(probe_test::RunLogHas("deviceId 4 does not exist."));
}

TEST_F(ChipObjects, MachineWithoutChips)
{
    sim_test::UseCatalogueMachine("duo-2card", [](Json& m) { m["cards"] = Json::array(); });
    int cardType = 40;
    // The same empty machine gives 11 here but 0x10000006 from `ListCards`, so a caller looking
    // for "no device" must know which function it asked.
    EXPECT_EQ(GetFirstCardType(&cardType), 11);
    EXPECT_EQ(cardType, 40);
    std::vector<int> cards = {7};
    EXPECT_EQ(ListCards(&cards), 0x10000006);
    EXPECT_EQ(cards, std::vector<int>{7});
    EXPECT_TRUE(probe_test::RunLogHas("No device available on this environment."));
}

TEST_F(ChipObjects, MoreThan64Chips)
{
    // Nine cards of eight chips make 72, above the limit of 64.
    sim_test::UseCatalogueMachine("a2-server", [](Json& m) { Cards(m, 9, 8); });
    std::vector<int> chips;
    EXPECT_EQ(ListAllChips(&chips), 0x10000000);
    // The list is filled although the call failed. Unlike the lists in the tests above, its
    // contents say nothing about success, so the result code has to be checked.
    EXPECT_EQ(chips.size(), 72u);
    int cardType = 40;
    EXPECT_EQ(GetFirstCardType(&cardType), 0x10000000);
    EXPECT_EQ(cardType, 40);
}

// On a SoC board every chip takes the chip type of the first card's row,
// whatever the chip reports.
TEST_F(ChipObjects, SocChipsTakeTheFirstCardsChipType)
{
    sim_test::UseCatalogueMachine("soc-140i-soc-a1", [](Json& m) { m["cards"][0]["chips"][0]["name"] = "520"; });
    const Chip chip(0);
    ASSERT_EQ(chip.status, 0);
    EXPECT_EQ(chip.chipType, 12);
    int chipType = 13;
    EXPECT_EQ(GetFirstCardChipType(0, &chipType), 0);
    EXPECT_EQ(chipType, 12);
}

// On SoC boards a chip id is taken as a chip index within a card.
TEST_F(ChipObjects, SocChipIndexes)
{
    sim_test::UseCatalogueMachine("soc-140i-dk-a2", [](Json& m) {
        Json second = m["cards"][0]["chips"][0];
        second["index"] = 1;
        m["cards"][0]["chips"].push_back(second);
        // The logic ids are moved away from the indexes 0 and 1. A lookup that took its argument
        // as a logic id would then find nothing for 1, so finding card 0 shows that the index is
        // what counts.
        m["cards"][0]["chips"][0]["logic_id"] = 5;
        m["cards"][0]["chips"][1]["logic_id"] = 6;
    });
    const auto adapter = CreateAdapterByCardType(40);
    int cardId = -1;
    EXPECT_EQ(adapter->GetCardIdByChipId(1, &cardId), 0);
    EXPECT_EQ(cardId, 0);
    // The card holds indexes 0 and 1, so 2 is the first one past the end. It and -1 are refused
    // with the same code.
    EXPECT_EQ(adapter->GetCardIdByChipId(2, &cardId), 0x10000004);
    EXPECT_TRUE(probe_test::RunLogHas("Failed to get cardId by chipId. in card by chipId 2."));
    EXPECT_EQ(adapter->GetCardIdByChipId(-1, &cardId), 0x10000004);
    // Index 1 is no logic chip id: it has no PCIe address, and asking is no crash.
    ChipPcieId pcie;
    EXPECT_EQ(adapter->GetPCIeId(1, &pcie), 0x10000006);
    EXPECT_TRUE(probe_test::RunLogHas("Chip 1 has no PCIe address."));
}

TEST_F(ChipObjects, AbnormalDevicesFromTheDeviceCount)
{
    // Eight devices counted by the library less the six visible ones leave two abnormal.
    sim_test::UseCatalogueMachine("duo-2card", [](Json& m) { m["all_device_count"] = 8; });
    int abnormal = 0;
    const int visible = 6;
    EXPECT_EQ(DistinguishErrorDevice(&abnormal, &visible), 0);
    EXPECT_EQ(abnormal, 2);
}

TEST_F(ChipObjects, AbnormalDevicesFromTheCardList)
{
    // The answer now comes from the card list, whose entries -1 and -5 are the two negative ones.
    // The count starts at 1 and ends at 3, which means the finds are added to the caller's value,
    // so it has to be zeroed before the call.
    sim_test::UseMachine(
        [] {
            Json m = sim_test::LoadMachine("duo-2card");
            m["card_list"] = {0, -1, 2, -5};
            return m;
        }(),
        {"zvcl_get_all_device_count"});
    int abnormal = 1;
    const int visible = 4;
    EXPECT_EQ(DistinguishErrorDevice(&abnormal, &visible), 0x10000004);
    EXPECT_EQ(abnormal, 3);
}

TEST_F(ChipObjects, DeviceCountResults)
{
    sim_test::UseCatalogueMachine("duo-2card", [](Json& m) {
        // The windows line up one behind the other: the first fault covers call one, the second
        // skips one call and covers call two, and the third applies from call three on. The three
        // checks below depend on this order, and an extra library call between them would shift
        // the results.
        m["faults"] = {{{"function", "zvcl_get_all_device_count"}, {"result", -8002}, {"count", 1}},
                       {{"function", "zvcl_get_all_device_count"}, {"result", -8255}, {"after", 1}, {"count", 1}},
                       {{"function", "zvcl_get_all_device_count"}, {"result", -8005}, {"after", 2}}};
    });
    int abnormal = 0;
    const int visible = 4;
    // Results -8002 and -8255 have codes of their own, while -8005 gives 0x10000003 and a log
    // record. None of the three changes the abnormal count.
    EXPECT_EQ(DistinguishErrorDevice(&abnormal, &visible), 0x10000008);
    EXPECT_EQ(DistinguishErrorDevice(&abnormal, &visible), 0x10000009);
    EXPECT_EQ(DistinguishErrorDevice(&abnormal, &visible), 0x10000003);
    EXPECT_TRUE(probe_test::RunLogHas("Call zvcl_get_all_device_count() failed, ret = -8005."));
    EXPECT_EQ(abnormal, 0);
}

TEST_F(ChipObjects, DeviceHealthThroughTheChipsPositionOnItsCard)
{
    sim_test::UseCatalogueMachine("duo-2card");
    unsigned int health = 9;
    EXPECT_EQ(Chip(1).GetDeviceHealth(0, &health), 0);
    EXPECT_EQ(health, 1u);
    char text[48] = {0};
    // The code has its top bit set and is too large for an int, so it is written as unsigned and
    // cast, which keeps the same 32 bits.
    const int code = static_cast<int>(0x81318003u);
    EXPECT_EQ(Chip(1).GetDeviceErrorInfo(0, &code, text), 0);
    EXPECT_STREQ(text, "Board over-temperature.");
}
