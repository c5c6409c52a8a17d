// Run-time binding of a platform library.
//
// A binding class derives from DLAPIBase, names the library file and binds
// each library function into a std::function member. The library is searched
// in the directories of LD_LIBRARY_PATH (ignored for raised privileges) and
// then "/usr/lib64"; the first candidate that resolves is the only one
// considered. It is loaded only when the file and every directory above it
// are safe to load code from as root (owner root or the effective user, not
// writable by group or others unless a root-owned sticky directory); the file
// checked is the file loaded.
//
// A library that is not found or fails to load sets the last error to 19
// (RESULT_LIBRARY_NOT_LOADED) with the library's file name and writes
// "Load <name> failed!" to the run log.
#ifndef TAMRIX_DLAPI_BASE_H
#define TAMRIX_DLAPI_BASE_H

#include <dlfcn.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace DlapiBase {

// Search directories for ldLibraryPath (null when unset): up to 128 entries
// split at ':' (an empty entry stays, an empty remainder after the last ':'
// does not; values of 0 or more than 10000 characters give none), then
// "/usr/lib64".
std::vector<std::string> GetLibrarySearchDirs(const char* ldLibraryPath);

class DLAPIBase {
public:
    DLAPIBase(const std::string& libName, int dlopenFlags);
    virtual ~DLAPIBase();

    DLAPIBase(const DLAPIBase&) = delete;
    DLAPIBase& operator=(const DLAPIBase&) = delete;

    // True when the library is open afterwards (already, or by this call).
    // A failure is recorded (last error 19, run log) and the next call
    // searches again.
    bool InitLibrary();

    // For a caller that finds allSymbolsLoaded false: records
    // RESULT_LIBRARY_NOT_LOADED with this library's file name as the last error (the
    // error-code printer names the library from it), writes "Load <name>
    // failed!" to the run log and returns RESULT_LIBRARY_NOT_LOADED.
    int ReportNotLoaded();

    std::string libName;
    void* handle = nullptr;
    std::mutex mutex;
    // True while the library opened and every required function bound.
    bool allSymbolsLoaded = true;
    int dlopenFlags;

protected:
    // Binds one library function into member. A library that does not open,
    // or lacks a required name, clears allSymbolsLoaded; a missing optional
    // name only leaves its member empty.
    template <typename Signature> void BindFunction(std::function<Signature>& member, const char* name, bool required)
    {
        if (!InitLibrary()) {
            allSymbolsLoaded = false;
            return;
        }
        void* address = dlsym(handle, name);
        if (address == nullptr) {
            if (required) {
                allSymbolsLoaded = false;
            }
            return;
        }
        member = reinterpret_cast<Signature*>(address);
    }

private:
    std::string FindLibrary() const;
    int OpenChecked(const std::string& path) const;

    // The descriptor the library was loaded through; kept open while the
    // library is, so that its /proc/self/fd name stays unique.
    int libraryFd = -1;
};

} // namespace DlapiBase

// For the binding classes, applied to the function lists of the ABI header:
// one std::function member per library function, and binding it in the
// constructor as a required or optional function.
#define DLAPI_DECLARE_MEMBER(ret, name, params) std::function<ret params> name;
#define DLAPI_BIND_REQUIRED(ret, name, params) BindFunction(name, #name, true);
#define DLAPI_BIND_OPTIONAL(ret, name, params) BindFunction(name, #name, false);

#endif
