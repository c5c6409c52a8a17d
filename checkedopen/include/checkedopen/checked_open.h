// The checked open of tamrix-probe (SafeOpen) and tamrix-cert (OpenChecked):
// one way to open a file that the programs read or write, whatever has been
// put at its path.
//
// The open never follows a final symbolic link and never blocks: something
// that is plainly not a regular file (a FIFO, a device, a socket, a folder)
// is refused before it is opened, and the open itself is non-blocking, so a
// FIFO put in place between that look and the open is refused through its
// descriptor too instead of waiting for a writer. The opened object is then
// vetted through the descriptor: a regular file, of at most MAX_SIZE bytes,
// owned by root or the effective user, and, as the caller asks, not writable
// by others and with a single link (Rules). Truncation waits until these checks
// passed, so a refused file keeps its content.
//
// The library says why it refused, and in what words both programs print
// the refusals (RefusalText); a program that words one of them otherwise
// says so itself. It depends on nothing but the C library.
#ifndef TAMRIX_CHECKED_OPEN_H
#define TAMRIX_CHECKED_OPEN_H

namespace checkedopen {

// The largest file the programs open, in bytes (20 MiB); a file of exactly
// this size passes. Not checked when the open truncates the file.
constexpr long long MAX_SIZE = 20971520;

// Why an open was refused; NONE when it was not.
enum class Refusal {
    NONE,
    SYMBOLIC_LINK,   // the path names a symbolic link
    NOT_REGULAR,     // it names a folder, FIFO, device, socket...
    OPEN_FAILED,     // open(2) failed otherwise (a FIFO without a reader is one case)
    STATUS_FAILED,   // fstat(2) of the descriptor failed
    TOO_LARGE,       // more than MAX_SIZE bytes
    FOREIGN_OWNER,   // owned by neither root nor the effective user
    OTHERS_WRITABLE, // others may write it (Rules::refuseOthersWritable)
    MANY_LINKS,      // it has more than one hard link (Rules::refuseManyLinks)
    TRUNCATE_FAILED, // ftruncate(2) failed
    FLAGS_FAILED,    // the descriptor could not be made blocking again
};

// The checks on the opened object besides its type. The first two hold
// unless a caller that reads files of any size and owner (the signature
// library) turns them off.
struct Rules {
    // Refuse a file of more than MAX_SIZE bytes (not when truncating).
    bool refuseLarge = true;
    // Refuse a file owned by neither root nor the effective user.
    bool refuseForeignOwner = true;
    // Refuse a file that others may write.
    bool refuseOthersWritable = false;
    // Refuse a file with more than one hard link: writing it in place would
    // change it under its other names as well.
    bool refuseManyLinks = false;
};

struct Result {
    int fd = -1;                     // the open descriptor, or -1
    Refusal refusal = Refusal::NONE; // why fd is -1
    int error = 0;                   // errno of the system call that failed, else 0
};

// Opens `path` with `flags` (O_NOFOLLOW and O_CLOEXEC are added) and, when
// it is not -1, `mode`; with O_CREAT and mode -1 the mode is 0600. A file
// that does not exist yet is created exclusively; one that another writer
// creates in between is opened and vetted like any other. The descriptor is
// blocking unless `flags` asks for O_NONBLOCK. On success the caller owns
// Result::fd; on refusal nothing stays open and nothing was truncated.
Result Open(const char* path, int flags, int mode, const Rules& rules);

// The checks of Open on a descriptor that is already open: regular file,
// size (unless `truncating`), owner, others' write permission and links, as
// `rules` has them, in this order.
// NONE, or the first refusal (the descriptor stays open either way).
Refusal Vet(int fd, bool truncating, const Rules& rules, int* error);

// What both programs print for a refusal (without a line end): "FilePath is
// symbolic link!", "Fd error!", "FileSize out of bounds!", "Please check the
// folder owner!", "Please check the write permission!", "filePath has more
// than one link!", else "Open error!". Never null.
const char* RefusalText(Refusal refusal);

} // namespace checkedopen

#endif
