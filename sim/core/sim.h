// Process-wide state of the simulated platform, shared by libzvcl.so,
// libtamrixcl.so and libruntime.so: the machine description, the call trace,
// the fault rules and the runtime (devices, memory, streams, operators).
//
// Every exported platform function goes through SimCall, which writes one
// trace line per call, applies the fault rules and keeps C++ exceptions from
// crossing the C boundary.
#pragma once

#include "machine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tamrix::sim {

class Runtime;

// Appends one line per call to the file named by TAMRIX_SIM_TRACE.
class Trace {
public:
    void Open(const char *path); // nullptr or empty: tracing off
    void Close();
    bool Enabled() const { return fd_ >= 0; }
    void Write(const std::string &line);

private:
    std::mutex mutex_;
    int fd_ = -1;
};

// Which device a call concerns, for the fault rules.
struct Scope {
    std::optional<int> card, chip, device;
    static Scope None() { return {}; }
    static Scope Card(int card) { return {card, std::nullopt, std::nullopt}; }
    static Scope Chip(int card, int chip) { return {card, chip, std::nullopt}; }
    static Scope Device(int device) { return {std::nullopt, std::nullopt, device}; }
};

// One argument as the trace shows it.
struct Arg {
    std::string text;
    Arg(int v) : text(std::to_string(v)) {}
    Arg(unsigned v) : text(std::to_string(v)) {}
    Arg(long v) : text(std::to_string(v)) {}
    Arg(unsigned long v) : text(std::to_string(v)) {}
    Arg(unsigned char v) : text(std::to_string(v)) {}
    Arg(float v);
    Arg(const char *s); // quoted, or null
    Arg(const void *p) : text(p ? "ptr" : "null") {}
    static Arg Raw(std::string t)
    {
        Arg a(0);
        a.text = std::move(t);
        return a;
    }
};

class Sim {
public:
    static Sim &Get();

    // Reads TAMRIX_SIM_MACHINE and TAMRIX_SIM_TRACE again and starts from a
    // fresh state: streams stopped, memory and handles released. For tests
    // that run several machines in one process.
    void Reload();

    // nullptr when the description is missing or invalid (the trace and
    // standard error say why; every call then fails).
    const Machine *machine() const { return machine_.get(); }
    Trace &trace() { return trace_; }
    Runtime &runtime() { return *runtime_; }

    // The result the fault rules impose on this call, if any. Counts the call.
    std::optional<int> Fault(const char *function, const Scope &scope);
    // Whether some fault rule names the function.
    bool HasFaultRule(const char *function) const;

    // Next value of a utilisation sequence (cycles through the list).
    uint32_t NextUtilization(const ChipSpec &chip, int kind, bool busy);

    uint64_t NextTraceSeq() { return ++traceSeq_; }

    ~Sim();

private:
    Sim();
    void Load();

    std::unique_ptr<Machine> machine_;
    Trace trace_;
    std::unique_ptr<Runtime> runtime_;
    std::mutex faultMutex_;
    std::vector<uint64_t> faultMatches_;
    std::mutex utilMutex_;
    std::map<std::tuple<int, int, bool>, size_t> utilPositions_; // (logic id, kind, busy) -> next index
    std::atomic<uint64_t> traceSeq_{0};
};

// The traced frame of one platform call: collects the arguments and notes
// and writes one trace line when finished.
class Call {
public:
    Call(const char *function, std::initializer_list<Arg> args);
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    const Machine &machine() const { return *machine_; }
    void Bind(const Machine *machine) { machine_ = machine; }

    // Adds text behind the result in the trace line.
    void Note(const std::string &text);
    // Writes the trace line (once).
    void Finish(const std::string &result);

private:
    const char *function_;
    std::string args_;
    std::string notes_;
    const Machine *machine_ = nullptr;
    bool finished_ = false;
};

// Runs one traced platform call: a missing machine and an escaping exception
// answer failValue, a firing fault rule faultValue(its result); otherwise
// body decides. Every path writes exactly one trace line, the answer shown
// by show.
template <typename T>
T RunTraced(const char *function, std::initializer_list<Arg> args, Scope scope, T failValue,
            const std::function<T(Call &)> &body, const std::function<std::string(const T &)> &show,
            const std::function<T(int)> &faultValue)
{
    Call call(function, args);
    Sim &sim = Sim::Get();
    T value = failValue;
    if (sim.machine() == nullptr) {
        call.Note("machine-error");
    } else if (const std::optional<int> fault = sim.Fault(function, scope)) {
        call.Note("fault");
        value = faultValue(*fault);
    } else {
        call.Bind(sim.machine());
        try {
            value = body(call);
        } catch (const std::exception &e) {
            call.Note(std::string("exception=") + e.what());
            value = failValue;
        }
    }
    call.Finish(show(value));
    return value;
}

// A status-returning call: a fault answers the rule's result.
int RunCall(const char *function, std::initializer_list<Arg> args, Scope scope, int brokenResult,
            const std::function<int(Call &)> &body);

// A call that returns a value instead of a status (handles, sizes): a fault
// answers failValue.
template <typename T>
T RunValueCall(const char *function, std::initializer_list<Arg> args, Scope scope, T failValue,
               const std::function<T(Call &)> &body, const std::function<std::string(const T &)> &show)
{
    return RunTraced<T>(function, args, scope, failValue, body, show, [&](int) { return failValue; });
}

// The body of a call to a runtime method that says what the trace should
// show: method(&shown) answers the result, and shown becomes a note.
template <typename Method> auto Shown(Method method)
{
    return [method](Call &call) {
        std::string shown;
        const int rc = method(&shown);
        call.Note(shown);
        return rc;
    };
}

// printf-style formatting into a std::string.
std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Copies text into a fixed field of size bytes, NUL-terminated, cut if longer.
void CopyText(char *dest, size_t size, const std::string &text);

} // namespace tamrix::sim
