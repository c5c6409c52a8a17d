// Reading CRL files (ReadFileBytes) and writing into the CRL store
// (CopyCrlFile's checks of the destination).
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cert_test_util.h"
#include "crl_store.h"
#include "sandbox.hpp"

namespace {

using cert_test::MakeDir;
using cert_test::MakeFile;
using cert_test::Stdout;

// What ReadFileBytes gives for `path` with `limit`: its status and the size read.
std::pair<int, size_t> ReadFrom(const std::string& path, size_t limit)
{
    const int in = open(path.c_str(), O_RDONLY);
    std::vector<uint8_t> data(3, 'x');
    const int rc = ReadFileBytes(in, limit, &data);
    close(in);
    return {rc, data.size()};
}

TEST(CrlStoreRead, ReadsWholeFilesAndStopsPastTheLimit)
{
    sandbox::TempDir dir;
    sandbox::WriteFile(dir / "small", std::string(70000, 'c'));
    MakeFile(dir / "limit", CERT_CRL_INPUT_MAX);
    MakeFile(dir / "over", 10 * CERT_CRL_INPUT_MAX);
    MakeFile(dir / "empty", 0);
    const int in = open((dir / "small").c_str(), O_RDONLY);
    std::vector<uint8_t> data;
    EXPECT_EQ(ReadFileBytes(in, 100000, &data), 0);
    close(in);
    EXPECT_EQ(std::string(data.begin(), data.end()), std::string(70000, 'c'));
    using Read = std::pair<int, size_t>;
    EXPECT_EQ(ReadFrom(dir / "limit", CERT_CRL_INPUT_MAX), Read(0, CERT_CRL_INPUT_MAX));
    // A larger file is read one byte past the limit, so the caller sees it.
    EXPECT_EQ(ReadFrom(dir / "over", CERT_CRL_INPUT_MAX), Read(0, CERT_CRL_INPUT_MAX + 1));
    EXPECT_EQ(ReadFrom(dir / "empty", CERT_CRL_INPUT_MAX), Read(0, 0));
    EXPECT_EQ(ReadFrom(dir / "missing", CERT_CRL_INPUT_MAX).first, -1);
}

TEST(CrlStoreRead, ReadErrorAfterSomeDataIsAFailure)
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
    std::vector<uint8_t> data;
    EXPECT_EQ(ReadFileBytes(mem, CERT_CRL_STORE_MAX, &data), -1);
    close(mem);
    munmap(area, page);
}

TEST(CrlStoreCopy, DestinationFolderMustPassTheChecks)
{
    // Below a root-owned 0755 folder, as the checks walk up to "/".
    ASSERT_TRUE(sandbox::MountTmpfs("/srv"));
    MakeDir("/srv/store", 0777);
    const std::string crl = "crl";
    const auto* bytes = reinterpret_cast<const uint8_t*>(crl.data());
    int rc = 0;
    EXPECT_EQ(Stdout([&] { rc = CopyCrlFile(bytes, crl.size(), "/srv/store/x.crl"); }),
              "Please check the write permission!\ncopy file error: updated crl dst is abnormal!\n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Stdout([&] { rc = CopyCrlFile(bytes, 0, "/srv/x.crl"); }),
              "copy file error: updated crl src is abnormal!\n");
    EXPECT_EQ(rc, -1);

    ASSERT_EQ(chmod("/srv/store", 0700), 0);
    EXPECT_EQ(Stdout([&] { rc = CopyCrlFile(bytes, crl.size(), "/srv/store/x.crl"); }), "update crl file success!\n");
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

} // namespace
