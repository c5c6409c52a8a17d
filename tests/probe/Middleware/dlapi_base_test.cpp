// The library loader: where it searches, which files and folders it accepts,
// and what it records when a library cannot be loaded.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Common/error_info.h"
#include "Middleware/DynamicLib/dlapi_base.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"

using DlapiBase::DLAPIBase;
using DlapiBase::GetLibrarySearchDirs;

namespace {

constexpr const char* LIBRARY = "libloaderfixture.so";
constexpr const char* OTHER_LIBRARY = "libloaderother.so";
constexpr uid_t OTHER_USER = 4242;

// A binding of the fixture library: one required, one optional and one
// missing-but-optional or missing-and-required name.
class FixtureBinding : public DLAPIBase {
public:
    // The base class and the std::function members are constructed before this body runs, so the
    // bind calls can fill members declared further down.
    explicit FixtureBinding(const std::string& name = LIBRARY, bool missingIsRequired = false)
        : DLAPIBase(name, RTLD_LAZY)
    {
        BindFunction(answer, "fixture_answer", true);
        BindFunction(optional, "fixture_optional", false);
        BindFunction(missing, "fixture_not_there", missingIsRequired);
    }

    // A function whose name was not found stays empty: it tests as false, and calling it throws
    // std::bad_function_call.
    std::function<int()> answer;
    std::function<int()> optional;
    std::function<int()> missing;
};

void CopyFile(const std::string& from, const std::string& to, mode_t mode)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    // Closing flushes the copy to disk, so that the loader finds a complete file.
    out.close();
    // An exact mode needs chmod, because the mode given at creation is reduced by the umask. A
    // failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(chmod(to.c_str(), mode), 0) << to;
}

std::string MakeDir(const std::string& path, mode_t mode, uid_t owner = 0)
{
    // The parent has to exist already. EXPECT is used because ASSERT needs a function that returns
    // void.
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    EXPECT_EQ(chown(path.c_str(), owner, 0), 0);
    // mkdir applies the umask and chmod does not. With a umask of 022, a folder wanted as 0777
    // would otherwise end up as 0755 and no longer be a case for refusal.
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
}

// Puts a copy of a fixture library into dir under `name`.
std::string InstallLibrary(const std::string& dir, mode_t mode = 0755, const char* source = LIBRARY,
                           const char* name = LIBRARY)
{
    // The source and the installed name may differ, which lets a test store the fixture under a
    // versioned file name.
    const std::string path = dir + "/" + name;
    CopyFile(std::string(LOADER_FIXTURE_DIR) + "/" + source, path, mode);
    return path;
}

void SetSearchPath(const std::string& value)
{
    ASSERT_EQ(setenv("LD_LIBRARY_PATH", value.c_str(), 1), 0);
}

void ExpectLoadFailureRecorded(const char* name = LIBRARY)
{
    // A failed load leaves three traces: the code 19, the library name as error text, and a line
    // in the run log.
    EXPECT_EQ(GetLastErrorInfo().code, 19);
    EXPECT_EQ(GetLastErrorInfo().text, name);
    EXPECT_TRUE(probe_test::RunLogHas(std::string("Load ") + name + " failed!"));
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        probe_test::ClearLogDirectory();
        // The variable belongs to the whole process, so a value from the caller or an earlier test
        // would otherwise steer the search.
        unsetenv("LD_LIBRARY_PATH");
    }

    sandbox::TempDir temp;
};

} // namespace

TEST(LibrarySearchDirs, SplitsTheSearchPath)
{
    // Each colon ends an entry, and an empty entry is kept as an empty string. Nothing is added
    // after a final colon, so "/a:" gives one folder and "::" gives two empty ones. Unset and
    // empty values leave just the default folder.
    const struct {
        const char* value;
        std::vector<std::string> dirs;
    } cases[] = {
        {nullptr, {"/usr/lib64"}},      {"", {"/usr/lib64"}},
        {"/a", {"/a", "/usr/lib64"}},   {"/a::/b", {"/a", "", "/b", "/usr/lib64"}},
        {"/a:", {"/a", "/usr/lib64"}},  {":/a", {"", "/a", "/usr/lib64"}},
        {"::", {"", "", "/usr/lib64"}},
    };
    for (const auto& c : cases) {
        // The value of the first case is null, which must not be streamed as a C string.
        EXPECT_EQ(GetLibrarySearchDirs(c.value), c.dirs) << (c.value ? c.value : "(unset)");
    }
}

TEST(LibrarySearchDirs, BoundsTheSearchPath)
{
    std::string many;
    for (int i = 0; i < 200; ++i) {
        many += "/d" + std::to_string(i) + ":";
    }
    const auto dirs = GetLibrarySearchDirs(many.c_str());
    // Of the 200 folders the first 128 are kept, /d0 to /d127, and the default folder follows as
    // number 129.
    ASSERT_EQ(dirs.size(), 129u);
    EXPECT_EQ(dirs[127], "/d127");
    EXPECT_EQ(dirs[128], "/usr/lib64");

    // 10000 characters are still accepted as one folder, which makes two with the default. One
    // character more and the whole value is ignored, not cut short.
    const std::string longest(10000, 'x');
    EXPECT_EQ(GetLibrarySearchDirs(longest.c_str()).size(), 2u);
    const std::string tooLong(10001, 'x');
    EXPECT_EQ(GetLibrarySearchDirs(tooLong.c_str()), std::vector<std::string>{"/usr/lib64"});
}

TEST_F(LoaderTest, LoadsFromASafeFolderAndBindsByName)
{
    const std::string dir = MakeDir(temp / "lib", 0755);
    InstallLibrary(dir);
    // The first folder does not exist, so the search moves on to the second one.
    SetSearchPath("/nonexistent:" + dir);

    FixtureBinding binding;
    EXPECT_TRUE(binding.allSymbolsLoaded);
    ASSERT_TRUE(binding.answer);
    EXPECT_EQ(binding.answer(), 42);
    EXPECT_EQ(binding.optional(), -42);
    // A missing optional name leaves its function empty but does not clear allSymbolsLoaded.
    EXPECT_FALSE(binding.missing);
    EXPECT_THROW(binding.missing(), std::bad_function_call);
    EXPECT_EQ(GetLastErrorInfo().code, 28);
    EXPECT_TRUE(probe_test::RunLogLines().empty());

    // Once open, the library is not searched for again.
    SetSearchPath("/nonexistent");
    // The search path now leads nowhere, so success here can only come from the library that is
    // already open.
    EXPECT_TRUE(binding.InitLibrary());
}

TEST_F(LoaderTest, MissingRequiredNameClearsTheFlagSilently)
{
    const std::string dir = MakeDir(temp / "lib", 0755);
    InstallLibrary(dir);
    SetSearchPath(dir);

    FixtureBinding binding(LIBRARY, true);
    EXPECT_FALSE(binding.allSymbolsLoaded);
    // A missing required name clears the flag but undoes nothing: the names that were found stay
    // bound and callable.
    ASSERT_TRUE(binding.answer);
    EXPECT_EQ(binding.answer(), 42);
    // The code is the same as after a complete load, so allSymbolsLoaded is the one sign checked
    // here that a name is missing.
    EXPECT_EQ(GetLastErrorInfo().code, 28);
    EXPECT_TRUE(probe_test::RunLogLines().empty());
}

TEST_F(LoaderTest, MissingLibraryIsRecordedOncePerName)
{
    // The folder exists but holds no library, so every bind call fails.
    SetSearchPath(temp.Path());

    FixtureBinding binding;
    EXPECT_FALSE(binding.allSymbolsLoaded);
    EXPECT_FALSE(binding.answer);
    EXPECT_FALSE(binding.optional);
    ExpectLoadFailureRecorded();
    int failures = 0;
    for (const auto& line : probe_test::RunLogLines()) {
        failures += line.find("Load libloaderfixture.so failed!") != std::string::npos ? 1 : 0;
    }
    // The constructor binds three names, and each call tries the load again and logs its own
    // failure.
    EXPECT_EQ(failures, 3);
}

// Each case installs the library somewhere that must not be trusted; the
// first folder that resolves decides, so a good copy further down the search
// path is never used.
TEST_F(LoaderTest, RefusesUnsafeFilesAndFolders)
{
    // Each case returns the folder that holds the untrusted copy.
    const auto folderWith = [](const std::string& dir, mode_t fileMode = 0755) {
        InstallLibrary(dir, fileMode);
        return dir;
    };
    const struct {
        const char* name;
        std::function<std::string(const sandbox::TempDir&)> install;
    } cases[] = {
        {"group-writable folder", [&](const sandbox::TempDir& t) { return folderWith(MakeDir(t / "g", 0775)); }},
        {"others-writable folder", [&](const sandbox::TempDir& t) { return folderWith(MakeDir(t / "o", 0757)); }},
        {"sticky folder of another user",
         [&](const sandbox::TempDir& t) { return folderWith(MakeDir(t / "s", 01777, OTHER_USER)); }},
        {"folder of another user",
         [&](const sandbox::TempDir& t) { return folderWith(MakeDir(t / "u", 0755, OTHER_USER)); }},
        {"writable folder further up",
         [&](const sandbox::TempDir& t) {
             // The inner folder has mode 0755 and would pass by itself; the refusal comes from its
             // parent, so the folders above count too.
             MakeDir(t / "up", 0777);
             return folderWith(MakeDir(t / "up/lib", 0755));
         }},
        {"group-writable file", [&](const sandbox::TempDir& t) { return folderWith(MakeDir(t / "f", 0755), 0775); }},
        {"file of another user",
         [](const sandbox::TempDir& t) {
             const std::string dir = MakeDir(t / "fu", 0755);
             // The folder still belongs to root and only the file changes hands, which separates
             // this case from the one with a foreign folder.
             EXPECT_EQ(chown(InstallLibrary(dir).c_str(), OTHER_USER, 0), 0);
             return dir;
         }},
        {"folder name with a refused character",
         [&](const sandbox::TempDir& t) { return folderWith(MakeDir(t / "a+b", 0755)); }},
        {"link into an unsafe folder",
         [](const sandbox::TempDir& t) {
             // The folder on the search path is acceptable, but the link in it ends in a 0777
             // folder, so the place of the real file is what decides.
             const std::string target = InstallLibrary(MakeDir(t / "bad", 0777));
             const std::string dir = MakeDir(t / "links", 0755);
             EXPECT_EQ(symlink(target.c_str(), (dir + "/" + LIBRARY).c_str()), 0);
             return dir;
         }},
        {"file of 10 MiB",
         [](const sandbox::TempDir& t) {
             const std::string dir = MakeDir(t / "big", 0755);
             // 10 << 20 is 10485760 bytes. A file of exactly this size is already refused.
             EXPECT_EQ(truncate(InstallLibrary(dir).c_str(), 10 << 20), 0);
             return dir;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        probe_test::ClearLogDirectory();
        // Without the reset, the error recorded by the previous case could satisfy the checks of
        // this one.
        ResetLastErrorInfo();
        // A new directory for each case keeps the folder named "good" from colliding with the one
        // made in the case before.
        sandbox::TempDir t;
        const std::string dir = c.install(t);
        const std::string good = MakeDir(t / "good", 0755);
        InstallLibrary(good);
        // The refused folder comes first. If the loader moved on after a refusal, it would find
        // the good copy and the checks below would fail.
        SetSearchPath(dir + ":" + good);

        FixtureBinding binding;
        EXPECT_FALSE(binding.allSymbolsLoaded);
        EXPECT_FALSE(binding.answer);
        ExpectLoadFailureRecorded();
    }
}

TEST_F(LoaderTest, AcceptsLinksAndRootOwnedStickyFolders)
{
    const std::string real = MakeDir(temp / "real", 0755);
    InstallLibrary(real, 0755, LIBRARY, "libloaderfixture.so.1.2");
    // MakeDir leaves the owner as root here. The same mode with another owner is among the refused
    // cases above.
    const std::string sticky = MakeDir(temp / "sticky", 01777);
    const std::string links = MakeDir(sticky + "/links", 0755);
    ASSERT_EQ(symlink((real + "/libloaderfixture.so.1.2").c_str(), (links + "/" + LIBRARY).c_str()), 0);
    // The search folder itself is reached through a link as well.
    ASSERT_EQ(symlink(links.c_str(), (temp / "via").c_str()), 0);
    // The lookup passes two links: "via" leads to sticky/links, and the library name there leads
    // to the versioned file in "real".
    SetSearchPath(temp / "via");

    FixtureBinding binding;
    EXPECT_TRUE(binding.allSymbolsLoaded);
    ASSERT_TRUE(binding.answer);
    EXPECT_EQ(binding.answer(), 42);
}

// Libraries are loaded through a descriptor name; two libraries loaded one
// after the other must not be mistaken for each other.
TEST_F(LoaderTest, TwoLibrariesStayApart)
{
    const std::string dir = MakeDir(temp / "lib", 0755);
    InstallLibrary(dir);
    InstallLibrary(dir, 0755, OTHER_LIBRARY, OTHER_LIBRARY);
    SetSearchPath(dir);

    // The first binding stays alive while the second one loads. If dlopen took the second name for
    // the library already open, second.answer() would return 42 and not 7.
    FixtureBinding first;
    FixtureBinding second(OTHER_LIBRARY);
    ASSERT_TRUE(first.answer && second.answer);
    EXPECT_EQ(first.answer(), 42);
    EXPECT_EQ(second.answer(), 7);
}

// Without LD_LIBRARY_PATH only /usr/lib64 is searched.
TEST_F(LoaderTest, SearchesUsrLib64Last)
{
    // The mount hides the real contents of the folder, so the fixture is the only library to be
    // found there. Libraries already mapped into the process keep working.
    ASSERT_TRUE(sandbox::MountTmpfs("/usr/lib64"));
    InstallLibrary("/usr/lib64");

    FixtureBinding binding;
    EXPECT_TRUE(binding.allSymbolsLoaded);
    EXPECT_EQ(binding.answer(), 42);
}
