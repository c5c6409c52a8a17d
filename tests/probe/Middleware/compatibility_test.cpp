// Key-value information files, version normalisation, the driver
// install-info path and the search for package install-info files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "Middleware/Compatibility/mid_compatibility_getversion.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"

// Directory entries may come without a type on some file systems. While set,
// every entry read by the code under test reports DT_UNKNOWN.
static bool g_hideEntryTypes = false;

// This definition in the test program has C linkage and comes before the C library's in lookup
// order, so readdir calls from the code under test arrive here first.
extern "C" struct dirent* readdir(DIR* dir)
{
    using Readdir = struct dirent* (*)(DIR*);
    // RTLD_NEXT skips this definition and finds the next one; a plain call to readdir would
    // recurse without end. The static keeps the lookup to a single time.
    static const Readdir real = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
    struct dirent* entry = real(dir);
    // Null marks the end of the directory or an error and has to reach the caller untouched.
    if (entry != nullptr && g_hideEntryTypes) {
        entry->d_type = DT_UNKNOWN;
    }
    return entry;
}

namespace {

class KeyValueFiles : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }
    // Creates the file below temp and returns its full path. The mode matters because the reader
    // refuses files that group or others may write.
    std::string File(const std::string& name, const std::string& content, mode_t mode = 0644)
    {
        const std::string path = temp / name;
        sandbox::WriteFile(path, content, mode);
        return path;
    }
    sandbox::TempDir temp;
};

TEST_F(KeyValueFiles, LinesBecomeKeysAndValues)
{
    const std::string path = File("info", "PRETTY_NAME=\"Debian GNU/Linux 12\"\n"
                                          "a=b=c\n"
                                          "x=\n"
                                          "# a comment\n"
                                          "#k=v\n"
                                          "\n"
                                          " spaced = it's\r\n"
                                          "last=no newline");
    // The entry already in the map shows that reading adds to it and does not start from an empty
    // one.
    KeyValueMap m = {{"kept", "1"}};
    ASSERT_EQ(MidReadKeyValueFile(path, m), 0);
    // A line splits at its first '=', so "a=b=c" gives the key a with the value b=c. Both kinds of
    // quote are dropped, while spaces and the carriage return stay. A leading '#' does not turn a
    // line into a comment: "#k=v" becomes a key, and "# a comment" yields nothing as it has no
    // '='.
    const KeyValueMap expected = {{"PRETTY_NAME", "Debian GNU/Linux 12"},
                                  {"a", "b=c"},
                                  {"x", ""},
                                  {"#k", "v"},
                                  {" spaced ", " its\r"},
                                  {"last", "no newline"},
                                  {"kept", "1"}};
    EXPECT_EQ(m, expected);

    // A second file overwrites equal keys and keeps the others.
    ASSERT_EQ(MidReadKeyValueFile(File("second", "a=2\nnew=3\n"), m), 0);
    EXPECT_EQ(m["a"], "2");
    EXPECT_EQ(m["new"], "3");
    EXPECT_EQ(m["x"], "");
}

TEST_F(KeyValueFiles, SizeLimitAndRefusals)
{
    KeyValueMap m;
    // 4094 letters plus "=" make 4095 bytes, which is accepted and yields one key with an empty
    // value. The next file has 2 + 4094 = 4096 bytes and is refused with 2.
    EXPECT_EQ(MidReadKeyValueFile(File("full", std::string(4094, 'a') + "="), m), 0);
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(MidReadKeyValueFile(File("big", "k=" + std::string(4094, 'v')), m), 2);
    EXPECT_EQ(MidReadKeyValueFile(temp / "missing", m), 13);
    // Mode 0664 adds write permission for the group and 0646 for others; either one is enough for
    // a refusal.
    EXPECT_EQ(MidReadKeyValueFile(File("group", "g=1\n", 0664), m), 2);
    EXPECT_EQ(MidReadKeyValueFile(File("others", "o=1\n", 0646), m), 2);
    const std::string link = temp / "link";
    // The target has mode 0644 and would pass by itself, so the refusal comes from the link alone.
    ASSERT_EQ(symlink(File("target", "t=1\n").c_str(), link.c_str()), 0);
    EXPECT_EQ(MidReadKeyValueFile(link, m), 2);
    EXPECT_TRUE(probe_test::RunLogHas(link + ":filePath has a soft link!"));
    EXPECT_EQ(m.size(), 1u); // nothing of the refused files
}

TEST_F(KeyValueFiles, OsReleaseIsCheckedAtItsTarget)
{
    // /etc/os-release is usually a link; the bind lands on its target.
    ASSERT_TRUE(sandbox::BindMount(File("os-release", "PRETTY_NAME=\"Test OS 1\"\nID=test\n"), "/etc/os-release"));
    KeyValueMap m;
    ASSERT_EQ(MidReadKeyValueFile("/etc/os-release", m), 0);
    EXPECT_EQ(m["PRETTY_NAME"], "Test OS 1");
}

TEST(NormalizeVersionInfo, Keys)
{
    KeyValueMap out;
    // Empty input gives 5 and input without a version key gives 2; neither writes to out.
    EXPECT_EQ(MidNormalizeVersionInfo({}, out), 5);
    EXPECT_EQ(MidNormalizeVersionInfo({{"other", "1"}}, out), 2);
    EXPECT_TRUE(out.empty());

    // "Version" wins over "version", so the result is A and not b, and the same value also fills
    // fullPackageName. The other two keys are renamed.
    ASSERT_EQ(MidNormalizeVersionInfo(
                  {{"Version", "A"}, {"version", "b"}, {"innerversion", "V1"}, {"compatible_version", "[V1]"}}, out),
              0);
    const KeyValueMap expected = {
        {"version", "A"}, {"fullPackageName", "A"}, {"innversion", "V1"}, {"compatibleVersion", "[V1]"}};
    EXPECT_EQ(out, expected);

    KeyValueMap second;
    // The capitalised "Innerversion" takes precedence in the same way, and no compatibleVersion
    // key is added when the input has none.
    ASSERT_EQ(MidNormalizeVersionInfo({{"version", "b"}, {"Innerversion", "I"}, {"innerversion", "i"}}, second), 0);
    EXPECT_EQ(second["innversion"], "I");
    EXPECT_EQ(second.count("compatibleVersion"), 0u);
}

TEST(DriverInstallPath, RootUsesEtc)
{
    std::string path;
    GetDriverInstallPath2(path);
    EXPECT_EQ(path, "/etc/tamrix_install.info");
}

TEST(DriverInstallPath, UserFileMustPassTheCheck)
{
    ASSERT_TRUE(sandbox::MountTmpfs("/home"));
    ASSERT_EQ(mkdir("/home/op", 0700), 0);
    ASSERT_EQ(mkdir("/home/op/.local", 0700), 0);
    probe_test::InstallUser(4242, 4242, "/home/op");
    const std::string file = "/home/op/.local/tamrix_install.info";
    sandbox::WriteFile(file, "Driver_Install_Path_Param=/opt/npu\n", 0600);
    // Root created these entries. Without the change of owner, user 4242 could neither enter the
    // 0700 directories nor read the 0600 file.
    for (const char* dir : {"/home/op", "/home/op/.local", file.c_str()}) {
        ASSERT_EQ(chown(dir, 4242, 4242), 0);
    }
    // The path depends on the user who asks, so this lambda has to be called inside RunAs.
    const auto pathAsOp = [] {
        std::string path;
        GetDriverInstallPath2(path);
        return path;
    };
    EXPECT_EQ(sandbox::RunAs(4242, 4242, [&] { return pathAsOp() == "/home/op/.local/tamrix_install.info" ? 0 : 1; }),
              0);

    ASSERT_EQ(chmod(file.c_str(), 0620), 0); // group-writable
    // A file that fails the check does not end the lookup; the path falls back to the one in /etc.
    EXPECT_EQ(sandbox::RunAs(4242, 4242, [&] { return pathAsOp() == "/etc/tamrix_install.info" ? 0 : 1; }), 0);
    // The refused lookup ran as user 4242, so its message is in the log below that user's home
    // directory.
    const std::string log = sandbox::ReadFile("/home/op/var/log/tamrix-probe/tamrix-probe.log");
    EXPECT_NE(log.find("] The file check failed: " + file + "\n"), std::string::npos);

    // A user without a password entry keeps the /etc file.
    EXPECT_EQ(sandbox::RunAs(4999, 4999, [&] { return pathAsOp() == "/etc/tamrix_install.info" ? 0 : 1; }), 0);
}

class SoftwareSearch : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }
    // The flag is global; left set, it would change directory reading in the tests that follow.
    void TearDown() override { g_hideEntryTypes = false; }
    void Info(const std::string& relative, const std::string& content = "version=1\n")
    {
        const std::string path = temp / relative;
        std::filesystem::create_directories(path.substr(0, path.rfind('/')));
        sandbox::WriteFile(path, content, 0644);
    }
    std::vector<std::string> Search(const std::string& root, const std::string& name)
    {
        std::vector<std::string> found;
        MidGetSoftwareVerPath(found, root, name, 0);
        // Directory entries come in no fixed order, so the result is sorted before tests compare
        // it as a whole.
        std::sort(found.begin(), found.end());
        return found;
    }
    sandbox::TempDir temp;
};

TEST_F(SoftwareSearch, FindsFilesTenLevelsDownAndNoLinks)
{
    const std::string name = "tamrix_xeng_install.info";
    Info("kora/xeng/" + name);
    Info("1/2/3/4/5/6/7/8/9/" + name);    // depth 9: searched
    Info("1/2/3/4/5/6/7/8/9/10/" + name); // depth 10: not searched
    Info("other/tamrix_xrun_install.info");
    // One link leads to a directory and the other to a file; following either would add a path to
    // the result.
    ASSERT_EQ(symlink((temp / "kora").c_str(), (temp / "linked").c_str()), 0);
    ASSERT_EQ(symlink((temp / "kora/xeng/" + name).c_str(), (temp / "other/" + name).c_str()), 0);
    const std::vector<std::string> expected = {temp / "1/2/3/4/5/6/7/8/9/" + name, temp / "kora/xeng/" + name};
    EXPECT_EQ(Search(temp.Path(), name), expected);

    // File systems that report no entry types are searched just the same.
    g_hideEntryTypes = true;
    // With d_type hidden, the search must still tell the two links from real files and directories
    // by some other means.
    EXPECT_EQ(Search(temp.Path(), name), expected);
}

TEST_F(SoftwareSearch, StopsEnteringDirectoriesAfterTenFinds)
{
    const std::string name = "tamrix_xrun_install.info";
    for (int i = 0; i < 14; ++i) {
        Info("p" + std::to_string(i) + "/" + name);
    }
    Info(name); // the start directory still adds its own
    // There are 15 files in all, 14 in subdirectories and one at the start, so 11 or 12 finds show
    // that the search stopped early.
    const std::vector<std::string> found = Search(temp.Path(), name);
    EXPECT_GE(found.size(), 11u);
    EXPECT_LE(found.size(), 12u);
}

TEST_F(SoftwareSearch, MissingStartDirectoryIsLogged)
{
    EXPECT_TRUE(Search(temp / "none", "x").empty());
    EXPECT_TRUE(probe_test::RunLogHas("Failed to get the absolute path for the specified path."));
}

TEST_F(SoftwareSearch, PackagesGetNameAndFileName)
{
    // The name entry in the file does not survive: the result carries tfbridge, the part of the
    // file name between "tamrix_" and "_install.info".
    Info("kora/tf/tamrix_tfbridge_install.info", "version=7.0.0\nname=other\nos=linux\narch=x86_64\ninnerversion=V1\n");
    Info("kora/tk/tamrix_toolkit_install.info", "version=7.0.1\n");
    Info("kora/bad/tamrix_xeng_install.info", "name=xeng\n"); // no version
    Info("box/tamrix_toolbox_install.info", "version=2.0\narch=aarch64\n");
    std::vector<KeyValueMap> found;
    MidGetSoftwareVerList(temp / "kora", temp / "box", found);
    // Four files give three results, since the one without a version is left out and logged.
    // Packages from the first directory come before those from the second.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0]["name"], "tfbridge");
    EXPECT_EQ(found[0]["fullPackageName"], "Tamrix-fwk-tfbridge_7.0.0_linux-x86_64.run");
    // The key keeps its spelling here, whereas MidNormalizeVersionInfo renames it to innversion.
    EXPECT_EQ(found[0]["innerversion"], "V1");
    EXPECT_EQ(found[1]["name"], "toolkit");
    // The name is put together from version, os and arch. With the last two absent, their places
    // stay empty and only "_-" remains between version and suffix.
    EXPECT_EQ(found[1]["fullPackageName"], "Tamrix-kora-toolkit_7.0.1_-.run");
    EXPECT_EQ(found[1]["os"], "");
    EXPECT_EQ(found[2]["name"], "toolbox");
    EXPECT_EQ(found[2]["fullPackageName"], "Tamrix-kora-toolbox_2.0_-aarch64.run");
    EXPECT_TRUE(probe_test::RunLogHas("Invalid info file."));
}

TEST_F(SoftwareSearch, UnreadableFileEndsThePackage)
{
    Info("a/tamrix_xeng_install.info", "version=1\n");
    std::vector<KeyValueMap> found;
    // Mode 0666 lets group and others write, so the file is refused with 2, the code
    // MidReadKeyValueFile gives for such modes. The search passes it on and adds no map.
    ASSERT_EQ(chmod((temp / "a/tamrix_xeng_install.info").c_str(), 0666), 0);
    EXPECT_EQ(MidGetSoftwareVerByName(temp.Path(), "xeng", "tamrix_xeng_install.info", found), 2);
    EXPECT_TRUE(found.empty());
}

} // namespace
