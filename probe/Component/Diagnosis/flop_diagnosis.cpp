/*
 * Measures the compute power of the item's devices one after another while a second thread samples
 * the temperature, then judges both figures against configured thresholds. Judgements collect as
 * words in resultWords and as texts in itemInfo, and Conclude receives the texts at the end. The
 * measured figure and the temperature under load pass through member fields, so a device has to be
 * judged before the next one is measured.
 */
#include "Component/Diagnosis/flop_diagnosis.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Capbility/flops_threshold.h"
#include "Component/Diagnosis/diagnosis_keys.h"
#include "Common/Config/config.h"
#include "Component/Diagnosis/diagnosis_numbers.h"
#include "HardwareManager/Application/HardwareInfo/hardware_info.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/chip.h"
#include "Utils/stop_request.h"

namespace Component {
namespace Diagnosis {

namespace {

using namespace HardwareManager;

const char* const TEMPERATURE_KEY = "temperature.warn";
const char* const FLOPS_WORK = "The AI flops diagnosis";
constexpr int32_t FP16 = 0;
// Nine significant digits are enough to tell any two float values apart, and seventeen do the same
// for double, so the messages show the figure that was really compared.
constexpr int FLOPS_PRECISION = 9;
constexpr int TEMPERATURE_PRECISION = 17;

constexpr std::chrono::milliseconds TEMPERATURE_PERIOD(20);

// Reads the temperature of a device every TEMPERATURE_PERIOD on a thread of
// its own until Finish, keeping the highest reading: a chip that overheats
// only under load shows it while its kernels run.
class TemperatureSampler {
public:
    explicit TemperatureSampler(int32_t deviceId)
    {
        try {
            thread = std::thread([this, deviceId] { Sample(deviceId); });
        } catch (const std::system_error& e) {
            // Without the thread the measurement still goes on: Finish then finds nothing to join
            // and returns an empty optional, and only the reading taken afterwards is judged.
            TLOG_ERROR << "Failed to start the temperature sampler: " << e.what();
        }
    }
    // Joins the thread when the scope is left by an exception, since destroying a joinable
    // std::thread terminates the process; after an explicit Finish this call has nothing left to
    // join.
    ~TemperatureSampler() { (void)Finish(); }
    TemperatureSampler(const TemperatureSampler&) = delete;
    TemperatureSampler& operator=(const TemperatureSampler&) = delete;

    // Ends the sampling; the highest reading, if any.
    std::optional<double> Finish()
    {
        {
            // Set under the mutex so that the sampler cannot test done, miss the notification and
            // then sleep out its whole period.
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
        std::lock_guard<std::mutex> lock(mutex);
        return highest;
    }

private:
    void Sample(int32_t deviceId)
    {
        const Chip chip(deviceId);
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            // The lock is given up during the chip query, so that a slow query does not keep
            // Finish from setting done; highest and done are touched only under the lock.
            lock.unlock();
            double temperature = 0;
            const bool read = chip.GetChipTemperature(&temperature) == 0;
            lock.lock();
            if (read && (!highest || temperature > *highest)) {
                highest = temperature;
            }
            wake.wait_for(lock, TEMPERATURE_PERIOD, [this] { return done; });
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::optional<double> highest;
    std::thread thread;
};

} // namespace

int FlopDiagnosis::Execute(const nlohmann::json& request, nlohmann::json& result)
{
    const int prepared = CommonDiagnosis::Execute(request, result);
    if (prepared != 0) {
        return prepared;
    }
    const int cardType = InventoryFirstCardType();
    if (cardType == CARD_TYPE_UNKNOWN) {
        TLOG_ERROR << "Card type unknown.";
        AddInfo(result, "The AI flops are not judged: the card type is unknown");
        SetResult(result, DiagnosisKeys::FAIL);
        return RESULT_GENERAL_FAILURE;
    }
    const bool useDefault = !Is140SeriesCardType(cardType);
    int status = 0;
    bool interrupted = false;
    for (const int32_t id : deviceIds) {
        if (Utils::IsStopRequested()) {
            interrupted = true;
            break;
        }
        capReporter = std::make_shared<Capbility::ComputingCapReporter>(id, flopsExecuteTimes, FP16, useDefault);
        // Cleared for each device, so that a failed measurement cannot leave the previous device's
        // figure behind.
        flopsResult = TpbFlopsResult{};
        int measured = RESULT_GENERAL_FAILURE;
        {
            TemperatureSampler sampler(id);
            measured = capReporter->GetComputingCap(flopsResult);
            loadTemperature = sampler.Finish();
        }
        // An interrupted device gets neither a word nor a temperature judgement; Conclude still
        // runs for the devices done before it.
        if (measured == RESULT_INTERRUPTED) {
            interrupted = true;
            break;
        }
        if (measured == RESULT_TIMED_OUT) {
            // What did not finish on the device.
            itemInfo.push_back(GetLastErrorInfo().text);
            ResetLastErrorInfo();
            resultWords.emplace_back(DiagnosisKeys::FAIL);
        } else if (measured != 0) {
            itemInfo.push_back("Get AI flops failed on device " + std::to_string(id));
            resultWords.emplace_back(DiagnosisKeys::FAIL);
        } else if (GetFlopsDiagnosisStatus(id) != 0) {
            // GetFlopsDiagnosisStatus leaves a text but no word when it fails, so the word is
            // added here; on success JudgeFlops has already added one.
            resultWords.emplace_back(DiagnosisKeys::FAIL);
            TLOG_ERROR << "Failed to get flops diagnosis status.";
        }
        // Overwritten on each pass, so the returned status speaks for the last device judged;
        // earlier failures live on in resultWords.
        status = GetTemperatureDiagnosisStatus(id);
        if (status != 0) {
            TLOG_ERROR << "Get temperature diagnosis status failed";
        }
    }
    Conclude(itemInfo, status, result);
    if (interrupted) {
        return Utils::EndInterrupted(FLOPS_WORK);
    }
    return status;
}

int FlopDiagnosis::GetFlopsDiagnosisStatus(int32_t deviceId)
{
    std::string keyBase;
    const int named = Capbility::FlopsKeyBase(deviceId, keyBase);
    if (named != 0) {
        // Without the chip's name the figure is not judged.
        itemInfo.push_back("Get chip name failed by device id:" + std::to_string(deviceId));
        return named;
    }
    std::string warnText;
    // For a key base of "740 A" the key read is "740 A.flops.warn".
    if (ReadThresholdSetting(keyBase + ".flops.warn", warnText) != 0) {
        itemInfo.push_back("Read AI flops warn threshold failed from configuration file!");
        return RESULT_GENERAL_FAILURE;
    }
    std::string minText;
    if (ReadThresholdSetting(keyBase + ".flops.min", minText) != 0) {
        itemInfo.push_back("Read minimum AI flops threshold failed from configuration file!");
        return RESULT_GENERAL_FAILURE;
    }
    return JudgeFlops(warnText, minText);
}

int FlopDiagnosis::JudgeFlops(const std::string& warnText, const std::string& minText)
{
    float warn = 0;
    if (!ThresholdToFloat(warnText, warn)) {
        itemInfo.push_back("Invalid AI flops warn threshold in configuration file:" + warnText);
        return RESULT_GENERAL_FAILURE;
    }
    float min = 0;
    // Both texts are converted before the figure is looked at, so a bad minimum is an error even
    // for a figure above the warning threshold.
    if (!ThresholdToFloat(minText, min)) {
        itemInfo.push_back("Invalid AI flops minimum threshold in configuration file:" + minText);
        return RESULT_GENERAL_FAILURE;
    }
    const float value = flopsResult.flops;
    const std::string figure = FormatFigure(static_cast<double>(value), FLOPS_PRECISION);
    // Both comparisons are strict. With warn 100 and min 80, a figure of 120 passes, 100 warns and
    // 80 fails; a NaN figure satisfies neither test and ends in FAIL.
    if (value > warn) {
        resultWords.emplace_back(DiagnosisKeys::PASS);
    } else if (value > min) {
        resultWords.emplace_back(DiagnosisKeys::WARN);
        itemInfo.push_back("AI flops diagnosis warned on device " + flopsResult.deviceId + " with flops " + figure +
                           " / " + warnText);
    } else {
        resultWords.emplace_back(DiagnosisKeys::FAIL);
        itemInfo.push_back("Check AI flops failed on device " + flopsResult.deviceId + " with flops " + figure + " / " +
                           minText);
    }
    return 0;
}

int FlopDiagnosis::GetTemperatureDiagnosisStatus(int32_t deviceId)
{
    const std::string device = std::to_string(deviceId);
    const std::optional<double> underLoad = loadTemperature;
    // Taken and cleared before any return, so that no path carries this device's reading over to
    // the next.
    loadTemperature.reset();
    double temperature = 0;
    if (Chip(deviceId).GetChipTemperature(&temperature) != 0) {
        // Whatever was read before, a chip that no longer answers may be
        // the one overheating: its temperature is not known.
        itemInfo.push_back("Temperature can not be read on device " + device);
        resultWords.emplace_back(DiagnosisKeys::FAIL);
        TLOG_ERROR << "Get device temperature failed";
        return RESULT_GENERAL_FAILURE;
    }
    if (underLoad) {
        // A chip read at 70 now and at 88 under load is judged at 88, which warns against a
        // threshold of 85.
        temperature = std::max(temperature, *underLoad);
    }
    std::string warnText;
    if (ReadThresholdSetting(TEMPERATURE_KEY, warnText) != 0) {
        const char* const message = "Read the temperature threshold failed from configuration file!";
        itemInfo.push_back(message);
        resultWords.emplace_back(DiagnosisKeys::FAIL);
        TLOG_ERROR << message;
        return RESULT_GENERAL_FAILURE;
    }
    // SKIP survives only when the threshold text is not a number; the method then still returns 0,
    // as it does for WARN.
    std::string word = DiagnosisKeys::SKIP;
    double warn = 0;
    if (!ThresholdToDouble(warnText, warn)) {
        itemInfo.push_back("Invalid temperature threshold in configuration file:" + warnText);
    } else if (temperature > warn) {
        word = DiagnosisKeys::WARN;
        itemInfo.push_back("Temperature Warned on device " + device + " with " +
                           FormatFigure(temperature, TEMPERATURE_PRECISION) + " / " + warnText);
    } else {
        word = DiagnosisKeys::PASS;
    }
    resultWords.push_back(word);
    return 0;
}

} // namespace Diagnosis
} // namespace Component
