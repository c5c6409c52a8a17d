// The fixture builder's part for the network tool: installs the simulated
// "xcnet_tool" where the probe looks for it when the description has an
// "xcnet_tool" section.
#pragma once

#include "machine.h"

#include <string>

namespace tamrix::sim {

// The tool's real path on the simulated host: "Driver_Install_Path_Param" of
// the install file /etc/tamrix_install.info + "/driver/tools/xcnet_tool",
// else /usr/local/Tamrix/driver/tools/xcnet_tool.
std::string NetworkToolPath(const Machine &machine);

// Copies the built tool (TAMRIX_SIM_XCNET_TOOL) to root + NetworkToolPath
// with the description's mode and returns that real path; "" when the
// machine has no tool. Throws std::runtime_error when the copy fails.
std::string WriteNetworkTool(const Machine &machine, const std::string &root);

} // namespace tamrix::sim
