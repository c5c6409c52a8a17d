/*
 * Prepares the simulated machine that a test's bindings will load, and reads back the calls made
 * to it. UseMachine runs the fixture tool to fill SIM_DIR, writes machine.json and an empty trace
 * there, and exports both paths through the environment. MountFixtureTree builds on that
 * machine.json, so it has to come second. The counting functions keep no state: each call reads
 * the trace or the run log afresh.
 */
#include "sim_machine.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "Middleware/DynamicLib/tmc_manager.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "test_machines.hpp"

namespace sim_test {

namespace {

std::string TracePath()
{
    return std::string(SIM_DIR) + "/trace.log";
}

std::string Join(const std::vector<std::string>& names)
{
    std::string joined;
    for (const auto& name : names) {
        joined += (joined.empty() ? "" : ",") + name;
    }
    return joined;
}

// The command goes through the shell, so a path that may hold blanks has to arrive quoted. The
// exit code has meaning only after WIFEXITED, so a tool killed by a signal counts as failed too.
void RunFixtureTool(const std::string& arguments)
{
    const std::string command = std::string("'") + TAMRIX_SIM_FIXTURE_TOOL + "' " + arguments;
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("fixture tool failed: " + command);
    }
}

} // namespace

nlohmann::json LoadMachine(const std::string& name)
{
    std::ifstream in(test_machines::Path(name));
    if (!in) {
        throw std::runtime_error("no machine description " + name);
    }
    return nlohmann::json::parse(in);
}

void UseMachine(const nlohmann::json& machine, const std::vector<std::string>& omit)
{
    std::string arguments = std::string("libs --from '") + TAMRIX_SIM_LIB_DIR + "' --out " + SIM_DIR;
    if (!omit.empty()) {
        arguments += " --omit " + Join(omit);
    }
    RunFixtureTool(arguments);
    const std::string machinePath = std::string(SIM_DIR) + "/machine.json";
    sandbox::WriteFile(machinePath, machine.dump(2), 0644);
    sandbox::WriteFile(TracePath(), "", 0644);
    setenv("TAMRIX_SIM_MACHINE", machinePath.c_str(), 1);
    setenv("TAMRIX_SIM_TRACE", TracePath().c_str(), 1);
}

void UseCatalogueMachine(const std::string& name, const std::function<void(nlohmann::json&)>& patch)
{
    nlohmann::json machine = LoadMachine(name);
    if (patch) {
        patch(machine);
    }
    UseMachine(machine);
}

void MountFixtureTree()
{
    const std::string tree = std::string(SIM_DIR) + "/tree";
    RunFixtureTool(std::string("tree --machine ") + SIM_DIR + "/machine.json --out " + tree);
    for (const auto& line : sandbox::ReadLines(tree + "/mounts")) {
        std::istringstream fields(line);
        std::string kind, source, target;
        fields >> kind >> source >> target;
        // The first field is read only to get past it; lines for other targets are skipped and
        // those paths stay as they were.
        if (target != "/sys/bus/pci/devices" && target != "/sys/devices/system/node") {
            continue;
        }
        if (!sandbox::BindMount(source, target)) {
            throw std::runtime_error("cannot mount " + source + " at " + target);
        }
    }
}

std::vector<std::string> TraceLines()
{
    return sandbox::ReadLines(TracePath());
}

size_t CallCount(const std::string& function)
{
    // The blank before and the parenthesis after the name keep longer names that merely contain it
    // from being counted.
    const std::string needle = " " + function + "(";
    size_t count = 0;
    for (const auto& line : TraceLines()) {
        count += line.find(needle) != std::string::npos ? 1 : 0;
    }
    return count;
}

size_t MatchingCalls(const std::string& function, const std::string& arguments)
{
    // Both parameters go in as regular expressions, so a caller escapes what it means literally.
    const std::regex match(" " + function + "\\(" + arguments);
    size_t count = 0;
    for (const std::string& line : TraceLines()) {
        count += std::regex_search(line, match) ? 1 : 0;
    }
    return count;
}

std::string LiveObjectsAtFinalize()
{
    // Finalisation has to come before the trace is read, since LiveObjects searches for the line
    // of that call.
    TmcManager::DeInitialize();
    return probe_test::LiveObjects(TraceLines(), " tmcFinalize(");
}

size_t RunLogCount(const std::string& text)
{
    size_t count = 0;
    for (const auto& line : probe_test::RunLogLines()) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

} // namespace sim_test
