// The driver item of the fault diagnosis ("driver") and the host's
// virtual-machine test.
#ifndef TAMRIX_DRIVER_DIAGNOSIS_H
#define TAMRIX_DRIVER_DIAGNOSIS_H

#include <cstdint>
#include <string>

#include "Business/CompatibleCheck/tpb_compat_records.h"
#include "Component/Diagnosis/common_diagnosis.h"

namespace Component {
namespace Diagnosis {

// Does the driver list its chips, are driver and firmware in a usable state
// (a firmware problem is ignored in a virtual machine), and which health
// code and error codes does the driver itself report. Works on the whole
// driver: the request is not read and the base part does not run.
class DriverDiagnosis : public CommonDiagnosis {
public:
    DriverDiagnosis() = default;
    ~DriverDiagnosis() override = default;

    // 0 with a verdict; 2 when the health or error-code query failed (FAIL,
    // "Driver diagnosis failed!"); 17 when the status check wrote FAIL; 4
    // when the compatibility record could not be made.
    int Execute(const nlohmann::json& request, nlohmann::json& result) override;

    // Driver and firmware status from the chip listing, then
    // CheckDriverFirmwareStatus. 5 null record; 0x10000003 when the listing's
    // library call failed (no verdict); 17 after FAIL; 0 after PASS.
    int CheckAndUpdateTpbCompatibility(TpbCompatibilityInfo* info, nlohmann::json& result);
    // FAIL with the two status lines (2), or PASS (0).
    int CheckDriverFirmwareStatus(const TpbCompatibilityInfo* info, nlohmann::json& result);
    // 0 with the driver's health code; 0x10000003 on a null pointer or a
    // failed (or missing) library call.
    int GetDriverHealthStatus(uint32_t* health);
    // HEALTH for a healthy driver with chips; otherwise GetDriverErrorCode
    // with the series of the first chip ("520 series" when none is known).
    int UpdateDriverHealth(uint32_t health, nlohmann::json& result);
    // The driver's error codes as explained entries of "item_info", and the
    // warning word of the health code (EMERGENCY_WARN above 2, and for 0).
    // 0; 0x10000003 when the library call failed (result untouched).
    int GetDriverErrorCode(uint32_t health, nlohmann::json& result, const std::string& series);
};

} // namespace Diagnosis
} // namespace Component

// True when one of the system-firmware vendor files
// "/sys/devices/virtual/dmi/id/{bios_vendor,chassis_vendor,sys_vendor}"
// (each only when owned by root or the effective user, not writable by
// others and below 10 MiB) names a hypervisor; false otherwise, also when
// no file can be read.
bool IsVirtualMachine();

// Whether the file mentions "openstack", "qemu", "kvm", "vmware" or "xen",
// in any case, within one 1024-byte chunk (at most 4097 chunks are read).
// False when the file cannot be opened.
bool FileMentionsHypervisor(const std::string& path);

#endif
