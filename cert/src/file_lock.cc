// Exclusive locks between tamrix-cert runs.
#include "file_lock.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// The pause between two attempts grows from the first to the last.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{16};

} // namespace

bool LockExclusive(int fd, const char *path)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(CERT_LOCK_WAIT_MS);
    std::chrono::milliseconds pause = kFirstPause;
    // A blocking flock has no time limit, so the lock is polled, with pauses of 1, 2, 4, 8 and
    // then 16 ms.
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno == EINTR) {
            // A signal is no answer about the lock, so the attempt is repeated at once.
            continue;
        }
        if (errno != EWOULDBLOCK) {
            std::printf("%s can not be locked!\n", path);
            return false;
        }
        const Clock::time_point now = Clock::now();
        if (now >= giveUp) {
            std::printf("%s is locked by another process!\n", path);
            return false;
        }
        // With 3 ms left and a pause of 16, it sleeps 3 ms and still tries once more before giving
        // up.
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, giveUp - now));
        pause = std::min(pause * 2, kLongestPause);
    }
}
