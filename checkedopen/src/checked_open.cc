#include "checkedopen/checked_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace checkedopen {

namespace {

constexpr mode_t DEFAULT_CREATE_MODE = 0600;

Result Refused(Refusal refusal, int error, int fd)
{
    if (fd >= 0) {
        close(fd);
    }
    Result result;
    result.refusal = refusal;
    result.error = error;
    return result;
}

// open(2) with the mode only when one is given.
int OpenWith(const char* path, int flags, int mode)
{
    return mode == -1 ? open(path, flags) : open(path, flags, static_cast<mode_t>(mode));
}

} // namespace

Refusal Vet(int fd, bool truncating, const Rules& rules, int* error)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        if (error != nullptr) {
            *error = errno;
        }
        return Refusal::STATUS_FAILED;
    }
    if (!S_ISREG(st.st_mode)) {
        return Refusal::NOT_REGULAR;
    }
    if (rules.refuseLarge && !truncating && st.st_size > MAX_SIZE) {
        return Refusal::TOO_LARGE;
    }
    if (rules.refuseForeignOwner && st.st_uid != 0 && st.st_uid != geteuid()) {
        return Refusal::FOREIGN_OWNER;
    }
    if (rules.refuseOthersWritable && (st.st_mode & S_IWOTH) != 0) {
        return Refusal::OTHERS_WRITABLE;
    }
    if (rules.refuseManyLinks && st.st_nlink > 1) {
        return Refusal::MANY_LINKS;
    }
    return Refusal::NONE;
}

Result Open(const char* path, int flags, int mode, const Rules& rules)
{
    if (path == nullptr) {
        return Refused(Refusal::OPEN_FAILED, EINVAL, -1);
    }
    // What is plainly not a regular file is never opened: opening a device
    // may act on it, opening a FIFO may wait for the other end.
    struct stat st {};
    const bool exists = lstat(path, &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        return Refused(Refusal::SYMBOLIC_LINK, 0, -1);
    }
    if (exists && !S_ISREG(st.st_mode)) {
        return Refused(Refusal::NOT_REGULAR, 0, -1);
    }

    // O_NONBLOCK covers whatever is swapped in after the look above; O_TRUNC
    // waits until the descriptor passed its checks.
    const bool truncating = (flags & O_TRUNC) != 0;
    const bool creating = (flags & O_CREAT) != 0;
    int openFlags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (creating && !exists) {
        openFlags |= O_EXCL;
    }
    const int openMode = creating && mode == -1 ? static_cast<int>(DEFAULT_CREATE_MODE) : mode;
    int fd = OpenWith(path, openFlags, openMode);
    if (fd < 0 && creating && !exists && errno == EEXIST) {
        // Another writer created it in between: open what is there now and
        // let the descriptor checks decide.
        fd = open(path, openFlags & ~(O_CREAT | O_EXCL));
    }
    if (fd < 0) {
        // O_NOFOLLOW turns a final symbolic link into ELOOP.
        const int error = errno;
        return Refused(error == ELOOP ? Refusal::SYMBOLIC_LINK : Refusal::OPEN_FAILED, error, -1);
    }

    int error = 0;
    const Refusal refusal = Vet(fd, truncating, rules, &error);
    if (refusal != Refusal::NONE) {
        return Refused(refusal, error, fd);
    }
    if (truncating && ftruncate(fd, 0) != 0) {
        return Refused(Refusal::TRUNCATE_FAILED, errno, fd);
    }
    if ((flags & O_NONBLOCK) == 0) {
        const int current = fcntl(fd, F_GETFL);
        if (current == -1 || fcntl(fd, F_SETFL, current & ~O_NONBLOCK) == -1) {
            return Refused(Refusal::FLAGS_FAILED, errno, fd);
        }
    }
    Result result;
    result.fd = fd;
    return result;
}

const char* RefusalText(Refusal refusal)
{
    switch (refusal) {
        case Refusal::SYMBOLIC_LINK:
            return "FilePath is symbolic link!";
        case Refusal::STATUS_FAILED:
        case Refusal::FLAGS_FAILED:
            return "Fd error!";
        case Refusal::TOO_LARGE:
            return "FileSize out of bounds!";
        case Refusal::FOREIGN_OWNER:
            return "Please check the folder owner!";
        case Refusal::OTHERS_WRITABLE:
            return "Please check the write permission!";
        case Refusal::MANY_LINKS:
            return "filePath has more than one link!";
        default:
            return "Open error!";
    }
}

} // namespace checkedopen
