// The device-health item of the fault diagnosis ("device"): devices the
// driver knows of but does not list, and for every device of the item the
// health code and, for an unhealthy device, each of its error codes
// explained from the error-code file of its series.
#ifndef TAMRIX_DEVICE_HEALTH_DIAGNOSIS_H
#define TAMRIX_DEVICE_HEALTH_DIAGNOSIS_H

#include <cstdint>
#include <string>

#include "Component/Diagnosis/common_diagnosis.h"

namespace Component {
namespace Diagnosis {

class DeviceHealthDiagnosis : public CommonDiagnosis {
public:
    DeviceHealthDiagnosis() = default;
    ~DeviceHealthDiagnosis() override = default;

    // The worst health word of the devices. 0 when the item ran to its end;
    // the base's code; 2 after lost devices, a driver exception or a failed
    // error-code query; 0x10000003 when a device's health query failed.
    int Execute(const nlohmann::json& request, nlohmann::json& result) override;

    // Appends the explained error codes of an unhealthy device to
    // "item_info", each with "device_id". 0; 10 for an id that is not a
    // device; 0x10000003 when the error codes could not be read (FAIL,
    // "Device diagnosis failed!").
    int CheckDeviceHealth(int32_t deviceId, uint32_t health, const std::string& series, nlohmann::json& result);

    // The series name of the device's chip type; series stays as it is when
    // the type is not in the table. Always 0.
    static int GetDeviceSeriesName(int32_t deviceId, std::string& series);
};

} // namespace Diagnosis
} // namespace Component

#endif
