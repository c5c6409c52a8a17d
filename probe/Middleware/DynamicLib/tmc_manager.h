// Once-per-process initialisation of the NPU runtime.
#ifndef TAMRIX_TMC_MANAGER_H
#define TAMRIX_TMC_MANAGER_H

namespace TmcManager {

// The process-wide "runtime initialised" flag: true from a successful
// tmcInit until a successful tmcFinalize.
bool& InitializedFlag();

// Initialises the runtime unless initialized is already set: 0 when it is
// initialised afterwards, 19 (RESULT_LIBRARY_NOT_LOADED) when libtamrixcl.so
// is not completely bound, 18 (RESULT_RUNTIME_INIT_FAILED) when tmcInit
// failed (a later call tries again; the last-error record then holds 18 and
// "tmcInit returned <code>"). Callers pass InitializedFlag().
int Initialize(bool& initialized);

// Finalises the runtime when InitializedFlag() is set; a failure is logged
// and leaves the flag set. A runtime that still holds work given up by a
// bounded wait (Utils::UnfinishedCalls) is not finalised, and the
// finalisation itself is waited for FINALIZE_LIMIT at most (it is then left
// to run, and counts as unfinished): either way the process must end
// without running its exit handlers (see Utils/bounded_call.h).
void DeInitialize();

} // namespace TmcManager

#endif
