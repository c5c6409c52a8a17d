// Running the test build of tamrix-cert in the sandbox.
#include "cert_e2e_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace cert_e2e {

namespace {

constexpr uid_t kUser = 4242;
const std::string kLogName = "tamrix-cert-operation.log";

// "[INFO] [date time] [who] text" -> who, text.
void SplitLine(const std::string& line, std::string* who, std::string* text)
{
    const size_t whoStart = line.find("] [", line.find("] [") + 3);
    if (whoStart == std::string::npos) {
        *text = line;
        return;
    }
    const size_t whoEnd = line.find("] ", whoStart + 3);
    *who = line.substr(whoStart + 3, whoEnd - whoStart - 3);
    *text = line.substr(whoEnd + 2);
}

} // namespace

std::string PkiFolder()
{
    return CERT_TEST_PKI;
}

std::string Pki(const std::string& name)
{
    return std::string(kPki) + "/" + name;
}

std::string HoldCallPreload()
{
#if defined(__SANITIZE_ADDRESS__)
    Dl_info info;
    void* init = dlsym(RTLD_DEFAULT, "__asan_init");
    if (init != nullptr && dladdr(init, &info) != 0 && info.dli_fname != nullptr) {
        return std::string(info.dli_fname) + ":" + kHoldCall;
    }
#endif
    return kHoldCall;
}

SyslogSink::SyslogSink(const std::string& path)
{
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof(address.sun_path)) {
        throw std::runtime_error("cannot make the system-log socket");
    }
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 ||
        chmod(path.c_str(), 0666) != 0) {
        throw std::runtime_error("cannot bind the system-log socket " + path);
    }
}

SyslogSink::~SyslogSink()
{
    if (fd >= 0) {
        close(fd);
    }
}

std::vector<std::string> SyslogSink::Drain()
{
    std::vector<std::string> messages;
    char buffer[8192];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;
        }
        std::string message(buffer, static_cast<size_t>(n));
        // "<pri>Mon dd hh:mm:ss tag: text" or "<pri>Mon dd hh:mm:ss tag[pid]: text"
        const std::string priority = message.substr(0, message.find('>') + 1);
        const size_t tag = message.find(": ");
        std::string text = tag == std::string::npos ? message : message.substr(tag + 2);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) {
            text.pop_back();
        }
        messages.push_back(priority + " " + text);
    }
    return messages;
}

CertSandbox::CertSandbox() : sink(socketDir / "log")
{
    programBinary = TAMRIX_CERT_TEST_BIN;
    // The user's home exists before the run, so the sandbox neither overlays
    // nor hides it and the test sees what the program wrote there.
    if (mkdir(UserHome().c_str(), 0700) != 0 || chown(UserHome().c_str(), kUser, kUser) != 0) {
        throw std::runtime_error("cannot make the user's home");
    }
}

std::string CertSandbox::RootStore(const std::string& name) const
{
    return name.empty() ? store.Path() : store / name;
}

std::string CertSandbox::UserHome(const std::string& name) const
{
    return home.Path() + "/op" + (name.empty() ? "" : "/" + name);
}

std::string CertSandbox::UserStore(const std::string& name) const
{
    return UserHome(".local/vnsipcrl") + (name.empty() ? "" : "/" + name);
}

std::string CertSandbox::Scratch(const std::string& name) const
{
    return name.empty() ? scratch.Path() : scratch / name;
}

std::string CertSandbox::Logs(const std::string& name) const
{
    return name.empty() ? logs.Path() : logs / name;
}

sandbox::Options CertSandbox::Base(bool asUser) const
{
    sandbox::Options base = options;
    base.Tmpfs("/srv");
    base.RoBind(PkiFolder(), kPki);
    base.Bind(scratch.Path(), "/srv/scratch");
    base.RoBind(programBinary, "/srv/bin/" + programName);
    base.RoBind(CERT_HOLD_CALL_LIB, kHoldCall);
    if (storeFolder) {
        base.Bind(store.Path(), "/etc/vnsipcrl");
    } else {
        base.Hide("/etc/vnsipcrl");
    }
    base.Bind(home.Path(), "/home");
    base.Bind(socketDir / "log", "/dev/log");
    base.logDir = logs.Path();
    if (asUser) {
        base.User(kUser, kUser, "/home/op");
    }
    return base;
}

Outcome CertSandbox::Collect(const sandbox::Result& result, bool asUser)
{
    Outcome outcome;
    outcome.status = result.status;
    outcome.out = result.out;
    const std::string log = asUser ? UserHome("var/log/tamrix-probe/" + kLogName) : logs / kLogName;
    const std::vector<std::string> lines = sandbox::ReadLines(log);
    size_t& seen = asUser ? userLogLines : rootLogLines;
    for (size_t i = seen; i < lines.size(); ++i) {
        std::string text;
        SplitLine(lines[i], &outcome.user, &text);
        outcome.operations.push_back(text);
    }
    seen = lines.size();
    outcome.syslog = sink.Drain();
    return outcome;
}

Outcome CertSandbox::Run(const std::vector<std::string>& args, bool asUser)
{
    std::vector<std::string> argv = {"/srv/bin/" + programName};
    argv.insert(argv.end(), args.begin(), args.end());
    return Collect(sandbox::Run(Base(asUser), argv), asUser);
}

Outcome CertSandbox::Shell(const std::string& script)
{
    return Collect(sandbox::Run(Base(false), {"/bin/sh", "-c", script}), false);
}

} // namespace cert_e2e
