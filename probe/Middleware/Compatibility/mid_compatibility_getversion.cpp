/*
 * Collects version details of the driver, firmware and software packages as key-value maps. Most
 * of it rests on one reader that turns small "key=value" files into a map. Driver-style lookups
 * first find the install record, take the install directory from it, read a version file below
 * that directory and rename the keys to a common set. Package lookups search a directory tree for
 * info files by name and build a package file name from each. Firmware versions come from the
 * device library instead, one component at a time, until one answers for every examined card.
 */
#include "Middleware/Compatibility/mid_compatibility_getversion.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "Common/log.h"
#include "Common/result_code.h"
#include "Common/security_check.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/cards_not_examined.h"
#include "HardwareManager/chip.h"
#include "HardwareManager/hardware_result_code.h"
#include "Middleware/DynamicLib/zvcl_class.h"
#include "safestr.h"

namespace {

// realpath writes up to PATH_MAX bytes into the caller's buffer, which is 4096 on Linux, so this
// size must not shrink.
constexpr size_t RESOLVED_PATH_SIZE = 4096;
constexpr size_t KEY_VALUE_FILE_LIMIT_MIB = 1;
constexpr size_t HOME_INSTALL_INFO_LIMIT_MIB = 2;
// Also the effective size limit of a key-value file: the reader refuses content that fills the
// buffer, so 4095 bytes is the most it accepts.
constexpr size_t KEY_VALUE_READ_SIZE = 4096;

constexpr int MAX_SEARCH_DEPTH = 9;
constexpr size_t MAX_FOUND_PATHS = 10;
// Counts every entry readdir returns, including "." and ".." and files of other names. Since
// readdir gives no particular order, which entries of a larger directory are seen depends on the
// file system.
constexpr int MAX_DIRECTORY_ENTRIES = 128;

constexpr const char* OS_RELEASE_FILE = "/etc/os-release";
constexpr const char* HOME_INSTALL_INFO_FILE = "/.local/tamrix_install.info";
constexpr const char* SOC_FIRMWARE_VERSION_FILE = "/var/mervin/firmware/version.info";
constexpr const char* SOC_DRIVER_VERSION_FILE = "/var/mervin/driver/version.info";

constexpr unsigned int FIRMWARE_VERSION_BUFFER = 64;
// Order matters: MidGetFirmwareVerInfo asks for these in turn and stops at the first that
// succeeds.
const int FIRMWARE_COMPONENT_IDS[] = {3, 8, 11, 18};

struct PackageInfoFile {
    const char* packageName;
    const char* fileName;
    bool inToolboxDirectory;
};

// unique_ptr skips its deleter for a null pointer, so a failed opendir never reaches closedir.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Closes the descriptor on every return path of the reader. Create it only after the descriptor is
// known to be valid, and don't copy it, or the descriptor would be closed twice.
struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
};

// Removes every single and double quote from a value.
std::string WithoutQuotes(const std::string& value)
{
    std::string result;
    result.reserve(value.size());
    for (const char c : value) {
        if (c != '"' && c != '\'') {
            result.push_back(c);
        }
    }
    return result;
}

// The entry's type; an unknown type (file systems that do not report it)
// is asked of the file system without following a link.
unsigned char EntryType(const std::string& directory, const dirent& entry)
{
    if (entry.d_type != DT_UNKNOWN) {
        return entry.d_type;
    }
    struct stat info {};
    if (lstat((directory + "/" + entry.d_name).c_str(), &info) != 0) {
        return DT_UNKNOWN;
    }
    // A symbolic link matches neither test and stays DT_UNKNOWN, so the directory search passes
    // over it just as it does an entry reported as a link.
    if (S_ISDIR(info.st_mode)) {
        return DT_DIR;
    }
    if (S_ISREG(info.st_mode)) {
        return DT_REG;
    }
    return DT_UNKNOWN;
}

// One version text of a firmware component per card: 0 with the last card's
// version, or the code of the first failure.
int ReadComponentVersion(const std::vector<HardwareManager::Card>& cards, int component, std::string& version,
                         bool& chipListFailed)
{
    // The chips of one card must agree on the version, but different cards are not compared: each
    // card overwrites the previous one's text. With cards at "1.0" and "1.1", the result is "1.1".
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    for (const HardwareManager::Card& card : cards) {
        std::vector<int> chips;
        if (card.ListChips(&chips) != 0) {
            TLOG_NAMED(Common::LEVEL_ERROR, "MidGetFirmwareVerInfo")
                << "Software and hardware compat test get chip list in card [" << card.cardId << "] failed!";
            // Tells the caller that the failure has nothing to do with the component, so trying
            // another one is pointless.
            chipListFailed = true;
            return RESULT_GENERAL_FAILURE;
        }
        if (chips.empty()) {
            return RESULT_GENERAL_FAILURE;
        }
        if (!zvcl.zvcl_get_device_component_static_version) {
            return zvcl.ReportNotLoaded();
        }
        std::string reference;
        for (size_t index = 0; index < chips.size(); ++index) {
            unsigned char buffer[FIRMWARE_VERSION_BUFFER] = {0};
            const int ret = zvcl.zvcl_get_device_component_static_version(card.cardId, static_cast<int>(index),
                                                                          static_cast<zvcl_component_type>(component),
                                                                          buffer, FIRMWARE_VERSION_BUFFER);
            if (ret != 0) {
                return ret;
            }
            // Guarantees an end for the string built next, even if the library filled all 64
            // bytes; at most 63 characters are kept.
            buffer[FIRMWARE_VERSION_BUFFER - 1] = '\0';
            const std::string text(reinterpret_cast<const char*>(buffer));
            if (index == 0) {
                reference = text;
            } else if (text != reference) {
                return RESULT_GENERAL_FAILURE;
            }
        }
        version = reference;
    }
    return RESULT_OK;
}

} // namespace

// Uses the effective user, not the HOME variable. Returns false when the lookup fails or the user
// has no entry; a user entry without a directory gives true and an empty home.
bool MidGetEffectiveUserHome(std::string& home)
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096] = {0};
    // getpwuid_r returns 0 even when no such user exists and reports that only through a null
    // result, so both need checking. The strings of the entry live in the local buffer, hence the
    // copy into home before returning.
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) != 0 || found == nullptr) {
        return false;
    }
    home = (entry.pw_dir != nullptr) ? entry.pw_dir : "";
    return true;
}

// Adds to the map without clearing it: keys already present are overwritten, others survive.
// Callers use this to layer several files. RESULT_UNRESOLVED means the path is empty or does not
// resolve, which lets a caller tell an absent file from one that was refused or unreadable.
int MidReadKeyValueFile(const std::string& path, KeyValueMap& out)
{
    char resolved[RESOLVED_PATH_SIZE] = {0};
    if (path.empty() || realpath(path.c_str(), resolved) == nullptr) {
        return RESULT_UNRESOLVED;
    }
    // os-release is a link on most systems: its target is what gets checked.
    const std::string checked = (path == OS_RELEASE_FILE) ? std::string(resolved) : path;
    if (!CheckFileSecurity(checked, KEY_VALUE_FILE_LIMIT_MIB, true, true)) {
        return RESULT_GENERAL_FAILURE;
    }
    const int fd = SafeOpen(resolved, O_RDONLY);
    if (fd < 0) {
        return RESULT_GENERAL_FAILURE;
    }
    const FdCloser closer{fd};
    std::vector<char> buffer(KEY_VALUE_READ_SIZE, 0);
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    // A full buffer may mean that more content follows, so it is rejected rather than parsed with
    // a cut last line.
    if (got < 0 || static_cast<size_t>(got) >= KEY_VALUE_READ_SIZE) {
        return RESULT_GENERAL_FAILURE;
    }
    for (const std::string& line : SplitString(std::string(buffer.data(), static_cast<size_t>(got)), "\n")) {
        // Splits at the first '=' only: A="b=c" gives key A and value b=c. Lines without '=' are
        // skipped, and blanks around key or value are kept.
        const std::string::size_type equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        out[line.substr(0, equals)] = WithoutQuotes(line.substr(equals + 1));
    }
    return RESULT_OK;
}

// Always leaves a usable path in out: the system-wide record for root, for a failed user lookup,
// or when the record in the user's home does not pass its check.
void GetDriverInstallPath2(std::string& out)
{
    out = DRIVER_INSTALL_INFO_FILE;
    std::string home;
    if (!MidGetEffectiveUserHome(home)) {
        TLOG_ERROR << "Get user info failed";
        return;
    }
    if (geteuid() == 0) {
        return;
    }
    out = home + HOME_INSTALL_INFO_FILE;
    if (!CheckFileSecurity(out, HOME_INSTALL_INFO_LIMIT_MIB, false, true)) {
        TLOG_WARN << "The file check failed: " << out;
        out = DRIVER_INSTALL_INFO_FILE;
    }
}

int MidGetVersionInfo(const std::string& key, const std::string& relativeFile, KeyValueMap& out)
{
    std::string installInfo;
    GetDriverInstallPath2(installInfo);
    KeyValueMap merged;
    int ret = MidReadKeyValueFile(installInfo, merged);
    // An unresolved install record is tolerated, since the default directory can stand in for it
    // below; a record that exists but cannot be used ends the lookup.
    if (ret != RESULT_OK && ret != RESULT_UNRESOLVED) {
        return ret;
    }

    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    ret = HardwareManager::GetFirstCardType(&cardType);
    if (ret != 0 && ret != RESULT_DEVICE_ABNORMAL) {
        return RESULT_GENERAL_FAILURE;
    }

    if (Is520BSocCardType(cardType)) {
        // The driver file is read only when the firmware file fails, so one readable file is
        // enough.
        if (MidReadKeyValueFile(SOC_FIRMWARE_VERSION_FILE, merged) != RESULT_OK &&
            MidReadKeyValueFile(SOC_DRIVER_VERSION_FILE, merged) != RESULT_OK) {
            return RESULT_GENERAL_FAILURE;
        }
    } else {
        // The two parts are joined without a separator: "/opt/a" and "/b/version.info" give
        // "/opt/a/b/version.info". The record's keys stay in merged, so a key the version file
        // lacks still comes from the record.
        const auto dir = merged.find(key);
        const std::string directory = (dir != merged.end()) ? dir->second : DEFAULT_INSTALL_DIR;
        if (MidReadKeyValueFile(directory + relativeFile, merged) != RESULT_OK) {
            return RESULT_GENERAL_FAILURE;
        }
    }
    return MidNormalizeVersionInfo(merged, out);
}

// Accepts the capitalised spelling first, then the lower-case one. Only the version is required;
// the inner and compatible versions are left out of the result when the source has none.
int MidNormalizeVersionInfo(const KeyValueMap& source, KeyValueMap& out)
{
    if (source.empty()) {
        return RESULT_MISSING_OBJECT;
    }
    auto version = source.find("Version");
    if (version == source.end()) {
        version = source.find("version");
    }
    if (version == source.end()) {
        return RESULT_GENERAL_FAILURE;
    }
    out["version"] = version->second;
    out["fullPackageName"] = version->second;

    auto inner = source.find("Innerversion");
    if (inner == source.end()) {
        inner = source.find("innerversion");
    }
    if (inner != source.end()) {
        out["innversion"] = inner->second;
    }
    const auto compatible = source.find("compatible_version");
    if (compatible != source.end()) {
        out["compatibleVersion"] = compatible->second;
    }
    return RESULT_OK;
}

void MidGetSoftwareVerPath(std::vector<std::string>& found, const std::string& directory, const std::string& fileName,
                           int depth)
{
    // The starting directory has depth 0, so ten levels are visited. The count of found paths is
    // tested only here, on entering a directory, so a directory already being scanned can still
    // add to it.
    if (depth > MAX_SEARCH_DEPTH || found.size() > MAX_FOUND_PATHS) {
        return;
    }
    char resolved[RESOLVED_PATH_SIZE] = {0};
    if (realpath(directory.c_str(), resolved) == nullptr) {
        TLOG_ERROR << "Failed to get the absolute path for the specified path.";
        return;
    }
    const DirHandle dir(opendir(resolved));
    if (!dir) {
        return;
    }
    for (int count = 0; count < MAX_DIRECTORY_ENTRIES; ++count) {
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            break;
        }
        const std::string name = entry->d_name;
        const unsigned char type = EntryType(resolved, *entry);
        // Skipping "." and ".." keeps the recursion from re-entering the same directory or
        // climbing to the parent.
        if (type == DT_DIR) {
            if (name != "." && name != "..") {
                MidGetSoftwareVerPath(found, directory + "/" + name, fileName, depth + 1);
            }
        } else if (type == DT_REG && name == fileName) {
            found.push_back(directory + "/" + fileName);
        }
    }
}

// An unreadable file ends the call with a failure, though packages added before it stay in out. A
// file without a "version" key is only skipped. Finding no file at all is a success that adds
// nothing.
int MidGetSoftwareVerByName(const std::string& root, const std::string& packageName, const std::string& fileName,
                            std::vector<KeyValueMap>& out)
{
    std::vector<std::string> found;
    MidGetSoftwareVerPath(found, root, fileName, 0);
    for (const std::string& path : found) {
        KeyValueMap package;
        if (MidReadKeyValueFile(path, package) != RESULT_OK) {
            return RESULT_GENERAL_FAILURE;
        }
        if (package.count("version") == 0) {
            TLOG_ERROR << "Invalid info file.";
            continue;
        }
        package["name"] = packageName;
        // For example, toolkit with version 1.2, os linux and arch x86_64 becomes
        // "Tamrix-kora-toolkit_1.2_linux-x86_64.run". A missing os or arch is inserted as an empty
        // value and leaves its place blank.
        const char* prefix = (packageName == "tfbridge") ? "Tamrix-fwk-" : "Tamrix-kora-";
        package["fullPackageName"] = std::string(prefix) + package["name"] + "_" + package["version"] + "_" +
                                     package["os"] + "-" + package["arch"] + ".run";
        out.push_back(std::move(package));
    }
    return RESULT_OK;
}

void MidGetSoftwareVerList(const std::string& softwareDirectory, const std::string& toolboxDirectory,
                           std::vector<KeyValueMap>& out)
{
    static const PackageInfoFile SoftwarePackageInfoFiles[] = {
        {"xeng", "tamrix_xeng_install.info", false},         {"xrun", "tamrix_xrun_install.info", false},
        {"tfbridge", "tamrix_tfbridge_install.info", false}, {"toolkit", "tamrix_toolkit_install.info", false},
        {"toolbox", "tamrix_toolbox_install.info", true},
    };
    // Results are ignored on purpose, so a package that fails to read does not keep the remaining
    // ones from being listed.
    for (const PackageInfoFile& row : SoftwarePackageInfoFiles) {
        (void)MidGetSoftwareVerByName(row.inToolboxDirectory ? toolboxDirectory : softwareDirectory, row.packageName,
                                      row.fileName, out);
    }
}

int MidGetFirmwareVerInfo(KeyValueMap& out)
{
    // The cards of the device lists: the chips of the others are in no list.
    std::vector<HardwareManager::Card> cards;
    if (HardwareManager::ListExaminedCardObjects(&cards) != 0) {
        TLOG_ERROR << "Software and hardware compat test get card list failed!";
        return HardwareManager::HW_GENERAL_FAILURE;
    }
    int result = RESULT_OK;
    for (const int component : FIRMWARE_COMPONENT_IDS) {
        // No examined cards counts as success with empty texts; without this test the loop over no
        // cards would report success as well.
        if (cards.empty()) {
            out["fullPackageName"] = "";
            out["version"] = "";
            return RESULT_OK;
        }
        std::string version;
        bool chipListFailed = false;
        const int ret = ReadComponentVersion(cards, component, version, chipListFailed);
        if (chipListFailed) {
            return RESULT_GENERAL_FAILURE;
        }
        if (ret == RESULT_OK) {
            out["fullPackageName"] = version;
            out["version"] = version;
            return RESULT_OK;
        }
        // Kept in case no later component succeeds: the caller then gets the last component's
        // code, and out is left unchanged.
        result = ret;
    }
    return result;
}
