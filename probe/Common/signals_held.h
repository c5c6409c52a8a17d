// Signals blocked in the calling thread for the life of an object: one that
// comes meanwhile waits, and is delivered once the object goes.
//
//     {
//         const Common::SignalsHeld held(signals);
//         ... work that no handler of these signals may interrupt ...
//     }
#pragma once

#include <csignal>
#include <cstddef>
#include <pthread.h>

namespace Common {

class SignalsHeld {
public:
    explicit SignalsHeld(const sigset_t& signals) { blocked = pthread_sigmask(SIG_BLOCK, &signals, &previous) == 0; }
    ~SignalsHeld()
    {
        if (blocked) {
            (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

    // The first of `candidates` that came meanwhile and waits to be
    // delivered; 0 when none did (or the signals could not be held).
    template <size_t N> int Pending(const int (&candidates)[N]) const
    {
        sigset_t pending;
        if (!blocked || sigpending(&pending) != 0) {
            return 0;
        }
        for (const int signalNumber : candidates) {
            if (sigismember(&pending, signalNumber) == 1) {
                return signalNumber;
            }
        }
        return 0;
    }

private:
    sigset_t previous{};
    bool blocked = false;
};

} // namespace Common
