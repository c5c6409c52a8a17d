// The call-trace line of a simulated system tool: one line per run,
// "<pid> 0 <tool>("arg", ...) = <exit status>", appended to the file that
// TAMRIX_SIM_TRACE names (nothing when it is unset or empty).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tamrix::sim {

// The line with `result` after the "= " (a run that never ends traces
// itself when it starts, e.g. "hang child=4712").
inline void TraceToolLine(const char *tool, const std::vector<std::string> &args, const std::string &result)
{
    const char *path = std::getenv("TAMRIX_SIM_TRACE");
    if (path == nullptr || *path == '\0') return;
    std::string line = std::to_string(getpid()) + " 0 " + tool + "(";
    for (size_t i = 0; i < args.size(); ++i)
        line += (i == 0 ? "\"" : ", \"") + args[i] + "\"";
    line += ") = " + result + "\n";
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!write(fd, line.data(), line.size());
    close(fd);
}

inline void TraceToolRun(const char *tool, const std::vector<std::string> &args, int status)
{
    TraceToolLine(tool, args, std::to_string(status));
}

} // namespace tamrix::sim
