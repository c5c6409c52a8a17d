/*
 * Turns a card type, a data type and the vector mode into one operator kernel and the data it runs
 * with. The card type is first mapped to the base kernel of its family, and SelectKernel then
 * moves from that base to the variant for the data type. The resulting index selects a row of the
 * kernel table, and the kDim chosen with it is meant for MmadLayout and KernelArgs, so index and
 * kDim belong together. The matmul shapes are worked out from the data type and vector mode
 * instead. The tables are built on first use and are not changed afterwards.
 */
#include "OpsRunner/ops_kernel_table.h"

#include "OpsRunner/data_type.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"

namespace OpsRunner {

namespace {

using namespace HardwareManager;

// These values are row positions in OpsKernelTable, so renumbering here and reordering there have
// to go together.
constexpr uint32_t INFER_MMAD = 0;
constexpr uint32_t INFER_MMAD_V200 = 1;
constexpr uint32_t INFER_520B = 2;
constexpr uint32_t TRAIN_MMAD_VEC = 3;
constexpr uint32_t TRAIN_MMAD = 4;
// The distance from a family's base kernel to its int8 variant: 0..4 lead to 5..9, and 10 leads to
// 15.
constexpr uint32_t INT8_OFFSET = 5;
constexpr uint32_t TRAIN_MATMUL = 10;
constexpr uint32_t VECTOR_MULTIPLICATION = 11;
constexpr uint32_t TRAIN_MATMUL_FP32 = 12;
constexpr uint32_t VECTOR_MULTIPLICATION_FP32 = 13;
constexpr uint32_t TRAIN_MATMUL_HF32 = 14;
constexpr uint32_t TRAIN_MATMUL_INT8 = 15;

constexpr int32_t K_DIM = 32;
constexpr int32_t K_DIM_TRAINING_INT8 = 64;
constexpr int64_t ROWS = 256;
constexpr int64_t COLUMNS = 128;
constexpr int64_t FP32_ROWS = 128;
constexpr int64_t FP32_COLUMNS = 64;
constexpr int64_t VECTOR_LENGTH = 32760;
// Half of VECTOR_LENGTH, so a vector of 32-bit elements fills the same 65,520 bytes as one of
// 16-bit elements.
constexpr int64_t VECTOR_LENGTH_32 = 16380;
constexpr uint32_t VECTOR_ARG = 32760;

// The base kernel of a card type's family (every card type 0..39 has one),
// else NO_KERNEL_INDEX.
uint32_t FamilyKernelIndex(int cardType)
{
    if (Is520CardType(cardType)) {
        return INFER_MMAD;
    }
    if (Is520PCardType(cardType)) {
        return INFER_MMAD_V200;
    }
    if (Is520BCardType(cardType)) {
        return INFER_520B;
    }
    if (IsBf16CapableCardType(cardType)) {
        return TRAIN_MATMUL;
    }
    // The 740 Pro A of the aarch64 servers runs the kernel of the 260T-7400
    // cards, the other first-generation servers their own.
    if (Is260T7400CardType(cardType) || cardType == CARD_TYPE_720_7400_740PRO_A) {
        return TRAIN_MMAD;
    }
    if (Is740ServerCardType(cardType)) {
        return TRAIN_MMAD_VEC;
    }
    // CardTypeKernelIndex leaves such a card type out, which makes SelectKernel return false for
    // it.
    return NO_KERNEL_INDEX;
}

// Adjacent string literals are joined by the compiler, so op has to be a literal:
// "train_mmad_model" also yields "train_mmad_model.o" and "train_mmad_model__kernel0".
#define OPS_KERNEL_ROW(op)                                                                                             \
    {                                                                                                                  \
        op, op ".o", op "__kernel0"                                                                                    \
    }

} // namespace

const std::array<OpsKernelRow, OPS_KERNEL_COUNT>& OpsKernelTable()
{
    static const std::array<OpsKernelRow, OPS_KERNEL_COUNT> table = {{
        OPS_KERNEL_ROW("infer_mmad_model"),
        OPS_KERNEL_ROW("infer_mmad_v200_model"),
        OPS_KERNEL_ROW("infer_520b_model"),
        OPS_KERNEL_ROW("train_mmad_vec_model"),
        OPS_KERNEL_ROW("train_mmad_model"),
        OPS_KERNEL_ROW("infer_mmad_model_int8"),
        OPS_KERNEL_ROW("infer_mmad_v200_model_int8"),
        OPS_KERNEL_ROW("infer_520b_model_int8"),
        OPS_KERNEL_ROW("train_mmad_vec_model_int8"),
        OPS_KERNEL_ROW("train_mmad_model_int8"),
        OPS_KERNEL_ROW("train_matmul_model"),
        OPS_KERNEL_ROW("vector_multiplication"),
        OPS_KERNEL_ROW("train_matmul_model_fp32"),
        OPS_KERNEL_ROW("vector_multiplication_fp32"),
        OPS_KERNEL_ROW("train_matmul_model_hf32"),
        OPS_KERNEL_ROW("train_matmul_model_int8"),
    }};
    return table;
}

#undef OPS_KERNEL_ROW

const std::unordered_map<int, uint32_t>& CardTypeKernelIndex()
{
    // The lambda runs once, on the first call; C++ makes the initialisation of a local static
    // thread-safe.
    static const std::unordered_map<int, uint32_t> map = [] {
        std::unordered_map<int, uint32_t> entries;
        for (int cardType = 0; cardType < CARD_TYPE_UNKNOWN; ++cardType) {
            const uint32_t index = FamilyKernelIndex(cardType);
            if (index != NO_KERNEL_INDEX) {
                entries.emplace(cardType, index);
            }
        }
        return entries;
    }();
    return map;
}

bool SelectKernel(int cardType, uint32_t dataType, bool vectorMode, KernelChoice& choice)
{
    const auto found = CardTypeKernelIndex().find(cardType);
    if (found == CardTypeKernelIndex().end()) {
        // choice is left as the caller passed it.
        return false;
    }
    const uint32_t base = found->second;
    uint32_t index = base;
    int32_t kDim = K_DIM;
    if (dataType == TPB_DATA_TYPE_INT8) {
        const bool training = base == TRAIN_MMAD_VEC || base == TRAIN_MMAD || base == TRAIN_MATMUL;
        kDim = training ? K_DIM_TRAINING_INT8 : K_DIM;
        // Base 1 gives index 6 with kDim 32, base 3 gives 8 with kDim 64. Base 10 gives 15, which
        // no longer equals TRAIN_MATMUL, so the block below is skipped and int8 ignores
        // vectorMode.
        index = base + INT8_OFFSET;
    }
    // The other families have no separate float variants here: fp32 on base 4 stays at 4. Within
    // this family bf16 and fp16 share a kernel, 10 or, in vector mode, 11.
    if (index == TRAIN_MATMUL) {
        const bool wide = dataType == TPB_DATA_TYPE_FP32 || dataType == TPB_DATA_TYPE_HF32;
        if (vectorMode) {
            index = wide ? VECTOR_MULTIPLICATION_FP32 : VECTOR_MULTIPLICATION;
        } else if (dataType == TPB_DATA_TYPE_FP32) {
            index = TRAIN_MATMUL_FP32;
        } else if (dataType == TPB_DATA_TYPE_HF32) {
            index = TRAIN_MATMUL_HF32;
        }
    }
    choice.kernelIndex = index;
    choice.kDim = kDim;
    return true;
}

const std::vector<int64_t>& ScalarInputDims()
{
    static const std::vector<int64_t> dims = {1, 8};
    return dims;
}

MatrixLayout MmadLayout(uint32_t dataType, int32_t kDim)
{
    MatrixLayout layout;
    // The columns of A and the rows of B must both be kDim for the product to exist. An int8 A
    // with kDim 64 takes 16384 bytes, as much as an fp16 A with kDim 32.
    layout.a = {ROWS, kDim};
    layout.b = {kDim, COLUMNS};
    layout.c = {ROWS, COLUMNS};
    const bool int8 = dataType == TPB_DATA_TYPE_INT8;
    layout.typeA = int8 ? ELEMENT_INT8 : ELEMENT_FLOAT16;
    layout.typeB = layout.typeA;
    layout.typeC = int8 ? ELEMENT_INT32 : ELEMENT_FLOAT32;
    return layout;
}

void GetMatmulShapes(uint32_t dataType, bool vectorMode, std::vector<int64_t>& a, std::vector<int64_t>& b,
                     std::vector<int64_t>& c)
{
    // These defaults stand wherever no case below replaces them, as for hf32 outside vector mode.
    a = {ROWS, K_DIM};
    b = {K_DIM, COLUMNS};
    c = {ROWS, COLUMNS};
    if (!vectorMode) {
        if (dataType == TPB_DATA_TYPE_INT8) {
            a = {ROWS, K_DIM_TRAINING_INT8};
            b = {K_DIM_TRAINING_INT8, COLUMNS};
        } else if (dataType == TPB_DATA_TYPE_FP32) {
            a = {FP32_ROWS, K_DIM};
            b = {K_DIM, FP32_COLUMNS};
            c = {FP32_ROWS, FP32_COLUMNS};
        }
        return;
    }
    if (dataType == TPB_DATA_TYPE_FP32 || dataType == TPB_DATA_TYPE_HF32) {
        // The braces give each shape a single dimension of this length.
        a = b = c = {VECTOR_LENGTH_32};
    } else if (dataType == TPB_DATA_TYPE_FP16) {
        a = b = c = {VECTOR_LENGTH};
    }
}

MatrixLayout MatmulLayout(uint32_t dataType, bool vectorMode)
{
    MatrixLayout layout;
    GetMatmulShapes(dataType, vectorMode, layout.a, layout.b, layout.c);
    if (dataType == TPB_DATA_TYPE_FP32 || dataType == TPB_DATA_TYPE_HF32) {
        layout.typeA = layout.typeB = layout.typeC = ELEMENT_FLOAT32;
    } else if (dataType == TPB_DATA_TYPE_INT8) {
        layout.typeA = layout.typeB = ELEMENT_INT8;
        layout.typeC = ELEMENT_INT32;
    } else {
        // bf16 shares this branch with fp16 and is described by the same 16-bit element code.
        layout.typeA = layout.typeB = ELEMENT_FLOAT16;
        layout.typeC = dataType == TPB_DATA_TYPE_FP16 && vectorMode ? ELEMENT_FLOAT16 : ELEMENT_FLOAT32;
    }
    return layout;
}

std::array<uint32_t, 5> KernelArgs(int32_t kDim, bool vectorMode)
{
    if (vectorMode) {
        return {VECTOR_ARG, VECTOR_ARG, VECTOR_ARG, 0, 0};
    }
    // The order is rows of A, inner dimension, columns of B: kDim 64 gives {256, 64, 128, 0, 0}.
    return {static_cast<uint32_t>(ROWS), static_cast<uint32_t>(kDim), static_cast<uint32_t>(COLUMNS), 0, 0};
}

} // namespace OpsRunner
