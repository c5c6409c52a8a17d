// The reproducibility hooks of librvk_env, seen from programs that run under
// it: each hook family with a listed and an unlisted program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "rvk_test_util.hpp"
#include "sandbox.hpp"

using rvktest::Env;
using rvktest::Field;
using rvktest::First;
using rvktest::Lines;
using rvktest::Result;

namespace {

// The time expected when RVK_TIME is unset: 2022-02-28 02:42:14 UTC, in seconds since 1970.
constexpr const char* kFake = "1646016134";

// Runs the probe under a chosen program name in the test's own directory. The name decides whether
// a list setting applies: mostly gcc is the listed program, and ld, with the same settings, shows
// that others are left alone.
class RvkHooks : public ::testing::Test {
protected:
    sandbox::TempDir dir;

    // Both checks only note a failure, so the result still reaches the caller. With preload false
    // the library is left out, which gives the real values to compare with.
    Result Run(const std::string& name, const std::vector<std::string>& args, const Env& env = {}, bool preload = true)
    {
        Result r = rvktest::RunAs(dir.Path(), rvktest::ProbePath(), name, args, env, preload);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "nothing but the log may reach standard error";
        return r;
    }

    // Answers what follows the prefix on the first line that has it: "time 5 5" with the prefix
    // "time " gives "5 5".
    std::string One(const std::string& name, const std::vector<std::string>& args, const Env& env,
                    const std::string& prefix)
    {
        return First(Run(name, args, env).out, prefix);
    }

    std::string Path(const std::string& name) const { return dir / name; }
};

// Read in the test process, which isn't under the library. Comparisons allow 60 seconds for the
// time between the two readings.
long long Now()
{
    return static_cast<long long>(::time(nullptr));
}

TEST_F(RvkHooks, WithoutSettingsNothingIsFaked)
{
    std::string t = One("gcc", {"time"}, {}, "time ");
    // The line must not begin with the fake time; position 0 would mean that it does.
    EXPECT_NE(t.find(kFake), 0u);
    EXPECT_NEAR(std::atoll(t.c_str()), Now(), 60);
    std::string withLib = One("gcc", {"stat", "/"}, {}, "stat ");
    std::string withoutLib = First(Run("gcc", {"stat", "/"}, {}, false).out, "stat ");
    // Compares the whole status line of "/", so a change to any printed field would show.
    EXPECT_EQ(withLib, withoutLib);
    EXPECT_NE(One("gcc", {"pid"}, {}, "pid "), "8592 ppid 8592");
}

TEST_F(RvkHooks, TimeListFakesOnlyListedPrograms)
{
    Env env{{"RVK_TIMELIST", "gcc"}};
    EXPECT_EQ(One("gcc", {"time"}, env, "time "), std::string(kFake) + " " + kFake);
    EXPECT_NEAR(std::atoll(One("ld", {"time"}, env, "time ").c_str()), Now(), 60);
}

TEST_F(RvkHooks, WhitelistGivesEveryOtherProgramTheFakeTime)
{
    // The list works the other way round from RVK_TIMELIST: make, being named, keeps the real
    // time, and gcc, being absent, gets the fake one.
    Env env{{"RVK_WHITELIST", "make"}};
    const std::string dotFake = std::string(kFake) + ".000000000";
    Result gcc = Run("gcc", {"time", "--", "stat", "/", "--", "clock", "0", "--", "clock", "1"}, env);
    EXPECT_EQ(First(gcc.out, "time "), std::string(kFake) + " " + kFake);
    // The same second reads ".0" here and ".000000000" from the clock command, because the probe
    // pads only the latter's nanoseconds.
    EXPECT_EQ(Field(First(gcc.out, "stat "), "mtime"), std::string(kFake) + ".0");
    auto clocks = Lines(gcc.out, "clock ");
    ASSERT_EQ(clocks.size(), 2u);
    EXPECT_EQ(clocks[0], "0 " + dotFake);
    EXPECT_NE(clocks[1], "0 " + dotFake) << "monotonic clocks stay real";

    Result make = Run("make", {"time", "--", "stat", "/", "--", "clock", "0"}, env);
    EXPECT_NEAR(std::atoll(First(make.out, "time ").c_str()), Now(), 60);
    EXPECT_NE(First(make.out, "clock "), "0 " + dotFake);

    EXPECT_EQ(One("python", {"clock", "1"}, env, "clock "), "0 " + dotFake) << "python's monotonic clock is faked";
    // zip gets the fake time even though the list names it.
    EXPECT_EQ(One("zip", {"time"}, {{"RVK_WHITELIST", "zip"}}, "time "), std::string(kFake) + " " + kFake);
}

// Clock 0 is the real-time clock and clock 1 the monotonic one. Unlike the whitelist, RVK_CGTLIST
// fakes the monotonic clock for gcc too.
TEST_F(RvkHooks, ClockListFakesEveryClockOfListedProgramsOnly)
{
    Env env{{"RVK_CGTLIST", "gcc"}};
    const std::string fake = std::string("0 ") + kFake + ".000000000";
    Result gcc = Run("gcc", {"clock", "0", "--", "clock", "1"}, env);
    EXPECT_EQ(Lines(gcc.out, "clock "), (std::vector<std::string>{fake, fake}));
    EXPECT_NE(One("ld", {"clock", "0"}, env, "clock "), fake);
}

TEST_F(RvkHooks, GettimeofdayFtimeAndTimes)
{
    // RVK_TIMES holds the first count, the step and then the four fields of the record: 100,10
    // gives 100, 110 and 120 on successive calls.
    Env env{{"RVK_GTDLIST", "gcc"}, {"RVK_PRO_TIMES_LIST", "gcc"}, {"RVK_TIMES", "100,10,1,2,3,4"}};
    Result gcc = Run("gcc", {"gettimeofday", "--", "times", "--", "ftime"}, env);
    EXPECT_EQ(First(gcc.out, "gettimeofday "), std::string("0 ") + kFake + ".000000 tz=0,0");
    EXPECT_EQ(First(gcc.out, "gettimeofday-null "), "0");
    // The third call passes no record, yet the count still moves on by 10; the four zeros are the
    // probe's own cleared record.
    EXPECT_EQ(Lines(gcc.out, "times "), (std::vector<std::string>{"100 1 2 3 4", "110 1 2 3 4", "120 0 0 0 0"}));
    // The line reads "0 <seconds> ...", so the fake time would stand at position 2, right after
    // the result.
    EXPECT_NE(First(gcc.out, "ftime ").find(kFake), 2u) << "ftime is faked for label_bin only";
    // No setting at all is given: label_bin gets the fake time by its name alone.
    EXPECT_EQ(One("label_bin", {"ftime"}, {}, "ftime "), std::string("0 ") + kFake + " 0 0 0");
    // The prefix takes in the result 0, so the number parsed is the seconds.
    EXPECT_NEAR(std::atoll(One("ld", {"gettimeofday"}, env, "gettimeofday 0 ").c_str()), Now(), 60);
}

TEST_F(RvkHooks, TimeSettingFormsAndRange)
{
    // The value 1646016134 is both the first two dates and the fallback for a setting that is
    // refused, so the 2001 rows are the ones that prove parsing. 2040-01-01 would be 2208988800,
    // above the 32-bit maximum of 2147483647, and 1900-01-01 is as far below zero.
    struct Case {
        const char* value;
        const char* expect;
    } cases[] = {
        {"2022-02-28,02:42:14", "1646016134"},
        {"2022-02-28 02:42:14", "1646016134"},
        {"2001-01-01 00:00:00", "978307200"},
        {"2001-01-01 00:00:00 trailing text", "978307200"},
        {"yesterday", "1646016134"},
        // Beyond the 32-bit range: refused instead of wrapping.
        {"2040-01-01 00:00:00", "1646016134"},
        {"1900-01-01 00:00:00", "1646016134"},
    };
    for (const Case& c : cases) {
        Env env{{"RVK_TIMELIST", "gcc"}, {"RVK_TIME", c.value}};
        EXPECT_EQ(One("gcc", {"time"}, env, "time "), std::string(c.expect) + " " + c.expect) << c.value;
    }
}

TEST_F(RvkHooks, ListNamesBlanksPrefixesAndSuffixes)
{
    // Leading, trailing and repeated blanks must not hide a name or add an empty one.
    Env env{{"RVK_RANDOMLIST", "  gcc   ld  "}};
    EXPECT_EQ(One("gcc", {"pid"}, env, "pid "), "8592 ppid 8592");
    EXPECT_EQ(One("ld", {"pid"}, env, "pid "), "8400 ppid 8400");
    std::string cross = One("aarch64-linux-gnu-gcc", {"pid"}, env, "pid ");
    // The made-up id of a prefixed name isn't pinned to a number; two runs have to agree, which
    // real process ids would hardly do.
    EXPECT_EQ(cross, One("aarch64-linux-gnu-gcc", {"pid"}, env, "pid ")) << "a cross-prefixed gcc is listed";
    // A listed program sees one made-up id as its own and its parent's; a
    // real process never is its own parent.
    std::string gccx = One("gccx", {"pid"}, env, "pid ");
    // The line is "<pid> ppid <ppid>", so the text before the first blank and after the last one
    // are the two ids.
    EXPECT_NE(gccx.substr(0, gccx.find(' ')), gccx.substr(gccx.rfind(' ') + 1)) << "gccx is not gcc: " << gccx;
    std::string euStrip = One("eu-strip", {"pid"}, {{"RVK_RANDOMLIST", "strip"}}, "pid ");
    EXPECT_EQ(euStrip.substr(0, euStrip.find(' ')), std::to_string(std::atoi(euStrip.c_str())));
    EXPECT_NE(std::atoi(euStrip.c_str()), 0);
    Result unlisted = Run("eu-strip", {"pid"}, {{"RVK_RANDOMLIST", "strip"}});
    Result again = Run("eu-strip", {"pid"}, {{"RVK_RANDOMLIST", "strip"}});
    // Each run is a new process, so real ids make the two outputs differ.
    EXPECT_NE(unlisted.out, again.out) << "eu-strip is not strip: real process ids";
}

TEST_F(RvkHooks, FileStatusFields)
{
    sandbox::WriteFile(Path("f"), "hello");
    mkdir(Path("d").c_str(), 0755);
    ASSERT_EQ(symlink("f", Path("l").c_str()), 0);
    const std::string f = Path("f");

    // The empty prefix keeps whole lines of either command. Inode numbers count up with each
    // status call in a process, stat and fstat alike, even for the same file: 1, 2, 3.
    auto inos = Lines(Run("gcc", {"stat", f, "--", "stat", f, "--", "fstat", f}, {{"RVK_INOLIST", "gcc"}}).out, "");
    ASSERT_EQ(inos.size(), 3u);
    EXPECT_EQ(Field(inos[0], "ino"), "1");
    EXPECT_EQ(Field(inos[1], "ino"), "2");
    EXPECT_EQ(Field(inos[2], "ino"), "3");
    // The setting is cut to 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(Field(One("gcc", {"stat", f}, {{"RVK_INOLIST", "gcc"}, {"RVK_INODE", "70000"}}, "stat "), "ino"), "4464");

    Env sizes{{"RVK_FILESIZELIST", "gcc"}, {"RVK_DIRSIZELIST", "gcc"}};
    EXPECT_EQ(Field(One("gcc", {"stat", f}, sizes, "stat "), "size"), "0");
    EXPECT_EQ(Field(One("gcc", {"stat", Path("d")}, sizes, "stat "), "size"), "0");
    // The link's real size is the length of its target "f", 1; the size lists zero files and
    // directories only.
    EXPECT_EQ(Field(One("gcc", {"lstat", Path("l")}, sizes, "lstat "), "size"), "1") << "a link keeps its size";
    EXPECT_EQ(Field(One("ld", {"stat", f}, sizes, "stat "), "size"), "5");

    std::string dev = One("gcc", {"stat", f}, {{"RVK_DEVIDLIST", "gcc"}}, "stat ");
    EXPECT_EQ(Field(dev, "dev"), "801");
    EXPECT_EQ(Field(dev, "rdev"), "2049");
    std::string owner =
        One("gcc", {"fstat", f}, {{"RVK_UIDLIST", "gcc"}, {"RVK_UID", "1234"}, {"RVK_GID", "77"}}, "fstat ");
    EXPECT_EQ(Field(owner, "uid"), "1234");
    EXPECT_EQ(Field(owner, "gid"), "77");

    std::string times = One("gcc", {"stat", f}, {{"RVK_FILE_TIME_LIST", "gcc"}}, "stat ");
    for (const char* key : {"atime", "mtime", "ctime"}) {
        EXPECT_EQ(Field(times, key), std::string(kFake) + ".0") << key;
    }
    // A failed call must come through unchanged, with errno 2 (ENOENT), though the program is
    // listed.
    EXPECT_EQ(One("gcc", {"stat", Path("missing")}, {{"RVK_INOLIST", "gcc"}}, "stat "), "-1 errno=2");

    std::string real = First(Run("gcc", {"stat", f}, {}, false).out, "stat ");
    // For an unlisted program the whole line must equal the one printed without the library.
    EXPECT_EQ(One("ld", {"stat", f}, {{"RVK_INOLIST", "gcc"}, {"RVK_UIDLIST", "gcc"}}, "stat "), real);
}

class RvkDirs : public RvkHooks {
protected:
    void SetUp() override
    {
        tree = Path("tree");
        mkdir(tree.c_str(), 0755);
        // Created out of name order, so a sorted listing is less likely to come about by chance.
        for (const char* name : {"c", "a", "b"}) {
            sandbox::WriteFile(tree + "/" + name, name);
        }
    }
    std::vector<std::string> Entries(const std::string& out, const std::string& prefix = "entry ")
    {
        return Lines(out, prefix);
    }
    std::string tree;
};

TEST_F(RvkDirs, ListedProgramsReadInNameOrder)
{
    Env env{{"RVK_DIRLIST", "gcc"}};
    // Both listings run in one process. The first closes its descriptor, and the second open gets
    // the lowest free number, so the same one; anything remembered for it must not leak into the
    // second listing.
    Result r = Run("gcc", {"readdir", tree, "--", "readdir", tree}, env);
    std::vector<std::string> once{".", "..", "a", "b", "c"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(Entries(r.out), twice) << "a new stream on the same descriptor starts a fresh listing";

    Result rr = Run("gcc", {"readdir_r", tree}, env);
    EXPECT_EQ(Entries(rr.out), once);
    // At the end the call succeeds, hands back NULL and leaves the caller's record as it was.
    EXPECT_EQ(First(rr.out, "end "), "r=0 buffer-kept=1");
}

TEST_F(RvkDirs, ChangesWhileReading)
{
    Env env{{"RVK_DIRLIST", "gcc"}};
    // After ".", ".." and "a": z is created and c removed.
    Result r = Run("gcc", {"readdir", tree, "create", "z", "3", "remove", "c", "3"}, env);
    // The third entry read is "a". The sorted listing then drops c, which is gone, and still finds
    // z, which was created after reading began.
    EXPECT_EQ(Entries(r.out), (std::vector<std::string>{".", "..", "a", "b", "z"}));

    Result later = Run("gcc", {"readdir-twice", tree, "y"}, env);
    // The first run left a, b and z. The stream has already delivered those, so after its end only
    // the new file y may appear.
    EXPECT_EQ(Lines(later.out, "later "), (std::vector<std::string>{"y"}));

    // The first run removed c; it is put back, so the directory holds a, b, c, y and z before x is
    // created.
    sandbox::WriteFile(tree + "/c", "c");
    Env once{{"RVK_DIRLIST", "gcc"}, {"RVK_DIRONCELIST", "gcc"}};
    Result o = Run("gcc", {"readdir", tree, "create", "x", "3"}, once);
    EXPECT_EQ(Entries(o.out), (std::vector<std::string>{".", "..", "a", "b", "c", "y", "z"}))
        << "without re-reading at the end, x is not seen";
}

TEST_F(RvkDirs, AnEntryThatCanNotBeCheckedEndsTheListing)
{
    // A directory deeper than a path can name: its path, read back from the
    // descriptor, is cut short, so no entry can be found by it and every
    // entry counts as gone. Every re-read lists them again; the listing must
    // end all the same instead of re-reading for ever.
    const std::string step(255, 'd');
    // Each level adds 256 bytes, a name of 255 and a slash: 17 levels make 4352, more than the
    // 4096 of PATH_MAX.
    const int levels = 17;
    int fd = open(tree.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Each directory is made and opened relative to its parent's descriptor, since the full path
    // would be too long for a call.
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(mkdirat(fd, step.c_str(), 0755), 0);
        int next = openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    close(openat(fd, "file", O_CREAT | O_WRONLY, 0644));
    close(fd);

    // Calls RunAs itself, so text on standard error doesn't fail this test as it would in Run.
    Result r = rvktest::RunAs(dir.Path(), rvktest::ProbePath(), "gcc",
                              {"chdir-steps", tree, step, std::to_string(levels), "--", "readdir", "."},
                              {{"RVK_DIRLIST", "gcc"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(First(r.out, "chdir "), "ok");
    // One end line shows that the listing finished; which entries it gave is left open.
    EXPECT_EQ(Lines(r.out, "end").size(), 1u);

    // The tree is deeper than a path can name: remove it step by step.
    fd = open(tree.c_str(), O_RDONLY | O_DIRECTORY);
    // Keeps the descriptor of each level, fds[i] being the directory i levels down, because the
    // way back up can't be named by a path.
    std::vector<int> fds{fd};
    for (int i = 0; i < levels; ++i) {
        fds.push_back(openat(fds.back(), step.c_str(), O_RDONLY | O_DIRECTORY));
    }
    unlinkat(fds.back(), "file", 0);
    // Goes from the deepest level upwards, since a directory must be empty before it can be
    // removed.
    for (int i = levels; i > 0; --i) {
        close(fds[i]);
        unlinkat(fds[i - 1], step.c_str(), AT_REMOVEDIR);
    }
    close(fds[0]);
}

TEST_F(RvkDirs, TreeWalkInPathOrder)
{
    mkdir((tree + "/m").c_str(), 0755);
    sandbox::WriteFile(tree + "/m/q", "q");
    sandbox::WriteFile(tree + "/m/p", "p");
    Result listed = Run("gcc", {"nftw", tree}, {{"RVK_NFTWLIST", "gcc"}});
    // The tree's path is part of the prefix, so the root itself is left as "" and the others as
    // relative paths.
    EXPECT_EQ(Lines(listed.out, "nftw " + tree), (std::vector<std::string>{"", "/a", "/b", "/c", "/m", "/m/p", "/m/q"}))
        << "every entry is delivered although the callback asks to stop";
    Result unlisted = Run("ld", {"nftw", tree}, {{"RVK_NFTWLIST", "gcc"}});
    // The plain walk obeys the callback: it stops after one entry and returns the callback's 1.
    EXPECT_EQ(Lines(unlisted.out, "nftw /").size(), 1u);
    EXPECT_EQ(First(unlisted.out, "nftw-result "), "1");
}

TEST_F(RvkHooks, SeededRandomValuesRepeat)
{
    Env env{{"RVK_RANDOMLIST", "gcc"}};
    std::vector<std::string> args{"rand", "3",         "--", "random", "2",       "--", "arc4random", "2",
                                  "--",   "getrandom", "8",  "--",     "urandom", "16", "--",         "fread-random",
                                  "8",    "--",        "pid"};
    Result a = Run("gcc", args, env);
    Result b = Run("gcc", args, env);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(First(a.out, "pid "), "8592 ppid 8592");
    // The read has to deliver the full 8 bytes, not merely the same output twice.
    EXPECT_EQ(Lines(a.out, "fread-random 8 ").size(), 1u);

    // rand and random share one sequence; getrandom has its own.
    auto rands = Lines(Run("gcc", {"rand", "2"}, env).out, "rand ");
    ASSERT_EQ(rands.size(), 2u);
    // One rand followed by one random gives the second value of the rand sequence.
    EXPECT_EQ(First(Run("gcc", {"rand", "1", "--", "random", "1"}, env).out, "random "), rands[1]);
    // Five rand calls beforehand don't move the getrandom sequence.
    EXPECT_EQ(First(Run("gcc", {"rand", "5", "--", "getrandom", "8"}, env).out, "getrandom "),
              First(Run("gcc", {"getrandom", "8"}, env).out, "getrandom "));

    Env make{{"RVK_RANDOMLIST", "make"}};
    // Here the listed program itself must differ between runs: make is an exception for random
    // bytes.
    EXPECT_NE(Run("make", {"urandom", "16"}, make).out, Run("make", {"urandom", "16"}, make).out)
        << "make reads real random bytes";
    // A failing read keeps its result and its errno, 9 (EBADF), under the hook.
    EXPECT_EQ(One("gcc", {"read-bad"}, env, "read-bad "), "-1 errno=9");
}

// Recording and replaying use one file, named by the setting, an underscore and the program's
// name: "rec_gcc" beside the directory "rec". A run that finds no such file records; a later one
// replays it.
class RvkReplay : public RvkHooks {
protected:
    void SetUp() override
    {
        base = Path("rec");
        mkdir(base.c_str(), 0755);
        env = {{"RVK_REPLAYLIST", "gcc"}, {"RVK_RANDOM_RECORD_OUTPUT", base}};
    }
    std::string File(const std::string& prog = "gcc") const { return base + "_" + prog; }
    bool Exists(const std::string& path) const { return access(path.c_str(), F_OK) == 0; }
    std::string base;
    Env env;
};

TEST_F(RvkReplay, SecondRunReplaysTheFirst)
{
    std::vector<std::string> args{"rand", "2", "--", "random", "1", "--", "getrandom", "16", "--", "urandom", "8"};
    Result first = Run("gcc", args, env);
    // Without a record the second run would have nothing to replay, so the test stops here.
    ASSERT_TRUE(Exists(File()));
    Result second = Run("gcc", args, env);
    EXPECT_EQ(first.out, second.out);

    // Asking more than was recorded: the rest is real.
    auto rands = Lines(Run("gcc", {"rand", "3"}, env).out, "rand ");
    auto firstRands = Lines(first.out, "rand ");
    ASSERT_EQ(rands.size(), 3u);
    ASSERT_EQ(firstRands.size(), 2u);
    // The recorded two values come first; the third is merely required to exist, as it can't be
    // foretold.
    EXPECT_EQ(rands[0], firstRands[0]);
    EXPECT_EQ(rands[1], firstRands[1]);

    // A 32-byte request against a 16-byte value: real bytes, value used up.
    Result mismatch = Run("gcc", {"getrandom", "32", "--", "getrandom", "16"}, env);
    auto got = Lines(mismatch.out, "getrandom ");
    std::string recorded = First(first.out, "getrandom 16 ");
    ASSERT_EQ(got.size(), 2u);
    // The line is "32 " and then the hex digits, so this compares the first 32 digits, 16 bytes,
    // with the recorded value.
    EXPECT_NE(got[0].substr(3, 32), recorded.substr(0, 32));
    // The recorded value would fit this second request, but the first one has used it up. The
    // prefix "16 " is added again because First took it off.
    EXPECT_NE(got[1], "16 " + recorded);
}

TEST_F(RvkReplay, FileFormatAndWhenNothingIsWritten)
{
    Run("gcc", {"rand", "2"}, env);
    std::string data = sandbox::ReadFile(File());
    // A count, then a length and a 4-byte value for each of the two rand calls, then four more
    // 4-byte words: 4 + 16 + 16 = 36 bytes.
    ASSERT_EQ(data.size(), 4u + 2 * (4 + 4) + 4 * 4);
    // Copies the bytes out instead of casting the pointer, so the offset needs no alignment.
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, data.data() + at, 4);
        return v;
    };
    EXPECT_EQ(u32(0), 2u);
    EXPECT_EQ(u32(4), 4u);
    EXPECT_EQ(u32(12), 4u);
    // Offsets 20, 24, 28 and 32: the four closing words are zero in a run that drew nothing but
    // rand values.
    for (size_t at = 20; at < data.size(); at += 4) {
        EXPECT_EQ(u32(at), 0u);
    }

    Run("ld", {"pid"}, {{"RVK_REPLAYLIST", "ld"}, {"RVK_RANDOM_RECORD_OUTPUT", base}});
    EXPECT_FALSE(Exists(File("ld"))) << "no random value, no file";
    // The output's directory doesn't exist. The program must still succeed without a message,
    // which Run checks, and the directory must not be created.
    Run("gcc", {"rand", "1"}, {{"RVK_REPLAYLIST", "gcc"}, {"RVK_RANDOM_RECORD_OUTPUT", Path("missing/x")}});
    EXPECT_FALSE(Exists(Path("missing")));
}

TEST_F(RvkReplay, ExitPathsWriteOnceAndForkedChildrenNever)
{
    for (const char* how : {"_exit", "_Exit", "signal-exit"}) {
        // Removes the file of the previous round, so that one found afterwards comes from this way
        // of ending.
        unlink(File().c_str());
        Run("gcc", {"rand", "1", "--", how}, env);
        EXPECT_TRUE(Exists(File())) << how;
    }
    unlink(File().c_str());
    // The parent draws no value itself, so a file could only come from the child.
    Run("gcc", {"fork-exit"}, env);
    EXPECT_FALSE(Exists(File())) << "a forked child's values go with it";
}

TEST_F(RvkReplay, NeverFollowsALinkAndNeverTears)
{
    sandbox::WriteFile(Path("victim"), "keep");
    // The link stands where the record will be written and points at a file that has to stay as it
    // is.
    ASSERT_EQ(symlink(Path("victim").c_str(), File().c_str()), 0);
    Run("gcc", {"rand", "1"}, env);
    EXPECT_EQ(sandbox::ReadFile(Path("victim")), "keep");
    struct stat st;
    // lstat looks at the name itself: the link must have been replaced by a regular file, not
    // written through.
    ASSERT_EQ(lstat(File().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // Parallel recorders of one program: the file is always one whole run.
    unlink(File().c_str());
    std::string cmd;
    for (int i = 0; i < 8; ++i) {
        // Starts eight recorders in the background through the "gcc" name that the run above left
        // in the directory; the final "wait" lets them all finish before the file is read.
        cmd += "'" + dir.Path() + "/gcc' rand 200 >/dev/null & ";
    }
    cmd += "wait";
    Env penv = env;
    penv["LD_PRELOAD"] = rvktest::Preload();
    rvktest::Shell(cmd, penv, dir.Path());
    // 4 + 200 * 8 + 16 = 1620 bytes, the size of one complete run; a mixture or a partial write
    // would differ.
    EXPECT_EQ(sandbox::ReadFile(File()).size(), 4u + 200 * 8 + 16);
    // grep prints 0 but exits with 1 when nothing matches, so "|| true" keeps the command's status
    // good.
    std::string leftovers = rvktest::Shell("ls '" + dir.Path() + "' | grep -c tmp || true").out;
    EXPECT_EQ(leftovers, "0\n");
}

TEST_F(RvkHooks, SystemInformation)
{
    Env env{{"RVK_SYSINFOLIST", "gcc"}};
    std::string a = One("gcc", {"sysinfo"}, env, "sysinfo ");
    std::string b = One("gcc", {"sysinfo"}, env, "sysinfo ");
    // The seeded fields and the real total RAM repeat; the host's loads (the
    // kernel updates them every five seconds), shared RAM and the others
    // without a setting may move between the runs.
    for (const char* key : {"uptime", "totalram", "freeram", "procs"}) {
        EXPECT_EQ(Field(a, key), Field(b, key)) << key;
    }
    // The bound is 15 days in seconds: 15 * 86400 = 1296000.
    EXPECT_LT(std::atol(Field(a, "uptime").c_str()), 1296000);
    EXPECT_LT(std::stoul(Field(a, "freeram")), std::stoul(Field(a, "totalram")));
    EXPECT_EQ(Field(a, "totalram"), Field(One("ld", {"sysinfo"}, env, "sysinfo "), "totalram"));

    struct Case {
        const char* value;
        const char* expect;
    } rams[] = {{"0", "7986060"}, {"4000000000", "7986060"}, {"123", "123"}, {"-5", "7986060"}};
    // Zero, a negative number and 4000000000, which is above 2147483647, are refused and give
    // 7986060; 123 is taken as it stands.
    for (const Case& c : rams) {
        Env e = env;
        e["RVK_SYSINFO_TOTALRAM"] = c.value;
        EXPECT_EQ(Field(One("gcc", {"sysinfo"}, e, "sysinfo "), "totalram"), c.expect) << c.value;
    }
    std::string realLoads = Field(One("ld", {"sysinfo"}, env, "sysinfo "), "loads");
    Env loads = env;
    loads["RVK_SYSINFO_LOADS"] = "1 2";
    // Two of the three loads are set, so only the first four characters are compared.
    EXPECT_EQ(Field(One("gcc", {"sysinfo"}, loads, "sysinfo "), "loads").substr(0, 4), "1,2,");
    Env procs = env;
    procs["RVK_SYSINFO_PROCS"] = "70000";
    // The process count is a 16-bit field: 70000 - 65536 = 4464.
    EXPECT_EQ(Field(One("gcc", {"sysinfo"}, procs, "sysinfo "), "procs"), "4464");
    Env shared = env;
    shared["RVK_SYSINFO_SHAREDRAM"] = "-1";
    // A negative shared RAM makes the call itself fail with -1 instead of changing a field.
    EXPECT_EQ(One("gcc", {"sysinfo"}, shared, "sysinfo ").substr(0, 3), "-1 ");
}

TEST_F(RvkHooks, IdentityAndHostName)
{
    Env ids{{"RVK_UIDLIST", "gcc"}, {"RVK_UID", "1234"}, {"RVK_GID", "77"}};
    EXPECT_EQ(One("gcc", {"uid"}, ids, "uid "), "1234 gid 77");
    EXPECT_EQ(One("ld", {"uid"}, ids, "uid "), std::to_string(getuid()) + " gid " + std::to_string(getgid()));
    // A listed program sees one identity: its effective ids are the faked
    // ones too, so it never looks set-uid.
    EXPECT_EQ(One("gcc", {"ids"}, ids, "ids "), "uid=1234 euid=1234 gid=77 egid=77");
    EXPECT_EQ(One("ld", {"ids"}, ids, "ids "),
              "uid=" + std::to_string(getuid()) + " euid=" + std::to_string(geteuid()) +
                  " gid=" + std::to_string(getgid()) + " egid=" + std::to_string(getegid()));

    Env names{{"RVK_NAMELIST", "gcc"}};
    // "RVK_LINUX" needs 9 characters and a terminator. A buffer of 4 fails and is left as an empty
    // string, while 10 is just enough.
    EXPECT_EQ(One("gcc", {"hostname", "4"}, names, "hostname "), "-1 []");
    EXPECT_EQ(One("gcc", {"hostname", "10"}, names, "hostname "), "0 [RVK_LINUX]");
    std::string uname = One("gcc", {"uname"}, names, "uname ");
    EXPECT_EQ(uname, "0 Linux RVK_LINUX x86_64");

    const std::string n63(63, 'h');
    Env longName{{"RVK_NAMELIST", "gcc"}, {"RVK_HOSTNAME", n63}};
    // With its terminator, a name of 63 characters fills the 64 bytes exactly. One character more
    // is refused and the default name is used.
    EXPECT_EQ(One("gcc", {"hostname", "64"}, longName, "hostname "), "0 [" + n63 + "]");
    longName["RVK_HOSTNAME"] = n63 + "h";
    EXPECT_EQ(One("gcc", {"hostname", "64"}, longName, "hostname "), "0 [RVK_LINUX]");
}

// whoami and id ask for the effective ids: run by an unprivileged user and
// listed, they name the configured user, as the real ids do.
TEST_F(RvkHooks, ListedUserToolsNameTheConfiguredUserWhoeverRunsThem)
{
    // The unprivileged user must reach the library.
    std::string lib = dir / "librvk_env.so";
    ASSERT_EQ(rvktest::Shell("cp '" + rvktest::LibPath() + "' '" + lib + "' && chmod 0755 '" + lib + "'").status, 0);
    std::string preload = rvktest::Preload();
    // Swaps only the library's path inside the preload value, so any other entry there stays. The
    // path has to occur in it.
    preload.replace(preload.find(rvktest::LibPath()), rvktest::LibPath().size(), lib);
    auto run = [&](const std::string& command, const std::string& list) {
        Result r = rvktest::Shell("setpriv --reuid=65534 --regid=65534 --clear-groups " + command,
                                  {{"LD_PRELOAD", preload}, {"RVK_UIDLIST", list}});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    // No RVK_UID is set here, so the configured user is the default, 0, which the user database
    // names root.
    EXPECT_EQ(run("/usr/bin/whoami", "whoami"), "root\n");
    // With whoami not on the list, the real effective id 65534 shows, as nobody.
    EXPECT_EQ(run("/usr/bin/whoami", "gcc"), "nobody\n");
    EXPECT_EQ(run("/usr/bin/id -u", "id"), "0\n");
    EXPECT_EQ(run("/usr/bin/id -un", "id"), "root\n");
    EXPECT_EQ(run("/usr/bin/id -g", "id"), "0\n");
    EXPECT_EQ(run("/usr/bin/id -u", "gcc"), "65534\n");
}

TEST_F(RvkHooks, ToolArgumentsAdjustTheFakes)
{
    Env tar{{"RVK_TIMELIST", "tar"}};
    const std::string fake = std::string(kFake) + " " + kFake;
    // The tool's own arguments before "--probe" are seen by the library and skipped by the probe.
    // Creating an archive keeps the fake time, with or without the dash.
    EXPECT_EQ(One("tar", {"cf", "x.tar", "--probe", "time"}, tar, "time "), fake);
    EXPECT_EQ(One("tar", {"-cf", "x.tar", "--probe", "time"}, tar, "time "), fake);
    // Each argument list is copied, since the loop appends the probe's part to it. All three
    // spellings of extraction turn the time fake off, though tar is listed.
    for (auto args : std::vector<std::vector<std::string>>{{"xf", "x.tar"}, {"-xvf", "x.tar"}, {"--extract"}}) {
        args.insert(args.end(), {"--probe", "time"});
        EXPECT_NE(One("tar", args, tar, "time "), fake) << args[0];
    }

    Env host{{"RVK_NAMELIST", "hostname"}, {"RVK_TIMELIST", "hostname"}};
    // Without arguments the probe prints the host name, as the real tool does.
    Result bare = Run("hostname", {}, host);
    EXPECT_EQ(First(bare.out, "hostname "), "0 [RVK_LINUX]");
    Result shortName = Run("hostname", {"-F", "file", "-s", "--probe", "hostname", "64", "--", "time"}, host);
    EXPECT_EQ(First(shortName.out, "hostname "), "0 [RVK_LINUX]");
    EXPECT_NE(First(shortName.out, "time "), fake) << "only the host-name fake is kept";
    // Adding -i to -s turns the host-name fake off as well.
    EXPECT_NE(One("hostname", {"-s", "-i", "--probe", "hostname", "64"}, host, "hostname "), "0 [RVK_LINUX]");
}

TEST_F(RvkHooks, HooksBeforeTheConstructorUseTheConfiguration)
{
    // Runs the probe that is linked with the early library, whose constructor stored its answers
    // before main began; the command merely prints them.
    auto early = [&](const Env& env) {
        Result r = rvktest::RunAs(dir.Path(), rvktest::ProbeEarlyPath(), "gcc", {"early"}, env);
        EXPECT_EQ(r.status, 0) << r.err;
        return First(r.out, "early ");
    };
    std::string plain = early({});
    EXPECT_NEAR(std::atoll(Field(plain, "time").c_str()), Now(), 60) << plain;
    // The early report gives whole seconds, so the fake would be the bare number without ".0".
    EXPECT_NE(Field(plain, "mtime"), kFake);

    std::string listed = early({{"RVK_TIMELIST", "gcc"}, {"RVK_FILE_TIME_LIST", "gcc"}, {"RVK_CGTLIST", "gcc"}});
    EXPECT_EQ(Field(listed, "time"), kFake);
    EXPECT_EQ(Field(listed, "mtime"), kFake);
    EXPECT_NEAR(std::atoll(Field(listed, "clock").c_str()), Now(), 60) << "the clock reads the real time then";
}

} // namespace
