/*
 * Builds the per-chip device table, tracks each thread's selected device, and brings the runtime
 * up and down. Init and Finalize flip one atomic flag, so they must alternate; after a Finalize,
 * Init succeeds again. Device lookups go through the table filled by the constructor, and an id
 * missing from it yields an invalid-device error or "not busy". Memory, handles, peer pairs and
 * operators each have their own mutex, taken here one at a time. Finalize drops kernels and
 * compile state but leaves blocks and streams alone, so its summary can count them.
 */
#include "runtime_records.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

namespace tamrix::sim {
namespace {

// The current device of each thread, tagged with the runtime it belongs to,
// so a reloaded runtime does not inherit an old selection.
struct ThreadDevice {
    // Serials start at 1, so 0 matches no runtime and a fresh thread has no device.
    uint64_t runtime = 0;
    int device = -1;
};
thread_local ThreadDevice tCurrentDevice;

std::atomic<uint64_t> gRuntimeSerial{0};

} // namespace

// spec refers to the caller's ChipSpec, so the machine must outlive the device. The shift turns
// MiB into bytes: 1024 becomes 1073741824, and 0 stays 0, meaning no limit.
Device::Device(const ChipSpec &chip)
    : spec(chip), h2d(chip.h2d.bytesPerSecond), d2h(chip.d2h.bytesPerSecond), d2d(chip.d2d.bytesPerSecond),
      p2pOut(chip.p2p.bytesPerSecond), compute(1.0), capacityBytes(chip.memoryTotalMb << 20)
{
}

Runtime::Runtime(const Machine &machine) : machine_(machine)
{
    for (const ChipSpec &chip : machine.chips)
        devices_[chip.logicId] = std::make_unique<Device>(chip);
    serial_ = ++gRuntimeSerial;
}

Runtime::~Runtime()
{
    // Stop every worker before the memory its work may touch goes away.
    std::map<void *, std::shared_ptr<Stream>> streams;
    {
        // The map is emptied under the lock but the streams are destroyed after it is released:
        // ~Stream waits for queued work, and work needing handleMutex_ would otherwise deadlock.
        std::lock_guard<std::mutex> lock(handleMutex_);
        streams.swap(streams_);
    }
    streams.clear();
    // Default streams are held by their Device, not by streams_, so clearing the map does not stop
    // them.
    for (auto &entry : devices_)
        entry.second->defaultStream.reset();
    ReleaseKernels();
}

// ---------------------------------------------------------------------------
// Lifecycle and devices

int Runtime::Init(std::string *shown)
{
    bool expected = false;
    // The exchange lets exactly one of several concurrent callers succeed; the others get the
    // repeat error.
    if (!initialized_.compare_exchange_strong(expected, true)) return TMC_ERROR_REPEAT_INITIALIZE;
    if (shown != nullptr) *shown = "devices=" + std::to_string(devices_.size());
    return TMC_SUCCESS;
}

int Runtime::Finalize(std::string *shown)
{
    bool expected = true;
    if (!initialized_.compare_exchange_strong(expected, false)) return TMC_ERROR_UNINITIALIZE;
    size_t kernels = 0;
    {
        // Counted before the release, since the kernels are gone by the time the text is built.
        std::lock_guard<std::mutex> lock(opMutex_);
        kernels = kernels_.size();
    }
    ReleaseKernels();
    {
        std::lock_guard<std::mutex> lock(opMutex_);
        compileFuncs_.clear();
        compiled_.clear();
    }
    // Summary locks opMutex_ itself, and std::mutex is not recursive, so the scope above has to
    // end first.
    if (shown != nullptr) *shown = "released_kernels=" + std::to_string(kernels) + " " + Summary();
    return TMC_SUCCESS;
}

Device *Runtime::FindDevice(int device) const
{
    const auto it = devices_.find(device);
    return it == devices_.end() ? nullptr : it->second.get();
}

int Runtime::SetDevice(int device)
{
    if (FindDevice(device) == nullptr) return TMC_ERROR_RT_INVALID_DEVICE;
    tCurrentDevice = {serial_, device};
    return TMC_SUCCESS;
}

int Runtime::ResetDevice(int device)
{
    if (FindDevice(device) == nullptr) return TMC_ERROR_RT_INVALID_DEVICE;
    // The device's memory and streams stay usable by the other threads; only
    // this thread loses its selection.
    if (CurrentDevice() == device) tCurrentDevice = {serial_, -1};
    return TMC_SUCCESS;
}

int Runtime::CurrentDevice() const
{
    return tCurrentDevice.runtime == serial_ ? tCurrentDevice.device : -1;
}

bool Runtime::DeviceBusy(int device) const
{
    const Device *d = FindDevice(device);
    return d != nullptr && d->runningKernels.load() > 0;
}

// ---------------------------------------------------------------------------
// Peer access

int Runtime::EnableP2P(unsigned device, unsigned peerPhyId)
{
    // Checked before the cast, because a value above INT_MAX would not survive conversion to int.
    if (device > static_cast<unsigned>(std::numeric_limits<int>::max()) ||
        FindDevice(static_cast<int>(device)) == nullptr) {
        return TMC_ERROR_RT_INVALID_DEVICE;
    }
    const ChipSpec *peer = machine_.FindByPhyId(peerPhyId);
    if (peer == nullptr) return TMC_ERROR_RT_INVALID_DEVICE;
    if (peer->logicId == static_cast<int>(device)) return TMC_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(peerMutex_);
    // The peer arrives as a physical id but is stored by logic id. One call enables one direction:
    // device 0 with peer 1 adds (0, 1), and (1, 0) needs its own call. Repeats change nothing.
    peerAccess_.insert({static_cast<int>(device), peer->logicId});
    return TMC_SUCCESS;
}

int Runtime::PhyIdOf(unsigned device, unsigned *phyId) const
{
    if (phyId == nullptr) return TMC_ERROR_INVALID_PARAM;
    if (device > static_cast<unsigned>(std::numeric_limits<int>::max())) return TMC_ERROR_RT_INVALID_DEVICE;
    const Device *d = FindDevice(static_cast<int>(device));
    if (d == nullptr) return TMC_ERROR_RT_INVALID_DEVICE;
    *phyId = d->spec.phyId;
    return TMC_SUCCESS;
}

// ---------------------------------------------------------------------------

std::string Runtime::Summary()
{
    size_t deviceBlocks = 0, hostBlocks = 0;
    uint64_t deviceBytes = 0, hostBytes = 0, allocations = 0, frees = 0;
    {
        // Block counts and allocation totals share one lock and so agree with each other; the
        // handle and kernel counts are taken later and may reflect a slightly newer state.
        std::lock_guard<std::mutex> lock(memoryMutex_);
        for (const auto &entry : blocks_) {
            if (entry.second->IsDevice()) {
                ++deviceBlocks;
                deviceBytes += entry.second->size();
            } else {
                ++hostBlocks;
                hostBytes += entry.second->size();
            }
        }
        allocations = allocations_;
        frees = frees_;
    }
    size_t streams = 0, events = 0, descs = 0, buffers = 0, attrs = 0, kernels = 0;
    {
        std::lock_guard<std::mutex> lock(handleMutex_);
        streams = streams_.size();
        events = events_.size();
        descs = descs_.size();
        buffers = buffers_.size();
        attrs = attrs_.size();
    }
    {
        std::lock_guard<std::mutex> lock(opMutex_);
        kernels = kernels_.size();
    }
    // Twelve numbers of at most 20 digits plus about 143 characters of labels stay under 400, so
    // nothing is cut off.
    char text[512];
    std::snprintf(text, sizeof text,
                  "allocs=%" PRIu64 " frees=%" PRIu64 " leaked_device=%zu leaked_device_bytes=%" PRIu64
                  " leaked_host=%zu leaked_host_bytes=%" PRIu64
                  " streams=%zu events=%zu tensor_descs=%zu data_buffers=%zu attrs=%zu kernels=%zu",
                  allocations, frees, deviceBlocks, deviceBytes, hostBlocks, hostBytes, streams, events, descs, buffers,
                  attrs, kernels);
    return text;
}

} // namespace tamrix::sim
