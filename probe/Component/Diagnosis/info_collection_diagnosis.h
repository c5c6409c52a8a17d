// Information collection of the fault diagnosis: where the result files go,
// the creation of their folder, the environment-check file, and the runner
// of outside programs whose output the diagnosis reads.
//
// Result files live in "tamrix_check/" below a result directory
// ("/var/log/" by default). For a user other than root every result
// directory is taken below that user's home directory.
#ifndef TAMRIX_INFO_COLLECTION_DIAGNOSIS_H
#define TAMRIX_INFO_COLLECTION_DIAGNOSIS_H

#include <string>
#include <vector>

// Depth handed to MakeDirNetworkByFile for the result folder.
constexpr int RESULT_DIRECTORY_DEPTH = 10;

// The files of the check folder.
constexpr const char* NETWORK_INFORMATION_FILE = "npu_network_information.txt";
constexpr const char* ENVIRONMENT_CHECK_FILE = "environment_check_before.txt";

// "/var/log/" for the effective user 0; otherwise the user's home directory
// followed by "/var/log/"; "" when the home directory is unknown.
std::string GetDefaultResultRoot();

// The check folder below GetDefaultResultRoot, ending in "/"; "" when the
// root is unknown.
std::string GetDefaultResultDirectory();

// The check folder of a result directory, ending in "/": dir + "tamrix_check/"
// (dir + "/tamrix_check/" when dir does not end in "/"), with the home
// directory in front for a user other than root. "" for an empty or
// relative dir, or an unknown home directory.
std::string GetResultDirectory(const std::string& dir);

// dir (home directory in front for a user other than root), then
// "tamrix_check/npu_network_information.txt" or
// "tamrix_check/environment_check_before.txt" ("/" in between when dir
// does not end in one). "" for an empty or relative dir.
std::string GetNetworkFilePath(const std::string& dir);
std::string GetEnvironmentCheckFilePath(const std::string& dir);

// Creates the missing directories in front of the last "/" of path, mode
// 0700, parents first, logging "create result directory success" for each
// (see MakeParentDirectories). True when they all exist afterwards.
bool MakeDirNetworkByFile(const std::string& path, int depth);

// GetNetworkFilePath(dir) when that file does not exist yet or passes the
// file check (100 MiB, group write allowed); "" otherwise (logged).
std::string VerifyNetworkFilePath(const std::string& dir);

// Writes content into the file at path (created mode 0600, or emptied
// after it passed its checks): true when all of it was written and the
// file closed. False for an empty path or content, an existing file that
// fails the file check, or a refused open or short write.
bool InfoDiagnosis(const std::string& content, const std::string& path);

// Seconds an outside program of the diagnosis may run before it is killed.
constexpr unsigned int EXECUTE_CMD_TIMEOUT_SECONDS = 60;

// Runs program with args (no shell; standard error in the output when
// joinStandardError) and returns what it wrote: at most 1025 pieces, a
// piece being one line or a 1023-byte part of a longer line, each up to a
// NUL byte it holds. Past that the reading stops ("The command output
// exceeds the upper limit.", WARN). A program still running after
// EXECUTE_CMD_TIMEOUT_SECONDS is killed; what it wrote before is returned.
// "" when the program could not be started ("open pipe failed", ERROR).
std::string ExecuteCmd(const std::string& program, const std::vector<std::string>& args, bool joinStandardError);

#endif
