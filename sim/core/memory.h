// Memory handed out by the simulated runtime.
//
// Device memory really holds data. Fresh memory is filled with a poison byte
// (not zero), so a copy that never happened shows. Blocks up to
// kSparseThreshold are ordinary memory; larger ones are reserved with
// MAP_NORESERVE and tracked in chunks: a chunk is either "uniform" (every
// byte equal to a known value, no page touched) or materialised (real
// bytes). Fills over whole chunks keep them uniform, so multi-GiB
// allocations and memsets cost nothing until real data is written. Code
// outside the runtime must only touch the bytes of small blocks directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tamrix::sim {

constexpr uint8_t kPoisonByte = 0xA5;
constexpr size_t kSparseThreshold = size_t{64} << 20; // 64 MiB
constexpr size_t kChunkSize = size_t{2} << 20;        // 2 MiB

class Block {
public:
    // device < 0: host memory of the runtime. Throws std::bad_alloc.
    Block(uint64_t id, int device, size_t size);
    ~Block();
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    uint64_t id() const { return id_; }
    int device() const { return device_; }
    bool IsDevice() const { return device_ >= 0; }
    uint8_t *base() const { return base_; }
    size_t size() const { return size_; }
    bool sparse() const { return sparse_; }

    // Byte-exact access through the chunk map; offsets must be in range.
    void Write(size_t offset, const void *src, size_t n);
    void Read(size_t offset, void *dst, size_t n);
    void Fill(size_t offset, uint8_t value, size_t n);

    // Copies n bytes from src (at srcOffset) into this block (at offset),
    // keeping uniform chunks uniform where possible. src may be this block.
    void CopyFrom(size_t offset, Block &src, size_t srcOffset, size_t n);

    // Number of chunks holding real bytes (sparse blocks), for tests.
    size_t MaterialisedChunks();

private:
    // The uniform value of the chunk holding offset, or -1.
    int UniformAt(size_t offset) const;
    void Materialise(size_t chunk);
    template <typename Piece> void ForEachChunk(size_t offset, size_t n, Piece piece);
    void WriteLocked(size_t offset, const void *src, size_t n);
    void ReadLocked(size_t offset, void *dst, size_t n);
    void FillLocked(size_t offset, uint8_t value, size_t n);

    const uint64_t id_;
    const int device_;
    const size_t size_;
    size_t mapLength_ = 0;
    uint8_t *base_ = nullptr;
    bool sparse_ = false;
    std::mutex mutex_;
    std::vector<int16_t> chunks_; // sparse blocks: -1 materialised, else the uniform byte
};

} // namespace tamrix::sim
