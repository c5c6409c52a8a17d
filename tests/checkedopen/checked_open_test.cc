// The checked open on its own: what it opens, what it refuses at once
// (FIFOs without a writer, devices, sockets, links), and that it never waits
// on a FIFO, also one swapped in while it runs. The programs' own tests
// (tests/cert, tests/probe/Utils) cover their wording of the refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "checkedopen/checked_open.h"
#include "sandbox.hpp"

namespace {

using checkedopen::Refusal;
using checkedopen::Rules;

// A call that would block for good ends the test program instead of
// hanging the suite.
class HangGuard {
public:
    HangGuard() { alarm(20); }
    ~HangGuard() { alarm(0); }
};

// A Unix socket bound at `path`; its descriptor, which the caller closes.
int BindSocket(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof(address.sun_path)) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

off_t SizeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(CheckedOpen, OpensARegularFileBlockingAndCloseOnExec)
{
    sandbox::TempDir dir;
    sandbox::WriteFile(dir / "f", "content", 0600);
    const checkedopen::Result r = checkedopen::Open((dir / "f").c_str(), O_RDONLY, -1, Rules{});
    ASSERT_GE(r.fd, 0);
    EXPECT_EQ(r.refusal, Refusal::NONE);
    EXPECT_EQ(fcntl(r.fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(r.fd, F_GETFD) & FD_CLOEXEC, 0);
    close(r.fd);

    // A new file is made with the mode asked for, or 0600.
    for (const int mode : {0640, -1}) {
        const std::string path = dir / ("new" + std::to_string(mode));
        const checkedopen::Result made = checkedopen::Open(path.c_str(), O_WRONLY | O_CREAT, mode, Rules{});
        ASSERT_GE(made.fd, 0) << mode;
        close(made.fd);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode == -1 ? 0600u : static_cast<unsigned>(mode));
    }
}

TEST(CheckedOpen, RefusesWhatIsNoRegularFileAtOnce)
{
    HangGuard guard;
    sandbox::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int socketFd = BindSocket(dir / "socket");
    ASSERT_GE(socketFd, 0);
    sandbox::WriteFile(dir / "f", "content", 0600);
    ASSERT_EQ(symlink((dir / "f").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "fifo").c_str(), (dir / "fifo-link").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    const struct {
        std::string path;
        int flags;
        Refusal refusal;
    } cases[] = {
        {dir / "fifo", O_RDONLY, Refusal::NOT_REGULAR},
        {dir / "fifo", O_WRONLY, Refusal::NOT_REGULAR},
        {dir / "fifo", O_WRONLY | O_CREAT | O_TRUNC, Refusal::NOT_REGULAR},
        {"/dev/null", O_RDONLY, Refusal::NOT_REGULAR},
        {"/dev/null", O_WRONLY | O_TRUNC, Refusal::NOT_REGULAR},
        {dir / "socket", O_RDONLY, Refusal::NOT_REGULAR},
        {dir / "folder", O_RDONLY, Refusal::NOT_REGULAR},
        {dir / "link", O_RDONLY, Refusal::SYMBOLIC_LINK},
        {dir / "link", O_WRONLY | O_CREAT | O_TRUNC, Refusal::SYMBOLIC_LINK},
        {dir / "fifo-link", O_RDONLY, Refusal::SYMBOLIC_LINK},
        {dir / "missing", O_RDONLY, Refusal::OPEN_FAILED},
    };
    for (const auto& c : cases) {
        const checkedopen::Result r = checkedopen::Open(c.path.c_str(), c.flags, 0600, Rules{});
        EXPECT_EQ(r.fd, -1) << c.path;
        EXPECT_EQ(r.refusal, c.refusal) << c.path << " " << c.flags;
    }
    EXPECT_EQ(sandbox::ReadFile(dir / "f"), "content");
    close(socketFd);
}

TEST(CheckedOpen, TheDescriptorChecksRefuseAFifoADeviceAndASocket)
{
    // What the open meets when such a thing is put in place after the look
    // at the path: the descriptor says what it is.
    HangGuard guard;
    sandbox::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int fifo = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    const int device = open("/dev/null", O_RDONLY);
    const int socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
    for (const int fd : {fifo, device, socketFd}) {
        ASSERT_GE(fd, 0);
        int error = 0;
        EXPECT_EQ(checkedopen::Vet(fd, false, Rules{}, &error), Refusal::NOT_REGULAR);
        close(fd);
    }
}

TEST(CheckedOpen, NeverWaitsForAFifoSwappedInWhileItOpens)
{
    // A FIFO without a writer and a regular file take turns at one path. A
    // blocking open that met the FIFO would wait for good; every open must
    // end, either with the file or refusing the FIFO.
    HangGuard guard;
    sandbox::TempDir dir;
    const std::string path = dir / "input";
    sandbox::WriteFile(path, "content", 0600);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string fifo = dir / "fifo";
        const std::string file = dir / "file";
        while (!stop) {
            (void)mkfifo(fifo.c_str(), 0600);
            (void)rename(fifo.c_str(), path.c_str());
            sandbox::WriteFile(file, "content", 0600);
            (void)rename(file.c_str(), path.c_str());
        }
    });
    // At least 3000 opens, and on until one has met the file. On a busy core
    // the swapper may not run for a while, the FIFO at the path: a run of
    // refusals lets it have the core.
    int opened = 0;
    int refused = 0;
    int refusedInARow = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (opened + refused < 3000 || (opened == 0 && std::chrono::steady_clock::now() < deadline)) {
        const checkedopen::Result r = checkedopen::Open(path.c_str(), O_RDONLY, -1, Rules{});
        if (r.fd >= 0) {
            ++opened;
            refusedInARow = 0;
            close(r.fd);
        } else {
            ++refused;
            EXPECT_TRUE(r.refusal == Refusal::NOT_REGULAR || r.refusal == Refusal::OPEN_FAILED)
                << static_cast<int>(r.refusal);
            if (++refusedInARow % 100 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    stop = true;
    swapper.join();
    EXPECT_GT(opened, 0);
}

TEST(CheckedOpen, SizeOwnerModeAndLinks)
{
    sandbox::TempDir dir;
    const std::string limit = dir / "limit";
    const std::string big = dir / "big";
    sandbox::WriteFile(limit, "", 0600);
    sandbox::WriteFile(big, "", 0600);
    ASSERT_EQ(truncate(limit.c_str(), checkedopen::MAX_SIZE), 0);
    ASSERT_EQ(truncate(big.c_str(), checkedopen::MAX_SIZE + 1), 0);
    sandbox::WriteFile(dir / "open", "others may write", 0600);
    ASSERT_EQ(chmod((dir / "open").c_str(), 0646), 0);
    sandbox::WriteFile(dir / "linked", "linked", 0600);
    ASSERT_EQ(link((dir / "linked").c_str(), (dir / "other-name").c_str()), 0);

    Rules strict;
    strict.refuseOthersWritable = true;
    strict.refuseManyLinks = true;
    Rules anySizeOrOwner;
    anySizeOrOwner.refuseLarge = false;
    anySizeOrOwner.refuseForeignOwner = false;
    const struct {
        std::string path;
        int flags;
        Rules rules;
        Refusal refusal;
    } cases[] = {
        {limit, O_RDONLY, Rules{}, Refusal::NONE},
        {big, O_RDONLY, Rules{}, Refusal::TOO_LARGE},
        {big, O_RDONLY, anySizeOrOwner, Refusal::NONE},
        // Truncating: the size does not count.
        {big, O_WRONLY | O_TRUNC, Rules{}, Refusal::NONE},
        {dir / "open", O_RDONLY, Rules{}, Refusal::NONE},
        {dir / "open", O_WRONLY | O_TRUNC, strict, Refusal::OTHERS_WRITABLE},
        {dir / "linked", O_RDONLY, Rules{}, Refusal::NONE},
        {dir / "linked", O_WRONLY | O_TRUNC, strict, Refusal::MANY_LINKS},
        {dir / "other-name", O_WRONLY | O_CREAT | O_TRUNC, strict, Refusal::MANY_LINKS},
    };
    for (const auto& c : cases) {
        const checkedopen::Result r = checkedopen::Open(c.path.c_str(), c.flags, 0600, c.rules);
        EXPECT_EQ(r.refusal, c.refusal) << c.path << " " << c.flags;
        EXPECT_EQ(r.fd >= 0, c.refusal == Refusal::NONE) << c.path;
        if (r.fd >= 0) {
            close(r.fd);
        }
    }
    // Only the accepted open truncated; the refused ones kept their content.
    EXPECT_EQ(SizeOf(big), 0);
    EXPECT_EQ(sandbox::ReadFile(dir / "open"), "others may write");
    EXPECT_EQ(sandbox::ReadFile(dir / "linked"), "linked");

    if (geteuid() != 0) {
        GTEST_SKIP() << "a file of another owner needs root";
    }
    sandbox::WriteFile(dir / "foreign", "theirs", 0600);
    ASSERT_EQ(chown((dir / "foreign").c_str(), 4242, 4242), 0);
    const checkedopen::Result r = checkedopen::Open((dir / "foreign").c_str(), O_WRONLY | O_TRUNC, -1, Rules{});
    EXPECT_EQ(r.refusal, Refusal::FOREIGN_OWNER);
    EXPECT_EQ(sandbox::ReadFile(dir / "foreign"), "theirs");
    const checkedopen::Result read = checkedopen::Open((dir / "foreign").c_str(), O_RDONLY, -1, anySizeOrOwner);
    EXPECT_GE(read.fd, 0);
    if (read.fd >= 0) {
        close(read.fd);
    }
}

} // namespace
