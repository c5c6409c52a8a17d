// Binding of the device-management library "libzvcl.so".
//
// One member per bound function, named like its symbol and typed like its
// prototype. The 28 required functions must all bind for allSymbolsLoaded to
// stay true; the 9 optional ones may stay empty. Calling an empty member
// throws std::bad_function_call: test allSymbolsLoaded, or an optional
// member itself, before calling.
#ifndef TAMRIX_ZVCL_CLASS_H
#define TAMRIX_ZVCL_CLASS_H

#include <functional>

#include "tamrix_platform_abi.h"

#include "Middleware/DynamicLib/dlapi_base.h"

class ZVCLClass : public DlapiBase::DLAPIBase {
public:
    // The process-wide binding, made (library opened, functions bound) on first use.
    static ZVCLClass& GetInstance();

    TAMRIX_ZVCL_REQUIRED_FUNCTIONS(DLAPI_DECLARE_MEMBER)
    TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(DLAPI_DECLARE_MEMBER)

private:
    ZVCLClass();
};

#endif
