#include "tmc_class.h"

TMCClass& TMCClass::GetInstance()
{
    static TMCClass instance;
    return instance;
}

TMCClass::TMCClass() : DLAPIBase("libtamrixcl.so", RTLD_LAZY)
{
#define TAMRIX_BIND_REQUIRED(ret, name, params) BindFunction(name, #name, true);
#define TAMRIX_BIND_OPTIONAL(ret, name, params) BindFunction(name, #name, false);
    TAMRIX_TMC_FUNCTIONS_0_TO_29(TAMRIX_BIND_REQUIRED)
    TAMRIX_TMC_OPTIONAL_FUNCTIONS(TAMRIX_BIND_OPTIONAL)
    TAMRIX_TMC_FUNCTIONS_34_TO_38(TAMRIX_BIND_REQUIRED)
#undef TAMRIX_BIND_REQUIRED
#undef TAMRIX_BIND_OPTIONAL
}
