#include "tmc_class.h"

TMCClass& TMCClass::GetInstance()
{
    static TMCClass instance;
    return instance;
}

TMCClass::TMCClass() : DLAPIBase("libtamrixcl.so", RTLD_LAZY)
{
    TAMRIX_TMC_FUNCTIONS_0_TO_29(DLAPI_BIND_REQUIRED)
    TAMRIX_TMC_OPTIONAL_FUNCTIONS(DLAPI_BIND_OPTIONAL)
    TAMRIX_TMC_FUNCTIONS_34_TO_38(DLAPI_BIND_REQUIRED)
}
