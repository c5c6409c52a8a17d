// Linked into every test binary registered with SANDBOX: refuses to run
// outside tests/sandbox/sandbox-run, so that a test can never write the
// host's /var/log (or whatever else its code writes at fixed paths).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

bool InsideSandbox()
{
    const char* flag = getenv("TAMRIX_SANDBOX");
    struct statfs fs {};
    return flag != nullptr && strcmp(flag, "1") == 0 && statfs("/var/log", &fs) == 0 &&
           fs.f_type == TMPFS_MAGIC;
}

struct SandboxGuard {
    SandboxGuard()
    {
        if (!InsideSandbox()) {
            fprintf(stderr,
                    "This test binary writes fixed system paths; run it through "
                    "tests/sandbox/sandbox-run -- <binary> (ctest does this).\n");
            _exit(2);
        }
    }
};

const SandboxGuard guard;

}  // namespace
