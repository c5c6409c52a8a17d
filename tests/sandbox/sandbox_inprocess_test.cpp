// The in-process helpers, inside a sandboxed test process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "sandbox.hpp"

namespace {

TEST(SandboxInProcess, TempDirNeverDeletesThroughAMountInside)
{
    sandbox::TempDir kept;
    sandbox::WriteFile(kept / "precious", "data");
    {
        sandbox::TempDir temp;
        ASSERT_EQ(mkdir((temp / "bound").c_str(), 0755), 0);
        ASSERT_TRUE(sandbox::BindMount(kept.Path(), temp / "bound"));
        ASSERT_TRUE(sandbox::MountTmpfs(temp / "bound")); // stacked mounts too
    }
    EXPECT_EQ(sandbox::ReadFile(kept / "precious"), "data");
}

// A folder bound over another (to show its files there) shares its entries
// with the view: a mount inside the view (here the copy of the bind at
// "inner" that the recursive bind makes) sits on an entry of the folder,
// which goes only with the view.
TEST(SandboxInProcess, TempDirShownElsewhereGoesWithItsViews)
{
    sandbox::TempDir shown;
    sandbox::WriteFile(shown / "inner-file", "shown");
    sandbox::TempDir under; // what the views cover
    ASSERT_EQ(mkdir((under / "view").c_str(), 0755), 0);
    sandbox::WriteFile(under / "view/own", "own");
    sandbox::WriteFile(under / "file", "own file");
    std::string path;
    {
        sandbox::TempDir temp;
        path = temp.Path();
        ASSERT_EQ(mkdir((temp / "inner").c_str(), 0755), 0);
        sandbox::WriteFile(temp / "file", "temp file");
        ASSERT_TRUE(sandbox::BindMount(shown.Path(), temp / "inner"));
        ASSERT_TRUE(sandbox::BindMount(temp.Path(), under / "view"));
        ASSERT_TRUE(sandbox::BindMount(temp / "file", under / "file"));
        ASSERT_EQ(sandbox::ReadFile(under / "file"), "temp file");
    }
    struct stat st {};
    EXPECT_NE(lstat(path.c_str(), &st), 0) << path << " outlived its TempDir";
    EXPECT_EQ(sandbox::ReadFile(under / "view/own"), "own");
    EXPECT_EQ(sandbox::ReadFile(under / "file"), "own file");
    EXPECT_EQ(sandbox::ReadFile(shown / "inner-file"), "shown");
}

TEST(SandboxInProcess, RunAsDropsPrivileges)
{
    EXPECT_TRUE(sandbox::InSandbox());
    EXPECT_EQ(sandbox::RunAs(4242, 4343, [] { return getuid() == 4242 && getegid() == 4343 ? 7 : 1; }), 7);
}

} // namespace
