// Records of the software/hardware compatibility check: one record per
// component (driver, firmware, software package) and the whole result.
// Created value-initialised (all texts empty, no packages, `compatible` 0)
// by whoever asks for a check and released by the same.
#ifndef TAMRIX_TPB_COMPAT_RECORDS_H
#define TAMRIX_TPB_COMPAT_RECORDS_H

#include <cstdint>
#include <string>
#include <vector>

// Status of one component.
enum TpbCompatStatus : int32_t {
    TPB_COMPAT_OK = 0,
    TPB_COMPAT_INCOMPATIBLE_SYSTEM = 1,
    TPB_COMPAT_INCOMPATIBLE_ARCHITECTURE = 2,
    TPB_COMPAT_INCOMPATIBLE_PRODUCT = 3,
    TPB_COMPAT_INCOMPATIBLE_PACKAGE = 4,
    TPB_COMPAT_NOT_INSTALLED = 5,
    TPB_COMPAT_DEPENDENCIES_UNKNOWN = 6,
    TPB_COMPAT_ABNORMAL = 7, // set and named by the fault diagnosis only
    TPB_COMPAT_UNRECOGNIZED_PACKAGE = 8,
    TPB_COMPAT_NA = 9, // version unknown or not checkable
};

constexpr int32_t TPB_COMPAT_MAX_PACKAGES = 32;

// One component. Texts are NUL-terminated; longer texts are cut.
struct TpbPackageInfo {
    char name[256];            // "npu-driver", "npu-firmware" or the package name
    char fullPackageName[256]; // driver, firmware: the version; packages: the package file name
    char version[30];
    char dependencies[128]; // always "NA"
    char innversion[64];    // "NA" when unknown
    std::vector<std::string> compatibleVersion;
    int32_t status; // TpbCompatStatus
};

struct TpbCompatibilityInfo {
    char osName[64];       // PRETTY_NAME of /etc/os-release
    char architecture[16]; // machine name of uname
    char type[32];         // product name
    TpbPackageInfo driver;
    TpbPackageInfo firmware;
    int32_t packageCount;
    TpbPackageInfo packages[TPB_COMPAT_MAX_PACKAGES];
    int32_t compatible; // 1 compatible, 0 incompatible
};

#endif
