#include "Cli/CliParser/cli_parser2.h"

#include <semaphore.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <boost/regex.hpp>

#include "Cli/CliCmdProc/cli_output_common.h"
#include "Cli/CliParser/option_reader.h"
#include "Common/error_info.h"
#include "Common/immortal.h"
#include "Common/log.h"
#include "Common/log_rotator.h"
#include "Common/operation_log.h"
#include "Common/program_runner.h"
#include "Common/signals_held.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/chip.h"
#include "Middleware/DynamicLib/tmc_manager.h"
#include "oplog/oplog.h"
#include "Utils/bounded_call.h"
#include "Utils/stop_request.h"
#include "Utils/utils.h"

namespace {

std::atomic<bool> CommandSucceeded{false};
// The standard descriptors that the caller closed, bit n for descriptor n:
// noted at start, before any thread, and only read afterwards.
std::atomic<int> ClosedByCaller{0};
// Set by the first signal, which alone announces itself and waits: a second
// SIGPIPE caused by the announcement on a closed pipe stays quiet.
std::atomic<bool> SignalAnnounced{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs lock-free flags");

// The last word of the operation log when a stop signal ends the process
// (a second one, or with "-p" any one before the power test's own
// handlers): the handler posts the signal to a thread that writes "Failed"
// (unless the command has written its outcome) and then ends the process by
// the signal's default action. Never destroyed: the thread waits on it until
// the process ends.
sem_t LastWordPosted;
std::atomic<bool> LastWordWriterReady{false};
std::atomic<int> LastWordSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free flags");

// The outcome record is written once: by the command, or by that thread.
// Whoever holds the mutex writes it (claim and write are one step); the
// thread waits for a write in hand at most WRITE_IN_HAND_WAIT. Both outlive
// the static destructors: a signal may come while they run.
struct Outcome {
    std::timed_mutex mutex;
    bool written = false; // guarded by mutex
};
Outcome& TheOutcome()
{
    static Common::Immortal<Outcome> outcome;
    return outcome.Get();
}

std::vector<std::string>& UnsupportedCommandList()
{
    static std::vector<std::string> commands;
    return commands;
}

// A record waits for its log's lock Utils::STOP_GRACE at most, then is
// written: the last word waits for a write in hand that long and a second
// more.
constexpr std::chrono::seconds WRITE_IN_HAND_WAIT = Utils::STOP_GRACE + std::chrono::seconds(1);

constexpr int MIN_ARGC = 2;
constexpr int MAX_ARGC = 50;
constexpr size_t MAX_ECHOED_ARGS = 64;
constexpr size_t MAX_COMMAND_LINE_LENGTH = 4096;

const char* const POWER_TEST_ARG = "-p";
const char* const EXECUTING = "Executing";
// Ends a command line shortened to fit its operation-log record.
const char* const CUT_MARK = "...(cut from ";
const char* const CUT_MARK_END = " characters)]";
const char* const ABNORMAL_LOG_TEXT = "The log is abnormal. Check the log status!";
const char* const UNSUPPORTED_MESSAGE =
    "The command is not supported on this series. Please enter the supported commands!\n\n";
const char* const INVALID_MESSAGE = "The command is invalid. Check the entered command!\n\n";

// ASCII letters and digits, blank, ",", "-", "/" and "_".
bool IsAllowedArgumentCharacter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == ',' ||
           c == '-' || c == '/' || c == '_';
}

bool AreArgumentsAllowed(const std::vector<std::string>& args)
{
    for (const std::string& arg : args) {
        for (const char c : arg) {
            if (!IsAllowedArgumentCharacter(static_cast<unsigned char>(c))) {
                return false;
            }
        }
    }
    return true;
}

// Fits the echoed command line into an operation-log record whose other
// parts take `used` bytes: a line that does not fit is cut, marked with its
// full length and closed with "]", and false is returned.
bool FitCommandLineToRecord(std::string& line, size_t used)
{
    // Bytes a record may hold before its newline.
    constexpr size_t recordLimit = oplog::LINE_LIMIT - 1;
    const size_t room = used < recordLimit ? recordLimit - used : 0;
    if (line.size() <= room) {
        return true;
    }
    const std::string mark = CUT_MARK + std::to_string(line.size()) + CUT_MARK_END;
    line.resize(room > mark.size() ? room - mark.size() : 0);
    line += mark;
    return false;
}

// Ends the process by the default action of signalNumber, from a thread or
// from the signal's own handler (where the signal is blocked until the
// handler returns: it is unblocked here), and with it the outside programs
// that it runs. Async-signal-safe.
void EndBySignal(int signalNumber)
{
    Common::EndAllPrograms();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    (void)sigaction(signalNumber, &action, nullptr);
    (void)raise(signalNumber);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    (void)pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Still here only when another handler took the signal's place since:
    // the process ends all the same.
    _exit(128 + signalNumber);
}

// Writes the outcome record of the command line unless it is written.
void WriteOutcomeLocked(Outcome& outcome, const std::string& commandLine, bool succeeded)
{
    if (outcome.written) {
        return;
    }
    {
        Common::OperationLog record;
        record.Stream() << commandLine << (succeeded ? "Success" : "Failed");
    }
    outcome.written = true;
}

// The command's outcome record. A stop signal that came to end the process
// while it was written ends it now.
void WriteOutcome(const std::string& commandLine, bool succeeded)
{
    Outcome& outcome = TheOutcome();
    {
        const std::lock_guard<std::timed_mutex> lock(outcome.mutex);
        WriteOutcomeLocked(outcome, commandLine, succeeded);
    }
    if (const int signalNumber = LastWordSignal.load()) {
        EndBySignal(signalNumber);
    }
}

// The last word: "Failed" unless the outcome is written; a write in hand is
// waited for at most WRITE_IN_HAND_WAIT. The mutex stays held: the process
// ends next.
void WriteLastWord(const std::string& commandLine)
{
    Outcome& outcome = TheOutcome();
    if (!outcome.mutex.try_lock_for(WRITE_IN_HAND_WAIT)) {
        TLOG_WARN << "The outcome of the command line was not written within " << WRITE_IN_HAND_WAIT.count()
                  << " s; the process ends without it.";
        return;
    }
    WriteOutcomeLocked(outcome, commandLine, false);
}

// The thread of the last word (see LastWordPosted).
void StartLastWordWriter(const std::string& commandLine)
{
    if (LastWordWriterReady || sem_init(&LastWordPosted, 0, 0) != 0) {
        return;
    }
    try {
        std::thread([commandLine] {
            while (sem_wait(&LastWordPosted) != 0) {
                if (errno != EINTR) {
                    return;
                }
            }
            // The programs it runs end with the process, now rather than
            // after the last word.
            Common::EndAllPrograms();
            WriteLastWord(commandLine);
            EndBySignal(LastWordSignal.load());
        }).detach();
        LastWordWriterReady = true;
    } catch (const std::system_error& e) {
        TLOG_WARN << "No last word for the operation log: " << e.what();
    }
}

// A stop signal that ends the process: handed to the last-word thread, or,
// without it, ended at once. Async-signal-safe.
void EndAfterLastWord(int signalNumber)
{
    if (LastWordWriterReady) {
        LastWordSignal = signalNumber;
        (void)sem_post(&LastWordPosted);
    } else {
        EndBySignal(signalNumber);
    }
}

// Flushes standard output: true when all that the command printed there
// was written; otherwise the run log says so, with why where that is known.
bool OutputWritten()
{
    errno = 0;
    const int error = fflush(stdout) == 0 ? 0 : errno;
    if (error == 0 && ferror(stdout) == 0) {
        return true;
    }
    const bool closed = (ClosedByCaller.load() & (1 << STDOUT_FILENO)) != 0;
    TLOG_ERROR << "The output of the command could not be written to standard output"
               << (error != 0 ? " (" + std::string(strerror(error)) + ")" : "")
               << (closed ? ": the program was started with it closed." : ".");
    return false;
}

// The stop signals that the program takes, for a Common::SignalsHeld: one
// that the caller had ignored (SIGHUP under nohup) stays ignored, and is
// neither held nor taken for a stop that waits.
sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signalNumber : Utils::STOP_SIGNALS) {
        if (!Utils::IgnoredByCaller(signalNumber)) {
            sigaddset(&signals, signalNumber);
        }
    }
    return signals;
}

} // namespace

std::atomic<bool>* GetSuccessFlag()
{
    return &CommandSucceeded;
}

void AddUnsupportedCommands(const std::vector<std::string>& commandNames)
{
    std::vector<std::string>& list = UnsupportedCommandList();
    list.insert(list.end(), commandNames.begin(), commandNames.end());
}

const std::vector<std::string>& GetUnsupportedCommandList()
{
    return UnsupportedCommandList();
}

namespace cliparse {

CliParser::CliParser()
{
    // The type taken while the query runs, and kept when it finds no card.
    CurrentCardType = HardwareManager::CARD_TYPE_480_5200;
    int cardType = HardwareManager::CARD_TYPE_480_5200;
    (void)HardwareManager::GetFirstCardType(&cardType);
    CurrentCardType = cardType;
}

CliParser& CliParser::GetInstance()
{
    static CliParser parser;
    return parser;
}

int CliParser::Run(int argc, char* argv[])
{
    if (geteuid() != 0) {
        int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
        (void)HardwareManager::GetFirstCardType(&cardType);
        if (Is520BCardTypeMain(cardType)) {
            printf("The current user does not support, Please switch to root and try again.\n");
            return -1;
        }
    }
    if (argc < MIN_ARGC || argc > MAX_ARGC) {
        {
            Common::OperationLog record;
            const bool named = argc >= 1 && argv != nullptr && argv[0] != nullptr;
            record.Stream() << "[" << (named ? argv[0] : "No input") << "]"
                            << "Failed";
        }
        PrintHelp();
        return -1;
    }
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) {
            TLOG_NAMED(Common::LEVEL_ERROR, "Process") << "Exception occurs, please check the value of argv.";
            PrintHelp();
            return -1;
        }
    }
    ResetHandledCount();
    Execute(argc, argv);
    if (handledCount != 0) {
        return 0;
    }
    HandleProcessException();
    return 1;
}

void CliParser::Execute(int argc, char* argv[])
{
    SetArgs(argc, argv);
    if (head == nullptr) {
        PostProcess();
        return;
    }
    // Where a signal's notice goes follows the format: settled before any
    // handler can print.
    SettleOutputFormat(args);
    bool fitsRecord = false;
    {
        // From the "Executing" record on, a stop signal finds the handlers
        // in place: one that comes before they are is held until then.
        const Common::SignalsHeld held(StopSignals());
        // A helper that the record waits for (a rotation's cp on a stalled
        // file system) holds no stop up: a stop that waits here gives it up,
        // and the rotation is refused.
        const Common::ProgramsYieldToHeldSignals helpersYield(StopSignals());
        {
            // A command line too long for its record is refused like any
            // invalid one; its records carry a shortened copy, so the log
            // stays usable.
            Common::OperationLog record;
            std::string commandLine = BuildCommandLineText(head, args);
            fitsRecord = FitCommandLineToRecord(commandLine, record.Stream().str().size() + strlen(EXECUTING));
            head->SetCommandLine(commandLine);
            record.Stream() << commandLine << EXECUTING;
        }
        // A stop that came while the record was written (such signals merge
        // while they are held: two are one) ends the program before its
        // command starts, "Failed" its last word.
        if (const int stopSignal = held.Pending(Utils::STOP_SIGNALS)) {
            WriteOutcome(head->GetCommandLine(), false);
            EndBySignal(stopSignal);
        }
        if (OperationLogAbnormal) {
            return;
        }
        StartLastWordWriter(head->GetCommandLine());
        Utils::SetSecondStopEnd(EndAfterLastWord);
        if (args[0] == POWER_TEST_ARG) {
            InstallPowerPreludeHandlers();
        } else {
            InstallSignalHandlers();
        }
    }
    if (AreArgumentsAllowed(args) && fitsRecord && head->GetCommandLine().size() <= MAX_COMMAND_LINE_LENGTH) {
        head->Process(args);
    }
    // Output still buffered has not reached its reader: a closed pipe shows
    // only when it is written, which must happen before the final word.
    if (!OutputWritten()) {
        CommandSucceeded = false;
    }
    // A command line that no processor took did not succeed either.
    WriteOutcome(head->GetCommandLine(), CommandSucceeded && handledCount != 0);
    PostProcess();
}

void CliParser::SetArgs(int argc, char* argv[])
{
    args.clear();
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
}

void CliParser::PrintHelp()
{
    if (head == nullptr) {
        return;
    }
    head->Process({"--help"});
}

void CliParser::PostProcess()
{
    TmcManager::DeInitialize();
    TLOG_INFO << "post process.";
}

void CliParser::HandleProcessException()
{
    TLOG_INFO << "Exception occurs.";
    if (OperationLogAbnormal) {
        // No command runs without its operation log: the refusal says why,
        // in JSON as one document.
        if (IsJsonOutput()) {
            ShowErrorDocument(RESULT_GENERAL_FAILURE, ABNORMAL_LOG_TEXT);
            PostProcess();
            return;
        }
        printf("%s\n\n", ABNORMAL_LOG_TEXT);
        PostProcess();
        PrintHelp();
        PrintWarnings();
        return;
    }
    const char* message = INVALID_MESSAGE;
    if (!args.empty()) {
        const std::string command = StripLeadingDashes(args[0]);
        for (const std::string& unsupported : UnsupportedCommandList()) {
            if (command == unsupported) {
                message = UNSUPPORTED_MESSAGE;
                break;
            }
        }
    }
    printf("%s", message);
    PostProcess();
    PrintHelp();
}

std::string BuildCommandLineText(const CmdProcessor* /*head*/, const std::vector<std::string>& args)
{
    std::string text = "[tamrix-probe ";
    for (size_t i = 0; i < args.size() && i < MAX_ECHOED_ARGS; ++i) {
        text += args[i] + " ";
    }
    text.pop_back();
    return text + "]";
}

bool TakeCallerDescriptors()
{
    const int closed = oplog::OpenClosedStandardDescriptors();
    if (closed < 0) {
        const int error = errno;
        fprintf(stderr, "tamrix-probe: a closed standard descriptor cannot be opened on /dev/null (%s).\n",
                strerror(error));
        return false;
    }
    ClosedByCaller = closed;
    return true;
}

void InstallStartHandlers()
{
    Utils::TakeCallerSignalSetup();
    Utils::InstallHandler(OnStopBeforeCommand, Utils::STOP_SIGNALS);
}

void InstallSignalHandlers()
{
    Utils::InstallHandler(OnSignal, Utils::STOP_SIGNALS);
    Utils::InstallHandler(OnSignal, SIGPIPE);
}

void InstallPowerPreludeHandlers()
{
    Utils::InstallHandler(OnStopBeforePowerTest, Utils::STOP_SIGNALS);
    Utils::InstallHandler(OnPowerTestOutputClosed, SIGPIPE);
}

extern "C" void OnSignal(int signalNumber)
{
    const int savedErrno = errno;
    if (signalNumber == SIGPIPE) {
        CommandSucceeded = false;
    } else if (Utils::IsStopRequested()) {
        // A second stop signal: the operator will not wait for the work in
        // hand.
        EndAfterLastWord(signalNumber);
        errno = savedErrno;
        return;
    } else {
        Utils::RequestStop();
    }
    if (!SignalAnnounced.exchange(true)) {
        // In JSON mode standard output carries the command's document alone.
        Utils::AnnounceStop(JsonOutputMode() ? STDERR_FILENO : STDOUT_FILENO);
        struct timespec remaining {
            1, 0
        };
        while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
        }
    }
    errno = savedErrno;
}

extern "C" void OnStopBeforeCommand(int signalNumber)
{
    EndBySignal(signalNumber);
}

extern "C" void OnStopBeforePowerTest(int signalNumber)
{
    const int savedErrno = errno;
    EndAfterLastWord(signalNumber);
    errno = savedErrno;
}

extern "C" void OnPowerTestOutputClosed(int /*signalNumber*/)
{
    CommandSucceeded = false;
    Utils::RequestStop();
}

std::string StripLeadingDashes(const std::string& arg)
{
    static const boost::regex pattern("(^[-]{0,2})(.+)");
    boost::smatch match;
    if (!boost::regex_match(arg, match, pattern)) {
        return "";
    }
    return match[2].str();
}

} // namespace cliparse
