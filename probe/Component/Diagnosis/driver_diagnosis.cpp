/*
 * Judges the whole driver in two stages that write into one JSON result. The chip listing's return
 * code first becomes a driver and a firmware status, and a firmware problem is forgiven on a
 * virtual machine, which the vendor files reveal. If that stage passes, or if the listing's
 * library call failed, the driver's own health code is queried and turned into a result word, with
 * its error codes attached unless the driver is healthy and has chips.
 */
#include "Component/Diagnosis/driver_diagnosis.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <vector>

#include <boost/format.hpp>

#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Diagnosis/diagnosis_keys.h"
#include "HardwareManager/chip.h"
#include "HardwareManager/hardware_result_code.h"
#include "Middleware/DynamicLib/zvcl_class.h"
#include "Common/security_check.h"

namespace {

const char* const VENDOR_FILES[] = {
    "/sys/devices/virtual/dmi/id/bios_vendor",
    "/sys/devices/virtual/dmi/id/chassis_vendor",
    "/sys/devices/virtual/dmi/id/sys_vendor",
};
const char* const HYPERVISOR_WORDS[] = {"openstack", "qemu", "kvm", "vmware", "xen"};

constexpr size_t VENDOR_FILE_LIMIT_MIB = 10;
constexpr size_t CHUNK_SIZE = 1024;
// 4097 chunks of 1024 bytes are 4 MiB and one chunk more, so the loop is bounded even for a file
// that never reports its end.
constexpr int MAX_CHUNKS = 4097;

bool ChunkMentionsHypervisor(const char* bytes, size_t count)
{
    std::string chunk(bytes, count);
    // The searched words are lower-case, so the copy is lowered first; the unsigned char parameter
    // is needed because std::tolower is undefined for negative values other than EOF.
    std::transform(chunk.begin(), chunk.end(), chunk.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(std::begin(HYPERVISOR_WORDS), std::end(HYPERVISOR_WORDS),
                       [&chunk](const char* word) { return chunk.find(word) != std::string::npos; });
}

} // namespace

bool FileMentionsHypervisor(const std::string& path)
{
    const int fd = SafeOpen(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    bool found = false;
    char buffer[CHUNK_SIZE];
    for (int chunk = 0; chunk < MAX_CHUNKS && !found; ++chunk) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        // End of file (0) and a read error (negative) both end the search here, with nothing
        // found.
        if (got <= 0) {
            break;
        }
        found = ChunkMentionsHypervisor(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return found;
}

bool IsVirtualMachine()
{
    for (const char* path : VENDOR_FILES) {
        // A file that fails the check is passed over and the next one is tried, so one unusable
        // entry does not settle the answer.
        if (!CheckFileOwnerAndMode(path, VENDOR_FILE_LIMIT_MIB, false, false)) {
            continue;
        }
        if (FileMentionsHypervisor(path)) {
            return true;
        }
    }
    return false;
}

namespace Component {
namespace Diagnosis {

namespace {

constexpr uint32_t MAX_DRIVER_ERROR_CODES = 128;
const char* const DEFAULT_SERIES = "520 series";
const char* const DRIVER_FAILED = "Driver diagnosis failed!";

void AddStatusLine(std::vector<std::string>& lines, const char* what, int32_t status)
{
    const auto& names = DiagnosisKeys::CompatStatusNames();
    const auto name = names.find(status);
    // A status without a name adds no line, so the caller can end up with fewer than two lines.
    if (name != names.end()) {
        lines.push_back(std::string(what) + " status is " + name->second);
    }
}

} // namespace

int DriverDiagnosis::Execute(const nlohmann::json& /*request*/, nlohmann::json& result)
{
    const std::unique_ptr<TpbCompatibilityInfo> info(new (std::nothrow) TpbCompatibilityInfo());
    if (!info) {
        TLOG_ERROR << "Init Compatibility summary failed.";
        SetResult(result, DiagnosisKeys::FAIL);
        AddInfo(result, DRIVER_FAILED);
        return RESULT_ALLOCATION_FAILED;
    }
    const int checked = CheckAndUpdateTpbCompatibility(info.get(), result);
    if (checked != 0) {
        TLOG_ERROR << "Check and update the driver state failed, error: " << checked;
        // The failed library call is the one outcome that left no verdict in the result, so the
        // health query below still gets its turn; after a failed status check FAIL is already
        // written and the item ends.
        if (checked != HardwareManager::HW_LIBRARY_CALL_FAILED) {
            return checked;
        }
    }
    uint32_t health = 0;
    const int queried = GetDriverHealthStatus(&health);
    if (queried != 0) {
        SetResult(result, DiagnosisKeys::FAIL);
        AddInfo(result, DRIVER_FAILED);
        TLOG_ERROR << "Update the driver health status failed, error: " << queried;
        return RESULT_GENERAL_FAILURE;
    }
    const int updated = UpdateDriverHealth(health, result);
    if (updated != 0) {
        SetResult(result, DiagnosisKeys::FAIL);
        AddInfo(result, DRIVER_FAILED);
        TLOG_ERROR << "Update the driver health error code failed, error: " << updated;
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}

int DriverDiagnosis::CheckAndUpdateTpbCompatibility(TpbCompatibilityInfo* info, nlohmann::json& result)
{
    if (info == nullptr) {
        return RESULT_MISSING_OBJECT;
    }
    info->driver.status = TPB_COMPAT_OK;
    info->firmware.status = TPB_COMPAT_OK;
    std::vector<int> chipIds;
    // Only the return code matters here; the ids themselves are dropped.
    const int listed = HardwareManager::ListAllChips(&chipIds);
    if (listed == HardwareManager::HW_LIBRARY_CALL_FAILED) {
        TLOG_ERROR << "The driver configuration file is modified., error: " << listed;
        return listed;
    }
    // A general failure is put down to the firmware alone and leaves the driver OK. Any other
    // non-zero code blames the driver and sets the firmware to NA, which gives the lines "driver
    // status is abnormal" and "firmware status is NA".
    if (listed == HardwareManager::HW_GENERAL_FAILURE) {
        info->firmware.status = TPB_COMPAT_ABNORMAL;
    } else if (listed != 0) {
        info->driver.status = TPB_COMPAT_ABNORMAL;
        info->firmware.status = TPB_COMPAT_NA;
    }
    const int judged = CheckDriverFirmwareStatus(info, result);
    if (judged != 0) {
        TLOG_ERROR << "Update the driver status failed, error: " << judged;
        return RESULT_DRIVER_STATUS_FAILED;
    }
    return 0;
}

int DriverDiagnosis::CheckDriverFirmwareStatus(const TpbCompatibilityInfo* info, nlohmann::json& result)
{
    // The virtual-machine test reads files, so the short circuit runs it only when the driver is
    // OK and the firmware is not. A driver problem fails on a virtual machine too.
    const bool failed =
        info->driver.status != TPB_COMPAT_OK || (info->firmware.status != TPB_COMPAT_OK && !IsVirtualMachine());
    if (!failed) {
        SetResult(result, DiagnosisKeys::PASS);
        return 0;
    }
    SetResult(result, DiagnosisKeys::FAIL);
    std::vector<std::string> lines;
    AddStatusLine(lines, "driver", info->driver.status);
    AddStatusLine(lines, "firmware", info->firmware.status);
    if (!lines.empty()) {
        result[DiagnosisKeys::ITEM_INFO] = lines;
    }
    return RESULT_GENERAL_FAILURE;
}

int DriverDiagnosis::GetDriverHealthStatus(uint32_t* health)
{
    if (health == nullptr) {
        return HardwareManager::HW_LIBRARY_CALL_FAILED;
    }
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    unsigned int code = 0;
    // A library without the query answers like a failed call.
    const int ret = zvcl.zvcl_get_driver_health ? zvcl.zvcl_get_driver_health(&code) : -1;
    if (ret != 0) {
        TLOG_ERROR << (boost::format("Call zvcl_get_driver_health failed, ret = %d.") % ret).str();
        return HardwareManager::HW_LIBRARY_CALL_FAILED;
    }
    *health = code;
    return 0;
}

int DriverDiagnosis::UpdateDriverHealth(uint32_t health, nlohmann::json& result)
{
    std::string series = DEFAULT_SERIES;
    std::vector<HardwareManager::Chip> chips;
    (void)HardwareManager::ListChipObjects(&chips);
    if (!chips.empty()) {
        (void)chips.front().GetChipSeriesName(&series);
    }
    // Health 0 alone is not enough: with no chip listed the error codes are fetched as well, and
    // GetDriverErrorCode then ends in EMERGENCY_WARN.
    if (!chips.empty() && health == 0) {
        SetResult(result, DiagnosisKeys::HEALTH_OK);
        return 0;
    }
    return GetDriverErrorCode(health, result, series);
}

int DriverDiagnosis::GetDriverErrorCode(uint32_t health, nlohmann::json& result, const std::string& series)
{
    unsigned int codes[MAX_DRIVER_ERROR_CODES] = {0};
    int count = 0;
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    const int ret =
        zvcl.zvcl_get_driver_errorcode ? zvcl.zvcl_get_driver_errorcode(&count, codes, MAX_DRIVER_ERROR_CODES) : -1;
    if (ret != 0) {
        TLOG_ERROR << (boost::format("Call zvcl_get_driver_errorcode failed, ret = %d.") % ret).str();
        return HardwareManager::HW_LIBRARY_CALL_FAILED;
    }
    // The reported count is clamped before it bounds the array access: -1 becomes 0 and 200
    // becomes 128.
    const int listed = std::min(std::max(count, 0), static_cast<int>(MAX_DRIVER_ERROR_CODES));
    for (int i = 0; i < listed; ++i) {
        nlohmann::json entry = nlohmann::json::object();
        (void)UpdateErrorCodeInfo(codes[i], series, health, entry);
        AddInfo(result, entry);
    }
    const char* word = DiagnosisKeys::EMERGENCY_WARN;
    if (health == 1) {
        word = DiagnosisKeys::GENERAL_WARN;
    } else if (health == 2) {
        word = DiagnosisKeys::IMPORTANT_WARN;
    }
    SetResult(result, word);
    return 0;
}

} // namespace Diagnosis
} // namespace Component
