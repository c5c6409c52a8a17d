// The software/hardware compatibility check: fills a TpbCompatibilityInfo
// with the system information, the running and installed NPU driver, the
// firmware and the installed software packages, and judges each against the
// others; and the small text functions that turn version maps into package
// records.
#ifndef TAMRIX_TPB_COMPATIBLE_CHECK_H
#define TAMRIX_TPB_COMPATIBLE_CHECK_H

#include <string>
#include <vector>

#include "Business/CompatibleCheck/tpb_compat_records.h"
#include "Middleware/Compatibility/mid_compatibility_getversion.h"

// The whole check on `path` (the software directory; empty: the directories
// of the install-info files). Clears the record first. 0 (one of the driver
// and package halves may have failed: the record shows it); 5 null argument;
// 3 path fails the file check; 19 device-management library not usable; 21
// path does not resolve; 22 no package found and the driver half failed; 27
// the final judgement failed.
int TpbCompatibilityCheck(const char* path, TpbCompatibilityInfo* info);

// 0 with resolvedPath = the resolved path (untouched for an empty path); 5
// null argument; 19 device-management library not fully loaded; 21 path not
// valid or not present.
int TpbCompatibilityCheckCondtionsCensor(const char* path, const void* info, std::string& resolvedPath);

// Product name, os-release name, architecture, then driver and firmware
// (CheckCompatibilityDriverInfo). 0; the product query's code; 2; 1 when the
// system information is not readable. On every failure the driver and
// firmware records say "NA" (status 9): they were not checked.
int TpbCompatibilityCheckDriverInfo(TpbCompatibilityInfo* info);

// The driver (version.info against the running driver) and the firmware
// records; sets `compatible` to 1, or 0 when either is not available.
void CheckCompatibilityDriverInfo(TpbCompatibilityInfo* info);

// The installed software packages, counted on from info->packageCount
// (give it a zero-filled record). 0; 5, 19, 21 as the censor; 22 none found.
int TpbCompatibilityCheckKORAInfo(const char* path, TpbCompatibilityInfo* info);

// Install-info file of the Kora software stack.
constexpr const char* KORA_INSTALL_INFO = "tamrix_kora_install.info";

// The "Install_Path" of an install-info file of the software stack, read
// from ~/.local/<name> (non-root users) and /etc/Tamrix/<name> (which wins);
// "/usr/local/Tamrix/" when neither can be read.
std::string GetInstallPath(const std::string& installInfoFileName);

// The final judgement of the packages against the driver. 0; 5 null.
int CheckCompatibilityKoraAndDriver(TpbCompatibilityInfo* info);

// Fills `out` from a normalised version map: status, "NA" dependencies, and
// the map's "fullPackageName", "version", "innversion" (each set to "NA" in
// the map when missing) and its parsed "compatibleVersion" list.
void UpdatePackageInfo(const std::string& name, KeyValueMap& info, int status, TpbPackageInfo& out);

// Parses "[V1],[V2],[V3,V4]" into entries; a pair "[A,B]" is a range over
// the last two digits of its bounds: "[V1R2C09,V1R2C11]" gives V1R2C9,
// V1R2C10 and V1R2C11. Text outside brackets is ignored; "NA" gives none.
// 0; 3 list not empty on entry; 2 a range bound is not a number (entries
// appended before stay).
int ParseCompatibleVersion(const std::string& text, std::vector<std::string>& list);

// The text without leading and trailing blanks (only ' ').
std::string TrimSpaces(std::string text);

// True when version is "NA", or when an entry of list occurs in version.
// Runs of digits are compared as whole numbers: an entry's number matches
// only a whole number of the version (V1R2C1 is not in V1R2C15, 7.1 is not
// in 17.1.0) and equal values match whatever their leading zeros (V1R2C2
// is in V1R2C02). An empty entry occurs in every version.
bool IsVersionInList(const std::string& version, const std::vector<std::string>& list);

#endif
