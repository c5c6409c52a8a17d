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
// failed (a later call tries again). Callers pass InitializedFlag().
int Initialize(bool& initialized);

// Finalises the runtime when InitializedFlag() is set; a failure is logged
// and leaves the flag set.
void DeInitialize();

} // namespace TmcManager

#endif
