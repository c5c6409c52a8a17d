// How tamrix-probe ends when its start, its output or its logs meet
// something else: a stop signal while the operation log is held by another
// process, a power test whose reader goes away, an output that nobody reads,
// a stop while a log rotates, logs grown past what the program writes,
// standard descriptors closed by the caller, a full log folder and a
// file-size limit. Each end leaves one verdict in the operation log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using probe_e2e::Machine;
using probe_e2e::RunAgainWhile;
using probe_test::Gunzipped;

const char* const HELD_WARNING =
    "Another process held the lock of the operation log for more than 3 s: the record was written without it.";

class ProgramEnds : public probe_e2e::TracedProbeTest {};

// Another process holds the operation log exclusively when the program
// starts, and the operator sends three SIGTERMs while the "Executing" record
// waits for it (the signals are held there, and merge into one). The record
// waits for the lock three seconds at most; the stop then ends the program
// before its command starts, "Failed" its last word: when the lock is let go
// within the wait, and when it is held on.
struct HeldStartCase {
    const char* name;
    bool releasedWithinTheWait;
};

void PrintTo(const HeldStartCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeldAtTheStart : public ProgramEnds, public ::testing::WithParamInterface<HeldStartCase> {};

TEST_P(HeldAtTheStart, AStopStillEndsTheCommandFailed)
{
    const HeldStartCase& c = GetParam();
    const Machine machine(probe_e2e::CatalogueMachine("duo-2card"));
    const Args args{"-i"};
    Clock::time_point sent;
    Clock::time_point ended;
    const sandbox::Result r = RunUntilSignalsShow(1, SIGTERM, [&] {
        sandbox::Result result;
        std::atomic<bool> done{false};
        const sandbox::Options options = Prepare(machine);
        probe_e2e::FileLock opLog(*logs / "tamrix-probe-operation.log");
        std::thread run = StartProbe(options, args, result, done);
        const pid_t pid = opLog.AwaitWaiter(done);
        EXPECT_GT(pid, 0) << "the program never waited for its operation log";
        sent = Clock::now();
        for (int i = 0; i < 3 && pid > 0; ++i) {
            kill(pid, SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Released half a second after the signals, or held until the program
        // has ended (a minute at most).
        const Clock::time_point release =
            sent + (c.releasedWithinTheWait ? std::chrono::milliseconds(500) : std::chrono::milliseconds(60000));
        while (!done && Clock::now() < release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        opLog.Release();
        run.join();
        ended = Clock::now();
        return result;
    });
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out << r.err;
    EXPECT_EQ(r.out, "") << "the command did not start";
    probe_e2e::ExpectRecords(logs->Path(), args, "Failed");
    EXPECT_EQ(RunLogHas(HELD_WARNING), !c.releasedWithinTheWait);
    if (sandbox::kTimingChecks) {
        EXPECT_LT(std::chrono::duration<double>(ended - sent).count(), 6.0);
    }
}

INSTANTIATE_TEST_SUITE_P(OperationLog, HeldAtTheStart,
                         ::testing::Values(HeldStartCase{"ReleasedWithinTheWait", true},
                                           HeldStartCase{"HeldOn", false}),
                         [](const ::testing::TestParamInfo<HeldStartCase>& param) {
                             return std::string(param.param.name);
                         });

// A power test whose output's reader goes away after its first 300 bytes: the
// closed output ends the load as a stop does (the devices are left as the
// test found them) instead of leaving the chips loaded for the whole minute
// or the program ending without its last word.
TEST_F(ProgramEnds, PowerTestWhoseReaderGoesAwayEndsFailed)
{
    json description = probe_e2e::CatalogueMachine("duo-2card", 1);
    probe_e2e::FastKernels(description);
    const Machine machine(description);
    config = R"({"TimeOut": {"Flop": 600, "Power": 600}})";
    const Args args{"-p", "--dur", "60", "--it", "1", "--pm", "history"};
    const std::string script = "\"$1\" " + probe_e2e::Joined(args) +
                               " | head -c 300 >/dev/null; echo \"probe=${PIPESTATUS[0]} head=${PIPESTATUS[1]}\"";
    const Clock::time_point start = Clock::now();
    const sandbox::Result r = Run(machine, {"/bin/bash", "-c", script, "power", TAMRIX_PROBE_BINARY});
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(r.out, "probe=0 head=0\n") << r.err;
    probe_e2e::ExpectRecords(logs->Path(), args, "Failed");
    EXPECT_GE(TraceCalls("tmcrtCreateStream"), 1u) << "the load started";
    if (sandbox::kTimingChecks) {
        EXPECT_LT(took, 20.0);
    }
}

// ------------------------------------------------------------ helpers of the ends below

constexpr size_t MIB = 1 << 20;
constexpr size_t ROTATION_SIZE = 10 * MIB; // the limit of the logs on the machines below

// Lines of printable text that gzip takes a while over (about a second for
// 20 MiB): no two alike, no long repeats.
std::string SlowToCompress(size_t bytes)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .:-_[]";
    std::string text(bytes, '\n');
    uint64_t state = 88172645463325252ULL;
    for (size_t i = 0; i < bytes; ++i) {
        if (i % 100 == 99) {
            continue;
        }
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        text[i] = alphabet[state % (sizeof(alphabet) - 1)];
    }
    return text;
}

// The parent of a process; 0 when it has ended.
pid_t ParentOf(pid_t pid)
{
    for (const std::string& line : sandbox::ReadLines("/proc/" + std::to_string(pid) + "/status")) {
        if (line.rfind("PPid:", 0) == 0) {
            return static_cast<pid_t>(std::stol(line.substr(5)));
        }
    }
    return 0;
}

// Whether a thread of the process waits in a write into a pipe.
bool WritesIntoAFullPipe(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const std::string& task : probe_e2e::FolderNames(tasks)) {
        if (sandbox::ReadFile(tasks + "/" + task + "/wchan").find("pipe_write") != std::string::npos) {
            return true;
        }
    }
    return false;
}

void AwaitEnd(const std::atomic<bool>& ended, std::chrono::duration<double> atMost)
{
    const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(atMost);
    while (!ended && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool IsWholeGzip(const std::string& path)
{
    return sandbox::Capture({"/bin/gzip", "-t", path}).status == 0;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every file of the folder named as a numbered backup ("<log>.<n>.gz") is
// whole and read-only.
void ExpectOnlyWholeBackups(const std::string& folder)
{
    const std::regex backup(R"(.*\.log\.[0-9]+\.gz)");
    for (const std::string& name : probe_e2e::FolderNames(folder)) {
        if (std::regex_match(name, backup)) {
            EXPECT_TRUE(IsWholeGzip(folder + "/" + name)) << name << " is not a whole gzip file";
            EXPECT_EQ(ModeOf(folder + "/" + name), 0400u) << name;
        }
    }
}

// ------------------------------------------------------------ a stop while a log rotates

// A stop that ends the program while one of its logs rotates: the rotation's
// gzip ends with the program and no backup is left part-written; the copy
// that was to be compressed stays whole as "<log>.1", and the next rotation
// keeps it as the second backup beside the new first one, each whole and
// read-only, nothing else left behind.
struct RotationStop {
    const char* name;
    const char* log;        // the log that rotates
    size_t size;            // what it holds before the run
    std::vector<int> stops; // sent 20 ms apart once its gzip runs
    int status;             // the program's end
    const char* copyEnds;   // the end of the copy that the stop leaves
};

void PrintTo(const RotationStop& c, std::ostream* os)
{
    *os << c.name;
}

class StoppedRotation : public ProgramEnds, public ::testing::WithParamInterface<RotationStop> {};

TEST_P(StoppedRotation, LeavesOnlyWholeBackups)
{
    const RotationStop& c = GetParam();
    const Machine machine(probe_e2e::CatalogueMachine("training-740a", 1));
    const Args args{"-i"};
    const std::string content = SlowToCompress(c.size);
    sandbox::Options options;
    std::string log;
    pid_t gzip = 0;
    const sandbox::Result r = RunUntilSignalsShow(static_cast<int>(c.stops.size()), c.stops.back(), [&] {
        options = Prepare(machine);
        log = *logs / c.log;
        sandbox::WriteFile(log, content, 0600);
        sandbox::Result result;
        std::atomic<bool> ended{false};
        std::thread run = StartProbe(options, args, result, ended);
        gzip = 0;
        while (!ended && gzip == 0) {
            gzip = probe_e2e::ProcessHolding(log + ".1", "gzip");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const pid_t probe = gzip > 0 ? ParentOf(gzip) : 0;
        for (size_t i = 0; i < c.stops.size() && probe > 0; ++i) {
            if (i > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            kill(probe, c.stops[i]);
        }
        run.join();
        return result;
    });
    ASSERT_GT(gzip, 0) << "the rotation's gzip never ran";
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(sandbox::Ends(gzip));
    // Whatever the log gained went into the copy, which stays plain (or,
    // under ThreadSanitizer, whose runtime takes the second signal only
    // once the handler of the first has returned, may have become the
    // whole newest backup by then).
    EXPECT_EQ(probe_e2e::LastOutcome(logs->Path()), "");
    ExpectOnlyWholeBackups(logs->Path());
    const bool compressed = probe_e2e::kSignalsMayBeDropped && access((log + ".1").c_str(), F_OK) != 0;
    const std::string copy = compressed ? Gunzipped(log + ".1.gz") : sandbox::ReadFile(log + ".1");
    ASSERT_GE(copy.size(), content.size()) << "the copy is not whole";
    EXPECT_TRUE(copy.compare(0, content.size(), content) == 0) << "the copy is not whole";
    EXPECT_TRUE(probe_e2e::EndsWith(copy, c.copyEnds)) << copy.substr(content.size());

    // The log grows past its limit again.
    sandbox::WriteFile(log, std::string(ROTATION_SIZE + MIB, 'a'), 0600);
    const sandbox::Result next = probe_e2e::RunProbe(options, args);
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(probe_e2e::LastOutcome(logs->Path()), "Success");
    const std::string name = c.log;
    const std::set<std::string> expected{"tamrix-probe.log", "tamrix-probe-operation.log", name + ".1.gz",
                                         name + ".2.gz"};
    EXPECT_EQ(probe_e2e::FolderNames(logs->Path()), expected);
    ExpectOnlyWholeBackups(logs->Path());
    EXPECT_TRUE(Gunzipped(log + ".2.gz") == copy) << "the second backup is not the copy the stop left";
}

INSTANTIATE_TEST_SUITE_P(
    Rotation, StoppedRotation,
    ::testing::Values(
        // The run log rotates at the program's first record, before any
        // handler is in place: the signal ends the program at once.
        RotationStop{"BeforeTheCommand", "tamrix-probe.log", 19 * MIB, {SIGTERM}, 128 + SIGTERM, ""},
        // The operation log rotates after the command's outcome ("Success",
        // kept in the copy); a second stop ends the program then.
        RotationStop{"AfterTheOutcome",
                     "tamrix-probe-operation.log",
                     ROTATION_SIZE - 100,
                     {SIGTERM, SIGINT},
                     128 + SIGINT,
                     "[tamrix-probe -i]Success\n"}),
    [](const ::testing::TestParamInfo<RotationStop>& param) { return std::string(param.param.name); });

// ------------------------------------------------------------ a SIGKILL while a log is compressed

// The program killed with SIGKILL (the OOM killer, a service manager's last
// resort) as soon as the compressed part of a rotation appears, and run
// again at once, while whatever the killed run left may still be at work:
// every record of the rotated log is afterwards in the copy "<log>.1" or in
// the whole backup "<log>.1.gz", and no part is left. A few rounds, as the
// moment of the kill varies.
struct KilledCompression {
    const char* name;
    const char* log;
};

void PrintTo(const KilledCompression& c, std::ostream* os)
{
    *os << c.name;
}

class KilledCompressions : public ProgramEnds, public ::testing::WithParamInterface<KilledCompression> {};

TEST_P(KilledCompressions, LoseNoRecord)
{
    const KilledCompression& c = GetParam();
    const Machine machine(probe_e2e::CatalogueMachine("training-740a", 1));
    const Args args{"-i"};
    // Over the limit by a few per cent: rotated at the first record.
    const std::string content = SlowToCompress(ROTATION_SIZE + 300 * 1024);
    // A single round in the sanitized builds, where each takes several times
    // as long.
    const int rounds = sandbox::kTimingChecks ? 3 : 1;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const sandbox::Options options = Prepare(machine);
        const std::string log = *logs / c.log;
        const std::string part = log + ".1.gz.part";
        sandbox::WriteFile(log, content, 0600);
        sandbox::Result killed;
        std::atomic<bool> ended{false};
        std::thread run = StartProbe(options, args, killed, ended);
        pid_t probe = 0;
        while (!ended && probe == 0) {
            if (access(part.c_str(), F_OK) == 0) {
                probe = probe_e2e::ProcessHolding(log, "tamrix-probe");
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        if (probe > 0) {
            kill(probe, SIGKILL);
        }
        run.join();
        ASSERT_GT(probe, 0) << "the compressed part never appeared";
        EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
        // A compressor the killed run left, if any, and the next run at once.
        const pid_t gzip = probe_e2e::ProcessHolding(log + ".1", "gzip");
        const sandbox::Result next = probe_e2e::RunProbe(options, args);
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_EQ(probe_e2e::LastOutcome(logs->Path()), "Success");
        if (gzip > 0) {
            EXPECT_TRUE(sandbox::Ends(gzip));
        }

        const bool plain = access((log + ".1").c_str(), F_OK) == 0;
        const std::string kept =
            plain ? sandbox::ReadFile(log + ".1") : (IsWholeGzip(log + ".1.gz") ? Gunzipped(log + ".1.gz") : "");
        EXPECT_TRUE(kept.size() >= content.size() && kept.compare(0, content.size(), content) == 0)
            << "records lost: the copy and the backup hold " << kept.size() << " of " << content.size() << " bytes";
        for (const std::string& name : probe_e2e::FolderNames(logs->Path())) {
            EXPECT_FALSE(probe_e2e::EndsWith(name, ".part")) << name << " is left";
        }
        ExpectOnlyWholeBackups(logs->Path());
    }
}

INSTANTIATE_TEST_SUITE_P(Rotation, KilledCompressions,
                         ::testing::Values(KilledCompression{"RunLog", "tamrix-probe.log"},
                                           KilledCompression{"OperationLog", "tamrix-probe-operation.log"}),
                         [](const ::testing::TestParamInfo<KilledCompression>& param) {
                             return std::string(param.param.name);
                         });

// ------------------------------------------------------------ things planted at a rotation's names

// A file's description for a comparison: its kind, mode, owner, links and
// inode (through lstat), with a regular file's content (its size when it is
// longer than a few lines), a link's target, a folder's names.
std::string Described(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    std::string text = "mode " + std::to_string(st.st_mode) + " owner " + std::to_string(st.st_uid) + " links " +
                       std::to_string(st.st_nlink) + " inode " + std::to_string(st.st_ino);
    constexpr off_t SHOWN = 256;
    if (S_ISREG(st.st_mode)) {
        text += st.st_size > SHOWN ? " size " + std::to_string(st.st_size) : " content " + sandbox::ReadFile(path);
    } else if (S_ISLNK(st.st_mode)) {
        char target[4096] = {0};
        text += " target " + std::string(target, std::max<ssize_t>(0, readlink(path.c_str(), target, sizeof(target))));
    } else if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : probe_e2e::FolderNames(path)) {
            text += " holds " + name;
        }
    }
    return text;
}

enum class Planted { SYMBOLIC_LINK, HARD_LINK, FIFO, FOLDER, EMPTY_FOLDER, FOREIGN_FILE };

// Plants `what` at path: a link to (or a second link of) `outside`, a FIFO,
// a folder holding a file or none, a file of another user.
void Plant(Planted what, const std::string& path, const std::string& outside)
{
    switch (what) {
        case Planted::SYMBOLIC_LINK:
            ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
            break;
        case Planted::HARD_LINK:
            ASSERT_EQ(link(outside.c_str(), path.c_str()), 0);
            break;
        case Planted::FIFO:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case Planted::FOLDER:
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            sandbox::WriteFile(path + "/inside", "kept\n", 0600);
            break;
        case Planted::EMPTY_FOLDER:
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            break;
        case Planted::FOREIGN_FILE:
            sandbox::WriteFile(path, "another user's\n", 0600);
            ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
            break;
    }
}

// Something that the rotation did not make, at the name of one of its parts,
// beside a file outside the log folder (mode 0644) that a link may point
// to: any run leaves both as they are, whether a rotation is due or not;
// one that is due is refused, and says why in the warnings and the run log.
struct PlantedPart {
    const char* name;
    const char* log;
    const char* part; // the end of the part's name
    Planted what;
    const char* kind; // what the refusal calls it
};

void PrintTo(const PlantedPart& c, std::ostream* os)
{
    *os << c.name;
}

class PlantedParts : public ProgramEnds, public ::testing::WithParamInterface<PlantedPart> {};

TEST_P(PlantedParts, AreLeftAsTheyAreAndRefuseTheRotation)
{
    const PlantedPart& c = GetParam();
    const Machine machine(probe_e2e::CatalogueMachine("training-740a", 1));
    const sandbox::TempDir elsewhere;
    const std::string outside = elsewhere / "outside";
    sandbox::WriteFile(outside, "not the program's\n", 0644);
    sandbox::Options options = Prepare(machine);
    const std::string log = *logs / c.log;
    const std::string part = log + c.part;
    ASSERT_NO_FATAL_FAILURE(Plant(c.what, part, outside));
    const std::string plantedBefore = Described(part);
    const std::string outsideBefore = Described(outside);
    const auto expectUntouched = [&] {
        EXPECT_EQ(Described(part), plantedBefore);
        EXPECT_EQ(Described(outside), outsideBefore);
        EXPECT_EQ(access((log + ".1.gz").c_str(), F_OK), -1) << "adopted as a backup";
        EXPECT_EQ(access((log + ".1").c_str(), F_OK), -1);
    };

    // No rotation due.
    const sandbox::Result quiet = probe_e2e::RunProbe(options, {"-i"});
    EXPECT_EQ(quiet.status, 0) << quiet.out << quiet.err;
    EXPECT_EQ(probe_e2e::LastOutcome(logs->Path()), "Success");
    expectUntouched();

    // A rotation due: refused.
    const size_t oversized = ROTATION_SIZE + 64 * 1024;
    sandbox::WriteFile(log, std::string(oversized, 'a'), 0600);
    const sandbox::Result due = probe_e2e::RunProbe(options, {"-i", "--fmt", "json"});
    expectUntouched();
    EXPECT_GE(sandbox::ReadFile(log).size(), oversized) << "the log was emptied";
    const std::string reason = "The log /var/log/tamrix-probe/" + std::string(c.log) +
                               " was not rotated: /var/log/tamrix-probe/" + c.log + c.part + " is " + c.kind +
                               ", not a file that the rotation made (left as it is).";
    EXPECT_TRUE(RunLogHas("] " + reason)) << reason;
    ASSERT_TRUE(json::accept(due.out)) << due.out;
    const json doc = json::parse(due.out);
    const json warnings = doc.value("warnings", json::array());
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), reason), warnings.end()) << doc;
    if (std::string(c.log) == "tamrix-probe-operation.log") {
        // No command runs without its operation log.
        EXPECT_EQ(due.status, 1);
        EXPECT_EQ(doc["error"]["description"], "The log is abnormal. Check the log status!") << doc;
    } else {
        EXPECT_EQ(due.status, 0) << due.err;
        EXPECT_EQ(probe_e2e::LastOutcome(logs->Path()), "Success");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rotation, PlantedParts,
    ::testing::Values(
        PlantedPart{"LinkAtTheCompressedPart", "tamrix-probe.log", ".1.gz.part", Planted::SYMBOLIC_LINK,
                    "a symbolic link"},
        PlantedPart{"LinkAtTheOperationLogsCompressedPart", "tamrix-probe-operation.log", ".1.gz.part",
                    Planted::SYMBOLIC_LINK, "a symbolic link"},
        PlantedPart{"HardLinkAtTheCompressedPart", "tamrix-probe.log", ".1.gz.part", Planted::HARD_LINK,
                    "a file with 2 links"},
        PlantedPart{"FifoAtTheCompressedPart", "tamrix-probe.log", ".1.gz.part", Planted::FIFO, "not a regular file"},
        PlantedPart{"FolderAtTheCompressedPart", "tamrix-probe.log", ".1.gz.part", Planted::FOLDER, "a directory"},
        PlantedPart{"AnotherUsersFileAtTheCompressedPart", "tamrix-probe.log", ".1.gz.part", Planted::FOREIGN_FILE,
                    "a file of another user"},
        PlantedPart{"FolderAtTheCopysPart", "tamrix-probe.log", ".1.part", Planted::FOLDER, "a directory"},
        PlantedPart{"LinkAtTheOperationLogsCopysPart", "tamrix-probe-operation.log", ".1.part", Planted::SYMBOLIC_LINK,
                    "a symbolic link"}),
    [](const ::testing::TestParamInfo<PlantedPart>& param) { return std::string(param.param.name); });

// On the 480 cards the backups live in /home/log/tamrix-probe. That folder
// belonging to another user (who may plant anything there), a link at a
// part's name in it pointing at a root file: no run looks into the folder,
// and a rotation that is due is refused with the folder's reason.
TEST_F(ProgramEnds, ABackupFolderOfAnotherUserIsNotLookedInto)
{
    const Machine machine(probe_e2e::CatalogueMachine("a2-480", 1));
    const sandbox::TempDir home;
    const sandbox::TempDir elsewhere;
    const std::string outside = elsewhere / "outside";
    sandbox::WriteFile(outside, "root's\n", 0644);
    const std::string folder = home / "log/tamrix-probe";
    ASSERT_EQ(mkdir((home / "log").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string part = folder + "/tamrix-probe.log.1.gz.part";
    ASSERT_EQ(symlink(outside.c_str(), part.c_str()), 0);
    ASSERT_EQ(chown(folder.c_str(), 4242, 4242), 0);
    sandbox::Options options = Prepare(machine);
    options.Bind(home.Path(), "/home");
    const std::string outsideBefore = Described(outside);
    const std::string partBefore = Described(part);

    const sandbox::Result quiet = probe_e2e::RunProbe(options, {"-i"});
    EXPECT_EQ(quiet.status, 0) << quiet.out << quiet.err;
    EXPECT_EQ(Described(outside), outsideBefore);
    EXPECT_EQ(Described(part), partBefore);

    const std::string log = *logs / "tamrix-probe.log";
    sandbox::WriteFile(log, std::string(MIB + 64 * 1024, 'a'), 0600);
    const sandbox::Result due = probe_e2e::RunProbe(options, {"-i", "--fmt", "json"});
    EXPECT_EQ(due.status, 0) << due.err;
    EXPECT_EQ(Described(outside), outsideBefore);
    EXPECT_EQ(Described(part), partBefore);
    EXPECT_EQ(probe_e2e::FolderNames(folder), std::set<std::string>{"tamrix-probe.log.1.gz.part"});
    EXPECT_GE(sandbox::ReadFile(log).size(), MIB) << "the log was emptied";
    const std::string reason = "The log /var/log/tamrix-probe/tamrix-probe.log was not rotated: its backup folder "
                               "/home/log/tamrix-probe is refused: it belongs to neither root nor the user running "
                               "the program.";
    EXPECT_TRUE(RunLogHas("] " + reason)) << reason;
    ASSERT_TRUE(json::accept(due.out)) << due.out;
    EXPECT_EQ(json::parse(due.out)["warnings"], json::array({reason})) << due.out;
}

// ------------------------------------------------------------ an output that nobody reads

// Standard output is a pipe whose reader never reads, full before the start
// or filling while the command runs. A stop ends the work all the same (the
// power test's load: no kernel is launched after it), and a second stop ends
// the program with "Failed" as its last word; nothing that a stop says waits
// for the output.
struct UnreadOutput {
    const char* name;
    const char* printMode;   // the power test's on one card; the bandwidth test on two without one
    size_t roomLeft;         // what the pipe takes before it is full
    const char* stopAfter;   // the first stop once the trace shows this ...
    bool afterABlockedWrite; // ... and a write of the program waits on the pipe
};

void PrintTo(const UnreadOutput& c, std::ostream* os)
{
    *os << c.name;
}

class UnreadOutputs : public ProgramEnds, public ::testing::WithParamInterface<UnreadOutput> {};

TEST_P(UnreadOutputs, NeverHoldAStop)
{
    const UnreadOutput& c = GetParam();
    json description;
    Args args;
    const bool powerTest = c.printMode != nullptr;
    if (powerTest) {
        description = probe_e2e::CatalogueMachine("duo-2card", 1);
        probe_e2e::ThirdOfASecondPowerKernels(description);
        args = {"-p", "--dur", "600", "--it", "1", "--pm", c.printMode};
    } else {
        description = probe_e2e::CatalogueMachine("training-740a", 2);
        args = {"-bw", "-t", "h2d"};
    }
    if (probe_e2e::kSignalsMayBeDropped && !powerTest) {
        GTEST_SKIP() << "ThreadSanitizer's runtime runs a handler only between the calls of its thread: the "
                        "bandwidth test's own thread, in a write that never returns, never takes the stop.";
    }
    const Machine machine(description);
    config = R"({"TimeOut": {"Flop": 5, "Power": 5, "BandWidth": 5, "Diagnosis": 5, "Network": 5}})";
    constexpr int PIPE_SIZE = 65536;
    const sandbox::TempDir pipeDir;
    const std::string fifo = pipeDir / "output";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Args argv{"/bin/bash", "-c", R"(exec "$@" >"$0")", fifo, TAMRIX_PROBE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());

    size_t launchesAfterStop = 0;
    size_t launchesLater = 0;
    bool ended = false;
    sandbox::Result r;
    for (int attempt = 1; attempt <= (probe_e2e::kSignalsMayBeDropped ? 3 : 1); ++attempt) {
        // The reader that never reads: this process holds the pipe open.
        const int pipeFd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(pipeFd, 0);
        ASSERT_EQ(fcntl(pipeFd, F_SETPIPE_SZ, PIPE_SIZE), PIPE_SIZE);
        const std::string filler(PIPE_SIZE - c.roomLeft, 'x');
        ASSERT_EQ(write(pipeFd, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));

        const sandbox::Options options = Prepare(machine);
        std::atomic<bool> done{false};
        const auto start = [&] {
            return std::thread([&] {
                r = sandbox::Run(options, argv);
                done = true;
            });
        };
        std::thread run;
        pid_t probe = 0;
        std::unique_ptr<probe_e2e::FileLock> runLog;
        if (c.stopAfter == nullptr) {
            // Held at its first run-log record after the "Executing" one: the
            // handlers are in place, and no thread of the command runs yet
            // that could take a stop signal.
            probe_e2e::FileLock opLog(*logs / "tamrix-probe-operation.log");
            run = start();
            if (opLog.AwaitWaiter(done) != 0) {
                runLog = std::make_unique<probe_e2e::FileLock>(*logs / "tamrix-probe.log");
                opLog.Release();
                probe = runLog->AwaitWaiter(done);
            }
        } else {
            run = start();
            probe = AwaitTrace(c.stopAfter, done);
        }
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(30);
        while (c.afterABlockedWrite && probe > 0 && !done && !WritesIntoAFullPipe(probe)) {
            if (Clock::now() > giveUp) {
                ADD_FAILURE() << "no write of the program ever waited on the pipe";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (probe > 0 && !done) {
            kill(probe, SIGTERM);
            if (runLog) {
                probe_e2e::AwaitSignalTaken(probe, SIGTERM, done);
                runLog.reset();
            }
            // The kernels in hand end within a second; none follows.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            launchesAfterStop = Launches();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            launchesLater = Launches();
            kill(probe, SIGTERM);
        }
        AwaitEnd(done, std::chrono::seconds(15));
        ended = done;
        if (!done && probe > 0) {
            kill(probe, SIGKILL);
        }
        run.join();
        close(pipeFd);
        EXPECT_GT(probe, 0) << "the program was never seen at its stop";
        if (r.status == 128 + SIGTERM && launchesLater == launchesAfterStop) {
            break;
        }
    }
    EXPECT_TRUE(ended) << "a second stop did not end the program";
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    probe_e2e::ExpectRecords(logs->Path(), args, "Failed");
    if (powerTest) {
        EXPECT_EQ(launchesLater, launchesAfterStop) << "the load went on after the stop";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pipe, UnreadOutputs,
    ::testing::Values(UnreadOutput{"FullBeforeTheBandwidthTest", nullptr, 0, nullptr, false},
                      // The first table waits on the pipe while the load runs.
                      UnreadOutput{"FullBeforeThePowerTest", "history", 0, R"( tmcopExecute\()", true},
                      // A few tables go in before the pipe is full.
                      UnreadOutput{"FillingWhileThePowerTestRuns", "refresh", 3000, R"( tmcopExecute\()", true}),
    [](const ::testing::TestParamInfo<UnreadOutput>& param) { return std::string(param.param.name); });

// ------------------------------------------------------------ logs grown past what the program writes

// A log over the 20 MiB that the program writes to (left by a writer that
// did not rotate it, or copied in by hand) is rotated before the next record:
// the run heals it, and nothing of the log's trouble reaches the output, in
// text nor in JSON.
struct OversizedLog {
    const char* name;
    const char* log;
};

void PrintTo(const OversizedLog& c, std::ostream* os)
{
    *os << c.name;
}

class OversizedLogs : public ProgramEnds, public ::testing::WithParamInterface<OversizedLog> {};

TEST_P(OversizedLogs, AreRotatedBeforeTheRecord)
{
    const OversizedLog& c = GetParam();
    const Machine machine(probe_e2e::CatalogueMachine("training-740a", 1));
    const sandbox::Options options = Prepare(machine);
    const std::string log = *logs / c.log;
    int backups = 0;
    for (const bool inJson : {true, false}) {
        sandbox::WriteFile(log, std::string(21 * MIB, 'a'), 0600);
        const Args args = inJson ? Args{"-i", "--fmt", "json"} : Args{"-i"};
        const sandbox::Result r = probe_e2e::RunProbe(options, args);
        ++backups;
        EXPECT_EQ(r.status, 0) << r.out;
        if (inJson) {
            EXPECT_TRUE(json::accept(r.out)) << r.out;
        }
        EXPECT_FALSE(probe_e2e::Contains(r.out, "out of bounds")) << r.out;
        EXPECT_EQ(probe_e2e::LastOutcome(logs->Path()), "Success") << r.out;
        EXPECT_LT(sandbox::ReadFile(log).size(), MIB);
        ExpectOnlyWholeBackups(logs->Path());
        EXPECT_EQ(access((log + "." + std::to_string(backups) + ".gz").c_str(), F_OK), 0) << backups;
    }
}

INSTANTIATE_TEST_SUITE_P(Logs, OversizedLogs,
                         ::testing::Values(OversizedLog{"RunLog", "tamrix-probe.log"},
                                           OversizedLog{"OperationLog", "tamrix-probe-operation.log"}),
                         [](const ::testing::TestParamInfo<OversizedLog>& param) {
                             return std::string(param.param.name);
                         });

// An operation log over 20 MiB that cannot be rotated (its copy's name is
// taken by a symbolic link): no command runs without the log, and the
// refusal says why, the log's and the rotation's, in JSON as one document.
TEST_F(ProgramEnds, AnOperationLogThatCannotBeWrittenRefusesTheCommand)
{
    const Machine machine(probe_e2e::CatalogueMachine("training-740a", 1));
    const sandbox::Options options = Prepare(machine);
    const std::string log = *logs / "tamrix-probe-operation.log";
    sandbox::WriteFile(log, std::string(21 * MIB, 'a'), 0600);
    ASSERT_EQ(symlink("/nonexistent", (log + ".1").c_str()), 0);
    const std::string notRotated = "The log /var/log/tamrix-probe/tamrix-probe-operation.log was not rotated: "
                                   "/var/log/tamrix-probe/tamrix-probe-operation.log.1 is refused: it is a symbolic "
                                   "link.";
    const std::string notWritten =
        "The operation log /var/log/tamrix-probe/tamrix-probe-operation.log was not written: FileSize out of bounds!";

    const sandbox::Result inJson = probe_e2e::RunProbe(options, {"-i", "--fmt", "json"});
    EXPECT_EQ(inJson.status, 1);
    ASSERT_TRUE(json::accept(inJson.out)) << inJson.out;
    const json doc = json::parse(inJson.out);
    EXPECT_EQ(doc["error"]["description"], "The log is abnormal. Check the log status!") << doc;
    EXPECT_EQ(doc["warnings"], json::array({notRotated, notWritten})) << doc;

    const sandbox::Result text = probe_e2e::RunProbe(options, {"-i"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out.rfind("The log is abnormal. Check the log status!\n\n", 0), 0u) << text.out;
    EXPECT_TRUE(probe_e2e::EndsWith(text.out, "\nWarning(s):\n - " + notRotated + "\n - " + notWritten + "\n"))
        << text.out;
    EXPECT_EQ(sandbox::ReadFile(log).size(), 21 * MIB) << "nothing was written";
}

// ------------------------------------------------------------ rotations that fail

const std::string RUN_LOG = probe_test::RUN_LOG;

// A run log just over its limit, in lines: rotated at the first record.
std::string JustOverTheLimit()
{
    return std::string(ROTATION_SIZE + 64 * 1024 - 1, 'a') + "\n";
}

// How many times the warnings of the JSON document `out` hold `text`.
long WarningCount(const std::string& out, const std::string& text)
{
    if (!json::accept(out)) {
        return -1;
    }
    const json warnings = json::parse(out).value("warnings", json::array());
    return std::count(warnings.begin(), warnings.end(), text);
}

// A log folder with room for records but not for the copy (a file system of
// 16 MiB holding a run log just over its limit): the rotation is tried once
// a run, one cp rather than one after every record, and its failure is said
// once among the warnings and once in the run log. No record is lost, no
// part is left, the command ends as it would; the next run tries again,
// once.
TEST_F(ProgramEnds, ARotationThatFailsIsTriedOnceARunAndSaysWhy)
{
    const Machine machine(probe_e2e::CatalogueMachine("training-740a", 1));
    const probe_test::StandIn cp("/bin/cp");
    sandbox::Options options = Prepare(machine);
    options.Bind(cp.File(), "/bin/cp");
    ASSERT_TRUE(sandbox::MountTmpfs(logs->Path(), "16m"));
    const std::string log = *logs / "tamrix-probe.log";
    const std::string content = JustOverTheLimit();
    sandbox::WriteFile(log, content, 0600);
    const std::string reason = "The log " + RUN_LOG + " was not rotated: the copy to " + RUN_LOG +
                               ".1.part failed: /bin/cp ended with exit status 1.";
    for (size_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const sandbox::Result r = probe_e2e::RunProbe(options, {"-i", "--fmt", "json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(probe_e2e::LastOutcome(logs->Path()), "Success");
        EXPECT_EQ(cp.Calls().size(), run);
        EXPECT_EQ(WarningCount(r.out, reason), 1) << r.out;
        const std::string kept = sandbox::ReadFile(log);
        EXPECT_EQ(probe_e2e::Occurrences(kept, "] " + reason + "\n"), run);
        EXPECT_TRUE(kept.size() > content.size() && kept.compare(0, content.size(), content) == 0)
            << "records lost: the log holds " << kept.size() << " bytes";
        const std::set<std::string> names{"tamrix-probe.log", "tamrix-probe-operation.log"};
        EXPECT_EQ(probe_e2e::FolderNames(logs->Path()), names);
    }
}

// Backups .1.gz to .3.gz of the run log hold rounds 3, 2 and 1 when the
// rotation's move of .3.gz to .4.gz is killed (SIGKILL) before its rename:
// the shift stops there, with every round in its backup, the log keeps its
// records, and the rotation says why. The next run's rotation goes on from
// the names as they stand: round 4 becomes the newest backup, none is lost.
TEST_F(ProgramEnds, AKilledBackupMoveOverwritesNoRound)
{
    const Machine machine(probe_e2e::CatalogueMachine("training-740a", 1));
    const probe_test::StandIn mv("/bin/mv",
                                 "case \"$1\" in *.3.gz) mkdir \"$here/killed\" 2>/dev/null && kill -KILL $$ ;; esac");
    sandbox::Options options = Prepare(machine);
    options.Bind(mv.File(), "/bin/mv");
    const std::string log = *logs / "tamrix-probe.log";
    const auto backup = [&log](int n) { return log + "." + std::to_string(n) + ".gz"; };
    for (int n = 1; n <= 3; ++n) {
        probe_test::WriteGzipped(backup(n), "round " + std::to_string(4 - n) + "\n");
        ASSERT_EQ(chmod(backup(n).c_str(), 0400), 0);
    }
    const std::string round4 = JustOverTheLimit();
    sandbox::WriteFile(log, round4, 0600);
    const auto move = [](int n) {
        return RUN_LOG + "." + std::to_string(n) + ".gz " + RUN_LOG + "." + std::to_string(n + 1) + ".gz";
    };

    const sandbox::Result killed = probe_e2e::RunProbe(options, {"-i", "--fmt", "json"});
    EXPECT_EQ(killed.status, 0) << killed.err;
    EXPECT_EQ(probe_e2e::LastOutcome(logs->Path()), "Success");
    EXPECT_EQ(mv.Calls(), std::vector<std::string>{move(3)});
    // Backup n holds round `round` (compared as a whole: a backup may be large).
    const auto holds = [&backup](int n, int round) {
        return Gunzipped(backup(n)) == "round " + std::to_string(round) + "\n";
    };
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(holds(n, 4 - n)) << "backup " << n << " does not hold round " << 4 - n;
    }
    EXPECT_EQ(access(backup(4).c_str(), F_OK), -1);
    const std::string kept = sandbox::ReadFile(log);
    EXPECT_TRUE(kept.compare(0, round4.size(), round4) == 0) << "the log was emptied";
    const std::string reason = "The log " + RUN_LOG + " was not rotated: the move of " + RUN_LOG + ".3.gz to " +
                               RUN_LOG + ".4.gz failed: /bin/mv was killed by signal 9.";
    EXPECT_EQ(WarningCount(killed.out, reason), 1) << killed.out;
    EXPECT_EQ(probe_e2e::Occurrences(kept, "] " + reason + "\n"), 1u);

    const sandbox::Result next = probe_e2e::RunProbe(options, {"-i"});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(mv.Calls(), (std::vector<std::string>{move(3), move(3), move(2), move(1)}));
    ExpectOnlyWholeBackups(logs->Path());
    const std::string newest = Gunzipped(backup(1));
    EXPECT_TRUE(newest.compare(0, round4.size(), round4) == 0) << "round 4 is not the newest backup";
    for (int n = 2; n <= 4; ++n) {
        EXPECT_TRUE(holds(n, 5 - n)) << "backup " << n << " does not hold round " << 5 - n;
    }
    EXPECT_LT(sandbox::ReadFile(log).size(), MIB);
}

// A rotation refused (a link at the name of the run log's copy) is among
// the warnings of every text command, after its output, as a diagnosis or
// a bandwidth test shows them: not only in the run log.
class RefusedRotationInText : public ProgramEnds, public ::testing::WithParamInterface<Args> {};

TEST_P(RefusedRotationInText, FollowsTheOutput)
{
    const Machine machine(probe_e2e::CatalogueMachine("training-740a", 1));
    const sandbox::Options options = Prepare(machine);
    const std::string log = *logs / "tamrix-probe.log";
    sandbox::WriteFile(log, JustOverTheLimit(), 0600);
    ASSERT_EQ(symlink("/nonexistent", (log + ".1.part").c_str()), 0);
    const sandbox::Result r = probe_e2e::RunProbe(options, GetParam());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(probe_e2e::LastOutcome(logs->Path()), "Success");
    const std::string reason = "The log " + RUN_LOG + " was not rotated: " + RUN_LOG +
                               ".1.part is a symbolic link, not a file that the rotation made (left as it is).";
    EXPECT_TRUE(probe_e2e::EndsWith(r.out, "\nWarning(s):\n - " + reason + "\n")) << r.out;
    EXPECT_EQ(probe_e2e::Occurrences(r.out, reason), 1u) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Commands, RefusedRotationInText,
                         ::testing::Values(Args{"-i"}, Args{"-i", "-dt"}, Args{"-ci"}, Args{"-topo"}, Args{"-v"},
                                           Args{"-c"}),
                         [](const ::testing::TestParamInfo<Args>& param) {
                             std::string name;
                             for (const std::string& arg : param.param) {
                                 name += arg.substr(arg.find_first_not_of('-'));
                             }
                             return name;
                         });

// ------------------------------------------------------------ things planted at backup names

// Things that the rotation did not make at the names of the run log's
// backups, beside backups of its own ("round <n>" in backup n): the shift of
// the backups moves and removes none of them, nor any backup, and the
// rotation that is due is refused with the reason of the first, once in the
// run.
struct PlantedBackup {
    const char* name;
    std::vector<std::pair<int, Planted>> planted; // the backup's number and what is there
    int backups;                                  // numbers up to this one not planted hold backups
    const char* problem;                          // what the refusal says of the first
};

void PrintTo(const PlantedBackup& c, std::ostream* os)
{
    *os << c.name;
}

class PlantedBackups : public ProgramEnds, public ::testing::WithParamInterface<PlantedBackup> {};

TEST_P(PlantedBackups, AreLeftAsTheyAreAndRefuseTheRotation)
{
    const PlantedBackup& c = GetParam();
    const Machine machine(probe_e2e::CatalogueMachine("training-740a", 1));
    const sandbox::TempDir elsewhere;
    const std::string outside = elsewhere / "outside";
    sandbox::WriteFile(outside, "not the program's\n", 0644);
    const sandbox::Options options = Prepare(machine);
    const std::string log = *logs / "tamrix-probe.log";
    const auto backup = [&log](int n) { return log + "." + std::to_string(n) + ".gz"; };
    for (const auto& planted : c.planted) {
        ASSERT_NO_FATAL_FAILURE(Plant(planted.second, backup(planted.first), outside));
    }
    for (int n = 1; n <= c.backups; ++n) {
        if (access(backup(n).c_str(), F_OK) != 0) {
            probe_test::WriteGzipped(backup(n), "round " + std::to_string(n) + "\n");
            ASSERT_EQ(chmod(backup(n).c_str(), 0400), 0);
        }
    }
    const std::string content = JustOverTheLimit();
    sandbox::WriteFile(log, content, 0600);
    // Each backup's name with what is there.
    std::map<std::string, std::string> before;
    for (const std::string& name : probe_e2e::FolderNames(logs->Path())) {
        if (name != "tamrix-probe.log") {
            before[name] = Described(*logs / name);
        }
    }
    const std::string outsideBefore = Described(outside);

    const sandbox::Result r = probe_e2e::RunProbe(options, {"-i", "--fmt", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe_e2e::LastOutcome(logs->Path()), "Success");
    std::set<std::string> names{"tamrix-probe.log", "tamrix-probe-operation.log"};
    for (const auto& backupBefore : before) {
        names.insert(backupBefore.first);
        EXPECT_EQ(Described(*logs / backupBefore.first), backupBefore.second) << backupBefore.first;
    }
    EXPECT_EQ(probe_e2e::FolderNames(logs->Path()), names);
    EXPECT_EQ(Described(outside), outsideBefore);
    const std::string kept = sandbox::ReadFile(log);
    EXPECT_TRUE(kept.compare(0, content.size(), content) == 0) << "the log was emptied";
    const std::string reason = "The log " + RUN_LOG + " was not rotated: " + RUN_LOG + "." + c.problem +
                               ", not a file that the rotation made (left as it is).";
    EXPECT_EQ(WarningCount(r.out, reason), 1) << r.out;
    EXPECT_EQ(probe_e2e::Occurrences(kept, "] " + reason + "\n"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rotation, PlantedBackups,
    ::testing::Values(
        PlantedBackup{
            "FolderAndLinkAtTheNewest", {{1, Planted::FOLDER}, {2, Planted::SYMBOLIC_LINK}}, 0, "1.gz is a directory"},
        PlantedBackup{"FifoAtTheSecond", {{2, Planted::FIFO}}, 1, "2.gz is not a regular file"},
        PlantedBackup{"AnotherUsersFileAtTheNewest", {{1, Planted::FOREIGN_FILE}}, 3, "1.gz is a file of another user"},
        PlantedBackup{"EmptyFolderAtTheOldest", {{10, Planted::EMPTY_FOLDER}}, 9, "10.gz is a directory"},
        PlantedBackup{"LinkAtTheOldest", {{10, Planted::SYMBOLIC_LINK}}, 9, "10.gz is a symbolic link"},
        PlantedBackup{"FifoAtTheOldest", {{10, Planted::FIFO}}, 9, "10.gz is not a regular file"},
        PlantedBackup{"SecondLinkAtTheOldest", {{10, Planted::HARD_LINK}}, 9, "10.gz is a file with 2 links"}),
    [](const ::testing::TestParamInfo<PlantedBackup>& param) { return std::string(param.param.name); });

// ------------------------------------------------------------ a rotation helper that hangs

// The operation log at its rotation size and a cp that hangs (a log folder
// on a stalled network file system): the "Executing" record, whose stop
// signals are held while it is written, waits for the copy. A stop, and a
// second one a second later while the program still runs, as an operator
// sends them: the copy is given up with its process group, the rotation
// refused with that reason, the record written, and the stop ends the
// program before its command within the 4 s that a record in hand may
// take, not at the copy's limit of a minute.
TEST_F(ProgramEnds, AStopGivesUpARotationHelperThatHangs)
{
    const Machine machine(probe_e2e::CatalogueMachine("training-740a", 1));
    const sandbox::TempDir scratch;
    const std::string copyPid = scratch / "cp.pid";
    const probe_test::StandIn cp("/bin/cp", "echo $$ >'" + copyPid + "'; exec sleep 600");
    const Args args{"-dg", "-i", "driver", "--fmt", "json"};
    const std::string content = std::string(ROTATION_SIZE - 1, 'a') + "\n";
    pid_t copy = 0;
    Clock::time_point stopped;
    Clock::time_point ended;
    const sandbox::Result r = RunUntilSignalsShow(1, SIGTERM, [&] {
        sandbox::Options options = Prepare(machine);
        options.Bind(cp.File(), "/bin/cp");
        sandbox::WriteFile(*logs / "tamrix-probe-operation.log", content, 0600);
        (void)unlink(copyPid.c_str());
        sandbox::Result result;
        std::atomic<bool> done{false};
        std::thread run = StartProbe(options, args, result, done);
        // Bounded by the copy's limit, at which the program goes on.
        copy = 0;
        while (!done && copy == 0) {
            const std::string pid = sandbox::ReadFile(copyPid);
            copy = pid.empty() ? 0 : static_cast<pid_t>(std::stol(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const pid_t probe = copy > 0 ? ParentOf(copy) : 0;
        if (probe > 0 && !done) {
            kill(probe, SIGTERM);
            stopped = Clock::now();
            AwaitEnd(done, std::chrono::seconds(1));
            if (!done) {
                kill(probe, SIGTERM);
            }
        }
        run.join();
        ended = Clock::now();
        return result;
    });
    ASSERT_GT(copy, 0) << "the copy never ran";
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out << r.err;
    EXPECT_EQ(r.out, "") << "the command did not start";
    EXPECT_TRUE(sandbox::Ends(copy)) << "the copy outlived its run";
    if (sandbox::kTimingChecks) {
        EXPECT_LT(std::chrono::duration<double>(ended - stopped).count(), 4.0);
    }
    const std::string operationLog = "/var/log/tamrix-probe/tamrix-probe-operation.log";
    const std::string reason = "The log " + operationLog + " was not rotated: the copy to " + operationLog +
                               ".1.part failed: /bin/cp was given up at a stop signal.";
    EXPECT_TRUE(RunLogHas("] " + reason)) << reason;
    const std::string kept = sandbox::ReadFile(*logs / "tamrix-probe-operation.log");
    EXPECT_TRUE(kept.compare(0, content.size(), content) == 0) << "records lost";
    EXPECT_TRUE(probe_e2e::EndsWith(kept, "[tamrix-probe " + probe_e2e::Joined(args) + "]Executing\n"))
        << kept.substr(std::min(kept.size(), content.size()));
    const std::set<std::string> names{"tamrix-probe.log", "tamrix-probe-operation.log"};
    EXPECT_EQ(probe_e2e::FolderNames(logs->Path()), names);
}

// ------------------------------------------------------------ closed standard descriptors

// What descriptors 0, 1 and 2 of the process are open on.
std::vector<std::string> StandardDescriptors(pid_t pid)
{
    std::vector<std::string> targets;
    for (int fd = 0; fd <= 2; ++fd) {
        char target[4096] = {0};
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        targets.emplace_back(target, std::max<ssize_t>(0, readlink(link.c_str(), target, sizeof(target) - 1)));
    }
    return targets;
}

// Started by a launcher that closed standard input, output and error, with
// the run log just under its limit: the files that the program opens (the
// platform library, the log's lock during its rotation, the backup's
// compressed part) take none of the numbers 0, 1 and 2, where it prints. A
// stop while the backup is compressed ("Waiting for finish.", on standard
// error with --fmt json) ends the command "Failed", and every backup is
// whole and holds the records of the log.
TEST_F(ProgramEnds, ClosedStandardDescriptorsLeaveEveryBackupWhole)
{
    const Machine machine(probe_e2e::CatalogueMachine("inference-2card"));
    const Args args{"-bw", "-t", "h2d", "-et", "300", "--fmt", "json"};
    std::string log;
    std::string rotated; // the run log as the command's first record finds it
    pid_t gzip = 0;
    std::vector<std::string> standard; // what 0, 1 and 2 of the program are open on while gzip runs
    const std::string filler = SlowToCompress(ROTATION_SIZE); // made before the program waits on it
    const sandbox::Result r = RunAgainWhile(
        [&] {
            sandbox::Options options = Prepare(machine);
            for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
                options.CloseDescriptor(fd);
            }
            // Without the trace file, which would take a number of its own.
            options.env.erase(std::remove_if(options.env.begin(), options.env.end(),
                                             [](const std::string& assignment) {
                                                 return assignment.rfind("TAMRIX_SIM_TRACE=", 0) == 0;
                                             }),
                              options.env.end());
            log = *logs / "tamrix-probe.log";
            sandbox::Result result;
            std::atomic<bool> ended{false};
            // Held at its "Executing" record, when every run-log record before
            // the command is written; the log is then filled to one byte below
            // its limit, so that the command's first record rotates it, with
            // the stop handlers in place.
            probe_e2e::FileLock opLog(*logs / "tamrix-probe-operation.log");
            std::thread run = StartProbe(options, args, result, ended);
            const bool held = opLog.AwaitWaiter(ended) != 0;
            EXPECT_TRUE(held) << "the program never waited for its operation log";
            const std::string written = sandbox::ReadFile(log);
            // Whole lines: the program's next record starts a line of its own.
            rotated = written + filler.substr(0, ROTATION_SIZE - 1 - std::min(written.size(), ROTATION_SIZE - 1));
            rotated.back() = '\n';
            sandbox::WriteFile(log, rotated, 0600);
            opLog.Release();
            gzip = 0;
            while (held && !ended && gzip == 0) {
                gzip = probe_e2e::ProcessHolding(log + ".1", "gzip");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const pid_t probe = gzip > 0 ? ParentOf(gzip) : 0;
            if (probe > 0) {
                standard = StandardDescriptors(probe);
                kill(probe, SIGTERM);
            }
            run.join();
            return result;
        },
        // Neither a notice nor an end by the signal shows on closed outputs:
        // the verdict does (see RunUntilSignalsShow).
        [this](const sandbox::Result&) { return probe_e2e::kSignalsMayBeDropped && Outcome() != "Failed"; },
        "The run shows fewer stop signals than were sent");
    ASSERT_GT(gzip, 0) << "the rotation's gzip never ran";
    EXPECT_EQ(standard, std::vector<std::string>(3, "/dev/null"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Outcome(), "Failed");
    ExpectOnlyWholeBackups(logs->Path());
    ASSERT_TRUE(IsWholeGzip(log + ".1.gz"));
    const std::string backup = Gunzipped(log + ".1.gz");
    EXPECT_TRUE(backup.size() > rotated.size() && backup.compare(0, rotated.size(), rotated) == 0)
        << "the backup does not hold the log's records";
    for (const std::string& name : probe_e2e::FolderNames(logs->Path())) {
        EXPECT_FALSE(probe_e2e::EndsWith(name, ".part")) << name << " is left";
    }
}

// Started with standard output closed, "-i" cannot show its table: the
// command ends "Failed", and the run log says which output failed and why.
TEST_F(ProgramEnds, AClosedStandardOutputIsNamedInTheRunLog)
{
    const Machine machine(probe_e2e::CatalogueMachine("inference-2card"));
    sandbox::Options options = Prepare(machine);
    options.CloseDescriptor(STDOUT_FILENO);
    const Args args{"-i"};
    const sandbox::Result r = probe_e2e::RunProbe(options, args);
    EXPECT_EQ(r.status, 0) << r.err;
    probe_e2e::ExpectRecords(logs->Path(), args, "Failed");
    EXPECT_TRUE(RunLogHas("] The output of the command could not be written to standard output (Bad file "
                          "descriptor): the program was started with it closed."));
}

// ------------------------------------------------------------ a full log folder, a file-size limit

constexpr size_t PAGE = 4096; // what a file of tmpfs takes room in

// Whole lines of `bytes` bytes in all.
std::string WholeLines(size_t bytes)
{
    std::string text;
    for (int n = 0; text.size() < bytes; ++n) {
        std::string line = "an earlier line " + std::to_string(n) + " ";
        line.resize(std::min<size_t>(63, bytes - text.size() - 1), '.');
        text += line + "\n";
    }
    return text;
}

// Whether every line of `text` is one whole record of a log: the record's
// form, and the level and time of one record only (a record glued to a
// piece of another shows two).
void ExpectWholeRecords(const std::string& text, const std::regex& record, const std::string& log)
{
    const std::regex start(R"(\[(DEBUG|INFO|WARN|ERROR|FATAL)\]\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\])");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto starts =
            std::distance(std::sregex_iterator(line.begin(), line.end(), start), std::sregex_iterator());
        EXPECT_TRUE(std::regex_match(line, record) && starts == 1) << log << ": " << line;
    }
    EXPECT_TRUE(text.empty() || text.back() == '\n') << log << " ends in a torn record";
}

const std::regex RUN_LOG_RECORD(R"(\[(INFO|WARN|ERROR|FATAL)\]\[[-0-9: ]+\]\[[^\[\]]+:\d+\] .*)");
const std::regex
    OPERATION_LOG_RECORD(R"(\[INFO\]\[[-0-9: ]+\]\[0@localhost\]\[tamrix-probe [^\[\]]*\](Executing|Success|Failed))");

// A log folder on a file system of 256 KiB, filled up: each log ends 50
// bytes before the end of its last page, so a record goes in part way and
// then finds no room. No record is written in part, and the refusal names
// the reason. Once room comes back, the next run's records stand each on a
// line of its own in both logs.
TEST_F(ProgramEnds, AFullLogFolderTearsNoRecord)
{
    const Machine machine(probe_e2e::CatalogueMachine("inference-2card"));
    const sandbox::Options options = Prepare(machine);
    ASSERT_TRUE(sandbox::MountTmpfs(logs->Path(), "256k"));
    const std::string runLog = *logs / "tamrix-probe.log";
    const std::string opLog = *logs / "tamrix-probe-operation.log";
    const std::string runBefore = WholeLines(3 * PAGE - 50);
    const std::string opBefore = WholeLines(2 * PAGE - 50);
    sandbox::WriteFile(runLog, runBefore, 0600);
    sandbox::WriteFile(opLog, opBefore, 0600);
    const std::string filler = *logs / "filler";
    {
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string page(PAGE, 'f');
        while (write(fd, page.data(), page.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        close(fd);
    }
    const Args args{"-dg", "-i", "driver", "--fmt", "json"};

    const sandbox::Result full = probe_e2e::RunProbe(options, args);
    EXPECT_EQ(full.status, 1) << full.err;
    ASSERT_TRUE(json::accept(full.out)) << full.out;
    const json doc = json::parse(full.out);
    EXPECT_EQ(doc["error"]["description"], "The log is abnormal. Check the log status!") << doc;
    EXPECT_EQ(doc["warnings"], json::array({"The operation log /var/log/tamrix-probe/tamrix-probe-operation.log was "
                                            "not written: No space left on device."}))
        << doc;
    EXPECT_TRUE(sandbox::ReadFile(opLog) == opBefore) << "a record of the operation log was written in part";
    EXPECT_TRUE(sandbox::ReadFile(runLog) == runBefore) << "a record of the run log was written in part";

    ASSERT_EQ(unlink(filler.c_str()), 0);
    const sandbox::Result roomy = probe_e2e::RunProbe(options, args);
    EXPECT_EQ(roomy.status, 0) << roomy.err;
    EXPECT_EQ(Outcome(), "Success");
    const std::string opAfter = sandbox::ReadFile(opLog);
    const std::string runAfter = sandbox::ReadFile(runLog);
    ASSERT_EQ(opAfter.compare(0, opBefore.size(), opBefore), 0);
    ASSERT_EQ(runAfter.compare(0, runBefore.size(), runBefore), 0);
    ExpectWholeRecords(opAfter.substr(opBefore.size()), OPERATION_LOG_RECORD, "the operation log");
    ExpectWholeRecords(runAfter.substr(runBefore.size()), RUN_LOG_RECORD, "the run log");
}

// A caller's file-size limit (ulimit -f) of 1 MiB, with the run log, or both
// logs, 30 bytes below it: a record that goes past it fails as on a full
// file system, so that the program is not ended by SIGXFSZ and leaves no
// record in part. With the run log alone the command runs, without run-log
// records; with the operation log it is refused, and the refusal says why.
struct SizeLimitCase {
    const char* name;
    bool operationLogAtTheLimit;
};

void PrintTo(const SizeLimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class SizeLimits : public ProgramEnds, public ::testing::WithParamInterface<SizeLimitCase> {};

TEST_P(SizeLimits, TearNoRecordAndEndNoProgram)
{
    const SizeLimitCase& c = GetParam();
    const Machine machine(probe_e2e::CatalogueMachine("inference-2card"));
    sandbox::Options options = Prepare(machine);
    options.FileSizeLimit(static_cast<long long>(MIB));
    const std::string runLog = *logs / "tamrix-probe.log";
    const std::string opLog = *logs / "tamrix-probe-operation.log";
    const std::string before = WholeLines(MIB - 30);
    sandbox::WriteFile(runLog, before, 0600);
    if (c.operationLogAtTheLimit) {
        sandbox::WriteFile(opLog, before, 0600);
    }
    const Args args{"-i", "--fmt", "json"};
    const sandbox::Result r = probe_e2e::RunProbe(options, args);
    EXPECT_EQ(r.status, c.operationLogAtTheLimit ? 1 : 0) << r.err;
    EXPECT_TRUE(sandbox::ReadFile(runLog) == before) << "a record of the run log was written in part";
    ASSERT_TRUE(json::accept(r.out)) << r.out;
    const json doc = json::parse(r.out);
    if (c.operationLogAtTheLimit) {
        EXPECT_EQ(doc["error"]["description"], "The log is abnormal. Check the log status!") << doc;
        EXPECT_EQ(doc["warnings"], json::array({"The operation log /var/log/tamrix-probe/tamrix-probe-operation.log "
                                                "was not written: File too large."}))
            << doc;
        EXPECT_TRUE(sandbox::ReadFile(opLog) == before) << "a record of the operation log was written in part";
    } else {
        EXPECT_FALSE(doc.contains("error")) << doc;
        probe_e2e::ExpectRecords(logs->Path(), args, "Success");
    }
}

INSTANTIATE_TEST_SUITE_P(Logs, SizeLimits,
                         ::testing::Values(SizeLimitCase{"RunLog", false}, SizeLimitCase{"BothLogs", true}),
                         [](const ::testing::TestParamInfo<SizeLimitCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
