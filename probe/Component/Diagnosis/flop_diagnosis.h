// The compute-power item of the fault diagnosis ("aiflops"): for every
// device of the item one fp16 compute-power test of 10 executions, judged
// against "<keyBase>.flops.warn" and "<keyBase>.flops.min" of "config.json"
// "ConfigSetting" (TFLOPS), and the chip temperature, judged against
// "temperature.warn" (degrees Celsius).
//
// keyBase is Capbility::FlopsKeyBase: the chip name without a leading
// "Tamrix " ("740 A"), or the first card's short name for the 520B and 520P
// chips ("260I-Duo"). A figure above the warning
// threshold passes, one above the minimum warns, anything else fails; a
// temperature above its threshold warns. The temperature judged is the
// highest read while the device is measured (under load) and after it; a
// device whose temperature cannot be read after it fails.
#ifndef TAMRIX_FLOP_DIAGNOSIS_H
#define TAMRIX_FLOP_DIAGNOSIS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Component/Capbility/computing_cap_reporter.h"
#include "Component/Capbility/flops_records.h"
#include "Component/Diagnosis/common_diagnosis.h"

namespace Component {
namespace Diagnosis {

class FlopDiagnosis : public CommonDiagnosis {
public:
    FlopDiagnosis() = default;
    ~FlopDiagnosis() override = default;

    // Measures and judges every device. 0; the base's code; 2 when the
    // inventory knows no card type (FAIL, nothing measured); otherwise the
    // temperature status of the last device (non-zero adds FAIL). A device
    // whose kernel does not finish within its time limit fails, the finding
    // saying what did not finish. A stop request ends the item before the
    // next device, or within the grace of a kernel in hand (see
    // ComputingCapReporter), with RESULT_INTERRUPTED.
    int Execute(const nlohmann::json& request, nlohmann::json& result) override;

    // Key choice, thresholds and JudgeFlops for the result last measured. 0;
    // 2 when a threshold is missing or not a number or the chip name is
    // empty; the chip-name query's code.
    int GetFlopsDiagnosisStatus(int32_t deviceId);
    // PASS, WARN or FAIL of flopsResult against the two threshold texts. 0;
    // 2 when a text is not a number.
    int JudgeFlops(const std::string& warnText, const std::string& minText);
    // PASS or WARN of the chip temperature against "temperature.warn"; SKIP
    // when the threshold is not a number. The temperature is a reading now,
    // raised to loadTemperature when that is higher (loadTemperature is
    // cleared). 0; 2 when the reading now or the threshold can not be read
    // (FAIL; the readings under load do not stand for a failed one).
    int GetTemperatureDiagnosisStatus(int32_t deviceId);

    TpbFlopsResult flopsResult{};
    // The highest temperature read while the device was measured.
    std::optional<double> loadTemperature;
    nlohmann::json itemInfo = nlohmann::json::array();
    std::shared_ptr<Capbility::ComputingCapReporter> capReporter;
    const int32_t flopsExecuteTimes = 10;
};

} // namespace Diagnosis
} // namespace Component

#endif
