/*
 * Runs the requested diagnosis items one after another on the calling thread and builds a JSON
 * report from their verdicts. Run turns the requested names into table entries and hands them to
 * UpdateSummary, which creates and executes each item and files its result under its group. A
 * group's verdict is the highest-ranking one among its items. A stop request ends the loop early,
 * but the report is still filled in with what was judged until then.
 */
#include "Service/diagnosis_service.h"

#include <string>

#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Diagnosis/bandwidth_diagnosis.h"
#include "Component/Diagnosis/device_health_diagnosis.h"
#include "Component/Diagnosis/diagnosis_keys.h"
#include "Component/Diagnosis/driver_diagnosis.h"
#include "Component/Diagnosis/flop_diagnosis.h"
#include "Component/Diagnosis/hbm_diagnosis.h"
#include "Component/Diagnosis/kora_diagnosis.h"
#include "Component/Diagnosis/network_health_diagnosis.h"
#include "HardwareManager/chip.h"
#include "Utils/stop_request.h"
#include "Utils/utils.h"

namespace Service {

namespace {

using Component::Diagnosis::CommonDiagnosis;

const char* const HARDWARE = "Hardware";
const char* const SOFTWARE = "Software";
const char* const NOT_KNOWN = "--";

// Gives every item class a creator of the same signature, so the table can hold them and an object
// exists only while its item runs.
template <typename Item> std::unique_ptr<CommonDiagnosis> Make()
{
    return std::make_unique<Item>();
}

std::string SummaryArch()
{
    const std::string arch = GetArch();
    return arch.empty() ? NOT_KNOWN : arch;
}

// Names the first listed card only. The list's return code is dropped because an empty list
// already decides for "--".
std::string SummaryMode()
{
    std::vector<HardwareManager::Card> cards;
    (void)HardwareManager::ListCardObjects(&cards);
    if (cards.empty()) {
        return NOT_KNOWN;
    }
    std::string name;
    (void)cards.front().GetCardName(&name);
    return name;
}

// Run asks for the time after the items have run, so an exception here must not cost the caller
// their results.
std::string SummaryTime()
{
    try {
        return GetCurrentTimeString();
    } catch (const std::exception&) {
        return NOT_KNOWN;
    }
}

} // namespace

// The order is that of a run without check_items. Selections keep pointers to the entries, which
// stay valid because the table is static and const.
const std::vector<DiagnosisItem>& DiagnosisItemTable()
{
    static const std::vector<DiagnosisItem> table = {
        {HARDWARE, "driver", Make<Component::Diagnosis::DriverDiagnosis>},
        {SOFTWARE, "kora", Make<Component::Diagnosis::KORADiagnosis>},
        {HARDWARE, "device", Make<Component::Diagnosis::DeviceHealthDiagnosis>},
        {HARDWARE, "network", Make<Component::Diagnosis::NetworkHealthDiagnosis>},
        {HARDWARE, "aiflops", Make<Component::Diagnosis::FlopDiagnosis>},
        {HARDWARE, "bandwidth", Make<Component::Diagnosis::BandwidthDiagnosis>},
        {HARDWARE, "hbm", Make<Component::Diagnosis::HBMDiagnosis>},
    };
    return table;
}

DiagnosisService::DiagnosisService() : BaseService("Diagnosis", "Diagnosis Time out") {}

int DiagnosisService::Run(const nlohmann::json& request, nlohmann::json& result)
{
    std::vector<std::string> names;
    // A missing check_items means all items, whereas an empty array selects nothing and is refused
    // below.
    if (request.is_object() && request.contains("check_items")) {
        names = request["check_items"].get<std::vector<std::string>>();
    } else {
        for (const DiagnosisItem& item : DiagnosisItemTable()) {
            names.emplace_back(item.name);
        }
    }
    std::vector<const DiagnosisItem*> selection;
    // Request order is kept and a repeated name runs its item again.
    for (const std::string& name : names) {
        const DiagnosisItem* found = nullptr;
        for (const DiagnosisItem& item : DiagnosisItemTable()) {
            if (name == item.name) {
                found = &item;
                break;
            }
        }
        // One unknown name voids the whole request: with "driver" and "foo", driver does not run
        // either.
        if (found == nullptr) {
            selection.clear();
            break;
        }
        selection.push_back(found);
    }
    if (selection.empty()) {
        return RESULT_BAD_PARAMETER;
    }
    bool interrupted = false;
    nlohmann::json groups = UpdateSummary(selection, request, interrupted);
    result["DiagnosisItems"] = std::move(groups);
    nlohmann::json summary = nlohmann::json::object();
    summary["Arch"] = SummaryArch();
    summary["Time"] = SummaryTime();
    summary["Mode"] = SummaryMode();
    result["Summary"] = std::move(summary);
    Stop();
    // The items judged before the stop stay in the result.
    return interrupted ? Utils::EndInterrupted("The diagnosis") : RESULT_OK;
}

nlohmann::json DiagnosisService::UpdateSummary(const std::vector<const DiagnosisItem*>& selection,
                                               const nlohmann::json& request, bool& interrupted)
{
    nlohmann::json groups = nlohmann::json::object();
    nlohmann::json groupResults = nlohmann::json::object();
    for (const DiagnosisItem* item : selection) {
        if (Utils::IsStopRequested()) {
            interrupted = true;
            break;
        }
        nlohmann::json itemResult = {{DiagnosisKeys::ITEM_NAME, item->name}};
        int executed = RESULT_OK;
        {
            // The inner scope destroys the item's object before the next one is created.
            const std::unique_ptr<CommonDiagnosis> diagnosis = item->create();
            executed = diagnosis->Execute(request, itemResult);
        }
        if (Utils::IsStopRequested()) {
            // An item that ended early on the request has no complete verdict.
            interrupted = true;
            break;
        }
        // An item whose own part of the work was stopped (the HBM stress) has
        // judged the rest and says what was cut short.
        interrupted = interrupted || executed == RESULT_INTERRUPTED;
        // Both objects gain a group's key together. SKIP is the starting verdict, so it stays if
        // no item ranks above it.
        if (!groups.contains(item->group)) {
            groups[item->group] = nlohmann::json::array();
            groupResults[item->group] = DiagnosisKeys::SKIP;
        }
        groups[item->group].push_back(itemResult);
        // A result without a verdict, or one that is no object, stays in the group's list but
        // leaves the group's verdict alone.
        const auto word = itemResult.is_object() ? itemResult.find(DiagnosisKeys::ITEM_RESULT) : itemResult.end();
        if (word == itemResult.end()) {
            TLOG_ERROR << "item_result not found in results";
            continue;
        }
        const std::string text = word->is_string() ? word->get<std::string>() : word->dump();
        if (DiagnosisKeys::ResultRank(text) < 0) {
            TLOG_ERROR << text << " not understood";
        } else if (DiagnosisKeys::RanksAbove(text, groupResults[item->group].get<std::string>())) {
            groupResults[item->group] = text;
        }
    }
    nlohmann::json entries = nlohmann::json::array();
    // JSON objects iterate in key order, so Hardware precedes Software even if kora ran first.
    for (auto group = groups.begin(); group != groups.end(); ++group) {
        entries.push_back(
            {{"group_name", group.key()}, {"group_results", groupResults[group.key()]}, {"sub_items", group.value()}});
    }
    return entries;
}

} // namespace Service
