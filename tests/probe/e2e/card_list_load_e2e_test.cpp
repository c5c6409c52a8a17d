// The driver's card list read one way by every command that works on the
// devices, end to end: flops, bandwidth, the device and HBM items of the
// diagnosis and the power test on machines of 16 and 17 cards with an
// abnormal entry at position 3 of their card list (a negative id, a card
// without chips), card 15 in an emergency with 64 isolated HBM rows. The
// first 16 cards are examined, the abnormal entry is no card at all. A card
// that the card list names twice is one card, and the driver's other list
// of cards, where it names other cards, changes nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "failing_machines.hpp"
#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using LoadArgs = std::vector<std::string>;
using LoadJson = nlohmann::json;

// Kernels of some milliseconds.
LoadJson FastCardListMachine(int cards)
{
    LoadJson machine = probe_e2e::CardListMachine(cards, true);
    probe_e2e::FastKernels(machine);
    return machine;
}

// The card-list machine with power-test kernels of a third of a second.
LoadJson PowerCardListMachine(int cards)
{
    LoadJson machine = probe_e2e::CardListMachine(cards, true);
    probe_e2e::ThirdOfASecondPowerKernels(machine);
    return machine;
}

// How many times pattern matches in text.
size_t Matches(const std::string& text, const std::string& pattern)
{
    const std::regex expression(pattern);
    return static_cast<size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), expression), std::sregex_iterator()));
}

std::string NotExaminedText(int cards)
{
    return "Cards beyond the first 16 were not examined: the driver lists " + std::to_string(cards) + " cards";
}

class CardListLoads : public probe_e2e::TracedProbeTest {
protected:
    void SetUp() override
    {
        config = R"({"TimeOut": {"Flop": 600, "Power": 600, "BandWidth": 600, "Diagnosis": 600}})";
    }
};

} // namespace

// Device 15 is measured like any other, and on the 17-card machine the
// devices of card 16, beyond the lists, are not taken. The abnormal entry
// once made the device lists stop at card 14.
TEST_F(CardListLoads, FlopsAndBandwidthMeasureEveryDeviceHeld)
{
    for (const int cards : {16, 17}) {
        SCOPED_TRACE(std::to_string(cards) + " cards");
        const probe_e2e::Machine machine(FastCardListMachine(cards));

        sandbox::Result r = Probe(machine, {"-f", "-d", "15", "-et", "10"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\n    15 +[0-9,]+ +\\d+ +\\d+\\.\\d{3} "))) << r.out;
        EXPECT_EQ(Outcome(), "Success") << r.out;

        r = Probe(machine, {"-bw", "-t", "h2d", "-d", "15", "-s", "4096", "-et", "2"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\n 15        4096          2 +\\d+\\.\\d{6} "))) << r.out;
        EXPECT_EQ(Outcome(), "Success") << r.out;

        r = Probe(machine, {"-f", "-d", "16", "-et", "10"});
        EXPECT_EQ(r.out, "The device ID does not exist or is invalid. For details about the value range, see the "
                         "help information.\n\n");
        EXPECT_EQ(Outcome(), "Failed");
    }
}

// The device and HBM items judge card 15 (its emergency, its isolated rows)
// and name the card beyond the lists; the abnormal entry is neither an
// examined card nor one beyond the lists.
TEST_F(CardListLoads, DiagnosisJudgesEveryCardHeld)
{
    for (const int cards : {16, 17}) {
        SCOPED_TRACE(std::to_string(cards) + " cards");
        const probe_e2e::Machine machine(FastCardListMachine(cards));
        const sandbox::Result r = Probe(machine, {"-dg", "-i", "device,hbm", "--fmt", "json"});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(LoadJson::accept(r.out)) << r.out;
        EXPECT_EQ(Outcome(), "Success");
        const LoadJson notes = cards > 16 ? LoadJson::array({NotExaminedText(cards)}) : LoadJson::array();
        LoadJson device = {{"item_name", "device"}, {"item_result", "EMERGENCY_WARN"}};
        if (!notes.empty()) {
            device["item_info"] = notes;
        }
        LoadJson hbmInfo = notes;
        hbmInfo.push_back("Device 15 (card 15) has high risks. You are advised to replace it with a spare part.");
        const LoadJson hbm = {{"item_name", "hbm"}, {"item_result", "EMERGENCY_WARN"}, {"item_info", hbmInfo}};
        EXPECT_EQ(LoadJson::parse(r.out)["DiagnosisItems"][0]["sub_items"], LoadJson::array({device, hbm})) << r.out;
    }
}

// The power test loads and shows the first 16 cards: once it had shown a
// few samples, a SIGTERM ends it. The abnormal entry once kept its load
// from starting.
TEST_F(CardListLoads, PowerTestLoadsEveryCardHeld)
{
    for (const int cards : {16, 17}) {
        SCOPED_TRACE(std::to_string(cards) + " cards");
        const probe_e2e::Machine machine(PowerCardListMachine(cards));
        // Each report reads the health of every device: the first is shown
        // at once, and the main loop has made three more. A sanitized build
        // on a loaded host takes many seconds to make them: the duration
        // leaves it time.
        std::chrono::duration<double> stoppedAfter{};
        const sandbox::Result r = ProbeStopped(machine, {"-p", "--dur", "120", "--it", "1", "--pm", "history"},
                                               R"( zvcl_get_device_health\(15, 0,)", 1, &stoppedAfter, SIGTERM, 4);
        EXPECT_EQ(r.status, 0) << r.err;
        probe_e2e::ExpectStoppedWithin(stoppedAfter);
        EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n\| 15 +\| Emergency Alert +\| )"))) << r.out;
        EXPECT_FALSE(std::regex_search(r.out, std::regex(R"(\n\| 16 +\|)"))) << r.out;
        for (const char* fault : {"could not be started", "did not finish", "failed on device"}) {
            EXPECT_FALSE(probe_e2e::Contains(r.out, fault)) << fault << "\n" << r.out;
        }
        EXPECT_TRUE(probe_e2e::Contains(r.out, "Waiting for finish.\n")) << r.out;
        // Every table counts 16 devices and says under it that the cards
        // beyond the lists were not examined.
        const size_t tables = Matches(r.out, R"(\n\| Type +\| NPU Count +\|)");
        EXPECT_GE(tables, 1u) << r.out;
        EXPECT_EQ(Matches(r.out, R"(\n\| Tamrix 740 A +\| 16 +\|)"), tables) << r.out;
        if (cards > 16) {
            const std::string end = "=|\n" + NotExaminedText(cards) + "\n";
            EXPECT_EQ(probe_e2e::Occurrences(r.out, end), tables) << r.out;
        } else {
            EXPECT_FALSE(probe_e2e::Contains(r.out, "were not examined")) << r.out;
        }
        // Three runners on each of the sixteen devices.
        EXPECT_EQ(TraceCalls("tmcrtCreateStream"), 48u);
    }
}

namespace {

using probe_e2e::Listing;
using probe_e2e::ThreeCards;

struct ListedLoadCase {
    const char* name;
    LoadJson machine;
    std::string said; // the run-log record of the lists
};

const char* const CARD_ONE_TWICE_SAID = "The driver's card list names card 1 more than once: each is one card.";
const char* const WITHOUT_CARD_2_SAID =
    "The driver's lists of cards disagree: zvcl_get_card_list names the cards 0, 1, 2, zvcl_get_card_num_list the "
    "cards 0, 1. The cards are those of zvcl_get_card_list.";

} // namespace

// The power test loads and shows each card of the card list once: card 1
// named twice once counted four cards, showed a row without a device and
// loaded card 1 twice; a card missing from the driver's other list kept
// the load from starting.
TEST_F(CardListLoads, PowerTestLoadsEachListedCardOnce)
{
    for (const ListedLoadCase& c :
         {ListedLoadCase{"card 1 twice", Listing(ThreeCards(), "card_list", {0, 1, 1, 2}), CARD_ONE_TWICE_SAID},
          ListedLoadCase{"other list without card 2", Listing(ThreeCards(), "card_num_list", {0, 1}),
                         WITHOUT_CARD_2_SAID}}) {
        SCOPED_TRACE(c.name);
        LoadJson description = c.machine;
        probe_e2e::ThirdOfASecondPowerKernels(description);
        const probe_e2e::Machine machine(description);
        // The first report is shown at once, the main loop makes three more.
        std::chrono::duration<double> stoppedAfter{};
        const sandbox::Result r = ProbeStopped(machine, {"-p", "--dur", "60", "--it", "1", "--pm", "history"},
                                               R"( zvcl_get_device_health\(2, 0,)", 1, &stoppedAfter, SIGTERM, 4);
        EXPECT_EQ(r.status, 0) << r.err;
        probe_e2e::ExpectStoppedWithin(stoppedAfter);
        EXPECT_TRUE(probe_e2e::Contains(r.out, "Waiting for finish.\n")) << r.out;
        for (const char* fault : {"could not be started", "did not finish", "failed on device", "Error code"}) {
            EXPECT_FALSE(probe_e2e::Contains(r.out, fault)) << fault << "\n" << r.out;
        }
        // Every table counts three devices and shows each, none without a device.
        const size_t tables = Matches(r.out, R"(\n\| Type +\| NPU Count +\|)");
        EXPECT_GE(tables, 1u) << r.out;
        EXPECT_EQ(Matches(r.out, R"(\n\| Tamrix 740 A +\| 3 +\|)"), tables) << r.out;
        for (const char* device : {"0 +\\| OK", "1 +\\| OK", "2 +\\| Emergency Alert"}) {
            EXPECT_EQ(Matches(r.out, std::string("\\n\\| ") + device + " +\\| "), tables) << device << "\n" << r.out;
        }
        EXPECT_EQ(Matches(r.out, R"(\n\| +\| )"), 0u) << r.out;
        // Three runners on each of the three devices.
        EXPECT_EQ(TraceCalls("tmcrtCreateStream"), 9u);
        EXPECT_TRUE(RunLogHas(c.said));
    }
}

// The device item judges card 15 on a machine whose card list names card 1
// twice (it once pushed card 15 beyond the lists), and the summary names
// the card type of a machine whose other list names no card (it once took
// that list and named none).
TEST_F(CardListLoads, DiagnosisJudgesEachListedCardOnce)
{
    LoadJson sixteen = probe_e2e::CardListMachine(16, false);
    sixteen["card_list"] = {0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (const ListedLoadCase& c :
         {ListedLoadCase{"card 1 twice of 16", sixteen, CARD_ONE_TWICE_SAID},
          ListedLoadCase{"other list of an abnormal entry", Listing(ThreeCards(), "card_num_list", {-1}),
                         "The driver's lists of cards disagree: zvcl_get_card_list names the cards 0, 1, 2, "
                         "zvcl_get_card_num_list the cards none. The cards are those of zvcl_get_card_list."}}) {
        SCOPED_TRACE(c.name);
        const probe_e2e::Machine machine(c.machine);
        const sandbox::Result r = Probe(machine, {"-dg", "-i", "device", "--fmt", "json"});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(LoadJson::accept(r.out)) << r.out;
        EXPECT_EQ(Outcome(), "Success");
        const LoadJson doc = LoadJson::parse(r.out);
        EXPECT_EQ(doc["DiagnosisItems"][0]["sub_items"],
                  LoadJson::array({{{"item_name", "device"}, {"item_result", "EMERGENCY_WARN"}}}))
            << r.out;
        EXPECT_EQ(doc["Summary"]["Mode"], "Tamrix 740 A") << r.out;
        EXPECT_TRUE(RunLogHas(c.said));
    }
}

// The P2P thresholds are looked up under the type of the source device's
// card, also for a card missing from the driver's other list (its key once
// began with an empty card name, "-x86_64.p2p..."). A figure without its
// threshold is not judged: it fails and names the key.
TEST_F(CardListLoads, PeerBandwidthIsJudgedUnderTheTypeOfEachListedCard)
{
    LoadJson description = probe_e2e::ManyCardMachine("training-740a", 2);
    description["card_num_list"] = {0};
    const probe_e2e::Machine machine(description);
    const std::string missing = "720-7410-x86_64.p2p.bidirectional.bandwidth.warn";
    LoadJson settings = probe_e2e::RunConfig(std::string(PROBE_CONFIG_DIR) + "/config.json");
    ASSERT_EQ(settings["ConfigSetting"].erase(missing), 1u);
    config = settings.dump();

    const sandbox::Result r = probe_e2e::RunUntilFiguresHold([&] {
        return Probe(machine, {"-dg", "-i", "bandwidth", "--fmt", "json"});
    });
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(LoadJson::accept(r.out)) << r.out;
    const LoadJson item = LoadJson::parse(r.out)["DiagnosisItems"][0]["sub_items"][0];
    EXPECT_EQ(item["item_result"], "FAIL") << r.out;
    // The device figures are judged as on any machine; what the pairs found:
    LoadJson pairs = LoadJson::array();
    for (const LoadJson& finding : item.value("item_info", LoadJson::array())) {
        if (probe_e2e::Contains(finding.get<std::string>(), "p2p")) {
            pairs.push_back(finding);
        }
    }
    const std::string read = "Read the p2p bandwidth warn threshold failed from configuration file!";
    EXPECT_EQ(pairs, LoadJson::array({read,
                                      "The p2p bidirectional bandwidth on device 0 to device 1 is not judged: no " +
                                          missing + " in the configuration file",
                                      read,
                                      "The p2p bidirectional bandwidth on device 1 to device 0 is not judged: no " +
                                          missing + " in the configuration file"}))
        << r.out;
}
