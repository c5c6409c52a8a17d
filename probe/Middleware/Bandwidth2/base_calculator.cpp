/*
 * Holds what the calculators share: the parameter check, the code for an unusable device, the
 * choice of the best sample and the entry of the creators in the class registry. Creators get
 * there through a static RegisterCalculatorClass object or through RegisterAllCalculators, and
 * Reflection::CreateObject then makes an object from the name.
 */
#include "Middleware/Bandwidth2/base_calculator.h"

#include <algorithm>
#include <utility>

#include "Common/log.h"
#include "Common/result_code.h"
#include "Middleware/Bandwidth2/d2d_calculator.h"
#include "Middleware/Bandwidth2/d2h_calculator.h"
#include "Middleware/Bandwidth2/h2d_calculator.h"
#include "Middleware/Bandwidth2/p2p_calculator.h"

BandwidthCalculator::BaseCalculator* Reflection::CreateObject(const std::string& className)
{
    return Reflection::CreateObjectAs<BandwidthCalculator::BaseCalculator>(className);
}

namespace BandwidthCalculator {

bool BaseCalculator::IsDataSizeValid() const
{
    // In ladder mode dataSize is not looked at, so even 0 passes.
    if (rangeMode == BW_SIZE_LADDER) {
        return true;
    }
    return dataSize >= 1 && dataSize <= BW_MAX_DATA_SIZE;
}

int BaseCalculator::CheckParam() const
{
    if (loopCount < BW_MIN_EXECUTE_TIMES || loopCount > BW_MAX_EXECUTE_TIMES) {
        return RESULT_BAD_COUNT;
    }
    if (!IsDataSizeValid()) {
        return RESULT_BAD_SIZE;
    }
    return RESULT_OK;
}

int DeviceFailureCode(const HardwareManager::Chip& chip)
{
    if (!chip.IsPresent()) {
        return RESULT_BAD_DEVICE_ID;
    }
    // The id is written before std::hex and stays decimal; only the status appears in hexadecimal.
    TLOG_ERROR << "Device " << chip.chipId << " cannot be tested: a device query failed, ret = " << std::hex
               << std::showbase << chip.status << ".";
    return chip.status;
}

double BestSample(const BandwidthSampleBuffer& buffer, double* elapsedTime)
{
    double best = 0;
    // The cap keeps the index below BW_MAX_SAMPLES whatever count says.
    const uint32_t count = std::min(buffer.count, BW_MAX_SAMPLES);
    for (uint32_t i = 0; i < count; ++i) {
        // The strict comparison lets the first of equal samples win: for 10, 12, 12 the time is
        // that of the second sample.
        if (buffer.samples[i].bandwidth > best) {
            best = buffer.samples[i].bandwidth;
            *elapsedTime = buffer.samples[i].elapsedTime;
        }
    }
    return best;
}

std::string FailedCopiesText(const TpbBandwidthEntry& entry)
{
    return std::to_string(entry.failedCopies) + " of " + std::to_string(entry.copies) + " copies failed";
}

RegisterCalculatorClass::RegisterCalculatorClass(const std::string& className, Reflection::Creator creator)
    : name(className)
{
    Reflection::RegisterClass(className, creator);
}

void RegisterAllCalculators(bool replaceExisting)
{
    // Naming the creators here also links their units in from a static library, which a registrar
    // object alone would not bring about.
    const std::pair<const char*, Reflection::Creator> creators[] = {
        {"D2DCalculator", CreateD2DCalculator},
        {"D2HCalculator", CreateD2HCalculator},
        {"H2DCalculator", CreateH2DCalculator},
        {"P2PCalculator", CreateP2PCalculator},
    };
    for (const auto& entry : creators) {
        if (replaceExisting) {
            Reflection::GetClassRegistry()[entry.first] = entry.second;
        } else {
            Reflection::RegisterClass(entry.first, entry.second);
        }
    }
}

} // namespace BandwidthCalculator
