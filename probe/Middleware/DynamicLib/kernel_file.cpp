/*
 * Reads operator kernel files into memory and registers kernel bytes with the runtime.
 * ReadKernelFile builds the path and passes it to ReadKernelFileAt, which resolves it, opens it
 * and checks the open file before one bounded read. CreateKernelFromBytes copies the bytes it is
 * given into a block of their own, whose ownership moves to the runtime on success and ends in
 * FreeKernelBinary.
 */
#include "Middleware/DynamicLib/kernel_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "Common/log.h"
#include "Common/result_code.h"
#include "Common/security_check.h"
#include "Middleware/DynamicLib/tmc_class.h"
#include "safestr.h"

namespace OpsKernel {

namespace {

constexpr const char* OPP_PATH_VARIABLE = "TAMRIX_OPP_PATH";
constexpr const char* OPP_KERNEL_FOLDER = "/test-ops/lib64/";
constexpr const char* DEFAULT_KERNEL_FOLDER = "/usr/lib64/";
constexpr size_t KERNEL_FILE_MAX_MIB = 10;
constexpr size_t KERNEL_READ_BUFFER = 4096;
constexpr size_t MIB = 1048576;

struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
};

} // namespace

std::string GetKernelFilePath(const std::string& fileName)
{
    // With the variable set to /opt/ops, the file a.o is read from /opt/ops/test-ops/lib64/a.o.
    const char* root = secure_getenv(OPP_PATH_VARIABLE);
    if (root == nullptr) {
        return DEFAULT_KERNEL_FOLDER + fileName;
    }
    return std::string(root) + OPP_KERNEL_FOLDER + fileName;
}

bool ReadKernelFile(const std::string& fileName, std::string& bytes)
{
    return ReadKernelFileAt(GetKernelFilePath(fileName), bytes, KERNEL_READ_BUFFER);
}

bool ReadKernelFileAt(const std::string& path, std::string& bytes, size_t readLimit)
{
    char resolved[PATH_MAX] = {0};
    if (path.size() >= PATH_MAX || realpath(path.c_str(), resolved) == nullptr) {
        TLOG_ERROR << "Path not valid!";
        return false;
    }
    const std::string filePath(resolved);
    if (!CheckPathLength(filePath, true) || !CheckPathSymbols(filePath, true)) {
        return false;
    }
    // One open; every check below looks at what was opened.
    const int fd = SafeOpen(filePath, O_RDONLY);
    if (fd < 0) {
        TLOG_ERROR << "Failed to open operator file.";
        return false;
    }
    // Built after the check for a failed open, so it holds a valid descriptor and closes it on
    // each return below.
    const FdCloser closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        TLOG_ERROR << "Failed to open operator file.";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        TLOG_ERROR << filePath << " &&Please check the write permission!";
        return false;
    }
    if (static_cast<size_t>(st.st_size) >= KERNEL_FILE_MAX_MIB * MIB) {
        TLOG_ERROR << "fileSize out of bounds!";
        return false;
    }
    std::vector<char> buffer(readLimit, 0);
    const ssize_t count = readLimit == 0 ? -1 : read(fd, buffer.data(), buffer.size());
    // A read that fills the buffer means the file may go on, so it is refused instead of cut: with
    // a limit of 4096, 4095 bytes pass and 4096 fail. A limit of 0 fails without reading. bytes is
    // untouched on failure.
    if (count < 0 || static_cast<size_t>(count) >= buffer.size()) {
        TLOG_ERROR << "Failed to read file.";
        return false;
    }
    bytes.assign(buffer.data(), static_cast<size_t>(count));
    return true;
}

extern "C" void FreeKernelBinary(void* data, unsigned long)
{
    // Taking the block as an array makes the end of scope run delete[], the match for the new[] in
    // CreateKernelFromBytes.
    std::unique_ptr<uint8_t[]> binary(static_cast<uint8_t*>(data));
}

int CreateKernelFromBytes(const char* opType, const char* kernelName, const std::string& bytes,
                          tmcEngineType engineType)
{
    std::unique_ptr<uint8_t[]> binary(new (std::nothrow) uint8_t[bytes.size()]());
    if (!binary) {
        TLOG_ERROR << "buffer is nullptr.";
        return RESULT_MISSING_OBJECT;
    }
    if (memcpy_s(binary.get(), bytes.size(), bytes.data(), bytes.size()) != 0) {
        return RESULT_COPY_FAILED;
    }
    const int ret = TMCClass::GetInstance().tmcopCreateKernel(
        opType, kernelName, kernelName, binary.get(), static_cast<int>(bytes.size()), engineType, FreeKernelBinary);
    // On this early return the block still belongs to the unique_ptr, which frees it.
    if (ret != 0 && ret != TMC_ERROR_KERNEL_ALREADY_CREATED) {
        return ret;
    }
    // The runtime owns the binary now (also when the kernel existed already).
    (void)binary.release();
    return 0;
}

} // namespace OpsKernel
