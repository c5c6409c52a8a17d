// What the readers of a machine description's sections share: the value
// readers, which throw std::runtime_error naming the key at fault
// ("cards[0].chips[1].memory.total_mb: expected an integer, got ..."), and
// the readers of the parts that stand in more than one section.
//
// machine.cpp reads the description's top level (driver, runtime, cards,
// faults, host, ...); machine_chip.cpp reads one chip.
#pragma once

#include "machine.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

namespace tamrix::sim::reader {

using Json = nlohmann::ordered_json;

// Throws "<where>: <what>".
[[noreturn]] void Fail(const std::string &where, const std::string &what);

// Integers may be written as JSON numbers or as "0x..." / decimal texts.
int64_t ToInt(const Json &j, const std::string &where);
uint32_t ToU32(const Json &j, const std::string &where);
int ToI32(const Json &j, const std::string &where);
double ToDouble(const Json &j, const std::string &where);
std::string ToText(const Json &j, const std::string &where);

// The value of key in obj, or null when obj has no such key.
const Json *Find(const Json &obj, const char *key);

// Rejects keys the format does not know, so a typo fails loudly instead of
// silently leaving a default in place.
void CheckKeys(const Json &obj, const std::string &where, std::initializer_list<const char *> known);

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

// Calls read(element, "<where>[<i>]") for each element of an array.
template <typename Read> void ReadEach(const Json &j, const std::string &where, Read read)
{
    if (!j.is_array()) Fail(where, "expected an array");
    for (size_t i = 0; i < j.size(); ++i)
        read(j[i], where + "[" + std::to_string(i) + "]");
}

// One chip: the description's "defaults" merged with the chip's own keys,
// read over c (which holds what the runtime section and the chip's place
// give).
void ParseChip(const Json &j, const std::string &where, ChipSpec &c);

// A PCI function of a chip ("pcie") or a bridge ("host.pci_bridges"), read
// over f.
void ParsePciFunction(const Json &j, const std::string &where, PciFunction &f);

// Copy links ("h2d", "d2h", "d2d", "p2p") and compute peaks, of the runtime
// section or of one chip, read over what c and peak hold.
void ParseLinks(const Json &j, const std::string &where, ChipSpec &c);
void ParsePeaks(const Json &j, const std::string &where, std::map<std::string, double> &peak);

} // namespace tamrix::sim::reader
