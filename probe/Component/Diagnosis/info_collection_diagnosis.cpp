/*
 * Runs the xcnet_tool command line program for a card, turns its text output into check verdicts,
 * and writes results below a tamrix_check folder. A query goes from XcnetTool::Query through Run
 * to RunCommand, whose collector bounds the output; CommandFailure then decides whether the tool
 * answered, and MatchFirstGroup picks values out of the text. An XcnetTool carries the deadline
 * and the failure notes across the queries made with it, so one object links the checks of a
 * device. Result paths are built first, with the home directory in front for users other than
 * root, and an existing file has to pass the security check before it is opened for writing. An
 * empty path stands for "no usable location" throughout.
 */
#include "Component/Diagnosis/info_collection_diagnosis.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Middleware/Compatibility/mid_compatibility_getversion.h"
#include "Common/program_runner.h"
#include "Common/result_code.h"
#include "Common/security_check.h"
#include "Utils/stop_request.h"
#include "Utils/utils.h"

namespace {

const char* const CHECK_FOLDER = "tamrix_check/";
constexpr size_t RESULT_FILE_LIMIT_MIB = 100;
const char* const RESULT_FILE_WRITE_FAILED = "the write failed";

constexpr size_t TOOL_FILE_LIMIT_MIB = 10;
constexpr long MIN_UNLIMITED_RATE = 10000;

// Together with PIECE_BYTES this bounds the kept output: 1025 pieces of at most 1023 bytes are
// 1,048,575 bytes.
constexpr size_t MAX_OUTPUT_PIECES = 1025;
constexpr size_t PIECE_BYTES = 1023;
constexpr size_t PIPE_READ_SIZE = 4096;

// Says where the user looks (the warnings after the text output, or in the
// JSON document) that a result file was left unwritten, and why.
void WarnResultFileNotWritten(const std::string& path, const std::string& reason)
{
    AddWarning("The result file " + path + " was not written: " + reason);
}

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
    // Root keeps dir unchanged. For others the two strings are joined without a separator, so dir
    // has to begin with a slash: home "/h" and dir "/out" give "/h/out".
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
    // A relative directory yields no path at all, because prefixing it with the home directory
    // would fuse the two names.
    if (!IsAbsolute(dir)) {
        return "";
    }
    std::string path = dir;
    if (!BelowHome(path)) {
        return "";
    }
    // The slash is added only where it is missing, so "/out" and "/out/" lead to the same file.
    // The test looks at path after the home directory was put in front.
    return path + (EndsWithSlash(path) ? "" : "/") + CHECK_FOLDER + name;
}

// The program's output cut as a line reader sees it: pieces that end at a
// newline or after PIECE_BYTES bytes, each kept up to the first NUL it
// holds; the piece after the last one kept stops the reading.
class PieceCollector {
public:
    // Takes the next chunk of output; the state lives in the members, so a piece may span several
    // chunks. Returns false to end the reading once a byte would open piece 1026. Output that
    // fills exactly 1025 pieces is therefore not reported as exceeded.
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
            // Once a NUL is seen, the rest of the piece is dropped, its newline included:
            // "ab\0cd\nef" is kept as "abef". The dropped bytes still count towards pieceLength,
            // so the piece boundaries do not shift.
            pieceCut = pieceCut || c == '\0';
            if (!pieceCut) {
                text.push_back(c);
            }
            ++pieceLength;
            // A length of 0 marks that the next byte opens a new piece; the piece is not counted
            // until that byte arrives.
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

// Writes all of text to fd; false at the first failed write.
bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        // A signal that interrupts the write before any byte went out is no failure; the same
        // remainder is tried again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 counts as failure too, since retrying without progress could loop forever.
        if (written <= 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// The tool's arguments for a query of the card.
std::vector<std::string> QueryArguments(int cardId, const std::vector<std::string>& options)
{
    // For card 3 and the option -tls the result is "-i 3 -tls -g". NoteUnreadable builds its text
    // through the same function, so its notes name the command as it was run.
    std::vector<std::string> args{"-i", std::to_string(cardId)};
    args.insert(args.end(), options.begin(), options.end());
    args.emplace_back("-g");
    return args;
}

// The first group of label followed by one or more non-blank characters.
std::string ValueAfter(const std::string& output, const std::string& label)
{
    // The label goes into the regular expression unescaped, so it must hold no special characters.
    // The value has to follow it directly: with "prefix_length:" the line "prefix_length:64" gives
    // "64", while a blank after the colon gives an empty result.
    return MatchFirstGroup(output, label + "(\\S+)");
}

} // namespace

std::string GetDefaultResultRoot()
{
    std::string root = std::string(DEFAULT_RESULT_PATH) + "/";
    return BelowHome(root) ? root : "";
}

std::string GetDefaultResultDirectory()
{
    const std::string root = GetDefaultResultRoot();
    return root.empty() ? "" : root + CHECK_FOLDER;
}

// Builds the folder that CheckFolderFile puts its files in, so both must join the parts alike: for
// a user with home "/h", "/out" becomes "/h/out/tamrix_check/".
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
    // A file that does not exist yet has nothing to check and its path is returned as usable. An
    // empty result thus means either that no path could be built or that the existing file was
    // refused; InfoCollection tells the two apart.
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
        WarnResultFileNotWritten(path, FILE_CHECK_FAILED_TEXT);
        return false;
    }
    // Empty content returns before the open, because O_TRUNC would otherwise wipe an existing
    // result file.
    if (content.empty()) {
        return false;
    }
    std::string reason;
    const int fd = SafeOpenResultFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600, reason);
    if (fd < 0) {
        TLOG_ERROR << "The diagnosis file was not opened: " << reason;
        WarnResultFileNotWritten(path, reason);
        return false;
    }
    const bool written = WriteAll(fd, content);
    // The close stands first in the condition so that the descriptor is released even after a
    // failed write. A failing close counts as a failed write, as an error may be reported only
    // then.
    if (!(close(fd) == 0 && written)) {
        WarnResultFileNotWritten(path, RESULT_FILE_WRITE_FAILED);
        return false;
    }
    return true;
}

CommandRun RunCommand(const std::string& program, const std::vector<std::string>& args, bool joinStandardError,
                      std::chrono::steady_clock::time_point deadline)
{
    PieceCollector collector;
    Common::ProgramOptions options;
    options.joinStandardError = joinStandardError;
    options.timeoutSeconds = EXECUTE_CMD_TIMEOUT_SECONDS;
    options.deadline = deadline;
    options.readSize = PIPE_READ_SIZE;
    options.stopRequested = Utils::IsStopRequested;
    // The collector is captured by reference and fills up while the program runs, so its text can
    // be moved out only after this call has returned.
    const Common::ProgramRun run = Common::RunProgram(
        program, args, options, [&collector](const char* bytes, size_t count) { return collector.Add(bytes, count); });
    CommandRun result;
    result.started = run.started;
    result.timedOut = run.timedOut;
    result.stopped = run.stopped;
    result.outputCut = collector.exceeded;
    result.status = run.status;
    result.output = std::move(collector.text);
    // A stop is reported alone: the return keeps the start and timeout messages below from being
    // logged for a run that was ended on request.
    if (run.stopped) {
        TLOG_WARN << program << " was stopped by a stop request.";
        return result;
    }
    // A run can time out without having started, for instance when the deadline has already
    // passed; that case is left to the timeout message.
    if (!run.started && !run.timedOut) {
        TLOG_ERROR << "open pipe failed\n";
        return result;
    }
    if (collector.exceeded) {
        TLOG_WARN << "The command output exceeds the upper limit.";
    }
    if (run.timedOut) {
        TLOG_WARN << program << " did not end in time and was stopped.";
    }
    return result;
}

// Returns an empty text for a run that counts as answered. The order matters: status is meaningful
// only for a program that started and was neither stopped nor timed out, so those cases are
// settled before it is read.
std::string CommandFailure(const CommandRun& run)
{
    if (run.stopped) {
        return "it was stopped by a stop request";
    }
    if (run.timedOut) {
        return "it did not end in time";
    }
    if (!run.started) {
        return "it could not be started";
    }
    // Output cut at the collector's limit counts as an answer whatever the status, because the
    // reading was ended from this side.
    if (run.outputCut || (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)) {
        return "";
    }
    if (WIFEXITED(run.status)) {
        return "exit status " + std::to_string(WEXITSTATUS(run.status));
    }
    if (WIFSIGNALED(run.status)) {
        return "it was ended by signal " + std::to_string(WTERMSIG(run.status));
    }
    return "it could not be waited for";
}

// Passes on the output alone, so a caller cannot tell a failed run from one that printed little or
// nothing. Use RunCommand with CommandFailure where that matters.
std::string ExecuteCmd(const std::string& program, const std::vector<std::string>& args, bool joinStandardError)
{
    return RunCommand(program, args, joinStandardError).output;
}

// A bound of 0 seconds means no device limit: the passed deadline is replaced by a default time
// point, and Run then never names the device's limit as the cause of a timeout.
XcnetTool::XcnetTool(std::string toolDir, Clock::time_point deadlineValue, unsigned int boundSecondsValue)
    : dir(std::move(toolDir)), deadline(boundSecondsValue == 0 ? Clock::time_point{} : deadlineValue),
      boundSeconds(boundSecondsValue)
{
}

XcnetTool::Answer XcnetTool::Help()
{
    // The exit status is not judged here, so a tool that prints its help and exits with a nonzero
    // status has still answered.
    return Run({"-h"}, false);
}

XcnetTool::Answer XcnetTool::Query(int cardId, const std::vector<std::string>& options)
{
    return Run(QueryArguments(cardId, options), true);
}

void XcnetTool::NoteUnreadable(int cardId, const std::vector<std::string>& options, const std::string& reason)
{
    NoteFailure(QueryArguments(cardId, options), reason);
}

XcnetTool::Answer XcnetTool::Run(const std::vector<std::string>& args, bool statusJudged)
{
    // The run ends by the earlier of its own limit and the device's
    // deadline: a run that times out names the one that ended it.
    const bool deviceLimitFirst =
        boundSeconds != 0 && deadline <= Clock::now() + std::chrono::seconds(EXECUTE_CMD_TIMEOUT_SECONDS);
    // The comparison above must come before this call, since the clock has moved on by the time it
    // returns. Standard error is joined, so the tool's error messages are part of the output too.
    const CommandRun run = RunCommand(dir + XCNET_TOOL, args, true, deadline);
    Answer answer;
    answer.output = run.output;
    std::string reason = CommandFailure(run);
    // Without status judgement only a failed start, a timeout or a stop remains a failure.
    if (!statusJudged && run.started && !run.timedOut && !run.stopped) {
        reason.clear();
    }
    if (run.timedOut) {
        reason = deviceLimitFirst
                     ? "no answer within the " + std::to_string(boundSeconds) + " seconds allowed for the device"
                     : "no answer within the " + std::to_string(EXECUTE_CMD_TIMEOUT_SECONDS) +
                           " seconds allowed for one run of the tool";
    }
    // The output is handed over even when this is false, so callers that need a complete answer
    // have to test answered first.
    answer.answered = reason.empty();
    if (!answer.answered) {
        NoteFailure(args, reason);
    }
    return answer;
}

void XcnetTool::NoteFailure(const std::vector<std::string>& args, const std::string& reason)
{
    std::string command;
    for (const std::string& arg : args) {
        command += (command.empty() ? "" : " ") + arg;
    }
    TLOG_ERROR << XCNET_TOOL << " did not answer " << command << ": " << reason;
    // Each failure is counted, but only the first command and reason are kept; later ones appear
    // in the log alone.
    if (failures++ == 0) {
        first = {command, reason};
    }
}

// Searches line by line, so a match cannot run across a newline, and the first matching line
// decides. An empty result may mean no match, an empty group, a pattern without a group or an
// invalid pattern; the last is also logged.
std::string MatchFirstGroup(const std::string& text, const std::string& pattern)
{
    try {
        const std::regex expression(pattern, std::regex::ECMAScript);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end;
            // Longer lines are skipped, not shortened, so a value in such a line is not found.
            // This bounds the input that one regex search has to work through.
            if (end - start <= MATCH_LINE_LIMIT) {
                std::smatch match;
                const std::string line = text.substr(start, end - start);
                if (std::regex_search(line, match, expression)) {
                    return match.size() > 1 && match[1].matched ? match[1].str() : "";
                }
            }
            start = end + 1;
        }
    } catch (const std::exception& e) {
        TLOG_ERROR << "MatchFirstGroup failed (" << e.what() << ") for the pattern " << pattern;
    }
    return "";
}

std::string GetXcnetToolInstallPath()
{
    std::string infoFile;
    GetDriverInstallPath2(infoFile);
    KeyValueMap values;
    const int read = MidReadKeyValueFile(infoFile, values);
    // An unresolved result is let through as well, and the lookup below decides whether the
    // install path is there.
    if (read != RESULT_OK && read != RESULT_UNRESOLVED) {
        TLOG_WARN << "The driver install result obtain failed, use default path.";
        return DEFAULT_XCNET_TOOL_DIR;
    }
    const auto installed = values.find(DRIVER_INSTALL_PATH_KEY);
    if (installed == values.end()) {
        return DEFAULT_XCNET_TOOL_DIR;
    }
    const std::string dir = installed->second + "/driver/tools/";
    // The fallback applies to an existing directory that fails the check. One that does not exist
    // is returned as it is, and CheckXcnetToolFile later looks at the tool file itself.
    if (PathExists(dir) && !CheckFileSecurity(dir, RESULT_FILE_LIMIT_MIB, false, false)) {
        TLOG_WARN << "The xcnet_tool install result obtain failed, use default path.";
        return DEFAULT_XCNET_TOOL_DIR;
    }
    return dir;
}

bool CheckXcnetToolFile(const std::string& toolDir)
{
    return CheckFileSecurity(toolDir + XCNET_TOOL, TOOL_FILE_LIMIT_MIB, true, true);
}

bool IsXcnetToolUsable(XcnetTool& tool)
{
    // The order keeps the tool from being run before its file has passed the check. The help text
    // must mention net_health; the answered flag is not consulted.
    return CheckXcnetToolFile(tool.Dir()) && tool.Help().output.find("net_health") != std::string::npos;
}

// Reads the rate between the first '[' and the first 'M' of the output. For "[10000 Mbps]" start
// is 1 and the M is at 7, so five characters, "10000", are taken and the card counts as not
// limited; 9999 would count as limited.
int CheckNetworkShaping(int cardId, XcnetTool& tool)
{
    const XcnetTool::Answer answer = tool.Query(cardId, {"-shaping"});
    if (!answer.answered) {
        return XCNET_TOOL_FAILED;
    }
    const std::string& output = answer.output;
    const size_t bracket = output.find('[');
    if (bracket == std::string::npos) {
        return NETWORK_ADAPTER_LIMITED;
    }
    const size_t start = bracket + 1;
    const size_t unit = output.find('M');
    std::string rate;
    // With no M, or one in front of the bracket, everything after the bracket is taken and strtol
    // stops at the first character that is no digit. Otherwise the character before the M is left
    // out as the separator. If nothing remains, rate stays empty and ends as unreadable.
    if (unit == std::string::npos || unit < start) {
        rate = output.substr(start);
    } else if (unit > start + 1) {
        rate = output.substr(start, unit - 1 - start);
    }
    // strtol sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would look like an error.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(rate.c_str(), &end, 10);
    if (end == rate.c_str() || errno != 0 || value < INT_MIN || value > INT_MAX) {
        return SHAPING_RATE_UNREADABLE;
    }
    return value < MIN_UNLIMITED_RATE ? NETWORK_ADAPTER_LIMITED : NETWORK_CHECK_OK;
}

int DetectIpFamily(int cardId, XcnetTool& tool, const std::string& addressLabel, const std::string& maskLabel,
                   bool ipv6)
{
    std::vector<std::string> options{"-ip"};
    if (ipv6) {
        options.emplace_back("-inet6");
    }
    const XcnetTool::Answer addresses = tool.Query(cardId, options);
    if (!addresses.answered) {
        return XCNET_TOOL_FAILED;
    }
    const std::string& text = addresses.output;
    // Both the address and the mask have to be present; without them the netdetect query is not
    // made.
    if (text.empty() || ValueAfter(text, addressLabel).empty() || ValueAfter(text, maskLabel).empty()) {
        return IP_ADDRESS_MISSING;
    }
    // Only the first option is replaced, so -inet6 stays in place and the second query concerns
    // the same address family.
    options[0] = "-netdetect";
    const XcnetTool::Answer detect = tool.Query(cardId, options);
    if (!detect.answered) {
        return XCNET_TOOL_FAILED;
    }
    if (detect.output.empty() || ValueAfter(detect.output, "netdetect address: ").empty()) {
        return NETDETECT_IP_MISSING;
    }
    return NETWORK_CHECK_OK;
}

// One working family is enough, and IPv4 is queried only when IPv6 is not in order.
int InfoDetectIP(int cardId, XcnetTool& tool)
{
    const int ipv6 = DetectIpFamily(cardId, tool, "ipv6_address:", "prefix_length:", true);
    if (ipv6 == NETWORK_CHECK_OK) {
        return NETWORK_CHECK_OK;
    }
    const int ipv4 = DetectIpFamily(cardId, tool, "ipaddr:", "netmask:", false);
    if (ipv4 == NETWORK_CHECK_OK) {
        return NETWORK_CHECK_OK;
    }
    // A failed query in either family outranks a missing address, since the state of that family
    // is then unknown.
    if (ipv6 == XCNET_TOOL_FAILED || ipv4 == XCNET_TOOL_FAILED) {
        return XCNET_TOOL_FAILED;
    }
    TLOG_WARN << "InfoDetectIP: check ipv4 and ipv6 all not ok:" << ipv4;
    // When both families were answered but neither is in order, the IPv4 verdict is returned: a
    // missing IPv6 netdetect address with a missing IPv4 address gives IP_ADDRESS_MISSING.
    return ipv4;
}

int CheckTlsCertificate(int cardId, XcnetTool& tool)
{
    const XcnetTool::Answer answer = tool.Query(cardId, {"-tls"});
    if (!answer.answered) {
        return XCNET_TOOL_FAILED;
    }
    return answer.output.find("tls") != std::string::npos ? NETWORK_CHECK_OK : TLS_CERTIFICATE_MISSING;
}

bool InfoCollection(int cardId, const std::string& resultDir, XcnetTool& tool, NetworkFileMode mode)
{
    const std::string path = VerifyNetworkFilePath(resultDir);
    if (path.empty()) {
        TLOG_ERROR << "The network file path does not exist.";
        // The path is built again without the check: if it is not empty, the existing file was
        // refused and the user is told which one.
        const std::string refused = GetNetworkFilePath(resultDir);
        if (!refused.empty()) {
            WarnResultFileNotWritten(refused, FILE_CHECK_FAILED_TEXT);
        }
        return false;
    }
    // A failed query does not end the collection. It is noted in the tool, and whatever output it
    // left is used; empty output is replaced by a placeholder sentence below.
    const std::string ipv4 = tool.Query(cardId, {"-ip"}).output;
    const std::string ipv6 = tool.Query(cardId, {"-ip", "-inet6"}).output;
    const std::string statistics = tool.Query(cardId, {"-stat"}).output;
    const std::string tls = tool.Query(cardId, {"-tls"}).output;
    // IPv6 text is used only when the IPv4 query printed nothing, so a section holds one of the
    // two.
    const std::string ip = !ipv4.empty() ? ipv4 : (!ipv6.empty() ? ipv6 : "The ip information is empty.\n");
    const std::string section = std::to_string(cardId) + ip +
                                (statistics.empty() ? "The packet information is empty.\n" : statistics) +
                                (tls.empty() ? "The TLS information is empty.\n" : tls);
    // TRUNCATE starts the file over, while the other mode adds the section behind those already
    // written. A caller collecting several cards in one file must therefore not truncate after the
    // first.
    const int flags = O_WRONLY | O_CREAT | (mode == NetworkFileMode::TRUNCATE ? O_TRUNC : O_APPEND);
    std::string reason;
    const int fd = SafeOpenResultFile(path, flags, 0600, reason);
    if (fd < 0) {
        TLOG_WARN << "Open networkFilePath failed, please check the permission of path: " << path;
        WarnResultFileNotWritten(path, reason);
        return false;
    }
    if (!WriteAll(fd, section)) {
        close(fd);
        return false;
    }
    return close(fd) == 0;
}
