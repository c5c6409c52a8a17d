// The local CRL store of tamrix-cert and the CRL update command.
#include "crl_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtin_roots.h"
#include "cert_command.h"
#include "file_check.h"
#include "file_lock.h"
#include "op_log.h"
#include "safestr.h"
#include "sigv/sigv_crl_update.h"

namespace {

constexpr size_t kPathSize = 4096;
constexpr size_t kReadChunk = 32 * 1024;
// A new copy of a stored file is named after it with kCopyMark and
// kCopyRandom, which mkostemp fills in with letters and digits: the mark
// tells the program's own copies from whatever else an administrator keeps
// beside the stored files (tamrixsip.crl.backup, a dated tamrixsip.crl.260101).
constexpr const char *kCopyMark = ".tamrix-cert-tmp-";
constexpr const char *kCopyRandom = "XXXXXX";

void PrintAndLog(int priority, const char *message, const char *logText)
{
    std::printf("%s\n", message);
    syslog(priority, "%s", logText);
}

// Closes the descriptor it holds when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// A verify context that trusts `root`; null when it can not be made.
SigvVerifyCtx *CreateRootContext(const uint8_t *root, uint32_t rootLength)
{
    SigvVerifyCtx *ctx = nullptr;
    const SigvCtxParam param = {sizeof(SigvCtxParam), {0}};
    if (SigvVerifyCreateCtx(&ctx, &param) != SIGV_OK) {
        return nullptr;
    }
    if (SigvVerifyAddCert(ctx, root, rootLength) != SIGV_OK) {
        FreeCrlUpdateResources(ctx, nullptr, nullptr);
        return nullptr;
    }
    return ctx;
}

// Decodes `data` into the context's store and its information list.
SigvStatus DecodeCrlBytes(SigvVerifyCtx *ctx, const std::vector<uint8_t> &data, SigvCrlInfoList **list)
{
    return SigvDecodeCrl(ctx, data.data(), static_cast<uint32_t>(data.size()), list);
}

// Whether comparing the verified input (A) with the stored list (B) allows
// replacing the stored file: the input is newer and covers every issuer of
// the stored list, or the stored list itself is unusable under this root
// (CRLs that do not verify, none at all, or one issuer twice). An input that
// is newer but drops an issuer of the stored list does not replace it.
bool InputReplacesLocal(SigvStatus status, uint32_t result)
{
    if (status == SIGV_OK) {
        return result == SIGV_CRL_A_NEWER;
    }
    return status == SIGV_ERR_CRL_INFO || status == SIGV_ERR_CRL_LIST_EMPTY || status == SIGV_ERR_CRL_SAME_ISSUER;
}

// Writes all of `length` bytes.
bool WriteAll(int fd, const uint8_t *data, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// A new, exclusively created file beside `destination`, named after it with
// kCopyMark and kCopyRandom filled in; its descriptor, or -1. `temp`
// receives its name.
int CreateSibling(const char *destination, char *temp, size_t size)
{
    if (sprintf_s(temp, size, "%s%s%s", destination, kCopyMark, kCopyRandom) < 0) {
        return -1;
    }
    const int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || fchmod(fd, 0600) != 0) {
        close(fd);
        unlink(temp);
        return -1;
    }
    return fd;
}

// The folder of `path` into `folder` (kPathSize bytes); false when it does not fit.
bool FolderOf(const char *path, char *folder)
{
    char copy[kPathSize] = {0};
    return strcpy_s(copy, sizeof(copy), path) == 0 && strcpy_s(folder, kPathSize, dirname(copy)) == 0;
}

// The folder of `path` into `folder` (kPathSize bytes) when it passes the
// path checks, which it must before anything is written into it.
bool AcceptableFolderOf(const char *path, char *folder)
{
    return FolderOf(path, folder) && CheckFilePath(folder, std::strlen(folder), 0, true);
}

// The destination's folder must pass the path checks before anything is
// written into it; an existing destination must pass the store file checks.
bool DestinationAcceptable(const char *destination)
{
    char folder[kPathSize] = {0};
    return AcceptableFolderOf(destination, folder) && CheckLocalCrlFile(destination) == 0;
}

void SyncFolderOf(const char *path)
{
    char folder[kPathSize] = {0};
    if (!FolderOf(path, folder)) {
        return;
    }
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
}

// Takes the lock of the store that holds `local`: its lock file
// (CERT_CRL_LOCK_NAME, created 0600 through the checked open once the folder
// passed the path checks), locked exclusively (file_lock.h). The descriptor
// that holds it, or -1 after saying why.
int LockStore(const char *local)
{
    char folder[kPathSize] = {0};
    char lockFile[kPathSize] = {0};
    if (!AcceptableFolderOf(local, folder) ||
        sprintf_s(lockFile, sizeof(lockFile), "%s/%s", folder, CERT_CRL_LOCK_NAME) < 0) {
        std::printf("The local crl store of %s can not be locked!\n", local);
        return -1;
    }
    const int fd = OpenChecked(lockFile, O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        std::printf("The local crl store lock %s can not be opened!\n", lockFile);
        return -1;
    }
    if (!LockExclusive(fd, lockFile)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether `name` is a copy of the stored file `stored` as CreateSibling
// names it: exactly the stored file's name, kCopyMark, and as many ASCII
// letters and digits as kCopyRandom has.
bool IsCopyOf(const char *name, const char *stored)
{
    const size_t storedLength = std::strlen(stored);
    const size_t markLength = std::strlen(kCopyMark);
    const size_t randomLength = std::strlen(kCopyRandom);
    if (std::strlen(name) != storedLength + markLength + randomLength ||
        std::strncmp(name, stored, storedLength) != 0 ||
        std::strncmp(name + storedLength, kCopyMark, markLength) != 0) {
        return false;
    }
    const char *random = name + storedLength + markLength;
    return std::all_of(random, random + randomLength, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// Removes the copies that updates killed before their rename left in the
// folder of `local`. Only an update holding the store's lock makes and
// renames copies, so with the lock held none is in use. Only names of the
// copies' form (IsCopyOf) that are regular files of the effective user, as
// lstat sees them, are removed; a link is never followed.
void RemoveStaleCopies(const char *local)
{
    char folder[kPathSize] = {0};
    if (!FolderOf(local, folder)) {
        return;
    }
    DIR *dir = opendir(folder);
    if (dir == nullptr) {
        return;
    }
    const char *const stored[] = {std::strrchr(CERT_CRL_SUFFIX_ROOT1, '/') + 1,
                                  std::strrchr(CERT_CRL_SUFFIX_ROOT2, '/') + 1};
    for (const struct dirent *entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        if (!IsCopyOf(entry->d_name, stored[0]) && !IsCopyOf(entry->d_name, stored[1])) {
            continue;
        }
        struct stat st {};
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid()) {
            (void)unlinkat(dirfd(dir), entry->d_name, 0);
        }
    }
    closedir(dir);
}

bool EndsWith(const char *text, size_t length, const char *suffix)
{
    const size_t suffixLength = std::strlen(suffix);
    return length >= suffixLength && std::strcmp(text + length - suffixLength, suffix) == 0;
}

// The --update input's name, once it resolved: 0 or -1 after the messages.
int CheckUpdateInputName(const char *resolved)
{
    const size_t length = std::strlen(resolved);
    if (length <= 4) {
        PrintAndLog(LOG_ERR, "The entered CRL file name is incorrect!",
                    "[ERROR] The entered CRL file name is incorrect!\n");
        PrintAndLog(LOG_ERR, "Invalid file type!", "[ERROR] Invalid file type!\n");
        return -1;
    }
    if (!EndsWith(resolved, length, ".crl")) {
        PrintAndLog(LOG_ERR, "Compare crl suffix name failed!", "[ERROR] The usr input crl file type is invalid!\n");
        PrintAndLog(LOG_ERR, "Invalid file type!", "[ERROR] Invalid file type!\n");
        return -1;
    }
    return 0;
}

void ReportInputTooLarge(long size)
{
    std::printf("The crl file size(%ld) is too large!", size);
    syslog(LOG_ERR, "[ERROR] The crl file size(%ld) is too large!\n", size);
}

// Opens the resolved --update input once (OpenChecked refuses a file of a
// foreign owner), checks the opened file's size and write permission, and
// reads it once into `out`: the bytes that
// are verified are the bytes that are stored, whatever happens to the path
// meanwhile. 0 or -1 after the messages.
int ReadUpdateInput(const char *resolved, std::vector<uint8_t> *out)
{
    const Descriptor input(OpenChecked(resolved, O_RDONLY, -1));
    struct stat st {};
    if (input.Get() >= 0 && fstat(input.Get(), &st) == 0) {
        if (st.st_size > CERT_CRL_INPUT_MAX) {
            ReportInputTooLarge(static_cast<long>(st.st_size));
            return -1;
        }
        if ((st.st_mode & S_IWOTH) != 0) {
            std::printf("Please check the write permission!\n");
        } else if (ReadFileBytes(input.Get(), CERT_CRL_INPUT_MAX, out) != 0) {
            std::printf("copy file error: updated crl src is abnormal!\n");
            return -1;
        } else if (out->size() > static_cast<size_t>(CERT_CRL_INPUT_MAX)) {
            // It grew after the check.
            ReportInputTooLarge(static_cast<long>(out->size()));
            return -1;
        } else {
            return 0;
        }
    }
    PrintAndLog(LOG_ERR, "Illegal parameters!", "[ERROR] Illegal parameters!!\n");
    return -1;
}

// Prints "The crl file <path> <what>" and logs it as an error.
void ReportInputFile(const char *path, const char *what)
{
    const std::string message = std::string("The crl file ") + path + " " + what;
    PrintAndLog(LOG_ERR, message.c_str(), ("[ERROR] " + message + "\n").c_str());
}

// The input must hold nothing but blocks that decode, with nothing but
// blanks and line ends around them (the decoders skip damaged blocks and
// whatever lies between blocks, and ignore a short DER tail; none of that
// may reach the store). Also counts its CRLs. 0 or -1 after the messages.
int CheckUpdateInputWhole(const char *resolved, CrlUpdateInput *input)
{
    if (input->data.empty()) {
        ReportInputFile(resolved, "is empty!");
        return -1;
    }
    uint32_t verdict = SIGV_CRL_FILE_BAD_BLOCK;
    if (SigvCheckCrlFileWhole(input->data.data(), static_cast<uint32_t>(input->data.size()), &verdict,
                              &input->crlCount) != SIGV_OK) {
        PrintAndLog(LOG_INFO, "CRL update failed!", "[INFO] CRL update failed!\n");
        return -1;
    }
    switch (verdict) {
        case SIGV_CRL_FILE_WHOLE:
            return 0;
        case SIGV_CRL_FILE_OUTSIDE_DATA:
            ReportInputFile(resolved, "has data outside its blocks!");
            return -1;
        case SIGV_CRL_FILE_MIXED:
            ReportInputFile(resolved, "mixes PEM and DER!");
            return -1;
        default:
            ReportInputFile(resolved, "has a block that can not be decoded!");
            return -1;
    }
}

// /etc/vnsipcrl/ for root; ~, ~/.local and ~/.local/vnsipcrl/ for anyone else.
int EnsureStoreFolder()
{
    char path[kPathSize] = {0};
    if (geteuid() == 0) {
        if (sprintf_s(path, sizeof(path), "%s%s", "/etc", "/vnsipcrl/") < 0) {
            return -1;
        }
        EnsureDirectory(path);
        return 0;
    }
    char home[kPathSize] = {0};
    if (GetHomeDir(home, sizeof(home)) != 0) {
        return -1;
    }
    EnsureDirectory(home);
    if (sprintf_s(path, sizeof(path), "%s/.local", home) < 0) {
        return -1;
    }
    EnsureDirectory(path);
    if (strcat_s(path, sizeof(path), "/vnsipcrl/") != 0) {
        return -1;
    }
    EnsureDirectory(path);
    return 0;
}

// The stored file of one root: its path, which must pass the store checks.
int StoreFileOf(const char *suffix, char *local, size_t size)
{
    if (GetLocalCrlPath(local, size, suffix) != 0 || CheckLocalCrlFile(local) != 0) {
        return -1;
    }
    return 0;
}

// Writes the verified input over the stored file; then prints and logs
// `message` and `logText` when given. 0 or -1.
int StoreInput(const CrlUpdateInput &input, const char *local, const char *message, const char *logText)
{
    if (CopyCrlFile(input.data.data(), input.data.size(), local) != 0) {
        std::printf("copy and save CRL is failed\n");
        return -1;
    }
    if (message != nullptr) {
        PrintAndLog(LOG_INFO, message, logText);
    }
    return 0;
}

// Reads the stored file (which passed the store checks); 0, or -1 after
// saying which file could not be read.
int ReadStoredFile(const char *local, std::vector<uint8_t> *out)
{
    const Descriptor stored(OpenChecked(local, O_RDONLY, -1));
    if (stored.Get() < 0 || ReadFileBytes(stored.Get(), CERT_CRL_STORE_MAX, out) != 0 ||
        out->size() > CERT_CRL_STORE_MAX) {
        std::printf("The local crl file %s can not be read!\n", local);
        return -1;
    }
    return 0;
}

} // namespace

int GetLocalCrlPath(char *out, size_t size, const char *suffix)
{
    if (out == nullptr || suffix == nullptr) {
        return -1;
    }
    if (geteuid() == 0) {
        return sprintf_s(out, size, "/etc%s", suffix) < 0 ? -1 : 0;
    }
    char home[kPathSize] = {0};
    if (GetHomeDir(home, sizeof(home)) != 0) {
        return -1;
    }
    return sprintf_s(out, size, "%s/.local%s", home, suffix) < 0 ? -1 : 0;
}

void EnsureDirectory(const char *path)
{
    if (path == nullptr) {
        return;
    }
    DIR *dir = opendir(path);
    if (dir != nullptr) {
        closedir(dir);
        return;
    }
    (void)mkdir(path, 0700);
}

int CheckLocalCrlFile(const char *path)
{
    struct stat st {};
    if (path == nullptr) {
        return -1;
    }
    if (lstat(path, &st) != 0) {
        return 0;
    }
    if (S_ISLNK(st.st_mode)) {
        std::printf("The local crl file %s is a symbolic link!\n", path);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        std::printf("The local crl file %s is not a regular file!\n", path);
        return -1;
    }
    if (!CheckFilePath(path, std::strlen(path), CERT_CRL_LIMIT_MIB, true)) {
        std::printf("The local crl file %s does not pass the file checks!\n", path);
        return -1;
    }
    return 0;
}

int ReadFileBytes(int source, size_t limit, std::vector<uint8_t> *out)
{
    if (source < 0 || out == nullptr) {
        return -1;
    }
    out->clear();
    std::vector<uint8_t> chunk(kReadChunk, 0);
    while (out->size() <= limit) {
        const size_t want = std::min(chunk.size(), limit + 1 - out->size());
        const ssize_t n = read(source, chunk.data(), want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // A read error is a failure, not the end of the file: a
            // truncated file must never be taken for the whole one.
            return -1;
        }
        if (n == 0) {
            break;
        }
        out->insert(out->end(), chunk.begin(), chunk.begin() + n);
    }
    return 0;
}

int CopyCrlFile(const uint8_t *data, size_t length, const char *destination)
{
    if (data == nullptr || length == 0) {
        std::printf("copy file error: updated crl src is abnormal!\n");
        return -1;
    }
    char temp[kPathSize] = {0};
    const int out = destination != nullptr && DestinationAcceptable(destination)
                        ? CreateSibling(destination, temp, sizeof(temp))
                        : -1;
    if (out < 0) {
        std::printf("copy file error: updated crl dst is abnormal!\n");
        return -1;
    }
    bool ok = WriteAll(out, data, length) && fsync(out) == 0;
    ok = close(out) == 0 && ok;
    // Only a complete, synced copy takes the destination's name.
    if (!ok || rename(temp, destination) != 0) {
        unlink(temp);
        std::printf("write error!\n");
        return -1;
    }
    SyncFolderOf(destination);
    std::printf("update crl file success!\n");
    return 0;
}

void FreeCrlUpdateResources(SigvVerifyCtx *ctx, SigvCrlInfoList *first, SigvCrlInfoList *second)
{
    if (ctx == nullptr) {
        return;
    }
    if (first != nullptr) {
        (void)SigvFreeCrlInfoList(ctx, first);
    }
    if (second != nullptr) {
        (void)SigvFreeCrlInfoList(ctx, second);
    }
    (void)SigvVerifyDestroyCtx(ctx);
}

int UpdateCrlWithRoot(const uint8_t *root, uint32_t rootLength, const CrlUpdateInput &input, const char *local)
{
    SigvVerifyCtx *ctx = CreateRootContext(root, rootLength);
    if (ctx == nullptr) {
        return -1;
    }
    SigvCrlInfoList *inputList = nullptr;
    if (DecodeCrlBytes(ctx, input.data, &inputList) != SIGV_OK) {
        FreeCrlUpdateResources(ctx, inputList, nullptr);
        return -1;
    }
    // Every CRL of the input verified under this root (none was left out of
    // the list), no issuer twice.
    uint32_t result = SIGV_CRL_MIXED;
    if (SigvCrlCompare(ctx, inputList, inputList, &result) != SIGV_OK || result != SIGV_CRL_SAME ||
        static_cast<uint32_t>(inputList->count) != input.crlCount) {
        FreeCrlUpdateResources(ctx, inputList, nullptr);
        return -1;
    }
    // From reading the stored file to replacing it the update holds the
    // store's lock: an update compares with what the one before it stored,
    // never with a file about to be replaced.
    const Descriptor lock(LockStore(local));
    if (lock.Get() < 0) {
        FreeCrlUpdateResources(ctx, inputList, nullptr);
        return CERT_CRL_STORE_NOT_LOCKED;
    }
    RemoveStaleCopies(local);
    struct stat st {};
    if (lstat(local, &st) != 0) {
        FreeCrlUpdateResources(ctx, inputList, nullptr);
        return StoreInput(input, local, nullptr, nullptr);
    }
    // The stored file is decoded in a context of its own, so that nothing
    // the input left in the first one (certificates, used buffers) decides
    // whether the stored file decodes or verifies.
    std::vector<uint8_t> stored;
    SigvVerifyCtx *localCtx = ReadStoredFile(local, &stored) == 0 ? CreateRootContext(root, rootLength) : nullptr;
    if (localCtx == nullptr) {
        FreeCrlUpdateResources(ctx, inputList, nullptr);
        PrintAndLog(LOG_INFO, "CRL update failed!", "[INFO] CRL update failed!\n");
        return -1;
    }
    SigvCrlInfoList *localList = nullptr;
    const SigvStatus decoded = DecodeCrlBytes(localCtx, stored, &localList);
    SigvStatus status = decoded;
    result = SIGV_CRL_MIXED;
    if (decoded == SIGV_OK) {
        status = SigvCrlCompare(ctx, inputList, localList, &result);
    }
    FreeCrlUpdateResources(localCtx, localList, nullptr);
    FreeCrlUpdateResources(ctx, inputList, nullptr);
    if (decoded == SIGV_ERR_NO_MEMORY) {
        PrintAndLog(LOG_INFO, "CRL update failed!", "[INFO] CRL update failed!\n");
        return -1;
    }
    if (decoded != SIGV_OK) {
        // A stored file that does not decode is no better than one that
        // does not verify: the verified input replaces it.
        return StoreInput(input, local, "local CRL is unreadable, update to local success",
                          "[INFO] local CRL is unreadable, update to local success\n");
    }
    if (!InputReplacesLocal(status, result)) {
        PrintAndLog(LOG_INFO,
                    "input CRL is same with or older than local, or local CRL is invalid for our key. no update!",
                    "[INFO] input CRL is same with or older than local,or local CRL is invalid for our key, No "
                    "update!\n");
        return 0;
    }
    return StoreInput(input, local, "input CRL is newer, update to local success",
                      "[INFO] input CRL is newer, update to local success\n");
}

int GetProgramFolder(char *out, size_t size)
{
    std::vector<char> link;
    for (size_t capacity = kPathSize;; capacity *= 2) {
        try {
            link.assign(capacity, '\0');
        } catch (...) {
            std::printf("Failed to obtain the upper-layer file path.\n");
            return -1;
        }
        const ssize_t n = readlink("/proc/self/exe", link.data(), link.size());
        if (n <= 0) {
            std::printf("Failed to obtain the upper-layer file path.\n");
            return -1;
        }
        if (static_cast<size_t>(n) < link.size()) {
            break;
        }
    }
    // The folder is what precedes the last "/", whatever the program is named.
    const char *folder = dirname(link.data());
    if (strcpy_s(out, size, folder) != 0) {
        return -1;
    }
    struct stat st {};
    return stat(out, &st) == 0 ? 0 : -1;
}

int UpdateLocalCrl(const char *input)
{
    if (input == nullptr || strnlen(input, kPathSize) > kPathSize - 1) {
        std::printf("Illegal parameters!\n");
        return -1;
    }
    char resolved[PATH_MAX] = {0};
    if (!CheckFilePath(input, std::strlen(input), CERT_CRL_LIMIT_MIB, true) || realpath(input, resolved) == nullptr) {
        PrintShortUsage();
        return -1;
    }
    char programFolder[kPathSize] = {0};
    if (GetProgramFolder(programFolder, sizeof(programFolder)) != 0) {
        return -1;
    }
    CrlUpdateInput update;
    if (CheckUpdateInputName(resolved) != 0 || ReadUpdateInput(resolved, &update.data) != 0 ||
        CheckUpdateInputWhole(resolved, &update) != 0 || EnsureStoreFolder() != 0) {
        return -1;
    }
    // An input issued under root 2 fails the first attempt and falls through.
    // A store that can not be locked ends the update at once, with the
    // lock's own message: the input is not to blame.
    char local[kPathSize] = {0};
    if (StoreFileOf(CERT_CRL_SUFFIX_ROOT1, local, sizeof(local)) != 0) {
        return -1;
    }
    int rc = UpdateCrlWithRoot(CERT_ROOT1_PEM, CERT_ROOT1_PEM_LEN, update, local);
    if (rc == 0) {
        return 0;
    }
    if (rc == CERT_CRL_STORE_NOT_LOCKED) {
        return -1;
    }
    rc = StoreFileOf(CERT_CRL_SUFFIX_ROOT2, local, sizeof(local));
    if (rc == 0) {
        rc = UpdateCrlWithRoot(CERT_ROOT2_DER, CERT_ROOT2_DER_LEN, update, local);
    }
    if (rc == CERT_CRL_STORE_NOT_LOCKED) {
        return -1;
    }
    if (rc != 0) {
        PrintAndLog(LOG_INFO, "CRL update failed!", "[INFO] CRL update failed!\n");
    }
    return rc;
}
