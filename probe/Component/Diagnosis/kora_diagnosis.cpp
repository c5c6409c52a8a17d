/*
 * Judges whether the installed package stack is consistent and turns that into one verdict with
 * readable lines. Execute goes through its gates in order: the device library must be loaded, the
 * first card's type known and the compatibility record filled without error. Only then does the
 * record pass from the key-package test to the status walk. Failures after the library gate leave
 * through one helper, so they share the same text and differ in the returned code. The record's
 * count is clamped before either walk over its packages.
 */
#include "Component/Diagnosis/kora_diagnosis.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Business/CompatibleCheck/tpb_compatible_check.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Diagnosis/diagnosis_keys.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/chip.h"
#include "Middleware/DynamicLib/zvcl_class.h"

namespace Component {
namespace Diagnosis {

namespace {

const char* const KEY_PACKAGES[] = {"xeng", "xrun", "toolkit"};
const char* const CHECK_FAILED = "KORA-Compatibility test failed!";

// Bounds the count to the record's array, so the walks cannot run outside it: -1 gives 0, and a
// count above the maximum gives the maximum.
int32_t PackagesToRead(const TpbCompatibilityInfo& info)
{
    return std::min(std::max(info.packageCount, 0), TPB_COMPAT_MAX_PACKAGES);
}

int Fail(nlohmann::json& result, int code)
{
    CommonDiagnosis::SetResult(result, DiagnosisKeys::FAIL);
    CommonDiagnosis::AddInfo(result, CHECK_FAILED);
    return code;
}

} // namespace

int KORADiagnosis::Execute(const nlohmann::json& request, nlohmann::json& result)
{
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    if (!zvcl.allSymbolsLoaded) {
        SetResult(result, DiagnosisKeys::FAIL);
        AddInfo(result, "KORA-Compatibility test load " + zvcl.libName + " failed!");
        TLOG_ERROR << "Detect the driver failed, due to load " << zvcl.libName << " failed!";
        return RESULT_GENERAL_FAILURE;
    }
    const std::string path = GetPathInfo(request);
    // The nothrow form turns a failed allocation into a null pointer, which is answered below with
    // its own code instead of an exception leaving the item.
    const std::unique_ptr<TpbCompatibilityInfo> info(new (std::nothrow) TpbCompatibilityInfo());
    if (!info) {
        TLOG_ERROR << "Init compatibility summary failed.";
        return Fail(result, RESULT_ALLOCATION_FAILED);
    }
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    const int typed = HardwareManager::GetFirstCardType(&cardType);
    // RESULT_DEVICE_ABNORMAL is let through: the check goes on with whatever type the call left in
    // cardType, CARD_TYPE_UNKNOWN if it wrote none.
    if (typed != 0 && typed != RESULT_DEVICE_ABNORMAL) {
        // Without the card type the stack cannot be checked: no verdict
        // would hide that.
        TLOG_ERROR << "KORA-Compatibility test failed! error: " << typed;
        return Fail(result, RESULT_GENERAL_FAILURE);
    }
    // The 480 cards: only the packages of the software stack are gathered,
    // the driver is not compared with them.
    const int checked = Is480CardType(cardType) ? TpbCompatibilityCheckKORAInfo(path.c_str(), info.get())
                                                : TpbCompatibilityCheck(path.c_str(), info.get());
    // A check that returned 0 is not enough: a record without a key package fails as well, and the
    // log line below then shows error 0.
    if (checked == 0 && HasKeyKoraPackage(*info)) {
        return UpdateKoraPackageStatus(*info, result);
    }
    TLOG_ERROR << "KORA-Compatibility test failed! error: " << checked;
    return Fail(result, RESULT_GENERAL_FAILURE);
}

bool KORADiagnosis::HasKeyKoraPackage(const TpbCompatibilityInfo& info)
{
    const int32_t count = PackagesToRead(info);
    for (int32_t i = 0; i < count; ++i) {
        for (const char* key : KEY_PACKAGES) {
            // The whole name must match, case included: "xrun" counts, "xrun-dev" does not.
            if (std::strcmp(info.packages[i].name, key) == 0) {
                return true;
            }
        }
    }
    return false;
}

int KORADiagnosis::UpdateKoraPackageStatus(const TpbCompatibilityInfo& info, nlohmann::json& result)
{
    // PASS is only the starting value; a single package with a status other than TPB_COMPAT_OK
    // turns it to FAIL in the loop.
    SetResult(result, DiagnosisKeys::PASS);
    std::vector<std::string> lines;
    const auto& names = DiagnosisKeys::CompatStatusNames();
    const int32_t count = PackagesToRead(info);
    for (int32_t i = 0; i < count; ++i) {
        const TpbPackageInfo& package = info.packages[i];
        if (package.status == TPB_COMPAT_OK) {
            continue;
        }
        const auto name = names.find(package.status);
        // A status without an entry in the name table adds no line, yet the package still fails
        // the item below.
        if (name != names.end()) {
            lines.push_back(std::string(package.name) + " status is " + name->second);
        }
        SetResult(result, DiagnosisKeys::FAIL);
    }
    // Only neighbouring repeats go, as the lines are not sorted: A, A, B, A becomes A, B, A.
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    if (!lines.empty()) {
        result[DiagnosisKeys::ITEM_INFO] = lines;
    }
    return 0;
}

} // namespace Diagnosis
} // namespace Component
