/*
 * Finds a chip's configured minimum compute figure and derives from it how long a healthy chip may
 * take for one cube kernel. HealthyKernelTime joins the steps: FlopsKeyBase names the
 * configuration key, ConfiguredMinimumFlops reads and checks the number, and HealthyCubeTime
 * divides the kernel's work by it. The work comes from FlopCalculator::CubeFigure, so the bound
 * follows the formula used for measured figures. A step that cannot answer yields an empty
 * optional, meaning that no bound is known.
 */
#include "Component/Capbility/flops_threshold.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Common/Config/config.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Capbility/flop_calculator.h"
#include "HardwareManager/Application/HardwareInfo/hardware_info.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/chip.h"
#include "OpsRunner/data_type.h"

namespace Component {
namespace Capbility {

namespace {

const char* const CHIP_NAME_PREFIX = "Tamrix ";
// Chips keyed by the card's short name.
const std::array<const char*, 2> CARD_KEYED_CHIP_PREFIXES{"520P", "520B"};

// The short name of the inventory's first card type; empty when there is none.
std::string FirstCardShortName()
{
    const int cardType = HardwareManager::InventoryFirstCardType();
    if (cardType == HardwareManager::CARD_TYPE_UNKNOWN) {
        TLOG_ERROR << "Card type unknown.";
        return "";
    }
    const HardwareManager::CardTypeInfo* row = HardwareManager::FindCardTypeRow(cardType);
    if (row == nullptr) {
        return "";
    }
    TLOG_INFO << "get shortName from GetCardMetaList success!";
    return row->shortName;
}

} // namespace

int FlopsKeyBase(int32_t deviceId, std::string& keyBase)
{
    std::string chipName;
    const int named = HardwareManager::Chip(deviceId).GetChipName(&chipName);
    if (named != 0 || chipName.empty()) {
        // An empty name is no answer either.
        return named != 0 ? named : RESULT_GENERAL_FAILURE;
    }
    // A search limited to position 0 is a test for a leading prefix: "Tamrix 740 A" becomes "740
    // A", and a name without the prefix stays whole.
    if (chipName.rfind(CHIP_NAME_PREFIX, 0) == 0) {
        chipName.erase(0, std::string(CHIP_NAME_PREFIX).size());
    }
    for (const char* prefix : CARD_KEYED_CHIP_PREFIXES) {
        if (chipName.rfind(prefix, 0) == 0) {
            const std::string cardName = FirstCardShortName();
            // Without a card name the search falls through, and the chip's own name becomes the
            // key.
            if (!cardName.empty()) {
                keyBase = cardName;
                return 0;
            }
        }
    }
    keyBase = chipName;
    return 0;
}

std::optional<double> ConfiguredMinimumFlops(int32_t deviceId)
{
    std::string keyBase;
    std::string text;
    double figure = 0;
    // The order matters, as each test uses what the one before it filled in. The finite test is
    // needed for NaN, which the comparison with 0 would let through.
    if (FlopsKeyBase(deviceId, keyBase) != 0 || ReadThresholdSetting(keyBase + ".flops.min", text) != 0 ||
        !ThresholdToDouble(text, figure) || !std::isfinite(figure) || figure <= 0) {
        return std::nullopt;
    }
    return figure;
}

std::optional<std::chrono::milliseconds> HealthyCubeTime(double minimumFlops, int32_t aiCores, int32_t chipType,
                                                         int32_t cardType, int32_t dataType, int32_t executeTimes,
                                                         int32_t sharing)
{
    // Written as a negated comparison so that NaN is refused along with 0 and negative figures.
    if (!(minimumFlops > 0) || aiCores <= 0 || executeTimes <= 0 || sharing <= 0 || dataType == TPB_DATA_TYPE_FP32 ||
        dataType == TPB_DATA_TYPE_HF32) {
        return std::nullopt;
    }
    // The figure of an execution of one millisecond is the work in
    // TFLOPS x ms: at minimumFlops it takes figure / minimumFlops ms.
    int64_t loops = 0;
    const double work =
        static_cast<double>(FlopCalculator::CubeFigure(aiCores, chipType, cardType, dataType, executeTimes, 1, loops));
    // Far beyond any time limit, and within the range of the duration.
    constexpr double LONGEST_MS = 1e15;
    // 20 cores on a training chip with fp16 and 10 execute times make about 41943 of work; at a
    // minimum of 40 and sharing 3 that is 3145.7, rounded up to 3146 ms. The cap comes before the
    // cast, because converting a double beyond int64_t's range is undefined.
    const double milliseconds = std::min(std::ceil(work / minimumFlops * sharing), LONGEST_MS);
    return std::chrono::milliseconds(static_cast<int64_t>(milliseconds));
}

std::optional<std::chrono::milliseconds> HealthyKernelTime(int32_t deviceId, int32_t cardType, int32_t dataType,
                                                           int32_t executeTimes, int32_t sharing)
{
    const std::optional<double> figure = ConfiguredMinimumFlops(deviceId);
    if (!figure) {
        return std::nullopt;
    }
    const HardwareManager::Chip chip(deviceId);
    AICoreInfo info;
    if (chip.GetChipAICoreInfo(&info) != 0) {
        return std::nullopt;
    }
    return HealthyCubeTime(*figure, info.aiCoreCount, chip.chipType, cardType, dataType, executeTimes, sharing);
}

} // namespace Capbility
} // namespace Component
