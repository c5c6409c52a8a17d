// Program entry of tamrix-probe: the chain of command processors, the parser
// object that checks the caller and the arguments and runs one command line
// through the chain, the signal handling, and the process-wide state that the
// commands share (success flag, unsupported commands).
//
// Exit status (low eight bits of Run's result): 0 when a processor took the
// command (whether or not its work succeeded; the operation log records
// that), 1 when none did, 255 when the command line was refused before any
// processor saw it.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "Cli/CliParser/cmd_processor.h"

namespace cliparse {

class CliParser {
public:
    // The parser of the process. Its construction stores the first card's
    // type in CurrentCardType (1 when no card is found).
    static CliParser& GetInstance();

    // Checks the caller and the arguments, runs the command line and
    // returns 0, 1 or -1 (see above).
    int Run(int argc, char* argv[]);
    // Runs one command line through the chain, between the "Executing" and
    // the final operation-log record. A stop signal that comes while the
    // "Executing" record is written ends the program before the command
    // starts, by the signal's default action, with "Failed" as the last word.
    void Execute(int argc, char* argv[]);
    void SetArgs(int argc, char* argv[]);
    // Prints the general help (the chain's answer to "--help").
    void PrintHelp();
    // Finalises the NPU runtime when the command initialised it.
    void PostProcess();
    // Tells the user why no processor took the command, then the general help.
    void HandleProcessException();

    void SetHead(CmdProcessor* processor) { head = processor; }
    int GetHandledCount() const { return handledCount; }
    void IncreaseHandledCount() { ++handledCount; }
    void ResetHandledCount() { handledCount = 0; }

    CliParser(const CliParser&) = delete;
    CliParser& operator=(const CliParser&) = delete;

private:
    CliParser();
    ~CliParser() = default;

    CmdProcessor* head = nullptr;
    std::vector<std::string> args;
    int handledCount = 0;
};

// Creates the parser and every processor (in their construction order) and
// links the processors in chain order.
void BuildCommandChain();

// "[tamrix-probe a b c]": the program name and the first 64 arguments.
std::string BuildCommandLineText(const CmdProcessor* head, const std::vector<std::string>& args);

// Opens the standard descriptors that the caller closed on /dev/null
// (oplog::OpenClosedStandardDescriptors), so that no file the program opens
// takes their numbers and receives what it prints: first thing in the
// process, before anything is opened. False, after saying why on standard
// error where that is open, when one cannot be: the program must not go on.
bool TakeCallerDescriptors();
// Takes the caller's signal set-up (Utils::TakeCallerSignalSetup: SIGCHLD at
// its default action, the stop signals unblocked, those the caller ignored
// left ignored, SIGXFSZ ignored) and installs OnStopBeforeCommand for
// SIGTERM, SIGINT and SIGHUP: next, before any record of a log, whose
// rotation runs programs.
void InstallStartHandlers();
// Installs OnSignal for SIGTERM, SIGINT, SIGHUP and SIGPIPE. SIGSEGV keeps its
// default action: a fault ends the process.
void InstallSignalHandlers();
// For "-p", whose test installs its own handlers once its load starts:
// installs OnStopBeforePowerTest for SIGTERM, SIGINT and SIGHUP until then,
// and OnPowerTestOutputClosed for SIGPIPE, which the test leaves in place.
void InstallPowerPreludeHandlers();
// The handler. SIGPIPE clears the success flag; SIGTERM, SIGINT and SIGHUP
// raise the stop request (Utils::RequestStop), on which long work ends after
// the unit in hand; any other command goes on to its end. A stop signal that
// comes when a stop is already requested ends the process by the signal's
// default action (a second Ctrl-C), and the outside programs that the
// command runs with it, after a thread of the command line has written
// "Failed" into the operation log when the command has not written its
// outcome (a write in hand, which waits for the log's lock Utils::STOP_GRACE
// at most, is waited for a second longer).
// The first signal of the process also writes "Waiting for finish." (to
// standard error in JSON mode, to standard output otherwise; never waiting
// for a reader, Utils::AnnounceStop) and waits one second. Uses only
// async-signal-safe calls.
extern "C" void OnSignal(int signalNumber);
// Before the command line's "Executing" record: a stop signal ends the
// process by its default action, as without a handler, and with it the
// programs it runs (a log rotation's), which would go on without it.
extern "C" void OnStopBeforeCommand(int signalNumber);
// Before the power test's own handlers: a stop signal ends the process by its
// default action, as without a handler, after the same last word.
extern "C" void OnStopBeforePowerTest(int signalNumber);
// The power test's output has lost its reader (SIGPIPE): the test would load
// the chips for its whole duration with nobody to see it. Clears the success
// flag and raises the stop request, on which the test ends its load as on a
// stop signal; the command then ends "Failed".
extern "C" void OnPowerTestOutputClosed(int signalNumber);

// "--compatible" -> "compatible", "-c" -> "c", "---x" -> "-x", "" -> "".
std::string StripLeadingDashes(const std::string& arg);

} // namespace cliparse

// The success flag of the running command: set just before a processor
// dispatches, cleared by a failing command (*GetSuccessFlag() = false) and by
// SIGPIPE. Chooses the final operation-log word.
std::atomic<bool>* GetSuccessFlag();

// Commands that this machine does not offer, long name then short name, in
// processor construction order. A processor's constructor adds its names when
// its command is not available here.
void AddUnsupportedCommands(const std::vector<std::string>& commandNames);
const std::vector<std::string>& GetUnsupportedCommandList();
