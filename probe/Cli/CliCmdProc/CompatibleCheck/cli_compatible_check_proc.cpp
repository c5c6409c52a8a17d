/*
 * Prints a filled compatibility record, read-only, as tables or as a JSON document. Both forms
 * take the driver, the firmware and then the packages, and look up each status through StatusName,
 * where a code without a name drops the component. They also share ResultWord and ListedPackages,
 * so the verdict and the number of packages considered agree between them.
 */
#include "Cli/CliCmdProc/CompatibleCheck/cli_compatible_check_proc.h"

#include <algorithm>
#include <cstdio>

#include "Cli/CliCmdProc/cli_output_common.h"
#include "Cli/CliCmdProc/cli_table_printer.h"
#include "Common/error_info.h"
#include "HardwareManager/DriverAdapters/adapter_helpers.h"
#include "Utils/utils.h"

namespace {

using HardwareManager::TextField;

// The pointer leads into the static map and stays valid after the call; null means the code has no
// name, and callers must test for it.
const std::string* StatusName(int32_t status)
{
    const auto& names = GetCompatStatusName();
    const auto found = names.find(status);
    return found == names.end() ? nullptr : &found->second;
}

const char* ResultWord(const TpbCompatibilityInfo* info)
{
    return info->compatible != 0 ? "Compatible" : "Incompatible";
}

void PrintPackageSeparator()
{
    PrintSeparatorLine('-', "++++++");
}

// Driver and firmware: a component without name or version is shown as
// unrecognised, whatever its status says.
std::string ComponentStatusText(const TpbPackageInfo& component, const std::string& name)
{
    // Applies to the driver and firmware rows of the table; package rows and JSON entries show the
    // status name directly.
    if (component.name[0] == '\0' || component.version[0] == '\0') {
        return "UNRECOGNIZED PACKAGE";
    }
    return name;
}

int32_t ListedPackages(const TpbCompatibilityInfo* info)
{
    // Keeps the loops inside the packages array when the count is larger. A negative count passes
    // through and makes the loops run zero times.
    return std::min(info->packageCount, TPB_COMPAT_MAX_PACKAGES);
}

} // namespace

const std::map<int32_t, std::string>& GetCompatStatusName()
{
    // Built on the first call and kept from then on, which is what lets StatusName hand out
    // pointers to its strings.
    static const std::map<int32_t, std::string> names = {
        {TPB_COMPAT_OK, "OK"},
        {TPB_COMPAT_INCOMPATIBLE_SYSTEM, "INCOMPATIBLE SYSTEM"},
        {TPB_COMPAT_INCOMPATIBLE_ARCHITECTURE, "INCOMPATIBLE ARCHITECTURE"},
        {TPB_COMPAT_INCOMPATIBLE_PRODUCT, "INCOMPATIBLE PRODUCT"},
        {TPB_COMPAT_INCOMPATIBLE_PACKAGE, "INCOMPATIBLE PACKAGE"},
        {TPB_COMPAT_NOT_INSTALLED, "NOT INSTALLED"},
        {TPB_COMPAT_DEPENDENCIES_UNKNOWN, "DEPENDENCIES UNKNOWN"},
        {TPB_COMPAT_UNRECOGNIZED_PACKAGE, "UNRECOGNIZED PACKAGE"},
        {TPB_COMPAT_NA, "NA"},
    };
    return names;
}

void CliCompatTablePrint(const TpbCompatibilityInfo* info)
{
    OutputTitleRow("System Information");
    OutputRowHelper(0, "Architecture", TextField(info->architecture));
    PrintSeparatorLine('-', "++---+");
    OutputRowHelper(0, "Type", TextField(info->type));
    OutputTitleRow(std::string("Compatibility Check Result: ") + ResultWord(info));
    OutputRowHelper(0, "Package", "Version", "Status", "Innerversion", "Dependencies");
    PrintPackageSeparator();

    if (const std::string* name = StatusName(info->driver.status)) {
        const TpbPackageInfo& d = info->driver;
        OutputRowHelper(0, TextField(d.name), TextField(d.version), ComponentStatusText(d, *name),
                        TextField(d.innversion), TextField(d.dependencies));
    }
    // Printed even when the driver row was left out, so the separators do not depend on the
    // statuses.
    PrintPackageSeparator();
    if (const std::string* name = StatusName(info->firmware.status)) {
        const TpbPackageInfo& f = info->firmware;
        // The firmware row has a fixed "NA" as its inner version; the record's innversion is not
        // read for it here.
        OutputRowHelper(0, TextField(f.name), TextField(f.version), ComponentStatusText(f, *name), "NA",
                        TextField(f.dependencies));
    }
    PrintPackageSeparator();

    const int32_t count = ListedPackages(info);
    for (int32_t i = 0; i < count; ++i) {
        const TpbPackageInfo& p = info->packages[i];
        if (const std::string* name = StatusName(p.status)) {
            OutputRowHelper(0, TextField(p.name), TextField(p.version), *name, TextField(p.innversion),
                            TextField(p.dependencies));
        }
        // With 3 packages, separators follow rows 0 and 1, and the closing line below ends row 2.
        if (i < info->packageCount - 1) {
            PrintPackageSeparator();
        }
    }
    PrintSeparatorLine('=', "|====|");
}

void AddCompatPackageJson(nlohmann::json& details, const TpbPackageInfo* package)
{
    const std::string* name = StatusName(package->status);
    if (name == nullptr) {
        return;
    }
    nlohmann::json entry;
    entry["package"] = TextField(package->name);
    entry["version"] = TextField(package->version);
    entry["status"] = *name;
    entry["innerversion"] = TextField(package->innversion);
    entry["dependencies"] = TextField(package->dependencies);
    // The entry is not used again, so its contents are moved instead of copied.
    details.push_back(std::move(entry));
}

bool CliCompatJsonPrint(const TpbCompatibilityInfo* info)
{
    nlohmann::json doc;
    doc["compatibility"]["system_information"]["architecture"] = TextField(info->architecture);
    doc["compatibility"]["system_information"]["type"] = TextField(info->type);
    // This access creates the key with a null value. The first pushed entry turns it into an
    // array, and it stays null when no component has a named status.
    nlohmann::json& details = doc["compatibility"]["compatibility_check"]["details"];
    AddCompatPackageJson(details, &info->driver);
    AddCompatPackageJson(details, &info->firmware);
    const int32_t count = ListedPackages(info);
    for (int32_t i = 0; i < count; ++i) {
        AddCompatPackageJson(details, &info->packages[i]);
    }
    doc["compatibility"]["compatibility_check"]["result"] = ResultWord(info);
    return PrintJsonDocument(doc);
}
