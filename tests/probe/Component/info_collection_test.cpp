// Result paths, the result folder, the environment-check file and the
// runner of outside programs of the fault diagnosis.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Component/Diagnosis/info_collection_diagnosis.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"

namespace {

// Checks where results are put and how outside programs are run. The path tests compare strings,
// first as root and then under another user id, whose paths move below the home directory
// installed for it. The file tests work in the fixture's temporary folder and read modes and
// contents back. Messages are looked up in a log that SetUp clears, so a match comes from the
// running test. One test gives a file away with chown, so the tests have to run as root.
constexpr uid_t USER = 4242;

class InfoCollection : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }
    sandbox::TempDir temp;
};

TEST_F(InfoCollection, ResultPathsOfRoot)
{
    EXPECT_EQ(GetDefaultResultRoot(), "/var/log/");
    EXPECT_EQ(GetDefaultResultDirectory(), "/var/log/tamrix_check/");
    EXPECT_EQ(GetResultDirectory("/var/log"), "/var/log/tamrix_check/");
    EXPECT_EQ(GetResultDirectory("/var/log/"), "/var/log/tamrix_check/");
    EXPECT_EQ(GetResultDirectory("var/log"), "");
    EXPECT_EQ(GetResultDirectory(""), "");
    EXPECT_EQ(GetNetworkFilePath("/data"), "/data/tamrix_check/npu_network_information.txt");
    EXPECT_EQ(GetEnvironmentCheckFilePath("/data/"), "/data/tamrix_check/environment_check_before.txt");
    EXPECT_EQ(GetEnvironmentCheckFilePath("data"), "");
}

TEST_F(InfoCollection, ResultPathsOfAnotherUserLieBelowTheHomeDirectory)
{
    probe_test::InstallUser(USER, USER, "/home/u");
    // The lambda folds its comparisons into a status of 0 or 1, which is what the test sees of the
    // run under the other id. An absolute root is moved as well: /data/out becomes
    // /home/u/data/out/tamrix_check/.
    const int status = sandbox::RunAs(USER, USER, [] {
        const bool ok =
            GetDefaultResultRoot() == "/home/u/var/log/" &&
            GetDefaultResultDirectory() == "/home/u/var/log/tamrix_check/" &&
            GetResultDirectory("/data/out") == "/home/u/data/out/tamrix_check/" &&
            GetNetworkFilePath("/data") == "/home/u/data/tamrix_check/npu_network_information.txt" &&
            GetEnvironmentCheckFilePath("/data") == "/home/u/data/tamrix_check/environment_check_before.txt";
        return ok ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // Without an entry in the password database there is no result folder.
    EXPECT_EQ(sandbox::RunAs(USER + 1, USER + 1, [] { return GetDefaultResultRoot().empty() ? 0 : 1; }), 0);
}

TEST_F(InfoCollection, FolderCreationIsBoundedByTheDepth)
{
    std::string nine = temp.Path();
    for (int i = 1; i <= 9; ++i) {
        nine += "/d" + std::to_string(i);
    }
    // The refused path goes two folders deeper than the accepted one, with d10 and tamrix_check
    // after d9. The refusal has to come before the first folder is made, or d1 would be left
    // behind.
    EXPECT_FALSE(MakeDirNetworkByFile(nine + "/d10/tamrix_check/", RESULT_DIRECTORY_DEPTH));
    EXPECT_EQ(probe_test::ModeOf(temp / "d1"), -1); // nothing made

    EXPECT_TRUE(MakeDirNetworkByFile(nine + "/", RESULT_DIRECTORY_DEPTH));
    EXPECT_EQ(probe_test::ModeOf(nine), 0700);
    EXPECT_EQ(probe_test::ModeOf(temp / "d1"), 0700);
    EXPECT_TRUE(probe_test::RunLogHas("] create result directory success"));
    EXPECT_TRUE(MakeDirNetworkByFile(nine + "/", RESULT_DIRECTORY_DEPTH)); // exists: fine
    // All folders exist by now, yet a depth of 0 still fails: the bound counts even when nothing
    // is left to make.
    EXPECT_FALSE(MakeDirNetworkByFile(nine + "/", 0));
}

TEST_F(InfoCollection, EnvironmentFileIsWrittenOnlyWhereItIsSafe)
{
    const std::string path = temp / "environment_check_before.txt";
    EXPECT_TRUE(InfoDiagnosis("{}", path));
    EXPECT_EQ(sandbox::ReadFile(path), "{}");
    EXPECT_EQ(probe_test::ModeOf(path), 0600);
    EXPECT_TRUE(InfoDiagnosis("{\"a\": 1}", path));
    EXPECT_EQ(sandbox::ReadFile(path), "{\"a\": 1}"); // replaced, not appended

    EXPECT_FALSE(InfoDiagnosis("", path));
    EXPECT_FALSE(InfoDiagnosis("{}", ""));
    EXPECT_TRUE(probe_test::RunLogHas("] The diagnosis file path does not exist."));

    // A file of another user, one that others may write and a link in the
    // file's place keep what they hold.
    const std::string foreign = temp / "foreign";
    sandbox::WriteFile(foreign, "theirs", 0600);
    ASSERT_EQ(chown(foreign.c_str(), USER, USER), 0);
    const std::string shared = temp / "shared";
    sandbox::WriteFile(shared, "theirs", 0666);
    // The link leads to the foreign file, so a write through it would show in that file's content.
    const std::string link = temp / "link";
    ASSERT_EQ(symlink(foreign.c_str(), link.c_str()), 0);
    for (const std::string& refused : {foreign, shared, link}) {
        EXPECT_FALSE(InfoDiagnosis("{}", refused)) << refused;
    }
    EXPECT_EQ(sandbox::ReadFile(foreign), "theirs");
    EXPECT_EQ(sandbox::ReadFile(shared), "theirs");
    EXPECT_TRUE(probe_test::RunLogHas("] diagnosis result path check failed."));
}

TEST_F(InfoCollection, NetworkFilePathIsVettedWhenItExists)
{
    EXPECT_EQ(VerifyNetworkFilePath(temp.Path()), temp / "tamrix_check/npu_network_information.txt");
    ASSERT_EQ(mkdir((temp / "tamrix_check").c_str(), 0700), 0);
    const std::string file = temp / "tamrix_check/npu_network_information.txt";
    // Mode 0646 gives others write access, which is enough to turn the path into an empty string.
    sandbox::WriteFile(file, "x", 0646);
    EXPECT_EQ(VerifyNetworkFilePath(temp.Path()), "");
    EXPECT_TRUE(probe_test::RunLogHas("] network information collection path check failed."));
}

TEST_F(InfoCollection, ProgramOutputIsCutIntoBoundedPieces)
{
    // 2000 lines: the first 1025 are kept.
    std::string expected;
    for (int i = 1; i <= 1025; ++i) {
        expected += std::to_string(i) + "\n";
    }
    EXPECT_EQ(ExecuteCmd("/usr/bin/seq", {"2000"}, false), expected);
    EXPECT_TRUE(probe_test::RunLogHas("] The command output exceeds the upper limit."));

    // A line longer than a piece counts as several pieces: 1023 bytes each.
    const std::string longLine = ExecuteCmd("/bin/sh", {"-c", "head -c 1100000 /dev/zero | tr '\\0' a"}, false);
    EXPECT_EQ(longLine.size(), 1025u * 1023u);

    // Output without end is bounded as well.
    EXPECT_EQ(ExecuteCmd("/usr/bin/yes", {}, true).size(), 1025u * 2u);
}

TEST_F(InfoCollection, ProgramsRunWithoutAShell)
{
    EXPECT_EQ(ExecuteCmd("/bin/sh", {"-c", "echo out; echo err >&2"}, true), "out\nerr\n");
    // Without merging, the error text stays out of the result. It is captured here to keep it out
    // of the test's own output and then dropped.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ExecuteCmd("/bin/sh", {"-c", "echo out; echo err >&2"}, false), "out\n");
    testing::internal::GetCapturedStderr();
    // The arguments reach echo as they stand. A shell would have ended the command at the
    // semicolon and put the output of id in place of $(id).
    EXPECT_EQ(ExecuteCmd("/bin/echo", {"-i", "0; reboot", "$(id)"}, true), "-i 0; reboot $(id)\n");

    EXPECT_EQ(ExecuteCmd(temp / "xcnet_tool", {"-h"}, true), "");
    EXPECT_TRUE(probe_test::RunLogHas("] open pipe failedX"));
}

} // namespace
