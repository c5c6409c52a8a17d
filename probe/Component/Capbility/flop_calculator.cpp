/*
 * Measures the compute power of one device by timing operator kernels and turning the elapsed
 * milliseconds into a figure. CalcFlops runs Init, then a cube pass and, on bf16-capable cards, a
 * vector pass. For each pass CalcFlopsProcess builds a runner, joins it and hands its time to
 * CubeFigure or, through VecCalcFlops, to VectorFigure. The cube pass assigns flops_ and
 * totalExecuteTimes_ while the vector pass adds to them, so the cube pass has to come first. Both
 * passes share runPara_, whose vector flag and data type must be set before the runner is made.
 */
#include "Component/Capbility/flop_calculator.h"

#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "Common/error_info.h"
#include "OpsRunner/data_type.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Capbility/flops_threshold.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/chip.h"
#include "Utils/stop_request.h"
#include "Utils/utils.h"

namespace Component {
namespace Capbility {

namespace {

constexpr float LOOPS_PER_EXECUTE_TIME = 1000000.0f;
constexpr int64_t LOOPS_PER_EXECUTE_TIME_INT = 1000000;
constexpr float OPERATIONS_PER_MULTIPLY_ADD = 2.0f;
constexpr float OPERATIONS_PER_TERA_MS = 1e9f; // 10^12 operations per second, in milliseconds
constexpr float TRAINING_DIVISOR = 10.0f;
constexpr int64_t TRAINING_DIVISOR_INT = 10;
constexpr float VECTOR_LENGTH = 32760.0f;
constexpr float VECTOR_LENGTH_32 = 16380.0f;
const char* const MEASUREMENT_WORK = "The flops measurement";

// operations x executeTimes x 10^6 x 2 / ms / 10^9, single precision in this order.
float Figure(float operations, int32_t executeTimes, int32_t milliseconds)
{
    // With 20 cores at 256 x 32 x 128, operations is 20971520; 10 execute times in 1000 ms then
    // give 20971520 x 10 x 10^6 x 2 / 1000 / 10^9, about 419.4. Each step rounds to single
    // precision, so regrouping them can change the last digits.
    float figure = operations;
    figure *= static_cast<float>(executeTimes);
    figure *= LOOPS_PER_EXECUTE_TIME;
    figure *= OPERATIONS_PER_MULTIPLY_ADD;
    figure /= static_cast<float>(milliseconds);
    figure /= OPERATIONS_PER_TERA_MS;
    return figure;
}

} // namespace

FlopCalculator::FlopCalculator(int32_t deviceId, int32_t executeTimes, int32_t dataType)
    : deviceId_(deviceId),
      boardType_(HardwareManager::CARD_TYPE_UNKNOWN), runPara_{executeTimes, dataType, false, false},
      chipType_(HardwareManager::CHIP_TYPE_UNKNOWN)
{
}

int FlopCalculator::Init()
{
    // Only the time is cleared here, because both passes add to it; the cube pass overwrites the
    // figure and the loop count.
    totalTime_ = 0;
    waitLimit_ = ConfiguredWaitLimit("Flop");
    if (HardwareManager::QueryFirstCardType(deviceId_, &boardType_) != 0) {
        TLOG_ERROR << "Faild to get board type for device:" << deviceId_;
        return RESULT_DEVICE_ABNORMAL;
    }
    const HardwareManager::Chip chip(deviceId_);
    AICoreInfo info;
    if (chip.GetChipAICoreInfo(&info) != 0) {
        TLOG_ERROR << "Faild to get ai core information for device:" << deviceId_;
        return RESULT_DEVICE_ABNORMAL;
    }
    chipType_ = chip.chipType;
    // The sign is tested before the cast, since a negative count would become a huge size_t.
    if (info.aiCoreCount < 0 || SizeToInt32(static_cast<size_t>(info.aiCoreCount), aiCoreNum_) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}

int FlopCalculator::CalcFlops()
{
    int ret = Init();
    if (ret != 0) {
        TLOG_ERROR << "Failed to init flop  calculator";
        return ret;
    }
    ret = CalcFlopsProcess(false);
    if (ret != 0) {
        if (ret != RESULT_INTERRUPTED) {
            TLOG_ERROR << "Failed to calculate the cube flops.";
        }
        return ret;
    }
    if (!IsBf16CapableCardType(boardType_)) {
        return 0;
    }
    // A stop request that came in during the cube pass ends the measurement here, before a second
    // runner is started.
    if (Utils::IsStopRequested()) {
        return Utils::EndInterrupted(MEASUREMENT_WORK);
    }
    // The vector kernels have no int8 form: that pass runs fp16, and the
    // measurement keeps its own data type afterwards.
    const int32_t dataType = runPara_.dataType;
    if (dataType == TPB_DATA_TYPE_INT8) {
        runPara_.dataType = TPB_DATA_TYPE_FP16;
    }
    ret = CalcFlopsProcess(true);
    // Put back before the result is looked at, so that the failure returns below restore the data
    // type too.
    runPara_.dataType = dataType;
    if (ret != 0) {
        if (ret != RESULT_INTERRUPTED) {
            TLOG_ERROR << "Failed to calculate the vector flops.";
        }
        return ret;
    }
    return 0;
}

int FlopCalculator::CalcFlopsProcess(bool vector)
{
    runPara_.isVector = vector;
    std::shared_ptr<OpsRunner::OperatorRunner> runner;
    try {
        runner = std::make_shared<OpsRunner::OperatorRunner>(deviceId_, boardType_, aiCoreNum_, runPara_, RUNNER_MEAN,
                                                             RUNNER_STANDARD_DEVIATION);
    } catch (const std::bad_alloc&) {
        return RESULT_MISSING_OBJECT;
    }
    runner->SetExecuteOnce();
    runner->SetWaitLimit(waitLimit_);
    // The chip's minimum figure bounds a healthy cube execution; the vector
    // pass counts towards that figure only in the sum, which bounds neither.
    runner->SetKernelDurations(std::make_shared<OpsRunner::KernelDurations>(
        vector ? std::nullopt : HealthyKernelTime(deviceId_, boardType_, runPara_.dataType, runPara_.executeTimes, 1)));
    try {
        runner->Start();
    } catch (const std::system_error& e) {
        TLOG_ERROR << "Failed to start the operator runner: " << e.what();
        return RESULT_GENERAL_FAILURE;
    }
    runner->Join();
    // A pass that did not finish is turned away before its time is read, so it adds nothing to the
    // totals.
    const int unfinished = runner->GetUnfinished();
    if (unfinished == RESULT_INTERRUPTED) {
        return Utils::EndInterrupted(MEASUREMENT_WORK);
    }
    if (unfinished != 0) {
        SetLastErrorInfo(unfinished, runner->GetUnfinishedText());
        return unfinished;
    }
    const int32_t elapsed = runner->GetElapsedTime();
    // The figure is divided by this time, so a pass that timed 0 ms cannot be given one.
    if (elapsed == 0) {
        TLOG_ERROR << "Invalid time.";
        return RESULT_GENERAL_FAILURE;
    }
    totalTime_ += elapsed;
    if (vector) {
        return VecCalcFlops(elapsed);
    }
    // Assigns both the figure and, through the last argument, the loop count, which drops whatever
    // an earlier measurement left in them.
    flops_ = CubeFigure(aiCoreNum_, chipType_, boardType_, runPara_.dataType, runPara_.executeTimes, elapsed,
                        totalExecuteTimes_);
    return 0;
}

int FlopCalculator::VecCalcFlops(int32_t elapsed)
{
    if (elapsed == 0) {
        TLOG_ERROR << "Invalid vector time.";
        return RESULT_GENERAL_FAILURE;
    }
    // VectorFigure overwrites its loops argument. It gets a local that is added afterwards, as
    // passing totalExecuteTimes_ itself would lose the cube pass's loops.
    int64_t loops = 0;
    flops_ += VectorFigure(aiCoreNum_, boardType_, runPara_.dataType, runPara_.executeTimes, elapsed, loops);
    totalExecuteTimes_ += loops;
    return 0;
}

float FlopCalculator::CubeFigure(int32_t aiCores, int32_t chipType, int32_t boardType, int32_t dataType,
                                 int32_t executeTimes, int32_t milliseconds, int64_t& loops)
{
    const bool inference = IsInferenceChipType(chipType);
    const bool boardType34 = boardType == HardwareManager::CARD_TYPE_260I_A2;
    // The multiply-accumulates of one loop iteration on one core: m x k x n.
    float m = 256.0f;
    float k = 32.0f;
    float n = 128.0f;
    // The defaults serve fp16 and bf16: 256 x 32 x 128 = 1048576. Int8 doubles that to 2097152,
    // except on inference chips that are neither a 520B nor on a 260I A2 card; fp32 has a quarter,
    // 262144; hf32 reaches the same 1048576 with another shape.
    if (dataType == TPB_DATA_TYPE_INT8) {
        if (chipType == HardwareManager::CHIP_TYPE_520B || boardType34 || !inference) {
            k = 64.0f;
        }
    } else if (dataType == TPB_DATA_TYPE_FP32) {
        m = 128.0f;
        k = 64.0f;
        n = 32.0f;
    } else if (dataType == TPB_DATA_TYPE_HF32) {
        k = 128.0f;
        n = 32.0f;
    }
    float operations = static_cast<float>(aiCores);
    operations *= m;
    operations *= k;
    operations *= n;
    const float figure = Figure(operations, executeTimes, milliseconds);
    // The cast widens the product before it can overflow: 32 cores x 80 x 10^6 is 2560000000,
    // beyond int32_t.
    loops = static_cast<int64_t>(aiCores) * executeTimes * LOOPS_PER_EXECUTE_TIME_INT;
    if (inference || boardType34) {
        return figure;
    }
    // The training kernels loop a tenth of the execute times.
    loops /= TRAINING_DIVISOR_INT;
    return figure / TRAINING_DIVISOR;
}

float FlopCalculator::VectorFigure(int32_t aiCores, int32_t boardType, int32_t dataType, int32_t executeTimes,
                                   int32_t milliseconds, int64_t& loops)
{
    // The vector kernel runs on twice as many blocks as there are cores.
    const int32_t cores = 2 * aiCores;
    const bool halfLength =
        dataType == TPB_DATA_TYPE_BF16 || dataType == TPB_DATA_TYPE_FP32 || dataType == TPB_DATA_TYPE_HF32;
    // For 20 cores and fp16 this is 40 x 32760 = 1310400 operations. 10 execute times in 1000 ms
    // make that about 26.2, or about 2.6 after the training divisor.
    float operations = static_cast<float>(cores);
    operations *= halfLength ? VECTOR_LENGTH_32 : VECTOR_LENGTH;
    const float figure = Figure(operations, executeTimes, milliseconds);
    loops = static_cast<int64_t>(cores) * executeTimes * LOOPS_PER_EXECUTE_TIME_INT;
    if (boardType == HardwareManager::CARD_TYPE_260I_A2) {
        return figure;
    }
    // Loops and figure are divided together, so that the reported count stays in step with the
    // work behind the figure.
    loops /= TRAINING_DIVISOR_INT;
    return figure / TRAINING_DIVISOR;
}

} // namespace Capbility
} // namespace Component
