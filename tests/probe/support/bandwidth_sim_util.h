// Helpers of the bandwidth tests on simulated machines (with sim_machine.h).
#ifndef TAMRIX_TEST_BANDWIDTH_SIM_UTIL_H
#define TAMRIX_TEST_BANDWIDTH_SIM_UTIL_H

#include <string>

#include <nlohmann/json.hpp>

#include "Middleware/Bandwidth2/bandwidth_records.h"
#include "sim_machine.h"

namespace bandwidth_test {

// Options of one size measured `loops` times.
inline TpbTestBandwidthOption OneSize(uint32_t loops, uint32_t size)
{
    TpbTestBandwidthOption option{};
    option.executeTimes = loops;
    option.rangeMode = BW_ONE_SIZE;
    option.dataSize = size;
    return option;
}

// A machine by name (sim_test::LoadMachine) with these faults and, when
// cards is not 0, only its first `cards` cards.
inline nlohmann::json Machine(const std::string& name, const nlohmann::json& faults = nlohmann::json::array(),
                              size_t cards = 0)
{
    nlohmann::json machine = sim_test::LoadMachine(name);
    if (cards != 0) {
        machine["cards"].erase(machine["cards"].begin() + static_cast<long>(cards), machine["cards"].end());
    }
    machine["faults"] = faults;
    return machine;
}

// Trace lines of calls of function whose arguments match pattern.
inline size_t Calls(const std::string& function, const std::string& pattern = ".*")
{
    return sim_test::MatchingCalls(function, pattern);
}

} // namespace bandwidth_test

#endif
