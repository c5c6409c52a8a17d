/*
 * Builds the compatibility record of the NPU driver, the firmware and the installed packages, then
 * judges the packages against the driver. TpbCompatibilityCheck checks the path, clears the record
 * and runs the driver half before the package half; the judgement comes last because it reads the
 * statuses, inner versions and version lists both have stored. Each half reduces its sources to
 * key-value maps, which UpdatePackageInfo turns into fixed-size records. The record carries all
 * state between the steps: CheckCompatibilityDriverInfo sets `compatible` to 1, and later steps
 * only lower it.
 */
#include "Business/CompatibleCheck/tpb_compatible_check.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Business/HardwareCheck/tpb_hardware_check.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Common/security_check.h"
#include "Middleware/DynamicLib/zvcl_class.h"
#include "safestr.h"

namespace {

// The driver-information step's own answer when the system information
// cannot be read.
constexpr int RESULT_SYSTEM_INFO = 1;

constexpr size_t PATH_CHECK_LIMIT_MIB = 10;
// realpath writes up to PATH_MAX bytes into the caller's buffer, 4096 on Linux, so this size must
// not shrink.
constexpr size_t RESOLVED_PATH_SIZE = 4096;
constexpr unsigned int DRIVER_VERSION_BUFFER = 64;
// Groups after the first 1024 are ignored without an error.
constexpr size_t MAX_BRACKET_MATCHES = 1024;
// The characters of a range bound after its prefix that are counted through; the text before them
// is repeated in each entry.
constexpr size_t RANGE_DIGITS = 2;

constexpr const char* DRIVER_NAME = "npu-driver";
constexpr const char* FIRMWARE_NAME = "npu-firmware";
constexpr const char* TOOLBOX_INSTALL_INFO = "tamrix_toolbox_install.info";
constexpr const char* INSTALL_PATH_KEY = "Install_Path";
constexpr const char* DEFAULT_SOFTWARE_DIR = "/usr/local/Tamrix/";
constexpr const char* SYSTEM_INSTALL_INFO_DIR = "/etc/Tamrix/";
constexpr const char* NOT_AVAILABLE = "NA";

// The packages whose versions are judged against the driver's.
bool IsJudgedPackage(const char* name)
{
    // Exact, case-sensitive names. A package with another name keeps the status it was given and
    // does not count as a match for the driver.
    static const char* const JUDGED[] = {"xeng", "xrun", "toolkit", "tfbridge"};
    return std::any_of(std::begin(JUDGED), std::end(JUDGED),
                       [name](const char* judged) { return std::string(judged) == name; });
}

// N is deduced from the array, so the limit cannot disagree with the field. The count N - 1 leaves
// room for the terminator: strncpy_s then cuts a longer text instead of refusing it, which is why
// its result is dropped.
template <size_t N> void CopyCut(char (&field)[N], const std::string& text)
{
    (void)strncpy_s(field, N, text.c_str(), N - 1);
}

bool IsDigit(char c)
{
    // The cast is needed because isdigit is undefined for negative values, which a plain char
    // holds for bytes above 127 where char is signed.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// End of the run of digits that starts at `from`.
size_t DigitRunEnd(const std::string& text, size_t from)
{
    while (from < text.size() && IsDigit(text[from])) {
        ++from;
    }
    // Equals the starting `from` when no digit stands there; ParseLeadingInt relies on that to
    // detect a missing number.
    return from;
}

// Two runs of digits as numbers: leading zeros do not count.
bool SameNumber(const std::string& a, size_t aBegin, size_t aEnd, const std::string& b, size_t bBegin, size_t bEnd)
{
    // The last digit is kept, so "00" shrinks to "0" and equals "0". The digits are compared as
    // text, so a run of any length cannot overflow.
    while (aBegin + 1 < aEnd && a[aBegin] == '0') {
        ++aBegin;
    }
    while (bBegin + 1 < bEnd && b[bBegin] == '0') {
        ++bBegin;
    }
    return aEnd - aBegin == bEnd - bBegin && a.compare(aBegin, aEnd - aBegin, b, bBegin, bEnd - bBegin) == 0;
}

// Whether entry occurs in version at position start, numbers compared as
// whole numbers.
bool OccursAt(const std::string& version, size_t start, const std::string& entry)
{
    // Entry "7.1" in "17.1.0" fails here at position 1, because the "1" before it belongs to the
    // same number. The end of a number needs no such test, since whole runs are compared below.
    if (!entry.empty() && IsDigit(entry[0]) && start > 0 && IsDigit(version[start - 1])) {
        return false; // would begin inside a number
    }
    size_t v = start;
    size_t e = 0;
    while (e < entry.size()) {
        if (v >= version.size()) {
            return false;
        }
        // Both runs are consumed whole, and their lengths may differ: for entry V1R2C2 in V1R2C02
        // the last step moves e by one and v by two. That is why the two positions advance
        // separately.
        if (IsDigit(entry[e])) {
            if (!IsDigit(version[v])) {
                return false;
            }
            const size_t eEnd = DigitRunEnd(entry, e);
            const size_t vEnd = DigitRunEnd(version, v);
            if (!SameNumber(entry, e, eEnd, version, v, vEnd)) {
                return false;
            }
            e = eEnd;
            v = vEnd;
            continue;
        }
        if (version[v] != entry[e]) {
            return false;
        }
        ++v;
        ++e;
    }
    return true;
}

bool Occurs(const std::string& version, const std::string& entry)
{
    // Needed before the loop: an empty version never enters it, so an empty entry would be
    // reported as absent there.
    if (entry.empty()) {
        return true;
    }
    for (size_t start = 0; start < version.size(); ++start) {
        if (OccursAt(version, start, entry)) {
            return true;
        }
    }
    return false;
}

// A signed decimal number at the start of text (leading blanks and a sign
// allowed, at least one digit); false when there is none.
bool ParseLeadingInt(const std::string& text, int& value)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t end = DigitRunEnd(text, i);
    // At most nine digits are accepted, so the largest magnitude, 999999999, fits a 32-bit int and
    // atoi cannot overflow. Text after the digits is ignored: "9a" gives 9.
    if (end == i || end - i > 9) {
        return false;
    }
    const int magnitude = std::atoi(text.substr(i, end - i).c_str());
    value = negative ? -magnitude : magnitude;
    return true;
}

// The bracketed groups of text, as a lazy "\[.*?\]" finds them: from each
// "[" to the next "]" on the same line.
std::vector<std::string> BracketGroups(const std::string& text)
{
    std::vector<std::string> groups;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('[', pos);
        if (open == std::string::npos) {
            break;
        }
        // An inner "[" does not restart the group: "[a[b]" is one group. A group left open at the
        // end of its line is dropped and the search goes on just after its "[", so "[a", a line
        // break and "[b]" give only "[b]".
        size_t close = open + 1;
        while (close < text.size() && text[close] != ']' && text[close] != '\n' && text[close] != '\r') {
            ++close;
        }
        if (close < text.size() && text[close] == ']') {
            // The brackets stay in the group; ParseCompatibleVersion strips them.
            groups.push_back(text.substr(open, close - open + 1));
            pos = close + 1;
        } else {
            pos = open + 1;
        }
    }
    return groups;
}

// Expands the range "A,B" of one group; false when a bound is not a number.
bool AppendRange(const std::string& inner, std::vector<std::string>& list)
{
    // Splits at the first comma. For "V1R2C09,V1R2C11" the bounds have seven characters each, so
    // the prefix is the first five, "V1R2C", and the counter runs from 9 to 11.
    const size_t comma = inner.find(',');
    const std::string first = TrimSpaces(inner.substr(0, comma));
    const std::string last = TrimSpaces(inner.substr(comma + 1));
    // A bound of two characters or fewer leaves no prefix to repeat; the pair then adds no entry
    // and still counts as parsed.
    if (first.size() <= RANGE_DIGITS || last.size() <= RANGE_DIGITS) {
        return true;
    }
    const size_t prefixLength = first.size() - RANGE_DIGITS;
    int start = 0;
    int end = 0;
    // The length test must come before the second substr, which throws when its position lies past
    // the end of the text.
    if (!ParseLeadingInt(first.substr(prefixLength, RANGE_DIGITS), start) || prefixLength >= last.size() ||
        !ParseLeadingInt(last.substr(prefixLength, RANGE_DIGITS), end)) {
        return false;
    }
    const std::string prefix = inner.substr(0, prefixLength);
    // The two-character slices keep n between -9 and 99, which bounds the loop. A start above the
    // end adds nothing. to_string drops leading zeros, so C09 becomes C9; the entry still matches
    // a version written C09 because SameNumber ignores them.
    for (int n = start; n <= end; ++n) {
        list.push_back(prefix + std::to_string(n));
    }
    return true;
}

// Driver and firmware that were never examined are "NA", not "OK".
void MarkDriverUnchecked(TpbCompatibilityInfo* info)
{
    // Empty maps make UpdatePackageInfo write "NA" into the version texts and leave the version
    // lists empty. `compatible` is not touched, so it stays 0 in a record that was just cleared.
    KeyValueMap none;
    UpdatePackageInfo(DRIVER_NAME, none, TPB_COMPAT_NA, info->driver);
    KeyValueMap alsoNone;
    UpdatePackageInfo(FIRMWARE_NAME, alsoNone, TPB_COMPAT_NA, info->firmware);
}

// PRETTY_NAME and the machine name: 0, or the first failure's code.
int ReadSystemInfo(TpbCompatibilityInfo* info)
{
    KeyValueMap osRelease;
    if (MidReadKeyValueFile("/etc/os-release", osRelease) != RESULT_OK) {
        return RESULT_GENERAL_FAILURE;
    }
    const std::string prettyName = osRelease["PRETTY_NAME"];
    // The full length is passed here, unlike in CopyCut, so a name too long is an error and not
    // cut: 64 characters or more leave no room for the terminator in osName, and the whole driver
    // half stops.
    int ret = strncpy_s(info->osName, sizeof(info->osName), prettyName.c_str(), prettyName.size());
    if (ret != 0) {
        return ret;
    }
    struct utsname system {};
    ret = uname(&system);
    if (ret != 0) {
        return ret;
    }
    // The caller only tests for zero: it logs whichever code comes back and returns
    // RESULT_SYSTEM_INFO in its place.
    return strncpy_s(info->architecture, sizeof(info->architecture), system.machine, strlen(system.machine));
}

} // namespace

std::string TrimSpaces(std::string text)
{
    if (text.empty()) {
        return text;
    }
    // For a text of blanks only, find_first_not_of gives npos, and erasing npos characters empties
    // it. The npos test below then erases from position 0 of the empty text, which is allowed.
    text.erase(0, text.find_first_not_of(' '));
    const size_t last = text.find_last_not_of(' ');
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

bool IsVersionInList(const std::string& version, const std::vector<std::string>& list)
{
    // An unknown version counts as listed, so a missing inner version alone never makes a
    // component incompatible. A known version against an empty list gives false.
    if (version == NOT_AVAILABLE) {
        return true;
    }
    return std::any_of(list.begin(), list.end(),
                       [&version](const std::string& entry) { return Occurs(version, entry); });
}

int ParseCompatibleVersion(const std::string& text, std::vector<std::string>& list)
{
    // Refusing a filled list keeps entries of two texts from mixing.
    if (!list.empty()) {
        TLOG_ERROR << "The compatibleVersion list is not empty . ";
        return RESULT_BAD_PARAMETER;
    }
    // Only the whole text "NA" means no entries; "[NA]" would be parsed as an entry named NA.
    if (text == NOT_AVAILABLE) {
        return RESULT_OK;
    }
    const std::vector<std::string> groups = BracketGroups(text);
    for (size_t i = 0; i < groups.size() && i < MAX_BRACKET_MATCHES; ++i) {
        const std::string& group = groups[i];
        // "[]" holds nothing to add; an empty entry would match every version.
        if (group.size() <= 2) {
            continue;
        }
        const std::string inner = group.substr(1, group.size() - 2);
        if (inner.find(',') == std::string::npos) {
            list.push_back(TrimSpaces(inner));
        } else if (!AppendRange(inner, list)) {
            return RESULT_GENERAL_FAILURE;
        }
    }
    return RESULT_OK;
}

void UpdatePackageInfo(const std::string& name, KeyValueMap& info, int status, TpbPackageInfo& out)
{
    out.status = status;
    CopyCut(out.dependencies, NOT_AVAILABLE);
    // The defaults are written into the caller's map, so the lookups below find a value for each
    // key. A key that is present with an empty text is left empty, not replaced by "NA".
    for (const char* key : {"fullPackageName", "version", "innversion", "compatibleVersion"}) {
        if (info.count(key) == 0) {
            info[key] = NOT_AVAILABLE;
        }
    }
    CopyCut(out.fullPackageName, info["fullPackageName"]);
    CopyCut(out.name, name);
    CopyCut(out.version, info["version"]);
    CopyCut(out.innversion, info["innversion"]);

    // A fresh list meets ParseCompatibleVersion's demand for an empty one even when `out` is
    // filled a second time. If parsing fails, the entries found before the bad range are still
    // stored and the status stays as given.
    std::vector<std::string> list;
    if (ParseCompatibleVersion(info["compatibleVersion"], list) != RESULT_OK) {
        TLOG_WARN << "Parse compatible_version failed. ";
    }
    out.compatibleVersion = std::move(list);
}

int TpbCompatibilityCheckCondtionsCensor(const char* path, const void* info, std::string& resolvedPath)
{
    if (info == nullptr || path == nullptr) {
        TLOG_ERROR << "TpbCompatibilityCheckKORAInfo Pointer null! Error: " << RESULT_MISSING_OBJECT;
        return RESULT_MISSING_OBJECT;
    }
    // The library is tested before the path, so an unusable library is reported even when the path
    // is empty or bad.
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    if (!zvcl.allSymbolsLoaded) {
        return zvcl.ReportNotLoaded();
    }
    // resolvedPath is left alone; TpbCompatibilityCheckKORAInfo takes its empty string as the sign
    // to read the install-info files.
    if (path[0] == '\0') {
        return RESULT_OK;
    }
    char resolved[RESOLVED_PATH_SIZE] = {0};
    if (realpath(path, resolved) == nullptr) {
        TLOG_ERROR << "Path not valid!";
        return RESULT_BAD_PATH;
    }
    if (access(resolved, F_OK) != 0) {
        TLOG_ERROR << "Path not exists!";
        return RESULT_BAD_PATH;
    }
    resolvedPath = resolved;
    return RESULT_OK;
}

void CheckCompatibilityDriverInfo(TpbCompatibilityInfo* info)
{
    // Starts from compatible and lowers it on each finding below. Calling this after
    // CheckCompatibilityKoraAndDriver would wipe out the packages' verdict.
    info->compatible = 1;

    KeyValueMap driver;
    if (MidGetVersionInfo(DRIVER_INSTALL_PATH_KEY, DRIVER_VERSION_FILE, driver) != RESULT_OK) {
        UpdatePackageInfo(DRIVER_NAME, driver, TPB_COMPAT_NA, info->driver);
        info->compatible = 0;
    } else {
        ZVCLClass& zvcl = ZVCLClass::GetInstance();
        char running[DRIVER_VERSION_BUFFER] = {0};
        // The pointer is tested here because this function can be called without the censor, and a
        // call through a null pointer would crash.
        const int ret = zvcl.zvcl_get_driver_version ? zvcl.zvcl_get_driver_version(running, DRIVER_VERSION_BUFFER)
                                                     : RESULT_LIBRARY_NOT_LOADED;
        // Ends the text even if the library fills all 64 bytes, since it is read as a C string
        // below.
        running[DRIVER_VERSION_BUFFER - 1] = '\0';
        if (ret != 0) {
            TLOG_ERROR << "Get driverInfo failed!";
            UpdatePackageInfo(DRIVER_NAME, driver, TPB_COMPAT_NA, info->driver);
            info->compatible = 0;
            // Discards whatever a failed query left in the buffer. The comparison below still
            // runs: a non-empty version from the file differs from the empty text, so the record
            // is written again with a blank version and status NA.
            running[0] = '\0';
        }
        const std::string runningVersion = running;
        if (driver.count("version") == 0) {
            UpdatePackageInfo(DRIVER_NAME, driver, TPB_COMPAT_NA, info->driver);
            info->compatible = 0;
        } else if (driver["version"] != runningVersion) {
            // The running version replaces the installed one in the record. The file's inner
            // version describes the installed driver, not the running one, so it becomes unknown
            // too.
            driver["version"] = runningVersion;
            driver["innversion"] = NOT_AVAILABLE;
            TLOG_WARN << "The running driver version is inconsistent with driver's version.info.";
            UpdatePackageInfo(DRIVER_NAME, driver, TPB_COMPAT_NA, info->driver);
            info->compatible = 0;
        } else {
            UpdatePackageInfo(DRIVER_NAME, driver, TPB_COMPAT_OK, info->driver);
        }
    }

    // The firmware is not compared with a running version, and the final judgement does not read
    // its record; a failed read shows in its status and in `compatible`.
    KeyValueMap firmware;
    if (MidGetFirmwareVerInfo(firmware) != RESULT_OK) {
        UpdatePackageInfo(FIRMWARE_NAME, firmware, TPB_COMPAT_NA, info->firmware);
        info->compatible = 0;
    } else {
        UpdatePackageInfo(FIRMWARE_NAME, firmware, TPB_COMPAT_OK, info->firmware);
    }
}

int TpbCompatibilityCheckDriverInfo(TpbCompatibilityInfo* info)
{
    TpbProductInfo product{};
    // The early returns leave before CheckCompatibilityDriverInfo, so `compatible` is not raised
    // to 1 for a driver that was never examined.
    int ret = TpbGetProductInfo(&product);
    if (ret != 0) {
        MarkDriverUnchecked(info);
        return ret;
    }
    if (strncpy_s(info->type, sizeof(info->type), product.productName, sizeof(info->type) - 1) != 0) {
        MarkDriverUnchecked(info);
        return RESULT_GENERAL_FAILURE;
    }
    ret = ReadSystemInfo(info);
    if (ret != 0) {
        TLOG_ERROR << "MidGetSystemInfo failed! Error: " << ret;
        MarkDriverUnchecked(info);
        return RESULT_SYSTEM_INFO;
    }
    CheckCompatibilityDriverInfo(info);
    return RESULT_OK;
}

std::string GetInstallPath(const std::string& installInfoFileName)
{
    std::string result = DEFAULT_SOFTWARE_DIR;
    KeyValueMap merged;
    // Root skips the home file. Another user whose home cannot be found gets the default directory
    // at once, without a look at the system file.
    if (geteuid() != 0) {
        std::string home;
        if (!MidGetEffectiveUserHome(home)) {
            return result;
        }
        if (MidReadKeyValueFile(home + "/.local/" + installInfoFileName, merged) != RESULT_OK) {
            TLOG_WARN << "Parse kora install file failed";
        }
    }
    // Reads into the same map as the home file, so either file alone is enough; a failed read is
    // only logged, and whether the map holds entries decides below.
    if (MidReadKeyValueFile(SYSTEM_INSTALL_INFO_DIR + installInfoFileName, merged) != RESULT_OK) {
        TLOG_WARN << "Parse kora install file failed";
    }
    if (!merged.empty()) {
        result = merged[INSTALL_PATH_KEY];
    }
    return result;
}

int TpbCompatibilityCheckKORAInfo(const char* path, TpbCompatibilityInfo* info)
{
    std::string resolved;
    const int ret = TpbCompatibilityCheckCondtionsCensor(path, info, resolved);
    if (ret != RESULT_OK) {
        return ret;
    }
    // A given path replaces only the software directory; the toolbox directory comes from its own
    // install-info file either way.
    const std::string softwareDirectory = resolved.empty() ? GetInstallPath(KORA_INSTALL_INFO) : resolved;
    const std::string toolboxDirectory = GetInstallPath(TOOLBOX_INSTALL_INFO);
    std::vector<KeyValueMap> found;
    MidGetSoftwareVerList(softwareDirectory, toolboxDirectory, found);
    if (found.empty()) {
        TLOG_ERROR << "Failed to find the softwares.";
        return RESULT_NO_PACKAGE;
    }
    // Packages beyond the 32 slots of the record are dropped without an error.
    const size_t count = std::min<size_t>(found.size(), TPB_COMPAT_MAX_PACKAGES);
    for (size_t k = 0; k < count; ++k) {
        KeyValueMap& package = found[k];
        // Brings the two spellings to the one key UpdatePackageInfo reads; "innerversion" wins
        // when both exist, and a value already under "innversion" is overwritten.
        if (package.count("innerversion") != 0) {
            package["innversion"] = package["innerversion"];
        } else if (package.count("Innerversion") != 0) {
            package["innversion"] = package["Innerversion"];
        } else {
            package["innversion"] = NOT_AVAILABLE;
        }
        const auto compatible = package.find("compatible_version");
        package["compatibleVersion"] = (compatible != package.end()) ? compatible->second : NOT_AVAILABLE;
        // OK is provisional: CheckCompatibilityKoraAndDriver may still change it.
        UpdatePackageInfo(package["name"], package, TPB_COMPAT_OK, info->packages[k]);
        // The records go to slot k whatever the count was before, so count and filled slots agree
        // only when it starts at zero.
        info->packageCount += 1;
    }
    return RESULT_OK;
}

int CheckCompatibilityKoraAndDriver(TpbCompatibilityInfo* info)
{
    if (info == nullptr) {
        TLOG_ERROR << "TpbCompatibilityCheckKORAInfo Pointer null! Error: " << RESULT_MISSING_OBJECT;
        return RESULT_MISSING_OBJECT;
    }
    const std::string driverInner = info->driver.innversion;
    const std::vector<std::string>& driverList = info->driver.compatibleVersion;
    // Without packages the driver's status is replaced, even an earlier NA.
    if (info->packageCount <= 0) {
        info->driver.status = TPB_COMPAT_INCOMPATIBLE_PACKAGE;
        return RESULT_OK;
    }
    bool anyMatched = false;
    // Keeps the loop inside the array if the record arrives with a larger count.
    const int32_t count = std::min(info->packageCount, TPB_COMPAT_MAX_PACKAGES);
    for (int32_t i = 0; i < count; ++i) {
        TpbPackageInfo& package = info->packages[i];
        if (!IsJudgedPackage(package.name)) {
            continue;
        }
        // With both lists empty there is nothing to judge by, and the package keeps its status.
        if (!package.compatibleVersion.empty() || !driverList.empty()) {
            // An unknown driver makes the package unknown, not incompatible. Otherwise one
            // direction is enough: with V1R2C9 to V1R2C11 in the driver's list, a package of inner
            // version V1R2C10 stays OK even if its own list does not name the driver.
            if (info->driver.status == TPB_COMPAT_NA) {
                package.status = TPB_COMPAT_NA;
                info->compatible = 0;
            } else if (!IsVersionInList(package.innversion, driverList) &&
                       !IsVersionInList(driverInner, package.compatibleVersion)) {
                package.status = TPB_COMPAT_INCOMPATIBLE_PACKAGE;
                info->compatible = 0;
            }
        }
        // NA counts as a match, so a driver of unknown version keeps its NA status. One match is
        // enough: with a fitting xrun and an unfitting toolkit the driver stays OK while
        // `compatible` becomes 0.
        if (package.status == TPB_COMPAT_OK || package.status == TPB_COMPAT_NA) {
            anyMatched = true;
        }
    }
    // Also reached when packages are installed but none has a judged name.
    if (!anyMatched) {
        info->driver.status = TPB_COMPAT_INCOMPATIBLE_PACKAGE;
    }
    return RESULT_OK;
}

int TpbCompatibilityCheck(const char* path, TpbCompatibilityInfo* info)
{
    if (path == nullptr || info == nullptr) {
        return RESULT_MISSING_OBJECT;
    }
    // Runs before the record is cleared, so a refused path leaves the caller's record as it was.
    if (path[0] != '\0' && !CheckFileSecurity(path, PATH_CHECK_LIMIT_MIB, true, true)) {
        TLOG_ERROR << "path check failed.";
        return RESULT_BAD_PARAMETER;
    }
    *info = TpbCompatibilityInfo{};
    // The package half repeats this check and resolves the path itself; here it stops the run
    // before the driver half starts, and the resolved text is not used further.
    std::string resolved;
    const int censored = TpbCompatibilityCheckCondtionsCensor(path, info, resolved);
    if (censored != RESULT_OK) {
        return censored;
    }
    const int driverResult = TpbCompatibilityCheckDriverInfo(info);
    const int packageResult = TpbCompatibilityCheckKORAInfo(path, info);
    // One failed half is tolerated and shows in the record; when both fail, the package half's
    // code is the one returned.
    if (driverResult != RESULT_OK && packageResult != RESULT_OK) {
        TLOG_ERROR << " Failed to find detect the driver ";
        return packageResult;
    }
    if (CheckCompatibilityKoraAndDriver(info) != RESULT_OK) {
        TLOG_ERROR << " Failed to check compatibility of driver and kora ";
        return RESULT_INCOMPATIBLE;
    }
    return RESULT_OK;
}
