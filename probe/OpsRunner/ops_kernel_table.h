// What is fixed about the operator kernels of the compute-power and power
// stress tests: the sixteen kernels of the operator package, the kernel
// family of each card type, the rule that picks one kernel for a card type
// and data type, the tensor shapes each kernel runs with and the argument
// block it receives.
//
// Data types are the TpbDataType codes (data_type.h): 0 fp16,
// 1 bf16, 2 int8, 3 fp32, 4 hf32. "vectorMode" selects the vector kernels of
// the bf16-capable cards.
#ifndef TAMRIX_OPS_KERNEL_TABLE_H
#define TAMRIX_OPS_KERNEL_TABLE_H

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace OpsRunner {

constexpr uint32_t OPS_KERNEL_COUNT = 16;
// The kernel index of a runner that has not chosen one.
constexpr uint32_t NO_KERNEL_INDEX = 16;

// One kernel: the operator type of every runtime operator call, the kernel
// file's name ("<op>.o") and the kernel id and name ("<op>__kernel0").
struct OpsKernelRow {
    const char* opType;
    const char* fileName;
    const char* kernelName;
};

// The sixteen kernels by kernel index.
const std::array<OpsKernelRow, OPS_KERNEL_COUNT>& OpsKernelTable();

// Card type (0..39) -> base kernel index of the card's family. The unknown
// card type (40) has no entry.
const std::unordered_map<int, uint32_t>& CardTypeKernelIndex();

struct KernelChoice {
    uint32_t kernelIndex = NO_KERNEL_INDEX;
    int32_t kDim = 32; // inner dimension of the multiply kernels
};

// The kernel of a card type and data type: int8 takes the family's int8
// variant (kDim 64 on the training families, else 32); the matmul family
// (index 10) takes its fp32 or hf32 kernel, or with vectorMode one of the
// two vector kernels. False for a card type without an entry.
bool SelectKernel(int cardType, uint32_t dataType, bool vectorMode, KernelChoice& choice);

// Tensor element-type codes handed to the runtime (tmcDataType).
constexpr int32_t ELEMENT_FLOAT32 = 0;
constexpr int32_t ELEMENT_FLOAT16 = 1;
constexpr int32_t ELEMENT_INT8 = 2;
constexpr int32_t ELEMENT_INT32 = 3;
// Every descriptor's format code.
constexpr int32_t TENSOR_FORMAT = 2;

// The two matrices and the result of one operator run.
struct MatrixLayout {
    std::vector<int64_t> a, b, c; // dimensions
    int32_t typeA = ELEMENT_FLOAT16;
    int32_t typeB = ELEMENT_FLOAT16;
    int32_t typeC = ELEMENT_FLOAT32;
};

// The ratio and execute-time inputs: 32-bit integers, dims {1, 8}.
const std::vector<int64_t>& ScalarInputDims();

// The "mmad" family (neither vectorMode nor a bf16-capable card): A {256, k},
// B {k, 128}, C {256, 128}; int8 in, int32 out for int8, else fp16 in, fp32 out.
MatrixLayout MmadLayout(uint32_t dataType, int32_t kDim);

// The dimensions of the "matmul" family (vectorMode or a bf16-capable card).
void GetMatmulShapes(uint32_t dataType, bool vectorMode, std::vector<int64_t>& a, std::vector<int64_t>& b,
                     std::vector<int64_t>& c);
// The matmul family's dimensions with its element types.
MatrixLayout MatmulLayout(uint32_t dataType, bool vectorMode);

// The 20-byte argument block of every kernel: five unsigned 32-bit words,
// {256, kDim, 128, 0, 0}, or {32760, 32760, 32760, 0, 0} with vectorMode.
std::array<uint32_t, 5> KernelArgs(int32_t kDim, bool vectorMode);

} // namespace OpsRunner

#endif
