// The driver's card list read one way by every report of the cards, end to
// end: info, cardinfo, topology and compatible on machines of 16 and 17
// cards with an abnormal entry in their card list (a negative id, a card
// without chips). The first 16 cards are the ones shown, the abnormal entry
// is no card at all: each report is the one of the same machine without it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using CardListArgs = std::vector<std::string>;
using CardListJson = nlohmann::json;

class CardListReports : public probe_e2e::TracedProbeTest {
protected:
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
