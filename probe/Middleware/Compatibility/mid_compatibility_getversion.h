// Which NPU driver, firmware and software packages are installed, and at
// which versions: readers of the key=value information files the installers
// leave behind, the search for the packages' install-info files and the
// firmware component versions of the chips.
//
// Every reader adds to the map it is given and never clears it: a key read
// again is overwritten, other keys stay. Nothing here keeps state.
#ifndef TAMRIX_MID_COMPATIBILITY_GETVERSION_H
#define TAMRIX_MID_COMPATIBILITY_GETVERSION_H

#include <map>
#include <string>
#include <vector>

using KeyValueMap = std::map<std::string, std::string>;

// Driver install-info file of the superuser (and the fallback of others).
constexpr const char* DRIVER_INSTALL_INFO_FILE = "/etc/tamrix_install.info";
// Installation directory when the install-info file names none.
constexpr const char* DEFAULT_INSTALL_DIR = "/usr/local/Tamrix";
// The install-info key naming the driver's installation directory, and the
// driver's version file below that directory.
constexpr const char* DRIVER_INSTALL_PATH_KEY = "Driver_Install_Path_Param";
constexpr const char* DRIVER_VERSION_FILE = "/driver/version.info";

// The effective user's home directory from the password database; false
// when the user has no entry.
bool MidGetEffectiveUserHome(std::string& home);

// Reads "key=value" lines of a file of at most 4095 bytes into out: the key
// is everything before the first "=", taken as it stands; the value is the
// rest with every ' and " removed. Lines without "=" are skipped.
// 0 read; 13 the path does not resolve (missing file); 2 the file fails the
// file check (1 MiB, group write refused), cannot be opened or read, or holds
// 4096 bytes or more. A failure adds nothing to out.
int MidReadKeyValueFile(const std::string& path, KeyValueMap& out);

// The driver install-info file: "/etc/tamrix_install.info" for root; for
// another user "~/.local/tamrix_install.info" when that file passes the file
// check, else "/etc/tamrix_install.info" (with a WARN record).
void GetDriverInstallPath2(std::string& out);

// The driver's (or, on card types 37 and 38, the firmware's) version.info,
// normalised: reads the install-info file, takes the installation directory
// under `key` (default "/usr/local/Tamrix") and reads directory +
// relativeFile into the same map. 0; 2 a file could not be read, no version
// or no card type; 5 nothing read.
int MidGetVersionInfo(const std::string& key, const std::string& relativeFile, KeyValueMap& out);

// out["version"] and out["fullPackageName"] from "Version" (else
// "version"), out["innversion"] from "Innerversion" (else "innerversion"),
// out["compatibleVersion"] from "compatible_version". 0; 5 source empty;
// 2 no version key.
int MidNormalizeVersionInfo(const KeyValueMap& source, KeyValueMap& out);

// Appends directory + "/" + fileName for each regular file of that name at
// most ten levels below directory (depth 0 is the directory itself); at most
// 128 entries are read per directory, and no directory is entered once more
// than 10 paths were found. Symbolic links are not followed.
void MidGetSoftwareVerPath(std::vector<std::string>& found, const std::string& directory, const std::string& fileName,
                           int depth);

// Reads every install-info file named fileName below root. Each file with a
// "version" becomes one map with "name" = packageName, "os" and "arch"
// (created empty when missing) and "fullPackageName" = the package's file
// name. 0; 2 when a found file could not be read (maps appended so far stay).
int MidGetSoftwareVerByName(const std::string& root, const std::string& packageName, const std::string& fileName,
                            std::vector<KeyValueMap>& out);

// The packages "xeng", "xrun", "tfbridge", "toolkit" (searched below the
// software directory) and "toolbox" (below the toolbox directory), in this
// order.
void MidGetSoftwareVerList(const std::string& softwareDirectory, const std::string& toolboxDirectory,
                           std::vector<KeyValueMap>& out);

// The firmware version shared by the chips of each card: the first of the
// components 3, 8, 11, 18 that every chip answers, equal within each card.
// out["version"] and out["fullPackageName"] = the last card's version (empty
// without cards). 0; 0x10000000 card list failed; 2 a chip list failed or no
// component gave one version per card; or the device library's own code of
// the last failure. out is untouched on failure.
int MidGetFirmwareVerInfo(KeyValueMap& out);

#endif
