// The driver's card list read one way by every report of the cards, end to
// end: info, cardinfo, topology and compatible on machines of 16 and 17
// cards with an abnormal entry in their card list (a negative id, a card
// without chips). The first 16 cards are the ones shown, the abnormal entry
// is no card at all: each report is the one of the same machine without it.
// So is a card that the list names twice, and the driver's other list of
// cards, where it names other cards, changes nothing.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "failing_machines.hpp"
#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using CardListArgs = std::vector<std::string>;
using CardListJson = nlohmann::json;

class CardListReports : public probe_e2e::TracedProbeTest {
protected:
    // How many run-log records of the last run end with text.
    size_t RunLogRecords(const std::string& text) const
    {
        size_t count = 0;
        for (const std::string& line : sandbox::ReadLines(*logs / "tamrix-probe.log")) {
            count += probe_e2e::EndsWith(line, text) ? 1 : 0;
        }
        return count;
    }

    // Runs a command that succeeds on the machine without asking for a card
    // or device that the lists do not hold; its output.
    std::string Report(const probe_e2e::Machine& machine, const CardListArgs& args)
    {
        const sandbox::Result r = Probe(machine, args);
        EXPECT_EQ(r.status, 0) << probe_e2e::Joined(args) << "\n" << r.err;
        EXPECT_EQ(Outcome(), "Success") << probe_e2e::Joined(args) << "\n" << r.out;
        EXPECT_FALSE(RunLogHas("does not exist.")) << probe_e2e::Joined(args);
        return r.out;
    }
};

// What info and cardinfo say under their reports of a machine whose driver
// lists `cards` cards: "" for 16 or fewer.
std::string CardListShownNote(int cards)
{
    return cards > 16 ? "The driver lists " + std::to_string(cards) + " cards; the first 16 are shown" : "";
}

} // namespace

// 16 cards with card 15 in an emergency, and 17 cards: the abnormal entry at
// position 3 once made the device lists stop at card 14, the inventory
// fail on card 15, and the notes count it as a card.
TEST_F(CardListReports, EveryReportShowsTheFirstSixteenCardsAndNoAbnormalEntry)
{
    for (const int cards : {16, 17}) {
        SCOPED_TRACE(std::to_string(cards) + " cards");
        const probe_e2e::Machine withAbnormal(probe_e2e::CardListMachine(cards, true));
        const probe_e2e::Machine without(probe_e2e::CardListMachine(cards, false));
        const std::string note = CardListShownNote(cards);

        // The same reports as without the abnormal entry.
        for (const CardListArgs& args :
             {CardListArgs{"-i"}, CardListArgs{"-i", "-dt", "--fmt", "json"}, CardListArgs{"-ci", "--fmt", "json"},
              CardListArgs{"-topo", "--fmt", "json"}, CardListArgs{"-c", "--fmt", "json"}}) {
            EXPECT_EQ(Report(withAbnormal, args), Report(without, args)) << probe_e2e::Joined(args);
        }

        // What they show: the first 16 cards, card 15 with its emergency.
        const std::string brief = Report(withAbnormal, {"-i"});
        EXPECT_TRUE(std::regex_search(brief, std::regex(R"(\n\| 15 +\| Emergency Alert )"))) << brief;
        EXPECT_FALSE(std::regex_search(brief, std::regex(R"(\n\| 16 +\|)"))) << brief;
        EXPECT_TRUE(probe_e2e::EndsWith(brief, "=+\n" + (note.empty() ? "" : note + "\n"))) << brief;

        const CardListJson briefJson = CardListJson::parse(Report(withAbnormal, {"-i", "--fmt", "json"}));
        EXPECT_EQ(briefJson["hardware_brief"]["server"]["devices"].size(), 16u) << briefJson.dump();
        EXPECT_EQ(briefJson.value("warnings", CardListJson::array()),
                  note.empty() ? CardListJson::array() : CardListJson::array({note}));

        const std::string detail = Report(withAbnormal, {"-i", "-dt"});
        EXPECT_TRUE(probe_e2e::Contains(detail, "    Device ID                            : 15\n")) << detail;
        EXPECT_FALSE(probe_e2e::Contains(detail, "    Device ID                            : 16\n")) << detail;
        EXPECT_TRUE(probe_e2e::EndsWith(detail, note.empty() ? "\n" : "\n" + note + "\n")) << detail;

        const std::string cardInfo = Report(withAbnormal, {"-ci"});
        EXPECT_TRUE(std::regex_search(cardInfo, std::regex(R"(\n\| 15 +\| 7\.1\.0\.2\.220 +\| OK )"))) << cardInfo;
        EXPECT_FALSE(std::regex_search(cardInfo, std::regex(R"(\n\| 16 +\|)"))) << cardInfo;
        EXPECT_TRUE(probe_e2e::EndsWith(cardInfo, "=|\n" + (note.empty() ? "" : note + "\n"))) << cardInfo;

        const std::string topology = Report(withAbnormal, {"-topo"});
        EXPECT_TRUE(probe_e2e::Contains(topology, "\nNPU15 ")) << topology;
        EXPECT_FALSE(probe_e2e::Contains(topology, "NPU16")) << topology;

        // Every card's firmware is read: a card beyond the lists once left it "NA".
        const std::string compatible = Report(withAbnormal, {"-c"});
        EXPECT_TRUE(std::regex_search(compatible, std::regex(R"(\n\| npu-firmware +\| 7\.1\.0\.2\.220 +\| OK )")))
            << compatible;
    }
}

namespace {

// A machine whose driver's lists of cards are not the card ids, the machine
// with the card ids as its lists, and the run-log record that says what the
// lists hold.
struct ListedCardsMachine {
    const char* name;
    CardListJson machine;
    CardListJson plain;
    std::string said;
};

using probe_e2e::CardOneTwice;
using probe_e2e::Listing;
using probe_e2e::ThreeCards;

const char* const CARD_ONE_TWICE = "The driver's card list names card 1 more than once: each is one card.";

std::string Disagreeing(const std::string& numbered)
{
    return "The driver's lists of cards disagree: zvcl_get_card_list names the cards 0, 1, 2, "
           "zvcl_get_card_num_list the cards " +
           numbered + ". The cards are those of zvcl_get_card_list.";
}

} // namespace

// The card list decides which cards exist, each card once: a card named
// twice once counted four cards on three, a sixteenth card pushed beyond the
// lists, and a card missing from the driver's other list was left out of
// info and cardinfo while topology showed it (or, when that list began with
// an abnormal entry, made info fail). The run log says once what the lists
// hold.
TEST_F(CardListReports, EachCardOfTheCardListOnce)
{
    const CardListJson sixteen = probe_e2e::CardListMachine(16, false);
    const std::vector<ListedCardsMachine> machines = {
        {"card 1 twice", Listing(ThreeCards(), "card_list", CardOneTwice(3)), ThreeCards(), CARD_ONE_TWICE},
        {"card 1 twice of 16", Listing(sixteen, "card_list", CardOneTwice(16)), sixteen, CARD_ONE_TWICE},
        {"other list without card 2", Listing(ThreeCards(), "card_num_list", {0, 1}), ThreeCards(),
         Disagreeing("0, 1")},
        {"other list with an abnormal entry", Listing(ThreeCards(), "card_num_list", {-1, 1, 2}), ThreeCards(),
         Disagreeing("1, 2")},
    };
    // The brief report first, in text and in JSON.
    const std::vector<CardListArgs> reports = {
        CardListArgs{"-i"},  CardListArgs{"-i", "--fmt", "json"},    CardListArgs{"-i", "-dt", "--fmt", "json"},
        CardListArgs{"-ci"}, CardListArgs{"-topo", "--fmt", "json"}, CardListArgs{"-c", "--fmt", "json"}};
    // The reports of each plain machine, made once.
    std::map<std::string, std::vector<std::string>> plainReports;
    for (const ListedCardsMachine& c : machines) {
        SCOPED_TRACE(c.name);
        std::vector<std::string>& expected = plainReports[c.plain.dump()];
        if (expected.empty()) {
            const probe_e2e::Machine plain(c.plain);
            for (const CardListArgs& args : reports) {
                expected.push_back(Report(plain, args));
            }
        }
        const probe_e2e::Machine listed(c.machine);
        std::vector<std::string> shown;
        for (const CardListArgs& args : reports) {
            shown.push_back(Report(listed, args));
            EXPECT_EQ(shown.back(), expected[shown.size() - 1]) << probe_e2e::Joined(args);
            EXPECT_EQ(RunLogRecords(c.said), 1u) << probe_e2e::Joined(args);
        }
        // Every card once, the last one with its emergency, and no note.
        const size_t cards = c.plain["cards"].size();
        const std::string last = std::to_string(cards - 1);
        EXPECT_TRUE(std::regex_search(shown[0], std::regex("\\n\\| " + last + " +\\| Emergency Alert "))) << shown[0];
        const CardListJson brief = CardListJson::parse(shown[1]);
        EXPECT_EQ(brief["hardware_brief"]["server"]["devices"].size(), cards) << shown[1];
        EXPECT_FALSE(brief.contains("warnings")) << shown[1];
    }
}
