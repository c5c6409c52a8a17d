#include "Component/Diagnosis/info_collection_diagnosis.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "Common/log.h"
#include "Middleware/Compatibility/mid_compatibility_getversion.h"
#include "Common/program_runner.h"
#include "Common/security_check.h"
#include "Utils/utils.h"

namespace {

const char* const DEFAULT_RESULT_ROOT = "/var/log/";
const char* const CHECK_FOLDER = "tamrix_check/";
constexpr size_t RESULT_FILE_LIMIT_MIB = 100;

constexpr size_t MAX_OUTPUT_PIECES = 1025;
constexpr size_t PIECE_BYTES = 1023;
constexpr size_t PIPE_READ_SIZE = 4096;

bool EndsWithSlash(const std::string& text)
{
    return !text.empty() && text.back() == '/';
}

bool IsAbsolute(const std::string& text)
{
    return !text.empty() && text.front() == '/';
}

// The home directory in front of dir for a user other than root; false
// when that user's home directory is unknown.
bool BelowHome(std::string& dir)
{
    if (geteuid() == 0) {
        return true;
    }
    std::string home;
    if (!MidGetEffectiveUserHome(home) || home.empty()) {
        return false;
    }
    dir = home + dir;
    return true;
}

std::string CheckFolderFile(const std::string& dir, const char* name)
{
    if (!IsAbsolute(dir)) {
        return "";
    }
    std::string path = dir;
    if (!BelowHome(path)) {
        return "";
    }
    return path + (EndsWithSlash(path) ? "" : "/") + CHECK_FOLDER + name;
}

// The program's output cut as a line reader sees it: pieces that end at a
// newline or after PIECE_BYTES bytes, each kept up to the first NUL it
// holds; the piece after the last one kept stops the reading.
class PieceCollector {
public:
    bool Add(const char* bytes, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            if (pieceLength == 0) {
                if (pieces == MAX_OUTPUT_PIECES) {
                    exceeded = true;
                    return false;
                }
                ++pieces;
                pieceCut = false;
            }
            const char c = bytes[i];
            pieceCut = pieceCut || c == '\0';
            if (!pieceCut) {
                text.push_back(c);
            }
            ++pieceLength;
            if (c == '\n' || pieceLength == PIECE_BYTES) {
                pieceLength = 0;
            }
        }
        return true;
    }

    std::string text;
    bool exceeded = false;

private:
    size_t pieces = 0;
    size_t pieceLength = 0;
    bool pieceCut = false;
};

} // namespace

std::string GetDefaultResultRoot()
{
    std::string root = DEFAULT_RESULT_ROOT;
    return BelowHome(root) ? root : "";
}

std::string GetDefaultResultDirectory()
{
    const std::string root = GetDefaultResultRoot();
    return root.empty() ? "" : root + CHECK_FOLDER;
}

std::string GetResultDirectory(const std::string& dir)
{
    if (!IsAbsolute(dir)) {
        return "";
    }
    std::string folder = dir + (EndsWithSlash(dir) ? "" : "/") + CHECK_FOLDER;
    return BelowHome(folder) ? folder : "";
}

std::string GetNetworkFilePath(const std::string& dir)
{
    return CheckFolderFile(dir, NETWORK_INFORMATION_FILE);
}

std::string GetEnvironmentCheckFilePath(const std::string& dir)
{
    return CheckFolderFile(dir, ENVIRONMENT_CHECK_FILE);
}

bool MakeDirNetworkByFile(const std::string& path, int depth)
{
    return MakeParentDirectories(path, depth, [](const std::string&) {
        TLOG_NAMED(Common::LEVEL_INFO, "MakeDirNetworkByFile") << "create result directory success";
    });
}

std::string VerifyNetworkFilePath(const std::string& dir)
{
    const std::string path = GetNetworkFilePath(dir);
    if (path.empty() || !PathExists(path)) {
        return path;
    }
    if (!CheckFileSecurity(path, RESULT_FILE_LIMIT_MIB, false, false)) {
        TLOG_ERROR << "network information collection path check failed.";
        return "";
    }
    return path;
}

bool InfoDiagnosis(const std::string& content, const std::string& path)
{
    if (path.empty()) {
        TLOG_ERROR << "The diagnosis file path does not exist.";
        return false;
    }
    if (PathExists(path) && !CheckFileSecurity(path, RESULT_FILE_LIMIT_MIB, false, false)) {
        TLOG_ERROR << "diagnosis result path check failed.";
        return false;
    }
    if (content.empty()) {
        return false;
    }
    const int fd = SafeOpen(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return close(fd) == 0;
}

std::string ExecuteCmd(const std::string& program, const std::vector<std::string>& args, bool joinStandardError)
{
    PieceCollector collector;
    Common::ProgramOptions options;
    options.joinStandardError = joinStandardError;
    options.timeoutSeconds = EXECUTE_CMD_TIMEOUT_SECONDS;
    options.readSize = PIPE_READ_SIZE;
    const Common::ProgramRun run = Common::RunProgram(
        program, args, options, [&collector](const char* bytes, size_t count) { return collector.Add(bytes, count); });
    if (!run.started) {
        TLOG_ERROR << "open pipe failed\n";
        return "";
    }
    if (collector.exceeded) {
        TLOG_WARN << "The command output exceeds the upper limit.";
    }
    if (run.timedOut) {
        TLOG_WARN << "The command did not end within " << EXECUTE_CMD_TIMEOUT_SECONDS << " seconds and was stopped.";
    }
    return collector.text;
}
