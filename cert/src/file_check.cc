// Path and file checks of tamrix-cert.
#include "file_check.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "checkedopen/checked_open.h"
#include "safestr.h"

namespace {

// Judges a path first by its text and then by what lstat shows, and opens files through the shared
// checked open. CheckFilePath vets the characters and hands over to CheckPathChain, which runs
// CheckLevel on the path itself and then on its parent folders. The two open functions do not
// repeat that walk: they rely on the checks made on the opened object, so a caller that needs both
// calls CheckFilePath first. No state is kept between calls.
constexpr size_t kPathBufferSize = 4096;
constexpr int kMaxChainLevels = 128;
constexpr uint64_t kMiB = 1048576;

// The explicit ranges make the answer independent of the locale, and bytes from 128 up are
// refused. "~" is plain text here; nothing expands it.
bool IsPathChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == '_' || c == '~';
}

bool OwnedByRootOrMe(uid_t owner)
{
    // When the effective user is root, both tests mean uid 0, so root accepts only root's own
    // files.
    return owner == 0 || owner == geteuid();
}

// The checks of one level of the walk: its owner, who may write it, and
// whether it is a link.
bool CheckLevel(const char *current, const struct stat &st, bool print)
{
    if (!OwnedByRootOrMe(st.st_uid)) {
        return ReportCheckFailure("Please check the folder owner!", print);
    }
    if ((st.st_mode & S_IWOTH) != 0) {
        return ReportCheckFailure("Please check the write permission!", print);
    }
    // Here `print` changes the verdict as well as the output: CheckLogFile passes false and so
    // accepts a mode 0660 file that a printing call refuses.
    if (print && (st.st_mode & S_IWGRP) != 0 && std::strcmp(current, "/var/log") != 0) {
        return ReportCheckFailure("Please check the write permission!", print);
    }
    if (S_ISLNK(st.st_mode)) {
        return ReportCheckFailure("filePath is symbolic link!", print);
    }
    return true;
}

// What OpenChecked prints for a refusal.
const char *OpenRefusalText(checkedopen::Refusal refusal)
{
    return refusal == checkedopen::Refusal::NOT_REGULAR ? "FilePath is not a regular file!"
                                                        : checkedopen::RefusalText(refusal);
}

// The checked open with `rules`, printing why it refused.
int OpenWithRules(const char *path, int flags, int mode, const checkedopen::Rules &rules)
{
    const checkedopen::Result opened = checkedopen::Open(path, flags, mode, rules);
    if (opened.fd < 0) {
        (void)ReportCheckFailure(OpenRefusalText(opened.refusal), true);
    }
    return opened.fd;
}

} // namespace

bool ReportCheckFailure(const char *message, bool print)
{
    if (print && message != nullptr) {
        std::printf("%s\n", message);
    }
    return false;
}

bool CheckFilePath(const char *path, size_t length, uint32_t limitMiB, bool print)
{
    if (path == nullptr || length < 1 || length > CERT_PATH_MAX_CHECKED) {
        return ReportCheckFailure("filePathLen out of bounds!", print);
    }
    // A NUL inside the first `length` characters is an illegal character too.
    const size_t real = strnlen(path, length);
    // strstr reads up to the NUL, not up to `length`, so the path must be terminated even when
    // only its start is checked. A harmless "a..b" is refused too.
    if (std::strstr(path, "..") != nullptr) {
        return ReportCheckFailure("filePath has an illegal character!", print);
    }
    for (size_t i = 0; i < length; ++i) {
        if (i >= real || !IsPathChar(static_cast<unsigned char>(path[i]))) {
            return ReportCheckFailure("filePath has an illegal character!", print);
        }
    }
    return CheckPathChain(path, length, limitMiB, print);
}

bool CheckPathChain(const char *path, size_t length, uint32_t limitMiB, bool print)
{
    char current[kPathBufferSize] = {0};
    if (path == nullptr || strncpy_s(current, sizeof(current), path, length) != 0) {
        return false;
    }
    struct stat st {};
    // lstat does not follow a final link, so a link is neither a file nor a folder here and is
    // refused.
    if (lstat(current, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        return ReportCheckFailure("filePath does not exist or is not a file/directory!", print);
    }
    // 64-bit arithmetic: the content limit (10240 MiB) does not fit 32 bits.
    if (limitMiB != 0 && static_cast<uint64_t>(st.st_size) >= static_cast<uint64_t>(limitMiB) * kMiB) {
        // With a limit of 10, 10485759 bytes pass and 10485760 are refused.
        return ReportCheckFailure("fileSize out of bounds!", print);
    }
    // `st` must describe `current` whenever CheckLevel runs. "/var/log/x" is walked as itself,
    // "/var/log", "/var" and "/".
    for (int level = 0; level < kMaxChainLevels; ++level) {
        if (!CheckLevel(current, st, print)) {
            return false;
        }
        if (std::strcmp(current, "/") == 0 || std::strchr(current, '/') == nullptr) {
            return true;
        }
        // dirname works in place and may return a static "." or "/".
        char parent[kPathBufferSize];
        if (strcpy_s(parent, sizeof(parent), dirname(current)) != 0) {
            return false;
        }
        // Reached by a relative path with a trailing slash: "a/" contains a slash, but its dirname
        // is ".".
        if (std::strcmp(parent, ".") == 0) {
            return true;
        }
        if (strcpy_s(current, sizeof(current), parent) != 0 || lstat(current, &st) != 0) {
            return false;
        }
    }
    return true;
}

int OpenChecked(const char *path, int flags, int mode)
{
    return OpenWithRules(path, flags, mode, checkedopen::Rules{});
}

int OpenCheckedAnySize(const char *path, int flags, int mode)
{
    checkedopen::Rules rules;
    rules.refuseLarge = false;
    return OpenWithRules(path, flags, mode, rules);
}
