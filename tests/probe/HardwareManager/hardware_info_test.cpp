// The hardware inventory and the device-information records it fills, on
// machine descriptions with their sysfs fixture mounted. One machine per
// test process.
#include <gtest/gtest.h>

#include <cstring>

#include "HardwareManager/Application/HardwareInfo/hardware_info.h"
#include "probe_test_support.hpp"
#include "sim_machine.h"

using namespace HardwareManager;
using Json = nlohmann::json;

namespace {

// Gives the inventory tests a clean log and one place to set up a machine. `Use` may run once per
// process, as the simulated machine and the inventory instance belong to the whole process.
class Inventory : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }

    // The machine, its fixture tree and an initialised inventory.
    static HardwareInfo& Use(const char* name, const std::function<void(Json&)>& patch = nullptr)
    {
        // The machine, with its patch applied, and the sysfs tree are set up before the instance
        // is created. `Init` is left to the tests, so they can look at the state before it or make
        // it fail.
        sim_test::UseCatalogueMachine(name, patch);
        sim_test::MountFixtureTree();
        // ASSERT needs a function that returns void, so this check in a function returning a
        // reference has to be an EXPECT.
        EXPECT_EQ(HardwareInfo::GetInstance(), 0);
        return *HardwareInfoInstance;
    }
};

// Copies of card 0's first chip, so that card 0 holds `count` chips.
void ChipsOnFirstCard(Json& m, int count)
{
    // Taken by value, since the array holding the original is overwritten below.
    const Json chip = m["cards"][0]["chips"][0];
    Json chips = Json::array();
    for (int i = 0; i < count; ++i) {
        Json copy = chip;
        copy["index"] = i;
        // Each copy gets an address of its own, from 0000:40:00.0 to 0000:48:00.0 for nine chips.
        // The bus part keeps two digits for up to 60 chips.
        copy["pcie"]["address"] = "0000:" + std::to_string(40 + i) + ":00.0";
        chips.push_back(copy);
    }
    m["cards"][0]["chips"] = chips;
}

} // namespace

TEST_F(Inventory, ListsTheCardsOfATwoCardMachine)
{
    HardwareInfo& info = Use("duo-2card");
    // Creating the instance lists nothing, so the first card type is still unknown until `Init`
    // has succeeded.
    EXPECT_EQ(InventoryFirstCardType(), CARD_TYPE_UNKNOWN);
    ASSERT_EQ(info.Init(), 0);
    EXPECT_TRUE(info.initialised);
    EXPECT_EQ(info.firstCardType, 33);
    EXPECT_EQ(InventoryFirstCardType(), 33);
    EXPECT_EQ(info.cards.size(), 2u);
    EXPECT_EQ(info.GetDeviceIdList(), (std::vector<int>{0, 1, 2, 3}));

    int value = -1;
    // Device ids run on across the cards: card 0 holds 0 and 1, card 1 holds 2 and 3. Device 3 is
    // therefore number 1 on its card.
    EXPECT_EQ(info.GetChipNoInCard(3, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(info.GetCardIdByDeviceId(2, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(info.GetCardType(0, &value), 0);
    EXPECT_EQ(value, 33);
    std::vector<int> devices;
    EXPECT_EQ(info.GetChipList(1, &devices), 0);
    EXPECT_EQ(devices, (std::vector<int>{2, 3}));

    // Ids in range that the machine does not have: 3 without a record.
    EXPECT_EQ(info.GetCardType(64, &value), 3);
    // The limits are inclusive: card 16 and device 64 still count as in range, while 17 and 65 do
    // not. The result is 3 on both sides and only the log tells them apart.
    EXPECT_EQ(info.GetChipList(16, &devices), 3);
    // This check has to come before the out-of-range calls, as those write records.
    EXPECT_TRUE(probe_test::RunLogLines().empty());
    // Ids out of range: 3 with a record.
    EXPECT_EQ(info.GetCardType(65, &value), 3);
    EXPECT_EQ(info.GetChipNoInCard(-1, &value), 3);
    EXPECT_EQ(info.GetCardIdByDeviceId(-1, &value), 3);
    // The three records come from device 65 and the two calls with -1.
    EXPECT_EQ(sim_test::RunLogCount("DeviceId is invalid!"), 3u);
    EXPECT_EQ(info.GetChipList(17, &devices), 3);
    EXPECT_TRUE(probe_test::RunLogHas("cardId is invalid!"));

    // A second Init asks the library nothing.
    const size_t calls = sim_test::TraceLines().size();
    // An unchanged trace shows that an initialised inventory returns early, and the card count of
    // 2 that nothing was listed twice.
    EXPECT_EQ(info.Init(), 0);
    EXPECT_EQ(sim_test::TraceLines().size(), calls);
    EXPECT_EQ(info.cards.size(), 2u);
}

TEST_F(Inventory, MachineWithoutCards)
{
    HardwareInfo& info = Use("duo-2card", [](Json& m) { m["cards"] = Json::array(); });
    EXPECT_EQ(info.Init(), 2);
    EXPECT_TRUE(probe_test::RunLogHas("Set baseInfo func, getting cardList failed!"));
    // The failed `Init` has written a record, so the log is emptied before checking that the
    // lookups stay silent.
    probe_test::ClearLogDirectory();
    int value = 0;
    // Lookups work on an inventory whose `Init` failed. It behaves like one without cards and
    // answers 3, just as for an id that the machine does not have.
    EXPECT_EQ(info.GetCardType(0, &value), 3);
    EXPECT_EQ(info.GetChipNoInCard(0, &value), 3);
    EXPECT_TRUE(info.GetDeviceIdList().empty());
    EXPECT_TRUE(probe_test::RunLogLines().empty());
    TpbDeviceBaseInfo base{};
    // Device 0 is within the id range, so the call gets past the range check and fails later, at
    // the name, with 2 instead of 3.
    EXPECT_EQ(info.GetDeviceBaseInfo(0, &base), 2);
    EXPECT_TRUE(probe_test::RunLogHas("Get device name of device[0] failed!"));
}

// A failed Init keeps what it listed; the next one starts over instead of
// listing those cards a second time.
TEST_F(Inventory, InitAfterAFailureDoesNotRepeatCards)
{
    HardwareInfo& info = Use("duo-2card", [](Json& m) {
        // The fault hits the board id query of card 1 once. The first `Init` therefore fails
        // halfway, after card 0 is listed, and the second one finds the library working again.
        m["faults"] = {{{"function", "zvcl_get_device_board_id"}, {"card", 1}, {"result", -8005}, {"count", 1}}};
    });
    // The translated library error is passed on here, whereas a machine without cards gives 2.
    // Callers should test for nonzero, not for one particular value.
    EXPECT_EQ(info.Init(), 0x10000003);
    EXPECT_TRUE(probe_test::RunLogHas("Set baseInfo func, getting chipList of card[1] failed!"));
    EXPECT_FALSE(info.initialised);
    // Card 0 stays in the list after the failure, so a list that is not empty does not mean the
    // inventory is complete. `initialised` is the field to ask.
    EXPECT_EQ(info.cards.size(), 1u);

    EXPECT_EQ(info.Init(), 0);
    // Without starting over, card 0 from the first attempt would still be there and the count
    // would be 3.
    EXPECT_EQ(info.cards.size(), 2u);
    EXPECT_EQ(info.GetDeviceIdList().size(), 4u);
}

TEST_F(Inventory, RecordsOfATwoCardMachine)
{
    HardwareInfo& info = Use("duo-2card");
    ASSERT_EQ(info.Init(), 0);

    TpbProductInfo product{};
    ASSERT_EQ(info.GetProductInfo(&product), 0);
    EXPECT_EQ(product.cardType, 33);
    EXPECT_STREQ(product.productName, "Corvane 260I Duo");
    EXPECT_EQ(product.cardCount, 2);
    const TpbCardInfo& second = product.cards[1];
    EXPECT_EQ(second.cardType, 33);
    EXPECT_STREQ(second.cardName, "Corvane 260I Duo");
    EXPECT_STREQ(second.manufacturer, "Corvane");
    EXPECT_STREQ(second.serialNumber, "2102313LNU10P210001");
    EXPECT_EQ(second.cardId, 1);
    EXPECT_EQ(second.deviceCount, 2);
    EXPECT_EQ(second.deviceIds[0], 2);
    EXPECT_EQ(second.deviceIds[1], 3);
    // Slots beyond `cardCount` hold empty text, so readers must stop at the count.
    EXPECT_EQ(product.cards[2].cardName[0], '\0');

    TpbDeviceBaseInfo base{};
    ASSERT_EQ(info.GetDeviceBaseInfo(2, &base), 0);
    EXPECT_EQ(base.deviceId, 2);
    EXPECT_EQ(base.chipType, 12);
    EXPECT_STREQ(base.chipName, "Tamrix 520P");
    EXPECT_EQ(base.cardId, 1);
    EXPECT_EQ(base.indexInCard, 0);
    EXPECT_EQ(base.memorySize, 24576u);
    EXPECT_EQ(base.memoryUsage, 8333);
    EXPECT_FLOAT_EQ(base.ratedPower, 75.0F);
    // 520P chips report their card's power (card 1: 448 tenths of a watt).
    EXPECT_FLOAT_EQ(base.realtimePower, 44.8F);
    EXPECT_EQ(base.aiCoreUsage, 3);
    EXPECT_FLOAT_EQ(base.temperature, 45.0F);
    EXPECT_FLOAT_EQ(base.voltage, 0.85F);
    EXPECT_EQ(base.health, 0u);
    EXPECT_STREQ(base.busId, "0000:83:00.0");

    TpbDeviceDetailInfo detail;
    ASSERT_EQ(info.GetDeviceDetailInfo(2, &detail), 0);
    EXPECT_STREQ(detail.baseInfo.busId, "0000:83:00.0");
    EXPECT_EQ(detail.aiCoreInfo.aiCoreCount, 8);
    EXPECT_EQ(detail.cpuCounts[0], 4);
    EXPECT_EQ(detail.cpuCounts[1], 1);
    EXPECT_EQ(detail.socDie.dieText, "1a002-0-5c12-10-2");
    EXPECT_EQ(detail.controlCpuFreq, 1900u);
    EXPECT_EQ(detail.memoryInfo.memoryFrequency, 3200u);
    EXPECT_EQ(detail.eccInfo.size(), 1u);
    // The number is the bus part of the address text read as hexadecimal: "83" in 0000:83:00.0
    // becomes 0x83, which is 131.
    EXPECT_EQ(detail.pcieBus, 0x83u);
    EXPECT_EQ(detail.pcieCfgInfo.vendorId, 0xE1F7u);
    EXPECT_EQ(detail.pcieCfgInfo.deviceId, 0xD105u);
    EXPECT_EQ(detail.pcieCfgInfo.subdeviceId, 0x0151u);
    // The Cap fields tell what the link is able to do and the Sta fields what it currently runs
    // at. Speed code 4 is the PCIe rate of 16.0GT/s, which the name below spells out.
    EXPECT_EQ(detail.pcieCfgInfo.lnkCapSpeed, 4u);
    EXPECT_EQ(detail.pcieCfgInfo.lnkStaWidth, 8u);
    EXPECT_EQ(detail.pcieCfgInfo.lnkCapSpeedName, "16.0GT/s");
    EXPECT_STREQ(detail.cpuAffinity, "4-7");
    // A full collection on a healthy machine must be silent. A part that failed and was skipped
    // over would leave a record here even though the call returned 0.
    EXPECT_TRUE(probe_test::RunLogLines().empty());

    EXPECT_EQ(info.GetDeviceBaseInfo(65, &base), 3);
    EXPECT_TRUE(probe_test::RunLogHas("DeviceId is invalid!"));
}

TEST_F(Inventory, RecordsOfAnEightChipServer)
{
    HardwareInfo& info = Use("a2-server");
    ASSERT_EQ(info.Init(), 0);
    TpbProductInfo product{};
    ASSERT_EQ(info.GetProductInfo(&product), 0);
    EXPECT_EQ(product.cardType, 13);
    EXPECT_STREQ(product.productName, "Tamrix 740 B1");
    EXPECT_EQ(product.cardCount, 8);
    // With one chip on each card, card ids and device ids coincide on this machine, so `k` serves
    // for both. The two-card machine above is the one where they differ.
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(product.cards[k].cardId, k);
        EXPECT_EQ(product.cards[k].deviceCount, 1);
        EXPECT_EQ(product.cards[k].deviceIds[0], k);
    }

    for (int device = 0; device < 8; ++device) {
        SCOPED_TRACE(device);
        TpbDeviceDetailInfo detail;
        ASSERT_EQ(info.GetDeviceDetailInfo(device, &detail), 0);
        EXPECT_STREQ(detail.baseInfo.chipName, "Tamrix 740 B1");
        EXPECT_EQ(detail.baseInfo.memorySize, 0u); // not reported on A2 training types
        EXPECT_FLOAT_EQ(detail.baseInfo.ratedPower, 284.5F);
        EXPECT_GT(detail.baseInfo.realtimePower, 0.0F);
        EXPECT_EQ(detail.aiCoreInfo.vectorCount, 50);
        // Bus ids and CPU lists differ from chip to chip, so the loop checks that they are filled
        // in and leaves the exact text to the two-card test.
        EXPECT_NE(detail.baseInfo.busId[0], '\0');
        EXPECT_NE(detail.cpuAffinity[0], '\0');
    }
}

// A 140-5200-RC module has no present power, no position and no PCIe data.
TEST_F(Inventory, RecordsOfASocModule)
{
    HardwareInfo& info = Use("soc-140-5200-rc");
    ASSERT_EQ(info.Init(), 0);
    TpbProductInfo product{};
    ASSERT_EQ(info.GetProductInfo(&product), 0);
    EXPECT_EQ(product.cardType, 36);
    EXPECT_STREQ(product.cards[0].cardName, "Corvane 140-5200-RC");
    EXPECT_EQ(product.cards[0].deviceCount, 1);
    EXPECT_EQ(product.cards[0].cardType, 0); // labels, type and ids stay empty
    EXPECT_EQ(product.cards[0].manufacturer[0], '\0');

    TpbDeviceDetailInfo detail;
    // The markers are written before the call because data the module lacks is left untouched, not
    // zeroed. A caller who needs to tell "absent" from 0 has to preset these fields in the same
    // way.
    detail.baseInfo.realtimePower = -1.0F;
    detail.baseInfo.indexInCard = -1;
    ASSERT_EQ(info.GetDeviceDetailInfo(0, &detail), 0);
    EXPECT_FLOAT_EQ(detail.baseInfo.realtimePower, -1.0F);
    EXPECT_EQ(detail.baseInfo.indexInCard, -1);
    EXPECT_EQ(detail.baseInfo.busId[0], '\0');
    EXPECT_EQ(detail.pcieDomain, 0u);
    EXPECT_EQ(detail.cpuAffinity[0], '\0');
}

// A 140I SoC A1 has a position on its card but no bus id.
TEST_F(Inventory, RecordsOfASocA1)
{
    HardwareInfo& info = Use("soc-140i-soc-a1");
    ASSERT_EQ(info.Init(), 0);
    TpbDeviceBaseInfo base{};
    // The true position is 0, so the field starts at -1. Otherwise a position that was never
    // written would look the same as the right answer.
    base.indexInCard = -1;
    ASSERT_EQ(info.GetDeviceBaseInfo(0, &base), 0);
    EXPECT_EQ(base.indexInCard, 0);
    EXPECT_EQ(base.busId[0], '\0');
}

TEST_F(Inventory, CardsWithoutLabels)
{
    HardwareInfo& info = Use("duo-2card", [](Json& m) {
        // The fault names no card and no count, so it applies to both cards and to repeated calls.
        m["faults"] = {{{"function", "zvcl_get_card_elabel_v2"}, {"result", -8009}}};
    });
    ASSERT_EQ(info.Init(), 0);
    TpbProductInfo product{};
    // Missing labels are not fatal. The label texts stay empty and each card leaves a record, but
    // the rest of the record, such as the device count, is still filled and the call succeeds.
    EXPECT_EQ(info.GetProductInfo(&product), 0);
    EXPECT_EQ(product.cards[0].manufacturer[0], '\0');
    EXPECT_EQ(product.cards[1].serialNumber[0], '\0');
    EXPECT_EQ(product.cards[1].deviceCount, 2);
    EXPECT_TRUE(probe_test::RunLogHas("Get card label of card[0] failed!"));
    EXPECT_TRUE(probe_test::RunLogHas("Get card label of card[1] failed!"));
}

TEST_F(Inventory, CardWithNineDevices)
{
    HardwareInfo& info = Use("duo-2card", [](Json& m) { ChipsOnFirstCard(m, 9); });
    ASSERT_EQ(info.Init(), 0);
    TpbProductInfo product{};
    // The call fails, yet the record already holds the real count of 9, the card id and the first
    // device id. A caller that ignored the result and walked `deviceIds` up to `deviceCount` would
    // rely on entries the call did not vouch for.
    EXPECT_EQ(info.GetProductInfo(&product), 2);
    EXPECT_EQ(product.cards[0].deviceCount, 9);
    EXPECT_EQ(product.cards[0].cardId, 0);
    EXPECT_EQ(product.cards[0].deviceIds[0], 0);
}

// A missing present-power reading counts as 0 W.
TEST_F(Inventory, UnavailableCardPowerIsZero)
{
    HardwareInfo& info = Use("duo-2card", [](Json& m) {
        // The fault affects the power reading alone, so `Init` still succeeds and the failure
        // first appears when a device's base information is collected.
        m["faults"] = {{{"function", "zvcl_mcu_get_power_info"}, {"result", -8005}}};
    });
    ASSERT_EQ(info.Init(), 0);
    TpbDeviceBaseInfo base{};
    // Starting from -1 shows that 0 is really written. This differs from the SoC module above,
    // where the power is not available at all and the preset value survives.
    base.realtimePower = -1.0F;
    EXPECT_EQ(info.GetDeviceBaseInfo(0, &base), 0);
    EXPECT_FLOAT_EQ(base.realtimePower, 0.0F);
}
