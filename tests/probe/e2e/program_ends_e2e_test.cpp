// How tamrix-probe ends when its start or its output meets something else:
// a stop signal while the operation log is held by another process, and a
// power test whose reader goes away. Each end leaves one verdict, "Failed",
// in the operation log.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using probe_e2e::Machine;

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

} // namespace
