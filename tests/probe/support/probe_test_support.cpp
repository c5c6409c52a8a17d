/*
 * Prepares and inspects the files that tests of the program work on: logs, sized and compressed
 * files, bind-mounted replacements, a script that records calls of a program, and object counts in
 * a trace. The parts that mount or delete things rely on the sandbox helpers. Most setup failures
 * throw, but PrivateConfigDirectory returns an empty string on failure, whereas from LiveObjects
 * an empty string means success.
 */
#include "probe_test_support.hpp"

#include <fcntl.h>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "sandbox.hpp"

namespace probe_test {

namespace {

// lstat doesn't follow symbolic links, so ModeOf and OwnerOf describe the link itself.
struct stat StatOf(const std::string& path, bool& found)
{
    struct stat st {};
    found = lstat(path.c_str(), &st) == 0;
    return st;
}

} // namespace

// Takes calendar values and shifts them to the offsets of tm: year 2024, month 3 becomes 124 and
// 2.
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

void ClearLogDirectory()
{
    // Without this check a run outside the sandbox would delete the machine's real logs.
    if (!sandbox::InSandbox()) {
        throw std::runtime_error("refusing to clear /var/log/tamrix-probe outside the sandbox");
    }
    sandbox::RemoveTree("/var/log/tamrix-probe");
}

std::vector<std::string> RunLogLines()
{
    return sandbox::ReadLines(RUN_LOG);
}

bool RunLogHas(const std::string& message)
{
    for (const std::string& line : RunLogLines()) {
        // Matches the end of a line, so whatever precedes the message is ignored. The size check
        // keeps the subtraction from wrapping.
        if (line.size() >= message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0) {
            return true;
        }
    }
    return false;
}

void InstallUser(unsigned uid, unsigned gid, const std::string& home)
{
    // Static, so that the mounted file's directory outlives this call.
    static sandbox::TempDir temp;
    const std::string passwd = temp / "passwd";
    sandbox::WriteFile(passwd, sandbox::ReadFile("/etc/passwd") + "op:x:" + std::to_string(uid) + ":" +
                                   std::to_string(gid) + ":op:" + home + ":/bin/sh\n");
    if (!sandbox::BindMount(passwd, "/etc/passwd")) {
        throw std::runtime_error("cannot install the password database fixture");
    }
}

int ModeOf(const std::string& path)
{
    bool found = false;
    const struct stat st = StatOf(path, found);
    return found ? static_cast<int>(st.st_mode & 07777) : -1;
}

long OwnerOf(const std::string& path)
{
    bool found = false;
    const struct stat st = StatOf(path, found);
    return found ? static_cast<long>(st.st_uid) : -1;
}

void MakeFileOfSize(const std::string& path, long long size)
{
    // ftruncate sets the size without writing data, so large sizes are cheap.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, size) != 0) {
        throw std::runtime_error("cannot size " + path);
    }
    close(fd);
    // The umask can narrow the mode given to open, and an existing file keeps its old one.
    chmod(path.c_str(), 0600);
}

void WriteGzipped(const std::string& path, const std::string& content)
{
    // Drops three characters, so path must end in ".gz"; gzip puts the suffix back and removes the
    // plain file.
    const std::string plain = path.substr(0, path.size() - 3);
    sandbox::WriteFile(plain, content, 0600);
    if (sandbox::Capture({"/bin/gzip", plain}).status != 0) {
        throw std::runtime_error("cannot compress " + plain);
    }
}

std::string Gunzipped(const std::string& path)
{
    return sandbox::Capture({"/bin/gzip", "-dc", path}).out;
}

// The script appends its arguments as one line to calls, runs before, then becomes the copied
// program, whose exit status the caller gets.
StandIn::StandIn(const std::string& program, const std::string& before)
{
    sandbox::WriteFile(dir / "real", sandbox::ReadFile(program), 0755);
    sandbox::WriteFile(dir / "calls", "", 0644);
    sandbox::WriteFile(File(),
                       "#!/bin/sh\nhere='" + dir.Path() + "'\necho \"$*\" >>\"$here/calls\"\n" + before +
                           "\nexec \"$here/real\" \"$@\"\n",
                       0755);
}

std::vector<std::string> StandIn::Calls() const
{
    return sandbox::ReadLines(dir / "calls");
}

std::string PrivateConfigDirectory(const std::string& dir)
{
    char exe[4096] = {0};
    if (readlink("/proc/self/exe", exe, sizeof(exe) - 1) <= 0) {
        return "";
    }
    std::string exeDir = exe;
    exeDir.resize(exeDir.rfind('/'));
    const std::string parent = exeDir.substr(0, exeDir.rfind('/'));
    const std::string own = dir + "/" + exeDir.substr(exeDir.rfind('/') + 1);
    // The order matters: the executable's directory must be mounted inside dir before dir covers
    // its parent.
    if (mkdir(own.c_str(), 0755) != 0 || !sandbox::BindMount(exeDir, own) || !sandbox::BindMount(dir, parent)) {
        return "";
    }
    return parent;
}

std::string LiveObjects(const std::vector<std::string>& traceLines, const std::string& marker)
{
    std::string summary;
    for (const std::string& line : traceLines) {
        if (line.find(marker) != std::string::npos) {
            // Later matches overwrite earlier ones, so the last summary counts.
            summary = line;
        }
    }
    if (summary.empty()) {
        return "no line with '" + marker + "' in the trace";
    }
    std::smatch counts;
    if (!std::regex_search(summary, counts, std::regex(" allocs=(\\d+) frees=(\\d+) ")) || counts[1] != counts[2]) {
        return summary;
    }
    for (const char* none : {" leaked_device=0 ", " leaked_host=0 ", " streams=0 ", " events=0 ", " tensor_descs=0 ",
                             " data_buffers=0 ", " attrs=0 "}) {
        if (summary.find(none) == std::string::npos) {
            return summary;
        }
    }
    return "";
}

} // namespace probe_test
