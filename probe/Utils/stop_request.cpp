#include "Utils/stop_request.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "Common/log.h"

namespace Utils {
namespace {

std::atomic<bool> StopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the stop request");
std::atomic<void (*)(int)> SecondStopEnd{nullptr};
static_assert(std::atomic<void (*)(int)>::is_always_lock_free, "a signal handler reads the second stop's end");

constexpr size_t NOTICE_LENGTH = sizeof(STOP_NOTICE) - 1;

// The stop signals that the caller handed on ignored, a bit each; noted at
// start, before any thread, and only read afterwards.
std::atomic<unsigned long long> CallerIgnored{0};
static_assert(std::atomic<unsigned long long>::is_always_lock_free, "read where handlers are installed");

unsigned long long SignalBit(int signalNumber)
{
    return signalNumber > 0 && signalNumber <= 64 ? 1ULL << (signalNumber - 1) : 0;
}

// "/proc/self/fd/<fd>" into path (at least 32 bytes), without the
// formatting functions, which a signal handler may not call.
void DescriptorPath(int fd, char* path)
{
    static const char prefix[] = "/proc/self/fd/";
    size_t at = 0;
    for (; prefix[at] != '\0'; ++at) {
        path[at] = prefix[at];
    }
    char digits[12];
    size_t count = 0;
    unsigned int value = static_cast<unsigned int>(fd);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        path[at++] = digits[--count];
    }
    path[at] = '\0';
}

} // namespace

void AnnounceStop(int fd)
{
    const int savedErrno = errno;
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0) {
        if (S_ISSOCK(st.st_mode)) {
            (void)send(fd, STOP_NOTICE, NOTICE_LENGTH, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            // A description of its own: the program's descriptor stays
            // blocking for its other output. A pipe without a reader is not
            // opened; a notice of less than PIPE_BUF bytes goes in whole or
            // not at all.
            char path[32];
            DescriptorPath(fd, path);
            const int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (own >= 0) {
                (void)!write(own, STOP_NOTICE, NOTICE_LENGTH);
                (void)close(own);
            }
        } else {
            // A file takes what is written at once.
            (void)!write(fd, STOP_NOTICE, NOTICE_LENGTH);
        }
    }
    errno = savedErrno;
}

void SetSecondStopEnd(void (*end)(int signalNumber))
{
    SecondStopEnd.store(end);
}

void EndOnSecondStop(int signalNumber)
{
    if (void (*end)(int) = SecondStopEnd.load()) {
        end(signalNumber);
    }
}

void TakeCallerSignalSetup()
{
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    (void)sigaction(SIGCHLD, &defaultAction, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)sigaction(SIGXFSZ, &ignore, nullptr);
    unsigned long long ignored = 0;
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGPIPE);
    for (const int signalNumber : STOP_SIGNALS) {
        struct sigaction current {};
        // Across exec a signal keeps only SIG_IGN; any other disposition is
        // the default one by now.
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            ignored |= SignalBit(signalNumber);
        }
        sigaddset(&handled, signalNumber);
    }
    CallerIgnored.store(ignored);
    (void)pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

bool IgnoredByCaller(int signalNumber)
{
    return (CallerIgnored.load() & SignalBit(signalNumber)) != 0;
}

void InstallHandler(void (*handler)(int), int signalNumber)
{
    if (IgnoredByCaller(signalNumber)) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    (void)sigaction(signalNumber, &action, nullptr);
}

void RequestStop()
{
    StopRequested.store(true);
}

bool IsStopRequested()
{
    return StopRequested.load();
}

int EndInterrupted(const std::string& work)
{
    TLOG_WARN << work << " was interrupted by a stop request.";
    return RESULT_INTERRUPTED;
}

void SleepUnless(std::chrono::steady_clock::duration period, std::chrono::milliseconds slice,
                 const std::function<bool()>& over)
{
    const auto end = std::chrono::steady_clock::now() + period;
    while (!over()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            return;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(slice, end - now));
    }
}

void SleepUnlessStopped(std::chrono::steady_clock::duration period, std::chrono::milliseconds slice)
{
    SleepUnless(period, slice, IsStopRequested);
}

} // namespace Utils
