// The one way tamrix-probe runs an outside program (the log rotation's cp,
// gzip and mv; the diagnosis's tools).
//
// The program is started directly from its path with an argument vector:
// no shell ever sees the path or the arguments. It runs in a process group
// of its own (led by its guard, below), with standard input from
// /dev/null; its standard output (and, when asked, its standard error)
// comes back through a pipe and is handed to the caller's consumer read by
// read. The run is bounded: the consumer
// may stop reading at any time, after which the pipe is closed (a program
// still writing gets SIGPIPE); a deadline covers the whole run, and the
// caller's stop check is asked several times a second; at the deadline or
// on a stop the whole process group is killed with SIGKILL and the program
// reaped. When the program itself has ended, what it left in the pipe is
// read and whatever it started in its group is killed too, so no helper of
// a program outlives it and no run can hang the caller on a program that
// floods its output, never ends, or leaves a child holding the pipe.
//
// Nor does a program outlive the probe. Every end of the process that it
// sees (its last word, an end by a signal, an exit while a program runs)
// calls EndAllPrograms, which kills the process group of each program still
// running, as the run itself does at its deadline. For the ends it never
// sees (SIGKILL), each group is led by a guard: a child of the probe,
// started before the program, that holds the read end of a pipe whose only
// write end the probe holds, and kills the group when the kernel closes
// that end with the probe. The run kills and reaps the guard with its
// program.
#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Common {

struct ProgramOptions {
    // Standard error goes into the same pipe as standard output; otherwise
    // the program keeps the caller's standard error.
    bool joinStandardError = true;
    // Seconds from the start until the program is killed (at least 1).
    unsigned int timeoutSeconds = 60;
    // When set, the run ends by this time as well (the earlier of the two).
    std::chrono::steady_clock::time_point deadline{};
    // The most bytes handed to the consumer at once (at least 1).
    size_t readSize = 1024;
    // argv[0] of the program; empty: the path. Multi-call programs choose
    // what they do by it, so a caller that runs the resolved file of a
    // link passes the name it was given here.
    std::string programName;
    // Asked while the program runs; true ends the run as a stop.
    std::function<bool()> stopRequested;
};

// Receives each piece the program wrote, in order; returns false to stop
// reading.
using OutputConsumer = std::function<bool(const char* bytes, size_t count)>;

struct ProgramRun {
    bool started = false;       // the program was executed
    int status = -1;            // its wait status (valid when started)
    bool timedOut = false;      // it was killed at the deadline
    bool stopped = false;       // it was killed, or not started, because a stop was requested
    bool outputStopped = false; // the consumer stopped reading
    // Why it was not started: the system's error number (EMFILE for a pipe
    // beyond the descriptor limit, EAGAIN for a process beyond the process
    // limit, ENOENT or EACCES from the execution; ECANCELED once
    // EndAllPrograms was called, EAGAIN beside MAX_RUNNING_PROGRAMS others).
    // 0 when it was started, or not for a stop.
    int error = 0;
};

// Runs `path` (argv[0] = options.programName or path, then args) and feeds
// its output to `consume` until end of file, until the program has ended
// and its pipe is drained, until `consume` returns false, until the
// deadline or until a stop (options.stopRequested, or a signal that a
// ProgramsYieldToHeldSignals of this thread names). Never throws from the
// child's side; a pipe, fork or spawn failure, and a run asked for once
// EndAllPrograms was called (or beside MAX_RUNNING_PROGRAMS others),
// returns a run with started == false and the reason in error.
ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args, const ProgramOptions& options,
                      const OutputConsumer& consume);

// For the life of an object, the programs that RunProgram runs on the
// calling thread end as on a stop (ProgramRun::stopped) once one of
// `signals` is pending there: signals that the thread holds
// (Common::SignalsHeld) while it does a step that no handler may cut short,
// such as a record of a log, whose helpers (the log rotation's cp, gzip and
// mv) then hold none of those signals up for longer than a look every few
// hundredths of a second. Objects nest: the innermost counts.
class ProgramsYieldToHeldSignals {
public:
    explicit ProgramsYieldToHeldSignals(const sigset_t& signals);
    ~ProgramsYieldToHeldSignals();
    ProgramsYieldToHeldSignals(const ProgramsYieldToHeldSignals&) = delete;
    ProgramsYieldToHeldSignals& operator=(const ProgramsYieldToHeldSignals&) = delete;

private:
    sigset_t signals;
    const sigset_t* outer;
};

// Programs that may run at the same time.
constexpr size_t MAX_RUNNING_PROGRAMS = 128;

// For the end of the process: kills (SIGKILL) the process group of every
// program that RunProgram started and has not reaped, which takes the
// program and whatever it started, and refuses every later run. A run that
// is being started meanwhile is waited for, briefly. Async-signal-safe;
// callable more than once.
void EndAllPrograms();

} // namespace Common
