#include "zvcl_class.h"

ZVCLClass& ZVCLClass::GetInstance()
{
    static ZVCLClass instance;
    return instance;
}

ZVCLClass::ZVCLClass() : DLAPIBase("libzvcl.so", RTLD_LAZY)
{
#define TAMRIX_BIND_REQUIRED(ret, name, params) BindFunction(name, #name, true);
#define TAMRIX_BIND_OPTIONAL(ret, name, params) BindFunction(name, #name, false);
    TAMRIX_ZVCL_REQUIRED_FUNCTIONS(TAMRIX_BIND_REQUIRED)
    TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(TAMRIX_BIND_OPTIONAL)
#undef TAMRIX_BIND_REQUIRED
#undef TAMRIX_BIND_OPTIONAL
}
