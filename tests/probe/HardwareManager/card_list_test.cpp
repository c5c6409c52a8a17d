// The one reading of the driver's card list: the chip ids, the inventory,
// the cards of the device lists and the counts of the cards beyond them all
// take it, an abnormal (negative) entry is none of those cards, a card
// listed twice is one card, and the driver's other list of cards decides
// nothing.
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

namespace {

struct ListedCardsCase {
    const char* name;
    int cards;        // real cards, one chip each, ids 0..cards-1
    Json cardList;    // zvcl_get_card_list, null: the card ids
    Json cardNumList; // zvcl_get_card_num_list, null: the card ids
    Json faults;      // the simulator's fault rules, null: none
    std::string said; // the run-log record of the lists
};

void PrintTo(const ListedCardsCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<int> CountingUp(int from, int to)
{
    std::vector<int> ids;
    for (int id = from; id < to; ++id) {
        ids.push_back(id);
    }
    return ids;
}

Json RepeatedCardOne(int cards)
{
    std::vector<int> ids = CountingUp(0, cards);
    ids.insert(ids.begin() + 1, 1);
    return ids;
}

class ListedCards : public ::testing::TestWithParam<ListedCardsCase> {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }
};

} // namespace

// Every reader takes each card of the card list once, whatever the driver's
// other list says; the run log says once what the lists hold.
TEST_P(ListedCards, EachCardOfTheCardListOnce)
{
    const ListedCardsCase& c = GetParam();
    Json m = CaseMachine({c.name, c.cards, c.cards});
    m["cards"].erase(m["cards"].end() - 1); // no abnormal entry
    if (!c.cardList.is_null()) {
        m["card_list"] = c.cardList;
    }
    if (!c.cardNumList.is_null()) {
        m["card_num_list"] = c.cardNumList;
    }
    if (!c.faults.is_null()) {
        m["faults"] = c.faults;
    }
    sim_test::UseMachine(m);
    sim_test::MountFixtureTree();

    std::vector<int> ids;
    ASSERT_EQ(ListCards(&ids), 0);
    EXPECT_EQ(ids, Range(c.cards));
    for (const int id : Range(c.cards)) {
        EXPECT_EQ(Card(id).status, 0) << id;
    }
    std::vector<Card> cards;
    ASSERT_EQ(ListExaminedCardObjects(&cards), 0);
    EXPECT_EQ(cards.size(), static_cast<size_t>(c.cards));
    std::vector<int> chips;
    ASSERT_EQ(ListAllChips(&chips), 0);
    EXPECT_EQ(chips, Range(c.cards));
    EXPECT_EQ(CountDriverCardsBeyondLists(), 0);
    EXPECT_EQ(CardsShownNote(), "");

    size_t said = 0;
    for (const std::string& line : probe_test::RunLogLines()) {
        said += line.size() >= c.said.size() && line.compare(line.size() - c.said.size(), c.said.size(), c.said) == 0;
    }
    EXPECT_EQ(said, 1u) << c.said;
}

INSTANTIATE_TEST_SUITE_P(
    Machines, ListedCards,
    ::testing::Values(
        ListedCardsCase{"RepeatedCard", 3, Json::array({0, 1, 1, 2}), nullptr, nullptr,
                        "The driver's card list names card 1 more than once: each is one card."},
        ListedCardsCase{"RepeatedCardOfSixteen", 16, RepeatedCardOne(16), nullptr, nullptr,
                        "The driver's card list names card 1 more than once: each is one card."},
        ListedCardsCase{"OtherListWithoutACard", 3, nullptr, Json::array({0, 1}), nullptr,
                        "The driver's lists of cards disagree: zvcl_get_card_list names the cards 0, 1, 2, "
                        "zvcl_get_card_num_list the cards 0, 1. The cards are those of zvcl_get_card_list."},
        ListedCardsCase{"OtherListWithAnAbnormalEntry", 3, nullptr, Json::array({-1, 1, 2}), nullptr,
                        "The driver's lists of cards disagree: zvcl_get_card_list names the cards 0, 1, 2, "
                        "zvcl_get_card_num_list the cards 1, 2. The cards are those of zvcl_get_card_list."},
        ListedCardsCase{"OtherListFailing", 3, nullptr, nullptr,
                        Json::array({{{"function", "zvcl_get_card_num_list"}, {"result", -8005}}}),
                        "Call zvcl_get_card_num_list() failed, ret = -8005. The cards are those of "
                        "zvcl_get_card_list."}),
    [](const ::testing::TestParamInfo<ListedCardsCase>& paramInfo) { return paramInfo.param.name; });
