/*
 * Decides whether a file may be used, opens it under those rules, reads small files whole, and
 * offers two path helpers. The path checks share two classifiers that return a FileRefusal: the
 * logging checks turn it into run-log messages, and FileSecurityProblem turns it into words for
 * the user. The openers hand the work to checkedopen::Open with a variant of one common rule set,
 * and differ in the rules they add and in how a refusal is reported. ReadFileToString joins both
 * halves: it checks the path first, then opens it and reads from the descriptor.
 */
#include "Common/security_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "checkedopen/checked_open.h"

namespace {

constexpr size_t MAX_PATH_LENGTH = 4096;
constexpr size_t MAX_SPLIT_CUTS = 4097;
constexpr unsigned long long MIB = 1ULL << 20;
// Equals READ_SIZE_LIMIT_MIB in bytes, and the two must change together: ReadWholeFile takes a
// completely filled buffer as a sign that the file is too big, so 1048575 bytes is the most it
// accepts.
constexpr size_t READ_BUFFER_SIZE = 1048576;
constexpr size_t READ_SIZE_LIMIT_MIB = 1;

// Explicit ASCII ranges keep the answer independent of the locale. Bytes above 127 are refused, so
// a path with UTF-8 letters outside ASCII does not pass.
bool IsAllowedPathChar(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
        case ' ':
        case '-':
        case '.':
        case '/':
        case ':':
        case '_':
        case '~':
            return true;
        default:
            return false;
    }
}

bool OwnedByRootOrMe(uid_t owner)
{
    // The effective user counts, not the real one: the two differ when the program runs
    // set-user-ID.
    return owner == 0 || owner == geteuid();
}

// The checks SafeOpen adds to the common ones of the checked open.
const checkedopen::Rules SAFE_OPEN_RULES = [] {
    checkedopen::Rules rules;
    rules.refuseOthersWritable = true;
    return rules;
}();

// What SafeOpen prints for a refusal (without the line end).
const char* SafeOpenRefusalText(checkedopen::Refusal refusal)
{
    return refusal == checkedopen::Refusal::NOT_REGULAR ? "filePath is not a file!" : checkedopen::RefusalText(refusal);
}

// Why a path fails the checks of CheckSoftLink or CheckFileOwnerAndMode.
enum class FileRefusal {
    NONE,
    MISSING,
    SOFT_LINK,
    TOO_LARGE,
    FOREIGN_OWNER,
    WRITABLE,
};

// Any lstat failure counts as MISSING, also one caused by a directory that may not be searched. Of
// the refusals, only MISSING and SOFT_LINK can come from here.
FileRefusal SoftLinkRefusal(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return FileRefusal::MISSING;
    }
    return S_ISLNK(st.st_mode) && path.compare(0, 4, "/sys") != 0 ? FileRefusal::SOFT_LINK : FileRefusal::NONE;
}

// The checks of CheckFileOwnerAndMode on the path's status, which `st`
// receives, in their order.
FileRefusal OwnerAndModeRefusal(const std::string& path, size_t sizeLimitMiB, bool checkGroupWrite, struct stat& st)
{
    if (lstat(path.c_str(), &st) != 0) {
        return FileRefusal::MISSING;
    }
    // The bound itself is already too large: with sizeLimitMiB 1, a file of 1048576 bytes is
    // refused and one of 1048575 passes. MIB is unsigned long long, so the product is computed in
    // that type.
    if (sizeLimitMiB != 0 && static_cast<unsigned long long>(st.st_size) >= sizeLimitMiB * MIB) {
        return FileRefusal::TOO_LARGE;
    }
    if (!OwnedByRootOrMe(st.st_uid)) {
        return FileRefusal::FOREIGN_OWNER;
    }
    if ((st.st_mode & S_IWOTH) != 0 || (checkGroupWrite && (st.st_mode & S_IWGRP) != 0)) {
        return FileRefusal::WRITABLE;
    }
    return S_ISLNK(st.st_mode) ? FileRefusal::SOFT_LINK : FileRefusal::NONE;
}

// `largest` is the biggest size that still passes, one less than the bound that
// OwnerAndModeRefusal compares with.
std::string TooLargeText(unsigned long long size, unsigned long long largest)
{
    return "it has " + std::to_string(size) + " bytes, more than the " + std::to_string(largest) + " bytes allowed";
}

} // namespace

// The constant result lets a check record its reason and fail in a single return statement.
bool ShowExceptionInfo(const std::string& message, bool show)
{
    if (show) {
        TLOG_ERROR << message;
    }
    return false;
}

bool CheckPathLength(const std::string& path, bool show)
{
    if (path.empty() || path.size() > MAX_PATH_LENGTH) {
        return ShowExceptionInfo("filePathLen out of bounds!", show);
    }
    return true;
}

// An embedded NUL is refused like other characters outside the set, so the later c_str() calls see
// the whole path. An empty path passes here; CheckPathLength is what refuses it.
bool CheckPathSymbols(const std::string& path, bool show)
{
    for (unsigned char c : path) {
        if (!IsAllowedPathChar(c)) {
            return ShowExceptionInfo(path + ":filePath has an invalid symbol!", show);
        }
    }
    return true;
}

bool CheckSoftLink(const std::string& path, bool show)
{
    switch (SoftLinkRefusal(path)) {
        case FileRefusal::MISSING:
            return ShowExceptionInfo("fileName does not exist!", show);
        case FileRefusal::SOFT_LINK:
            return ShowExceptionInfo(path + ":filePath has a soft link!", show);
        default:
            return true;
    }
}

bool CheckFileOwnerAndMode(std::string path, size_t sizeLimitMiB, bool show, bool checkGroupWrite)
{
    struct stat st {};
    switch (OwnerAndModeRefusal(path, sizeLimitMiB, checkGroupWrite, st)) {
        case FileRefusal::MISSING:
            return ShowExceptionInfo("fileName does not exist or is not a file!", show);
        case FileRefusal::TOO_LARGE:
            return ShowExceptionInfo("fileSize out of bounds!", show);
        case FileRefusal::FOREIGN_OWNER:
            return ShowExceptionInfo(path + " && Please check the folder owner!", show);
        case FileRefusal::WRITABLE:
            return ShowExceptionInfo(path + " &&Please check the write permission!", show);
        case FileRefusal::SOFT_LINK:
            return ShowExceptionInfo("filePath is symbolic link!", show);
        default:
            return true;
    }
}

bool CheckFileSecurity(const std::string& path, size_t sizeLimitMiB, bool show, bool checkGroupWrite)
{
    // The chain stops at the first failure, so at most one record is written. Length and
    // characters come first because they need no file access.
    return CheckPathLength(path, show) && CheckPathSymbols(path, show) && CheckSoftLink(path, show) &&
           CheckFileOwnerAndMode(path, sizeLimitMiB, show, checkGroupWrite);
}

// Runs the same checks in the same order as CheckFileSecurity, and must be kept in step with it.
// It examines the path afresh instead of reusing an earlier result.
std::string FileSecurityProblem(const std::string& path, size_t sizeLimitMiB, bool checkGroupWrite)
{
    if (!CheckPathLength(path, false) || !CheckPathSymbols(path, false)) {
        return "its path is too long or holds characters that are not allowed";
    }
    struct stat st {};
    FileRefusal refusal = SoftLinkRefusal(path);
    // `st` is filled only by this second step. That is enough, since TOO_LARGE, the one case below
    // that reads it, arises only there.
    if (refusal == FileRefusal::NONE) {
        refusal = OwnerAndModeRefusal(path, sizeLimitMiB, checkGroupWrite, st);
    }
    switch (refusal) {
        case FileRefusal::MISSING:
            return "it does not exist";
        case FileRefusal::SOFT_LINK:
            return "it is a symbolic link";
        case FileRefusal::TOO_LARGE:
            return TooLargeText(static_cast<unsigned long long>(st.st_size), sizeLimitMiB * MIB - 1);
        case FileRefusal::FOREIGN_OWNER:
            return "it belongs to neither root nor the user running the program";
        case FileRefusal::WRITABLE:
            return checkGroupWrite ? "its group or others may write it" : "others may write it";
        default:
            return "";
    }
}

bool PathExists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

int SafeOpen(const std::string& path, int flags, int mode)
{
    std::string reason;
    // `reason` is set only on a refusal, so it is read only when fd is negative.
    const int fd = SafeOpenQuiet(path, flags, mode, reason);
    if (fd < 0) {
        TLOG_ERROR << path << ": " << reason;
        // Standard output may carry the command's one JSON document: then
        // the run log alone says it.
        if (!JsonOutputMode()) {
            printf("%s\n", reason.c_str());
        }
    }
    return fd;
}

int SafeOpenResultFile(const std::string& path, int flags, int mode, std::string& reason)
{
    checkedopen::Rules rules = SAFE_OPEN_RULES;
    // Set on a copy, so the other openers keep accepting files with several hard links.
    rules.refuseManyLinks = true;
    const checkedopen::Result opened = checkedopen::Open(path.c_str(), flags, mode, rules);
    if (opened.fd < 0) {
        reason = SafeOpenRefusalText(opened.refusal);
    }
    return opened.fd;
}

int SafeOpenQuiet(const std::string& path, int flags, int mode, std::string& reason, bool anySize)
{
    checkedopen::Rules rules = SAFE_OPEN_RULES;
    rules.refuseLarge = !anySize;
    const checkedopen::Result opened = checkedopen::Open(path.c_str(), flags, mode, rules);
    if (opened.fd < 0) {
        reason = SafeOpenRefusalText(opened.refusal);
    }
    return opened.fd;
}

namespace {

// ReadFileToString: the bytes, or why they were not read (the run log has
// the checks' own records).
int ReadWholeFile(const std::string& fileName, std::string& content, std::string& why)
{
    // Two passes on failure: the first writes the run-log record, the second finds the wording for
    // the caller.
    if (!CheckFileSecurity(fileName, READ_SIZE_LIMIT_MIB, true, true)) {
        why = FileSecurityProblem(fileName, READ_SIZE_LIMIT_MIB, true);
        return RESULT_GENERAL_FAILURE;
    }
    // Not SafeOpen, which prints its refusal on standard output: the caller
    // says why where the command's output has room for it.
    std::string refusal;
    const int fd = SafeOpenQuiet(fileName, O_RDONLY, -1, refusal);
    if (fd < 0) {
        TLOG_ERROR << "Failed to open the config file: " << refusal;
        why = "it could not be opened (" + refusal + ")";
        return RESULT_GENERAL_FAILURE;
    }
    std::vector<char> buffer(READ_BUFFER_SIZE, 0);
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    // Saved before close, which may overwrite errno.
    const int readError = errno;
    close(fd);
    // The size was checked before the open, but the file may have grown since. A full buffer
    // cannot show whether more bytes follow, so it counts as too big.
    if (n < 0 || static_cast<size_t>(n) == buffer.size()) {
        TLOG_ERROR << "Failed to read the config file.";
        why = n < 0 ? std::string("reading it failed: ") + strerror(readError)
                    : "it grew past the " + std::to_string(READ_BUFFER_SIZE - 1) + " bytes allowed while it was read";
        return RESULT_GENERAL_FAILURE;
    }
    // The earlier failures leave `content` as the caller passed it; an empty file clears it.
    content.assign(buffer.data(), static_cast<size_t>(n));
    if (content.empty()) {
        TLOG_ERROR << "File is empty, fileName: " << fileName;
        why = "it is empty";
        return RESULT_GENERAL_FAILURE;
    }
    return RESULT_OK;
}

} // namespace

int ReadFileToString(const std::string& fileName, std::string& content, std::string* problem)
{
    std::string why;
    const int read = ReadWholeFile(fileName, content, why);
    // Written on success too, then with an empty text, so an old message does not survive in the
    // caller's string.
    if (problem != nullptr) {
        *problem = why;
    }
    return read;
}

// Splitting "a,,b," at "," gives "a", "" and "b": each cut stores the text before the delimiter,
// even when that is empty.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter)
{
    std::vector<std::string> pieces;
    size_t offset = 0;
    size_t cuts = 0;
    // The cap also ends the loop for an empty delimiter, which find matches at once without
    // `offset` moving on.
    while (cuts < MAX_SPLIT_CUTS) {
        const size_t found = text.find(delimiter, offset);
        if (found == std::string::npos) {
            break;
        }
        pieces.push_back(text.substr(offset, found - offset));
        ++cuts;
        offset = found + delimiter.size();
    }
    // After a final delimiter, `offset` equals the text's size and nothing is added.
    if (offset < text.size()) {
        pieces.push_back(text.substr(offset));
    }
    return pieces;
}

// Recurses towards the root until a parent exists, then creates directories on the way back. For
// "/a/b/c/f" with only "/a" present, depth 3 makes "/a/b" and then "/a/b/c"; with depth 2 the
// innermost call gets depth 0 and nothing is made.
bool MakeParentDirectories(const std::string& path, int depth, const std::function<void(const std::string&)>& created)
{
    if (depth <= 0) {
        return false;
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return true;
    }
    const std::string parent = path.substr(0, slash);
    if (parent.empty() || PathExists(parent)) {
        return true;
    }
    // The recursion must come first: mkdir needs the directory above to exist, and the depth limit
    // is reached before the first mkdir. When a mkdir fails later, the directories already made
    // stay.
    if (!MakeParentDirectories(parent, depth - 1, created) || mkdir(parent.c_str(), 0700) != 0) {
        return false;
    }
    if (created) {
        created(parent);
    }
    return true;
}
