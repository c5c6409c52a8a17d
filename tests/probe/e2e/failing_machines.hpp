// The machine descriptions of the end-to-end tests that show a fault, each
// built in one place: for the tests of that fault and for the sweep of the
// JSON output (json_sweep_e2e_test.cpp), which runs the JSON command lines
// on every machine of FailingMachines(). A test that makes a new kind of
// faulty machine builds it here and adds it to that list.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_machine_fixture.hpp"

namespace probe_e2e {

// The machine with its first `cards` cards (all of them when 0 or more than
// it has), uncapped copies between host and device and within a device (so
// runs stay short) and `faults` in place of its own.
inline nlohmann::json Fast(nlohmann::json machine, size_t cards = 0,
                           const nlohmann::json& faults = nlohmann::json::array())
{
    if (cards != 0 && cards < machine["cards"].size()) {
        machine["cards"].erase(machine["cards"].begin() + static_cast<long>(cards), machine["cards"].end());
    }
    for (const char* link : {"h2d", "d2h", "d2d"}) {
        machine["runtime"]["links"][link] = {{"gbps", 0}, {"latency_us", 0}};
    }
    machine["faults"] = faults;
    return machine;
}

// Links of 1 MB/s (per device, or out of each for p2p) on the first `cards`
// cards of the named machine: a copy of 32 MiB takes half a minute; one of
// the matrix's 128 MiB minutes.
inline nlohmann::json StalledLinkMachine(const char* link, const std::string& name = "duo-2card", size_t cards = 1)
{
    nlohmann::json machine = Fast(CatalogueMachine(name), cards);
    machine["runtime"]["links"][link] = {{"gbps", 0.001}, {"latency_us", 0}};
    return machine;
}

// Three cards of the training machine; every copy out of device 1 to
// another device takes an hour, all else is healthy.
inline nlohmann::json StalledPeerLinkMachine()
{
    nlohmann::json description = Fast(CatalogueMachine("training-740a"), 3);
    description["cards"][1]["chips"][0]["links"] = {{"p2p", {{"gbps", 0}, {"latency_us", 3600000000u}}}};
    return description;
}

// Two cards of the training machine whose first enabling of peer access
// fails: the first pair of a peer-to-peer test fails, the other one is
// measured.
inline nlohmann::json FailedPeerAccessMachine()
{
    return Fast(CatalogueMachine("training-740a"), 2,
                {{{"function", "rtEnableP2P"}, {"result", 107001}, {"count", 1}}});
}

// The first `cards` cards of a machine (test_machines.hpp) with kernels of
// some milliseconds, without the machine's faults, whose chip `chip` of card
// `card` has stalled: at 0.05 TFLOPS its kernels take hours.
inline nlohmann::json StalledChipMachine(const std::string& name, size_t cards, size_t card, size_t chip)
{
    nlohmann::json machine = CatalogueMachine(name, cards);
    FastKernels(machine);
    machine["faults"] = nlohmann::json::array();
    machine["cards"][card]["chips"][chip]["peak_tflops"] = {{"fp16", 0.05}};
    return machine;
}

// One card of the training machine with kernels of some milliseconds on
// which every call of the runtime's `function` fails (107001).
inline nlohmann::json FailingCallMachine(const std::string& function)
{
    nlohmann::json machine = CatalogueMachine("training-740a", 1);
    FastKernels(machine);
    machine["faults"] = {{{"function", function}, {"result", 107001}}};
    return machine;
}

// Three cards of the training machine (or of the named one), card 2 in an
// emergency.
inline nlohmann::json ThreeCards(const std::string& base = "training-740a")
{
    nlohmann::json machine = ManyCardMachine(base, 3);
    machine["cards"][2]["chips"][0]["health"] = 3;
    return machine;
}

// The machine with the driver's list `key` ("card_list", "card_num_list")
// set to ids: a card named twice, or a second list that disagrees with the
// first.
inline nlohmann::json Listing(nlohmann::json machine, const char* key, const nlohmann::json& ids)
{
    machine[key] = ids;
    return machine;
}

// The ids 0..cards-1 with card 1 named twice.
inline nlohmann::json CardOneTwice(int cards)
{
    nlohmann::json ids = nlohmann::json::array();
    for (int id = 0; id < cards; ++id) {
        ids.push_back(id);
        if (id == 1) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Two training cards whose runtime answers `function` on device 1 with an
// error after `after` calls that succeeded.
inline nlohmann::json PeerFaultMachine(const char* function, int after)
{
    return Fast(CatalogueMachine("training-740a"), 2,
                {{{"function", function}, {"device", 1}, {"result", 507899}, {"after", after}}});
}

// The 520B card (a2-480) whose operator kernels all fail to run: its D2D
// test, a kernel's copies, fails with the flops test.
inline nlohmann::json Failing520BKernelsMachine()
{
    return Fast(
        CatalogueMachine("a2-480"), 0,
        {{{"function", "tmcopExecute"}, {"result", 107001}}, {{"function", "tmcopExecuteV2"}, {"result", 107001}}});
}

// A firmware version longer than the answer's buffer of 64 bytes, which the
// firmware answers with its first 64 bytes: the cut falls inside the last
// character, so the answer is no UTF-8.
inline const std::string CUT_VERSION = std::string(63, '1') + "\xc3\xa9";

// The one-card machine of the 520B family whose uefi version is CUT_VERSION.
inline nlohmann::json CutVersionMachine()
{
    nlohmann::json machine = Fast(CatalogueMachine("a2-480"));
    machine["cards"][0]["chips"][0]["versions"]["uefi"] = CUT_VERSION;
    return machine;
}

// The two-card inference machine of the tests whose driver lists no card.
inline nlohmann::json NoCardMachine()
{
    nlohmann::json machine = CatalogueMachine("duo-2card");
    machine["cards"] = nlohmann::json::array();
    return machine;
}

// The machine uncapped (Fast, keeping its faults; peer copies too) with
// kernels of some milliseconds.
inline nlohmann::json Swift(nlohmann::json machine)
{
    const nlohmann::json faults = machine.value("faults", nlohmann::json::array());
    machine = Fast(std::move(machine), 0, faults);
    machine["runtime"]["links"]["p2p"] = {{"gbps", 0}, {"latency_us", 0}};
    FastKernels(machine);
    return machine;
}

// A machine by name, built when it is needed.
struct NamedMachine {
    std::string name;
    std::function<nlohmann::json()> build;
};

inline void PrintTo(const NamedMachine& machine, std::ostream* os)
{
    *os << machine.name;
}

// One machine of each kind of fault that the end-to-end tests build.
inline std::vector<NamedMachine> FailingMachines()
{
    return {
        {"failed_peer_access", FailedPeerAccessMachine},
        {"stalled_peer_link", StalledPeerLinkMachine},
        {"stalled_h2d_link", [] { return StalledLinkMachine("h2d"); }},
        {"stalled_chip", [] { return StalledChipMachine("training-740a", 1, 0, 0); }},
        {"failing_kernels", [] { return FailingCallMachine("tmcopExecute"); }},
        {"failing_copies", [] { return FailingCallMachine("tmcrtMemcpy"); }},
        // The card list of the card-list tests (17 cards, an abnormal entry,
        // card 15 in an emergency) on cards of one chip whose bandwidth
        // item copies only device memory that the simulator leaves
        // untouched, uncapped: on the training cards a diagnosis of 16
        // devices copies gigabytes for minutes.
        {"seventeen_cards",
         [] {
             nlohmann::json machine = Fast(CardListMachine(17, true, "a2-480"));
             FastKernels(machine);
             return machine;
         }},
        {"no_cards", NoCardMachine},
        {"abnormal_card", [] { return ReadJson(E2E_MACHINES_DIR "/abnormal-card.json"); }},
        // The card lists of the card-list tests on cards of one chip, as the
        // seventeen cards above: on three training cards the diagnosis and
        // the peer-to-peer matrix copy gigabytes for twenty seconds of CPU.
        {"card_listed_twice", [] { return Swift(Listing(ThreeCards("a2-480"), "card_list", CardOneTwice(3))); }},
        {"disagreeing_card_lists",
         [] {
             return Swift(Listing(ThreeCards("a2-480"), "card_num_list", {0, 1}));
         }},
        {"failing_peer_copies", [] { return PeerFaultMachine("tmcrtMemcpyAsync", 6); }},
        {"failing_520b_kernels", Failing520BKernelsMachine},
        {"cut_version", [] { return Swift(CutVersionMachine()); }},
    };
}

} // namespace probe_e2e
