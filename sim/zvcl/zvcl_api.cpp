// libzvcl.so: the simulated device-management library. Every answer comes
// from the machine description; power, temperature and AI-core usage rise
// while the runtime runs kernels on the chip.
#include "runtime.h"
#include "sim.h"
#include "tamrix_platform_abi.h"

#include <cstring>
#include <optional>
#include <string>

using tamrix::sim::Arg;
using tamrix::sim::Call;
using tamrix::sim::CardSpec;
using tamrix::sim::ChipSpec;
using tamrix::sim::CopyText;
using tamrix::sim::Elabel;
using tamrix::sim::Format;
using tamrix::sim::Machine;
using tamrix::sim::RunCall;
using tamrix::sim::Scope;
using tamrix::sim::Sim;

namespace {

// Scope of a per-chip call: the card, the chip index and, when the chip
// exists, its logic id (fault rules may name any of them).
Scope ChipScope(int card, int chip)
{
    // This is evaluated as an argument of RunCall, before the call's body runs, so neither a
    // loaded machine nor an existing chip can be assumed. The scope then still carries the card
    // and chip numbers the caller passed.
    Scope scope = Scope::Chip(card, chip);
    if (const Machine *m = Sim::Get().machine()) {
        if (const ChipSpec *c = m->FindChip(card, chip)) scope.device = c->logicId;
    }
    return scope;
}

// The runtime is asked by logic id, not by card and chip index.
bool ChipBusy(const ChipSpec &chip)
{
    return Sim::Get().runtime().DeviceBusy(chip.logicId);
}

// card.chips holds indexes into m.chips, so m must be the machine that the card belongs to. One
// busy chip makes the whole card busy, and a card without chips is never busy.
bool CardBusy(const Machine &m, const CardSpec &card)
{
    for (size_t i : card.chips) {
        if (ChipBusy(m.chips[i])) return true;
    }
    return false;
}

// Answers a power reading (tenths of a watt): the busy value while kernels
// run, twice the idle one unless the description gives it.
int WritePower(Call &call, int *power, const std::optional<int> &idle, const std::optional<int> &whileBusy, bool busy)
{
    // Both error returns leave *power untouched.
    if (power == nullptr) return ZVCL_ERR_INVALID_PARAMETER;
    // The idle value decides whether there is a reading at all: without it even a given busy value
    // is not reported. With idle 900 and no busy value, a busy chip reads 1800, that is 180.0 W;
    // with a busy value of 2500 it reads 2500.
    if (!idle) return ZVCL_ERR_NOT_SUPPORT;
    *power = busy ? whileBusy.value_or(*idle * 2) : *idle;
    call.Note(Format("power=%d%s", *power, busy ? " busy" : ""));
    return ZVCL_OK;
}

// Writes at most capacity entries of ids; *count receives how many exist.
int WriteIdList(const std::vector<int> &ids, int *count, int *list, int capacity, Call &call)
{
    // A null list is accepted with capacity 0, which lets a caller ask for the count alone. A
    // negative capacity must be refused before the cast to size_t below, where it would turn into
    // a huge number.
    if (count == nullptr || capacity < 0 || (list == nullptr && capacity > 0)) return ZVCL_ERR_INVALID_PARAMETER;
    // With ids 0, 1, 2 and capacity 2, the entries 0 and 1 are written and *count becomes 3, so a
    // caller sees that the list was cut by comparing *count with its capacity.
    const size_t n = std::min(ids.size(), static_cast<size_t>(capacity));
    for (size_t i = 0; i < n; ++i)
        list[i] = ids[i];
    *count = static_cast<int>(ids.size());
    call.Note(Format("count=%d written=%zu", *count, n));
    return ZVCL_OK;
}

// Writes at most capacity codes; *count receives how many exist.
int WriteCodes(const std::vector<uint32_t> &codes, int *count, unsigned int *list, size_t capacity, Call &call)
{
    // The contract is that of WriteIdList, but capacity is unsigned here and needs no test for
    // negative values.
    if (count == nullptr || (list == nullptr && capacity > 0)) return ZVCL_ERR_INVALID_PARAMETER;
    const size_t n = std::min(codes.size(), capacity);
    for (size_t i = 0; i < n; ++i)
        list[i] = codes[i];
    *count = static_cast<int>(codes.size());
    call.Note(Format("count=%d written=%zu", *count, n));
    return ZVCL_OK;
}

// Keeps the order of the description and drops the texts, because WriteCodes takes plain numbers.
std::vector<uint32_t> CodesOf(const ChipSpec &chip)
{
    std::vector<uint32_t> codes;
    for (const auto &e : chip.errorCodes)
        codes.push_back(e.code);
    return codes;
}

// Copies a text into the caller's buffer; it must fit with its terminator.
int CopyOut(const std::string &text, void *buffer, long long size)
{
    // size is a long long so that callers can pass an int or an unsigned int unchanged: a negative
    // int stays negative and is refused here, and a large unsigned length stays positive.
    if (buffer == nullptr || size <= 0) return ZVCL_ERR_INVALID_PARAMETER;
    // A text of 7 characters needs a size of at least 8. With 7 the call is refused and the buffer
    // stays as it was; nothing is truncated.
    if (text.size() >= static_cast<unsigned long long>(size)) return ZVCL_ERR_INVALID_PARAMETER;
    // The extra byte is the terminator that c_str() guarantees.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return ZVCL_OK;
}

// Copies the text of an error code into the caller's buffer: the chip's own
// list first, then the machine's table.
int CopyErrorText(const Machine &m, const ChipSpec &chip, uint32_t code, unsigned char *buffer, int size)
{
    for (const auto &e : chip.errorCodes) {
        // An entry without text does not end the search, so such a code can still get its text
        // from the machine's table.
        if (e.code == code && !e.text.empty()) return CopyOut(e.text, buffer, size);
    }
    const auto it = m.errorTexts.find(code);
    // This is answered before CopyOut looks at the buffer, so an unknown code gives
    // ZVCL_ERR_NO_INFORMATION even with a null buffer.
    if (it == m.errorTexts.end()) return ZVCL_ERR_NO_INFORMATION;
    return CopyOut(it->second, buffer, size);
}

// Runs a per-chip query: unknown card or chip answers ZVCL_ERR_INVALID_DEVICE.
template <typename Body>
int ChipCall(const char *function, std::initializer_list<Arg> args, int card, int chip, Body body)
{
    // The scope is worked out separately from the lookup in the body, because RunCall needs it
    // before the body runs. The body gets a reference to the description's own chip, not a copy.
    return RunCall(function, args, ChipScope(card, chip), ZVCL_ERR_INNER, [&](Call &call) -> int {
        const ChipSpec *c = call.machine().FindChip(card, chip);
        // The lookup comes before the body checks any pointer, so an unknown chip together with a
        // null output pointer answers ZVCL_ERR_INVALID_DEVICE and not ZVCL_ERR_INVALID_PARAMETER.
        if (c == nullptr) return ZVCL_ERR_INVALID_DEVICE;
        return body(call, *c);
    });
}

// A per-chip query of one value: written to *out and noted as name=value; a
// chip without the value (nullopt) answers ZVCL_ERR_NOT_SUPPORT.
template <typename T, typename Value>
int ChipValue(const char *function, std::initializer_list<Arg> args, int card, int chip, T *out, const char *name,
              Value value)
{
    // Builds on ChipCall, so the chip is known to exist by the time value is called.
    return ChipCall(function, args, card, chip, [&](Call &call, const ChipSpec &c) {
        if (out == nullptr) return ZVCL_ERR_INVALID_PARAMETER;
        // value may return a plain T or an optional one, since both convert here. A plain field
        // therefore never leads to ZVCL_ERR_NOT_SUPPORT.
        const std::optional<T> v = value(c);
        // *out is written only after this test, so a missing value leaves the caller's variable
        // alone.
        if (!v) return ZVCL_ERR_NOT_SUPPORT;
        *out = *v;
        call.Note(std::string(name) + "=" + Arg(*out).text);
        return ZVCL_OK;
    });
}

// The card-level counterpart of ChipCall. Its scope names the card only, with no chip or logic id,
// and the body again runs only for a card that exists.
template <typename Body> int CardCall(const char *function, std::initializer_list<Arg> args, int card, Body body)
{
    return RunCall(function, args, Scope::Card(card), ZVCL_ERR_INNER, [&](Call &call) -> int {
        const CardSpec *c = call.machine().FindCard(card);
        if (c == nullptr) return ZVCL_ERR_INVALID_DEVICE;
        return body(call, *c);
    });
}

// Takes four buffers instead of a struct because the two label queries use different struct types.
// Each buffer must hold ZVCL_ELABEL_TEXT_LEN bytes. The manufacture date is not handled here, so
// the v2 query copies it itself.
void FillElabel(const Elabel &e, char *productName, char *model, char *manufacturer, char *serialNumber)
{
    CopyText(productName, ZVCL_ELABEL_TEXT_LEN, e.productName);
    CopyText(model, ZVCL_ELABEL_TEXT_LEN, e.model);
    CopyText(manufacturer, ZVCL_ELABEL_TEXT_LEN, e.manufacturer);
    CopyText(serialNumber, ZVCL_ELABEL_TEXT_LEN, e.serialNumber);
}

} // namespace

extern "C" {

// The body sets nothing up. It still goes through RunCall, so the call is handled like all others
// here.
int zvcl_init(void)
{
    return RunCall("zvcl_init", {}, Scope::None(), ZVCL_ERR_INNER, [](Call &) { return ZVCL_OK; });
}

// Answers from cardNumList, while zvcl_get_card_list answers from cardList. They are separate
// lists in the description, so the two calls can give different results.
int zvcl_get_card_num_list(int *card_num, int *card_list, int list_len)
{
    return RunCall(
        "zvcl_get_card_num_list", {card_num, card_list, list_len}, Scope::None(), ZVCL_ERR_INNER,
        [&](Call &call) { return WriteIdList(call.machine().cardNumList, card_num, card_list, list_len, call); });
}

int zvcl_get_card_list(int *card_num, int *card_list, int list_len)
{
    return RunCall(
        "zvcl_get_card_list", {card_num, card_list, list_len}, Scope::None(), ZVCL_ERR_INNER,
        [&](Call &call) { return WriteIdList(call.machine().cardList, card_num, card_list, list_len, call); });
}

int zvcl_get_card_elabel(int card_id, zvcl_elabel_info_stru *elabel)
{
    return CardCall("zvcl_get_card_elabel", {card_id, elabel}, card_id, [&](Call &, const CardSpec &card) {
        if (elabel == nullptr) return ZVCL_ERR_INVALID_PARAMETER;
        // The two label versions are stored separately. A card may have one without the other, and
        // there is no fallback between them.
        if (!card.elabelV1) return ZVCL_ERR_NO_INFORMATION;
        // Clearing comes after the checks, so a refused call leaves the struct as it was, while a
        // successful one keeps none of the caller's old bytes.
        std::memset(elabel, 0, sizeof *elabel);
        FillElabel(*card.elabelV1, elabel->product_name, elabel->model, elabel->manufacturer, elabel->serial_number);
        return ZVCL_OK;
    });
}

int zvcl_get_card_elabel_v2(int card_id, zvcl_elabel_info *elabel)
{
    return CardCall("zvcl_get_card_elabel_v2", {card_id, elabel}, card_id, [&](Call &, const CardSpec &card) {
        if (elabel == nullptr) return ZVCL_ERR_INVALID_PARAMETER;
        // Looks only at elabelV2; a card that has just the older label answers
        // ZVCL_ERR_NO_INFORMATION here.
        if (!card.elabelV2) return ZVCL_ERR_NO_INFORMATION;
        std::memset(elabel, 0, sizeof *elabel);
        FillElabel(*card.elabelV2, elabel->product_name, elabel->model, elabel->manufacturer, elabel->serial_number);
        CopyText(elabel->manufacture_date, ZVCL_ELABEL_TEXT_LEN, card.elabelV2->manufactureDate);
        return ZVCL_OK;
    });
}

// A deviceNum in the description overrides the real number of chips: a card with two chips and
// deviceNum 3 answers 3. Without it the answer is the size of card.chips.
int zvcl_get_device_num_in_card(int card_id, int *device_num)
{
    return CardCall("zvcl_get_device_num_in_card", {card_id, device_num}, card_id,
                    [&](Call &call, const CardSpec &card) {
                        if (device_num == nullptr) return ZVCL_ERR_INVALID_PARAMETER;
                        *device_num = card.deviceNum.value_or(static_cast<int>(card.chips.size()));
                        call.Note(Format("device_num=%d", *device_num));
                        return ZVCL_OK;
                    });
}

int zvcl_get_pcie_info(int card_id, int device_id, zvcl_tag_pcie_idinfo *info)
{
    return ChipCall("zvcl_get_pcie_info", {card_id, device_id, info}, card_id, device_id,
                    [&](Call &, const ChipSpec &chip) {
                        if (info == nullptr) return ZVCL_ERR_INVALID_PARAMETER;
                        // hasPcie is a separate flag because the PCI numbers are plain values that
                        // could not show their own absence.
                        if (!chip.hasPcie) return ZVCL_ERR_NOT_SUPPORT;
                        // Two pairs are easy to mix up: deviceid comes from pci.device, the
                        // identity of the hardware, while bdf_deviceid comes from pci.dev, its
                        // place on the bus.
                        info->deviceid = chip.pci.device;
                        info->venderid = chip.pci.vendor;
                        info->subvenderid = chip.pci.subvendor;
                        info->subdeviceid = chip.pci.subdevice;
                        info->bdf_deviceid = chip.pci.dev;
                        info->bdf_busid = chip.pci.bus;
                        info->bdf_funcid = chip.pci.func;
                        return ZVCL_OK;
                    });
}

int zvcl_get_device_pcie_info_v2(int card_id, int device_id, zvcl_pcie_info_all *info)
{
    return ChipCall("zvcl_get_device_pcie_info_v2", {card_id, device_id, info}, card_id, device_id,
                    [&](Call &call, const ChipSpec &chip) {
                        if (info == nullptr) return ZVCL_ERR_INVALID_PARAMETER;
                        if (!chip.hasPcie) return ZVCL_ERR_NOT_SUPPORT;
                        // Fields of this larger struct that are not assigned below reach the
                        // caller as zero.
                        std::memset(info, 0, sizeof *info);
                        info->venderid = chip.pci.vendor;
                        info->subvenderid = chip.pci.subvendor;
                        info->deviceid = chip.pci.device;
                        info->subdeviceid = chip.pci.subdevice;
                        // The domain is what this query's address has beyond zvcl_get_pcie_info,
                        // which fills in bus, device and function only.
                        info->domain = static_cast<int32_t>(chip.pci.domain);
                        info->bdf_busid = chip.pci.bus;
                        info->bdf_deviceid = chip.pci.dev;
                        info->bdf_funcid = chip.pci.func;
                        call.Note("bdf=" + chip.pci.Address());
                        return ZVCL_OK;
                    });
}

// The reading belongs to the card, so it switches to the busy value as soon as one of the card's
// chips runs kernels.
int zvcl_mcu_get_power_info(int card_id, int *power)
{
    return CardCall("zvcl_mcu_get_power_info", {card_id, power}, card_id, [&](Call &call, const CardSpec &card) {
        return WritePower(call, power, card.mcuPower, card.busyMcuPower, CardBusy(call.machine(), card));
    });
}

// Uses this chip's own values and state, so a busy neighbour on the same card does not raise the
// reading.
int zvcl_get_device_power_info(int card_id, int device_id, int *power)
{
    return ChipCall("zvcl_get_device_power_info", {card_id, device_id, power}, card_id, device_id,
                    [&](Call &call, const ChipSpec &chip) {
                        return WritePower(call, power, chip.power, chip.busyPower, ChipBusy(chip));
                    });
}

int zvcl_get_device_board_id(int card_id, int device_id, unsigned int *board_id)
{
    return ChipValue("zvcl_get_device_board_id", {card_id, device_id, board_id}, card_id, device_id, board_id,
                     "board_id", [](const ChipSpec &chip) { return chip.boardInfo.board_id; });
}

// Copies the whole struct, the same one zvcl_get_device_board_id reads from, so both calls report
// the same board id.
int zvcl_get_device_board_info(int card_id, int device_id, zvcl_board_info *info)
{
    return ChipCall("zvcl_get_device_board_info", {card_id, device_id, info}, card_id, device_id,
                    [&](Call &call, const ChipSpec &chip) {
                        if (info == nullptr) return ZVCL_ERR_INVALID_PARAMETER;
                        *info = chip.boardInfo;
                        call.Note(Format("board_id=%u", info->board_id));
                        return ZVCL_OK;
                    });
}

int zvcl_get_device_health(int card_id, int device_id, unsigned int *health)
{
    return ChipValue("zvcl_get_device_health", {card_id, device_id, health}, card_id, device_id, health, "health",
                     [](const ChipSpec &chip) { return chip.health; });
}

int zvcl_get_device_errorcode(int card_id, int device_id, int *error_count, unsigned int *error_code, int *len)
{
    return ChipCall("zvcl_get_device_errorcode", {card_id, device_id, error_count, error_code, len}, card_id, device_id,
                    [&](Call &call, const ChipSpec &chip) {
                        // len is read for the capacity and written with the result, so it is
                        // required even when the caller wants only the count.
                        if (len == nullptr) return ZVCL_ERR_INVALID_PARAMETER;
                        // The older query has no length argument of its own: the
                        // caller's array holds 128 codes unless *len says less.
                        const size_t capacity = *len > 0 && *len < 128 ? static_cast<size_t>(*len) : 128;
                        // Kept in a local because its size is needed again once the codes have
                        // been written.
                        const std::vector<uint32_t> codes = CodesOf(chip);
                        const int rc = WriteCodes(codes, error_count, error_code, capacity, call);
                        // The two outputs differ: *error_count says how many codes exist, *len how
                        // many were written. With 200 codes and *len 0 the capacity is 128, so
                        // *error_count becomes 200 and *len 128. After an error *len keeps its
                        // input value.
                        if (rc == ZVCL_OK) *len = static_cast<int>(std::min(codes.size(), capacity));
                        return rc;
                    });
}

int zvcl_get_device_errorcode_v2(int card_id, int device_id, int *error_count, unsigned int *error_code_list,
                                 unsigned int list_len)
{
    return ChipCall("zvcl_get_device_errorcode_v2", {card_id, device_id, error_count, error_code_list, list_len},
                    card_id, device_id, [&](Call &call, const ChipSpec &chip) {
                        // list_len is the real capacity here, without a default: 0 with a null
                        // list returns the count alone.
                        return WriteCodes(CodesOf(chip), error_count, error_code_list, list_len, call);
                    });
}

int zvcl_get_device_errorinfo(int card_id, int device_id, int error_code, unsigned char *error_info, int buf_size)
{
    return ChipCall("zvcl_get_device_errorinfo", {card_id, device_id, error_code, error_info, buf_size}, card_id,
                    device_id, [&](Call &call, const ChipSpec &chip) {
                        // The code arrives as a signed int, so one with its top bit set is
                        // negative. The cast restores the bit pattern used as the key: -2147483647
                        // becomes 0x80000001.
                        return CopyErrorText(call.machine(), chip, static_cast<uint32_t>(error_code), error_info,
                                             buf_size);
                    });
}

int zvcl_get_device_errorcode_string(int card_id, int device_id, unsigned int error_code, unsigned char *error_info,
                                     int buf_size)
{
    return ChipCall("zvcl_get_device_errorcode_string", {card_id, device_id, error_code, error_info, buf_size}, card_id,
                    device_id, [&](Call &call, const ChipSpec &chip) {
                        // The same lookup as in zvcl_get_device_errorinfo, but the code is already
                        // unsigned and needs no cast.
                        return CopyErrorText(call.machine(), chip, error_code, error_info, buf_size);
                    });
}

int zvcl_get_device_chip_info(int card_id, int device_id, zvcl_chip_info *chip_info)
{
    return ChipCall("zvcl_get_device_chip_info", {card_id, device_id, chip_info}, card_id, device_id,
                    [&](Call &call, const ChipSpec &chip) {
                        if (chip_info == nullptr) return ZVCL_ERR_INVALID_PARAMETER;
                        std::memset(chip_info, 0, sizeof *chip_info);
                        CopyText(chip_info->chip_type, ZVCL_CHIP_INFO_TEXT_LEN, chip.chipType);
                        CopyText(chip_info->chip_name, ZVCL_CHIP_INFO_TEXT_LEN, chip.name);
                        CopyText(chip_info->chip_ver, ZVCL_CHIP_INFO_TEXT_LEN, chip.version);
                        // The note is read back from the caller's struct and not from chip.name,
                        // so it shows what was actually delivered.
                        call.Note("name=" + Arg(chip_info->chip_name).text);
                        return ZVCL_OK;
                    });
}

int zvcl_get_device_memory_info_v3(int card_id, int device_id, zvcl_get_memory_info_stru *memory_info)
{
    return ChipCall(
        "zvcl_get_device_memory_info_v3", {card_id, device_id, memory_info}, card_id, device_id,
        [&](Call &call, const ChipSpec &chip) {
            if (memory_info == nullptr) return ZVCL_ERR_INVALID_PARAMETER;
            std::memset(memory_info, 0, sizeof *memory_info);
            memory_info->memory_size = chip.memoryTotalMb;
            memory_info->memory_available = chip.memoryAvailableMb;
            memory_info->freq = chip.memoryFrequency;
            memory_info->hugepagesize = chip.hugepageSizeKb;
            memory_info->hugepages_total = chip.hugepagesTotal;
            memory_info->hugepages_free = chip.hugepagesFree;
            // A total of 0 would divide by zero, and an available amount above the total has no
            // meaningful used share. In both cases utiliza keeps the 0 from the memset.
            if (chip.memoryTotalMb != 0 && chip.memoryAvailableMb <= chip.memoryTotalMb) {
                // Multiplying before dividing keeps the percentage in integer arithmetic, rounded
                // down. With 32768 MB in total and 24576 available, 8192 * 100 / 32768 gives 25;
                // dividing first would give 0.
                memory_info->utiliza =
                    static_cast<uint32_t>((chip.memoryTotalMb - chip.memoryAvailableMb) * 100 / chip.memoryTotalMb);
            }
            call.Note(Format("total_mb=%llu available_mb=%llu", static_cast<unsigned long long>(chip.memoryTotalMb),
                             static_cast<unsigned long long>(chip.memoryAvailableMb)));
            return ZVCL_OK;
        });
}

int zvcl_get_device_frequency(int card_id, int device_id, zvcl_freq_type type, unsigned int *frequency)
{
    // The lambda names its return type because it returns both nullopt and a plain number.
    return ChipValue("zvcl_get_device_frequency", {card_id, device_id, type, frequency}, card_id, device_id, frequency,
                     "frequency", [&](const ChipSpec &chip) -> std::optional<unsigned> {
                         const auto it = chip.frequency.find(type);
                         // A type the description does not list ends up as ZVCL_ERR_NOT_SUPPORT
                         // through ChipValue. No separate range check on type is made.
                         if (it == chip.frequency.end()) return std::nullopt;
                         return it->second;
                     });
}

int zvcl_get_device_utilization_rate(int card_id, int device_id, int device_type, unsigned int *utilization_rate)
{
    return ChipCall("zvcl_get_device_utilization_rate", {card_id, device_id, device_type, utilization_rate}, card_id,
                    device_id, [&](Call &call, const ChipSpec &chip) {
                        // The usage types are accepted as one closed range, so a new constant
                        // outside these two bounds would be refused until the test is widened.
                        if (utilization_rate == nullptr || device_type < ZVCL_USAGE_MEMORY ||
                            device_type > ZVCL_USAGE_HBM_BANDWIDTH) {
                            return ZVCL_ERR_INVALID_PARAMETER;
                        }
                        // The state is sampled once, so that the rate and the " busy" in the note
                        // agree even if a kernel ends in between.
                        const bool busy = ChipBusy(chip);
                        *utilization_rate = Sim::Get().NextUtilization(chip, device_type, busy);
                        call.Note(Format("rate=%u%s", *utilization_rate, busy ? " busy" : ""));
                        return ZVCL_OK;
                    });
}

int zvcl_get_device_die_v2(int card_id, int device_id, zvcl_die_type type, zvcl_die_id *die_id)
{
    return ChipCall("zvcl_get_device_die_v2", {card_id, device_id, type, die_id}, card_id, device_id,
                    [&](Call &, const ChipSpec &chip) {
                        // Only these two die types are accepted; the pointer and the type share
                        // one error code.
                        if (die_id == nullptr || (type != ZVCL_DIE_VDIE && type != ZVCL_DIE_SOC)) {
                            return ZVCL_ERR_INVALID_PARAMETER;
                        }
                        // chip.dieId must hold at least ZVCL_DIE_ID_WORDS entries, since the loop
                        // is bounded by the caller's struct.
                        for (size_t i = 0; i < ZVCL_DIE_ID_WORDS; ++i)
                            die_id->soc_die[i] = chip.dieId[i];
                        return ZVCL_OK;
                    });
}

int zvcl_get_ecc_info(int card_id, int device_id, int device_type, zvsl_ecc_info_stru *ecc_info)
{
    return ChipCall("zvcl_get_ecc_info", {card_id, device_id, device_type, ecc_info}, card_id, device_id,
                    [&](Call &, const ChipSpec &chip) {
                        if (ecc_info == nullptr) return ZVCL_ERR_INVALID_PARAMETER;
                        for (const auto &kind : chip.ecc) {
                            // The first entry of the requested type answers the call; later ones
                            // of the same type are not reached. If none matches, ecc_info stays
                            // untouched.
                            if (kind.type != device_type) continue;
                            ecc_info->enable_flag = kind.enabled ? 1 : 0;
                            ecc_info->single_bit_error_cnt = kind.singleBit;
                            ecc_info->double_bit_error_cnt = kind.doubleBit;
                            return ZVCL_OK;
                        }
                        return ZVCL_ERR_NO_INFORMATION;
                    });
}

int zvcl_get_device_voltage(int card_id, int device_id, unsigned int *voltage)
{
    // The state only selects which field is reported. Unlike WritePower, nothing is derived from
    // the idle value here.
    return ChipValue("zvcl_get_device_voltage", {card_id, device_id, voltage}, card_id, device_id, voltage, "voltage",
                     [](const ChipSpec &chip) { return ChipBusy(chip) ? chip.busyVoltage : chip.voltage; });
}

int zvcl_get_device_temperature(int card_id, int device_id, int *temperature)
{
    // Follows the same pattern as the voltage: the busy field while kernels run, otherwise the
    // idle one.
    return ChipValue("zvcl_get_device_temperature", {card_id, device_id, temperature}, card_id, device_id, temperature,
                     "temperature",
                     [](const ChipSpec &chip) { return ChipBusy(chip) ? chip.busyTemperature : chip.temperature; });
}

int zvcl_get_device_network_health(int card_id, int device_id, zvcl_rdfx_detect_result *result)
{
    return ChipValue("zvcl_get_device_network_health", {card_id, device_id, result}, card_id, device_id, result,
                     "network_health", [](const ChipSpec &chip) { return chip.networkHealth; });
}

int zvcl_get_device_info(int card_id, int device_id, zvcl_main_cmd main_cmd, unsigned int sub_cmd, void *buf,
                         unsigned int *size)
{
    // Each main and sub command is refused, but the chip is looked up first, so an unknown one
    // still answers ZVCL_ERR_INVALID_DEVICE. buf and size are not touched.
    return ChipCall("zvcl_get_device_info", {card_id, device_id, main_cmd, sub_cmd, buf, size}, card_id, device_id,
                    [&](Call &, const ChipSpec &) { return ZVCL_ERR_NOT_SUPPORT; });
}

int zvcl_get_driver_version(char *driver_version, unsigned int len)
{
    // The cast makes the trace treat the buffer as an address. It is output and may hold no
    // terminated text yet, so it must not be read as a string.
    return RunCall("zvcl_get_driver_version", {static_cast<const void *>(driver_version), len}, Scope::None(),
                   ZVCL_ERR_INNER, [&](Call &call) {
                       if (call.machine().driverVersion.empty()) return ZVCL_ERR_NO_INFORMATION;
                       // Noted before the copy, so the version is recorded even when CopyOut then
                       // refuses the buffer.
                       call.Note("version=" + Arg(call.machine().driverVersion.c_str()).text);
                       return CopyOut(call.machine().driverVersion, driver_version, len);
                   });
}

int zvcl_get_device_component_static_version(int card_id, int device_id, zvcl_component_type component,
                                             unsigned char *version_str, unsigned int len)
{
    return ChipCall("zvcl_get_device_component_static_version", {card_id, device_id, component, version_str, len},
                    card_id, device_id, [&](Call &call, const ChipSpec &chip) {
                        const auto it = chip.versions.find(component);
                        // A component without a version is reported before the buffer is looked
                        // at.
                        if (it == chip.versions.end()) return ZVCL_ERR_NO_INFORMATION;
                        call.Note("version=" + Arg(it->second.c_str()).text);
                        // Like some firmware, a version of the buffer's size or longer fills the
                        // buffer without a terminator.
                        if (version_str != nullptr && len > 0 && it->second.size() >= len) {
                            // For a version of 7 characters and len 7, all 7 bytes are text and
                            // the caller must add the terminator itself. With len 8 the text goes
                            // through CopyOut and is terminated.
                            std::memcpy(version_str, it->second.data(), len);
                            call.Note("unterminated");
                            return ZVCL_OK;
                        }
                        // What remains is a text that fits, or a null or zero-length buffer, which
                        // CopyOut refuses.
                        return CopyOut(it->second, version_str, len);
                    });
}

int zvcl_get_device_compatibility(int card_id, int device_id, zvcl_device_compat *compatibility)
{
    return ChipValue("zvcl_get_device_compatibility", {card_id, device_id, compatibility}, card_id, device_id,
                     compatibility, "compatibility", [](const ChipSpec &chip) { return chip.compatibility; });
}

int zvcl_get_driver_health(unsigned int *health)
{
    // The driver belongs to the machine and not to a card, so the scope is empty and no lookup can
    // fail.
    return RunCall("zvcl_get_driver_health", {health}, Scope::None(), ZVCL_ERR_INNER, [&](Call &call) {
        if (health == nullptr) return ZVCL_ERR_INVALID_PARAMETER;
        *health = call.machine().driverHealth;
        call.Note(Format("health=%u", *health));
        return ZVCL_OK;
    });
}

int zvcl_get_driver_errorcode(int *error_count, unsigned int *error_code_list, unsigned int list_len)
{
    return RunCall("zvcl_get_driver_errorcode", {error_count, error_code_list, list_len}, Scope::None(), ZVCL_ERR_INNER,
                   [&](Call &call) {
                       // The driver's codes are already plain numbers, so CodesOf is not needed.
                       // Count and truncation work as for a chip's codes.
                       return WriteCodes(call.machine().driverErrorCodes, error_count, error_code_list, list_len, call);
                   });
}

int zvcl_get_device_cpu_num_config(int card_id, int device_id, unsigned char *buf, unsigned int buf_size)
{
    return ChipCall("zvcl_get_device_cpu_num_config", {card_id, device_id, buf, buf_size}, card_id, device_id,
                    [&](Call &call, const ChipSpec &chip) {
                        if (buf == nullptr || buf_size == 0) return ZVCL_ERR_INVALID_PARAMETER;
                        if (!chip.cpuConfig) return ZVCL_ERR_NOT_SUPPORT;
                        // A short buffer gets the leading bytes only; in a longer one the bytes
                        // after the configuration stay as they were.
                        const size_t n = std::min<size_t>(buf_size, chip.cpuConfig->size());
                        std::memcpy(buf, chip.cpuConfig->data(), n);
                        // Reads from the description and not from buf, which may be shorter than
                        // the three bytes needed here.
                        call.Note(Format("ctrl_cpu=%u ai_cpu=%u", (*chip.cpuConfig)[0], (*chip.cpuConfig)[2]));
                        return ZVCL_OK;
                    });
}

int zvcl_get_device_logic_id(int *logic_id, int card_id, int device_id)
{
    // The traced arguments follow the C signature, with logic_id first, while the lookup takes
    // card and chip as usual.
    return ChipValue("zvcl_get_device_logic_id", {logic_id, card_id, device_id}, card_id, device_id, logic_id,
                     "logic_id", [](const ChipSpec &chip) { return chip.logicId; });
}

int zvcl_get_all_device_count(int *all_device_count)
{
    // The count is a field of its own in the description and is not worked out from the chips.
    return RunCall("zvcl_get_all_device_count", {all_device_count}, Scope::None(), ZVCL_ERR_INNER, [&](Call &call) {
        if (all_device_count == nullptr) return ZVCL_ERR_INVALID_PARAMETER;
        *all_device_count = call.machine().allDeviceCount;
        call.Note(Format("count=%d", *all_device_count));
        return ZVCL_OK;
    });
}

int zvcl_get_multi_ecc_record_info(int card_id, unsigned int *record_count, unsigned char read_type,
                                   unsigned char module_type, zvcl_ecc_common_data *records)
{
    return CardCall("zvcl_get_multi_ecc_record_info", {card_id, record_count, read_type, module_type, records}, card_id,
                    [&](Call &call, const CardSpec &card) {
                        // Unlike the list queries above, this one requires the array too, so the
                        // count cannot be asked for alone.
                        if (record_count == nullptr || records == nullptr) return ZVCL_ERR_INVALID_PARAMETER;
                        // There is no length argument, so the caller's array must have room for
                        // ZVCL_MULTI_ECC_RECORD_CAPACITY records. *record_count still gets the
                        // full number and can exceed what was written.
                        const size_t n = std::min<size_t>(card.eccRecords.size(), ZVCL_MULTI_ECC_RECORD_CAPACITY);
                        for (size_t i = 0; i < n; ++i) {
                            const auto &r = card.eccRecords[i];
                            // The record is completed in a zeroed local and then copied over, so
                            // fields not set here reach the caller as zero.
                            zvcl_ecc_common_data out{};
                            out.hbmc = r.hbmc;
                            out.row = r.row;
                            // Two numbers share one field: the bank in the masked bits and the sid
                            // shifted by ZVCL_ECC_SID_SHIFT. The mask keeps an oversized bank out
                            // of the other bits. The shift binds tighter than the |, so it applies
                            // to the sid alone.
                            out.bank_sid = (r.bank & ZVCL_ECC_BANK_MASK) | r.sid << ZVCL_ECC_SID_SHIFT;
                            out.error_count = 1;
                            std::memcpy(&records[i], &out, sizeof out);
                        }
                        *record_count = static_cast<unsigned>(card.eccRecords.size());
                        call.Note(Format("count=%u written=%zu", *record_count, n));
                        return ZVCL_OK;
                    });
}

int zvcl_get_device_ecc_info(int card_id, int device_id, zvcl_device_type device_type, zvcl_ecc_info *ecc_info)
{
    return ChipCall("zvcl_get_device_ecc_info", {card_id, device_id, device_type, ecc_info}, card_id, device_id,
                    [&](Call &call, const ChipSpec &chip) {
                        if (ecc_info == nullptr) return ZVCL_ERR_INVALID_PARAMETER;
                        const auto it = chip.eccInfo.find(device_type);
                        // A device type without an entry leaves ecc_info unchanged. On success the
                        // whole struct is overwritten, so no clearing is needed first.
                        if (it == chip.eccInfo.end()) return ZVCL_ERR_NO_INFORMATION;
                        *ecc_info = it->second;
                        call.Note(Format("history_isolated_rows=%u", ecc_info->history_isolated_rows));
                        return ZVCL_OK;
                    });
}

} // extern "C"
