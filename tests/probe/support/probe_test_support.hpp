// Helpers shared by the probe's in-process tests (which run as root inside
// the sandbox, one process per test).
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "sandbox.hpp"

namespace probe_test {

constexpr const char* RUN_LOG = "/var/log/tamrix-probe/tamrix-probe.log";
constexpr const char* OPERATION_LOG = "/var/log/tamrix-probe/tamrix-probe-operation.log";

// A broken-down local time, e.g. LocalTime(2024, 3, 7, 9, 5, 1).
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second);

// Removes /var/log/tamrix-probe (a tmpfs inside the sandbox).
void ClearLogDirectory();

// Lines of the run log; empty when there is none.
std::vector<std::string> RunLogLines();

// True when some run-log line ends with `message` (the record's text).
bool RunLogHas(const std::string& message);

// Installs, in this process's namespace, a password database with the given
// user and home (appended to the host's entries).
void InstallUser(unsigned uid, unsigned gid, const std::string& home);

// Mode bits (07777) and owner of a path, or -1 when it does not exist.
int ModeOf(const std::string& path);
long OwnerOf(const std::string& path);

// Creates (or resizes) a root-owned file of `size` bytes, mode 0600.
void MakeFileOfSize(const std::string& path, long long size);

// Writes `content` gzip-compressed (by the real gzip) to `path`, a name that
// ends in ".gz", mode 0600.
void WriteGzipped(const std::string& path, const std::string& content);
// The decompressed content of `path` (by the real gzip); empty when it is no
// gzip file.
std::string Gunzipped(const std::string& path);

// A stand-in for a program that the probe runs by its fixed path (the log
// rotation's /bin/cp, /bin/mv): a script that notes each call's arguments,
// runs `before` (shell code; "$@" holds the arguments, "$here" names a
// folder of the stand-in's own for its state) and then a copy of the real
// program with the same arguments. Bind File() over the program's path, in a
// sandbox's options or in the test's own namespace.
class StandIn {
public:
    explicit StandIn(const std::string& program, const std::string& before = "");
    std::string File() const { return dir / "stand-in"; }
    // The arguments of each call so far, joined by blanks.
    std::vector<std::string> Calls() const;

private:
    sandbox::TempDir dir;
};

// Shows `dir` at the parent of this executable's directory (keeping the
// executable's own directory inside it), where the configuration reader
// looks, so each test process has its own config files. Returns that parent,
// or "" on failure.
std::string PrivateConfigDirectory(const std::string& dir);

// What the simulated platform's call trace says is still alive at the last
// line that contains `marker` (" tmcFinalize(" for the runtime's
// finalisation, " exit allocs=" for the end of the process): "" when that line
// shows as many frees as allocations and no device memory, host memory,
// stream, event, tensor descriptor, data buffer or attribute; otherwise the
// line, or a note that no such line exists.
std::string LiveObjects(const std::vector<std::string>& traceLines, const std::string& marker);

} // namespace probe_test
