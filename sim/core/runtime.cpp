#include "runtime.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace tamrix::sim {
namespace {

// The current device of each thread, tagged with the runtime it belongs to,
// so a reloaded runtime does not inherit an old selection.
struct ThreadDevice {
    uint64_t runtime = 0;
    int device = -1;
};
thread_local ThreadDevice tCurrentDevice;

// The compile call running on this thread, so tmcopSetKernelArgs accepts
// only the kernel description the runtime handed to the compile function.
thread_local void *tActiveKernelDesc = nullptr;

std::atomic<uint64_t> gRuntimeSerial{0};

std::string Hex(const void *p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

size_t ElementSize(tmcDataType type)
{
    switch (type) {
        case TMC_DT_FLOAT:
            return 4;
        case TMC_DT_FLOAT16:
            return 2;
        case TMC_DT_INT8:
            return 1;
        case TMC_DT_INT32:
            return 4;
        default:
            return 0;
    }
}

void SleepFor(double seconds)
{
    if (seconds <= 0) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace

// ---------------------------------------------------------------------------
// Streams

Stream::Stream(int device) : device_(device)
{
    worker_ = std::thread([this] { Run(); });
}

Stream::~Stream()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void Stream::Enqueue(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

bool Stream::Idle()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty() && !busy_;
}

void Stream::Synchronize()
{
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void Stream::Run()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return; // stopping, and everything queued is done
            work = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
        }
        work();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
        }
        idle_.notify_all();
    }
}

// ---------------------------------------------------------------------------
// Devices and handle records

Device::Device(const ChipSpec &chip)
    : spec(chip), h2d(chip.h2d.bytesPerSecond), d2h(chip.d2h.bytesPerSecond), d2d(chip.d2d.bytesPerSecond),
      p2pOut(chip.p2p.bytesPerSecond), compute(1.0), capacityBytes(chip.memoryTotalMb << 20)
{
}

struct Runtime::Event {
    enum class State { None, Pending, Done };
    std::mutex mutex;
    uint64_t generation = 0;
    State state = State::None;
    Clock::time_point stamp{};
};

struct Runtime::TensorDesc {
    unsigned long size = 0; // bytes of the tensor it describes
};

struct Runtime::DataBuffer {
    void *data = nullptr;
    unsigned long size = 0;
};

struct Runtime::Attr {
    std::map<std::string, long> ints;
};

struct Runtime::Kernel {
    KernelFile file;
    void *binary = nullptr;
    unsigned long binarySize = 0;
    tmcopKernelDeallocator deallocator = nullptr;
};

struct Runtime::Compiled {
    std::string kernelId;
    unsigned blockDim = 0;
    std::vector<uint8_t> args;
};

struct Runtime::KernelDescContext {
    bool set = false;
    Compiled result;
};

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
        std::lock_guard<std::mutex> lock(handleMutex_);
        streams.swap(streams_);
    }
    streams.clear();
    for (auto &entry : devices_)
        entry.second->defaultStream.reset();
    ReleaseKernels();
}

// ---------------------------------------------------------------------------
// Lifecycle and devices

int Runtime::Init(std::string *shown)
{
    bool expected = false;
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
        std::lock_guard<std::mutex> lock(opMutex_);
        kernels = kernels_.size();
    }
    ReleaseKernels();
    {
        std::lock_guard<std::mutex> lock(opMutex_);
        compileFuncs_.clear();
        compiled_.clear();
    }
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
// Memory

std::shared_ptr<Block> Runtime::FindBlock(const void *ptr, size_t *offset) const
{
    if (ptr == nullptr) return nullptr;
    const auto address = reinterpret_cast<uintptr_t>(ptr);
    std::lock_guard<std::mutex> lock(memoryMutex_);
    auto it = blocks_.upper_bound(address);
    if (it == blocks_.begin()) return nullptr;
    --it;
    const Block &block = *it->second;
    if (address >= it->first + std::max<size_t>(block.size(), 1)) return nullptr;
    if (offset != nullptr) *offset = address - it->first;
    return it->second;
}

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
    if (count > destMax) return TMC_ERROR_RT_OUT_OF_RANGE;
    size_t offset = 0;
    std::shared_ptr<Block> block = FindBlock(ptr, &offset);
    if (!block) return TMC_ERROR_RT_INVALID_HANDLE;
    if (count > block->size() - offset) return TMC_ERROR_RT_OUT_OF_RANGE;
    const auto byte = static_cast<uint8_t>(value);
    if (!async) {
        block->Fill(offset, byte, count);
        return TMC_SUCCESS;
    }
    int error = 0;
    std::shared_ptr<Stream> s = StreamFor(stream, &error);
    if (!s) return error;
    s->Enqueue([block, offset, byte, count] { block->Fill(offset, byte, count); });
    return TMC_SUCCESS;
}

int Runtime::Memcpy(void *dst, unsigned long destMax, const void *src, unsigned long count, int kind, void *stream,
                    bool async, std::string *shown)
{
    if (dst == nullptr || src == nullptr) return TMC_ERROR_INVALID_PARAM;
    if (kind < TMCRT_MEMCPY_HOST_TO_HOST || kind > TMCRT_MEMCPY_DEVICE_TO_DEVICE) return TMC_ERROR_INVALID_PARAM;
    if (count > destMax) return TMC_ERROR_RT_OUT_OF_RANGE;
    size_t dstOffset = 0, srcOffset = 0;
    std::shared_ptr<Block> dstBlock = FindBlock(dst, &dstOffset);
    std::shared_ptr<Block> srcBlock = FindBlock(src, &srcOffset);
    const bool dstDevice = dstBlock && dstBlock->IsDevice();
    const bool srcDevice = srcBlock && srcBlock->IsDevice();
    if (shown != nullptr) *shown = "dst=" + Describe(dst) + " src=" + Describe(src);

    const bool kindMatches = (kind == TMCRT_MEMCPY_HOST_TO_DEVICE && dstDevice && !srcDevice) ||
                             (kind == TMCRT_MEMCPY_DEVICE_TO_HOST && srcDevice && !dstDevice) ||
                             (kind == TMCRT_MEMCPY_DEVICE_TO_DEVICE && srcDevice && dstDevice) ||
                             (kind == TMCRT_MEMCPY_HOST_TO_HOST && !srcDevice && !dstDevice);
    if (!kindMatches) return TMC_ERROR_RT_MEMCPY_KIND;
    if ((dstBlock && count > dstBlock->size() - dstOffset) || (srcBlock && count > srcBlock->size() - srcOffset)) {
        return TMC_ERROR_RT_OUT_OF_RANGE;
    }

    Link *link = nullptr;
    double latency = 0;
    if (kind == TMCRT_MEMCPY_HOST_TO_DEVICE) {
        Device *d = FindDevice(dstBlock->device());
        link = &d->h2d;
        latency = d->spec.h2d.latencySeconds;
    } else if (kind == TMCRT_MEMCPY_DEVICE_TO_HOST) {
        Device *d = FindDevice(srcBlock->device());
        link = &d->d2h;
        latency = d->spec.d2h.latencySeconds;
    } else if (kind == TMCRT_MEMCPY_DEVICE_TO_DEVICE) {
        const int from = srcBlock->device();
        const int to = dstBlock->device();
        Device *d = FindDevice(from);
        if (from == to) {
            link = &d->d2d;
            latency = d->spec.d2d.latencySeconds;
        } else {
            std::lock_guard<std::mutex> lock(peerMutex_);
            if (peerAccess_.count({from, to}) == 0 || peerAccess_.count({to, from}) == 0) {
                return TMC_ERROR_RT_P2P_NOT_ENABLED;
            }
            link = &d->p2pOut;
            latency = d->spec.p2p.latencySeconds;
        }
    }

    std::shared_ptr<Stream> s;
    std::shared_ptr<Link::Ticket> launched;
    if (async) {
        int error = 0;
        s = StreamFor(stream, &error);
        if (!s) return error;
        if (machine_.streamStartOnLaunch && link != nullptr && s->Idle()) {
            launched = std::make_shared<Link::Ticket>(link->Begin(static_cast<double>(count)));
        }
    }
    auto work = [=] {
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
                std::memmove(dst, src, count);
            }
        }
        ticket.Wait();
        SleepFor(latency);
    };
    if (!async) {
        work();
        return TMC_SUCCESS;
    }
    s->Enqueue(work);
    return TMC_SUCCESS;
}

// ---------------------------------------------------------------------------
// Streams and events

std::shared_ptr<Stream> Runtime::StreamFor(void *stream, int *error)
{
    if (stream == nullptr) {
        Device *d = FindDevice(CurrentDevice());
        if (d == nullptr) {
            *error = TMC_ERROR_RT_NO_DEVICE;
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(handleMutex_);
        if (!d->defaultStream) d->defaultStream = std::make_shared<Stream>(d->spec.logicId);
        return d->defaultStream;
    }
    std::lock_guard<std::mutex> lock(handleMutex_);
    const auto it = streams_.find(stream);
    if (it == streams_.end()) {
        *error = TMC_ERROR_RT_INVALID_HANDLE;
        return nullptr;
    }
    return it->second;
}

int Runtime::CreateStream(void **stream)
{
    if (stream == nullptr) return TMC_ERROR_INVALID_PARAM;
    const int device = CurrentDevice();
    if (FindDevice(device) == nullptr) return TMC_ERROR_RT_NO_DEVICE;
    auto s = std::make_shared<Stream>(device);
    std::lock_guard<std::mutex> lock(handleMutex_);
    streams_[s.get()] = s;
    *stream = s.get();
    return TMC_SUCCESS;
}

int Runtime::DestroyStream(void *stream)
{
    std::shared_ptr<Stream> s; // finishes its work when released, after the lock
    {
        std::lock_guard<std::mutex> lock(handleMutex_);
        const auto it = streams_.find(stream);
        if (stream == nullptr || it == streams_.end()) return TMC_ERROR_RT_INVALID_HANDLE;
        s = std::move(it->second);
        streams_.erase(it);
    }
    return TMC_SUCCESS;
}

int Runtime::SynchronizeStream(void *stream)
{
    int error = 0;
    std::shared_ptr<Stream> s = StreamFor(stream, &error);
    if (!s) return error;
    s->Synchronize();
    return TMC_SUCCESS;
}

int Runtime::CreateEvent(void **event)
{
    if (event == nullptr) return TMC_ERROR_INVALID_PARAM;
    auto e = std::make_shared<Event>();
    std::lock_guard<std::mutex> lock(handleMutex_);
    events_[e.get()] = e;
    *event = e.get();
    return TMC_SUCCESS;
}

std::shared_ptr<Runtime::Event> Runtime::FindEvent(void *event) const
{
    std::lock_guard<std::mutex> lock(handleMutex_);
    const auto it = events_.find(event);
    return it == events_.end() ? nullptr : it->second;
}

int Runtime::DestroyEvent(void *event)
{
    std::lock_guard<std::mutex> lock(handleMutex_);
    if (event == nullptr || events_.erase(event) == 0) return TMC_ERROR_RT_INVALID_HANDLE;
    return TMC_SUCCESS;
}

int Runtime::RecordEvent(void *event, void *stream)
{
    const std::shared_ptr<Event> e = FindEvent(event);
    if (!e) return TMC_ERROR_RT_INVALID_HANDLE;
    int error = 0;
    std::shared_ptr<Stream> s = StreamFor(stream, &error);
    if (!s) return error;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(e->mutex);
        generation = ++e->generation;
        e->state = Event::State::Pending;
    }
    if (machine_.streamStartOnLaunch && s->Idle()) {
        std::lock_guard<std::mutex> lock(e->mutex);
        e->state = Event::State::Done;
        e->stamp = Clock::now();
        return TMC_SUCCESS;
    }
    s->Enqueue([e, generation] {
        std::lock_guard<std::mutex> lock(e->mutex);
        if (e->generation != generation) return; // recorded again or reset meanwhile
        e->state = Event::State::Done;
        e->stamp = Clock::now();
    });
    return TMC_SUCCESS;
}

int Runtime::ResetEvent(void *event, void *stream)
{
    const std::shared_ptr<Event> e = FindEvent(event);
    if (!e) return TMC_ERROR_RT_INVALID_HANDLE;
    int error = 0;
    if (!StreamFor(stream, &error)) return error;
    std::lock_guard<std::mutex> lock(e->mutex);
    ++e->generation;
    e->state = Event::State::None;
    return TMC_SUCCESS;
}

int Runtime::EventElapsedTime(float *ms, void *start, void *end)
{
    if (ms == nullptr) return TMC_ERROR_INVALID_PARAM;
    const std::shared_ptr<Event> a = FindEvent(start), b = FindEvent(end);
    if (!a || !b) return TMC_ERROR_RT_INVALID_HANDLE;
    Clock::time_point ta, tb;
    {
        std::lock_guard<std::mutex> lock(a->mutex);
        if (a->state != Event::State::Done) return TMC_ERROR_RT_EVENT_NOT_COMPLETE;
        ta = a->stamp;
    }
    {
        std::lock_guard<std::mutex> lock(b->mutex);
        if (b->state != Event::State::Done) return TMC_ERROR_RT_EVENT_NOT_COMPLETE;
        tb = b->stamp;
    }
    *ms = std::chrono::duration<float, std::milli>(tb - ta).count();
    return TMC_SUCCESS;
}

// ---------------------------------------------------------------------------
// Peer access

int Runtime::EnableP2P(unsigned device, unsigned peerPhyId)
{
    if (device > static_cast<unsigned>(std::numeric_limits<int>::max()) ||
        FindDevice(static_cast<int>(device)) == nullptr) {
        return TMC_ERROR_RT_INVALID_DEVICE;
    }
    const ChipSpec *peer = machine_.FindByPhyId(peerPhyId);
    if (peer == nullptr) return TMC_ERROR_RT_INVALID_DEVICE;
    if (peer->logicId == static_cast<int>(device)) return TMC_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(peerMutex_);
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
// Tensors, buffers, attributes

tmcTensorDesc *Runtime::CreateTensorDesc(tmcDataType type, int numDims, const long *dims, tmcFormat format)
{
    const size_t element = ElementSize(type);
    if (element == 0 || numDims < 0 || numDims > 32 || (numDims > 0 && dims == nullptr)) return nullptr;
    if (format < TMC_FORMAT_NCHW || format > TMC_FORMAT_ND) return nullptr;
    auto desc = std::make_unique<TensorDesc>();
    unsigned long size = element;
    for (int i = 0; i < numDims; ++i) {
        if (dims[i] < 0) return nullptr;
        const auto extent = static_cast<unsigned long>(dims[i]);
        if (extent != 0 && size > std::numeric_limits<unsigned long>::max() / extent) return nullptr;
        size *= extent;
    }
    desc->size = size;
    auto *handle = reinterpret_cast<tmcTensorDesc *>(desc.get());
    std::lock_guard<std::mutex> lock(handleMutex_);
    descs_[handle] = std::move(desc);
    return handle;
}

bool Runtime::DestroyTensorDesc(const tmcTensorDesc *desc)
{
    std::lock_guard<std::mutex> lock(handleMutex_);
    return desc != nullptr && descs_.erase(desc) == 1;
}

bool Runtime::TensorDescSize(const tmcTensorDesc *desc, unsigned long *size) const
{
    std::lock_guard<std::mutex> lock(handleMutex_);
    const auto it = descs_.find(desc);
    if (it == descs_.end()) return false;
    *size = it->second->size;
    return true;
}

tmcDataBuffer *Runtime::CreateDataBuffer(void *data, unsigned long size)
{
    if (data == nullptr && size != 0) return nullptr;
    auto buffer = std::make_unique<DataBuffer>();
    buffer->data = data;
    buffer->size = size;
    auto *handle = reinterpret_cast<tmcDataBuffer *>(buffer.get());
    std::lock_guard<std::mutex> lock(handleMutex_);
    buffers_[handle] = std::move(buffer);
    return handle;
}

int Runtime::DestroyDataBuffer(const tmcDataBuffer *buffer)
{
    std::lock_guard<std::mutex> lock(handleMutex_);
    if (buffer == nullptr || buffers_.erase(buffer) == 0) return TMC_ERROR_RT_INVALID_HANDLE;
    return TMC_SUCCESS;
}

tmcopAttr *Runtime::CreateAttr()
{
    auto attr = std::make_unique<Attr>();
    auto *handle = reinterpret_cast<tmcopAttr *>(attr.get());
    std::lock_guard<std::mutex> lock(handleMutex_);
    attrs_[handle] = std::move(attr);
    return handle;
}

bool Runtime::DestroyAttr(const tmcopAttr *attr)
{
    std::lock_guard<std::mutex> lock(handleMutex_);
    return attr != nullptr && attrs_.erase(attr) == 1;
}

int Runtime::SetAttrInt(tmcopAttr *attr, const char *name, long value)
{
    if (name == nullptr || *name == '\0') return TMC_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(handleMutex_);
    const auto it = attrs_.find(attr);
    if (it == attrs_.end()) return TMC_ERROR_RT_INVALID_HANDLE;
    it->second->ints[name] = value;
    return TMC_SUCCESS;
}

// ---------------------------------------------------------------------------
// Operators

int Runtime::RegisterCompileFunc(const char *opType, tmcopCompileFunc func)
{
    if (opType == nullptr || *opType == '\0' || func == nullptr) return TMC_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(opMutex_);
    if (!compileFuncs_.emplace(opType, func).second) return TMC_ERROR_COMPILE_FUNC_REGISTERED;
    return TMC_SUCCESS;
}

int Runtime::UnregisterCompileFunc(const char *opType)
{
    if (opType == nullptr) return TMC_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(opMutex_);
    if (compileFuncs_.erase(opType) == 0) return TMC_ERROR_OP_NOT_REGISTERED;
    compiled_.erase(opType);
    return TMC_SUCCESS;
}

int Runtime::CreateKernel(const char *opType, const char *kernelId, const char *kernelName, void *bin, int size,
                          tmcopKernelDeallocator deallocator, std::string *shown)
{
    if (opType == nullptr || kernelId == nullptr || kernelName == nullptr || bin == nullptr || size <= 0) {
        return TMC_ERROR_INVALID_PARAM;
    }
    std::string why;
    std::optional<KernelFile> file = ParseKernelFile(bin, static_cast<size_t>(size), &why);
    if (!file) {
        if (shown != nullptr) *shown = "invalid-kernel-file=\"" + why + "\"";
        return TMC_ERROR_INVALID_FILE;
    }
    if (file->op != opType || file->kernel != kernelName || file->kernel != kernelId) {
        if (shown != nullptr) *shown = "file-holds=" + file->op + "/" + file->kernel;
        return TMC_ERROR_INVALID_FILE;
    }
    {
        std::lock_guard<std::mutex> lock(opMutex_);
        if (kernels_.count(kernelId) == 0) {
            auto kernel = std::make_shared<Kernel>();
            kernel->file = *file;
            kernel->binary = bin;
            kernel->binarySize = static_cast<unsigned long>(size);
            kernel->deallocator = deallocator;
            kernels_[kernelId] = kernel;
            if (shown != nullptr) *shown = "owned=" + Hex(bin);
            return TMC_SUCCESS;
        }
    }
    // Already created: the runtime takes this copy of the binary too (the
    // caller counts the answer as success) and releases it at once.
    if (deallocator != nullptr) deallocator(bin, static_cast<unsigned long>(size));
    if (shown != nullptr) *shown = "released=" + Hex(bin);
    return TMC_ERROR_KERNEL_ALREADY_CREATED;
}

void Runtime::ReleaseKernels()
{
    std::map<std::string, std::shared_ptr<Kernel>> kernels;
    {
        std::lock_guard<std::mutex> lock(opMutex_);
        kernels.swap(kernels_);
    }
    for (auto &entry : kernels) {
        Kernel &k = *entry.second;
        if (k.deallocator != nullptr) k.deallocator(k.binary, k.binarySize);
        k.binary = nullptr;
    }
}

int Runtime::SetKernelArgs(tmcopKernelDesc *desc, const char *kernelId, unsigned blockDim, const void *args,
                           unsigned argSize)
{
    if (desc == nullptr || kernelId == nullptr || blockDim == 0 || (args == nullptr && argSize != 0)) {
        return TMC_ERROR_INVALID_PARAM;
    }
    if (desc != tActiveKernelDesc) return TMC_ERROR_RT_INVALID_HANDLE;
    auto *context = reinterpret_cast<KernelDescContext *>(desc);
    std::lock_guard<std::mutex> lock(opMutex_);
    const auto it = kernels_.find(kernelId);
    if (it == kernels_.end()) return TMC_ERROR_KERNEL_NOT_FOUND;
    if (argSize != it->second->file.argsSize) return TMC_ERROR_KERNEL_ARGS;
    context->set = true;
    context->result.kernelId = kernelId;
    context->result.blockDim = blockDim;
    const auto *bytes = static_cast<const uint8_t *>(args);
    context->result.args.assign(bytes, bytes + argSize);
    return TMC_SUCCESS;
}

int Runtime::Compile(const std::string &opType, int numInputs, const tmcTensorDesc *const inputs[], int numOutputs,
                     const tmcTensorDesc *const outputs[], const tmcopAttr *attr, std::shared_ptr<Compiled> *out)
{
    tmcopCompileFunc func = nullptr;
    {
        std::lock_guard<std::mutex> lock(opMutex_);
        const auto it = compileFuncs_.find(opType);
        if (it == compileFuncs_.end()) return TMC_ERROR_OP_NOT_REGISTERED;
        func = it->second;
    }
    KernelDescContext context;
    void *outer = tActiveKernelDesc;
    tActiveKernelDesc = &context;
    // No lock is held here: the compile function calls back into the runtime.
    const int rc = func(numInputs, inputs, numOutputs, outputs, attr, reinterpret_cast<tmcopKernelDesc *>(&context));
    tActiveKernelDesc = outer;
    if (rc != 0) return rc;
    if (!context.set) return TMC_ERROR_KERNEL_ARGS;
    *out = std::make_shared<Compiled>(context.result);
    std::lock_guard<std::mutex> lock(opMutex_);
    compiled_[opType] = *out;
    return TMC_SUCCESS;
}

int Runtime::UpdateParams(const char *opType, int numInputs, const tmcTensorDesc *const inputs[], int numOutputs,
                          const tmcTensorDesc *const outputs[], const tmcopAttr *attr)
{
    if (opType == nullptr || numInputs < 0 || numOutputs < 0 || (numInputs > 0 && inputs == nullptr) ||
        (numOutputs > 0 && outputs == nullptr)) {
        return TMC_ERROR_INVALID_PARAM;
    }
    {
        std::lock_guard<std::mutex> lock(handleMutex_);
        for (int i = 0; i < numInputs; ++i) {
            if (descs_.count(inputs[i]) == 0) return TMC_ERROR_RT_INVALID_HANDLE;
        }
        for (int i = 0; i < numOutputs; ++i) {
            if (descs_.count(outputs[i]) == 0) return TMC_ERROR_RT_INVALID_HANDLE;
        }
        if (attr != nullptr && attrs_.count(attr) == 0) return TMC_ERROR_RT_INVALID_HANDLE;
    }
    std::shared_ptr<Compiled> compiled;
    return Compile(opType, numInputs, inputs, numOutputs, outputs, attr, &compiled);
}

int Runtime::Execute(const char *opType, int numInputs, const tmcTensorDesc *const inputDesc[],
                     const tmcDataBuffer *const inputs[], int numOutputs, const tmcTensorDesc *const outputDesc[],
                     const tmcDataBuffer *const outputs[], const tmcopAttr *attr, void *stream, std::string *shown)
{
    if (opType == nullptr || numInputs < 0 || numOutputs < 0 ||
        (numInputs > 0 && (inputDesc == nullptr || inputs == nullptr)) ||
        (numOutputs > 0 && (outputDesc == nullptr || outputs == nullptr))) {
        return TMC_ERROR_INVALID_PARAM;
    }
    int error = 0;
    std::shared_ptr<Stream> s = StreamFor(stream, &error);
    if (!s) return error;
    Device *device = FindDevice(s->device());

    std::shared_ptr<Compiled> compiled;
    {
        std::lock_guard<std::mutex> lock(opMutex_);
        const auto it = compiled_.find(opType);
        if (it != compiled_.end()) compiled = it->second;
    }
    if (!compiled) {
        const int rc = Compile(opType, numInputs, inputDesc, numOutputs, outputDesc, attr, &compiled);
        if (rc != 0) return rc;
    }
    std::shared_ptr<Kernel> kernel;
    {
        std::lock_guard<std::mutex> lock(opMutex_);
        const auto it = kernels_.find(compiled->kernelId);
        if (it == kernels_.end() || it->second->file.op != opType) return TMC_ERROR_KERNEL_NOT_FOUND;
        kernel = it->second;
    }
    const KernelFile &file = kernel->file;
    if (numInputs != file.inputs || numOutputs != file.outputs) return TMC_ERROR_OP_SHAPE;

    // Every tensor must be device memory of the stream's device, as large as
    // its descriptor says.
    struct Tensor {
        std::shared_ptr<Block> block;
        size_t offset = 0;
        unsigned long size = 0;
    };
    std::vector<Tensor> tensors;
    auto check = [&](const tmcTensorDesc *desc, const tmcDataBuffer *buffer) -> int {
        unsigned long descSize = 0;
        const DataBuffer *db = nullptr;
        {
            std::lock_guard<std::mutex> lock(handleMutex_);
            const auto d = descs_.find(desc);
            const auto b = buffers_.find(buffer);
            if (d == descs_.end() || b == buffers_.end()) return TMC_ERROR_RT_INVALID_HANDLE;
            descSize = d->second->size;
            db = b->second.get();
        }
        if (db->size < descSize) return TMC_ERROR_OP_SHAPE;
        Tensor t;
        t.size = descSize;
        t.block = FindBlock(db->data, &t.offset);
        if (!t.block || !t.block->IsDevice() || t.block->device() != s->device()) return TMC_ERROR_RT_INVALID_HANDLE;
        if (descSize > t.block->size() - t.offset) return TMC_ERROR_RT_OUT_OF_RANGE;
        tensors.push_back(t);
        return TMC_SUCCESS;
    };
    for (int i = 0; i < numInputs; ++i) {
        if (const int rc = check(inputDesc[i], inputs[i])) return rc;
    }
    for (int i = 0; i < numOutputs; ++i) {
        if (const int rc = check(outputDesc[i], outputs[i])) return rc;
    }

    Link *link = nullptr;
    double amount = 0;
    char detail[256];
    if (file.kind == KernelFile::Kind::Memory) {
        uint64_t bytes = 0;
        for (int i = 0; i < numInputs + numOutputs; ++i) {
            const bool isInput = i < numInputs;
            if (file.traffic == KernelFile::Traffic::Both || isInput == (file.traffic == KernelFile::Traffic::Input)) {
                bytes += tensors[i].size;
            }
        }
        link = &device->d2d;
        amount = static_cast<double>(bytes);
        std::snprintf(detail, sizeof detail, "kernel=%s blocks=%u bytes=%" PRIu64, compiled->kernelId.c_str(),
                      compiled->blockDim, bytes);
    } else {
        const Tensor &counter = tensors[file.iterationsInput];
        if (counter.size < sizeof(int32_t)) return TMC_ERROR_KERNEL_ARGS;
        int32_t iterations = 0;
        counter.block->Read(counter.offset, &iterations, sizeof iterations);
        if (iterations <= 0) return TMC_ERROR_KERNEL_ARGS;
        const std::string vectorKey = "vector_" + file.dtype;
        auto peak = device->spec.peakOpsPerSecond.find(file.dtype);
        if (file.kind == KernelFile::Kind::Vector && device->spec.peakOpsPerSecond.count(vectorKey) != 0) {
            peak = device->spec.peakOpsPerSecond.find(vectorKey);
        }
        if (peak == device->spec.peakOpsPerSecond.end()) return TMC_ERROR_RT_FEATURE_NOT_SUPPORT;
        const double ops =
            static_cast<double>(compiled->blockDim) * iterations * static_cast<double>(file.opsPerIteration);
        link = &device->compute;
        amount = ops / peak->second;
        std::snprintf(detail, sizeof detail, "kernel=%s blocks=%u iterations=%d ops=%.0f seconds=%.6f",
                      compiled->kernelId.c_str(), compiled->blockDim, iterations, ops, amount);
    }
    if (shown != nullptr) *shown = detail;

    const double latency = device->spec.kernelLatencySeconds;
    s->Enqueue([device, link, amount, latency, kernel] {
        device->runningKernels.fetch_add(1);
        {
            Link::Ticket ticket = link->Begin(amount);
            ticket.Wait();
        }
        SleepFor(latency);
        device->runningKernels.fetch_sub(1);
    });
    return TMC_SUCCESS;
}

// ---------------------------------------------------------------------------

std::string Runtime::Summary()
{
    size_t deviceBlocks = 0, hostBlocks = 0;
    uint64_t deviceBytes = 0, hostBytes = 0, allocations = 0, frees = 0;
    {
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
