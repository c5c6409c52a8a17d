/*
 * Finds, checks and opens a shared library for the binding classes. InitLibrary runs the chain
 * under the mutex: FindLibrary picks one resolved path and checks it and its parent directories,
 * OpenChecked opens that path and checks the descriptor again, and dlopen loads through the
 * descriptor. Handle and descriptor are then kept together until the destructor. A failed step
 * leaves handle null, so a later call starts over with the search.
 */
#include "dlapi_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Common/security_check.h"

namespace DlapiBase {

namespace {

constexpr size_t MAX_LD_LIBRARY_PATH = 10000;
constexpr int MAX_SEARCH_ENTRIES = 128;
constexpr size_t LIBRARY_SIZE_LIMIT_MIB = 10;
// 10 << 20 is 10485760 bytes; OpenChecked refuses a file of exactly that size too.
constexpr off_t LIBRARY_SIZE_LIMIT = static_cast<off_t>(LIBRARY_SIZE_LIMIT_MIB) << 20;
constexpr size_t RESOLVED_PATH_SIZE = 4096;

bool IsTrustedOwner(uid_t uid)
{
    return uid == 0 || uid == geteuid();
}

// Group or others may write, and it is not a root-owned sticky directory in
// which nobody can replace another user's entries.
bool IsWritableByOthers(const struct stat& st)
{
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return false;
    }
    // Mode 0775 counts as writable, while a root-owned /tmp with mode 1777 does not. The exception
    // covers directories only: a sticky bit on a regular file changes nothing.
    return !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0);
}

// Every directory above an absolute, resolved path must be a real directory
// that only root or the effective user can change.
bool CheckParentDirectories(const std::string& resolved)
{
    std::string dir = resolved;
    // /usr/lib64/libx.so is checked as /usr/lib64, /usr and then /, after which the loop ends.
    while (dir != "/") {
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos) {
            return ShowExceptionInfo(resolved + ":filePath is not absolute!", true);
        }
        // For /usr the slash is at 0 and substr would give an empty name, which lstat cannot find,
        // so the root is set explicitly.
        dir = slash == 0 ? std::string("/") : dir.substr(0, slash);
        struct stat st {};
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return ShowExceptionInfo(dir + ":folder does not exist or is not a folder!", true);
        }
        if (!IsTrustedOwner(st.st_uid)) {
            return ShowExceptionInfo(dir + " && Please check the folder owner!", true);
        }
        if (IsWritableByOthers(st)) {
            return ShowExceptionInfo(dir + " &&Please check the write permission!", true);
        }
    }
    return true;
}

} // namespace

// "a::b:" gives a, an empty entry, b and /usr/lib64. FindLibrary puts "/" after each entry, so the
// empty one means the root directory, not the current one as for the system's loader.
std::vector<std::string> GetLibrarySearchDirs(const char* ldLibraryPath)
{
    std::vector<std::string> dirs;
    if (ldLibraryPath != nullptr) {
        const size_t length = strlen(ldLibraryPath);
        if (length >= 1 && length <= MAX_LD_LIBRARY_PATH) {
            std::string rest(ldLibraryPath, length);
            for (int round = 0; round < MAX_SEARCH_ENTRIES; ++round) {
                const size_t colon = rest.find(':');
                if (colon == std::string::npos) {
                    if (!rest.empty()) {
                        dirs.push_back(rest);
                    }
                    break;
                }
                dirs.push_back(rest.substr(0, colon));
                rest.erase(0, colon + 1);
            }
        }
    }
    dirs.emplace_back("/usr/lib64");
    return dirs;
}

DLAPIBase::DLAPIBase(const std::string& libNameValue, int dlopenFlagsValue)
    : libName(libNameValue), dlopenFlags(dlopenFlagsValue)
{
}

DLAPIBase::~DLAPIBase()
{
    if (handle != nullptr) {
        dlclose(handle);
        handle = nullptr;
    }
    if (libraryFd >= 0) {
        close(libraryFd);
        libraryFd = -1;
    }
}

// The first candidate that resolves ends the search: a copy that fails the
// checks is never replaced by one further down the path.
std::string DLAPIBase::FindLibrary() const
{
    for (const std::string& dir : GetLibrarySearchDirs(secure_getenv("LD_LIBRARY_PATH"))) {
        const std::string candidate = dir + "/" + libName;
        char resolved[RESOLVED_PATH_SIZE] = {0};
        // Covers a missing file as well as a directory that cannot be entered; both just move the
        // search on.
        if (realpath(candidate.c_str(), resolved) == nullptr) {
            continue;
        }
        const std::string path(resolved);
        if (CheckFileSecurity(path, LIBRARY_SIZE_LIMIT_MIB, true, true) && CheckParentDirectories(path)) {
            return path;
        }
        return std::string();
    }
    return std::string();
}

// Opens the checked file without following a link and checks what was
// opened, so that a file swapped in after the path checks is refused.
int DLAPIBase::OpenChecked(const std::string& path) const
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ShowExceptionInfo(path + ":library open failed!", true);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !IsTrustedOwner(st.st_uid) || IsWritableByOthers(st) ||
        st.st_size >= LIBRARY_SIZE_LIMIT) {
        ShowExceptionInfo(path + ":library changed after its check!", true);
        close(fd);
        return -1;
    }
    return fd;
}

bool DLAPIBase::InitLibrary()
{
    std::lock_guard<std::mutex> lock(mutex);
    // A second call, such as from the next BindFunction, reuses the open library.
    if (handle != nullptr) {
        return true;
    }
    const std::string path = FindLibrary();
    const int fd = path.empty() ? -1 : OpenChecked(path);
    if (fd >= 0) {
        // Loading by path would look the name up again and could reach another file than the one
        // checked; the /proc name leads to the open file itself.
        const std::string fdPath = "/proc/self/fd/" + std::to_string(fd);
        handle = dlopen(fdPath.c_str(), dlopenFlags);
        if (handle != nullptr) {
            libraryFd = fd;
            return true;
        }
        // A descriptor is kept only with a loaded library, so a failed dlopen closes it here.
        close(fd);
    }
    (void)ReportNotLoaded();
    return false;
}

int DLAPIBase::ReportNotLoaded()
{
    SetLastErrorInfo(RESULT_LIBRARY_NOT_LOADED, libName);
    TLOG_ERROR << "Load " << libName << " failed!";
    return RESULT_LIBRARY_NOT_LOADED;
}

} // namespace DlapiBase
