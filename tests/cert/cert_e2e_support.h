// Running the test build of tamrix-cert in the sandbox: fixtures at /srv,
// the store, the log folder and (for the unprivileged user) the home folder
// bound from temporary folders the test inspects, and the system log caught
// on a socket bound at /dev/log.
#pragma once

#include <string>
#include <vector>

#include "sandbox.hpp"

namespace cert_e2e {

// Paths inside the sandbox.
constexpr const char* kProgram = "/srv/bin/tamrix-cert";
constexpr const char* kPki = "/srv/pki";
// hold_call.c, bound there in every sandbox.
constexpr const char* kHoldCall = "/srv/lib/hold_call.so";

// LD_PRELOAD for a run with hold_call.c (after AddressSanitizer's runtime in
// an instrumented build: the runtime must come first in a process).
std::string HoldCallPreload();

// Whether `text` ends with `tail`.
inline bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The folder the fixture script made (CERT_TEST_PKI).
std::string PkiFolder();
// "/srv/pki/<name>".
std::string Pki(const std::string& name);

struct Outcome {
    int status = -1;
    std::string out;
    std::vector<std::string> operations; // new operation-log lines, without level, time and user
    std::string user;                    // "<user>@<origin>" of the last operation-log line
    std::vector<std::string> syslog;     // new system-log messages: "<priority> <text>"
};

// A datagram socket that receives the program's system-log messages.
class SyslogSink {
public:
    explicit SyslogSink(const std::string& path);
    ~SyslogSink();
    SyslogSink(const SyslogSink&) = delete;
    SyslogSink& operator=(const SyslogSink&) = delete;
    // Messages received since the last call, as "<priority> <text>" with the
    // text after the program's tag, trailing line end removed.
    std::vector<std::string> Drain();

private:
    int fd = -1;
};

class CertSandbox {
public:
    CertSandbox();
    // Runs the program (kProgram, or `program` bound from the test build) with
    // `args` as root, or as uid 4242 with home /home/op.
    Outcome Run(const std::vector<std::string>& args, bool asUser = false);
    // Runs `script` with sh as root in the same sandbox (the program at
    // kProgram); the script may mount and copy before and after it runs.
    Outcome Shell(const std::string& script);

    // Host views of the store (root: /etc/vnsipcrl; user: ~/.local/vnsipcrl)
    // and of the log folder.
    std::string RootStore(const std::string& name = "") const;
    std::string UserStore(const std::string& name = "") const;
    std::string UserHome(const std::string& name = "") const;
    std::string Scratch(const std::string& name = "") const;
    // Host view of root's log folder (/var/log/tamrix-probe).
    std::string Logs(const std::string& name = "") const;

    sandbox::Options options; // extra options for the next runs
    // The test's store folder is bound at /etc/vnsipcrl; without it the
    // program finds no /etc/vnsipcrl and creates it in an overlay of /etc.
    bool storeFolder = true;
    std::string programName = "tamrix-cert";
    std::string programBinary; // the test build by default

private:
    Outcome Collect(const sandbox::Result& result, bool asUser);
    sandbox::Options Base(bool asUser) const;

    sandbox::TempDir logs;
    sandbox::TempDir store;
    sandbox::TempDir home;
    sandbox::TempDir scratch; // seen as /srv/scratch
    sandbox::TempDir socketDir;
    SyslogSink sink;
    size_t rootLogLines = 0;
    size_t userLogLines = 0;
};

} // namespace cert_e2e
