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

TEST(SandboxInProcess, RunAsDropsPrivileges)
{
    EXPECT_TRUE(sandbox::InSandbox());
    EXPECT_EQ(sandbox::RunAs(4242, 4343, [] { return getuid() == 4242 && getegid() == 4343 ? 7 : 1; }), 7);
}

} // namespace
