// The input data of an operator run: before every execution the runner
// refills the host blocks of its four inputs, the two matrices with random
// values of the run's data type, the ratio tensor with a constant and the
// execute-time tensor with the kernel's loop count.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "OpsRunner/data_type.h"
#include "Common/log.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "Middleware/DynamicLib/tmc_class.h"
#include "OpsRunner/operator_runner.h"
#include "Utils/utils.h"

namespace OpsRunner {

namespace {

constexpr size_t MATRIX_A = 0;
constexpr size_t MATRIX_B = 1;
constexpr size_t RATIO_INPUT = 2;
constexpr size_t EXECUTE_TIME_INPUT = 3;
// This equals 2^31 - 1, the modulus of std::minstd_rand0, so a seed reduced by it fits that
// generator.
constexpr uint32_t SEED_MODULUS = 2147483647;
constexpr int64_t MICROSECONDS_PER_SECOND = 1000000;
constexpr int RANDOM_RANGE = 100;
constexpr double PI_FACTOR = 3.1415926;
constexpr int64_t LOOPS_PER_EXECUTE_TIME = 1000000;
constexpr int64_t TRAINING_LOOP_DIVISOR = 10;

int64_t NowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The microsecond within the current second: the state of one rand_r walk.
bool MicrosecondSeed(uint32_t& seed)
{
    // Dividing before the modulo gives 0..999999, which fits an int. For example 5,000,123,456,789
    // ns is 5,000,123,456 microseconds, which leaves 123,456.
    const int64_t microsecond = NowNanoseconds() / 1000 % MICROSECONDS_PER_SECOND;
    return IntToUint32(static_cast<int>(microsecond), seed) == 0;
}

// 0..99.
double Random100(uint32_t& state)
{
    return static_cast<double>(rand_r(&state) % RANDOM_RANGE);
}

// The value truncated towards zero, held within the range of T.
template <typename T> T Truncated(double value)
{
    // The comparisons are negated so that NaN, which compares false with everything, takes this
    // branch and returns the minimum. Casting NaN or an out-of-range double to an integer would be
    // undefined behaviour. Within the range, 3.9 gives 3 and -3.9 gives -3.
    if (!(value > static_cast<double>(std::numeric_limits<T>::min()))) {
        return std::numeric_limits<T>::min();
    }
    if (!(value < static_cast<double>(std::numeric_limits<T>::max()))) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(value);
}

bool IsOdd(int64_t value)
{
    // Testing the bit also works for negative values: -3 & 1 is 1, whereas -3 % 2 is -1.
    return (value & 1) != 0;
}

// True for multiples of four, zero and negative ones included: 8 and -8 pass, 6 does not.
bool LowTwoBitsClear(int64_t value)
{
    return (value & 3) == 0;
}

// The kernels whose inputs take the normal value scaled by two random values.
bool IsScaledNormalKernel(uint32_t kernelIndex)
{
    return kernelIndex == 3 || kernelIndex == 10 || kernelIndex == 11;
}

// The kernels whose loop count is a tenth of the execute times.
bool IsTrainingLoopKernel(uint32_t kernelIndex)
{
    // Indices 8 and 9 are the int8 variants of 3 and 4, and the matmul and vector kernels start at
    // 10. The upper bound keeps out NO_KERNEL_INDEX, which is 16.
    return kernelIndex == 3 || kernelIndex == 4 || (kernelIndex >= 8 && kernelIndex < OPS_KERNEL_COUNT);
}

} // namespace

// The cast is unchecked, so T has to suit the block. A null entry is returned as it is, just like
// an index past the end, so callers test the result before they write.
template <typename T> T* OperatorRunner::GetBuffer(size_t index, const std::vector<void*>& blocks) const
{
    if (index >= blocks.size()) {
        TLOG_ERROR << "index out of range. index = " << index << ", range = " << blocks.size();
        return nullptr;
    }
    return static_cast<T*>(blocks[index]);
}

// The template body sits in this source file, so other source files can link only against the
// types instantiated here. A new element type needs its own line.
template int8_t* OperatorRunner::GetBuffer<int8_t>(size_t, const std::vector<void*>&) const;
template uint16_t* OperatorRunner::GetBuffer<uint16_t>(size_t, const std::vector<void*>&) const;
template int32_t* OperatorRunner::GetBuffer<int32_t>(size_t, const std::vector<void*>&) const;
template uint32_t* OperatorRunner::GetBuffer<uint32_t>(size_t, const std::vector<void*>&) const;

bool OperatorRunner::SetInputData()
{
    if (!opDesc_) {
        return false;
    }
    // The clock is cut to 32 bits and reduced to 0..2147483646. Zero is replaced because a
    // multiplicative generator cannot leave it. Both matrices are given this same seed.
    uint32_t dataSeed = static_cast<uint32_t>(NowNanoseconds()) % SEED_MODULUS;
    if (dataSeed == 0) {
        dataSeed = 1;
    }
    for (const size_t input : {MATRIX_A, MATRIX_B}) {
        // Half the byte size, which is a count of 16-bit elements: the int8 filler doubles it
        // again and the fp32 filler halves it. An int8 matrix of 256 x 64 gives 8192, doubled back
        // to 16384 bytes.
        const size_t count = GetTensorDescSize(input, opDesc_->inputDesc_) / 2;
        switch (dataType_) {
            case TPB_DATA_TYPE_INT8:
                if (!SetInputDataInt8(input, count)) {
                    TLOG_ERROR << "Failed to set int8 data!";
                    return false;
                }
                break;
            case TPB_DATA_TYPE_FP32:
                if (!SetInputDataFp32(input, count, dataSeed)) {
                    TLOG_ERROR << "Failed to set fp32 data!";
                    return false;
                }
                break;
            case TPB_DATA_TYPE_HF32:
                if (!SetInputDataFp32(input, count, dataSeed)) {
                    TLOG_ERROR << "Failed to set hf32 data!";
                    return false;
                }
                break;
            default:
                if (!SetInputDataFp16(input, count, dataSeed)) {
                    TLOG_ERROR << "Failed to set fp16 data!";
                    return false;
                }
                break;
        }
    }
    return true;
}

bool OperatorRunner::SetInputDataInt8(size_t input, size_t count)
{
    uint32_t state = 0;
    if (!MicrosecondSeed(state)) {
        TLOG_ERROR << "an error occurred during random seed generation";
        return false;
    }
    int8_t* block = GetBuffer<int8_t>(input, hostInputs_);
    const size_t bytes = 2 * count;
    // An empty tensor counts as success and is settled before the null test, since nothing is
    // written.
    if (bytes == 0) {
        return true;
    }
    if (block == nullptr) {
        TLOG_ERROR << "Input data buffer addr is null.";
        return false;
    }
    const bool cardType34 = cardType_ == HardwareManager::CARD_TYPE_260I_A2;
    for (size_t i = 0; i < bytes; ++i) {
        int value = rand_r(&state) % RANDOM_RANGE;
        bool zero = false;
        // The card flags choose which of the drawn values 0..99 become 0. Here the multiples of
        // three do, 34 of the 100 values, unless the run is a stress run. The second branch zeroes
        // multiples of four, and on the 260I A2 odd values too, which leaves 2, 6, 10 and so on up
        // to 98. In the last branch one matching rule is enough: 6 passes the odd rule but not the
        // multiple-of-four rule.
        if (firstCardType33_) {
            zero = !isStress_ && value % 3 == 0;
        } else if (firstCardType32_ && isStress_) {
            zero = LowTwoBitsClear(value) || (cardType34 && IsOdd(value));
        } else {
            zero = (chipType12_ && IsOdd(value)) || (firstCardType7_ && !LowTwoBitsClear(value)) ||
                   (cardType34 && IsOdd(value));
        }
        block[i] = static_cast<int8_t>(zero ? 0 : value);
    }
    return true;
}

bool OperatorRunner::SetInputDataFp16(size_t input, size_t count, uint32_t dataSeed)
{
    uint16_t* block = GetBuffer<uint16_t>(input, hostInputs_);
    if (count == 0) {
        return true;
    }
    if (block == nullptr) {
        return false;
    }
    TMCClass& tmc = TMCClass::GetInstance();
    std::minstd_rand0 generator(dataSeed);
    for (size_t i = 0; i < count; ++i) {
        uint32_t state = 0;
        if (!MicrosecondSeed(state)) {
            TLOG_ERROR << "an error occurred during random seed generation";
            return false;
        }
        float value = 0;
        // Kernels 0 to 2 take whole numbers 0..99 and do not use the normal distribution. For the
        // scaled kernels a normal value of 0.5 with draws of 10 and 20 gives 0.5 * 10 * 20 *
        // 3.1415926, about 314.16.
        if (kernelIndex_ <= 2) {
            value = static_cast<float>(Random100(state));
        } else if (IsScaledNormalKernel(kernelIndex_)) {
            const double normal = distribution_(generator);
            const double first = Random100(state);
            const double second = Random100(state);
            value = static_cast<float>(normal * first * second * PI_FACTOR);
        } else {
            value = static_cast<float>(distribution_(generator));
        }
        if (firstCardType33_) {
            // Truncation serves the test alone, and a value that stays keeps its fraction: 3.9
            // becomes 0, 4.7 stays 4.7.
            if (!isStress_ && Truncated<int64_t>(value) % 3 == 0) {
                value = 0;
            }
        } else {
            FilterFp16Value(value);
        }
        block[i] = tmc.tmcFloatToFloat16(value);
    }
    return true;
}

// One matching rule is enough to zero the value. 6.5 truncates to 6, which passes the chipType12_
// rule but is zeroed under firstCardType7_. Unlike in SetInputDataInt8, the odd rule of the 260I
// A2 holds only under stress.
void OperatorRunner::FilterFp16Value(float& value) const
{
    const int64_t truncated = Truncated<int64_t>(value);
    const bool zero =
        (firstCardType32_ && isStress_ && LowTwoBitsClear(truncated)) || (chipType12_ && IsOdd(truncated)) ||
        (firstCardType7_ && !LowTwoBitsClear(truncated)) ||
        (isStress_ && cardType_ == HardwareManager::CARD_TYPE_260I_A2 && IsOdd(truncated)) ||
        (IsBf16CapableCardType(cardType_) && !LowTwoBitsClear(truncated) && !IsVectorMode() && !isStress_);
    if (zero) {
        value = 0;
    }
}

bool OperatorRunner::SetInputDataFp32(size_t input, size_t count, uint32_t dataSeed)
{
    int32_t* block = GetBuffer<int32_t>(input, hostInputs_);
    const size_t elements = count / 2;
    if (elements == 0) {
        return true;
    }
    if (block == nullptr) {
        return false;
    }
    // Stress makes no difference here, unlike in FilterFp16Value. With this set, a product of
    // 314.16 truncates to 314 and becomes 0, while 316.2 gives 316 and stays.
    const bool keepMultiplesOfFour = IsBf16CapableCardType(cardType_) && !IsVectorMode();
    std::minstd_rand0 generator(dataSeed);
    for (size_t i = 0; i < elements; ++i) {
        uint32_t state = 0;
        if (!MicrosecondSeed(state)) {
            TLOG_ERROR << "an error occurred during random seed generation";
            return false;
        }
        const double normal = distribution_(generator);
        const double first = Random100(state);
        const double second = Random100(state);
        const float value = static_cast<float>(normal * first * second * PI_FACTOR);
        const int32_t truncated = Truncated<int32_t>(value);
        block[i] = keepMultiplesOfFour && !LowTwoBitsClear(truncated) ? 0 : truncated;
    }
    return true;
}

bool OperatorRunner::SetInputRatio()
{
    uint32_t* block = GetBuffer<uint32_t>(RATIO_INPUT, hostInputs_);
    if (block == nullptr || !opDesc_) {
        TLOG_ERROR << "Input ratio buffer addr is null.";
        return false;
    }
    const size_t count = GetTensorDescSize(RATIO_INPUT, opDesc_->inputDesc_) / sizeof(uint32_t);
    for (size_t i = 0; i < count; ++i) {
        block[i] = ratio_;
    }
    return true;
}

bool OperatorRunner::SetInputExcuteTime()
{
    int32_t* block = GetBuffer<int32_t>(EXECUTE_TIME_INPUT, hostInputs_);
    if (block == nullptr || !opDesc_) {
        TLOG_ERROR << "The input buffer is null.";
        return false;
    }
    // The product is taken in 64 bits so that the division comes before the narrowing: 3000 gives
    // 3,000,000,000, too large for int32_t, but its tenth, 300,000,000, fits. The 260I A2 keeps
    // the full count even on a training kernel.
    int64_t loops = static_cast<int64_t>(executeTimes_) * LOOPS_PER_EXECUTE_TIME;
    if (cardType_ != HardwareManager::CARD_TYPE_260I_A2 && IsTrainingLoopKernel(kernelIndex_)) {
        loops /= TRAINING_LOOP_DIVISOR;
    }
    const size_t count = GetTensorDescSize(EXECUTE_TIME_INPUT, opDesc_->inputDesc_) / sizeof(int32_t);
    for (size_t i = 0; i < count; ++i) {
        block[i] = static_cast<int32_t>(loops);
    }
    return true;
}

} // namespace OpsRunner
