#include "tmc_class.h"

#include "Common/log.h"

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

bool TMCClass::HasExecuteV2(const char* operation) const
{
    if (tmcopExecuteV2) {
        return true;
    }
    TLOG_NAMED(Common::LEVEL_ERROR, operation) << "tmcopExecuteV2 is not available in " << libName << ".";
    return false;
}
