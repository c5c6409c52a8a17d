#include "Component/Diagnosis/driver_diagnosis.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "Common/security_check.h"

namespace {

const char* const VENDOR_FILES[] = {
    "/sys/devices/virtual/dmi/id/bios_vendor",
    "/sys/devices/virtual/dmi/id/chassis_vendor",
    "/sys/devices/virtual/dmi/id/sys_vendor",
};
const char* const HYPERVISOR_WORDS[] = {"openstack", "qemu", "kvm", "vmware", "xen"};

constexpr size_t VENDOR_FILE_LIMIT_MIB = 10;
constexpr size_t CHUNK_SIZE = 1024;
constexpr int MAX_CHUNKS = 4097;

bool ChunkMentionsHypervisor(const char* bytes, size_t count)
{
    std::string chunk(bytes, count);
    std::transform(chunk.begin(), chunk.end(), chunk.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(std::begin(HYPERVISOR_WORDS), std::end(HYPERVISOR_WORDS),
                       [&chunk](const char* word) { return chunk.find(word) != std::string::npos; });
}

}  // namespace

bool FileMentionsHypervisor(const std::string& path)
{
    const int fd = SafeOpen(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    bool found = false;
    char buffer[CHUNK_SIZE];
    for (int chunk = 0; chunk < MAX_CHUNKS && !found; ++chunk) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        found = ChunkMentionsHypervisor(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return found;
}

bool IsVirtualMachine()
{
    for (const char* path : VENDOR_FILES) {
        if (!CheckFileOwnerAndMode(path, VENDOR_FILE_LIMIT_MIB, false, false)) {
            continue;
        }
        if (FileMentionsHypervisor(path)) {
            return true;
        }
    }
    return false;
}
