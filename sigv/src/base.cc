// Platform hooks, lists, file reading and logging of the signature library.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checkedopen/checked_open.h"
#include "internal.h"
#include "safestr.h"

namespace {
// Wraps C library calls behind null checks and builds allocation, pointer lists, logging and
// whole-file loading on top of them. SigvReadFile opens through SigvPalFopen, measures the stream,
// allocates exactly that many bytes and hands the buffer to the caller only when the read was
// complete. SigvLogCallback formats into a heap buffer and passes the text to SigvPalPrint, which
// writes to stdout. Lists store bare pointers in a fixed array, so the code that clears one
// supplies the matching release function.
constexpr size_t kPathMax = 4096;
// Leaves room for 2047 characters of formatted text and the terminator.
constexpr size_t kLogBufSize = 2048;
} // namespace

extern "C" {

// A size of 0 is a parameter error, not an empty allocation, and leaves *out unchanged. When
// memory runs out, *out is null.
SigvStatus SigvPalMalloc(void **out, size_t size)
{
    if (out == nullptr || size == 0) {
        return SIGV_ERR_PARAM;
    }
    *out = nullptr;
    void *p = std::malloc(size);
    if (p == nullptr) {
        return SIGV_ERR_NO_MEMORY;
    }
    *out = p;
    return SIGV_OK;
}

// The caller owns the block and returns it with SigvFree. Size 0 is refused by SigvPalMalloc.
SigvStatus SigvMallocZero(void **out, size_t size)
{
    if (out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvStatus st = SigvPalMalloc(out, size);
    if (st != SIGV_OK) {
        return st;
    }
    if (memset_s(*out, size, 0, size) != 0) {
        std::memset(*out, 0, size); // sizes above the bounded maximum
    }
    return SIGV_OK;
}

void SigvPalFree(void *p)
{
    if (p != nullptr) {
        std::free(p);
    }
}

// Has the signature SigvListClear expects, so it can be passed there as the release function.
void SigvFree(void *p)
{
    SigvPalFree(p);
}

// A null argument gives -1 even when both are null, so a negative result does not imply an order.
int SigvPalMemcmp(const void *a, const void *b, size_t n)
{
    if (a == nullptr || b == nullptr) {
        return -1;
    }
    return std::memcmp(a, b, n);
}

int SigvPalStrncmp(const char *a, const char *b, size_t n)
{
    if (a == nullptr || b == nullptr) {
        return -1;
    }
    return std::strncmp(a, b, n);
}

const char *SigvPalStrstr(const char *text, const char *pattern)
{
    if (text == nullptr || pattern == nullptr) {
        return nullptr;
    }
    return std::strstr(text, pattern);
}

size_t SigvPalStrlen(const char *text)
{
    return text == nullptr ? 0 : std::strlen(text);
}

// Returns 0 for equal strings, so the result must not be read as a boolean. "abc" and "abcd"
// differ in length (3 and 4) and give -1 before any characters are compared.
int SigvPalStrEqual(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) {
        return -1;
    }
    if (a == b) {
        return 0;
    }
    size_t la = std::strlen(a);
    if (la != std::strlen(b)) {
        return -1;
    }
    return std::strncmp(a, b, la);
}

FILE *SigvPalFopen(const char *path, const char *mode)
{
    // The length limit leaves space for the terminator: 4095 characters pass, 4096 do not. Modes
    // that create or truncate a file are refused because they do not start with 'r'.
    if (path == nullptr || mode == nullptr || std::strlen(path) >= kPathMax || mode[0] != 'r') {
        return nullptr;
    }
    char resolved[kPathMax] = {0};
    // Symbolic links are resolved here, and a path that does not exist fails before anything is
    // opened.
    if (realpath(path, resolved) == nullptr) {
        return nullptr;
    }
    // The checked open of the programs: what is no regular file (a FIFO
    // without a writer, a device) is refused instead of waited on. Size and
    // owner are the callers' to judge.
    checkedopen::Rules rules;
    rules.refuseLarge = false;
    rules.refuseForeignOwner = false;
    // The access flags have to agree with the stream mode, or fdopen refuses the descriptor: "rb"
    // gives O_RDONLY, "r+" gives O_RDWR.
    const int flags = std::strchr(mode, '+') != nullptr ? O_RDWR : O_RDONLY;
    const checkedopen::Result opened = checkedopen::Open(resolved, flags, -1, rules);
    if (opened.fd < 0) {
        return nullptr;
    }
    FILE *file = fdopen(opened.fd, mode);
    if (file == nullptr) {
        // fdopen takes over the descriptor only on success, so after a failure it would leak
        // without this close.
        close(opened.fd);
    }
    return file;
}

size_t SigvPalFread(void *buffer, size_t length, FILE *file)
{
    if (buffer == nullptr || length == 0 || file == nullptr) {
        return 0;
    }
    size_t n = std::fread(buffer, 1, length, file);
    // A short count alone may just be the end of the file, and ferror tells the two apart. Callers
    // that need the full length must compare the result with it.
    if (n < length && std::ferror(file) != 0) {
        std::printf("Error occurred while reading file.\n");
        return 0;
    }
    if (n > static_cast<size_t>(INT_MAX)) {
        return 0;
    }
    return n;
}

int SigvPalFclose(FILE *file)
{
    if (file == nullptr) {
        return -1;
    }
    return std::fclose(file);
}

// Measures by seeking to the end and back, so the read position is kept. Failures also give 0,
// which callers cannot tell from an empty file.
long SigvPalFileSize(FILE *file)
{
    if (file == nullptr) {
        return 0;
    }
    long here = std::ftell(file);
    if (here < 0) {
        return 0;
    }
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return 0;
    }
    long size = std::ftell(file);
    (void)std::fseek(file, here, SEEK_SET);
    return size < 0 ? 0 : size;
}

void SigvPalPrint(int level, const char *label, int line, const char *function, SigvStatus status, const char *message)
{
    if (function == nullptr || message == nullptr || label == nullptr) {
        return;
    }
    if (level == SIGV_LOG_ERROR) {
        std::printf("[ERROR]");
    } else if (level == SIGV_LOG_WARNING) {
        std::printf("[WARNING]");
    }
    std::printf("%s(%d):(%s):%s", label, line, function, message);
    // A zero status is left out. Others are shown in hexadecimal, so 26 appears as (err:1a).
    if (status != 0) {
        std::printf("(err:%x)", status);
    }
    // puts adds the newline after the carriage return, so each message ends in CR LF.
    std::puts("\r");
}

void SigvLogCallback(int level, const char *label, int line, const char *function, SigvStatus status,
                     const char *format, ...)
{
    // Only levels 0 and 1 are printed.
    if (level >= 2 || level < 0 || label == nullptr || function == nullptr) {
        return;
    }
    void *mem = nullptr;
    if (SigvMallocZero(&mem, kLogBufSize) != SIGV_OK) {
        SigvPalPrint(SIGV_LOG_ERROR, label, __LINE__, "SigvLogCallback", SIGV_ERR_NO_MEMORY,
                     "Allocate memory for log message failed.");
        // Without a buffer the raw format string is still printed, with its placeholders
        // unexpanded, so the event is not lost.
        SigvPalPrint(level, label, line, function, status, format == nullptr ? "" : format);
        return;
    }
    char *buf = static_cast<char *>(mem);
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        int n = vsnprintf_s(buf, kLogBufSize, kLogBufSize - 1, format, ap);
        va_end(ap);
        // An empty result counts as a failure too, and the unexpanded format is printed instead.
        if (n <= 0) {
            SigvPalPrint(SIGV_LOG_ERROR, label, __LINE__, "SigvLogCallback", 0, "format log message failed.");
            SigvPalPrint(level, label, line, function, status, format);
            SigvPalFree(buf);
            return;
        }
    }
    SigvPalPrint(level, label, line, function, status, buf);
    SigvPalFree(buf);
}

// The list takes over the item only on SIGV_OK. After a failure the caller still has to free it.
SigvStatus SigvListPush(SigvList *list, void *item)
{
    if (list == nullptr || item == nullptr) {
        return SIGV_ERR_PARAM;
    }
    if (list->count < 0 || list->count >= SIGV_LIST_CAPACITY) {
        return SIGV_ERR_LIST_FULL;
    }
    list->items[list->count++] = item;
    return SIGV_OK;
}

void SigvListClear(SigvList *list, void (*freeItem)(void *))
{
    if (list == nullptr || freeItem == nullptr) {
        return;
    }
    for (int32_t i = 0; i < list->count && i < SIGV_LIST_CAPACITY; ++i) {
        freeItem(list->items[i]);
        list->items[i] = nullptr;
    }
    list->count = 0;
}

// Bubble sort from the back, so pass j brings the smallest remaining item to index j. For 3,1,2
// the first pass gives 1,3,2 and the second 1,2,3. Only strictly greater neighbours are swapped,
// which keeps equal items in order. Unlike with qsort, cmp receives the stored pointers
// themselves.
SigvStatus SigvListSort(SigvList *list, int (*cmp)(const void *, const void *))
{
    if (list == nullptr || cmp == nullptr) {
        return SIGV_ERR_PARAM;
    }
    const int32_t n = list->count < SIGV_LIST_CAPACITY ? list->count : SIGV_LIST_CAPACITY;
    for (int32_t j = 0; j < n; ++j) {
        bool swapped = false;
        for (int32_t k = n - 2; k >= j; --k) {
            if (cmp(list->items[k], list->items[k + 1]) > 0) {
                void *t = list->items[k];
                list->items[k] = list->items[k + 1];
                list->items[k + 1] = t;
                swapped = true;
            }
        }
        if (!swapped) {
            break;
        }
    }
    return SIGV_OK;
}

SigvStatus SigvCheckBufLen(size_t length)
{
    if (length <= SIGV_MAX_BUF_LEN) {
        return SIGV_OK;
    }
    SIGV_LOGE0("SigvCheckBufLen", SIGV_ERR_BUF_TOO_LONG);
    return SIGV_ERR_BUF_TOO_LONG;
}

// A failed close is only logged, so it does not change the result of the caller.
void SigvCloseFile(FILE *file)
{
    int rc = SigvPalFclose(file);
    if (rc != 0) {
        SIGV_LOGW("SigvCloseFile", static_cast<SigvStatus>(rc), "Close file failed.");
    }
}

// On success the caller owns *outBuf. On failure both outputs keep their old values.
SigvStatus SigvReadFile(const char *path, uint8_t **outBuf, uint32_t *outLen)
{
    if (outBuf == nullptr || outLen == nullptr) {
        return SIGV_ERR_PARAM;
    }
    if (path == nullptr || path[0] == '\0') {
        SIGV_LOGE("SigvReadFile", SIGV_ERR_FILE_OPEN, "Empty file path.");
        return SIGV_ERR_PARAM;
    }
    FILE *fp = SigvPalFopen(path, "rb");
    if (fp == nullptr) {
        SIGV_LOGE("SigvReadFile", SIGV_ERR_FILE_OPEN, "Can not open file.");
        return SIGV_ERR_FILE_OPEN;
    }
    SigvStatus st = SIGV_OK;
    void *buf = nullptr;
    long size = SigvPalFileSize(fp);
    if (size == 0) {
        st = SIGV_ERR_FILE_EMPTY;
    } else if (size < 0 || static_cast<unsigned long>(size) > SIGV_MAX_BUF_LEN) {
        st = SIGV_ERR_FILE_TOO_LARGE;
    } else if ((st = SigvPalMalloc(&buf, static_cast<size_t>(size))) == SIGV_OK) {
        // A file that shrank after it was measured gives a short read and is reported as an error
        // instead of returning a partly filled buffer.
        if (SigvPalFread(buf, static_cast<size_t>(size), fp) != static_cast<size_t>(size)) {
            st = SIGV_ERR_FILE_READ;
        }
    }
    // All failures after opening meet here. buf is still null if nothing was allocated, which
    // SigvPalFree accepts.
    if (st != SIGV_OK) {
        SIGV_LOGE0("SigvReadFile", st);
        SigvPalFree(buf);
        SigvCloseFile(fp);
        return st;
    }
    *outBuf = static_cast<uint8_t *>(buf);
    *outLen = static_cast<uint32_t>(size);
    SigvCloseFile(fp);
    return SIGV_OK;
}

const char *SigvGetVersion(void)
{
    return "Signature Verify SIGV Library 23.0.0";
}

} // extern "C"
