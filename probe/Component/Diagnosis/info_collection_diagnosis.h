// Information collection of the fault diagnosis: where the result files go,
// the creation of their folder, the environment-check file, and the runner
// of outside programs whose output the diagnosis reads.
//
// Result files live in "tamrix_check/" below a result directory
// ("/var/log/" by default). For a user other than root every result
// directory is taken below that user's home directory.
#ifndef TAMRIX_INFO_COLLECTION_DIAGNOSIS_H
#define TAMRIX_INFO_COLLECTION_DIAGNOSIS_H

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// The result directory when the command names none, without a final "/"
// (GetDefaultResultRoot adds one).
constexpr const char* DEFAULT_RESULT_PATH = "/var/log";

// Depth handed to MakeDirNetworkByFile for the result folder.
constexpr int RESULT_DIRECTORY_DEPTH = 10;

// Why a result file or folder that failed the file security check (a soft
// link, another owner, writable by others; the run log names which) is
// left alone.
constexpr const char* FILE_CHECK_FAILED_TEXT = "it failed the file security check";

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
// after it passed its checks; SafeOpenResultFile, so a file with a second
// hard link is refused): true when all of it was written and the file
// closed. False for an empty path or content, an existing file that fails
// the file check, or a refused open or short write; a refused or failed
// file is also named, with the reason, in the warning set ("The result file
// <path> was not written: <reason>").
bool InfoDiagnosis(const std::string& content, const std::string& path);

// Seconds an outside program of the diagnosis may run before it is killed.
constexpr unsigned int EXECUTE_CMD_TIMEOUT_SECONDS = 60;

// What one run of an outside program gave (RunCommand).
struct CommandRun {
    std::string output;     // what ExecuteCmd returns
    bool started = false;   // the program was executed
    bool timedOut = false;  // killed at its deadline, or not started because that had passed
    bool stopped = false;   // killed, or not started, because a stop was requested
    bool outputCut = false; // the reading stopped at the piece limit
    int status = -1;        // its wait status, when started
};

// Runs program with args (no shell; standard error in the output when
// joinStandardError) and collects what it wrote: at most 1025 pieces, a
// piece being one line or a 1023-byte part of a longer line, each up to a
// NUL byte it holds. Past that the reading stops ("The command output
// exceeds the upper limit.", WARN). The program, with whatever it started
// in its process group, is killed after EXECUTE_CMD_TIMEOUT_SECONDS, by
// `deadline` when that is set and earlier, and on a stop request; what it
// wrote before is kept. Logged: "open pipe failed" (ERROR) when it could not
// be started, a kill at the deadline or on a stop (WARN).
CommandRun RunCommand(const std::string& program, const std::vector<std::string>& args, bool joinStandardError,
                      std::chrono::steady_clock::time_point deadline = {});

// Why a run gave no answer, for a message: "" when the program ended by
// itself with status 0 or its output was cut at the piece limit; else "it
// could not be started", "it did not end in time", "it was stopped by a stop
// request", "exit status <n>" or "it was ended by signal <n>".
std::string CommandFailure(const CommandRun& run);

// RunCommand's output: "" when the program could not be started.
std::string ExecuteCmd(const std::string& program, const std::vector<std::string>& args, bool joinStandardError);

// The network tool "xcnet_tool": where it lies, whether it may be run, and
// what it says about a card's traffic shaping, addresses and TLS
// certificate. Every query runs the tool through RunCommand (no shell,
// standard error joined) as: "-i", the card id, the query's options, "-g".
constexpr const char* XCNET_TOOL = "xcnet_tool";
constexpr const char* DEFAULT_XCNET_TOOL_DIR = "/usr/local/Tamrix/driver/tools/";

// Findings of the network checks; the network item's messages are keyed by
// them (with the device-management library's network health codes 1..7).
// XCNET_TOOL_FAILED is no finding of the network: a query the check needed
// gave no answer (XcnetTool names it).
enum NetworkCheckCode : int {
    XCNET_TOOL_FAILED = -1,
    NETWORK_CHECK_OK = 0,
    NETWORK_ADAPTER_LIMITED = 9,
    NETDETECT_IP_MISSING = 10,
    IP_ADDRESS_MISSING = 11,
    ERROR_PACKETS_INCREASE = 12,
    TLS_CERTIFICATE_MISSING = 13,
    SHAPING_RATE_UNREADABLE = 255,
};

// A run of the network tool that gave no answer: its arguments joined by
// blanks ("-i 0 -stat -g") and why.
struct XcnetFailure {
    std::string command;
    std::string reason;
};

// The runs of the network tool in one folder for one device. Each run ends
// by the device's deadline (a run due after it is not started) and on a stop
// request. A run that gives no answer (it could not be started, failed,
// was killed or did not end in time) is logged at ERROR as "xcnet_tool did
// not answer <command>: <reason>" and counted; the first one is kept to
// name the fault. Not shared between threads: the network item and its probe
// thread have one each.
class XcnetTool {
public:
    using Clock = std::chrono::steady_clock;

    struct Answer {
        std::string output; // what the tool printed, answered or not
        bool answered = false;
    };

    // Every run has EXECUTE_CMD_TIMEOUT_SECONDS of its own; with
    // boundSeconds not 0 it also ends by deadline, boundSeconds after the
    // device's checks began. A run that ran out names the limit that ended
    // it: "no answer within the <n> seconds allowed for the device" or "...
    // allowed for one run of the tool".
    explicit XcnetTool(std::string toolDir, Clock::time_point deadline = {}, unsigned int boundSeconds = 0);

    const std::string& Dir() const { return dir; }
    Clock::time_point Deadline() const { return deadline; }
    unsigned int BoundSeconds() const { return boundSeconds; }

    // "-h": answered when the tool ended by itself (a usage may end with a
    // non-zero status, which is not judged).
    Answer Help();
    // "-i", the card id, options, "-g": answered when the tool ended by
    // itself with status 0.
    Answer Query(int cardId, const std::vector<std::string>& options);
    // Notes an answer of Query whose content can not be read, as a run
    // without an answer.
    void NoteUnreadable(int cardId, const std::vector<std::string>& options, const std::string& reason);

    // Runs without an answer so far.
    size_t FailureCount() const { return failures; }
    // The first of them; an empty command when there was none.
    const XcnetFailure& FirstFailure() const { return first; }

private:
    Answer Run(const std::vector<std::string>& args, bool statusJudged);
    void NoteFailure(const std::vector<std::string>& args, const std::string& reason);

    std::string dir;
    Clock::time_point deadline;
    unsigned int boundSeconds;
    size_t failures = 0;
    XcnetFailure first;
};

// Capture group 1 of the first match of the ECMAScript pattern in text; ""
// when nothing matches, the group took no part or the pattern is invalid.
// The text is searched line by line (a match never spans a line break), and
// a line longer than MATCH_LINE_LIMIT bytes is passed over: the standard
// matcher recurses once per character and would run out of stack on a long
// run of tool output.
constexpr size_t MATCH_LINE_LIMIT = 4096;
std::string MatchFirstGroup(const std::string& text, const std::string& pattern);

// The tool's folder, ending in "/": "Driver_Install_Path_Param" of the
// driver's install-info file + "/driver/tools/", else
// DEFAULT_XCNET_TOOL_DIR (also when the file is unreadable, logged, or the
// folder exists and fails its check, logged).
std::string GetXcnetToolInstallPath();

// The tool file toolDir + XCNET_TOOL passes its check: 10 MiB, group
// write refused, reasons logged.
bool CheckXcnetToolFile(const std::string& toolDir);

// CheckXcnetToolFile, and the tool's "-h" output names "net_health". False
// also when "-h" gave no answer (noted by the tool).
bool IsXcnetToolUsable(XcnetTool& tool);

// "-shaping": NETWORK_CHECK_OK for a rate of at least 10000 (Mbit/s);
// NETWORK_ADAPTER_LIMITED for a lower rate, empty output or output without
// "["; SHAPING_RATE_UNREADABLE when the bracketed rate is no int;
// XCNET_TOOL_FAILED when the query gave no answer.
int CheckNetworkShaping(int cardId, XcnetTool& tool);

// "-ip" (and "-inet6" for ipv6): IP_ADDRESS_MISSING unless both labels are
// followed by a value; then "-netdetect" (and "-inet6"):
// NETDETECT_IP_MISSING unless "netdetect address: " is followed by one;
// else NETWORK_CHECK_OK. XCNET_TOOL_FAILED when a query gave no answer.
int DetectIpFamily(int cardId, XcnetTool& tool, const std::string& addressLabel, const std::string& maskLabel,
                   bool ipv6);

// IPv6 first; when that is incomplete, the IPv4 answer (logged when not
// NETWORK_CHECK_OK). A missing address is claimed only from answers:
// XCNET_TOOL_FAILED when neither family is complete and a query of either
// gave no answer.
int InfoDetectIP(int cardId, XcnetTool& tool);

// "-tls": NETWORK_CHECK_OK when the output names "tls", else
// TLS_CERTIFICATE_MISSING; XCNET_TOOL_FAILED when it gave no answer.
int CheckTlsCertificate(int cardId, XcnetTool& tool);

// How InfoCollection opens the network information file.
enum class NetworkFileMode { TRUNCATE, APPEND };

// Writes the card's section into the network information file below
// resultDir (see VerifyNetworkFilePath; created mode 0600, emptied or
// appended to as mode says): the card id, the IPv4 output (else the IPv6
// output, else "The ip information is empty.\n"), the "-stat" output (else
// "The packet information is empty.\n") and the "-tls" output (else "The
// TLS information is empty.\n"), each as the tool printed it, answered or
// not. True when all of it was written and the file closed; false (logged)
// for a refused path or open, or a short write. The open is
// SafeOpenResultFile's, and a refused file is named in the warning set as
// InfoDiagnosis does.
bool InfoCollection(int cardId, const std::string& resultDir, XcnetTool& tool, NetworkFileMode mode);

#endif
