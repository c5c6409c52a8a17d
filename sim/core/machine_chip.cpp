// The reader of one chip of a machine description, one function per section
// of the chip, and of the parts a chip shares with other sections (its PCI
// function, its copy links and compute peaks).
#include "machine_reader.h"

#include <cstdio>
#include <set>

namespace tamrix::sim::reader {
namespace {

// Lets a value be written as a plain number or as an array: 35 becomes {35}, and [10, 20] stays
// two elements. An array element that fails to parse is reported with its position, such as
// "utilization.aicore[1]".
std::vector<uint32_t> ToSequence(const Json &j, const std::string &where)
{
    std::vector<uint32_t> out;
    if (j.is_array()) {
        for (size_t i = 0; i < j.size(); ++i)
            out.push_back(ToU32(j[i], where + "[" + std::to_string(i) + "]"));
    } else {
        out.push_back(ToU32(j, where));
    }
    // A bare number has already produced one element, so this rejects just the empty array. Every
    // sequence stored in the utilization maps therefore has at least one value.
    if (out.empty()) Fail(where, "empty sequence");
    return out;
}

// Shared by the idle and the busy figures, with the caller choosing the map. A kind named here has
// its whole sequence replaced, while kinds that are not named keep what the map already held.
void ParseUtilization(const Json &j, const std::string &where, std::map<int, std::vector<uint32_t>> &out)
{
    if (!j.is_object()) Fail(where, "expected an object of usage kinds");
    for (const auto &item : j.items()) {
        out[ParseUsageKind(item.key())] = ToSequence(item.value(), where + "." + item.key());
    }
}

// Takes the link by value, as the starting point, and returns the changed copy. A key left out
// keeps the value passed in, and if a check fails the caller's link is still unchanged because the
// assignment is not reached.
LinkSpec ParseLink(const Json &j, const std::string &where, LinkSpec link)
{
    CheckKeys(j, where, {"gbps", "latency_us"});
    // The rate is in decimal gigabytes, not gigabits: "gbps" 25 is stored as 2.5e10 bytes per
    // second. A "latency_us" of 10 becomes 1e-5 seconds.
    if (const Json *v = Find(j, "gbps")) link.bytesPerSecond = ToDouble(*v, where + ".gbps") * 1e9;
    if (const Json *v = Find(j, "latency_us")) link.latencySeconds = ToDouble(*v, where + ".latency_us") * 1e-6;
    // Zero passes on purpose, since a rate of 0 means an uncapped copy.
    if (link.bytesPerSecond < 0 || link.latencySeconds < 0) Fail(where, "negative rate or latency");
    return link;
}

// "0000:3b:00.0" -> domain, bus, device, function.
void ParseAddress(const std::string &text, const std::string &where, PciFunction &f)
{
    unsigned domain = 0, bus = 0, dev = 0, func = 0;
    int consumed = 0;
    // All four numbers are hexadecimal, so "3b" is bus 59. sscanf does not count %n in its result,
    // hence the comparison with 4; consumed then holds the length matched. For "0000:3b:00.0" that
    // is 12, the full size, while the same text with a trailing "x" has size 13 and is refused.
    // The upper limits are those of PCI: 8 bits of bus, 5 of device, 3 of function.
    if (std::sscanf(text.c_str(), "%x:%x:%x.%x%n", &domain, &bus, &dev, &func, &consumed) != 4 ||
        static_cast<size_t>(consumed) != text.size() || bus > 0xFF || dev > 0x1F || func > 7) {
        Fail(where, "expected a PCI address like 0000:3b:00.0, got \"" + text + "\"");
    }
    // The fields are written after all checks have passed, so a bad address leaves the function's
    // earlier one whole.
    f.domain = domain;
    f.bus = bus;
    f.dev = dev;
    f.func = func;
}

// "link" of a PCI function: the link capabilities and status.
void ReadPcieLink(const Json &j, const std::string &where, PcieLink &link)
{
    CheckKeys(j, where, {"cap_speed", "cap_width", "sta_speed", "sta_width"});
    if (const Json *x = Find(j, "cap_speed")) link.capSpeed = ToU32(*x, where + ".cap_speed");
    if (const Json *x = Find(j, "cap_width")) link.capWidth = ToU32(*x, where + ".cap_width");
    if (const Json *x = Find(j, "sta_speed")) link.staSpeed = ToU32(*x, where + ".sta_speed");
    if (const Json *x = Find(j, "sta_width")) link.staWidth = ToU32(*x, where + ".sta_width");
    // The limits are the field sizes in the PCI Express link registers, where a larger number
    // would spill into neighbouring bits. Width 16 fits in 6 bits; 64 does not. The check runs on
    // the merged link, so it also covers values that were there before this call.
    if (link.capSpeed > 15 || link.staSpeed > 15 || link.capWidth > 63 || link.staWidth > 63) {
        Fail(where, "speed codes are 4 bits and widths 6 bits");
    }
}

// The chip's place and names: "index", "logic_id", "phy_id", "name",
// "chip_type", "chip_version".
void ReadIdentity(const Json &j, const std::string &where, ChipSpec &c)
{
    // The object here is the whole chip, not a section of its own, so there is no key check:
    // ParseChip has already checked the names. A new key for this function must be added to the
    // list there.
    if (const Json *v = Find(j, "index")) c.index = ToI32(*v, where + ".index");
    if (const Json *v = Find(j, "logic_id")) c.logicId = ToI32(*v, where + ".logic_id");
    if (const Json *v = Find(j, "phy_id")) c.phyId = ToU32(*v, where + ".phy_id");
    if (const Json *v = Find(j, "name")) c.name = ToText(*v, where + ".name");
    if (const Json *v = Find(j, "chip_type")) c.chipType = ToText(*v, where + ".chip_type");
    if (const Json *v = Find(j, "chip_version")) c.version = ToText(*v, where + ".chip_version");
}

// Fills three of the board's ids. The fourth, board_id, is a key of the chip itself and is read by
// ParseChip, so it is refused inside "board_info".
void ReadBoardInfo(const Json &j, const std::string &where, zvcl_board_info &info)
{
    CheckKeys(j, where, {"pcb_id", "bom_id", "slot_id"});
    if (const Json *x = Find(j, "pcb_id")) info.pcb_id = ToU32(*x, where + ".pcb_id");
    if (const Json *x = Find(j, "bom_id")) info.bom_id = ToU32(*x, where + ".bom_id");
    if (const Json *x = Find(j, "slot_id")) info.slot_id = ToU32(*x, where + ".slot_id");
}

void ReadMemory(const Json &j, const std::string &where, ChipSpec &c)
{
    CheckKeys(j, where,
              {"total_mb", "available_mb", "frequency", "hugepage_size_kb", "hugepages_total", "hugepages_free"});
    if (const Json *x = Find(j, "total_mb")) c.memoryTotalMb = static_cast<uint64_t>(ToInt(*x, where + ".total_mb"));
    // The available memory follows the total unless this same object gives it. With "total_mb"
    // 32768 alone, both become 32768. This has to come after the total is read and before
    // "available_mb" is looked up, or the explicit figure would be lost.
    c.memoryAvailableMb = c.memoryTotalMb;
    if (const Json *x = Find(j, "available_mb")) {
        c.memoryAvailableMb = static_cast<uint64_t>(ToInt(*x, where + ".available_mb"));
    }
    if (const Json *x = Find(j, "frequency")) c.memoryFrequency = ToU32(*x, where + ".frequency");
    if (const Json *x = Find(j, "hugepage_size_kb")) c.hugepageSizeKb = ToU32(*x, where + ".hugepage_size_kb");
    if (const Json *x = Find(j, "hugepages_total")) c.hugepagesTotal = ToU32(*x, where + ".hugepages_total");
    if (const Json *x = Find(j, "hugepages_free")) c.hugepagesFree = ToU32(*x, where + ".hugepages_free");
}

// Adds to the map or overwrites single kinds; frequencies already present for other kinds stay.
void ReadFrequencies(const Json &j, const std::string &where, ChipSpec &c)
{
    if (!j.is_object()) Fail(where, "expected an object of frequency kinds");
    for (const auto &item : j.items()) {
        c.frequency[ParseFrequencyKind(item.key())] = ToU32(item.value(), where + "." + item.key());
    }
}

void ReadDieId(const Json &j, const std::string &where, ChipSpec &c)
{
    // The size must match exactly because the loop below indexes both the JSON array and the fixed
    // dieId array up to this constant.
    if (!j.is_array() || j.size() != ZVCL_DIE_ID_WORDS) Fail(where, "expected five words");
    for (size_t i = 0; i < ZVCL_DIE_ID_WORDS; ++i)
        c.dieId[i] = ToU32(j[i], where);
}

// "unsupported", or the CPU counts of the configuration's first four bytes.
void ReadCpuConfig(const Json &j, const std::string &where, ChipSpec &c)
{
    if (j.is_string() && j.get<std::string>() == "unsupported") {
        // Clearing is needed, not just returning, because the chip may already carry a
        // configuration from values applied earlier. Any other string falls through to the key
        // check.
        c.cpuConfig.reset();
        return;
    }
    CheckKeys(j, where, {"ctrl_cpu", "data_cpu", "ai_cpu", "ts_cpu"});
    // Starts from zeros instead of the chip's current configuration, so a count left out becomes 0
    // and the last twelve bytes stay 0.
    std::array<uint8_t, 16> bytes{};
    // The order of this list is the byte layout: position i in it is byte i of the configuration.
    // Counts of ctrl 1, data 1, ai 6 and no ts give the bytes 1, 1, 6, 0.
    const char *keys[] = {"ctrl_cpu", "data_cpu", "ai_cpu", "ts_cpu"};
    for (size_t i = 0; i < 4; ++i) {
        if (const Json *x = Find(j, keys[i])) {
            const uint32_t n = ToU32(*x, where + "." + keys[i]);
            // Checked before the cast, which would otherwise wrap 256 to 0 without a word.
            if (n > 255) Fail(where + "." + keys[i], "CPU counts are bytes");
            bytes[i] = static_cast<uint8_t>(n);
        }
    }
    c.cpuConfig = bytes;
}

// What the sensors and health queries answer while the chip is idle
// ("voltage", "temperature", "power", "health", "network_health"); a busy
// chip keeps the voltage and temperature unless "busy" says otherwise.
void ReadReadings(const Json &j, const std::string &where, ChipSpec &c)
{
    if (const Json *v = Find(j, "voltage")) c.voltage = ToU32(*v, where + ".voltage");
    // Copied after the idle voltage is read so that the busy value follows it. ReadBusy must run
    // later than this function, or its own voltage and temperature would be overwritten here.
    c.busyVoltage = c.voltage;
    if (const Json *v = Find(j, "temperature")) c.temperature = ToI32(*v, where + ".temperature");
    c.busyTemperature = c.temperature;
    ReadNullable(j, where, "power", c.power, ToI32);
    if (const Json *v = Find(j, "health")) c.health = ToU32(*v, where + ".health");
    if (const Json *v = Find(j, "network_health")) c.networkHealth = ToI32(*v, where + ".network_health");
}

// Codes, or {"code", "text"} objects; they replace those of "defaults".
void ReadErrorCodes(const Json &j, const std::string &where, ChipSpec &c)
{
    // Emptying the list first means that an empty array leaves the chip with no error codes.
    c.errorCodes.clear();
    ReadEach(j, where, [&](const Json &e, const std::string &w) {
        ErrorCode ec;
        if (e.is_object()) {
            CheckKeys(e, w, {"code", "text"});
            const Json *code = Find(e, "code");
            // The next statement dereferences the pointer, so this relies on Fail throwing and not
            // returning.
            if (code == nullptr) Fail(w, "missing \"code\"");
            ec.code = ToU32(*code, w + ".code");
            if (const Json *t = Find(e, "text")) ec.text = ToText(*t, w + ".text");
        } else {
            // A bare number is the short form of an object with a code and no text.
            ec.code = ToU32(e, w);
        }
        c.errorCodes.push_back(ec);
    });
}

// The list is rebuilt from scratch, so kinds from an earlier list do not survive. Each entry must
// name its type; "enabled" defaults to true and both error counts to 0.
void ReadEcc(const Json &j, const std::string &where, ChipSpec &c)
{
    c.ecc.clear();
    ReadEach(j, where, [&](const Json &e, const std::string &w) {
        CheckKeys(e, w, {"type", "enabled", "single_bit", "double_bit"});
        EccKind k;
        const Json *type = Find(e, "type");
        if (type == nullptr) Fail(w, "missing \"type\"");
        // The memory kind may be given by name, such as "hbm", or directly as its number, which is
        // taken without checking it against the known kinds.
        k.type = type->is_string() ? ParseMemoryKind(type->get<std::string>()) : ToI32(*type, w + ".type");
        if (const Json *x = Find(e, "enabled")) k.enabled = x->get<bool>();
        if (const Json *x = Find(e, "single_bit")) k.singleBit = ToU32(*x, w + ".single_bit");
        if (const Json *x = Find(e, "double_bit")) k.doubleBit = ToU32(*x, w + ".double_bit");
        c.ecc.push_back(k);
    });
}

// The seven counters of zvcl_ecc_info per memory kind.
void ReadEccInfo(const Json &j, const std::string &where, ChipSpec &c)
{
    if (!j.is_object()) Fail(where, "expected an object of memory kinds");
    for (const auto &item : j.items()) {
        const std::string w = where + "." + item.key();
        CheckKeys(item.value(), w,
                  {"enable_flag", "single_bit_error_cnt", "double_bit_error_cnt", "total_single_bit_error_cnt",
                   "total_double_bit_error_cnt", "realtime_isolated_rows", "history_isolated_rows"});
        // Zeroed for each kind, so a counter left out reads 0 even if the map already had an entry
        // for that kind. Kinds not mentioned in the object keep their entries.
        zvcl_ecc_info info{};
        // Binds one JSON key to one member of info. It captures the current item and path by
        // reference and is used within this loop pass alone.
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

// Works per component: a version given here replaces that component's text, and the others remain.
void ReadVersions(const Json &j, const std::string &where, ChipSpec &c)
{
    if (!j.is_object()) Fail(where, "expected an object of components");
    for (const auto &item : j.items()) {
        c.versions[ParseComponent(item.key())] = ToText(item.value(), where + "." + item.key());
    }
}

// What the chip reports while a kernel runs on it.
void ReadBusy(const Json &j, const std::string &where, ChipSpec &c)
{
    CheckKeys(j, where, {"power", "temperature", "voltage", "utilization"});
    // Unlike voltage and temperature, the busy power is not seeded from the idle reading. Without
    // this key it keeps what the chip already had, which is nullopt for a fresh ChipSpec.
    if (const Json *x = Find(j, "power")) c.busyPower = ToI32(*x, where + ".power");
    if (const Json *x = Find(j, "temperature")) c.busyTemperature = ToI32(*x, where + ".temperature");
    if (const Json *x = Find(j, "voltage")) c.busyVoltage = ToU32(*x, where + ".voltage");
    if (const Json *x = Find(j, "utilization")) ParseUtilization(*x, where + ".utilization", c.busyUtilization);
}

} // namespace

// Every key is optional and a missing one leaves the field as the caller prepared it, which lets
// ParseChip set a class code beforehand. The address is parsed as a whole, so its four parts
// change together or not at all.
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
        // Tested by hand so that a wrong type is reported with the path of the key, as the other
        // readers do.
        if (!v->is_boolean()) Fail(where + ".pcie_capability", "expected true or false");
        f.hasPcieCapability = v->get<bool>();
    }
    if (const Json *v = Find(j, "link")) ReadPcieLink(*v, where + ".link", f.link);
    if (const Json *v = Find(j, "numa_node")) f.numaNode = ToI32(*v, where + ".numa_node");
    if (const Json *v = Find(j, "local_cpulist")) f.localCpuList = ToText(*v, where + ".local_cpulist");
}

void ParseLinks(const Json &j, const std::string &where, ChipSpec &c)
{
    CheckKeys(j, where, {"h2d", "d2h", "d2d", "p2p"});
    // The current link goes in as the base, so an object with just "latency_us" changes the
    // latency and keeps the rate. Directions that are not named are untouched.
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
    // Names are checked against the fixed set because the map is keyed by plain strings, where a
    // misspelt type would otherwise be stored unnoticed.
    for (const auto &item : j.items()) {
        if (kTypes.count(item.key()) == 0) Fail(where, "unknown data type \"" + item.key() + "\"");
        const double tera = ToDouble(item.value(), where + "." + item.key());
        // Zero is refused here, although a link rate of 0 is accepted: a peak has no "uncapped"
        // meaning.
        if (tera <= 0) Fail(where + "." + item.key(), "the peak must be positive");
        // Stored in operations per second, so a peak of 8 becomes 8e12. The same factor applies to
        // the integer types.
        peak[item.key()] = tera * 1e12;
    }
}

// Overlays the JSON object on a chip that may already hold values: absent keys generally leave
// fields alone, while lists such as the error codes are replaced as a whole. The key check comes
// first, so a misspelt name stops the parse before anything is changed. The card id is not among
// the keys and is not set here.
void ParseChip(const Json &j, const std::string &where, ChipSpec &c)
{
    CheckKeys(j, where, {"index",        "logic_id",    "phy_id",           "name",           "chip_type",
                         "chip_version", "board_id",    "board_info",       "pcie",           "memory",
                         "frequency",    "utilization", "die_id",           "cpu_config",     "voltage",
                         "temperature",  "power",       "health",           "network_health", "error_codes",
                         "ecc",          "ecc_info",    "versions",         "compatibility",  "busy",
                         "links",        "peak_tflops", "kernel_latency_us"});
    ReadIdentity(j, where, c);
    if (const Json *v = Find(j, "board_id")) c.boardInfo.board_id = ToU32(*v, where + ".board_id");
    if (const Json *v = Find(j, "board_info")) ReadBoardInfo(*v, where + ".board_info", c.boardInfo);
    if (const Json *v = Find(j, "pcie")) {
        // The presence of "pcie" is what gives the chip a PCI function; even an empty object does.
        c.hasPcie = true;
        // Set before the section is parsed so that an explicit "class" wins. The value splits into
        // base class 0x12, subclass 0 and programming interface 0.
        c.pci.classCode = 0x120000; // processing accelerator
        ParsePciFunction(*v, where + ".pcie", c.pci);
    }
    if (const Json *v = Find(j, "memory")) ReadMemory(*v, where + ".memory", c);
    if (const Json *v = Find(j, "frequency")) ReadFrequencies(*v, where + ".frequency", c);
    if (const Json *v = Find(j, "utilization")) ParseUtilization(*v, where + ".utilization", c.utilization);
    if (const Json *v = Find(j, "die_id")) ReadDieId(*v, where + ".die_id", c);
    if (const Json *v = Find(j, "cpu_config")) ReadCpuConfig(*v, where + ".cpu_config", c);
    // Called without a condition, since its keys sit directly in the chip object, and placed ahead
    // of "busy" because it resets the busy voltage and temperature to the idle ones.
    ReadReadings(j, where, c);
    if (const Json *v = Find(j, "error_codes")) ReadErrorCodes(*v, where + ".error_codes", c);
    if (const Json *v = Find(j, "ecc")) ReadEcc(*v, where + ".ecc", c);
    if (const Json *v = Find(j, "ecc_info")) ReadEccInfo(*v, where + ".ecc_info", c);
    if (const Json *v = Find(j, "versions")) ReadVersions(*v, where + ".versions", c);
    ReadNullable(j, where, "compatibility", c.compatibility, ToI32);
    if (const Json *v = Find(j, "busy")) ReadBusy(*v, where + ".busy", c);
    if (const Json *v = Find(j, "links")) ParseLinks(*v, where + ".links", c);
    if (const Json *v = Find(j, "peak_tflops")) ParsePeaks(*v, where + ".peak_tflops", c.peakOpsPerSecond);
    if (const Json *v = Find(j, "kernel_latency_us")) {
        // Microseconds to seconds: 20 is stored as 2e-5.
        c.kernelLatencySeconds = ToDouble(*v, where + ".kernel_latency_us") * 1e-6;
    }
}

} // namespace tamrix::sim::reader
