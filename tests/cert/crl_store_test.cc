// Copying into the CRL store: what CopyFileBytes accepts, and CopyCrlFile's
// checks of the destination.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "cert_test_util.h"
#include "crl_store.h"
#include "sandbox.hpp"

namespace {

using cert_test::MakeDir;
using cert_test::MakeFile;
using cert_test::Stdout;

int CopyFromFile(const std::string& source, const std::string& destination)
{
    const int in = open(source.c_str(), O_RDONLY);
    const int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = CopyFileBytes(in, out);
    close(in);
    close(out);
    return rc;
}

TEST(CrlStoreCopy, CopiesWholeSourcesUpToTheLimit)
{
    sandbox::TempDir dir;
    sandbox::WriteFile(dir / "small", std::string(70000, 'c'));
    MakeFile(dir / "limit", CERT_COPY_MAX);
    MakeFile(dir / "over", CERT_COPY_MAX + 1);
    MakeFile(dir / "empty", 0);
    EXPECT_EQ(CopyFromFile(dir / "small", dir / "out"), 0);
    EXPECT_EQ(sandbox::ReadFile(dir / "out"), std::string(70000, 'c'));
    EXPECT_EQ(CopyFromFile(dir / "limit", dir / "out"), 0);
    EXPECT_EQ(CopyFromFile(dir / "over", dir / "out"), -1);
    EXPECT_EQ(CopyFromFile(dir / "empty", dir / "out"), -1);
}

TEST(CrlStoreCopy, ReadErrorAfterSomeDataIsAFailure)
{
    // /proc/self/mem over one mapped page followed by an unmapped one: the
    // first read returns the page, the next fails.
    const long page = sysconf(_SC_PAGESIZE);
    void* area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(munmap(static_cast<char*>(area) + page, page), 0);
    const int mem = open("/proc/self/mem", O_RDONLY);
    ASSERT_GE(mem, 0);
    ASSERT_EQ(lseek(mem, static_cast<off_t>(reinterpret_cast<uintptr_t>(area)), SEEK_SET),
              static_cast<off_t>(reinterpret_cast<uintptr_t>(area)));
    sandbox::TempDir dir;
    const int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(CopyFileBytes(mem, out), -1);
    close(out);
    close(mem);
    munmap(area, page);
}

TEST(CrlStoreCopy, DestinationFolderMustPassTheChecks)
{
    // Below a root-owned 0755 folder, as the checks walk up to "/".
    ASSERT_TRUE(sandbox::MountTmpfs("/srv"));
    MakeDir("/srv/store", 0777);
    sandbox::WriteFile("/srv/input.crl", "crl");
    int rc = 0;
    EXPECT_EQ(Stdout([&] { rc = CopyCrlFile("/srv/input.crl", "/srv/store/x.crl"); }),
              "Please check the write permission!\ncopy file error: updated crl dst is abnormal!\n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Stdout([&] { rc = CopyCrlFile("/srv/missing.crl", "/srv/x.crl"); }),
              "Open error!\ncopy file error: updated crl src is abnormal!\n");
    EXPECT_EQ(rc, -1);

    ASSERT_EQ(chmod("/srv/store", 0700), 0);
    EXPECT_EQ(Stdout([&] { rc = CopyCrlFile("/srv/input.crl", "/srv/store/x.crl"); }), "update crl file success!\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sandbox::ReadFile("/srv/store/x.crl"), "crl");
    // Nothing but the file itself is left in the folder.
    DIR* folder = opendir("/srv/store");
    ASSERT_NE(folder, nullptr);
    int entries = 0;
    while (const struct dirent* e = readdir(folder)) {
        entries += e->d_name[0] == '.' ? 0 : 1;
    }
    closedir(folder);
    EXPECT_EQ(entries, 1);
}

}  // namespace
