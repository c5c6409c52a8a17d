/* Compiles the platform ABI header as C: the layout checks and the function
 * lists must hold for C callers too. */
#include "tamrix_platform_abi.h"

#define TAMRIX_COUNT_FUNCTION(ret, name, params) +1
_Static_assert((0 TAMRIX_ZVCL_REQUIRED_FUNCTIONS(TAMRIX_COUNT_FUNCTION)) == ZVCL_REQUIRED_FUNCTION_COUNT,
               "required zvcl functions");
_Static_assert((0 TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(TAMRIX_COUNT_FUNCTION)) == ZVCL_OPTIONAL_FUNCTION_COUNT,
               "optional zvcl functions");
_Static_assert((0 TAMRIX_TMC_REQUIRED_FUNCTIONS(TAMRIX_COUNT_FUNCTION)) == TMC_REQUIRED_FUNCTION_COUNT,
               "required tmc functions");
_Static_assert((0 TAMRIX_TMC_OPTIONAL_FUNCTIONS(TAMRIX_COUNT_FUNCTION)) == TMC_OPTIONAL_FUNCTION_COUNT,
               "optional tmc functions");
_Static_assert((0 TAMRIX_RT_FUNCTIONS(TAMRIX_COUNT_FUNCTION)) == RT_FUNCTION_COUNT, "rt functions");

/* Names of every function in binding order, as C sees them. */
#define TAMRIX_NAME_OF(ret, name, params) #name,
const char *const tamrix_abi_c_names[] = {TAMRIX_ZVCL_REQUIRED_FUNCTIONS(TAMRIX_NAME_OF) TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(
    TAMRIX_NAME_OF) TAMRIX_TMC_FUNCTIONS(TAMRIX_NAME_OF) TAMRIX_RT_FUNCTIONS(TAMRIX_NAME_OF)};
const unsigned tamrix_abi_c_name_count = sizeof(tamrix_abi_c_names) / sizeof(tamrix_abi_c_names[0]);
