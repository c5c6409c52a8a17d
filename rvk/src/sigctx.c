/* Tells whether the calling thread runs inside a signal handler.
 *
 * _exit may be called from a signal handler that interrupted malloc, stdio
 * or the system log. The finishing work then must stay async-signal-safe,
 * so _exit first asks this question. The answer uses raw system calls only:
 *   - a thread running on its alternate signal stack is in a handler;
 *   - otherwise the kernel's signal frame is looked for on the live part of
 *     the stack: it begins with the address of the signal return trampoline
 *     (the sa_restorer that the C library installs with every handler),
 *     followed by the saved user context whose stack pointer lies above the
 *     frame.
 */
#include "rvk_priv.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

/* The kernel's view of a signal action (x86-64 layout). */
struct kernel_sigaction_rec {
    void *handler;
    unsigned long flags;
    void *restorer;
    unsigned long mask;
};

#ifndef SA_RESTORER
#define SA_RESTORER 0x04000000
#endif

enum { MAX_RESTORERS = 4, MAX_SCAN = 256 * 1024 * 1024 };

static int collect_restorers(uintptr_t *out)
{
    int n = 0;
    for (int sig = 1; sig < 65 && n < MAX_RESTORERS; sig++) {
        struct kernel_sigaction_rec old;
        memset(&old, 0, sizeof(old));
        if (syscall(SYS_rt_sigaction, sig, NULL, &old, sizeof(old.mask)) != 0) {
            continue;
        }
        if (!(old.flags & SA_RESTORER) || old.restorer == NULL) {
            continue;
        }
        uintptr_t r = (uintptr_t)old.restorer;
        int seen = 0;
        for (int i = 0; i < n; i++) {
            seen |= out[i] == r;
        }
        if (!seen) {
            out[n++] = r;
        }
    }
    return n;
}

/* Upper end of the calling thread's stack, or 0 when unknown. */
static uintptr_t stack_top(uintptr_t sp)
{
    uintptr_t main_end = (uintptr_t)g_rvk_stack_end;
    if (main_end != 0 && sp < main_end && main_end - sp < MAX_SCAN) {
        return main_end;
    }
    /* Threads of the C library keep their descriptor just above their
     * stack. */
    uintptr_t self = (uintptr_t)pthread_self();
    if (self > sp && self - sp < MAX_SCAN) {
        return self;
    }
    return 0;
}

int rvk_in_signal_handler(void)
{
    stack_t ss;
    if (syscall(SYS_sigaltstack, NULL, &ss) == 0 && (ss.ss_flags & SS_ONSTACK)) {
        return 1;
    }
    uintptr_t restorers[MAX_RESTORERS];
    int n = collect_restorers(restorers);
    if (n == 0) {
        return 0;
    }
    uintptr_t sp = (uintptr_t)__builtin_frame_address(0);
    uintptr_t top = stack_top(sp);
    if (top == 0) {
        return 0;
    }
    sp &= ~(uintptr_t)7;
    const size_t frame_words = 1 + sizeof(ucontext_t) / sizeof(uintptr_t);
    for (uintptr_t a = sp; a + frame_words * sizeof(uintptr_t) <= top; a += sizeof(uintptr_t)) {
        uintptr_t w = *(const volatile uintptr_t *)a;
        int hit = 0;
        for (int i = 0; i < n; i++) {
            hit |= w == restorers[i];
        }
        if (!hit) {
            continue;
        }
        const ucontext_t *uc = (const ucontext_t *)(a + sizeof(uintptr_t));
        uintptr_t saved_sp = (uintptr_t)uc->uc_mcontext.gregs[REG_RSP];
        uintptr_t saved_ip = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP];
        if (saved_sp > a && saved_sp <= top && saved_ip != 0) {
            return 1;
        }
    }
    return 0;
}
