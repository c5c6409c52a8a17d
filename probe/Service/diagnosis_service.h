// The diagnosis service: one diagnosis run. It selects the items that the
// request names (all of them, in table order, when it names none), runs them
// one after the other on the calling thread, files each item's result under
// its group, judges every group by the worst word of its items and adds a
// summary of the host. The watchdog logs "Diagnosis Time out" every
// "TimeOut"/"Diagnosis" seconds of config.json while the run goes on.
#ifndef TAMRIX_DIAGNOSIS_SERVICE_H
#define TAMRIX_DIAGNOSIS_SERVICE_H

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "Component/Diagnosis/common_diagnosis.h"
#include "Service/base_service.h"

namespace Service {

// One row of the item table: the group the item is filed under, its name in
// requests, and the maker of its item object.
struct DiagnosisItem {
    const char* group;
    const char* name;
    std::unique_ptr<Component::Diagnosis::CommonDiagnosis> (*create)();
};

// The seven items in their default run order: driver, kora, device,
// network, aiflops, bandwidth, hbm.
const std::vector<DiagnosisItem>& DiagnosisItemTable();

class DiagnosisService : public BaseService {
public:
    DiagnosisService();
    ~DiagnosisService() override = default;

    // Runs the items of the request's "check_items" (in array order) or all
    // items, and fills result with "DiagnosisItems" and "Summary". 0; 3 when
    // no item is selected (a name the table lacks, or an empty list: result
    // untouched); RESULT_INTERRUPTED when a stop was requested before the
    // last item ended, or an item's own work was stopped (result filled with
    // the items judged, see UpdateSummary).
    int Run(const nlohmann::json& request, nlohmann::json& result);

    // Runs the selection and returns the group entries in group-name order:
    // {"group_name", "group_results", "sub_items"}. Stops before the next
    // item once a stop is requested; the item that a stop request ended is
    // left out, having no complete verdict. Sets interrupted when a stop was
    // requested before the last item ended, or when an item answered
    // RESULT_INTERRUPTED: it stopped a part of its own work on request (the
    // HBM stress), judged the rest and stays in the result.
    nlohmann::json UpdateSummary(const std::vector<const DiagnosisItem*>& selection, const nlohmann::json& request,
                                 bool& interrupted);
};

} // namespace Service

#endif
