// The "chipctl" section of a card in a machine description: what the
// simulated system management tool "/usr/local/sbin/chipctl" answers to
// "info -t memory -i <card> -c 0" for that card.
//
//   "chipctl": {
//     "hbm_clock_mhz": 1600,       // the "HBM Clock Speed(MHz)" line
//     "hbm_temperature": 40,       // the "HBM Temperature(C)" line
//     "output": "text",            // printed instead of the report (malformed outputs)
//     "exit_status": 0             // the tool's exit status
//   }
//
// Values of the two lines may be numbers or texts; a line whose key is
// absent is left out of the report.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tamrix::sim {

struct ChipctlSpec {
    std::optional<std::string> hbmClock;
    std::optional<std::string> hbmTemperature;
    std::optional<std::string> output;
    int exitStatus = 0;
};

// Parses a card's "chipctl" section. Throws std::runtime_error naming the
// key at fault (where + "." + key).
ChipctlSpec ParseChipctlSpec(const nlohmann::ordered_json &section, const std::string &where);

// What the tool prints for the card: the section's verbatim output, or the
// memory report with the lines the section gives.
std::string ChipctlMemoryReport(const ChipctlSpec &spec, int cardId);

} // namespace tamrix::sim
