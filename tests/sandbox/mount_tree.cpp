/*
 * Answers questions about the process's mounts and creates or removes directories with those
 * mounts in mind. The mount table is read afresh for each query and no state is kept between
 * calls. A path is tied to its table entry by mount id, which also keeps removal from entering
 * other mounts. Paths are compared as plain text, so callers must pass them in the form the table
 * uses.
 */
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

namespace {

// One line of /proc/self/mountinfo.
struct MountEntry {
    uint64_t id = 0;
    std::string device; // major:minor of its file system
    std::string root;   // the folder of that file system it shows
    std::string point;
};

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string Unescape(const std::string& field)
{
    auto octal = [&](size_t i) { return field[i] >= '0' && field[i] <= '7'; };
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            // For example, \040 gives 0 * 64 + 4 * 8 + 0 = 32, a space.
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<MountEntry> ReadMounts()
{
    std::vector<MountEntry> mounts;
    std::ifstream info("/proc/self/mountinfo");
    std::string line;
    while (std::getline(info, line)) {
        std::istringstream fields(line);
        MountEntry entry;
        std::string parent, root, point;
        // The parent id is read only to step over it. A line that lacks one of these fields is
        // skipped.
        if (fields >> entry.id >> parent >> entry.device >> root >> point) {
            entry.root = Unescape(root);
            entry.point = Unescape(point);
            mounts.push_back(entry);
        }
    }
    return mounts;
}

bool AtOrBelow(const std::string& path, const std::string& dir)
{
    // The added slash keeps /var/logs from counting as below /var/log.
    return dir == "/" || path == dir || path.rfind(dir + "/", 0) == 0;
}

} // namespace

std::vector<std::string> MountsBelow(const std::string& dir)
{
    std::vector<std::string> found;
    for (const MountEntry& entry : ReadMounts()) {
        if (AtOrBelow(entry.point, dir)) {
            found.push_back(entry.point);
        }
    }
    // A nested mount has a longer path than the one around it, so sorting by length puts it first.
    // A point mounted over twice is listed twice.
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return found;
}

std::vector<MountPoint> ViewsOf(const std::string& path)
{
    const uint64_t holder = MountIdOf(path);
    const std::vector<MountEntry> mounts = ReadMounts();
    const auto held =
        std::find_if(mounts.begin(), mounts.end(), [&](const MountEntry& entry) { return entry.id == holder; });
    if (holder == 0 || held == mounts.end() || !AtOrBelow(path, held->point)) {
        return {};
    }
    // Where `path` lies in its file system: the root its mount shows, and
    // the rest of the path below the mount point.
    const std::string rest = path.substr(held->point == "/" ? 0 : held->point.size());
    const std::string location = held->root == "/" ? rest : held->root + rest;
    if (location.empty() || location == "/") {
        return {}; // a whole file system is no folder of it shown elsewhere
    }
    std::vector<MountPoint> views;
    for (const MountEntry& entry : mounts) {
        // The holder is excluded by id because its own root matches when path is its mount point.
        // Roots are comparable only within one device.
        if (entry.id != holder && entry.device == held->device && AtOrBelow(entry.root, location)) {
            views.push_back({entry.id, entry.point});
        }
    }
    std::sort(views.begin(), views.end(),
              [](const MountPoint& a, const MountPoint& b) { return a.path.size() > b.path.size(); });
    return views;
}

uint64_t MountIdOf(const std::string& path)
{
    struct statx st {};
    // A symbolic link is looked up itself, not its target.
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &st) != 0) {
        return 0;
    }
    return st.stx_mnt_id;
}

namespace {

void RemoveWithin(const std::string& path, uint64_t mountId)
{
    struct stat st {};
    // lstat does not follow links, so a link to a directory is unlinked below and its target is
    // left alone.
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    // A folder on another mount stays with all its contents, and so do the folders above it, since
    // their rmdir then fails.
    if (MountIdOf(path) != mountId) {
        return;
    }
    // The names are collected and the folder closed before anything is removed, so the listing
    // does not change while it is read and no descriptor stays open through the recursion.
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
    // The starting path's own mount is the reference, so when path is a mount point its contents
    // are removed.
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
    // For /a/b// this leaves /a. For /a it leaves an empty string, which the return turns into the
    // root.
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
    // An existing ancestor ends the recursion, and an empty path counts as already made.
    if (path.empty() || IsDirectory(path)) {
        return true;
    }
    const std::string parent = ParentOf(path);
    if (parent != path && !MakeDirectories(parent)) {
        return false;
    }
    // Another process may create the folder after the check above, so an existing directory is a
    // success, but an existing file is not.
    return mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && IsDirectory(path));
}

std::string MakeTempDirectory(const std::string& prefix)
{
    const char* base = getenv("TMPDIR");
    // The folder's name as mountinfo gives it (no link, no doubled slash),
    // so that the mounts of and below it are found by name.
    char* resolved = realpath(base != nullptr && *base != '\0' ? base : "/tmp", nullptr);
    if (resolved == nullptr) {
        return "";
    }
    const std::string folder = resolved;
    free(resolved);
    // The root is replaced by an empty string, or the name would start with two slashes.
    std::string pattern = (folder == "/" ? "" : folder) + "/" + prefix + ".XXXXXX";
    // mkdtemp replaces the X characters in place, so on success pattern holds the final name.
    return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

} // namespace sandbox
