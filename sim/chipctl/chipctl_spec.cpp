/*
 * Turns a JSON object into a ChipctlSpec and a ChipctlSpec into printable text. ParseChipctlSpec
 * walks the keys that are present, so a key left out keeps its field empty, and
 * ChipctlMemoryReport reads that emptiness as "no such line". Both readings are kept as text, so
 * the report repeats them without formatting numbers again.
 */
#include "chipctl_spec.h"

#include <climits>
#include <stdexcept>

namespace tamrix::sim {
namespace {

using Json = nlohmann::ordered_json;

std::string NumberOrText(const Json &value, const std::string &where)
{
    if (value.is_string()) return value.get<std::string>();
    // dump() gives the number's JSON spelling, so 1600 becomes "1600". A boolean, null, array or
    // object falls through to the error.
    if (value.is_number()) return value.dump();
    throw std::runtime_error(where + ": expected a number or a text, got " + value.dump());
}

// One line of the report: the label padded to 31 columns, ": ", the value.
std::string ReportLine(const std::string &label, const std::string &value)
{
    std::string line = label;
    // The size test keeps the unsigned subtraction from wrapping on a long label. "HBM Clock
    // Speed(MHz)" has 20 characters and gets 11 spaces.
    if (line.size() < 31) line.append(31 - line.size(), ' ');
    return line + ": " + value + "\n";
}

} // namespace

ChipctlSpec ParseChipctlSpec(const Json &section, const std::string &where)
{
    if (!section.is_object()) throw std::runtime_error(where + ": expected an object");
    ChipctlSpec spec;
    for (const auto &item : section.items()) {
        const std::string w = where + "." + item.key();
        if (item.key() == "hbm_clock_mhz") {
            spec.hbmClock = NumberOrText(item.value(), w);
        } else if (item.key() == "hbm_temperature") {
            spec.hbmTemperature = NumberOrText(item.value(), w);
        } else if (item.key() == "output") {
            if (!item.value().is_string()) throw std::runtime_error(w + ": expected a text");
            spec.output = item.value().get<std::string>();
        } else if (item.key() == "exit_status") {
            // The type test must come first, because get<int64_t>() throws the library's own error
            // on a text.
            if (!item.value().is_number_integer() || item.value().get<int64_t>() < 0 ||
                item.value().get<int64_t>() > 255) {
                throw std::runtime_error(w + ": expected an exit status 0..255");
            }
            spec.exitStatus = item.value().get<int>();
        } else {
            throw std::runtime_error(where + ": unknown key \"" + item.key() + "\"");
        }
    }
    return spec;
}

std::string ChipctlMemoryReport(const ChipctlSpec &spec, int cardId)
{
    if (spec.output) return *spec.output;
    std::string report = "Memory information of card " + std::to_string(cardId) + ", chip 0\n";
    if (spec.hbmClock) report += ReportLine("HBM Clock Speed(MHz)", *spec.hbmClock);
    if (spec.hbmTemperature) report += ReportLine("HBM Temperature(C)", *spec.hbmTemperature);
    return report;
}

} // namespace tamrix::sim
