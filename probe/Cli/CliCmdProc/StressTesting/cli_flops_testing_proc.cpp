/*
 * Runs one computing-power test and prints its figures as a one-row text table or as one JSON
 * document. CliTestFlopsProc drives the order: the data-type guard first, then the card-type
 * query, then the service's test, then one of the two printers. Each step runs only when the one
 * before gave 0, and a failing step has its error shown here before its code is returned. Both
 * printers take the same result record and share the power helpers, so a power near zero reads
 * "NA" in either format.
 */
#include "Cli/CliCmdProc/StressTesting/cli_flops_testing_proc.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>

#include <nlohmann/json.hpp>

#include "Business/HardwareCheck/tpb_hardware_check.h"
#include "Cli/CliCmdProc/cli_output_common.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/chip.h"
#include "Service/flop_service.h"
#include "Utils/utils.h"
#include "safestr.h"

namespace {

constexpr size_t DASHES_520 = 98;
constexpr size_t DASHES = 89;
// Compared with the absolute value, so tiny negative readings count as no power too.
constexpr float NO_POWER = 1e-6f;
// Room for the longest cell: an int64_t needs at most 20 characters, and the largest float with
// three decimals needs 43.
constexpr size_t CELL_SIZE = 64;
// Nine significant digits are enough to tell any two different float values apart.
constexpr int POWER_DIGITS = 9;
const char* const NOT_AVAILABLE = "NA";

// Each title is padded to the width of its value cell in CliOutputFlopsResult (14, 21, 20 and 19
// after the indent of 4), so a changed title needs its padding or the setw values adjusted.
const char* const HEADER_FP16 =
    "    Device        Execute Times        Duration(ms)        TFLOPS@FP16        Power(W)\n";
const char* const HEADER_INT8 =
    "    Device        Execute Times        Duration(ms)        TOPS@INT8          Power(W)\n";
const char* const HEADER_FP32 =
    "    Device        Execute Times        Duration(ms)        TFLOPS@FP32        Power(W)\n";
const char* const HEADER_HF32 =
    "    Device        Execute Times        Duration(ms)        TFLOPS@HF32        Power(W)\n";
const char* const HEADER_BF16 =
    "    Device        Execute Times        Duration(ms)        TFLOPS@BF16        Power(W)\n";

bool NoPower(float power)
{
    return std::fabs(power) < NO_POWER;
}

// The power with up to 9 significant digits, or "NA".
std::string SignificantPowerText(float power)
{
    if (NoPower(power)) {
        return NOT_AVAILABLE;
    }
    char cell[CELL_SIZE] = {0};
    // %g drops trailing zeros: 75.5f gives "75.5", while 75.3f gives "75.3000031".
    if (snprintf_s(cell, sizeof(cell), sizeof(cell) - 1, "%.*g", POWER_DIGITS, static_cast<double>(power)) < 0) {
        return "";
    }
    return cell;
}

// The power with three decimals, or "NA".
std::string FixedPowerText(float power)
{
    char cell[CELL_SIZE] = {0};
    const int written = snprintf_s(cell, sizeof(cell), sizeof(cell) - 1, "%.3lf", static_cast<double>(power));
    // The unrounded power decides: 0.0004 is above the limit and prints as "0.000", not "NA".
    if (written <= 0 || NoPower(power)) {
        return NOT_AVAILABLE;
    }
    return cell;
}

const char* Header(bool chip520, int dataType)
{
    // INT8 is tested before the chip type because it has its own header on every card; the other
    // types on a 520 share the FP16 header.
    if (dataType == TPB_DATA_TYPE_INT8) {
        return HEADER_INT8;
    }
    if (chip520) {
        return HEADER_FP16;
    }
    switch (dataType) {
        case TPB_DATA_TYPE_FP32:
            return HEADER_FP32;
        case TPB_DATA_TYPE_HF32:
            return HEADER_HF32;
        case TPB_DATA_TYPE_BF16:
            return HEADER_BF16;
        default:
            return HEADER_FP16;
    }
}

// Depends on the data type alone, unlike Header; a type without its own case falls back to the
// FP16 key.
const char* JsonFlopsKey(int dataType)
{
    switch (dataType) {
        case TPB_DATA_TYPE_INT8:
            return "tops_int8";
        case TPB_DATA_TYPE_FP32:
            return "tflops_fp32";
        case TPB_DATA_TYPE_HF32:
            return "tflops_hf32";
        case TPB_DATA_TYPE_BF16:
            return "tflops_bf16";
        default:
            return "tflops_fp16";
    }
}

// The data-type guard. In JSON mode its message goes into the warnings of
// the error document instead of standard output, which carries one document.
int CheckDataType(const FlopsTestParam& param)
{
    const uint32_t dataType = static_cast<uint32_t>(param.dataType);
    if (!IsJsonOutput()) {
        return Tpb6350BDataType(&dataType);
    }
    const int ret = Tpb6350BDataType(&dataType, false);
    // Only a refused type is shown here. Other failures are left to CliTestFlopsProc, which skips
    // this code so that no error is shown twice.
    if (ret == RESULT_BAD_PARAMETER) {
        AddWarning(TPB_DATA_TYPE_REFUSED_TEXT);
        ShowErrorCode(ret);
    }
    return ret;
}

} // namespace

std::string AddThousandsSeparators(int64_t value)
{
    char digits[CELL_SIZE] = {0};
    if (snprintf_s(digits, sizeof(digits), sizeof(digits) - 1, "%" PRId64, value) < 0) {
        return "";
    }
    std::string text(digits);
    // Skips a minus sign so that no comma follows it: "-123" stays as it is.
    const size_t first = text.empty() || text[0] != '-' ? 0 : 1;
    // Works from the right, so an insertion never shifts the positions still to come: 1234567
    // becomes "1234,567", then "1,234,567".
    for (size_t position = text.size(); position > first + 3; position -= 3) {
        text.insert(position - 3, ",");
    }
    return text;
}

int CliTestFlopsProc(const FlopsTestParam& param)
{
    int ret = CheckDataType(param);
    if (ret != 0) {
        // The refused type has said why; a failed card-type query has not.
        if (ret != RESULT_BAD_PARAMETER) {
            ShowErrorCode(ret);
        }
        return ret;
    }
    int chipType = HardwareManager::CHIP_TYPE_UNKNOWN;
    // Queried before the test, so a failure ends the command before the test starts; the type
    // itself only shapes the text table.
    ret = HardwareManager::GetFirstCardChipType(0, &chipType);
    if (ret != 0) {
        ShowErrorCode(ret);
        return ret;
    }
    Service::FlopService service(param.deviceId, param.executeTimes, param.dataType);
    TpbFlopsResult result{};
    ret = service.StartFlopTest(result);
    if (ret != 0) {
        ShowErrorCode(ret);
        return ret;
    }
    if (IsJsonOutput()) {
        // A document that could not be printed has put an error document in its place.
        return CliOutputFlopsResultJson(result, param.dataType) ? 0 : RESULT_GENERAL_FAILURE;
    } else {
        CliOutputFlopsResult(chipType, result, param.dataType);
    }
    return 0;
}

void CliOutputFlopsResult(int chipType, const TpbFlopsResult& result, int dataType)
{
    const std::string executeTimes = AddThousandsSeparators(result.executeTimes);
    const bool chip520 = chipType == HardwareManager::CHIP_TYPE_520;
    const std::string dashes(chip520 ? DASHES_520 : DASHES, '-');
    const std::string power = chip520 ? FixedPowerText(result.power) : SignificantPowerText(result.power);
    // These three settings stay on std::cout after the return, whereas setw holds for the next
    // item only.
    std::cout << std::left << std::fixed << std::setprecision(3);
    std::cout << dashes << "\n" << Header(chip520, dataType) << dashes << "\n";
    // Power is already text, so the precision of 3 leaves its digits alone; the cast of the
    // duration drops any fraction.
    std::cout << "    " << std::setw(14) << result.deviceId << std::setw(21) << executeTimes << std::setw(20)
              << static_cast<uint32_t>(result.duration) << std::setw(19) << static_cast<double>(result.flops)
              << std::setw(15) << power << "\n";
    std::cout << dashes << "\n" << std::flush;
}

bool CliOutputFlopsResultJson(const TpbFlopsResult& result, int dataType)
{
    // NoPower is tested here as well, so that the unit is added to a number but not to "NA".
    const std::string power = NoPower(result.power) ? NOT_AVAILABLE : SignificantPowerText(result.power) + " W";
    nlohmann::json doc;
    // The null value created under this key becomes an object with the first assignment below.
    nlohmann::json& computingPower = doc["computing_power"];
    computingPower["device_id"] = result.deviceId;
    // Stays a plain number, without the separators of the text table.
    computingPower["execute_times"] = result.executeTimes;
    computingPower["duration"] = std::to_string(static_cast<uint32_t>(result.duration)) + " ms";
    computingPower[JsonFlopsKey(dataType)] = static_cast<double>(result.flops);
    computingPower["power"] = power;
    return PrintJsonDocument(doc);
}
