#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <string>

#include "Common/result_code.h"

// The process-wide stop request. SIGTERM, SIGINT and SIGHUP set it (the
// command line's signal handler calls RequestStop); long-running work polls
// IsStopRequested between units of work, finishes the unit in hand and ends
// cleanly.
//
// How long-running work ends on a stop (the bandwidth ladders and matrix,
// and every other loop of measurements):
//
//     for (each size, pair or batch of iterations) {
//         if (Utils::IsStopRequested()) {
//             return Utils::EndInterrupted("The P2P bandwidth matrix");
//         }
//         ... one unit of work, releasing what it created ...
//     }
//
// A caller that gets RESULT_INTERRUPTED from below passes it on without
// logging again, releases what it holds as on a normal end, keeps what was
// measured before, and lets its command print that where the output allows
// (text tables; a JSON document is replaced by the error document). The
// command then reports the code like any failure: the error-code printer
// shows its message and the operation log records "Failed".
namespace Utils {

// The signals that request a stop.
inline constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// Takes the signal set-up that the caller handed on through exec, first
// thing in main, before any thread starts:
// - SIGCHLD gets its default action back. What the caller chose for its own
//   children (SIG_IGN, which has the kernel reap them at once) is no choice
//   for the program's: the status of every helper it runs must be seen.
// - A stop signal that the caller ignored (SIGHUP under nohup, SIGINT of a
//   background job started by a script) stays ignored: InstallHandler and
//   every other installer of a stop handler leave it alone.
// - The stop signals and SIGPIPE, whose handlers the program installs, are
//   unblocked, so that they act as they do for any caller.
// - SIGXFSZ is ignored: a write past the caller's file-size limit (ulimit -f)
//   then fails with EFBIG, as one on a full file system fails, instead of
//   ending the program in the middle of a record of its logs. (The helpers
//   it runs inherit that: a copy past the limit fails.)
void TakeCallerSignalSetup();

// Whether the caller handed signalNumber on ignored (TakeCallerSignalSetup
// noted the stop signals among them).
bool IgnoredByCaller(int signalNumber);

// Installs handler for signalNumber, unless the caller had it ignored; a
// call that the signal interrupts is restarted.
void InstallHandler(void (*handler)(int), int signalNumber);
// The same for each of the signals (e.g. STOP_SIGNALS).
template <size_t N> void InstallHandler(void (*handler)(int), const int (&signals)[N])
{
    for (const int signalNumber : signals) {
        InstallHandler(handler, signalNumber);
    }
}

// What a program tells the operator when a stop arrives and it finishes the
// unit in hand first.
constexpr char STOP_NOTICE[] = "Waiting for finish.\n";

// Writes STOP_NOTICE to fd without ever waiting for its reader: a pipe,
// FIFO or terminal is written through a non-blocking description of its own
// (/proc/self/fd), a socket without waiting; a notice that does not fit at
// once, or has no reader, is dropped. Nothing a stop says waits on an output
// that nobody reads. Async-signal-safe.
void AnnounceStop(int fd);

// Where a command's own handler takes the stop signals (the power test's),
// a second stop signal ends the program as the command line's handler ends
// it: `end` is that end (after the operation log's last word), set by the
// command line. EndOnSecondStop calls it (nothing without one). Both
// async-signal-safe.
void SetSecondStopEnd(void (*end)(int signalNumber));
void EndOnSecondStop(int signalNumber);

// Async-signal-safe: only stores a lock-free atomic flag.
void RequestStop();

// True once a stop was requested.
bool IsStopRequested();

// For the loop that finds the stop requested: writes the run-log record
// "<work> was interrupted by a stop request." (level WARN) and returns
// RESULT_INTERRUPTED.
int EndInterrupted(const std::string& work);

// Sleeps for `period` in slices of at most `slice`, also when a signal wakes
// a slice, and ends early once `over()` is true (asked before every slice).
void SleepUnless(std::chrono::steady_clock::duration period, std::chrono::milliseconds slice,
                 const std::function<bool()>& over);

// The same, ending early on a stop request.
void SleepUnlessStopped(std::chrono::steady_clock::duration period, std::chrono::milliseconds slice);

} // namespace Utils
