/*
 * Opens the device-management library once and binds its required and optional functions.
 */
#include "zvcl_class.h"

ZVCLClass& ZVCLClass::GetInstance()
{
    static ZVCLClass instance;
    return instance;
}

ZVCLClass::ZVCLClass() : DLAPIBase("libzvcl.so", RTLD_LAZY)
{
    TAMRIX_ZVCL_REQUIRED_FUNCTIONS(DLAPI_BIND_REQUIRED)
    TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(DLAPI_BIND_OPTIONAL)
}
