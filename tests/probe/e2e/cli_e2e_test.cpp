// tamrix-probe end to end: help, version, refused and unknown command lines,
// exit statuses and the operation log, run as the unmodified program.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using Args = std::vector<std::string>;
using probe_e2e::EndsWith;
using probe_e2e::INVALID;
using probe_e2e::Joined;
using probe_e2e::PROBE;

// The help texts are compared byte for byte, so a change of wording, spacing or line breaks in the
// program's help must be made here as well.
const std::string HELP_HEADER = "Usage: tamrix-probe <option> [args]\n\nOptions:\n\n";
// ExpectGeneralHelp looks for this line joined directly to HELP_HEADER, so the version command has
// to be the first one listed.
const std::string HELP_VERSION_LINE = "  -v, --version                     Displays the tool version information.\n\n";
const std::string HELP_CLOSING = "Run 'tamrix-probe <option> <--help|-h>' for more information on a command.\n\n";
// Two of these lines end in a blank before the line break. The blanks are part of the expected
// output, and an editor that trims them makes the tests fail.
const std::string VERSION_SHORT_HELP =
    "Usage: tamrix-probe <--version|-v> <option> [args]\n"
    "\n"
    "  --fmt, --format [args]            Specifies the output format. The value can be normal or\n"
    "                                    json. If this parameter is not specified, the default \n"
    "                                    value normal is used, -fmt is supported, but it is \n"
    "                                    recommended to use --fmt.\n"
    "\n"
    "  -h, --help                        Displays help information.\n"
    "\n";

// A text shorter than the prefix compares unequal, so short or empty output gives false and no
// exception.
bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The general help as the chain prints it: the header, one block per
// available command (the version command among them), the closing line.
void ExpectGeneralHelp(const std::string& text)
{
    // Only the start, the first command and the end are pinned. The blocks of other commands in
    // between may change without touching this check.
    EXPECT_TRUE(StartsWith(text, HELP_HEADER)) << text;
    EXPECT_NE(text.find(HELP_HEADER + HELP_VERSION_LINE), std::string::npos) << text;
    EXPECT_TRUE(EndsWith(text, HELP_CLOSING)) << text;
}

class ProbeE2E : public testing::Test {
protected:
    // Runs the program with a copy of base and the log directory of the moment. A test therefore
    // sets user, binds or environment in base beforehand, and a FreshLogs between two runs takes
    // effect on the second.
    sandbox::Result Probe(const Args& args)
    {
        sandbox::Options options = base;
        options.logDir = logs->Path();
        return probe_e2e::RunProbe(options, args);
    }

    // An empty logDir means the current log directory of the fixture. Tests that run as another
    // user pass the directory below that user's home.
    std::vector<std::string> OperationLog(const std::string& logDir = "") const
    {
        return sandbox::ReadLines((logDir.empty() ? logs->Path() : logDir) + "/tamrix-probe-operation.log");
    }

    // The operation log holds exactly the two records of this command line.
    void ExpectRecords(const Args& args, const std::string& outcome, const std::string& logDir = "")
    {
        probe_e2e::ExpectRecords(logDir.empty() ? logs->Path() : logDir, args, outcome, "@localhost]");
    }

    bool RunLogHas(const std::string& message) const { return probe_e2e::RunLogEndsWith(logs->Path(), message); }

    // An empty log directory for the next run.
    void FreshLogs() { logs = std::make_unique<sandbox::TempDir>(); }

    // Held by pointer so that FreshLogs can swap in a new directory in the middle of a test. Each
    // test has its own fixture object and so starts with empty logs.
    std::unique_ptr<sandbox::TempDir> logs = std::make_unique<sandbox::TempDir>();
    sandbox::Options base;
};

TEST_F(ProbeE2E, GeneralHelp)
{
    for (const char* help : {"--help", "-h"}) {
        // ExpectRecords wants exactly the two records of one command line, so the second spelling
        // of the option must not find the records of the first.
        FreshLogs();
        const sandbox::Result r = Probe({help});
        EXPECT_EQ(r.status, 0) << help;
        ExpectGeneralHelp(r.out);
        EXPECT_EQ(r.err, "");
        ExpectRecords({help}, "Success");
    }
}

TEST_F(ProbeE2E, HelpLinesAlignTheirDescriptions)
{
    const sandbox::Result r = Probe({"--help"});
    size_t lines = 0;
    for (size_t at = 0; at < r.out.size();) {
        const size_t end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end - at);
        at = end + 1;
        // Option lines start with two blanks and a dash. Headings, the closing line and the
        // continuation lines of a description do not, and are passed over.
        if (StartsWith(line, "  -")) {
            ++lines;
            // An assertion, because the next two checks index the line up to position 36. For the
            // version line, "  -v, --version" takes 15 characters, blanks fill up to index 35 and
            // the description starts at index 36.
            ASSERT_GT(line.size(), 36u) << line;
            EXPECT_EQ(line[35], ' ') << line;
            EXPECT_NE(line[36], ' ') << line;
        }
    }
    // Without this, output holding no option line at all would pass unchecked.
    EXPECT_GE(lines, 1u);
}

struct VersionCase {
    Args args;
    std::string out;
};

// GoogleTest finds this function by argument-dependent lookup and then shows a failing case as its
// command line.
void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << Joined(c.args);
}

// ProbeE2E already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class Version : public ProbeE2E, public testing::WithParamInterface<VersionCase> {};

TEST_P(Version, PrintsAndSucceeds)
{
    const sandbox::Result r = Probe(GetParam().args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, GetParam().out);
    ExpectRecords(GetParam().args, "Success");
}

const std::string VERSION_TEXT = "tamrix-probe version: 5.0.0\n";
const std::string VERSION_JSON = "{\n    \"name\": \"tamrix-probe\",\n    \"version\": \"5.0.0\"\n}\n";

// The last case puts help before the command and still gets the help of the version command, not
// the general one.
INSTANTIATE_TEST_SUITE_P(Forms, Version,
                         testing::Values(VersionCase{{"-v"}, VERSION_TEXT}, VersionCase{{"--version"}, VERSION_TEXT},
                                         VersionCase{{"-v", "--format", "normal"}, VERSION_TEXT},
                                         VersionCase{{"-v", "-fmt", "normal"}, VERSION_TEXT},
                                         VersionCase{{"-v", "--format", "json"}, VERSION_JSON},
                                         VersionCase{{"--version", "--fmt", "json"}, VERSION_JSON},
                                         VersionCase{{"-v", "--help"}, VERSION_SHORT_HELP},
                                         VersionCase{{"--version", "-h"}, VERSION_SHORT_HELP},
                                         VersionCase{{"-h", "-v"}, VERSION_SHORT_HELP}));

TEST_F(ProbeE2E, RefusedVersionOptionsAreHandledButFailed)
{
    // Between them: an option of no use here, an unknown format, a format in the wrong case, a
    // repeated option, a stray word, and a bad option that -h does not excuse.
    const Args cases[] = {
        {"-v", "-b"}, {"-v", "--format", "xml"}, {"-v", "--format", "JSON"},
        {"-v", "-v"}, {"-v", "extra"},           {"-v", "-h", "-b"},
    };
    for (const Args& args : cases) {
        FreshLogs();
        const sandbox::Result r = Probe(args);
        // The version command took the line and refused it itself, so the exit status stays 0 and
        // only the log record tells of the failure. Lines that no command handles end with 1, as
        // in UnhandledCommandLines.
        EXPECT_EQ(r.status, 0) << Joined(args);
        EXPECT_EQ(r.out, INVALID + "\n" + VERSION_SHORT_HELP) << Joined(args);
        ExpectRecords(args, "Failed");
    }
}

TEST_F(ProbeE2E, UnhandledCommandLines)
{
    const Args cases[] = {
        {"-x"},
        {"version"},
        {"-version"},
        {"--v"},
        // A long name takes two dashes.
        {"-info"},
        // Refused characters: no processor sees them.
        {"-v;id"},
        {"-v", "--format=json"},
        {"-v", "-fmt", "js\xc3\xb6n"},
        {"-v", "$(id)"},
        // "--" ends every parse with nothing parsed.
        {"--"},
        {"-v", "--"},
    };
    for (const Args& args : cases) {
        FreshLogs();
        const sandbox::Result r = Probe(args);
        EXPECT_EQ(r.status, 1) << Joined(args);
        EXPECT_TRUE(StartsWith(r.out, INVALID + HELP_HEADER)) << Joined(args) << "\n" << r.out;
        // The notice is cut off first, since ExpectGeneralHelp requires the text to begin with the
        // help header.
        ExpectGeneralHelp(r.out.substr(INVALID.size()));
        const std::vector<std::string> lines = OperationLog();
        ASSERT_EQ(lines.size(), 2u) << Joined(args);
        EXPECT_TRUE(EndsWith(lines[0], "Executing")) << lines[0];
        EXPECT_TRUE(EndsWith(lines[1], "]Failed")) << lines[1];
        EXPECT_TRUE(RunLogHas("Exception occurs.")) << Joined(args);
    }
}

TEST_F(ProbeE2E, UnknownCommandIsNotedInTheRunLog)
{
    EXPECT_EQ(Probe({"-x"}).status, 1);
    EXPECT_TRUE(RunLogHas("unknown command."));
    EXPECT_TRUE(RunLogHas("post process."));
}

// Pins both sides of the upper limit: 50 arguments are refused before any command sees them, 49
// still reach the version command. Refusal by count gives status 255 and the general help without
// the invalid-option notice before it.
TEST_F(ProbeE2E, ArgumentCountOutsideTheRangeIsRefused)
{
    const sandbox::Result none = Probe({});
    EXPECT_EQ(none.status, 255);
    ExpectGeneralHelp(none.out);
    std::vector<std::string> lines = OperationLog();
    // A refusal by count writes a single record, with no "Executing" before it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(EndsWith(lines[0], "[0@localhost][" + PROBE + "]Failed")) << lines[0];

    Args fifty(50, "-v");
    FreshLogs();
    const sandbox::Result tooMany = Probe(fifty);
    EXPECT_EQ(tooMany.status, 255);
    ExpectGeneralHelp(tooMany.out);
    lines = OperationLog();
    ASSERT_EQ(lines.size(), 1u);
    // The record ends with the program alone; the fifty arguments are not repeated in it.
    EXPECT_TRUE(EndsWith(lines[0], "[" + PROBE + "]Failed")) << lines[0];

    // 49 arguments are still processed (and refused by the version command).
    const Args fortyNine(49, "-v");
    FreshLogs();
    const sandbox::Result most = Probe(fortyNine);
    EXPECT_EQ(most.status, 0);
    EXPECT_EQ(most.out, INVALID + "\n" + VERSION_SHORT_HELP);
    ExpectRecords(fortyNine, "Failed");
}

// A command line too long for its operation-log record is an invalid
// command, not a broken log: both records carry a shortened, marked copy of
// it, and the next command line is logged as usual.
TEST_F(ProbeE2E, CommandLineTooLongForItsRecordIsRefusedAndRecordedShortened)
{
    // 4070 characters fit the 4096 of the echoed line but not the record;
    // 4100 fit neither.
    for (const size_t length : {size_t{4070}, size_t{4100}}) {
        FreshLogs();
        const Args args{"-bw", "-t", std::string(length, 'a')};
        // The command line as echoed, whose full length the mark must state. For 4070 letters that
        // is 14 for "[tamrix-probe ", 7 for "-bw -t ", the letters and the closing bracket: 4092,
        // just within 4096. For 4100 letters it is 4122.
        const std::string echoed = "[tamrix-probe " + probe_e2e::Joined(args) + "]";
        const sandbox::Result r = Probe(args);
        EXPECT_EQ(r.status, 1) << length;
        EXPECT_TRUE(StartsWith(r.out, INVALID + HELP_HEADER)) << r.out.substr(0, 200);
        const std::vector<std::string> lines = OperationLog();
        ASSERT_EQ(lines.size(), 2u) << length;
        // The mark includes the closing bracket, so a shortened record still ends in a bracket
        // followed by its outcome, like a full one.
        const std::string mark = "...(cut from " + std::to_string(echoed.size()) + " characters)]";
        for (const auto& record :
             {std::make_pair(lines[0], std::string("Executing")), std::make_pair(lines[1], std::string("Failed"))}) {
            EXPECT_LE(record.first.size(), 4095u);
            EXPECT_TRUE(EndsWith(record.first, mark + record.second)) << record.first.substr(record.first.size() - 80);
            EXPECT_NE(record.first.find("@localhost][tamrix-probe -bw -t aaaa"), std::string::npos);
        }
        const Args next{"-v"};
        EXPECT_EQ(Probe(next).out, "tamrix-probe version: 5.0.0\n");
        // The logs were not renewed before this run: two shortened records plus the two of the
        // version command make four.
        EXPECT_EQ(OperationLog().size(), 4u);
    }
}

TEST_F(ProbeE2E, UserOtherThanRootOnAnOrdinaryMachine)
{
    sandbox::TempDir home;
    // The temporary directory stands in for the user's home inside the sandbox, so what the
    // program writes there can be read from outside after the run.
    base.User(4242, 4242, "/home/op").Bind(home.Path(), "/home/op");
    const sandbox::Result r = Probe({"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, VERSION_TEXT);
    const std::string logDir = home / "var/log/tamrix-probe";
    const std::vector<std::string> lines = OperationLog(logDir);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(EndsWith(lines[1], "[4242@localhost][tamrix-probe -v]Success")) << lines[1];
    EXPECT_TRUE(OperationLog().empty()) << "a user's records went to root's log";
}

// On a simulated machine: the card types that need root refuse other users
// before anything is logged; other types, and root, are served.
struct MachineCase {
    const char* machine;
    bool asUser;
    bool refused;
};

void PrintTo(const MachineCase& c, std::ostream* os)
{
    *os << c.machine << (c.asUser ? " as user" : " as root");
}

class OnMachine : public ProbeE2E, public testing::WithParamInterface<MachineCase> {};

TEST_P(OnMachine, RootCheck)
{
    const MachineCase& c = GetParam();
    sandbox::TempDir home;
    // Both settings are needed: the library path leads to the simulated driver libraries, the
    // second variable names the machine description they are to present.
    base.Env(std::string("LD_LIBRARY_PATH=") + TAMRIX_SIM_LIB_DIR)
        .Env("TAMRIX_SIM_MACHINE=" + test_machines::Path(c.machine));
    if (c.asUser) {
        base.User(4242, 4242, "/home/op").Bind(home.Path(), "/home/op");
    }
    const sandbox::Result r = Probe({"-v"});
    const std::string userLogs = home / "var/log/tamrix-probe";
    // A refused run must leave no operation log in the user's home either, and the checks of a
    // served run do not apply to it.
    if (c.refused) {
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "The current user does not support, Please switch to root and try again.\n");
        EXPECT_TRUE(OperationLog(userLogs).empty());
        return;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, VERSION_TEXT);
    ExpectRecords({"-v"}, "Success", c.asUser ? userLogs : "");
    EXPECT_FALSE(RunLogHas("Init hardware infomation failed.")) << "the inventory of the machine was not read";
}

INSTANTIATE_TEST_SUITE_P(Machines, OnMachine,
                         testing::Values(MachineCase{"a2-480.json", true, true},         // card type 2
                                         MachineCase{"soc-140i-dk-a2.json", true, true}, // card type 37
                                         MachineCase{"a2-480.json", false, false},
                                         MachineCase{"soc-140i-dk-a2.json", false, false},
                                         MachineCase{"soc-140-5200-rc.json", true, false}, // card type 36
                                         MachineCase{"duo-2card.json", true, false},       // card type 33
                                         MachineCase{"duo-2card.json", false, false}),
                         [](const testing::TestParamInfo<MachineCase>& paramInfo) {
                             std::string name = paramInfo.param.machine;
                             // Test names may hold only letters, digits and underscores, and must
                             // be unique. "a2-480.json" run as root becomes "a2_480_root"; the
                             // suffix keeps it apart from the same machine run as a user.
                             name = name.substr(0, name.find('.'));
                             for (char& ch : name) {
                                 ch = ch == '-' ? '_' : ch;
                             }
                             return name + (paramInfo.param.asUser ? "_user" : "_root");
                         });

// Output into a pipe whose reader is gone: the program still ends promptly
// (every write raises SIGPIPE, and the handler must not keep raising it),
// and the output that never arrived makes the command "Failed".
TEST_F(ProbeE2E, ClosedOutputPipeDoesNotHang)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The read end is closed before the fork, so neither process holds a reader and every write to
    // the pipe fails.
    close(fds[0]);
    const std::string logArg = logs->Path() + ":/var/log/tamrix-probe";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Parent and child both set the group, so it exists whichever of them runs first.
        setpgid(0, 0); // so that a hanging program can be killed with its runner
        dup2(fds[1], STDOUT_FILENO);
        const std::string runner = sandbox::RunnerPath();
        execl(runner.c_str(), runner.c_str(), "--bind", logArg.c_str(), "--", PROBE.c_str(), "--help",
              static_cast<char*>(nullptr));
        // Reached only when the runner could not be started. _exit skips the exit handlers and
        // buffered output copied from the test process, and 127 fails the status check below.
        _exit(127);
    }
    setpgid(child, child);
    close(fds[1]);
    int status = 0;
    // A program that hangs never ends; a sanitized one on a busy host may
    // take many seconds to start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t done = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so the loop ends on its exit, on
    // an error or at the deadline.
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (done == 0) {
        // The negative number addresses the whole process group, the runner and the program under
        // it. The waitpid after it reaps the killed child.
        kill(-child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "tamrix-probe did not end with its output pipe closed";
    }
    // A death by signal, SIGPIPE among them, fails here; the exit status is meaningful only after
    // a normal end.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectRecords({"--help"}, "Failed");
}

} // namespace
