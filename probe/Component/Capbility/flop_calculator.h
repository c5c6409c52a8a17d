// The compute power of one device: one timed execution of the cube (matrix)
// kernel and, on the bf16-capable cards, one of the vector kernel, each
// through an operator runner, turned into TFLOPS (TOPS for int8).
#ifndef TAMRIX_FLOP_CALCULATOR_H
#define TAMRIX_FLOP_CALCULATOR_H

#include <chrono>
#include <cstdint>

#include "OpsRunner/operator_runner.h"

namespace Component {
namespace Capbility {

// Mean and standard deviation of the operator runner's figures for a flops
// measurement.
constexpr double RUNNER_MEAN = 1.0;
constexpr double RUNNER_STANDARD_DEVIATION = 1.5;

class FlopCalculator {
public:
    FlopCalculator(int32_t deviceId, int32_t executeTimes, int32_t dataType);

    // The whole measurement: 0, or the failing step's code (11 when the card
    // type or the AI cores are unknown, 2 when a pass timed nothing, 5 when
    // no runner could be made; RESULT_TIMED_OUT when a kernel or copy did not
    // finish within the "Flop" time limit of config.json, the last-error
    // record then saying which; RESULT_INTERRUPTED when a stop request ended
    // it). Each call measures afresh. Runs on the command's thread.
    int CalcFlops();

    // After CalcFlops returned 0.
    float GetFlops() const { return flops_; }
    int64_t GetTotalExecuteTimes() const { return totalExecuteTimes_; }
    int32_t GetTotalTime() const { return totalTime_; }
    int32_t GetBoardType() const { return boardType_; }

    int Init();
    int CalcFlopsProcess(bool vector);
    int VecCalcFlops(int32_t elapsed);

    // The figure of a cube execution of `milliseconds` on a device with
    // aiCores cores of chipType on a card of boardType, and its kernel loop
    // iterations over all cores: single-precision arithmetic in a fixed
    // order, a tenth of both on the training kernels.
    static float CubeFigure(int32_t aiCores, int32_t chipType, int32_t boardType, int32_t dataType,
                            int32_t executeTimes, int32_t milliseconds, int64_t& loops);
    // The same for a vector execution (twice the cores' blocks).
    static float VectorFigure(int32_t aiCores, int32_t boardType, int32_t dataType, int32_t executeTimes,
                              int32_t milliseconds, int64_t& loops);

private:
    float flops_ = 0;
    int64_t totalExecuteTimes_ = 0;
    int32_t deviceId_;
    int32_t boardType_;
    int32_t aiCoreNum_ = 0;
    OpsRunner::OperatorRunPara runPara_;
    int32_t totalTime_ = 0;
    int32_t chipType_;
    std::chrono::seconds waitLimit_ = DEFAULT_WAIT_LIMIT;
};

} // namespace Capbility
} // namespace Component

#endif
