// Points the probe's bindings at a simulated machine, for tests that run as
// root in the sandbox, one process per test.
//
// The test binary runs with SIM_SANDBOX_ARGS: a tmpfs at SIM_DIR that is on
// LD_LIBRARY_PATH from the start, so the loader finds the simulated
// libraries there and the dynamic loader finds what they depend on.
#ifndef TAMRIX_TEST_SIM_MACHINE_H
#define TAMRIX_TEST_SIM_MACHINE_H

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim_test {

constexpr const char* SIM_DIR = "/opt/tamrix-sim";

// A machine description by name (test_machines.hpp): the tests' own, e.g.
// "duo-2card", or the simulator's catalogue's, e.g. "training-740a".
nlohmann::json LoadMachine(const std::string& name);

// Installs the simulated libraries in SIM_DIR (without the functions named
// in omit), writes the machine description there and points the simulator
// at it, with a fresh call trace. Call before the first use of a binding.
void UseMachine(const nlohmann::json& machine, const std::vector<std::string>& omit = {});

// UseMachine for a machine by name (LoadMachine), changed by patch first.
void UseCatalogueMachine(const std::string& name, const std::function<void(nlohmann::json&)>& patch = nullptr);

// Writes the machine's fixture tree and bind-mounts its PCI functions and
// NUMA nodes at the real sysfs paths. Call after UseMachine.
void MountFixtureTree();

// Lines of the call trace: "<pid> <seq> <function>(<args>) = <result>...".
std::vector<std::string> TraceLines();

// Calls of one platform function so far.
size_t CallCount(const std::string& function);

// Calls of `function` (a regular expression for its name) whose arguments
// begin with a match of `arguments` (a regular expression).
size_t MatchingCalls(const std::string& function, const std::string& arguments = ".*");

// Finalises the runtime (TmcManager::DeInitialize) and answers what the trace
// then shows alive (probe_test::LiveObjects): "" when nothing is.
std::string LiveObjectsAtFinalize();

// Run-log records whose text contains `text`.
size_t RunLogCount(const std::string& text);

} // namespace sim_test

#endif
