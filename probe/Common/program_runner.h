// The one way tamrix-probe runs an outside program (the log rotation's cp,
// gzip and mv; the diagnosis's tools).
//
// The program is started directly from its path with an argument vector:
// no shell ever sees the path or the arguments. Its standard output (and,
// when asked, its standard error) comes back through a pipe and is handed
// to the caller's consumer read by read. The run is bounded: the consumer
// may stop reading at any time, after which the pipe is closed (a program
// still writing gets SIGPIPE); and a deadline covers the whole run, after
// which the program is killed with SIGKILL and reaped. No run can hang the
// caller on a program that floods its output or never ends.
#pragma once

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
    // The most bytes handed to the consumer at once (at least 1).
    size_t readSize = 1024;
};

// Receives each piece the program wrote, in order; returns false to stop
// reading.
using OutputConsumer = std::function<bool(const char* bytes, size_t count)>;

struct ProgramRun {
    bool started = false;       // the program was executed
    int status = -1;            // its wait status (valid when started)
    bool timedOut = false;      // it was killed at the deadline
    bool outputStopped = false; // the consumer stopped reading
};

// Runs `path` (argv[0] = path, then args) and feeds its output to `consume`
// until end of file, until `consume` returns false, or until the deadline.
// Never throws from the child's side; a pipe or spawn failure returns a run
// with started == false.
ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args, const ProgramOptions& options,
                      const OutputConsumer& consume);

} // namespace Common
