// Linked into every test binary registered with SANDBOX: refuses to run
// outside tests/sandbox/sandbox-run, so that a test can never write the
// host's /var/log (or whatever else its code writes at fixed paths).
#include <cstdio>
#include <unistd.h>

#include "sandbox.hpp"

namespace {

struct SandboxGuard {
    SandboxGuard()
    {
        if (!sandbox::InSandbox()) {
            fprintf(stderr, "This test binary writes fixed system paths; run it through "
                            "tests/sandbox/sandbox-run -- <binary> (ctest does this).\n");
            _exit(2);
        }
    }
};

const SandboxGuard guard;

} // namespace
