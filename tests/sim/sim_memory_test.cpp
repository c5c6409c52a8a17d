// Device memory blocks: a sparse block (chunks kept as one repeated byte
// until written) must read back exactly what a plain byte array would hold
// after the same writes, fills and copies.
#include "memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using tamrix::sim::Block;
using tamrix::sim::kChunkSize;
using tamrix::sim::kPoisonByte;
using tamrix::sim::kSparseThreshold;

// Applies 100 random operations to sparse blocks, mirrors each one in plain vectors and compares
// the full contents at the end; two more tests cover chunk accounting and the blocks that stay
// plain. The models start out filled with kPoisonByte, since that is what unwritten block memory
// reads as. The seed is fixed, so a failing sequence comes back on the next run. Block b changes
// only through copies from a, while a also takes writes, fills and copies onto itself.
TEST(DeviceMemory, SparseBlockBehavesLikePlainBytes)
{
    const size_t size = kSparseThreshold + 3 * kChunkSize + 12345; // last chunk partial
    Block a(1, 0, size), b(2, 0, size);
    ASSERT_TRUE(a.sparse());
    std::vector<uint8_t> modelA(size, kPoisonByte), modelB(size, kPoisonByte);

    std::mt19937_64 random(7);
    auto pick = [&](size_t max) { return static_cast<size_t>(random() % max); };
    // Ranges near chunk boundaries, whole chunks and long runs.
    auto range = [&](size_t *offset, size_t *n) {
        // Starts up to 299 bytes before a chunk boundary, so that many ranges cross it. Clamping
        // to 0 and size - 1 leaves room for at least one byte.
        const size_t boundary = pick(size / kChunkSize + 1) * kChunkSize;
        *offset = std::min(size - 1, boundary - std::min(boundary, pick(300)));
        const size_t kinds[] = {pick(600) + 1, kChunkSize, pick(3 * kChunkSize) + 1};
        *n = std::min(size - *offset, kinds[pick(3)]);
    };
    std::vector<uint8_t> buffer;
    for (int step = 0; step < 100; ++step) {
        size_t offset = 0, n = 0;
        range(&offset, &n);
        switch (pick(4)) {
            case 0: {
                buffer.resize(n);
                for (auto &byte : buffer)
                    byte = static_cast<uint8_t>(random());
                a.Write(offset, buffer.data(), n);
                std::memcpy(modelA.data() + offset, buffer.data(), n);
                break;
            }
            case 1: {
                const auto value = static_cast<uint8_t>(pick(3));
                a.Fill(offset, value, n);
                std::memset(modelA.data() + offset, value, n);
                break;
            }
            case 2: {
                size_t from = 0, m = 0;
                range(&from, &m);
                // n already fits behind the destination offset; this also fits it behind the
                // source. The second length, m, goes unused.
                n = std::min(n, size - from);
                b.CopyFrom(offset, a, from, n);
                std::memmove(modelB.data() + offset, modelA.data() + from, n);
                break;
            }
            default: {
                size_t from = 0, m = 0;
                range(&from, &m);
                n = std::min(n, size - from);
                a.CopyFrom(offset, a, from, n); // overlapping ranges inside one block
                // Source and destination may overlap here, so the model needs memmove; memcpy
                // would be undefined.
                std::memmove(modelA.data() + offset, modelA.data() + from, n);
                break;
            }
        }
    }
    std::vector<uint8_t> seen(size);
    a.Read(0, seen.data(), size);
    EXPECT_TRUE(seen == modelA);
    b.Read(0, seen.data(), size);
    EXPECT_TRUE(seen == modelB);
}

TEST(DeviceMemory, WholeChunkFillsReleaseMaterialisedChunks)
{
    const size_t size = kSparseThreshold + kChunkSize;
    Block block(1, 0, size);
    std::vector<uint8_t> data(3 * kChunkSize, 0x11);
    // Three chunks of data starting half a chunk in cover 0.5 to 3.5, which touches chunks 0 to 3
    // and so materialises four.
    block.Write(kChunkSize / 2, data.data(), data.size());
    EXPECT_EQ(block.MaterialisedChunks(), 4u);
    // The fill covers every chunk completely, so each can go back to a single repeated byte and
    // none stays materialised.
    block.Fill(0, 0x22, size);
    EXPECT_EQ(block.MaterialisedChunks(), 0u);
    uint8_t byte = 0;
    block.Read(size - 1, &byte, 1);
    EXPECT_EQ(byte, 0x22);
}

TEST(DeviceMemory, SmallAndHostBlocksArePlainPoisonedMemory)
{
    // The host block is one byte over the threshold, so its size alone does not explain why it
    // stays plain; the -1 in place of a device number sets it apart.
    Block device(1, 0, 1000), host(2, -1, kSparseThreshold + 1);
    EXPECT_FALSE(device.sparse());
    EXPECT_FALSE(host.sparse()) << "host memory is touched directly by its users";
    EXPECT_EQ(device.base()[999], kPoisonByte);
    EXPECT_EQ(host.base()[kSparseThreshold], kPoisonByte);
}

} // namespace
