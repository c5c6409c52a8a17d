// The one reading of the driver's card list: the chip ids, the inventory,
// the cards of the device lists and the counts of the cards beyond them all
// take it, and an abnormal (negative) entry is none of those cards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "HardwareManager/Application/HardwareInfo/hardware_info.h"
#include "HardwareManager/cards_not_examined.h"
#include "HardwareManager/chip.h"
#include "probe_test_support.hpp"
#include "sim_machine.h"

using namespace HardwareManager;
using Json = nlohmann::json;

namespace {

struct CardListCase {
    const char* name;
    int cards;      // real cards, one chip each, ids 0..cards-1
    int abnormalAt; // the position of the entry {"id": -1} in the list
};

void PrintTo(const CardListCase& c, std::ostream* out)
{
    *out << c.name;
}

// The machine of a case: the first chip of the 2-card machine on every card.
Json CaseMachine(const CardListCase& c)
{
    Json m = sim_test::LoadMachine("duo-2card");
    const Json chip = m["cards"][0]["chips"][0];
    Json cards = Json::array();
    for (int id = 0; id < c.cards; ++id) {
        Json copy = chip;
        char address[16];
        snprintf(address, sizeof(address), "0000:%02x:00.0", 0x40 + id);
        copy["pcie"]["address"] = address;
        cards.push_back({{"id", id}, {"chips", Json::array({copy})}});
    }
    cards.insert(cards.begin() + c.abnormalAt, Json{{"id", -1}});
    m["cards"] = cards;
    m.erase("faults");
    return m;
}

std::vector<int> Range(int count)
{
    std::vector<int> ids;
    for (int id = 0; id < count; ++id) {
        ids.push_back(id);
    }
    return ids;
}

class CardList : public ::testing::TestWithParam<CardListCase> {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }
};

} // namespace

// Each case runs in a process of its own: the reading is kept for the process.
TEST_P(CardList, EveryReaderTakesTheSameCards)
{
    const CardListCase& c = GetParam();
    // Without the driver's count of all devices, the abnormal entries are
    // counted from the card list.
    sim_test::UseMachine(CaseMachine(c), {"zvcl_get_all_device_count"});
    sim_test::MountFixtureTree();
    const int examined = std::min(c.cards, MAX_CARDS);

    std::vector<int> chips;
    ASSERT_EQ(ListAllChips(&chips), 0);
    EXPECT_EQ(chips, Range(examined));

    std::vector<Card> cards;
    ASSERT_EQ(ListExaminedCardObjects(&cards), 0);
    std::vector<int> cardIds;
    for (const Card& card : cards) {
        EXPECT_EQ(card.status, 0) << card.cardId;
        cardIds.push_back(card.cardId);
    }
    EXPECT_EQ(cardIds, Range(examined));

    ASSERT_EQ(HardwareInfo::GetInstance(), 0);
    ASSERT_EQ(HardwareInfoInstance->Init(), 0);
    EXPECT_EQ(HardwareInfoInstance->GetDeviceIdList(), Range(examined));

    EXPECT_EQ(CountDriverCardsBeyondLists(), c.cards > MAX_CARDS ? c.cards : 0);
    EXPECT_EQ(CardsShownNote(), c.cards > MAX_CARDS
                                    ? "The driver lists " + std::to_string(c.cards) + " cards; the first 16 are shown"
                                    : "");
    // The devices of the cards beyond the lists among the entries read (the
    // first 64): one each.
    int notExamined = 100;
    EXPECT_EQ(CountDevicesOfCardsNotExamined(&notExamined), 0);
    EXPECT_EQ(notExamined, 100 + std::max(std::min(c.cards + 1, MAX_DEVICES) - 1 - MAX_CARDS, 0));

    int abnormal = 0;
    const int visible = examined;
    EXPECT_EQ(DistinguishErrorDevice(&abnormal, &visible), 0x10000004);
    EXPECT_EQ(abnormal, 1);

    EXPECT_EQ(sim_test::CallCount("zvcl_get_card_list"), 1u);
    EXPECT_FALSE(probe_test::RunLogHas("does not exist."));
}

INSTANTIATE_TEST_SUITE_P(Machines, CardList,
                         ::testing::Values(CardListCase{"FiveCards", 5, 3}, CardListCase{"SixteenCards", 16, 3},
                                           CardListCase{"SeventeenCards", 17, 3},
                                           CardListCase{"SixteenCardsAbnormalLast", 16, 16},
                                           CardListCase{"SixtyFourCards", 64, 3}),
                         [](const ::testing::TestParamInfo<CardListCase>& paramInfo) { return paramInfo.param.name; });

// A card list the driver cannot give fails every reader alike, and is asked
// for again at the next reading.
TEST(CardListFailure, EveryReaderFailsAndTheNextReadingAsksAgain)
{
    probe_test::ClearLogDirectory();
    sim_test::UseCatalogueMachine("duo-2card", [](Json& m) {
        m["faults"] = {{{"function", "zvcl_get_card_list"}, {"result", -8005}, {"count", 1}}};
    });
    DriverCardList list;
    list.entries = 7;
    EXPECT_EQ(ReadDriverCardList(&list), 0x10000003);
    EXPECT_EQ(list.entries, 7);
    EXPECT_TRUE(probe_test::RunLogHas("Call zvcl_get_card_list failed (cardNum = -1), ret = -8005."));
    EXPECT_EQ(ReadDriverCardList(&list), 0);
    EXPECT_EQ(list.entries, 2);
    EXPECT_EQ(list.examined, (std::vector<int>{0, 1}));
    EXPECT_TRUE(list.beyond.empty());
    EXPECT_EQ(list.abnormal, 0);
    EXPECT_EQ(sim_test::CallCount("zvcl_get_card_list"), 2u);
}
