// Small file-system helpers shared by the sandbox programs (sandbox-run,
// e2e-guard) and the test support library. Built without sanitizers, so
// that the programs that start every test stay plain processes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sandbox {

// Mount points at or below `dir` in this process's namespace, deepest first.
std::vector<std::string> MountsBelow(const std::string& dir);

struct MountPoint {
    uint64_t id = 0; // as MountIdOf gives it
    std::string path;
};

// Where `path` (or something below it) is shown at another place of this
// process's namespace through a bind, deepest first: the mounts of its file
// system whose root lies at or below it. `path` is named as mountinfo names
// it (no symbolic link, no doubled slash); empty when `path` is the root of
// its file system.
std::vector<MountPoint> ViewsOf(const std::string& path);

// The id of the mount that holds `path` (0 when it cannot be read).
uint64_t MountIdOf(const std::string& path);

// Removes `path` with all it holds, never descending into another mount
// (rm -rf --one-file-system).
void RemoveOnOneFileSystem(const std::string& path);

// The folder of `path`, as dirname(1) gives it.
std::string ParentOf(const std::string& path);

// True when `path` is a directory (symbolic links followed).
bool IsDirectory(const std::string& path);

// mkdir -p with mode 0755 (less the umask); false on the first failure.
bool MakeDirectories(const std::string& path);

// A fresh directory <$TMPDIR or /tmp>/<prefix>.XXXXXX (mode 0700), named
// with $TMPDIR resolved (no symbolic link, no doubled slash); empty when it
// cannot be made (errno tells why).
std::string MakeTempDirectory(const std::string& prefix);

} // namespace sandbox
