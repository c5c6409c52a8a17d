/*
 * Measures the compute figure of one device, or of every device on its card, together with the
 * power drawn under load. GetComputingCap picks the road from the first card's type; both roads
 * first turn away devices that hold given-up work, then time kernels with FlopCalculator and write
 * into the caller's result. The default road repeats one device against a reference figure, while
 * the card road sums its devices and then loads them a second time just to sample power. Stop
 * requests are checked between the steps, and samplers and runners are joined before a return.
 */
#include "Component/Capbility/computing_cap_reporter.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <boost/format.hpp>

#include "Common/error_info.h"
#include "OpsRunner/data_type.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Capbility/flop_calculator.h"
#include "Component/Capbility/flops_threshold.h"
#include "Component/Capbility/realtimePowerCalculator.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/chip.h"
#include "OpsRunner/operator_runner.h"
#include "Utils/stop_request.h"

namespace Component {
namespace Capbility {

namespace {

using namespace HardwareManager;

constexpr int MAX_ATTEMPTS = 13;
// Tolerance in the unit of the figures: a reference counts as passed only when it is beaten by
// more than this, and a later attempt still replaces the kept figure when it is lower by less than
// this.
constexpr float MARGIN = 0.001f;
constexpr std::chrono::seconds LOAD_PERIOD(5);
constexpr std::chrono::milliseconds STOP_POLL(50);

const char* const FLOPS_WORK = "The flops test";

} // namespace

// Each row must keep the order that FlopsReferenceColumn indexes. Adding a row for a card type
// makes the default road repeat its measurement until the reference is passed, so one attempt can
// become thirteen. The table is built on the first call and lives until the process ends, which
// keeps the returned reference valid.
const std::map<int, std::array<int32_t, 5>>& FlopsReferenceTable()
{
    // fp16, fp32, hf32, int8, bf16.
    static const std::map<int, std::array<int32_t, 5>> table = {
        {CARD_TYPE_260T_7400_740A, {256, 256, 256, 512, 256}},
        {CARD_TYPE_260T_7400_740B, {220, 220, 220, 440, 220}},
        {CARD_TYPE_720_7400_740PREMIUM_A, {304, 304, 304, 608, 304}},
        {CARD_TYPE_960_POD_A2_740B1, {402, 106, 200, 757, 390}},
        {CARD_TYPE_720_AX_A1_740B1, {402, 106, 200, 757, 390}},
        {CARD_TYPE_260T_A2_740B1, {402, 106, 200, 757, 390}},
        {CARD_TYPE_960_POD_A2_740B2, {376, 99, 188, 707, 364}},
        {CARD_TYPE_720_AX_A1_740B2C, {376, 99, 188, 707, 364}},
        {CARD_TYPE_260T_A2_740B2, {376, 99, 188, 707, 364}},
        {CARD_TYPE_960_POD_A2_740B3, {313, 82, 156, 589, 304}},
        {CARD_TYPE_720_AX_A1_740B3, {313, 82, 156, 589, 304}},
        {CARD_TYPE_260T_A2_740B3, {313, 82, 156, 589, 304}},
        {CARD_TYPE_960_POD_A2_740B4, {283, 75, 141, 540, 275}},
        {CARD_TYPE_720_AX_A1_740B4, {283, 75, 141, 540, 275}},
        {CARD_TYPE_260T_A2_740B4, {283, 75, 141, 540, 275}},
    };
    return table;
}

size_t FlopsReferenceColumn(int32_t dataType)
{
    // The result indexes a row of five without a further check, so it has to stay within 0..4.
    // fp16 and unlisted values share column 0.
    switch (dataType) {
        case TPB_DATA_TYPE_FP32:
            return 1;
        case TPB_DATA_TYPE_HF32:
            return 2;
        case TPB_DATA_TYPE_INT8:
            return 3;
        case TPB_DATA_TYPE_BF16:
            return 4;
        default:
            return 0;
    }
}

ComputingCapReporter::ComputingCapReporter(int32_t deviceIdValue, int32_t executeTimesValue, int32_t dataTypeValue,
                                           int32_t flagValue)
    : deviceId(deviceIdValue), executeTimes(executeTimesValue), dataType(dataTypeValue), flag(flagValue != 0)
{
}

int ComputingCapReporter::GetComputingCap(TpbFlopsResult& result)
{
    int firstCardType = CARD_TYPE_UNKNOWN;
    // The card type is queried even when the flag forces the default road, so a failing query ends
    // the call in either case, with result untouched.
    const int ret = GetFirstCardType(&firstCardType);
    if (ret != 0) {
        return ret;
    }
    if (IsTrainingCardType(firstCardType) || flag) {
        return GetComputingCapDefault(result);
    }
    return GetComputingCapInfer(result, firstCardType);
}

int ComputingCapReporter::GetComputingCapDefault(TpbFlopsResult& result)
{
    const int leftOut = LeaveOutGivenUpDevices("The flops test on device " + std::to_string(deviceId), {deviceId});
    if (leftOut != 0) {
        return leftOut;
    }
    // One calculator and one sampler serve all attempts. Count, duration and power are read from
    // them after the loop, whereas result.flops is the figure kept from the attempts.
    FlopCalculator calculator(deviceId, executeTimes, dataType);
    RealtimePowerCalculator powerCalculator(deviceId);
    const std::map<int, std::array<int32_t, 5>>& references = FlopsReferenceTable();
    const size_t column = FlopsReferenceColumn(dataType);
    for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
        if (attempt > 0 && Utils::IsStopRequested()) {
            return Utils::EndInterrupted(FLOPS_WORK);
        }
        // The sampler brackets the measurement and is joined before ret is examined, so the error
        // return below leaves no sampling thread behind.
        powerCalculator.Start();
        const int ret = calculator.CalcFlops();
        powerCalculator.Stop();
        powerCalculator.Join();
        if (ret != 0) {
            if (ret != RESULT_INTERRUPTED) {
                TLOG_ERROR << "Failed to get flop of device:" << deviceId;
            }
            return ret;
        }
        const float flops = calculator.GetFlops();
        // Attempt 0 overwrites whatever the caller's record held; later ones keep the higher
        // figure. With 310.0 kept, 312.5 replaces it and 308.0 does not.
        if (attempt == 0 || flops > result.flops - MARGIN) {
            result.flops = flops;
        }
        const auto reference = references.find(calculator.GetBoardType());
        // For example, CARD_TYPE_260T_A2_740B3 with fp16 has the reference 313: a best figure of
        // 312.5 leads to another attempt, 313.4 ends the loop. When the attempts run out, the best
        // figure is still reported with code 0.
        if (reference == references.end() || result.flops - static_cast<float>(reference->second[column]) > MARGIN) {
            break;
        }
    }
    // A figure taken while a stop was pending is not shown.
    if (Utils::IsStopRequested()) {
        return Utils::EndInterrupted(FLOPS_WORK);
    }
    result.deviceId = std::to_string(deviceId);
    result.executeTimes = calculator.GetTotalExecuteTimes();
    result.duration = calculator.GetTotalTime();
    result.power = powerCalculator.GetRealtimePower();
    return 0;
}

// Adds to the fields of result instead of assigning them, which is why the record must start
// empty. A failure midway leaves the devices summed so far in it.
int ComputingCapReporter::GetComputingCapInfer(TpbFlopsResult& result, int32_t firstCardType)
{
    std::vector<int> deviceIds;
    const int ret = GetDevicesOnCardByDeviceId(deviceId, &deviceIds);
    if (ret != 0) {
        TLOG_ERROR
            << (boost::format("GetDevicesOnCardByDeviceId error, error = %d, deviceId = %d") % ret % deviceId).str();
        return RESULT_GENERAL_FAILURE;
    }
    const int leftOut = LeaveOutGivenUpDevices("The flops test on the card of device " + std::to_string(deviceId),
                                               {deviceIds.begin(), deviceIds.end()});
    if (leftOut != 0) {
        return leftOut;
    }
    for (const int id : deviceIds) {
        if (Utils::IsStopRequested()) {
            return Utils::EndInterrupted(FLOPS_WORK);
        }
        FlopCalculator calculator(id, executeTimes, dataType);
        const int measured = calculator.CalcFlops();
        // These two codes reach the caller unchanged, so that a stop or a stalled device can be
        // told from a failure; other codes become RESULT_GENERAL_FAILURE.
        if (measured == RESULT_INTERRUPTED || measured == RESULT_TIMED_OUT) {
            return measured;
        }
        if (measured != 0) {
            TLOG_ERROR << "Failed to get flop of device:" << id;
            return RESULT_GENERAL_FAILURE;
        }
        result.deviceId += std::to_string(id) + "/";
        result.flops += calculator.GetFlops();
        result.executeTimes += calculator.GetTotalExecuteTimes();
        result.duration += calculator.GetTotalTime();
    }
    // The devices are timed one after another, so duration is a sum here. For these card types it
    // becomes the mean: 40 and 44 give 42.
    if (!deviceIds.empty() && IsDurationAveragedCardType(firstCardType)) {
        result.duration /= static_cast<int32_t>(deviceIds.size());
    }
    // Drops the last separator: devices 0 and 1 have built "0/1/", which becomes "0/1".
    if (!result.deviceId.empty()) {
        result.deviceId.pop_back();
    }
    if (Utils::IsStopRequested()) {
        return Utils::EndInterrupted(FLOPS_WORK);
    }
    // The card road samples no power on the boards of the 140 series.
    if (Is140SeriesSocCardType(firstCardType)) {
        return 0;
    }
    const int powerRet = GetRealtimePowerInfer(deviceIds, firstCardType, result.power);
    if (powerRet == RESULT_INTERRUPTED || powerRet == RESULT_TIMED_OUT) {
        return powerRet;
    }
    if (powerRet != 0) {
        TLOG_ERROR << "GetRealtimePowerInfer failed." << result.deviceId;
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}

// The sampler watches only this reporter's device while the load runs on all the listed ones. The
// core count of the first listed device is used for every runner.
int ComputingCapReporter::GetRealtimePowerInfer(const std::vector<int>& deviceIds, int32_t firstCardType, float& power)
{
    if (deviceIds.empty()) {
        TLOG_ERROR << "Devices is abnormal.";
        return RESULT_GENERAL_FAILURE;
    }
    RealtimePowerCalculator powerCalculator(deviceId);
    powerCalculator.Start();
    AICoreInfo info;
    // The sampler is already running at this point, so this early return has to stop and join it
    // first.
    if (Chip(deviceIds[0]).GetChipAICoreInfo(&info) != 0) {
        powerCalculator.Stop();
        powerCalculator.Join();
        TLOG_ERROR << "Faild to get ai core information for device:" << deviceIds[0];
        return RESULT_GENERAL_FAILURE;
    }
    const OpsRunner::OperatorRunPara para{executeTimes, dataType, false, false};
    const std::chrono::seconds waitLimit = ConfiguredWaitLimit("Flop");
    std::vector<std::shared_ptr<OpsRunner::OperatorRunner>> runners;
    for (const int id : deviceIds) {
        auto runner = std::make_shared<OpsRunner::OperatorRunner>(id, firstCardType, info.aiCoreCount, para,
                                                                  RUNNER_MEAN, RUNNER_STANDARD_DEVIATION);
        // The limit and the kernel durations are set before Start, so that they hold from the
        // runner's first kernel on.
        runner->SetWaitLimit(waitLimit);
        runner->SetKernelDurations(std::make_shared<OpsRunner::KernelDurations>(
            HealthyKernelTime(id, firstCardType, dataType, executeTimes, 1)));
        runner->Start();
        runners.push_back(runner);
    }
    Utils::SleepUnlessStopped(LOAD_PERIOD, STOP_POLL);
    // Sampling ends while the runners still load the devices, so the time in which they wind down
    // is not sampled.
    powerCalculator.Stop();
    powerCalculator.Join();
    std::string unfinished;
    // The end of the load period is no stop of the user's: the kernels in
    // hand finish within the "Flop" limit (a stop request cuts that short).
    for (const auto& runner : runners) {
        // Each runner is joined before the next one is told to stop, so later runners go on
        // loading their devices meanwhile. Only the first unfinished text is kept for the error
        // record.
        runner->Stop();
        runner->Join();
        if (runner->GetUnfinished() != 0 && unfinished.empty()) {
            unfinished = runner->GetUnfinishedText();
        }
    }
    // Tested before the unfinished text, so a kernel cut short by a stop request is reported as an
    // interruption and not as a stalled device.
    if (Utils::IsStopRequested()) {
        return Utils::EndInterrupted(FLOPS_WORK);
    }
    if (!unfinished.empty()) {
        // A kernel past its limit after the load ended: the device is stalled.
        SetLastErrorInfo(RESULT_TIMED_OUT, unfinished);
        return RESULT_TIMED_OUT;
    }
    power = powerCalculator.GetRealtimePower();
    return 0;
}

} // namespace Capbility
} // namespace Component
