/*
 * Builds the process-wide simulator state and gives each platform call its trace line and its
 * injected faults. Sim::Get creates the state on first use: Load opens the trace, reads the
 * machine, sizes one counter per fault rule and builds the runtime on that machine. A call then
 * hands its arguments to Call, asks Sim::Fault whether a rule overrides it, and ends in
 * Call::Finish, which writes through Trace. The trace, the fault counters and the utilisation
 * positions each have a mutex of their own.
 */
#include "sim.h"

#include "runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tamrix::sim {
namespace {

// Keeps a traced string on one line whatever it holds: a newline becomes \x0a, and each byte of a
// UTF-8 character its own escape. Without the unsigned cast a byte from 0x80 up could turn
// negative and print as more than two digits.
std::string Quote(const char *s)
{
    std::string out = "\"";
    for (const char *p = s; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char *EnvOrNull(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

} // namespace

std::string Format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf uses up the argument list, so the measuring pass works on a copy and the writing
    // pass on the original.
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    va_end(ap);
    return out;
}

void CopyText(char *dest, size_t size, const std::string &text)
{
    if (size == 0) return;
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

Arg::Arg(float v) : text(Format("%g", static_cast<double>(v))) {}
Arg::Arg(const char *s) : text(s != nullptr ? Quote(s) : "null") {}

// ---------------------------------------------------------------------------
// Trace

void Trace::Open(const char *path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (path != nullptr) fd_ = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

void Trace::Close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void Trace::Write(const std::string &line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) return;
    // One write per line: with O_APPEND, lines of several processes do not mix.
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd_, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// ---------------------------------------------------------------------------
// Sim

Sim &Sim::Get()
{
    static Sim instance;
    return instance;
}

Sim::Sim()
{
    Load();
}

Sim::~Sim()
{
    // The exit line needs the runtime's summary and an open trace, so it comes before both are
    // torn down.
    if (runtime_) {
        trace_.Write(Format("%d %llu exit %s", static_cast<int>(getpid()),
                            static_cast<unsigned long long>(NextTraceSeq()), runtime_->Summary().c_str()));
    }
    runtime_.reset();
    trace_.Close();
}

void Sim::Load()
{
    trace_.Open(EnvOrNull("TAMRIX_SIM_TRACE"));
    machine_.reset();
    const char *path = EnvOrNull("TAMRIX_SIM_MACHINE");
    try {
        // No path is not an error: a default Machine serves. A file that fails to load leaves
        // machine_ null, and RunTraced then answers with the call's fail value.
        machine_ = std::make_unique<Machine>(path != nullptr ? LoadMachineFile(path) : Machine{});
    } catch (const std::exception &e) {
        machine_.reset();
        const std::string error = std::string(path != nullptr ? path : "") + ": " + e.what();
        std::fprintf(stderr, "tamrix-sim: machine description %s\n", error.c_str());
        trace_.Write(Format("%d %llu machine-error %s", static_cast<int>(getpid()),
                            static_cast<unsigned long long>(NextTraceSeq()), Quote(error.c_str()).c_str()));
    }
    faultMatches_.assign(machine_ ? machine_->faults.size() : 0, 0);
    {
        std::lock_guard<std::mutex> lock(utilMutex_);
        utilPositions_.clear();
    }
    // The runtime is built even without a machine, because runtime() dereferences it and callers
    // ask for the current device before RunTraced checks the machine.
    static const Machine kEmpty;
    runtime_ = std::make_unique<Runtime>(machine_ ? *machine_ : kEmpty);
}

void Sim::Reload()
{
    runtime_.reset(); // joins the stream workers first
    Load();
}

std::optional<int> Sim::Fault(const char *function, const Scope &scope)
{
    if (!machine_) return std::nullopt;
    std::lock_guard<std::mutex> lock(faultMutex_);
    std::optional<int> result;
    // Each matching rule counts the call, even after an earlier rule has fired; the first firing
    // rule gives the result. With after = 2 and count = 3, matches 0 and 1 pass, 2 to 4 fire, and
    // later ones pass again.
    for (size_t i = 0; i < machine_->faults.size(); ++i) {
        const FaultRule &rule = machine_->faults[i];
        if (rule.function != function) continue;
        // A rule's card, chip or device also fails to match a scope that leaves it open, so a card
        // rule never hits a Device scope.
        if (rule.card && scope.card != rule.card) continue;
        if (rule.chip && scope.chip != rule.chip) continue;
        if (rule.device && scope.device != rule.device) continue;
        const uint64_t n = faultMatches_[i]++;
        // Testing after first keeps the unsigned subtraction from wrapping.
        if (!result && n >= rule.after && (!rule.count || n - rule.after < *rule.count)) result = rule.result;
    }
    return result;
}

// Ignores the rule's scope and counters, so asking uses up no match.
bool Sim::HasFaultRule(const char *function) const
{
    if (!machine_) return false;
    for (const FaultRule &rule : machine_->faults) {
        if (rule.function == function) return true;
    }
    return false;
}

uint32_t Sim::NextUtilization(const ChipSpec &chip, int kind, bool busy)
{
    const std::map<int, std::vector<uint32_t>> &source = busy ? chip.busyUtilization : chip.utilization;
    const auto it = source.find(kind);
    if (it == source.end()) return busy && kind == ZVCL_USAGE_AICORE ? 100 : 0;
    std::lock_guard<std::mutex> lock(utilMutex_);
    size_t &position = utilPositions_[{chip.logicId, kind, busy}];
    const uint32_t value = it->second[position % it->second.size()];
    ++position;
    return value;
}

// ---------------------------------------------------------------------------
// Calls

Call::Call(const char *function, std::initializer_list<Arg> args) : function_(function)
{
    for (const Arg &a : args) {
        if (!args_.empty()) args_ += ", ";
        args_ += a.text;
    }
}

void Call::Note(const std::string &text)
{
    if (text.empty()) return;
    notes_ += " ";
    notes_ += text;
}

void Call::Finish(const std::string &result)
{
    if (finished_) return;
    finished_ = true;
    Sim &sim = Sim::Get();
    if (!sim.trace().Enabled()) return;
    // The sequence number is taken here, so lines are numbered by when calls finish, not when they
    // start.
    sim.trace().Write(Format("%d %llu %s(%s) = %s%s", static_cast<int>(getpid()),
                             static_cast<unsigned long long>(sim.NextTraceSeq()), function_, args_.c_str(),
                             result.c_str(), notes_.c_str()));
}

int RunCall(const char *function, std::initializer_list<Arg> args, Scope scope, int brokenResult,
            const std::function<int(Call &)> &body)
{
    return RunTraced<int>(
        function, args, scope, brokenResult, body, [](const int &r) { return std::to_string(r); },
        [](int result) { return result; });
}

} // namespace tamrix::sim
