// The runtime's memory: device and host allocations, fills and copies.
#include "runtime_records.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tamrix::sim {

// Finds the block containing an address, including addresses inside it. `offset` is written only
// on a hit, and the shared pointer returned keeps the memory alive even if the block is freed
// meanwhile.
std::shared_ptr<Block> Runtime::FindBlock(const void *ptr, size_t *offset) const
{
    if (ptr == nullptr) return nullptr;
    const auto address = reinterpret_cast<uintptr_t>(ptr);
    std::lock_guard<std::mutex> lock(memoryMutex_);
    // upper_bound gives the first block starting beyond the address, so the candidate is the one
    // before it. For a block at 0x1000 of 0x100 bytes, 0x1010 matches with offset 0x10, while
    // 0x1100 is already past the end.
    auto it = blocks_.upper_bound(address);
    if (it == blocks_.begin()) return nullptr;
    --it;
    const Block &block = *it->second;
    if (address >= it->first + std::max<size_t>(block.size(), 1)) return nullptr;
    if (offset != nullptr) *offset = address - it->first;
    return it->second;
}

// Names an address for the trace: "D0#7+16" is 16 bytes into block 7 on device 0, "H#8" is the
// start of a host block, and "host" is memory the runtime did not allocate.
std::string Runtime::Describe(const void *ptr) const
{
    if (ptr == nullptr) return "null";
    size_t offset = 0;
    const std::shared_ptr<Block> block = FindBlock(ptr, &offset);
    if (!block) return "host";
    std::string text = block->IsDevice() ? "D" + std::to_string(block->device()) : "H";
    text += "#" + std::to_string(block->id());
    if (offset != 0) text += "+" + std::to_string(offset);
    return text;
}

// The caller must hold memoryMutex_, which guards the map and the counters. A failed allocation
// returns null before the counters move, so it uses up no block id.
std::shared_ptr<Block> Runtime::AddBlockLocked(int device, unsigned long size)
{
    std::shared_ptr<Block> block;
    try {
        block = std::make_shared<Block>(nextBlockId_, device, size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    ++nextBlockId_;
    ++allocations_;
    blocks_[reinterpret_cast<uintptr_t>(block->base())] = block;
    return block;
}

int Runtime::Malloc(void **ptr, unsigned long size, std::string *shown)
{
    if (ptr == nullptr || size == 0) return TMC_ERROR_INVALID_PARAM;
    const int device = CurrentDevice();
    Device *d = FindDevice(device);
    if (d == nullptr) return TMC_ERROR_RT_NO_DEVICE;
    std::lock_guard<std::mutex> lock(memoryMutex_);
    // A capacity of 0 means no limit. The test subtracts instead of adding so that a huge size
    // cannot wrap the sum, and the first comparison keeps the subtraction from going below zero.
    // With 60 of 100 bytes used, 40 more fit and 41 do not.
    if (d->capacityBytes != 0 && (size > d->capacityBytes || d->usedBytes > d->capacityBytes - size)) {
        return TMC_ERROR_RT_MEMORY_ALLOCATION;
    }
    const std::shared_ptr<Block> block = AddBlockLocked(device, size);
    if (!block) return TMC_ERROR_RT_MEMORY_ALLOCATION;
    d->usedBytes += size;
    *ptr = block->base();
    if (shown != nullptr) {
        *shown = "ptr=D" + std::to_string(device) + "#" + std::to_string(block->id()) +
                 (block->sparse() ? " sparse" : "") + " live=" + std::to_string(allocations_ - frees_);
    }
    return TMC_SUCCESS;
}

// Host blocks carry device -1 and are not charged to a device's capacity.
int Runtime::MallocHost(void **ptr, unsigned long size, std::string *shown)
{
    if (ptr == nullptr || size == 0) return TMC_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(memoryMutex_);
    const std::shared_ptr<Block> block = AddBlockLocked(-1, size);
    if (!block) return TMC_ERROR_RT_MEMORY_ALLOCATION;
    *ptr = block->base();
    if (shown != nullptr) {
        *shown = "ptr=H#" + std::to_string(block->id()) + " live=" + std::to_string(allocations_ - frees_);
    }
    return TMC_SUCCESS;
}

int Runtime::Free(void *ptr, bool host, std::string *shown)
{
    if (ptr == nullptr) return TMC_ERROR_INVALID_PARAM;
    std::shared_ptr<Block> block; // released after the lock: in-flight work may still hold it
    std::lock_guard<std::mutex> lock(memoryMutex_);
    // The exact start address is required here, unlike in FindBlock, so a pointer into the middle
    // of a block is refused. The second test refuses a device block passed to the host call and
    // the reverse.
    const auto it = blocks_.find(reinterpret_cast<uintptr_t>(ptr));
    if (it == blocks_.end() || it->second->IsDevice() == host) return TMC_ERROR_RT_INVALID_HANDLE;
    block = it->second;
    blocks_.erase(it);
    ++frees_;
    if (Device *d = FindDevice(block->device())) d->usedBytes -= block->size();
    if (shown != nullptr) {
        *shown = std::string(host ? "H" : "D" + std::to_string(block->device())) + "#" + std::to_string(block->id()) +
                 " live=" + std::to_string(allocations_ - frees_);
    }
    return TMC_SUCCESS;
}

int Runtime::Memset(void *ptr, unsigned long destMax, int value, unsigned long count, void *stream, bool async)
{
    if (ptr == nullptr) return TMC_ERROR_INVALID_PARAM;
    // Two limits apply: the caller's own destMax, then the room left in the block after the
    // offset. Memory the runtime did not allocate is refused, unlike in Memcpy.
    if (count > destMax) return TMC_ERROR_RT_OUT_OF_RANGE;
    size_t offset = 0;
    std::shared_ptr<Block> block = FindBlock(ptr, &offset);
    if (!block) return TMC_ERROR_RT_INVALID_HANDLE;
    if (count > block->size() - offset) return TMC_ERROR_RT_OUT_OF_RANGE;
    // Only the low byte of the value is used, so 0x1FF fills with 0xFF.
    const auto byte = static_cast<uint8_t>(value);
    if (!async) {
        block->Fill(offset, byte, count);
        return TMC_SUCCESS;
    }
    int error = 0;
    std::shared_ptr<Stream> s = StreamFor(stream, &error);
    if (!s) return error;
    // The work holds the block by shared pointer, so a Free before the stream gets here removes
    // the handle but not the memory being filled.
    s->Enqueue([block, offset, byte, count] { block->Fill(offset, byte, count); });
    return TMC_SUCCESS;
}

// One copy: its memory (a null block is host memory the runtime did not hand
// out), the link its direction takes and that link's latency (none for a
// copy from host to host).
struct Runtime::Copy {
    Copy(void *to, const void *from, unsigned long bytes, int copyKind)
        : dst(to), src(from), count(bytes), kind(copyKind)
    {
    }

    // The kind against the memory, the count against both blocks.
    int Check() const
    {
        // A null block counts as host memory. A matching kind therefore proves that each device
        // side has a block, which RouteCopy and Run rely on when they dereference it.
        const bool dstDevice = dstBlock && dstBlock->IsDevice();
        const bool srcDevice = srcBlock && srcBlock->IsDevice();
        const bool kindMatches = (kind == TMCRT_MEMCPY_HOST_TO_DEVICE && dstDevice && !srcDevice) ||
                                 (kind == TMCRT_MEMCPY_DEVICE_TO_HOST && srcDevice && !dstDevice) ||
                                 (kind == TMCRT_MEMCPY_DEVICE_TO_DEVICE && srcDevice && dstDevice) ||
                                 (kind == TMCRT_MEMCPY_HOST_TO_HOST && !srcDevice && !dstDevice);
        if (!kindMatches) return TMC_ERROR_RT_MEMCPY_KIND;
        // Only sides with a block can be measured. For other host memory the runtime has no size,
        // and the caller's count and destMax are all there is.
        if ((dstBlock && count > dstBlock->size() - dstOffset) || (srcBlock && count > srcBlock->size() - srcOffset)) {
            return TMC_ERROR_RT_OUT_OF_RANGE;
        }
        return TMC_SUCCESS;
    }

    // Moves the bytes, then waits until the link has served them (joined
    // when the copy was launched if `launched` holds a ticket, else now) and
    // for the link's latency.
    void Run(const std::shared_ptr<Link::Ticket> &launched) const
    {
        // The link is joined before the bytes move, so the time spent moving them overlaps the
        // simulated transfer instead of adding to it. A launched ticket is moved out, so it serves
        // a single Run. A host copy has no link and gets an empty ticket.
        Link::Ticket ticket = launched          ? std::move(*launched)
                              : link != nullptr ? link->Begin(static_cast<double>(count))
                                                : Link::Ticket(nullptr, {});
        if (count != 0) {
            if (kind == TMCRT_MEMCPY_HOST_TO_DEVICE) {
                dstBlock->Write(dstOffset, src, count);
            } else if (kind == TMCRT_MEMCPY_DEVICE_TO_HOST) {
                srcBlock->Read(srcOffset, dst, count);
            } else if (kind == TMCRT_MEMCPY_DEVICE_TO_DEVICE) {
                dstBlock->CopyFrom(dstOffset, *srcBlock, srcOffset, count);
            } else {
                // memmove, because two host ranges given by the caller may overlap.
                std::memmove(dst, src, count);
            }
        }
        ticket.Wait();
        SleepFor(latency);
    }

    void *dst;
    const void *src;
    unsigned long count;
    int kind;
    std::shared_ptr<Block> dstBlock, srcBlock;
    size_t dstOffset = 0, srcOffset = 0;
    Link *link = nullptr;
    double latency = 0;
};

// Picks the link and latency for the copy's direction. Call it after Check, since it dereferences
// the blocks. A host-to-host copy falls through with no link and no latency.
int Runtime::RouteCopy(Copy &copy)
{
    if (copy.kind == TMCRT_MEMCPY_HOST_TO_DEVICE) {
        Device *d = FindDevice(copy.dstBlock->device());
        copy.link = &d->h2d;
        copy.latency = d->spec.h2d.latencySeconds;
    } else if (copy.kind == TMCRT_MEMCPY_DEVICE_TO_HOST) {
        Device *d = FindDevice(copy.srcBlock->device());
        copy.link = &d->d2h;
        copy.latency = d->spec.d2h.latencySeconds;
    } else if (copy.kind == TMCRT_MEMCPY_DEVICE_TO_DEVICE) {
        const int from = copy.srcBlock->device();
        const int to = copy.dstBlock->device();
        Device *d = FindDevice(from);
        if (from == to) {
            copy.link = &d->d2d;
            copy.latency = d->spec.d2d.latencySeconds;
        } else {
            std::lock_guard<std::mutex> lock(peerMutex_);
            // A copy between devices needs peer access enabled in both directions, not just from
            // source to destination. It then takes the source device's outgoing peer link.
            if (peerAccess_.count({from, to}) == 0 || peerAccess_.count({to, from}) == 0) {
                return TMC_ERROR_RT_P2P_NOT_ENABLED;
            }
            copy.link = &d->p2pOut;
            copy.latency = d->spec.p2p.latencySeconds;
        }
    }
    return TMC_SUCCESS;
}

int Runtime::Memcpy(void *dst, unsigned long destMax, const void *src, unsigned long count, int kind, void *stream,
                    bool async, std::string *shown)
{
    if (dst == nullptr || src == nullptr) return TMC_ERROR_INVALID_PARAM;
    if (kind < TMCRT_MEMCPY_HOST_TO_HOST || kind > TMCRT_MEMCPY_DEVICE_TO_DEVICE) return TMC_ERROR_INVALID_PARAM;
    if (count > destMax) return TMC_ERROR_RT_OUT_OF_RANGE;
    Copy copy(dst, src, count, kind);
    copy.dstBlock = FindBlock(dst, &copy.dstOffset);
    copy.srcBlock = FindBlock(src, &copy.srcOffset);
    // Filled in before the checks, so the trace describes both addresses even when the copy is
    // then refused.
    if (shown != nullptr) *shown = "dst=" + Describe(dst) + " src=" + Describe(src);
    if (const int rc = copy.Check()) return rc;
    if (const int rc = RouteCopy(copy)) return rc;
    if (!async) {
        copy.Run(nullptr);
        return TMC_SUCCESS;
    }

    int error = 0;
    std::shared_ptr<Stream> s = StreamFor(stream, &error);
    if (!s) return error;
    // If the machine starts work at launch and the stream has nothing to do, the copy joins its
    // link now, on the calling thread, rather than when the worker wakes. Otherwise the ticket
    // stays null and Run joins the link when its turn comes.
    std::shared_ptr<Link::Ticket> launched;
    if (machine_.streamStartOnLaunch && copy.link != nullptr && s->Idle()) {
        launched = std::make_shared<Link::Ticket>(copy.link->Begin(static_cast<double>(count)));
    }
    // The copied record keeps runtime blocks alive until the work has run. Other host memory is
    // held only as a raw pointer, so the caller must keep it valid until the stream has passed
    // this copy.
    s->Enqueue([copy, launched] { copy.Run(launched); });
    return TMC_SUCCESS;
}

} // namespace tamrix::sim
