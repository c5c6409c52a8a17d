// tamrix-probe started by callers that hand on a signal set-up of their own:
// a daemon that ignores SIGCHLD to reap its children (the program still sees
// the status of every helper it runs), nohup (an ignored SIGHUP stays
// ignored) and a launcher whose mask blocks the stop signals (they stop the
// work all the same).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace caller_signals {

using Args = std::vector<std::string>;
using nlohmann::json;
using probe_e2e::Machine;

constexpr size_t LOG_LIMIT = 10u << 20; // where the logs of the machines below rotate
const char* const KERNEL_LAUNCH = R"( tmcopExecute\()";

class CallerSignals : public probe_e2e::TracedProbeTest {
protected:
    // A power test of a minute on the first card of the Duo machine, with
    // kernels of some milliseconds.
    static json PowerMachine()
    {
        json machine = probe_e2e::CatalogueMachine("duo-2card", 1);
        probe_e2e::FastKernels(machine);
        return machine;
    }
    const Args powerTest{"-p", "--dur", "60", "--it", "1", "--pm", "history"};

    // The stopped power test's last words: the notice, exit 0, "Success".
    void ExpectStoppedPowerTest(const sandbox::Result& r) const
    {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Waiting for finish.\n"), std::string::npos) << r.out;
        EXPECT_EQ(Outcome(), "Success") << r.out;
    }
};

// A caller that ignores SIGCHLD hands that on through exec; the kernel would
// then reap every helper at once and its status be lost. The network item of
// a healthy training machine, which runs the network tool several times per
// device, passes; an operation log at its rotation size rotates (cp, gzip and
// mv all seen to succeed) and the command runs.
TEST_F(CallerSignals, AnIgnoredSigchldHidesNoHelpersStatus)
{
    callerIgnores = {SIGCHLD};
    const Machine machine(probe_e2e::NetworkMachine("training-740a", 1));
    sandbox::Options options = Prepare(machine);
    const sandbox::TempDir results;
    options.Bind(results.Path(), "/mnt/results");
    const sandbox::Result diagnosis =
        probe_e2e::RunProbe(options, {"-dg", "-i", "network", "-r", "/mnt/results", "--fmt", "json"});
    EXPECT_EQ(diagnosis.status, 0) << diagnosis.err;
    ASSERT_TRUE(json::accept(diagnosis.out)) << diagnosis.out;
    EXPECT_EQ(json::parse(diagnosis.out)["DiagnosisItems"][0]["sub_items"][0],
              json({{"item_name", "network"}, {"item_result", "PASS"}}))
        << diagnosis.out;
    EXPECT_EQ(Outcome(), "Success");

    const std::string log = *logs / "tamrix-probe-operation.log";
    sandbox::WriteFile(log, std::string(LOG_LIMIT + 4096, 'a'), 0600);
    for (int run = 1; run <= 2; ++run) {
        const sandbox::Result version = probe_e2e::RunProbe(options, {"-v"});
        EXPECT_EQ(version.status, 0) << version.out;
        EXPECT_FALSE(probe_e2e::Contains(version.out, "abnormal")) << version.out;
        EXPECT_EQ(Outcome(), "Success") << run;
    }
    EXPECT_LT(sandbox::ReadFile(log).size(), 4096u);
    EXPECT_EQ(access((log + ".1.gz").c_str(), F_OK), 0);
    EXPECT_NE(access((log + ".1").c_str(), F_OK), 0) << "the copy outlived its backup";
}

// Under nohup the program starts with SIGHUP ignored, and it stays ignored:
// the hang-up of the terminal that started a long power test leaves the test
// running. SIGTERM still stops it.
TEST_F(CallerSignals, AStopSignalIgnoredByTheCallerStaysIgnored)
{
    callerIgnores = {SIGHUP};
    const Machine machine(PowerMachine());
    config = R"({"TimeOut": {"Flop": 600, "Power": 600}})";
    const sandbox::Result r = RunUntilSignalsShow(1, SIGTERM, [&] {
        sandbox::Result result;
        std::atomic<bool> ended{false};
        std::thread run = StartProbe(machine, powerTest, result, ended);
        const pid_t pid = AwaitTrace(KERNEL_LAUNCH, ended);
        EXPECT_GT(pid, 0) << "the load never started";
        if (pid > 0) {
            kill(pid, SIGHUP);
            // The load goes on: kernels are launched after the hang-up was
            // discarded, where a stop would have ended them within a second
            // (the wait for one more ends with the program).
            std::this_thread::sleep_for(std::chrono::seconds(1));
            EXPECT_GT(AwaitTrace(KERNEL_LAUNCH, ended, Launches() + 1), 0) << "the load ended on SIGHUP";
            EXPECT_TRUE(sandbox::Running(pid));
            kill(pid, SIGTERM);
        }
        run.join();
        return result;
    });
    ExpectStoppedPowerTest(r);
}

// Under nohup a hang-up that comes while the "Executing" record is written
// (held there: another process holds the operation log), where the stop
// signals that the program takes wait for the record, is ignored as well:
// the command runs and succeeds.
TEST_F(CallerSignals, AnIgnoredStopSignalDuringTheFirstRecordIsIgnored)
{
    callerIgnores = {SIGHUP};
    const Machine machine(probe_e2e::CatalogueMachine("duo-2card", 1));
    const Args version{"-v"};
    sandbox::Result r;
    {
        const sandbox::Options options = Prepare(machine);
        probe_e2e::FileLock opLog(*logs / "tamrix-probe-operation.log");
        std::atomic<bool> ended{false};
        std::thread run = StartProbe(options, version, r, ended);
        const pid_t pid = opLog.AwaitWaiter(ended);
        EXPECT_GT(pid, 0) << "the program never waited for its operation log";
        if (pid > 0) {
            kill(pid, SIGHUP);
        }
        opLog.Release();
        run.join();
    }
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(probe_e2e::Contains(r.out, "version")) << r.out;
    probe_e2e::ExpectRecords(logs->Path(), version, "Success");
}

// A launcher whose signal mask blocks SIGTERM, SIGINT and SIGHUP hands the
// mask on; the program unblocks the signals it handles, so a service
// manager's SIGTERM stops the power test with its usual last words, within
// seconds of the kernels in hand.
TEST_F(CallerSignals, StopSignalsBlockedByTheCallerStillStopTheWork)
{
    callerBlocks = {SIGTERM, SIGINT, SIGHUP};
    const Machine machine(PowerMachine());
    config = R"({"TimeOut": {"Flop": 600, "Power": 600}})";
    std::chrono::duration<double> stoppedAfter{};
    const sandbox::Result r = ProbeStopped(machine, powerTest, KERNEL_LAUNCH, 1, &stoppedAfter, SIGTERM);
    ExpectStoppedPowerTest(r);
    if (sandbox::kTimingChecks) {
        EXPECT_LT(stoppedAfter.count(), 10.0);
    }
}

} // namespace caller_signals
