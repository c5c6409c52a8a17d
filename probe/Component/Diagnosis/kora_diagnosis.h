// The Kora item of the fault diagnosis ("kora"): the package compatibility
// check of the installed Kora software stack.
#ifndef TAMRIX_KORA_DIAGNOSIS_H
#define TAMRIX_KORA_DIAGNOSIS_H

#include "Business/CompatibleCheck/tpb_compat_records.h"
#include "Component/Diagnosis/common_diagnosis.h"

namespace Component {
namespace Diagnosis {

// Runs the compatibility check against the stack's install path (the
// request's "tamrix_path", else the stack's install-info file), requires one
// of the key packages "xeng", "xrun", "toolkit", and fails when an installed
// package reports a non-zero status, naming each. The base part does not
// run; device ids are not read.
class KORADiagnosis : public CommonDiagnosis {
public:
    KORADiagnosis() = default;
    ~KORADiagnosis() override = default;

    // 0 with a verdict from the package states; 2 when the device-management
    // library is incomplete, the first card's type is unreadable or the
    // check failed (FAIL); 4 when the record could not be made.
    int Execute(const nlohmann::json& request, nlohmann::json& result) override;

    // Whether one of the first min(count, 32) packages is a key package.
    static bool HasKeyKoraPackage(const TpbCompatibilityInfo& info);
    // PASS, or FAIL with one "<name> status is <state>" line per package
    // whose state is not 0 (consecutive repeats dropped). Returns 0.
    static int UpdateKoraPackageStatus(const TpbCompatibilityInfo& info, nlohmann::json& result);
};

} // namespace Diagnosis
} // namespace Component

#endif
