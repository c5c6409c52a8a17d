/*
 * Works out where the network tool lives on the simulated host and copies the built tool there,
 * below the fixture's root directory.
 */
#include "network_tool_install.h"

#include "fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tamrix::sim {

std::string NetworkToolPath(const Machine &machine)
{
    std::string installRoot = "/usr/local/Tamrix";
    for (const InstallFile &file : machine.installFiles) {
        if (file.path != "/etc/tamrix_install.info") continue;
        std::istringstream lines(file.content);
        const std::string key = "Driver_Install_Path_Param=";
        for (std::string line; std::getline(lines, line);) {
            if (line.compare(0, key.size(), key) != 0) continue;
            std::string value = line.substr(key.size());
            // The length test keeps a single quote character from counting as both ends.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // The loop runs on, so the last non-empty assignment wins.
            if (!value.empty()) installRoot = value;
        }
    }
    return installRoot + "/driver/tools/xcnet_tool";
}

std::string WriteNetworkTool(const Machine &machine, const std::string &root)
{
    if (!machine.network.tool) return "";
    const std::string path = NetworkToolPath(machine);
    const std::string target = root + path;
    MakeDirectories(target.substr(0, target.rfind('/')));
    std::ifstream in(TAMRIX_SIM_XCNET_TOOL, std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    // Closing flushes the data, so the test below also sees a write that fails late.
    out.close();
    if (!in || !out) throw std::runtime_error("cannot copy " TAMRIX_SIM_XCNET_TOOL " to " + target);
    // Set after the copy, so a mode without write permission does not get in its way.
    if (chmod(target.c_str(), machine.network.tool->mode) != 0) throw std::runtime_error("cannot chmod " + target);
    return path;
}

} // namespace tamrix::sim
