// Base of the bandwidth calculators and their registration by class name.
//
// A calculator measures one test kind. It is created by name through
// Reflection::CreateObject ("D2DCalculator", "D2HCalculator",
// "H2DCalculator", "P2PCalculator"), run once with Execute and deleted by
// its creator's caller.
#ifndef TAMRIX_BASE_CALCULATOR_H
#define TAMRIX_BASE_CALCULATOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "HardwareManager/chip.h"
#include "Middleware/Bandwidth2/bandwidth_records.h"
#include "Reflection/reflection.h"

namespace BandwidthCalculator {

class BaseCalculator : public Reflection::Object {
public:
    ~BaseCalculator() override = default;

    // The name the class was registered under.
    virtual const std::string& GetClassName() const = 0;
    // Measures the devices of params (one id, or source and destination)
    // with the options and appends the result records. 0 or a program code.
    virtual int Execute(const std::vector<uint32_t>& params, const TpbTestBandwidthOption& option,
                        std::vector<TpbBandwidthResult>& results) = 0;
    // Takes the devices and options; 0, or 2/10 for a bad parameter list.
    virtual int Init(const std::vector<uint32_t>& params, const TpbTestBandwidthOption& option) = 0;

    // 12 for a loop count outside 1..1000, 20 for an invalid data size, else 0.
    int CheckParam() const;
    // True in range mode, or for a data size in 1..512 MiB.
    bool IsDataSizeValid() const;

    uint32_t loopCount = 0;
    uint32_t dataSize = 0;
    uint32_t rangeMode = 2;
};

// The code of a test whose device object could not be made (status not 0):
// 10 when the id is not on this machine, else the failing query's own code,
// logged with the device ("Device <id> cannot be tested: ..."), so that a
// device whose query failed is not reported as absent.
int DeviceFailureCode(const HardwareManager::Chip& chip);

// The largest bandwidth of the buffer's samples, 0 when none is above 0;
// elapsedTime gets that sample's time (untouched when none is above 0).
double BestSample(const BandwidthSampleBuffer& buffer, double* elapsedTime);

// "<failed> of <copies> copies failed": how the bandwidth command and the
// bandwidth diagnosis tell that a figure lacks copies that failed.
std::string FailedCopiesText(const TpbBandwidthEntry& entry);

// The registrar of one calculator class: a static object of the class's
// unit. It keeps the class name (GetClassName returns it) and enters the
// creator into the class registry unless the name is there already.
class RegisterCalculatorClass {
public:
    RegisterCalculatorClass(const std::string& className, Reflection::Creator creator);
    const std::string& GetName() const { return name; }

private:
    const std::string name;
};

// Stores the four calculator creators under their names: where a name is
// still missing, or everywhere with replaceExisting. The bandwidth service
// and the bandwidth reporter do this on construction; once the registrars
// ran it changes nothing but a creator put there by someone else.
void RegisterAllCalculators(bool replaceExisting);

} // namespace BandwidthCalculator

#endif
