// A simulated machine for the end-to-end tests of tamrix-probe: a machine
// description, the fixture tree that the simulator's builder makes from it
// (sysfs entries, install files, the platform libraries less the
// description's "omit_symbols"), and the sandbox binds and environment that
// put both at the real paths; and the checks of the operation log that the
// end-to-end tests share.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "test_machines.hpp"
#include "timing.hpp"

namespace probe_e2e {

// The program under test.
inline const std::string PROBE = TAMRIX_PROBE_BINARY;

// What the program prints for a command line it refuses.
inline const std::string INVALID = "The command is invalid. Check the entered command!\n\n";

// A JSON file; comments are allowed, as in the simulator's descriptions.
inline nlohmann::json ReadJson(const std::string& path)
{
    return nlohmann::json::parse(sandbox::ReadFile(path), nullptr, true, true);
}

// A machine by name (test_machines.hpp: the tests' own or the simulator's
// catalogue's) with its first `cards` cards (all of them when 0).
inline nlohmann::json CatalogueMachine(const std::string& name, size_t cards = 0)
{
    nlohmann::json machine = ReadJson(test_machines::Path(name));
    if (cards != 0) {
        machine["cards"].erase(machine["cards"].begin() + static_cast<long>(cards), machine["cards"].end());
    }
    return machine;
}

// A machine whose driver lists `cards` cards: the first card of the named
// machine (test_machines.hpp) again and again, each with its own id, PCIe
// addresses (bus 0x40 + id, one device number per chip) and die ids, and
// none with ECC records; without the machine's faults.
inline nlohmann::json ManyCardMachine(const std::string& name, int cards)
{
    nlohmann::json machine = CatalogueMachine(name);
    const nlohmann::json first = machine["cards"][0];
    machine["cards"] = nlohmann::json::array();
    for (int id = 0; id < cards; ++id) {
        nlohmann::json card = first;
        card["id"] = id;
        card.erase("ecc_records");
        for (size_t index = 0; index < card["chips"].size(); ++index) {
            nlohmann::json& chip = card["chips"][index];
            if (chip.contains("pcie")) {
                char address[32];
                std::snprintf(address, sizeof(address), "0000:%02x:%02x.0", 0x40 + id, static_cast<unsigned>(index));
                chip["pcie"]["address"] = address;
            }
            if (chip.contains("die_id")) {
                chip["die_id"][0] = "0x" + std::to_string(100000 + id * 8 + static_cast<int>(index));
            }
        }
        machine["cards"].push_back(card);
    }
    machine.erase("faults");
    return machine;
}

// Kernels of some milliseconds on the machine's chips (the runner times
// whole milliseconds): every peak at 5000 TFLOPS, the vector ones at 400.
inline void FastKernels(nlohmann::json& machine)
{
    for (auto& peak : machine["runtime"]["peak_tflops"].items()) {
        peak.value() = peak.key().rfind("vector_", 0) == 0 ? 400 : 5000;
    }
}

// Power-test kernels of a third of a second on the machine's chips (its
// fp16 peak at 1000 TFLOPS), a second when the three runners of a chip
// share it: well within the grace of a stop even before the first of them
// has ended, and few enough that a load of sixteen cards leaves a sanitized
// build's host its cores (kernels of some milliseconds kept two cores busy
// for the whole test).
inline void ThirdOfASecondPowerKernels(nlohmann::json& machine)
{
    machine["runtime"]["peak_tflops"]["fp16"] = 1000;
}

// The machines of the card-list tests: ManyCardMachine(base, cards) whose
// card 15 has an emergency (health 3) and 64 isolated HBM rows, and, when
// `abnormal`, an abnormal card besides: the entry {"id": -1} (a negative
// entry of the driver's card lists, a card without chips) at position 3 of
// the list.
inline nlohmann::json CardListMachine(int cards, bool abnormal, const std::string& base = "training-740a")
{
    nlohmann::json machine = ManyCardMachine(base, cards);
    nlohmann::json& chip = machine["cards"][15]["chips"][0];
    chip["health"] = 3;
    chip["ecc_info"] = {{"hbm", {{"history_isolated_rows", 64}}}};
    if (abnormal) {
        machine["cards"].insert(machine["cards"].begin() + 3, nlohmann::json{{"id", -1}});
    }
    return machine;
}

// The first `cards` cards of a shipped description, without its faults, with
// the driver's network tool installed unless withTool is false.
inline nlohmann::json NetworkMachine(const std::string& name, size_t cards, bool withTool = true)
{
    nlohmann::json machine = CatalogueMachine(name, cards);
    machine.erase("faults");
    if (withTool) {
        machine["xcnet_tool"] = nlohmann::json::object();
    }
    return machine;
}

inline void WriteJson(const std::string& path, const nlohmann::json& doc)
{
    sandbox::WriteFile(path, doc.dump(2), 0644);
}

// The program's config.json at `path` for a test run. Its bandwidth and
// flops thresholds are set for the figures that the plain build measures on
// the simulator; a sanitized build runs several times slower, so there each
// of them is "0": an item still has to measure a figure to pass, but the
// comparison with the calibrated figure is a timing check.
inline nlohmann::json RunConfig(const std::string& path)
{
    nlohmann::json doc = ReadJson(path);
    if (!sandbox::kTimingChecks) {
        for (auto& entry : doc["ConfigSetting"].items()) {
            const std::string& key = entry.key();
            if (key.find(".bandwidth.") != std::string::npos || key.find(".flops.") != std::string::npos) {
                entry.value() = "0";
            }
        }
    }
    return doc;
}

// A finding of a diagnosis output, text or JSON, that puts a bandwidth or
// flops figure below its threshold ("... with bandwidth 0.52 / 1").
inline const char* const FIGURE_BELOW_THRESHOLD = R"( with (bandwidth|flops) [0-9.e+-]+ / )";

// Runs `run` until `unsound(result)` is false, three runs at most; the last
// run is returned, so the operation log and the trace are the returned
// run's. Before each further run a line says why, in `why`'s words.
inline sandbox::Result RunAgainWhile(const std::function<sandbox::Result()>& run,
                                     const std::function<bool(const sandbox::Result&)>& unsound, const char* why)
{
    for (int attempt = 1;; ++attempt) {
        sandbox::Result result = run();
        if (attempt == 3 || !unsound(result)) {
            return result;
        }
        std::fprintf(stderr, "%s (attempt %d); running it again.\n", why, attempt);
    }
}

// Runs a diagnosis (RunAgainWhile) again while its output holds a finding of
// the pattern `crowded`, one that a busy host can give and a quiet one does
// not: on the simulator a figure is the time the host took for the work, and
// a busy host only adds time. With an empty pattern, once.
inline sandbox::Result RunAgainOn(const std::string& crowded, const std::function<sandbox::Result()>& run)
{
    if (crowded.empty()) {
        return run();
    }
    const std::regex finding(crowded);
    return RunAgainWhile(
        run, [&](const sandbox::Result& result) { return std::regex_search(result.out, finding); },
        "The diagnosis shows a figure that a crowded host can give");
}

// Runs a diagnosis whose figures all pass their thresholds: a peer-to-peer
// figure of a 24 GB/s link came out at 0.52 GB/s, below the shipped 1, once
// in a CI run of four tests per core (17 GB/s alone). So in the plain build,
// whose thresholds are the shipped ones (RunConfig), a run whose output puts
// a figure below its threshold is run again (RunAgainOn); a finding of any
// other kind is never run away.
inline sandbox::Result RunUntilFiguresHold(const std::function<sandbox::Result()>& run)
{
    return RunAgainOn(sandbox::kTimingChecks ? FIGURE_BELOW_THRESHOLD : "", run);
}

inline bool HasEnv(const sandbox::Options& options, const std::string& prefix)
{
    for (const std::string& assignment : options.env) {
        if (assignment.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// The arguments joined by blanks, as the operation log echoes them.
inline std::string Joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& arg : args) {
        text += (text.empty() ? "" : " ") + arg;
    }
    return text;
}

inline bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// How many times part starts in text.
inline size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The operation log in `logDir` holds exactly the two records of this command
// line, the last one with the outcome; `before` is what each record shows just
// ahead of the echoed command line.
inline void ExpectRecords(const std::string& logDir, const std::vector<std::string>& args, const std::string& outcome,
                          const std::string& before = "")
{
    const std::vector<std::string> lines = sandbox::ReadLines(logDir + "/tamrix-probe-operation.log");
    const std::string echoed = before + "[tamrix-probe " + Joined(args) + "]";
    ASSERT_EQ(lines.size(), 2u) << Joined(args);
    EXPECT_TRUE(EndsWith(lines[0], echoed + "Executing")) << lines[0];
    EXPECT_TRUE(EndsWith(lines[1], echoed + outcome)) << lines[1];
}

// The word after the last record's command line in the operation log in
// `logDir` ("Success", "Failed", ...); "" when there is no record.
inline std::string LastOutcome(const std::string& logDir)
{
    const std::vector<std::string> lines = sandbox::ReadLines(logDir + "/tamrix-probe-operation.log");
    if (lines.empty()) {
        return "";
    }
    const std::string& last = lines.back();
    return last.substr(last.rfind(']') + 1);
}

// Whether a line of the run log in `logDir` ends with `message`.
inline bool RunLogEndsWith(const std::string& logDir, const std::string& message)
{
    for (const std::string& line : sandbox::ReadLines(logDir + "/tamrix-probe.log")) {
        if (EndsWith(line, message)) {
            return true;
        }
    }
    return false;
}

// A command line that tamrix-probe refuses, and the end of the run-log
// record that says why ("" where the test does not look).
struct Refusal {
    std::vector<std::string> args;
    std::string logged;
};

// One run of tamrix-probe: what it printed and the folder of its logs.
struct ProbeRun {
    sandbox::Result result;
    std::string logDir;
};

// Runs each refused command line with `run` and checks what a refusal shows:
// status 0, the invalid-command message first, the command's example line of
// its short help (`example`), the reason in the run log and "Failed" in the
// operation log. `more`, when given, checks the run further.
inline void ExpectRefusals(const std::vector<Refusal>& refusals, const std::string& example,
                           const std::function<ProbeRun(const std::vector<std::string>&)>& run,
                           const std::function<void(const sandbox::Result&)>& more = nullptr)
{
    for (const Refusal& refusal : refusals) {
        const std::string line = Joined(refusal.args);
        const ProbeRun probe = run(refusal.args);
        const sandbox::Result& r = probe.result;
        EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
        EXPECT_EQ(r.out.rfind(INVALID, 0), 0u) << line << "\n" << r.out;
        EXPECT_NE(r.out.find(example), std::string::npos) << line << "\n" << r.out;
        if (!refusal.logged.empty()) {
            EXPECT_TRUE(RunLogEndsWith(probe.logDir, refusal.logged)) << line << ": " << refusal.logged;
        }
        EXPECT_EQ(LastOutcome(probe.logDir), "Failed") << line;
        if (more) {
            more(r);
        }
    }
}

// Runs tamrix-probe with `args` in a sandbox made from `options`.
inline sandbox::Result RunProbe(const sandbox::Options& options, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{TAMRIX_PROBE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return sandbox::Run(options, argv);
}

class Machine {
public:
    explicit Machine(const nlohmann::json& description)
    {
        WriteJson(file, description);
        const std::string command = std::string(TAMRIX_SIM_FIXTURE_TOOL) + " all --machine '" + file +
                                    "' --from '" TAMRIX_SIM_LIB_DIR "' --out '" + dir.Path() + "' >/dev/null";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("fixture builder failed for " + file);
        }
    }
    // The fixture's copy of a file at its real path.
    std::string Root(const std::string& path) const { return dir.Path() + "/root" + path; }
    // The folder of the machine's platform libraries.
    std::string LibraryDir() const { return dir / "lib64"; }
    // Binds the fixture tree (unless withFixtureTree is false) and points the
    // program at the machine and, unless options name another folder, at its
    // libraries.
    void Apply(sandbox::Options& options, bool withFixtureTree = true) const
    {
        if (withFixtureTree) {
            std::istringstream mounts(sandbox::ReadFile(dir / "mounts"));
            for (std::string kind, source, target; mounts >> kind >> source >> target;) {
                options.Bind(source, target);
            }
        }
        options.Env("TAMRIX_SIM_MACHINE=" + file);
        if (!HasEnv(options, "LD_LIBRARY_PATH=")) {
            options.Env("LD_LIBRARY_PATH=" + LibraryDir());
        }
    }

private:
    sandbox::TempDir dir;
    sandbox::TempDir descriptionDir;
    const std::string file = descriptionDir / "machine.json";
};

// The names in `folder` but those that begin with ".", in order; none when
// it cannot be read.
inline std::set<std::string> FolderNames(const std::string& folder)
{
    std::set<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    while (dir) {
        const struct dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            break;
        }
        if (entry->d_name[0] != '.') {
            names.insert(entry->d_name);
        }
    }
    return names;
}

// A process named `comm` (as /proc/<pid>/comm has it) that holds the file
// at path open; 0 when none does.
inline pid_t ProcessHolding(const std::string& path, const std::string& comm)
{
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) {
        return 0;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) {
        return 0;
    }
    while (const struct dirent* entry = readdir(proc.get())) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            sandbox::ReadFile("/proc/" + name + "/comm") != comm + "\n") {
            continue;
        }
        const std::string fdDir = "/proc/" + name + "/fd";
        const std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir(fdDir.c_str()), closedir);
        while (fds) {
            const struct dirent* fd = readdir(fds.get());
            if (fd == nullptr) {
                break;
            }
            struct stat open {};
            if (fd->d_name[0] != '.' && stat((fdDir + "/" + fd->d_name).c_str(), &open) == 0 &&
                open.st_dev == file.st_dev && open.st_ino == file.st_ino) {
                return static_cast<pid_t>(std::stol(name));
            }
        }
    }
    return 0;
}

// The tamrix-probe process that waits for a lock on the file at path: one
// that holds the file open (the program opens a log only to write a record,
// which waits for the log's lock while another process holds it); 0 when
// none does.
inline pid_t LockWaiter(const std::string& path)
{
    return ProcessHolding(path, "tamrix-probe");
}

// An exclusive lock on a log file, as a rotation in another process takes
// it: tamrix-probe's next record of that log waits until it is released. The
// file is created (mode 0600) when missing.
class FileLock {
public:
    explicit FileLock(const std::string& filePath) : path(filePath)
    {
        fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) {
            throw std::runtime_error("cannot lock " + path);
        }
    }
    ~FileLock() { Release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    void Release()
    {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }

    // The process that waits for the lock, once one does; 0 when `ended`
    // comes first.
    pid_t AwaitWaiter(const std::atomic<bool>& ended) const
    {
        for (;;) {
            const pid_t waiter = LockWaiter(path);
            if (waiter != 0 || ended) {
                return waiter;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    std::string path;
    int fd = -1;
};

// A file that another process appends to, read line by line: each
// NewLines() gives the whole lines written since the last call, so a wait
// on a trace of tens of thousands of lines reads each of them once (a
// sanitized test that read and matched the whole trace every 20 ms fell
// behind the program). A line whose newline is not written yet waits for a
// later call; a file not made yet reads as empty.
class GrowingFile {
public:
    explicit GrowingFile(std::string file) : path(std::move(file)) {}

    std::vector<std::string> NewLines()
    {
        std::vector<std::string> lines;
        if (!in.is_open()) {
            in.open(path, std::ios::binary);
            if (!in.is_open()) {
                return lines;
            }
        }
        in.clear(); // at the end last time; more may have been written since
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) {
                partLine += line;
                break;
            }
            lines.push_back(partLine + line);
            partLine.clear();
        }
        return lines;
    }

private:
    std::string path;
    std::ifstream in;
    std::string partLine; // the end of the file when it is not a whole line yet
};

// Waits while signalNumber pends for the process: until one of its threads
// has taken it, or the process has ended (`ended`).
inline void AwaitSignalTaken(pid_t pid, int signalNumber, const std::atomic<bool>& ended)
{
    const unsigned long long bit = 1ULL << (signalNumber - 1);
    while (!ended) {
        bool pending = false;
        for (const std::string& line : sandbox::ReadLines("/proc/" + std::to_string(pid) + "/status")) {
            if (line.rfind("ShdPnd:", 0) == 0) {
                pending = (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
            }
        }
        if (!pending) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A stop request ends a command within seconds of the unit in hand (or of
// the grace a stalled chip's work gets), where a complete run would take
// minutes or never end. Checked where timing is (sandbox::kTimingChecks).
inline void ExpectStoppedWithin(std::chrono::duration<double> stoppedAfter)
{
    constexpr double STOP_SECONDS = 30;
    if (sandbox::kTimingChecks) {
        EXPECT_LT(stoppedAfter.count(), STOP_SECONDS);
    }
}

// Whether the programs run under ThreadSanitizer, whose runtime may drop a
// signal sent to them (see ProbeStopped).
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kSignalsMayBeDropped = true;
#else
inline constexpr bool kSignalsMayBeDropped = false;
#endif

// A test that runs tamrix-probe on simulated machines with the call trace
// on, and checks after every run that the run released everything it
// created on the devices.
class TracedProbeTest : public ::testing::Test {
protected:
    // Runs tamrix-probe with args on the machine.
    sandbox::Result Probe(const Machine& machine, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{TAMRIX_PROBE_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(machine, argv);
    }

    // Runs argv (an absolute program path and its arguments) in the sandbox
    // of the machine, with the probe's log folder, the operator package and
    // the trace.
    sandbox::Result Run(const Machine& machine, const std::vector<std::string>& argv)
    {
        const sandbox::Result result = sandbox::Run(Prepare(machine), argv);
        traceLines = sandbox::ReadLines(Trace());
        ExpectReleased();
        return result;
    }

    // Nothing left on the devices at the exit; or, when the test's chip
    // stalls (stalledChip), no exit of the libraries at all: work left to
    // the runtime ends the program without its exit handlers.
    void ExpectReleased() const
    {
        if (stalledChip) {
            EXPECT_EQ(probe_test::LiveObjects(traceLines, " exit allocs="),
                      "no line with ' exit allocs=' in the trace");
            EXPECT_EQ(probe_test::LiveObjects(traceLines, " tmcFinalize("),
                      "no line with ' tmcFinalize(' in the trace");
            return;
        }
        EXPECT_EQ(probe_test::LiveObjects(traceLines, " exit allocs="), "");
    }

    // Runs tamrix-probe like Probe and, once `markerCount` lines of the trace
    // match `marker` and `delay` has passed after that, sends it `signals`
    // SIGTERMs (or signalNumber) 200 ms apart; stoppedAfter is the time from
    // the first signal to the program's end. The trace is checked for leaks
    // only when the program ended by itself.
    //
    // ThreadSanitizer's runtime now and then drops an asynchronous signal:
    // on a loaded host a few runs in a hundred went on as if never
    // signalled, the signal taken and the program's handler never called
    // (the plain build, under the same load, never). Under it, a run that
    // shows fewer signals than were sent (neither a stop notice nor an end
    // by the signal, or an end of its own after a second signal) is run
    // again, three runs at most.
    sandbox::Result ProbeStopped(const Machine& machine, const std::vector<std::string>& args,
                                 const std::string& marker, int signals, std::chrono::duration<double>* stoppedAfter,
                                 int signalNumber = SIGTERM, size_t markerCount = 1,
                                 std::chrono::milliseconds delay = std::chrono::milliseconds(0))
    {
        return RunUntilSignalsShow(signals, signalNumber, [&] {
            return RunStopped(machine, args, {marker, markerCount, delay}, signals, stoppedAfter, signalNumber);
        });
    }

    // Runs `run` once, or under ThreadSanitizer until its result shows the
    // signals sent (a stop notice or an end by the signal, and no end of its
    // own after a second signal), three runs at most (see ProbeStopped).
    static sandbox::Result RunUntilSignalsShow(int signals, int signalNumber,
                                               const std::function<sandbox::Result()>& run)
    {
        return RunAgainWhile(
            run,
            [signals, signalNumber](const sandbox::Result& result) {
                const bool noticed = (result.out + result.err).find("Waiting for finish.\n") != std::string::npos;
                const bool ended = result.status == 128 + signalNumber;
                return kSignalsMayBeDropped && (!(noticed || ended) || (signals > 1 && result.status == 0));
            },
            "The run shows fewer stop signals than were sent");
    }

    // Runs tamrix-probe with args, held as StartHeldAfterExecuting holds it,
    // sends it a SIGTERM there and lets it go on once it has taken the
    // signal.
    sandbox::Result ProbeStoppedAfterExecuting(const Machine& machine, const std::vector<std::string>& args)
    {
        return RunUntilSignalsShow(1, SIGTERM, [&] {
            sandbox::Result result;
            std::atomic<bool> ended{false};
            std::thread run;
            std::unique_ptr<FileLock> runLog;
            const pid_t pid = StartHeldAfterExecuting(machine, args, result, ended, run, runLog);
            EXPECT_GT(pid, 0) << "the program never waited for its run log";
            if (pid > 0) {
                kill(pid, SIGTERM);
                AwaitSignalTaken(pid, SIGTERM, ended);
            }
            runLog.reset();
            run.join();
            return result;
        });
    }

    // Starts tamrix-probe with args as Probe runs it, on a thread of its own
    // that fills result and then sets ended; the caller joins the thread.
    std::thread StartProbe(const Machine& machine, const std::vector<std::string>& args, sandbox::Result& result,
                           std::atomic<bool>& ended)
    {
        return StartProbe(Prepare(machine), args, result, ended);
    }

    // The same in the sandbox of options (made by Prepare).
    static std::thread StartProbe(const sandbox::Options& options, const std::vector<std::string>& args,
                                  sandbox::Result& result, std::atomic<bool>& ended)
    {
        std::vector<std::string> argv{TAMRIX_PROBE_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::thread([options, argv, &result, &ended] {
            result = sandbox::Run(options, argv);
            ended = true;
        });
    }

    // Starts tamrix-probe like StartProbe and holds it at its first run-log
    // record after the "Executing" record, that is just after its signal
    // handlers are in place and before the command has read its options:
    // the record waits for runLog, which the caller releases. The program's
    // id, or 0 when it ended first.
    pid_t StartHeldAfterExecuting(const Machine& machine, const std::vector<std::string>& args, sandbox::Result& result,
                                  std::atomic<bool>& ended, std::thread& run, std::unique_ptr<FileLock>& runLog)
    {
        const sandbox::Options options = Prepare(machine);
        FileLock opLog(*logs / "tamrix-probe-operation.log");
        run = StartProbe(options, args, result, ended);
        // The "Executing" record waits; the run-log records before it are written.
        if (opLog.AwaitWaiter(ended) == 0) {
            return 0;
        }
        runLog = std::make_unique<FileLock>(*logs / "tamrix-probe.log");
        opLog.Release();
        return runLog->AwaitWaiter(ended);
    }

    // The program's id once `count` lines of the trace match `marker`; 0 when
    // the program ended first. The id is that of the trace's first line
    // (tools started by the program write lines of their own).
    pid_t AwaitTrace(const std::string& marker, const std::atomic<bool>& ended, size_t count = 1)
    {
        const std::regex pattern(marker);
        GrowingFile trace(Trace());
        std::string firstLine;
        size_t matching = 0;
        while (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (const std::string& line : trace.NewLines()) {
                if (firstLine.empty()) {
                    firstLine = line;
                }
                matching += std::regex_search(line, pattern) ? 1 : 0;
                if (matching == count) {
                    return static_cast<pid_t>(std::stol(firstLine));
                }
            }
        }
        return 0;
    }

    // When RunStopped sends its first signal: `delay` after the trace shows
    // `count` lines that match `marker`.
    struct StopMoment {
        std::string marker;
        size_t count;
        std::chrono::milliseconds delay;
    };

    // One run of ProbeStopped.
    sandbox::Result RunStopped(const Machine& machine, const std::vector<std::string>& args, const StopMoment& at,
                               int signals, std::chrono::duration<double>* stoppedAfter, int signalNumber)
    {
        sandbox::Result result;
        std::atomic<bool> ended{false};
        std::thread run = StartProbe(machine, args, result, ended);
        const pid_t pid = AwaitTrace(at.marker, ended, at.count);
        std::this_thread::sleep_for(at.delay);
        const auto sent = std::chrono::steady_clock::now();
        for (int i = 0; i < signals && pid > 0; ++i) {
            if (i > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            kill(pid, signalNumber);
        }
        run.join();
        *stoppedAfter = std::chrono::steady_clock::now() - sent;
        EXPECT_GT(pid, 0) << "the trace never showed " << at.marker;
        traceLines = sandbox::ReadLines(Trace());
        if (result.status == 0) {
            ExpectReleased();
        }
        return result;
    }

    // Fresh logs and trace, and the sandbox of a run on the machine.
    sandbox::Options Prepare(const Machine& machine)
    {
        logs = std::make_unique<sandbox::TempDir>();
        sandbox::Options options;
        options.logDir = logs->Path();
        sandbox::WriteFile(Trace(), "", 0644);
        machine.Apply(options);
        options.Env("TAMRIX_OPP_PATH=" TAMRIX_SIM_OPP_DIR).Env("TAMRIX_SIM_TRACE=" + Trace());
        options.ignoredSignals = callerIgnores;
        options.blockedSignals = callerBlocks;
        if (!config.empty()) {
            // The program reads it from the parent of its own folder.
            const std::string binary = TAMRIX_PROBE_BINARY;
            const std::string folder = binary.substr(0, binary.rfind('/'));
            options.Bind(configDir / "config.json", folder.substr(0, folder.rfind('/')) + "/config.json");
            sandbox::WriteFile(configDir / "config.json", config, 0600);
        }
        return options;
    }

    std::string Trace() const { return traceDir / "trace.log"; }
    // The kernel launches that the trace shows so far.
    size_t Launches() const { return Occurrences(sandbox::ReadFile(Trace()), " tmcopExecute("); }

    // ExpectRefusals on the machine; no refused line calls the platform
    // function `untouched`.
    void ExpectRefused(const Machine& machine, const std::vector<Refusal>& refusals, const std::string& example,
                       const std::string& untouched)
    {
        const auto run = [&](const std::vector<std::string>& args) {
            sandbox::Result result = Probe(machine, args);
            return ProbeRun{std::move(result), logs->Path()};
        };
        ExpectRefusals(refusals, example, run, [&](const sandbox::Result&) { EXPECT_EQ(TraceCalls(untouched), 0u); });
    }

    // The last word of the operation log: "Success" or "Failed".
    std::string Outcome() const { return LastOutcome(logs->Path()); }

    bool RunLogHas(const std::string& text) const
    {
        for (const std::string& line : sandbox::ReadLines(*logs / "tamrix-probe.log")) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The runtime's calls (tmc... and rt... functions; the device-management
    // library's are left out) after the last trace line that matches
    // `marker`, whole lines in order; one line saying so when none matches.
    // A bounded wait first selects its caller's device on a thread of its
    // own, and a call that never returns is never traced: the selections
    // (tmcrtSetDevice) are left out, as they give the device nothing to do.
    // Work given to a device names it otherwise (its memory, a reset, peer
    // access).
    std::vector<std::string> RuntimeCallsAfter(const std::string& marker) const
    {
        const std::regex pattern(marker);
        const std::regex runtimeCall(R"(^\d+ \d+ (tmc|rt)\w*\()");
        const std::regex selection(R"(^\d+ \d+ tmcrtSetDevice\()");
        std::vector<std::string> after{"no trace line matches " + marker};
        for (const std::string& line : traceLines) {
            if (std::regex_search(line, pattern)) {
                after.clear();
            } else if (std::regex_search(line, runtimeCall) && !std::regex_search(line, selection)) {
                after.push_back(line);
            }
        }
        return after;
    }

    // The same calls by their functions' names: "tmcrtSetDevice".
    std::vector<std::string> RuntimeCallNamesAfter(const std::string& marker) const
    {
        const std::regex call(R"(^\d+ \d+ (\w+)\()");
        std::vector<std::string> names;
        for (const std::string& line : RuntimeCallsAfter(marker)) {
            std::smatch match;
            names.push_back(std::regex_search(line, match, call) ? match[1].str() : line);
        }
        return names;
    }

    // Whether a trace line calls the runtime on the device: selects or resets
    // it, enables or looks up its peer access by its id, or names its memory.
    static bool NamesDevice(const std::string& line, int device)
    {
        return std::regex_search(line, std::regex(DeviceNamingPattern(device)));
    }

    // Whether a line of the last run's trace names the device as NamesDevice
    // tells it (the pattern made once for the whole trace).
    bool TraceNamesDevice(int device) const
    {
        const std::regex naming(DeviceNamingPattern(device));
        return std::any_of(traceLines.begin(), traceLines.end(),
                           [&](const std::string& line) { return std::regex_search(line, naming); });
    }

    static std::string DeviceNamingPattern(int device)
    {
        const std::string id = std::to_string(device);
        return " (tmcrtSetDevice|tmcrtResetDevice\\w*|rtEnableP2P|rtGetDevicePhyIdByIndex)\\(" + id + "[,)]|D" + id +
               "#";
    }

    // The largest number that the first group of `pattern` captures in a
    // line of the trace ("seconds=([0-9.]+)"); 0 when no line matches.
    double LargestTraced(const std::string& pattern) const
    {
        const std::regex figure(pattern);
        double largest = 0;
        for (const std::string& line : traceLines) {
            std::smatch match;
            if (std::regex_search(line, match, figure)) {
                largest = std::max(largest, std::stod(match[1].str()));
            }
        }
        return largest;
    }

    size_t TraceCalls(const std::string& function) const
    {
        size_t count = 0;
        for (const std::string& line : traceLines) {
            count += line.find(" " + function + "(") != std::string::npos ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<sandbox::TempDir> logs;
    sandbox::TempDir traceDir;
    std::vector<std::string> traceLines;
    // The program's config.json in the runs, unless empty.
    std::string config;
    // The machine has a chip whose work never ends (see ExpectReleased).
    bool stalledChip = false;
    // The signals that the program's caller hands on ignored, and blocked.
    std::vector<int> callerIgnores;
    std::vector<int> callerBlocks;
    sandbox::TempDir configDir;
};

} // namespace probe_e2e
