#include "mount_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sandbox {

std::vector<std::string> MountsBelow(const std::string& dir)
{
    std::vector<std::string> found;
    std::ifstream info("/proc/self/mountinfo");
    std::string line;
    while (std::getline(info, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point == dir || point.rfind(dir + "/", 0) == 0) {
            found.push_back(point);
        }
    }
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return found;
}

uint64_t MountIdOf(const std::string& path)
{
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &st) != 0) {
        return 0;
    }
    return st.stx_mnt_id;
}

namespace {

void RemoveWithin(const std::string& path, uint64_t mountId)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    if (MountIdOf(path) != mountId) {
        return;
    }
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (const struct dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    for (const std::string& name : names) {
        RemoveWithin(path + "/" + name, mountId);
    }
    rmdir(path.c_str());
}

} // namespace

void RemoveOnOneFileSystem(const std::string& path)
{
    RemoveWithin(path, MountIdOf(path));
}

std::string ParentOf(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    p.erase(slash);
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    return p.empty() ? "/" : p;
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectories(const std::string& path)
{
    if (path.empty() || IsDirectory(path)) {
        return true;
    }
    const std::string parent = ParentOf(path);
    if (parent != path && !MakeDirectories(parent)) {
        return false;
    }
    return mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && IsDirectory(path));
}

std::string MakeTempDirectory(const std::string& prefix)
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

} // namespace sandbox
