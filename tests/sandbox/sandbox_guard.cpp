// Linked into every test binary registered with SANDBOX: refuses to run
// outside sandbox-run (tests/sandbox), so that a test can never write the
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
                            "<build>/tests/sandbox/sandbox-run -- <binary> (ctest does this).\n");
            _exit(2);
        }
    }
};

const SandboxGuard guard;

} // namespace
