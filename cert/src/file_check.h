// Path and file checks of tamrix-cert.
//
// Every path the program reads (signature, content, CRL) or writes (CRL
// store, operation log) passes CheckFilePath first; files it writes or copies
// are opened with OpenChecked, which never follows a final symbolic link and
// vets what it opened through the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest path CheckFilePath accepts, in characters.
constexpr size_t CERT_PATH_MAX_CHECKED = 1024;

// Prints `message` and a line end when `print` is set. Always false.
bool ReportCheckFailure(const char *message, bool print);

// True when the first `length` characters of `path` form an acceptable path:
// 1..1024 characters, no "..", only ASCII letters, digits and "-./_~", and
// CheckPathChain passes. The first failure is reported (when `print`) and
// gives false.
bool CheckFilePath(const char *path, size_t length, uint32_t limitMiB, bool print);

// The file-system part of CheckFilePath: the path must exist (lstat) as a
// regular file or directory, be smaller than limitMiB MiB (0: no limit), and
// it and each folder above it (at most 128 levels) must belong to root or the
// effective user, not be writable by others (with `print` also not by the
// group, "/var/log" excepted) and not be a symbolic link.
bool CheckPathChain(const char *path, size_t length, uint32_t limitMiB, bool print);

// Opens `path` through the checked open that tamrix-probe shares
// (checkedopen/): with `flags` plus O_NOFOLLOW and O_CLOEXEC, `mode` when it
// is not -1, never following a final symbolic link and never blocking (what
// is no regular file is refused, a FIFO included). The opened object must be
// a regular file of at most checkedopen::MAX_SIZE bytes (20 MiB) owned by
// root or the effective user; O_TRUNC takes effect only then. Returns the
// descriptor, which the caller closes, or -1 after printing the reason
// (nothing stays open then).
int OpenChecked(const char *path, int flags, int mode);
// OpenChecked without the size bound, for a file the program never reads:
// the operation log, which it appends to, rotates and seals, so that a log
// that grew past the bound can still be rotated away.
int OpenCheckedAnySize(const char *path, int flags, int mode);
