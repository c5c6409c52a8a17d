// The machine description's reader: the value readers its sections share,
// one reader per top-level section (driver, runtime, cards, faults, host,
// ...), and the machine's look-ups. machine_chip.cpp reads one chip.
#include "machine_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tamrix::sim {
namespace reader {

// Being noreturn, it lets readers such as ToInt end with this call and no return statement after
// it.
[[noreturn]] void Fail(const std::string &where, const std::string &what)
{
    throw std::runtime_error(where + ": " + what);
}

// Takes a JSON integer or a text holding one. Base 0 lets the text be hexadecimal or octal, which
// JSON numbers can't be: "0x1F" gives 31 and "010" gives 8. A fraction such as 1.5 is refused, not
// rounded.
int64_t ToInt(const Json &j, const std::string &where)
{
    if (j.is_number_integer()) return j.get<int64_t>();
    if (j.is_number_unsigned()) return static_cast<int64_t>(j.get<uint64_t>());
    if (j.is_string()) {
        const std::string text = j.get<std::string>();
        errno = 0;
        char *end = nullptr;
        const long long value = std::strtoll(text.c_str(), &end, 0);
        // An empty text would pass the *end test, as nothing is left over, so it is tested by
        // itself. errno reports a value beyond the 64-bit range, which strtoll otherwise clamps.
        if (!text.empty() && end != nullptr && *end == '\0' && errno == 0) return value;
    }
    Fail(where, "expected an integer, got " + j.dump());
}

// Goes through ToInt, so hexadecimal texts work here too; the range is tested in 64 bits before
// narrowing.
uint32_t ToU32(const Json &j, const std::string &where)
{
    const int64_t v = ToInt(j, where);
    if (v < 0 || v > 0xFFFFFFFFLL) Fail(where, "out of range for 32 bits: " + j.dump());
    return static_cast<uint32_t>(v);
}

// Negative values pass, which card ids rely on: a negative id marks an abnormal card.
int ToI32(const Json &j, const std::string &where)
{
    const int64_t v = ToInt(j, where);
    if (v < INT32_MIN || v > INT32_MAX) Fail(where, "out of range for int: " + j.dump());
    return static_cast<int>(v);
}

// Unlike ToInt, this takes no number written as a text.
double ToDouble(const Json &j, const std::string &where)
{
    if (j.is_number()) return j.get<double>();
    Fail(where, "expected a number, got " + j.dump());
}

std::string ToText(const Json &j, const std::string &where)
{
    if (j.is_string()) return j.get<std::string>();
    Fail(where, "expected a text, got " + j.dump());
}

// Gives nullptr for an absent key, which the callers read as "keep the default". A key present
// with the value null still gives a pointer, so the value reader that follows rejects it. The
// pointer refers into obj and must not outlive it.
const Json *Find(const Json &obj, const char *key)
{
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Makes a misspelt key an error instead of a setting that is silently ignored. Readers call it
// before Find, so it also settles that they are dealing with an object. A new key must be added to
// its section's list as well as read.
void CheckKeys(const Json &obj, const std::string &where, std::initializer_list<const char *> known)
{
    if (!obj.is_object()) Fail(where, "expected an object");
    for (const auto &item : obj.items()) {
        if (std::none_of(known.begin(), known.end(), [&](const char *k) { return item.key() == k; })) {
            Fail(where, "unknown key \"" + item.key() + "\"");
        }
    }
}

} // namespace reader

namespace {

using namespace reader;

// Looks the name up in the table first and then tries it as a number, so a code that has no name
// can still be given as "7" or "0x7". An empty table accepts numbers only.
int KindByName(const std::string &name, std::initializer_list<std::pair<const char *, int>> table,
               const std::string &what)
{
    for (const auto &[n, v] : table) {
        if (name == n) return v;
    }
    char *end = nullptr;
    const long v = std::strtol(name.c_str(), &end, 0);
    if (!name.empty() && *end == '\0') return static_cast<int>(v);
    throw std::runtime_error("unknown " + what + " \"" + name + "\"");
}

// Keys left out keep whatever a new Elabel starts with.
Elabel ParseElabel(const Json &j, const std::string &where)
{
    CheckKeys(j, where, {"product_name", "model", "manufacturer", "manufacture_date", "serial_number"});
    Elabel e;
    // Writes to out only when the key is present.
    auto text = [&](const char *key, std::string &out) {
        if (const Json *v = Find(j, key)) out = ToText(*v, where + "." + key);
    };
    text("product_name", e.productName);
    text("model", e.model);
    text("manufacturer", e.manufacturer);
    text("manufacture_date", e.manufactureDate);
    text("serial_number", e.serialNumber);
    return e;
}

// An error names the element, for example "card_list[2]".
std::vector<int> ToIntList(const Json &j, const std::string &where)
{
    if (!j.is_array()) Fail(where, "expected an array of integers");
    std::vector<int> out;
    for (size_t i = 0; i < j.size(); ++i)
        out.push_back(ToI32(j[i], where + "[" + std::to_string(i) + "]"));
    return out;
}

// Every key is optional, and the field widths are enforced before the record is returned.
EccRecord ParseEccRecord(const Json &j, const std::string &where)
{
    CheckKeys(j, where, {"hbmc", "row", "bank", "sid"});
    EccRecord r;
    if (const Json *v = Find(j, "hbmc")) r.hbmc = ToU32(*v, where + ".hbmc");
    if (const Json *v = Find(j, "row")) {
        const uint32_t row = ToU32(*v, where + ".row");
        // Tested before the cast, which would turn 65536 into row 0.
        if (row > 0xFFFF) Fail(where + ".row", "rows are 16 bits");
        r.row = static_cast<uint16_t>(row);
    }
    if (const Json *v = Find(j, "bank")) r.bank = ToU32(*v, where + ".bank");
    if (const Json *v = Find(j, "sid")) r.sid = ToU32(*v, where + ".sid");
    // Allows banks 0 to 15 and sid 0 or 1. It runs after both are read, so one message covers the
    // two.
    if (r.bank > 15 || r.sid > 1) Fail(where, "bank is 4 bits and sid 1 bit");
    return r;
}

// Only the function and its result are required; the other keys keep the FaultRule defaults when
// absent.
FaultRule ParseFault(const Json &j, const std::string &where)
{
    CheckKeys(j, where, {"function", "card", "chip", "device", "result", "after", "count"});
    FaultRule f;
    const Json *fn = Find(j, "function");
    const Json *result = Find(j, "result");
    if (fn == nullptr || result == nullptr) Fail(where, "a fault needs \"function\" and \"result\"");
    f.function = ToText(*fn, where + ".function");
    // A misspelt function would otherwise give a rule that matches no call and goes unnoticed.
    if (!IsPlatformFunction(f.function)) Fail(where + ".function", "no platform function \"" + f.function + "\"");
    f.result = ToI32(*result, where + ".result");
    if (const Json *v = Find(j, "card")) f.card = ToI32(*v, where + ".card");
    if (const Json *v = Find(j, "chip")) f.chip = ToI32(*v, where + ".chip");
    if (const Json *v = Find(j, "device")) f.device = ToI32(*v, where + ".device");
    if (const Json *v = Find(j, "after")) f.after = static_cast<uint64_t>(ToInt(*v, where + ".after"));
    if (const Json *v = Find(j, "count")) f.count = static_cast<uint64_t>(ToInt(*v, where + ".count"));
    return f;
}

// Returns a text unchanged and writes an object as one line per key. Text values lose their quotes
// and others keep their JSON form, so {"version": "1.0", "count": 3} becomes "version=1.0" and
// "count=3", each ending in a newline.
std::string KeyValueText(const Json &j, const std::string &where)
{
    if (j.is_string()) return j.get<std::string>();
    if (!j.is_object()) Fail(where, "expected a text or an object of key=value lines");
    std::string out;
    for (const auto &item : j.items()) {
        out += item.key() + "=" + (item.value().is_string() ? item.value().get<std::string>() : item.value().dump());
        out += "\n";
    }
    return out;
}

// Fills the parts of the machine that describe the host around the cards; a key left out leaves
// its part untouched.
void ParseHost(const Json &j, Machine &m)
{
    CheckKeys(j, "host", {"numa_nodes", "dmi", "pci_bridges", "files"});
    if (const Json *v = Find(j, "numa_nodes")) {
        if (!v->is_object()) Fail("host.numa_nodes", "expected an object of node numbers");
        for (const auto &item : v->items()) {
            // JSON keys are texts, so the node number goes through KindByName with an empty table.
            // "1" and "0x1" name the same node, and the later entry wins.
            m.numaCpuLists[KindByName(item.key(), {}, "NUMA node")] = ToText(item.value(), "host.numa_nodes");
        }
    }
    if (const Json *v = Find(j, "dmi")) {
        CheckKeys(*v, "host.dmi", {"bios_vendor", "chassis_vendor", "sys_vendor"});
        for (const auto &item : v->items())
            m.dmi[item.key()] = ToText(item.value(), "host.dmi." + item.key());
    }
    if (const Json *v = Find(j, "pci_bridges")) {
        ReadEach(*v, "host.pci_bridges", [&m](const Json &item, const std::string &where) {
            PciFunction b;
            // Set before ParsePciFunction receives the bridge, so these values stand unless that
            // call replaces them.
            b.classCode = 0x060400; // PCI-to-PCI bridge
            b.vendor = 0x8086;
            ParsePciFunction(item, where, b);
            m.bridges.push_back(b);
        });
    }
    if (const Json *v = Find(j, "files")) {
        if (!v->is_object()) Fail("host.files", "expected an object of absolute paths");
        for (const auto &item : v->items()) {
            const std::string w = "host.files." + item.key();
            // The emptiness test guards the access to the first character. The search finds ".."
            // anywhere, so a name such as "/etc/a..b" is refused as well.
            if (item.key().empty() || item.key()[0] != '/' || item.key().find("..") != std::string::npos) {
                Fail(w, "paths must be absolute and must not contain \"..\"");
            }
            m.installFiles.push_back({item.key(), KeyValueText(item.value(), w), 0644});
        }
    }
}

// Each key replaces one default of the machine, while error codes are appended in the order of the
// array.
void ReadDriver(const Json &j, Machine &m)
{
    CheckKeys(j, "driver", {"version", "health", "error_codes"});
    if (const Json *x = Find(j, "version")) m.driverVersion = ToText(*x, "driver.version");
    if (const Json *x = Find(j, "health")) m.driverHealth = ToU32(*x, "driver.health");
    if (const Json *x = Find(j, "error_codes")) {
        if (!x->is_array()) Fail("driver.error_codes", "expected an array");
        for (size_t i = 0; i < x->size(); ++i)
            m.driverErrorCodes.push_back(ToU32((*x)[i], "driver.error_codes"));
    }
}

void ReadErrorTexts(const Json &j, Machine &m)
{
    if (!j.is_object()) Fail("error_texts", "expected an object of codes");
    for (const auto &item : j.items()) {
        // The key is wrapped in a Json text so that ToU32 can read it; codes may therefore be
        // written in decimal or hexadecimal.
        m.errorTexts[ToU32(Json(item.key()), "error_texts")] = ToText(item.value(), "error_texts." + item.key());
    }
}

// The runtime section: the machine's run mode and stream start, and what
// every chip starts from (base): links, peaks and kernel latency.
void ReadRuntime(const Json &j, Machine &m, ChipSpec &base)
{
    CheckKeys(j, "runtime", {"run_mode", "links", "peak_tflops", "kernel_latency_us", "stream_start"});
    if (const Json *x = Find(j, "run_mode")) {
        const std::string mode = ToText(*x, "runtime.run_mode");
        if (mode == "host") {
            m.runMode = TMCRT_RUN_MODE_HOST;
        } else if (mode == "device") {
            m.runMode = TMCRT_RUN_MODE_DEVICE;
        } else {
            Fail("runtime.run_mode", "expected \"host\" or \"device\"");
        }
    }
    if (const Json *x = Find(j, "stream_start")) {
        const std::string start = ToText(*x, "runtime.stream_start");
        // Checked before the comparison below, which would take any misspelling for "worker".
        if (start != "worker" && start != "launch") Fail("runtime.stream_start", "expected \"worker\" or \"launch\"");
        m.streamStartOnLaunch = start == "launch";
    }
    if (const Json *x = Find(j, "links")) ParseLinks(*x, "runtime.links", base);
    if (const Json *x = Find(j, "peak_tflops")) ParsePeaks(*x, "runtime.peak_tflops", base.peakOpsPerSecond);
    if (const Json *x = Find(j, "kernel_latency_us")) {
        // Microseconds become seconds: 50 is stored as 0.00005.
        base.kernelLatencySeconds = ToDouble(*x, "runtime.kernel_latency_us") * 1e-6;
    }
}

// The ids handed out while the cards are read.
struct IdsTaken {
    // One object serves all cards, so duplicates are found across the whole description and not
    // just within a card.
    std::set<int> cards, logic;
    int nextLogicId = 0;
};

// One card without its chips.
CardSpec ReadCard(const Json &cj, const std::string &cw, IdsTaken &ids)
{
    // "chips" is accepted here but read by ReadCards once this function has returned, because the
    // chips need the finished card id.
    CheckKeys(cj, cw,
              {"id", "device_num", "mcu_power", "busy_mcu_power", "elabel", "elabel_v1", "ecc_records", "chips",
               "network", "chipctl"});
    CardSpec card;
    const Json *id = Find(cj, "id");
    if (id == nullptr) Fail(cw, "missing \"id\"");
    card.id = ToI32(*id, cw + ".id");
    // Negative ids are left out of the set, so several abnormal cards may share one.
    if (card.id >= 0 && !ids.cards.insert(card.id).second) Fail(cw, "card id used twice");
    if (const Json *v = Find(cj, "device_num")) card.deviceNum = ToI32(*v, cw + ".device_num");
    if (const Json *v = Find(cj, "mcu_power")) card.mcuPower = ToI32(*v, cw + ".mcu_power");
    if (const Json *v = Find(cj, "busy_mcu_power")) card.busyMcuPower = ToI32(*v, cw + ".busy_mcu_power");
    // Fills both versions from the same label. It has to precede the elabel_v1 line, which works
    // on that copy; in the other order the copy would overwrite it.
    if (const Json *v = Find(cj, "elabel")) card.elabelV2 = card.elabelV1 = ParseElabel(*v, cw + ".elabel");
    ReadNullable(cj, cw, "elabel_v1", card.elabelV1, ParseElabel);
    if (const Json *v = Find(cj, "ecc_records")) {
        ReadEach(*v, cw + ".ecc_records",
                 [&](const Json &e, const std::string &w) { card.eccRecords.push_back(ParseEccRecord(e, w)); });
    }
    if (const Json *v = Find(cj, "chipctl")) card.chipctl = ParseChipctlSpec(*v, cw + ".chipctl");
    return card;
}

// The chips of a card, each read over base from the defaults merged with
// its own keys; logic ids count up across the cards.
void ReadChips(const Json &j, const std::string &cw, const Json &defaults, const ChipSpec &base, CardSpec &card,
               IdsTaken &ids, Machine &m)
{
    // FindCard never returns a card with a negative id, so chips below one could not be reached
    // through it.
    if (card.id < 0) Fail(cw, "an abnormal (negative) card has no chips");
    if (!j.is_array()) Fail(cw + ".chips", "expected an array");
    for (size_t k = 0; k < j.size(); ++k) {
        const std::string w = cw + ".chips[" + std::to_string(k) + "]";
        Json merged = defaults;
        // A merge patch combines nested objects key by key, replaces arrays whole and removes a
        // key set to null. Defaults {"a": 1, "b": 2} patched with {"b": null, "c": 3} give {"a":
        // 1, "c": 3}, so a chip can drop a default.
        merged.merge_patch(j[k]);
        ChipSpec chip = base;
        chip.cardId = card.id;
        chip.index = static_cast<int>(k);
        // A proposal only: ParseChip gets the chip by reference, so the id is recorded after that
        // call, with the value it then has.
        chip.logicId = ids.nextLogicId;
        ParseChip(merged, w, chip);
        if (!ids.logic.insert(chip.logicId).second) Fail(w, "logic id used twice");
        // Stays one above the highest id so far. After ids 0 and 5 the next is 6, and a later chip
        // with id 2 leaves it at 6.
        ids.nextLogicId = std::max(ids.nextLogicId, chip.logicId + 1);
        // Taken before the push, so the size is the index the new chip will have. Indices stay
        // valid when the vector grows, where pointers would not.
        card.chips.push_back(m.chips.size());
        m.chips.push_back(chip);
    }
}

// Cards are read in array order, which decides the logic ids proposed for their chips. The card is
// stored last, once its list of chip indices is complete.
void ReadCards(const Json &cards, const Json &defaults, const ChipSpec &base, Machine &m)
{
    if (!cards.is_array()) Fail("cards", "expected an array");
    IdsTaken ids;
    for (size_t ci = 0; ci < cards.size(); ++ci) {
        const std::string cw = "cards[" + std::to_string(ci) + "]";
        const Json &cj = cards[ci];
        CardSpec card = ReadCard(cj, cw, ids);
        if (const Json *v = Find(cj, "chips")) ReadChips(*v, cw, defaults, base, card, ids, m);
        m.cards.push_back(card);
    }
}

// Physical ids: given ones stay; the others are the logic ids in reverse
// order, so code that confuses the two ids finds the wrong device.
void AssignPhyIds(Machine &m)
{
    // Zero counts as "not given". The reversal happens only when no chip has a nonzero id; once
    // one has, the rest keep 0, and two such chips fail the uniqueness check below.
    const bool anyPhy = std::any_of(m.chips.begin(), m.chips.end(), [](const ChipSpec &c) { return c.phyId != 0; });
    if (!anyPhy && m.chips.size() > 1) {
        std::vector<int> ids;
        for (const auto &c : m.chips)
            ids.push_back(c.logicId);
        std::sort(ids.begin(), ids.end());
        for (auto &c : m.chips) {
            // The position in the sorted list is mirrored: logic ids 0, 2, 5 get physical ids 5,
            // 2, 0. The middle one of an odd count keeps its own number.
            const size_t pos = std::lower_bound(ids.begin(), ids.end(), c.logicId) - ids.begin();
            c.phyId = static_cast<unsigned>(ids[ids.size() - 1 - pos]);
        }
    }
    std::set<unsigned> phyIds;
    for (const auto &c : m.chips) {
        // Covers given and assigned ids alike, so FindByPhyId has at most one match in a parsed
        // machine.
        if (!phyIds.insert(c.phyId).second) Fail("cards", "physical id " + std::to_string(c.phyId) + " used twice");
    }
}

// The raw answers of zvcl_get_card_list, zvcl_get_card_num_list and
// zvcl_get_all_device_count: the card ids and the chip count unless the
// description gives them.
void ReadDeviceLists(const Json &root, Machine &m)
{
    for (const auto &card : m.cards)
        m.cardList.push_back(card.id);
    // Copied before the override below, so a given card_list does not change the default of
    // card_num_list. Both defaults include the negative ids of abnormal cards.
    m.cardNumList = m.cardList;
    if (const Json *v = Find(root, "card_list")) m.cardList = ToIntList(*v, "card_list");
    if (const Json *v = Find(root, "card_num_list")) m.cardNumList = ToIntList(*v, "card_num_list");

    // Needs the chips of every card, so this function must run after ReadCards.
    m.allDeviceCount = static_cast<int>(m.chips.size());
    if (const Json *v = Find(root, "all_device_count")) m.allDeviceCount = ToI32(*v, "all_device_count");
}

// Each rule is checked in full by ParseFault before it is added.
void ReadFaults(const Json &j, Machine &m)
{
    ReadEach(j, "faults", [&](const Json &e, const std::string &w) { m.faults.push_back(ParseFault(e, w)); });
}

void ReadOmitSymbols(const Json &j, Machine &m)
{
    if (!j.is_array()) Fail("omit_symbols", "expected an array of function names");
    for (size_t i = 0; i < j.size(); ++i) {
        const std::string name = ToText(j[i], "omit_symbols");
        // A name that matches no function would omit nothing, so it is reported instead.
        if (!IsPlatformFunction(name)) Fail("omit_symbols", "no platform function \"" + name + "\"");
        m.omitSymbols.push_back(name);
    }
}

} // namespace

// The set is built on the first call from the function lists in the platform macros.
// TAMRIX_SIM_NAME keeps just the name of each entry as a text, so a function added to one of those
// lists is known here without further change.
bool IsPlatformFunction(const std::string &name)
{
#define TAMRIX_SIM_NAME(ret, fn, params) #fn,
    static const std::set<std::string> kNames = {
        TAMRIX_ZVCL_REQUIRED_FUNCTIONS(TAMRIX_SIM_NAME) TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(TAMRIX_SIM_NAME)
            TAMRIX_TMC_FUNCTIONS(TAMRIX_SIM_NAME) TAMRIX_RT_FUNCTIONS(TAMRIX_SIM_NAME)};
#undef TAMRIX_SIM_NAME
    return kNames.count(name) != 0;
}

// Pads with zeros to the usual PCI form: domain 0, bus 0x3b, device 0, function 0 gives
// "0000:3b:00.0".
std::string PciFunction::Address() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%04x:%02x:%02x.%1u", domain, bus, dev, func);
    return text;
}

// Also takes a bare number through KindByName, and throws for any other unknown name.
int ParseUsageKind(const std::string &name)
{
    return KindByName(name,
                      {{"memory", ZVCL_USAGE_MEMORY},
                       {"aicore", ZVCL_USAGE_AICORE},
                       {"aicpu", ZVCL_USAGE_AICPU},
                       {"ctrl_cpu", ZVCL_USAGE_CTRL_CPU},
                       {"memory_bandwidth", ZVCL_USAGE_MEMORY_BANDWIDTH},
                       {"hbm", ZVCL_USAGE_HBM},
                       {"hbm_bandwidth", ZVCL_USAGE_HBM_BANDWIDTH}},
                      "usage kind");
}

// Plain "aicore" means the current frequency; the maximum has its own name.
int ParseFrequencyKind(const std::string &name)
{
    return KindByName(name,
                      {{"ddr", ZVCL_FREQ_DDR},
                       {"ctrl_cpu", ZVCL_FREQ_CTRL_CPU},
                       {"hbm", ZVCL_FREQ_HBM},
                       {"aicore", ZVCL_FREQ_AICORE_CURRENT},
                       {"aicore_max", ZVCL_FREQ_AICORE_MAX},
                       {"vector_core", ZVCL_FREQ_VECTOR_CORE}},
                      "frequency kind");
}

// Names are matched exactly, including case, as in the other look-ups through KindByName.
int ParseComponent(const std::string &name)
{
    return KindByName(name,
                      {{"uefi", ZVCL_COMPONENT_UEFI},
                       {"imu", ZVCL_COMPONENT_IMU},
                       {"tboot1a", ZVCL_COMPONENT_TBOOT1A},
                       {"trelink", ZVCL_COMPONENT_TRELINK}},
                      "component");
}

// Throws on an unknown name, so callers get no "not found" value to test for.
int ParseMemoryKind(const std::string &name)
{
    return KindByName(name,
                      {{"ddr", ZVCL_DEVICE_TYPE_DDR},
                       {"sram", ZVCL_DEVICE_TYPE_SRAM},
                       {"hbm", ZVCL_DEVICE_TYPE_HBM},
                       {"npu", ZVCL_DEVICE_TYPE_NPU}},
                      "memory kind");
}

// The result points into cards and is invalid once that vector changes.
const CardSpec *Machine::FindCard(int cardId) const
{
    if (cardId < 0) return nullptr; // abnormal entries are listed only
    for (const auto &card : cards) {
        if (card.id == cardId) return &card;
    }
    return nullptr;
}

// The index is the chip's position within its card, not in the machine's chips, so the search goes
// through the card's own index list. An unknown card and an unknown index both give nullptr.
const ChipSpec *Machine::FindChip(int cardId, int index) const
{
    const CardSpec *card = FindCard(cardId);
    if (card == nullptr) return nullptr;
    for (size_t i : card->chips) {
        if (chips[i].index == index) return &chips[i];
    }
    return nullptr;
}

// Searches all cards' chips, as physical ids are unique across the machine.
const ChipSpec *Machine::FindByPhyId(unsigned phyId) const
{
    for (const auto &chip : chips) {
        if (chip.phyId == phyId) return &chip;
    }
    return nullptr;
}

// The order of the steps matters: runtime and defaults feed the cards, physical ids need all logic
// ids, and the device lists need the finished cards and chips. Any error leaves as an exception,
// so no half-read machine is returned.
Machine ParseMachine(const std::string &jsonText)
{
    Json root;
    try {
        // The arguments ask for no callback, exceptions on bad input, and comments treated as
        // white space.
        root = Json::parse(jsonText, nullptr, true, /*ignore_comments=*/true);
    } catch (const Json::parse_error &e) {
        throw std::runtime_error(std::string("not valid JSON: ") + e.what());
    }
    CheckKeys(root, "machine",
              {"description", "driver", "all_device_count", "error_texts", "card_num_list", "card_list", "runtime",
               "defaults", "cards", "faults", "omit_symbols", "host", "xcnet_tool"});
    Machine m;
    if (const Json *v = Find(root, "description")) m.description = ToText(*v, "description");
    if (const Json *v = Find(root, "driver")) ReadDriver(*v, m);
    if (const Json *v = Find(root, "error_texts")) ReadErrorTexts(*v, m);

    // What every chip starts from: the runtime section's links, peaks and
    // kernel latency, a compatible chip, a CPU configuration of zeros.
    ChipSpec base;
    base.compatibility = ZVCL_COMPAT_OK;
    base.cpuConfig = std::array<uint8_t, 16>{};
    // Must precede ReadCards, which copies base into each chip; a later change to base would reach
    // none of them.
    if (const Json *v = Find(root, "runtime")) ReadRuntime(*v, m, base);

    // An empty object, so that merging a chip's keys works the same when the section is absent.
    Json defaults = Json::object();
    if (const Json *v = Find(root, "defaults")) {
        if (!v->is_object()) Fail("defaults", "expected an object of chip keys");
        defaults = *v;
    }
    if (const Json *v = Find(root, "cards")) ReadCards(*v, defaults, base, m);
    AssignPhyIds(m);
    ReadDeviceLists(root, m);

    if (const Json *v = Find(root, "faults")) ReadFaults(*v, m);
    if (const Json *v = Find(root, "omit_symbols")) ReadOmitSymbols(*v, m);
    if (const Json *v = Find(root, "host")) ParseHost(*v, m);
    // Takes the whole root, unlike the section readers above.
    m.network = ParseNetworkDescription(root);
    return m;
}

Machine LoadMachineFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // Without this test a missing file would read as empty text and be reported as invalid JSON.
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMachine(text.str());
}

} // namespace tamrix::sim
