// Binding of the NPU runtime and operator library "libtamrixcl.so".
//
// One member per bound function, named like its symbol and typed like its
// prototype. Members 30 to 33 (tmcrtSetDeviceWithoutTsdVXX,
// tmcrtResetDeviceWithoutTsdVXX, tmcopExecuteV2, tmcrtMemsetAsync) are
// optional and may stay empty while allSymbolsLoaded stays true; calling an
// empty member throws std::bad_function_call.
//
// The runtime keeps the current device per thread and has no call that
// tells it: the binding keeps the record (ThreadDevice) of what each thread
// selected through it.
#ifndef TAMRIX_TMC_CLASS_H
#define TAMRIX_TMC_CLASS_H

#include <functional>

#include "tamrix_platform_abi.h"

#include "Middleware/DynamicLib/dlapi_base.h"

class TMCClass : public DlapiBase::DLAPIBase {
public:
    // The process-wide binding, made (library opened, functions bound) on first use.
    static TMCClass& GetInstance();

    TAMRIX_TMC_FUNCTIONS(DLAPI_DECLARE_MEMBER)

    // Whether the optional tmcopExecuteV2 is bound. When it is not, writes
    // "tmcopExecuteV2 is not available in libtamrixcl.so." as an ERROR
    // record of `operation`; callers test this before every call.
    bool HasExecuteV2(const char* operation) const;

    // The device that the calling thread made current through this binding
    // (tmcrtSetDevice, tmcrtSetDeviceWithoutTsdVXX) and has not reset since;
    // -1 when none.
    static int ThreadDevice();

private:
    TMCClass();
};

#endif
