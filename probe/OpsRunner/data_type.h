// The data types of the compute-power and power stress tests, as the
// command line names them and the operator kernels run them.
#ifndef TAMRIX_OPS_DATA_TYPE_H
#define TAMRIX_OPS_DATA_TYPE_H

#include <cstdint>

// Data-type codes of the flops and power tests.
enum TpbDataType : uint32_t {
    TPB_DATA_TYPE_FP16 = 0,
    TPB_DATA_TYPE_BF16 = 1,
    TPB_DATA_TYPE_INT8 = 2,
    TPB_DATA_TYPE_FP32 = 3,
    TPB_DATA_TYPE_HF32 = 4,
};

#endif
