#include "memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's annotations (exported by its runtime).
extern "C" void AnnotateIgnoreReadsBegin(const char *file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char *file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char *file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char *file, int line);
#endif

namespace tamrix::sim {
namespace {

size_t PageRoundUp(size_t n)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

// The bytes of a block move by the card's copy engine, not by a thread of the
// program. Under ThreadSanitizer the engine's copies and fills are seen as one
// access to every 64 KiB of their ranges (and to the last byte), so a thread
// that fills or reads a buffer while a transfer uses it is still reported;
// the memcpy and memset interceptors would check every word, at about a
// seventh of memcpy's speed, and the copy-heavy tests spent half their
// processor time there. A sparser stride saves the faults on the shadow
// memory of each touched page, which a page stride made most of the cost of a
// large allocation.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kTouchStride = size_t{64} << 10;

class EngineAccess {
public:
    EngineAccess()
    {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~EngineAccess()
    {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
    EngineAccess(const EngineAccess &) = delete;
    EngineAccess &operator=(const EngineAccess &) = delete;
};

// One instrumented access per stride of [p, p + n), the last byte included.
void TouchRead(const void *p, size_t n)
{
    const volatile uint8_t *bytes = static_cast<const volatile uint8_t *>(p);
    for (size_t i = 0; i < n; i += kTouchStride)
        (void)bytes[i];
    if (n > 0) (void)bytes[n - 1];
}

void TouchWrite(void *p, size_t n)
{
    volatile uint8_t *bytes = static_cast<volatile uint8_t *>(p);
    for (size_t i = 0; i < n; i += kTouchStride)
        bytes[i] = bytes[i];
    if (n > 0) bytes[n - 1] = bytes[n - 1];
}
#endif

// Runs op, which writes [dst, dst + n) and, when src is given, reads
// [src, src + n).
template <typename Op> void ByEngine(void *dst, const void *src, size_t n, Op op)
{
#if defined(__SANITIZE_THREAD__)
    {
        EngineAccess engine;
        op();
    }
    if (src != nullptr) TouchRead(src, n);
    TouchWrite(dst, n);
#else
    (void)dst;
    (void)src;
    (void)n;
    op();
#endif
}

void EngineCopy(void *dst, const void *src, size_t n)
{
    ByEngine(dst, src, n, [&] { std::memcpy(dst, src, n); });
}

void EngineMove(void *dst, const void *src, size_t n)
{
    ByEngine(dst, src, n, [&] { std::memmove(dst, src, n); });
}

void EngineFill(void *dst, uint8_t value, size_t n)
{
    ByEngine(dst, nullptr, n, [&] { std::memset(dst, value, n); });
}

} // namespace

Block::Block(uint64_t id, int device, size_t size) : id_(id), device_(device), size_(size)
{
    // A zero-byte block still gets an address of its own.
    mapLength_ = PageRoundUp(std::max<size_t>(size, 1));
    sparse_ = device >= 0 && size > kSparseThreshold;
    void *p = mmap(nullptr, mapLength_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | (sparse_ ? MAP_NORESERVE : 0), -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<uint8_t *>(p);
    if (sparse_) {
        chunks_.assign((size + kChunkSize - 1) / kChunkSize, kPoisonByte);
    } else {
        // Every page of a dense block is written right away: large pages
        // take one fault per 2 MiB instead of one per 4 KiB, which on a
        // virtual machine is most of the cost of a large allocation.
        if (mapLength_ >= kChunkSize) (void)madvise(base_, mapLength_, MADV_HUGEPAGE);
        EngineFill(base_, kPoisonByte, size);
    }
}

Block::~Block()
{
    munmap(base_, mapLength_);
}

int Block::UniformAt(size_t offset) const
{
    if (!sparse_) return -1;
    return chunks_[offset / kChunkSize];
}

void Block::Materialise(size_t chunk)
{
    if (chunks_[chunk] < 0) return;
    const size_t start = chunk * kChunkSize;
    EngineFill(base_ + start, chunks_[chunk], std::min(kChunkSize, size_ - start));
    chunks_[chunk] = -1;
}

// Calls piece(chunk, chunkLength, offset, length) for each part of
// [offset, offset + n) that lies in one chunk of a sparse block.
template <typename Piece> void Block::ForEachChunk(size_t offset, size_t n, Piece piece)
{
    while (n > 0) {
        const size_t chunk = offset / kChunkSize;
        const size_t chunkStart = chunk * kChunkSize;
        const size_t chunkLength = std::min(kChunkSize, size_ - chunkStart);
        const size_t length = std::min(n, chunkStart + chunkLength - offset);
        piece(chunk, chunkLength, offset, length);
        offset += length;
        n -= length;
    }
}

void Block::WriteLocked(size_t offset, const void *src, size_t n)
{
    const uint8_t *from = static_cast<const uint8_t *>(src);
    if (!sparse_) {
        EngineCopy(base_ + offset, from, n);
        return;
    }
    ForEachChunk(offset, n, [&](size_t chunk, size_t chunkLength, size_t at, size_t length) {
        if (length < chunkLength) Materialise(chunk); // a partial write keeps the rest
        EngineCopy(base_ + at, from, length);
        chunks_[chunk] = -1;
        from += length;
    });
}

void Block::ReadLocked(size_t offset, void *dst, size_t n)
{
    uint8_t *to = static_cast<uint8_t *>(dst);
    if (!sparse_) {
        EngineCopy(to, base_ + offset, n);
        return;
    }
    ForEachChunk(offset, n, [&](size_t chunk, size_t, size_t at, size_t length) {
        if (chunks_[chunk] >= 0) {
            EngineFill(to, chunks_[chunk], length);
        } else {
            EngineCopy(to, base_ + at, length);
        }
        to += length;
    });
}

void Block::FillLocked(size_t offset, uint8_t value, size_t n)
{
    if (!sparse_) {
        EngineFill(base_ + offset, value, n);
        return;
    }
    ForEachChunk(offset, n, [&](size_t chunk, size_t chunkLength, size_t at, size_t length) {
        if (length == chunkLength) {
            if (chunks_[chunk] < 0) {
                // Hand the pages back; the chunk is described by its value again.
                madvise(base_ + chunk * kChunkSize, PageRoundUp(chunkLength), MADV_DONTNEED);
            }
            chunks_[chunk] = value;
        } else if (chunks_[chunk] != value) {
            Materialise(chunk);
            EngineFill(base_ + at, value, length);
        }
    });
}

void Block::Write(size_t offset, const void *src, size_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLocked(offset, src, n);
}

void Block::Read(size_t offset, void *dst, size_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ReadLocked(offset, dst, n);
}

void Block::Fill(size_t offset, uint8_t value, size_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    FillLocked(offset, value, n);
}

void Block::CopyFrom(size_t offset, Block &src, size_t srcOffset, size_t n)
{
    if (n == 0) return;
    if (&src == this) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!sparse_) {
            EngineMove(base_ + offset, base_ + srcOffset, n);
            return;
        }
        std::vector<uint8_t> staging(std::min(n, kChunkSize));
        // Overlapping ranges inside one sparse block: copy through a buffer in
        // the direction that never reads already-overwritten bytes.
        const bool backwards = offset > srcOffset && offset < srcOffset + n;
        size_t done = 0;
        while (done < n) {
            const size_t piece = std::min(staging.size(), n - done);
            const size_t at = backwards ? n - done - piece : done;
            ReadLocked(srcOffset + at, staging.data(), piece);
            WriteLocked(offset + at, staging.data(), piece);
            done += piece;
        }
        return;
    }
    // Lock both blocks in a fixed order.
    Block *first = id_ < src.id_ ? this : &src;
    Block *second = first == this ? &src : this;
    std::scoped_lock lock(first->mutex_, second->mutex_);
    while (n > 0) {
        // Walk pieces that lie in one chunk of each block.
        size_t piece = n;
        if (sparse_) piece = std::min(piece, (offset / kChunkSize + 1) * kChunkSize - offset);
        if (src.sparse_) piece = std::min(piece, (srcOffset / kChunkSize + 1) * kChunkSize - srcOffset);
        const int uniform = src.UniformAt(srcOffset);
        if (uniform >= 0) {
            FillLocked(offset, static_cast<uint8_t>(uniform), piece);
        } else {
            WriteLocked(offset, src.base_ + srcOffset, piece);
        }
        offset += piece;
        srcOffset += piece;
        n -= piece;
    }
}

size_t Block::MaterialisedChunks()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(chunks_.begin(), chunks_.end(), int16_t{-1}));
}

} // namespace tamrix::sim
