// Path checks, the safe open and the bounded file reader of tamrix-probe.
//
// Every file the probe opens is vetted by CheckFileSecurity and/or opened
// through SafeOpen, the probe's own logs included: these checks sit in Common
// beside the log that both uses them and records their reasons. The checks
// return false at the first failure; with `show` set they write one ERROR
// run-log record naming the reason.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "checkedopen/checked_open.h"

// Size limit of SafeOpen in bytes (20 MiB); a file of exactly this size passes.
constexpr long long SAFE_OPEN_MAX_SIZE = checkedopen::MAX_SIZE;

// Length 1..4096, allowed characters, no final soft link outside "/sys", and
// CheckFileOwnerAndMode with the same bound and flags, in this order.
// sizeLimitMiB 0 means no size bound; checkGroupWrite also refuses a
// group-writable file.
bool CheckFileSecurity(const std::string& path, size_t sizeLimitMiB, bool show, bool checkGroupWrite);

// 1..4096 bytes; else "filePathLen out of bounds!".
bool CheckPathLength(const std::string& path, bool show);

// ASCII letters, digits, blank and "-./:_~" only; else
// "<path>:filePath has an invalid symbol!".
bool CheckPathSymbols(const std::string& path, bool show);

// The path exists (lstat; else "fileName does not exist!") and is not a
// symbolic link unless it begins with "/sys" (else "<path>:filePath has a
// soft link!").
bool CheckSoftLink(const std::string& path, bool show);

// Examines the path itself (lstat, never its directories): it exists, is
// below the size bound, belongs to root or the effective user, is not
// writable by others (nor the group with checkGroupWrite) and is not a
// symbolic link.
bool CheckFileOwnerAndMode(std::string path, size_t sizeLimitMiB, bool show, bool checkGroupWrite);

// With show, writes `message` as an ERROR run-log record. Always false.
bool ShowExceptionInfo(const std::string& message, bool show);

// Opens `path` through the checked open that tamrix-cert shares
// (checkedopen/) and returns the descriptor (the caller closes it), or -1
// after logging the path with the reason and printing the reason on standard
// output (not in the JSON output mode of error_info.h, in which standard
// output carries the command's one document). The open never follows a
// final symbolic link, never blocks on a FIFO or device, and sets
// close-on-exec; a new file is created exclusively (mode -1 means: no mode
// argument, 0600 when O_CREAT is given). The opened object must be a regular
// file of at most SAFE_OPEN_MAX_SIZE bytes, owned by root or the effective
// user and not writable by others. O_TRUNC empties the file only after these
// checks passed (the size bound does not apply then): a refused file is
// untouched.
int SafeOpen(const std::string& path, int flags, int mode = -1);

// SafeOpen for a file that is written in place (the diagnosis's result
// files): it also refuses a file with more than one hard link ("filePath has
// more than one link!"), which the write would change under its other names
// too, and prints nothing: a refusal's text (SafeOpen's, without the line
// end) goes to `reason` for the caller to report where the user looks.
int SafeOpenResultFile(const std::string& path, int flags, int mode, std::string& reason);

// SafeOpen that prints and logs nothing (standard output may carry a JSON
// document), for the probe's own logs and the files whose refusal the caller
// reports: a refusal's text (SafeOpen's, without the line end) goes to
// `reason`. With anySize the size bound is not checked: a log is locked,
// emptied and rotated whatever its size, never read.
int SafeOpenQuiet(const std::string& path, int flags, int mode, std::string& reason, bool anySize = false);

// Why `path` fails CheckFileSecurity with these arguments, in words for the
// user ("it is a symbolic link", "it has 2097152 bytes, more than the
// 1048575 bytes allowed", "it does not exist"); empty when it passes.
// Logs nothing.
std::string FileSecurityProblem(const std::string& path, size_t sizeLimitMiB, bool checkGroupWrite);

// Reads a file of at most 1 MiB - 1 bytes in one read after CheckFileSecurity
// (1 MiB bound, reasons logged, group write refused) and the checked open of
// SafeOpen (whose refusal is logged, not printed). 0 with the bytes in
// content; 2 when refused, unreadable, too big or empty, with the reason in
// words in `problem` when given (FileSecurityProblem's, "it is empty", ...).
int ReadFileToString(const std::string& fileName, std::string& content, std::string* problem = nullptr);

// True when `path` exists, without following a final symbolic link (lstat).
bool PathExists(const std::string& path);

// Splits `text` at `delimiter`: empty pieces between delimiters and a leading
// empty piece stay, a delimiter at the end gives no trailing piece, the empty
// text gives none. After 4097 cuts the rest becomes the last piece.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter);

// Makes sure every directory in front of the last '/' of `path` exists,
// creating missing ones with mode 0700, parents first, and calling `created`
// (when given) with each directory made. At most depth-1 directories are
// created: a deeper gap fails before anything is made. True when the
// directory exists afterwards (also when `path` has no '/', or the text in
// front of it is empty or already exists, whatever its kind); false when
// depth <= 0, the gap is too deep or a mkdir fails.
bool MakeParentDirectories(const std::string& path, int depth,
                           const std::function<void(const std::string&)>& created = nullptr);
