// Operator kernel files of the installed operator package, read to be handed
// to the runtime library (tmcopCreateKernel), and the deallocator the runtime
// calls for a binary it was handed.
#ifndef TAMRIX_KERNEL_FILE_H
#define TAMRIX_KERNEL_FILE_H

#include <cstddef>
#include <string>

#include "tamrix_platform_abi.h"

namespace OpsKernel {

// The path of a kernel file: $TAMRIX_OPP_PATH + "/test-ops/lib64/" + name, or
// "/usr/lib64/" + name when the variable is unset (read with secure_getenv).
std::string GetKernelFilePath(const std::string& fileName);

// Reads the kernel file `fileName` (see GetKernelFilePath). The path is
// resolved first and the resolved path is opened once, never through a final
// symbolic link; the open descriptor must be a regular file of root or the
// effective user, writable by neither group nor others, below 10 MiB. One read
// of at most 4096 bytes follows.
// true with the bytes read (0 to 4095 of them); false after logging
// "Path not valid!" (no such path), the path check's reason, "Failed to open
// operator file." (refused or unopenable) or "Failed to read file." (read
// error, or a file of 4096 bytes or more). Callers decide what an empty file
// or an empty name means.
bool ReadKernelFile(const std::string& fileName, std::string& bytes);

// ReadKernelFile for the kernel file at `path`, with one read of at most
// readLimit bytes: true with 0 to readLimit - 1 bytes; a file of readLimit
// bytes or more gives "Failed to read file.".
bool ReadKernelFileAt(const std::string& path, std::string& bytes, size_t readLimit);

// Releases a kernel binary handed to the runtime: a `new uint8_t[]` block.
extern "C" void FreeKernelBinary(void* data, unsigned long length);

// Hands the runtime a kernel (tmcopCreateKernel with kernelName as kernel id
// and name): a copy of `bytes` in a new block that the runtime releases
// through FreeKernelBinary. 0, also for a kernel id the runtime has already
// (it releases that copy at once); 5 no block ("buffer is nullptr."); 17 the
// copy failed; else the runtime's code.
int CreateKernelFromBytes(const char* opType, const char* kernelName, const std::string& bytes,
                          tmcEngineType engineType);

} // namespace OpsKernel

#endif
