#include "machine.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tamrix::sim {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void Fail(const std::string &where, const std::string &what)
{
    throw std::runtime_error(where + ": " + what);
}

// Integers may be written as JSON numbers or as "0x..." / decimal texts.
int64_t ToInt(const Json &j, const std::string &where)
{
    if (j.is_number_integer()) return j.get<int64_t>();
    if (j.is_number_unsigned()) return static_cast<int64_t>(j.get<uint64_t>());
    if (j.is_string()) {
        const std::string text = j.get<std::string>();
        errno = 0;
        char *end = nullptr;
        const long long value = std::strtoll(text.c_str(), &end, 0);
        if (!text.empty() && end != nullptr && *end == '\0' && errno == 0) return value;
    }
    Fail(where, "expected an integer, got " + j.dump());
}

uint32_t ToU32(const Json &j, const std::string &where)
{
    const int64_t v = ToInt(j, where);
    if (v < 0 || v > 0xFFFFFFFFLL) Fail(where, "out of range for 32 bits: " + j.dump());
    return static_cast<uint32_t>(v);
}

int ToI32(const Json &j, const std::string &where)
{
    const int64_t v = ToInt(j, where);
    if (v < INT32_MIN || v > INT32_MAX) Fail(where, "out of range for int: " + j.dump());
    return static_cast<int>(v);
}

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

const Json *Find(const Json &obj, const char *key)
{
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// A key that may be null: null clears what a default set, any other value
// is read with parse.
template <typename T, typename Parse>
void ReadNullable(const Json &obj, const std::string &where, const char *key, std::optional<T> &out, Parse parse)
{
    const Json *v = Find(obj, key);
    if (v == nullptr) return;
    if (v->is_null()) {
        out.reset();
    } else {
        out = parse(*v, where + "." + key);
    }
}

// Rejects keys the format does not know, so a typo fails loudly instead of
// silently leaving a default in place.
void CheckKeys(const Json &obj, const std::string &where, std::initializer_list<const char *> known)
{
    if (!obj.is_object()) Fail(where, "expected an object");
    for (const auto &item : obj.items()) {
        if (std::none_of(known.begin(), known.end(), [&](const char *k) { return item.key() == k; })) {
            Fail(where, "unknown key \"" + item.key() + "\"");
        }
    }
}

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

std::vector<uint32_t> ToSequence(const Json &j, const std::string &where)
{
    std::vector<uint32_t> out;
    if (j.is_array()) {
        for (size_t i = 0; i < j.size(); ++i)
            out.push_back(ToU32(j[i], where + "[" + std::to_string(i) + "]"));
    } else {
        out.push_back(ToU32(j, where));
    }
    if (out.empty()) Fail(where, "empty sequence");
    return out;
}

void ParseUtilization(const Json &j, const std::string &where, std::map<int, std::vector<uint32_t>> &out)
{
    if (!j.is_object()) Fail(where, "expected an object of usage kinds");
    for (const auto &item : j.items()) {
        out[ParseUsageKind(item.key())] = ToSequence(item.value(), where + "." + item.key());
    }
}

LinkSpec ParseLink(const Json &j, const std::string &where, LinkSpec link)
{
    CheckKeys(j, where, {"gbps", "latency_us"});
    if (const Json *v = Find(j, "gbps")) link.bytesPerSecond = ToDouble(*v, where + ".gbps") * 1e9;
    if (const Json *v = Find(j, "latency_us")) link.latencySeconds = ToDouble(*v, where + ".latency_us") * 1e-6;
    if (link.bytesPerSecond < 0 || link.latencySeconds < 0) Fail(where, "negative rate or latency");
    return link;
}

Elabel ParseElabel(const Json &j, const std::string &where)
{
    CheckKeys(j, where, {"product_name", "model", "manufacturer", "manufacture_date", "serial_number"});
    Elabel e;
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

// "0000:3b:00.0" -> domain, bus, device, function.
void ParseAddress(const std::string &text, const std::string &where, PciFunction &f)
{
    unsigned domain = 0, bus = 0, dev = 0, func = 0;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%x:%x:%x.%x%n", &domain, &bus, &dev, &func, &consumed) != 4 ||
        static_cast<size_t>(consumed) != text.size() || bus > 0xFF || dev > 0x1F || func > 7) {
        Fail(where, "expected a PCI address like 0000:3b:00.0, got \"" + text + "\"");
    }
    f.domain = domain;
    f.bus = bus;
    f.dev = dev;
    f.func = func;
}

void ParsePciFunction(const Json &j, const std::string &where, PciFunction &f)
{
    CheckKeys(j, where,
              {"address", "vendor", "device", "subvendor", "subdevice", "class", "primary_bus", "secondary_bus",
               "pcie_capability", "link", "numa_node", "local_cpulist"});
    if (const Json *v = Find(j, "address")) ParseAddress(ToText(*v, where + ".address"), where + ".address", f);
    if (const Json *v = Find(j, "vendor")) f.vendor = ToU32(*v, where + ".vendor");
    if (const Json *v = Find(j, "device")) f.device = ToU32(*v, where + ".device");
    if (const Json *v = Find(j, "subvendor")) f.subvendor = ToU32(*v, where + ".subvendor");
    if (const Json *v = Find(j, "subdevice")) f.subdevice = ToU32(*v, where + ".subdevice");
    if (const Json *v = Find(j, "class")) f.classCode = ToU32(*v, where + ".class");
    if (const Json *v = Find(j, "primary_bus")) f.primaryBus = ToU32(*v, where + ".primary_bus");
    if (const Json *v = Find(j, "secondary_bus")) f.secondaryBus = ToU32(*v, where + ".secondary_bus");
    if (const Json *v = Find(j, "pcie_capability")) {
        if (!v->is_boolean()) Fail(where + ".pcie_capability", "expected true or false");
        f.hasPcieCapability = v->get<bool>();
    }
    if (const Json *v = Find(j, "link")) {
        const std::string w = where + ".link";
        CheckKeys(*v, w, {"cap_speed", "cap_width", "sta_speed", "sta_width"});
        if (const Json *x = Find(*v, "cap_speed")) f.link.capSpeed = ToU32(*x, w + ".cap_speed");
        if (const Json *x = Find(*v, "cap_width")) f.link.capWidth = ToU32(*x, w + ".cap_width");
        if (const Json *x = Find(*v, "sta_speed")) f.link.staSpeed = ToU32(*x, w + ".sta_speed");
        if (const Json *x = Find(*v, "sta_width")) f.link.staWidth = ToU32(*x, w + ".sta_width");
        if (f.link.capSpeed > 15 || f.link.staSpeed > 15 || f.link.capWidth > 63 || f.link.staWidth > 63) {
            Fail(w, "speed codes are 4 bits and widths 6 bits");
        }
    }
    if (const Json *v = Find(j, "numa_node")) f.numaNode = ToI32(*v, where + ".numa_node");
    if (const Json *v = Find(j, "local_cpulist")) f.localCpuList = ToText(*v, where + ".local_cpulist");
}

void ParseLinks(const Json &j, const std::string &where, ChipSpec &c)
{
    CheckKeys(j, where, {"h2d", "d2h", "d2d", "p2p"});
    if (const Json *v = Find(j, "h2d")) c.h2d = ParseLink(*v, where + ".h2d", c.h2d);
    if (const Json *v = Find(j, "d2h")) c.d2h = ParseLink(*v, where + ".d2h", c.d2h);
    if (const Json *v = Find(j, "d2d")) c.d2d = ParseLink(*v, where + ".d2d", c.d2d);
    if (const Json *v = Find(j, "p2p")) c.p2p = ParseLink(*v, where + ".p2p", c.p2p);
}

void ParsePeaks(const Json &j, const std::string &where, std::map<std::string, double> &peak)
{
    if (!j.is_object()) Fail(where, "expected an object of data types");
    // Vector kernels may have peaks of their own ("vector_fp16"); without one
    // they run at the data type's peak.
    static const std::set<std::string> kTypes = {"fp16",        "bf16",        "int8",        "fp32",
                                                 "hf32",        "vector_fp16", "vector_bf16", "vector_int8",
                                                 "vector_fp32", "vector_hf32"};
    for (const auto &item : j.items()) {
        if (kTypes.count(item.key()) == 0) Fail(where, "unknown data type \"" + item.key() + "\"");
        const double tera = ToDouble(item.value(), where + "." + item.key());
        if (tera <= 0) Fail(where + "." + item.key(), "the peak must be positive");
        peak[item.key()] = tera * 1e12;
    }
}

void ParseChip(const Json &j, const std::string &where, ChipSpec &c)
{
    CheckKeys(j, where, {"index",        "logic_id",    "phy_id",           "name",           "chip_type",
                         "chip_version", "board_id",    "board_info",       "pcie",           "memory",
                         "frequency",    "utilization", "die_id",           "cpu_config",     "voltage",
                         "temperature",  "power",       "health",           "network_health", "error_codes",
                         "ecc",          "ecc_info",    "versions",         "compatibility",  "busy",
                         "links",        "peak_tflops", "kernel_latency_us"});
    if (const Json *v = Find(j, "index")) c.index = ToI32(*v, where + ".index");
    if (const Json *v = Find(j, "logic_id")) c.logicId = ToI32(*v, where + ".logic_id");
    if (const Json *v = Find(j, "phy_id")) c.phyId = ToU32(*v, where + ".phy_id");
    if (const Json *v = Find(j, "name")) c.name = ToText(*v, where + ".name");
    if (const Json *v = Find(j, "chip_type")) c.chipType = ToText(*v, where + ".chip_type");
    if (const Json *v = Find(j, "chip_version")) c.version = ToText(*v, where + ".chip_version");
    if (const Json *v = Find(j, "board_id")) c.boardInfo.board_id = ToU32(*v, where + ".board_id");
    if (const Json *v = Find(j, "board_info")) {
        const std::string w = where + ".board_info";
        CheckKeys(*v, w, {"pcb_id", "bom_id", "slot_id"});
        if (const Json *x = Find(*v, "pcb_id")) c.boardInfo.pcb_id = ToU32(*x, w + ".pcb_id");
        if (const Json *x = Find(*v, "bom_id")) c.boardInfo.bom_id = ToU32(*x, w + ".bom_id");
        if (const Json *x = Find(*v, "slot_id")) c.boardInfo.slot_id = ToU32(*x, w + ".slot_id");
    }
    if (const Json *v = Find(j, "pcie")) {
        c.hasPcie = true;
        c.pci.classCode = 0x120000; // processing accelerator
        ParsePciFunction(*v, where + ".pcie", c.pci);
    }
    if (const Json *v = Find(j, "memory")) {
        const std::string w = where + ".memory";
        CheckKeys(*v, w,
                  {"total_mb", "available_mb", "frequency", "hugepage_size_kb", "hugepages_total", "hugepages_free"});
        if (const Json *x = Find(*v, "total_mb")) c.memoryTotalMb = static_cast<uint64_t>(ToInt(*x, w + ".total_mb"));
        c.memoryAvailableMb = c.memoryTotalMb;
        if (const Json *x = Find(*v, "available_mb")) {
            c.memoryAvailableMb = static_cast<uint64_t>(ToInt(*x, w + ".available_mb"));
        }
        if (const Json *x = Find(*v, "frequency")) c.memoryFrequency = ToU32(*x, w + ".frequency");
        if (const Json *x = Find(*v, "hugepage_size_kb")) c.hugepageSizeKb = ToU32(*x, w + ".hugepage_size_kb");
        if (const Json *x = Find(*v, "hugepages_total")) c.hugepagesTotal = ToU32(*x, w + ".hugepages_total");
        if (const Json *x = Find(*v, "hugepages_free")) c.hugepagesFree = ToU32(*x, w + ".hugepages_free");
    }
    if (const Json *v = Find(j, "frequency")) {
        if (!v->is_object()) Fail(where + ".frequency", "expected an object of frequency kinds");
        for (const auto &item : v->items()) {
            c.frequency[ParseFrequencyKind(item.key())] = ToU32(item.value(), where + ".frequency." + item.key());
        }
    }
    if (const Json *v = Find(j, "utilization")) ParseUtilization(*v, where + ".utilization", c.utilization);
    if (const Json *v = Find(j, "die_id")) {
        if (!v->is_array() || v->size() != ZVCL_DIE_ID_WORDS) Fail(where + ".die_id", "expected five words");
        for (size_t i = 0; i < ZVCL_DIE_ID_WORDS; ++i)
            c.dieId[i] = ToU32((*v)[i], where + ".die_id");
    }
    if (const Json *v = Find(j, "cpu_config")) {
        const std::string w = where + ".cpu_config";
        if (v->is_string() && v->get<std::string>() == "unsupported") {
            c.cpuConfig.reset();
        } else {
            CheckKeys(*v, w, {"ctrl_cpu", "data_cpu", "ai_cpu", "ts_cpu"});
            std::array<uint8_t, 16> bytes{};
            const char *keys[] = {"ctrl_cpu", "data_cpu", "ai_cpu", "ts_cpu"};
            for (size_t i = 0; i < 4; ++i) {
                if (const Json *x = Find(*v, keys[i])) {
                    const uint32_t n = ToU32(*x, w + "." + keys[i]);
                    if (n > 255) Fail(w + "." + keys[i], "CPU counts are bytes");
                    bytes[i] = static_cast<uint8_t>(n);
                }
            }
            c.cpuConfig = bytes;
        }
    }
    if (const Json *v = Find(j, "voltage")) c.voltage = ToU32(*v, where + ".voltage");
    c.busyVoltage = c.voltage;
    if (const Json *v = Find(j, "temperature")) c.temperature = ToI32(*v, where + ".temperature");
    c.busyTemperature = c.temperature;
    ReadNullable(j, where, "power", c.power, ToI32);
    if (const Json *v = Find(j, "health")) c.health = ToU32(*v, where + ".health");
    if (const Json *v = Find(j, "network_health")) c.networkHealth = ToI32(*v, where + ".network_health");
    if (const Json *v = Find(j, "error_codes")) {
        if (!v->is_array()) Fail(where + ".error_codes", "expected an array");
        c.errorCodes.clear();
        for (size_t i = 0; i < v->size(); ++i) {
            const std::string w = where + ".error_codes[" + std::to_string(i) + "]";
            const Json &e = (*v)[i];
            ErrorCode ec;
            if (e.is_object()) {
                CheckKeys(e, w, {"code", "text"});
                const Json *code = Find(e, "code");
                if (code == nullptr) Fail(w, "missing \"code\"");
                ec.code = ToU32(*code, w + ".code");
                if (const Json *t = Find(e, "text")) ec.text = ToText(*t, w + ".text");
            } else {
                ec.code = ToU32(e, w);
            }
            c.errorCodes.push_back(ec);
        }
    }
    if (const Json *v = Find(j, "ecc")) {
        if (!v->is_array()) Fail(where + ".ecc", "expected an array");
        c.ecc.clear();
        for (size_t i = 0; i < v->size(); ++i) {
            const std::string w = where + ".ecc[" + std::to_string(i) + "]";
            const Json &e = (*v)[i];
            CheckKeys(e, w, {"type", "enabled", "single_bit", "double_bit"});
            EccKind k;
            const Json *type = Find(e, "type");
            if (type == nullptr) Fail(w, "missing \"type\"");
            k.type = type->is_string() ? ParseMemoryKind(type->get<std::string>()) : ToI32(*type, w + ".type");
            if (const Json *x = Find(e, "enabled")) k.enabled = x->get<bool>();
            if (const Json *x = Find(e, "single_bit")) k.singleBit = ToU32(*x, w + ".single_bit");
            if (const Json *x = Find(e, "double_bit")) k.doubleBit = ToU32(*x, w + ".double_bit");
            c.ecc.push_back(k);
        }
    }
    if (const Json *v = Find(j, "ecc_info")) {
        if (!v->is_object()) Fail(where + ".ecc_info", "expected an object of memory kinds");
        for (const auto &item : v->items()) {
            const std::string w = where + ".ecc_info." + item.key();
            CheckKeys(item.value(), w,
                      {"enable_flag", "single_bit_error_cnt", "double_bit_error_cnt", "total_single_bit_error_cnt",
                       "total_double_bit_error_cnt", "realtime_isolated_rows", "history_isolated_rows"});
            zvcl_ecc_info info{};
            auto field = [&](const char *key, uint32_t &out) {
                if (const Json *x = Find(item.value(), key)) out = ToU32(*x, w + "." + key);
            };
            field("enable_flag", info.enable_flag);
            field("single_bit_error_cnt", info.single_bit_error_cnt);
            field("double_bit_error_cnt", info.double_bit_error_cnt);
            field("total_single_bit_error_cnt", info.total_single_bit_error_cnt);
            field("total_double_bit_error_cnt", info.total_double_bit_error_cnt);
            field("realtime_isolated_rows", info.realtime_isolated_rows);
            field("history_isolated_rows", info.history_isolated_rows);
            c.eccInfo[ParseMemoryKind(item.key())] = info;
        }
    }
    if (const Json *v = Find(j, "versions")) {
        if (!v->is_object()) Fail(where + ".versions", "expected an object of components");
        for (const auto &item : v->items()) {
            c.versions[ParseComponent(item.key())] = ToText(item.value(), where + ".versions." + item.key());
        }
    }
    ReadNullable(j, where, "compatibility", c.compatibility, ToI32);
    if (const Json *v = Find(j, "busy")) {
        const std::string w = where + ".busy";
        CheckKeys(*v, w, {"power", "temperature", "voltage", "utilization"});
        if (const Json *x = Find(*v, "power")) c.busyPower = ToI32(*x, w + ".power");
        if (const Json *x = Find(*v, "temperature")) c.busyTemperature = ToI32(*x, w + ".temperature");
        if (const Json *x = Find(*v, "voltage")) c.busyVoltage = ToU32(*x, w + ".voltage");
        if (const Json *x = Find(*v, "utilization")) ParseUtilization(*x, w + ".utilization", c.busyUtilization);
    }
    if (const Json *v = Find(j, "links")) ParseLinks(*v, where + ".links", c);
    if (const Json *v = Find(j, "peak_tflops")) ParsePeaks(*v, where + ".peak_tflops", c.peakOpsPerSecond);
    if (const Json *v = Find(j, "kernel_latency_us")) {
        c.kernelLatencySeconds = ToDouble(*v, where + ".kernel_latency_us") * 1e-6;
    }
}

std::vector<int> ToIntList(const Json &j, const std::string &where)
{
    if (!j.is_array()) Fail(where, "expected an array of integers");
    std::vector<int> out;
    for (size_t i = 0; i < j.size(); ++i)
        out.push_back(ToI32(j[i], where + "[" + std::to_string(i) + "]"));
    return out;
}

EccRecord ParseEccRecord(const Json &j, const std::string &where)
{
    CheckKeys(j, where, {"hbmc", "row", "bank", "sid"});
    EccRecord r;
    if (const Json *v = Find(j, "hbmc")) r.hbmc = ToU32(*v, where + ".hbmc");
    if (const Json *v = Find(j, "row")) {
        const uint32_t row = ToU32(*v, where + ".row");
        if (row > 0xFFFF) Fail(where + ".row", "rows are 16 bits");
        r.row = static_cast<uint16_t>(row);
    }
    if (const Json *v = Find(j, "bank")) r.bank = ToU32(*v, where + ".bank");
    if (const Json *v = Find(j, "sid")) r.sid = ToU32(*v, where + ".sid");
    if (r.bank > 15 || r.sid > 1) Fail(where, "bank is 4 bits and sid 1 bit");
    return r;
}

FaultRule ParseFault(const Json &j, const std::string &where)
{
    CheckKeys(j, where, {"function", "card", "chip", "device", "result", "after", "count"});
    FaultRule f;
    const Json *fn = Find(j, "function");
    const Json *result = Find(j, "result");
    if (fn == nullptr || result == nullptr) Fail(where, "a fault needs \"function\" and \"result\"");
    f.function = ToText(*fn, where + ".function");
    if (!IsPlatformFunction(f.function)) Fail(where + ".function", "no platform function \"" + f.function + "\"");
    f.result = ToI32(*result, where + ".result");
    if (const Json *v = Find(j, "card")) f.card = ToI32(*v, where + ".card");
    if (const Json *v = Find(j, "chip")) f.chip = ToI32(*v, where + ".chip");
    if (const Json *v = Find(j, "device")) f.device = ToI32(*v, where + ".device");
    if (const Json *v = Find(j, "after")) f.after = static_cast<uint64_t>(ToInt(*v, where + ".after"));
    if (const Json *v = Find(j, "count")) f.count = static_cast<uint64_t>(ToInt(*v, where + ".count"));
    return f;
}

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

void ParseHost(const Json &j, Machine &m)
{
    CheckKeys(j, "host", {"numa_nodes", "dmi", "pci_bridges", "files"});
    if (const Json *v = Find(j, "numa_nodes")) {
        if (!v->is_object()) Fail("host.numa_nodes", "expected an object of node numbers");
        for (const auto &item : v->items()) {
            m.numaCpuLists[KindByName(item.key(), {}, "NUMA node")] = ToText(item.value(), "host.numa_nodes");
        }
    }
    if (const Json *v = Find(j, "dmi")) {
        CheckKeys(*v, "host.dmi", {"bios_vendor", "chassis_vendor", "sys_vendor"});
        for (const auto &item : v->items())
            m.dmi[item.key()] = ToText(item.value(), "host.dmi." + item.key());
    }
    if (const Json *v = Find(j, "pci_bridges")) {
        if (!v->is_array()) Fail("host.pci_bridges", "expected an array");
        for (size_t i = 0; i < v->size(); ++i) {
            PciFunction b;
            b.classCode = 0x060400; // PCI-to-PCI bridge
            b.vendor = 0x8086;
            ParsePciFunction((*v)[i], "host.pci_bridges[" + std::to_string(i) + "]", b);
            m.bridges.push_back(b);
        }
    }
    if (const Json *v = Find(j, "files")) {
        if (!v->is_object()) Fail("host.files", "expected an object of absolute paths");
        for (const auto &item : v->items()) {
            const std::string w = "host.files." + item.key();
            if (item.key().empty() || item.key()[0] != '/' || item.key().find("..") != std::string::npos) {
                Fail(w, "paths must be absolute and must not contain \"..\"");
            }
            m.installFiles.push_back({item.key(), KeyValueText(item.value(), w), 0644});
        }
    }
}

} // namespace

bool IsPlatformFunction(const std::string &name)
{
#define TAMRIX_SIM_NAME(ret, fn, params) #fn,
    static const std::set<std::string> kNames = {
        TAMRIX_ZVCL_REQUIRED_FUNCTIONS(TAMRIX_SIM_NAME) TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(TAMRIX_SIM_NAME)
            TAMRIX_TMC_FUNCTIONS(TAMRIX_SIM_NAME) TAMRIX_RT_FUNCTIONS(TAMRIX_SIM_NAME)};
#undef TAMRIX_SIM_NAME
    return kNames.count(name) != 0;
}

std::string PciFunction::Address() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%04x:%02x:%02x.%1u", domain, bus, dev, func);
    return text;
}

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

int ParseComponent(const std::string &name)
{
    return KindByName(name,
                      {{"uefi", ZVCL_COMPONENT_UEFI},
                       {"imu", ZVCL_COMPONENT_IMU},
                       {"tboot1a", ZVCL_COMPONENT_TBOOT1A},
                       {"trelink", ZVCL_COMPONENT_TRELINK}},
                      "component");
}

int ParseMemoryKind(const std::string &name)
{
    return KindByName(name,
                      {{"ddr", ZVCL_DEVICE_TYPE_DDR},
                       {"sram", ZVCL_DEVICE_TYPE_SRAM},
                       {"hbm", ZVCL_DEVICE_TYPE_HBM},
                       {"npu", ZVCL_DEVICE_TYPE_NPU}},
                      "memory kind");
}

const CardSpec *Machine::FindCard(int cardId) const
{
    if (cardId < 0) return nullptr; // abnormal entries are listed only
    for (const auto &card : cards) {
        if (card.id == cardId) return &card;
    }
    return nullptr;
}

const ChipSpec *Machine::FindChip(int cardId, int index) const
{
    const CardSpec *card = FindCard(cardId);
    if (card == nullptr) return nullptr;
    for (size_t i : card->chips) {
        if (chips[i].index == index) return &chips[i];
    }
    return nullptr;
}

const ChipSpec *Machine::FindByPhyId(unsigned phyId) const
{
    for (const auto &chip : chips) {
        if (chip.phyId == phyId) return &chip;
    }
    return nullptr;
}

Machine ParseMachine(const std::string &jsonText)
{
    Json root;
    try {
        root = Json::parse(jsonText, nullptr, true, /*ignore_comments=*/true);
    } catch (const Json::parse_error &e) {
        throw std::runtime_error(std::string("not valid JSON: ") + e.what());
    }
    CheckKeys(root, "machine",
              {"description", "driver", "all_device_count", "error_texts", "card_num_list", "card_list", "runtime",
               "defaults", "cards", "faults", "omit_symbols", "host", "xcnet_tool"});
    Machine m;
    if (const Json *v = Find(root, "description")) m.description = ToText(*v, "description");

    if (const Json *v = Find(root, "driver")) {
        CheckKeys(*v, "driver", {"version", "health", "error_codes"});
        if (const Json *x = Find(*v, "version")) m.driverVersion = ToText(*x, "driver.version");
        if (const Json *x = Find(*v, "health")) m.driverHealth = ToU32(*x, "driver.health");
        if (const Json *x = Find(*v, "error_codes")) {
            if (!x->is_array()) Fail("driver.error_codes", "expected an array");
            for (size_t i = 0; i < x->size(); ++i)
                m.driverErrorCodes.push_back(ToU32((*x)[i], "driver.error_codes"));
        }
    }
    if (const Json *v = Find(root, "error_texts")) {
        if (!v->is_object()) Fail("error_texts", "expected an object of codes");
        for (const auto &item : v->items()) {
            m.errorTexts[ToU32(Json(item.key()), "error_texts")] = ToText(item.value(), "error_texts." + item.key());
        }
    }

    // What every chip starts from: the runtime section's links, peaks and
    // kernel latency, a compatible chip, a CPU configuration of zeros.
    ChipSpec base;
    base.compatibility = ZVCL_COMPAT_OK;
    base.cpuConfig = std::array<uint8_t, 16>{};
    if (const Json *v = Find(root, "runtime")) {
        CheckKeys(*v, "runtime", {"run_mode", "links", "peak_tflops", "kernel_latency_us", "stream_start"});
        if (const Json *x = Find(*v, "run_mode")) {
            const std::string mode = ToText(*x, "runtime.run_mode");
            if (mode == "host") {
                m.runMode = TMCRT_RUN_MODE_HOST;
            } else if (mode == "device") {
                m.runMode = TMCRT_RUN_MODE_DEVICE;
            } else {
                Fail("runtime.run_mode", "expected \"host\" or \"device\"");
            }
        }
        if (const Json *x = Find(*v, "stream_start")) {
            const std::string start = ToText(*x, "runtime.stream_start");
            if (start != "worker" && start != "launch")
                Fail("runtime.stream_start", "expected \"worker\" or \"launch\"");
            m.streamStartOnLaunch = start == "launch";
        }
        if (const Json *x = Find(*v, "links")) ParseLinks(*x, "runtime.links", base);
        if (const Json *x = Find(*v, "peak_tflops")) ParsePeaks(*x, "runtime.peak_tflops", base.peakOpsPerSecond);
        if (const Json *x = Find(*v, "kernel_latency_us")) {
            base.kernelLatencySeconds = ToDouble(*x, "runtime.kernel_latency_us") * 1e-6;
        }
    }

    Json defaults = Json::object();
    if (const Json *v = Find(root, "defaults")) {
        if (!v->is_object()) Fail("defaults", "expected an object of chip keys");
        defaults = *v;
    }

    const Json *cards = Find(root, "cards");
    int nextLogicId = 0;
    std::set<int> cardIds, logicIds;
    if (cards != nullptr) {
        if (!cards->is_array()) Fail("cards", "expected an array");
        for (size_t ci = 0; ci < cards->size(); ++ci) {
            const std::string cw = "cards[" + std::to_string(ci) + "]";
            const Json &cj = (*cards)[ci];
            CheckKeys(cj, cw,
                      {"id", "device_num", "mcu_power", "busy_mcu_power", "elabel", "elabel_v1", "ecc_records", "chips",
                       "network", "chipctl"});
            CardSpec card;
            const Json *id = Find(cj, "id");
            if (id == nullptr) Fail(cw, "missing \"id\"");
            card.id = ToI32(*id, cw + ".id");
            if (card.id >= 0 && !cardIds.insert(card.id).second) Fail(cw, "card id used twice");
            if (const Json *v = Find(cj, "device_num")) card.deviceNum = ToI32(*v, cw + ".device_num");
            if (const Json *v = Find(cj, "mcu_power")) card.mcuPower = ToI32(*v, cw + ".mcu_power");
            if (const Json *v = Find(cj, "busy_mcu_power")) card.busyMcuPower = ToI32(*v, cw + ".busy_mcu_power");
            if (const Json *v = Find(cj, "elabel")) card.elabelV2 = card.elabelV1 = ParseElabel(*v, cw + ".elabel");
            ReadNullable(cj, cw, "elabel_v1", card.elabelV1, ParseElabel);
            if (const Json *v = Find(cj, "ecc_records")) {
                if (!v->is_array()) Fail(cw + ".ecc_records", "expected an array");
                for (size_t i = 0; i < v->size(); ++i) {
                    card.eccRecords.push_back(ParseEccRecord((*v)[i], cw + ".ecc_records[" + std::to_string(i) + "]"));
                }
            }
            if (const Json *v = Find(cj, "chipctl")) card.chipctl = ParseChipctlSpec(*v, cw + ".chipctl");
            if (const Json *v = Find(cj, "chips")) {
                if (card.id < 0) Fail(cw, "an abnormal (negative) card has no chips");
                if (!v->is_array()) Fail(cw + ".chips", "expected an array");
                for (size_t k = 0; k < v->size(); ++k) {
                    const std::string w = cw + ".chips[" + std::to_string(k) + "]";
                    Json merged = defaults;
                    merged.merge_patch((*v)[k]);
                    ChipSpec chip = base;
                    chip.cardId = card.id;
                    chip.index = static_cast<int>(k);
                    chip.logicId = nextLogicId;
                    ParseChip(merged, w, chip);
                    if (!logicIds.insert(chip.logicId).second) Fail(w, "logic id used twice");
                    nextLogicId = std::max(nextLogicId, chip.logicId + 1);
                    card.chips.push_back(m.chips.size());
                    m.chips.push_back(chip);
                }
            }
            m.cards.push_back(card);
        }
    }

    // Physical ids: given ones stay; the others are the logic ids in reverse
    // order, so code that confuses the two ids finds the wrong device.
    const bool anyPhy = std::any_of(m.chips.begin(), m.chips.end(), [](const ChipSpec &c) { return c.phyId != 0; });
    if (!anyPhy && m.chips.size() > 1) {
        std::vector<int> ids;
        for (const auto &c : m.chips)
            ids.push_back(c.logicId);
        std::sort(ids.begin(), ids.end());
        for (auto &c : m.chips) {
            const size_t pos = std::lower_bound(ids.begin(), ids.end(), c.logicId) - ids.begin();
            c.phyId = static_cast<unsigned>(ids[ids.size() - 1 - pos]);
        }
    }
    std::set<unsigned> phyIds;
    for (const auto &c : m.chips) {
        if (!phyIds.insert(c.phyId).second) Fail("cards", "physical id " + std::to_string(c.phyId) + " used twice");
    }

    for (const auto &card : m.cards)
        m.cardList.push_back(card.id);
    m.cardNumList = m.cardList;
    if (const Json *v = Find(root, "card_list")) m.cardList = ToIntList(*v, "card_list");
    if (const Json *v = Find(root, "card_num_list")) m.cardNumList = ToIntList(*v, "card_num_list");

    m.allDeviceCount = static_cast<int>(m.chips.size());
    if (const Json *v = Find(root, "all_device_count")) m.allDeviceCount = ToI32(*v, "all_device_count");

    if (const Json *v = Find(root, "faults")) {
        if (!v->is_array()) Fail("faults", "expected an array");
        for (size_t i = 0; i < v->size(); ++i)
            m.faults.push_back(ParseFault((*v)[i], "faults[" + std::to_string(i) + "]"));
    }
    if (const Json *v = Find(root, "omit_symbols")) {
        if (!v->is_array()) Fail("omit_symbols", "expected an array of function names");
        for (size_t i = 0; i < v->size(); ++i) {
            const std::string name = ToText((*v)[i], "omit_symbols");
            if (!IsPlatformFunction(name)) Fail("omit_symbols", "no platform function \"" + name + "\"");
            m.omitSymbols.push_back(name);
        }
    }
    if (const Json *v = Find(root, "host")) ParseHost(*v, m);
    m.network = ParseNetworkDescription(root);
    return m;
}

Machine LoadMachineFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMachine(text.str());
}

} // namespace tamrix::sim
