#pragma once

// The process-wide stop request. SIGTERM, SIGINT and SIGHUP set it (the
// command line's signal handler calls RequestStop); long-running work polls
// IsStopRequested between units of work, finishes the unit in hand and ends
// cleanly.
namespace Utils {

// Async-signal-safe: only stores a lock-free atomic flag.
void RequestStop();

// True once a stop was requested.
bool IsStopRequested();

}  // namespace Utils
