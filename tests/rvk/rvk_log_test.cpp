// The library's log: the system log only, facility local6, and only what the
// log mode asks for; nothing on the program's own standard streams.
#include <gtest/gtest.h>

#include <unistd.h>

#include "rvk_test_util.hpp"
#include "rvk_trace_support.hpp"
#include "sandbox.hpp"

using rvktest::Matching;

namespace {

class RvkLog : public ::testing::Test {
protected:
    sandbox::TempDir dir;
    rvktest::LogSink sink{dir / "log.sock"};

    sandbox::Result Run(const std::string& name, const std::vector<std::string>& args,
                        const std::vector<std::string>& env)
    {
        std::string link = dir / name;
        if (access(link.c_str(), F_OK) != 0) {
            EXPECT_EQ(symlink(rvktest::ProbePath().c_str(), link.c_str()), 0);
        }
        sandbox::Options options;
        options.Bind(sink.Path(), "/dev/log").Env("LD_PRELOAD=" + rvktest::Preload()).Env("TZ=UTC");
        for (const std::string& e : env) {
            options.Env(e);
        }
        std::vector<std::string> argv{link};
        argv.insert(argv.end(), args.begin(), args.end());
        sandbox::Result r = sandbox::Run(options, argv);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r;
    }
};

TEST_F(RvkLog, StartAndEndOncePerProcessOnEveryExitPath)
{
    for (const char* how : {"exit", "_exit", "_Exit"}) {
        Run("gcc", {how}, {"RVK_LOG=yes"});
        auto messages = sink.Drain();
        EXPECT_EQ(Matching(messages, "start progress gcc secRvkKit version 2.1.T2").size(), 1u) << how;
        auto ends = Matching(messages, "end progress gcc secRvkKit version 2.1.T2");
        ASSERT_EQ(ends.size(), 1u) << how;
        EXPECT_EQ(ends[0].substr(0, 5), "<182>") << "local6, informational";
        EXPECT_NE(ends[0].find("rvk_env["), std::string::npos) << "ident with the process id";
    }
}

TEST_F(RvkLog, ModesDecideWhatIsWritten)
{
    Run("gcc", {"time"}, {"RVK_TIMELIST=gcc"});
    EXPECT_TRUE(sink.Drain().empty()) << "no log mode, no log";

    Run("gcc", {"time"}, {"RVK_TIMELIST=gcc", "RVK_LOG=yes"});
    auto yes = sink.Drain();
    EXPECT_EQ(Matching(yes, "gcc time get rvk_timestamp").size(), 1u);
    EXPECT_TRUE(Matching(yes, "backtrace").empty());

    Run("gcc", {"time"}, {"RVK_TIMELIST=gcc", "RVK_LOG=backtrace"});
    auto bt = sink.Drain();
    EXPECT_FALSE(Matching(bt, "gcc time backtrace ").empty()) << "a faked answer is followed by its call stack";

    Run("gcc", {"time"}, {"RVK_TIMELIST=gcc", "RVK_LOG=buildtime"});
    EXPECT_TRUE(Matching(sink.Drain(), "backtrace").empty());
}

TEST_F(RvkLog, RefusedValuesAreLogged)
{
    sandbox::Result r = Run("gcc", {"time"},
                            {"RVK_TIMELIST=gcc", "RVK_LOG=yes", "RVK_TIME=2040-01-01 00:00:00",
                             "RVK_HOSTNAME=" + std::string(70, 'x'), "RVK_NAMELIST=gcc"});
    auto messages = sink.Drain();
    auto refused = Matching(messages, "RVK_TIME 2040-01-01 00:00:00 is beyond the 32-bit time range");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].substr(0, 5), "<179>") << "local6, error";
    EXPECT_EQ(Matching(messages, "the length of RVK_HOSTNAME more than 64 char").size(), 1u);
    EXPECT_EQ(r.out, "time 1646016134 1646016134\n");
}

TEST_F(RvkLog, ListsCutShortSaySoInTheLog)
{
    // At most five tools run beside a traced command: a list that holds
    // exactly five says nothing; a word too long for a path and the words
    // beyond the fifth are left out, each with an alert.
    std::vector<std::string> env{"RVK_TRACE_ENABLE=yes", "RVK_TRACE_OUTPUT=" + rvktest::MakeDb(dir / "t.db"),
                                 "RVK_TRACE_BUILDLIST=gcc"};
    const std::string five = "/bin/true /bin/true /bin/true /bin/true /bin/true";
    env.push_back("RVK_TRACE_TOOLNAME=" + five);
    Run("gcc", {"time"}, env);
    EXPECT_TRUE(Matching(sink.Drain(), "RVK_TRACE_TOOLNAME").empty()) << "five words fit";

    env.back() = "RVK_TRACE_TOOLNAME=/bin/true " + std::string(5000, 'x') + " " + five + " /bin/false";
    Run("gcc", {"time"}, env);
    auto messages = sink.Drain();
    auto longWord = Matching(messages, "RVK_TRACE_TOOLNAME: a word of 5000 characters is left out");
    ASSERT_EQ(longWord.size(), 1u);
    EXPECT_EQ(longWord[0].substr(0, 5), "<177>") << "local6, alert";
    EXPECT_EQ(Matching(messages, "RVK_TRACE_TOOLNAME: only the first 5 words are used").size(), 1u);
}

TEST_F(RvkLog, FailuresNeverReachTheProgramsStreams)
{
    // Hooks that fail or fall back, a trace database that can not open, a
    // directory listing: the program's output stays exactly its own.
    std::string tree = dir / "tree";
    sandbox::WriteFile(dir / "x", "x");
    sandbox::Result r = Run("gcc", {"readdir", dir.Path(), "--", "time", "--", "hostname", "3"},
                            {"RVK_DIRLIST=gcc", "RVK_TIMELIST=gcc", "RVK_NAMELIST=gcc", "RVK_TIME=bad",
                             "RVK_TRACE_ENABLE=yes", "RVK_TRACE_OUTPUT=" + (dir / "missing.db"), "RVK_UID=-4"});
    EXPECT_EQ(r.out.substr(0, 15), "entry .\nentry .");
    EXPECT_NE(r.out.find("\ntime 1646016134 1646016134\nhostname -1 []\n"), std::string::npos) << r.out;
}

TEST_F(RvkLog, ExitFromASignalHandlerNeverHangs)
{
    // The handler interrupts the library while it writes the system log;
    // _exit then must not log (or touch any lock) again. A hang here would
    // be ended by the test's timeout.
    std::string link = dir / "gcc";
    ASSERT_EQ(symlink(rvktest::ProbePath().c_str(), link.c_str()), 0);
    std::string loop =
        "for i in $(seq 30); do timeout 3 '" + link + "' alarm-exit || { echo \"run $i: $?\"; exit 1; }; done";
    sandbox::Options options;
    options.Bind(sink.Path(), "/dev/log").Env("LD_PRELOAD=" + rvktest::Preload()).Env("RVK_LOG=yes");
    sandbox::Result r = sandbox::Run(options, {"/bin/sh", "-c", loop});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << "every run ends by its own _exit; 124 is a hang";
}

TEST_F(RvkLog, HookedCallFromInsideTheLogNeverHangs)
{
    // The allocator reads the clock, and the system log allocates (the time
    // zone, at the first message): the hooked clock_gettime then runs inside
    // syslog and must not log again. A hang is ended by timeout (124).
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded allocator would come before ThreadSanitizer's";
#endif
    std::string link = dir / "gcc";
    ASSERT_EQ(symlink(rvktest::ProbePath().c_str(), link.c_str()), 0);
    sandbox::Options options;
    options.Bind(sink.Path(), "/dev/log").Env("RVK_LOG=yes").Env("TZ=UTC");
    std::string preload = "LD_PRELOAD=" + rvktest::Preload() + ":" + RVK_CLOCK_MALLOC_LIB;
    sandbox::Result r = sandbox::Run(options, {"/usr/bin/timeout", "10", "/usr/bin/env", preload, link, "time"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("time ", 0), 0u) << r.out;
    EXPECT_EQ(Matching(sink.Drain(), "start progress gcc").size(), 1u);
}

} // namespace
