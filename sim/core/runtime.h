// The simulated NPU runtime behind libtamrixcl.so and libruntime.so.
//
// Devices are the machine's chips, named by logic id. Each calling thread
// has its own current device. Copies move the bytes and then take
// latency + bytes / rate on the device's link for their direction, shared
// with the other copies in flight on that link. Streams run their work in
// order on a worker thread of their own; events take their time stamp when
// the stream reaches them. Operators run for operations / peak, sharing the
// device with the other kernels running on it.
//
// Every method returns 0 or a TMC_ERROR_* code and appends what the trace
// should show to *shown (which may be null).
//
// runtime.cpp holds the lifecycle, the devices and peer access;
// runtime_memory.cpp the memory, runtime_streams.cpp the streams and events,
// runtime_kernels.cpp the tensors, buffers, attributes and operators; the
// records behind the handles are in runtime_records.h.
#pragma once

#include "kernel_file.h"
#include "link.h"
#include "machine.h"
#include "memory.h"
#include "tamrix_platform_abi.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tamrix::sim {

class Stream {
public:
    explicit Stream(int device);
    ~Stream(); // finishes the queued work, then stops the worker
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    int device() const { return device_; }
    void Enqueue(std::function<void()> work);
    void Synchronize();
    // Nothing queued and nothing running.
    bool Idle();

private:
    void Run();

    const int device_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

struct Device {
    explicit Device(const ChipSpec &chip);
    const ChipSpec &spec;
    Link h2d, d2h, d2d, p2pOut;
    Link compute; // rate 1: seconds of work at full speed per second
    std::atomic<int> runningKernels{0};
    uint64_t capacityBytes = 0; // 0: no limit
    uint64_t usedBytes = 0;     // under Runtime::memoryMutex_
    std::shared_ptr<Stream> defaultStream;
};

class Runtime {
public:
    explicit Runtime(const Machine &machine);
    ~Runtime();
    Runtime(const Runtime &) = delete;
    Runtime &operator=(const Runtime &) = delete;

    // --- lifecycle and devices ---
    int Init(std::string *shown);
    int Finalize(std::string *shown);
    bool Initialized() const { return initialized_.load(); }
    int SetDevice(int device);
    int ResetDevice(int device);
    int CurrentDevice() const; // -1 when the thread has none
    bool DeviceBusy(int device) const;

    // --- memory ---
    int Malloc(void **ptr, unsigned long size, std::string *shown);
    int MallocHost(void **ptr, unsigned long size, std::string *shown);
    int Free(void *ptr, bool host, std::string *shown);
    int Memset(void *ptr, unsigned long destMax, int value, unsigned long count, void *stream, bool async);
    int Memcpy(void *dst, unsigned long destMax, const void *src, unsigned long count, int kind, void *stream,
               bool async, std::string *shown);
    std::string Describe(const void *ptr) const; // "D0#3+16", "H#2", "host", "null"

    // --- streams and events ---
    int CreateStream(void **stream);
    int DestroyStream(void *stream);
    int SynchronizeStream(void *stream);
    int CreateEvent(void **event);
    int DestroyEvent(void *event);
    int RecordEvent(void *event, void *stream);
    int ResetEvent(void *event, void *stream);
    int EventElapsedTime(float *ms, void *start, void *end);

    // --- peer access ---
    int EnableP2P(unsigned device, unsigned peerPhyId);
    int PhyIdOf(unsigned device, unsigned *phyId) const;

    // --- tensors, buffers, attributes ---
    tmcTensorDesc *CreateTensorDesc(tmcDataType type, int numDims, const long *dims, tmcFormat format);
    bool DestroyTensorDesc(const tmcTensorDesc *desc);
    bool TensorDescSize(const tmcTensorDesc *desc, unsigned long *size) const;
    tmcDataBuffer *CreateDataBuffer(void *data, unsigned long size);
    int DestroyDataBuffer(const tmcDataBuffer *buffer);
    tmcopAttr *CreateAttr();
    bool DestroyAttr(const tmcopAttr *attr);
    int SetAttrInt(tmcopAttr *attr, const char *name, long value);

    // --- operators ---
    int RegisterCompileFunc(const char *opType, tmcopCompileFunc func);
    int UnregisterCompileFunc(const char *opType);
    int CreateKernel(const char *opType, const char *kernelId, const char *kernelName, void *bin, int size,
                     tmcopKernelDeallocator deallocator, std::string *shown);
    int SetKernelArgs(tmcopKernelDesc *desc, const char *kernelId, unsigned blockDim, const void *args,
                      unsigned argSize);
    int UpdateParams(const char *opType, int numInputs, const tmcTensorDesc *const inputs[], int numOutputs,
                     const tmcTensorDesc *const outputs[], const tmcopAttr *attr);
    int Execute(const char *opType, int numInputs, const tmcTensorDesc *const inputDesc[],
                const tmcDataBuffer *const inputs[], int numOutputs, const tmcTensorDesc *const outputDesc[],
                const tmcDataBuffer *const outputs[], const tmcopAttr *attr, void *stream, std::string *shown);

    // Live objects, for the trace's leak summary.
    std::string Summary();

private:
    struct Event;
    struct TensorDesc;
    struct DataBuffer;
    struct Attr;
    struct Kernel;
    struct Compiled;
    struct KernelDescContext;
    struct Copy;
    struct Tensor;
    struct Launch;

    Device *FindDevice(int device) const;
    std::shared_ptr<Block> FindBlock(const void *ptr, size_t *offset) const;
    // A new block of the device (-1: host memory), registered; null when
    // there is no memory for it. Under memoryMutex_.
    std::shared_ptr<Block> AddBlockLocked(int device, unsigned long size);
    // The link of the copy's direction and its latency; peer-to-peer copies
    // need access enabled both ways.
    int RouteCopy(Copy &copy);
    std::shared_ptr<Stream> StreamFor(void *stream, int *error);
    std::shared_ptr<Event> FindEvent(void *event) const;
    int Compile(const std::string &opType, int numInputs, const tmcTensorDesc *const inputs[], int numOutputs,
                const tmcTensorDesc *const outputs[], const tmcopAttr *attr, std::shared_ptr<Compiled> *out);
    // The compiled form of opType (compiled now if it has none yet) and the
    // kernel it names, which must be one of opType's.
    int KernelFor(const char *opType, int numInputs, const tmcTensorDesc *const inputDesc[], int numOutputs,
                  const tmcTensorDesc *const outputDesc[], const tmcopAttr *attr, std::shared_ptr<Compiled> *compiled,
                  std::shared_ptr<Kernel> *kernel);
    // A tensor of an execution: device memory of the device, as large as its
    // descriptor says.
    int DeviceTensor(const tmcTensorDesc *desc, const tmcDataBuffer *buffer, int device, Tensor *tensor) const;
    // A memory kernel moves the bytes of its inputs, its outputs or both over
    // the device's d2d link; a cube or vector kernel runs blocks x iterations
    // x operations per iteration at the peak of its data type.
    static Launch MemoryLaunch(Device &device, const KernelFile &file, const Compiled &compiled,
                               const std::vector<Tensor> &tensors, int numInputs);
    static int ComputeLaunch(Device &device, const KernelFile &file, const Compiled &compiled,
                             const std::vector<Tensor> &tensors, Launch *launch);
    void ReleaseKernels();

    const Machine &machine_;
    uint64_t serial_ = 0; // tells this runtime's thread selections from an older one's
    std::map<int, std::unique_ptr<Device>> devices_;
    std::atomic<bool> initialized_{false};

    mutable std::mutex memoryMutex_;
    std::map<uintptr_t, std::shared_ptr<Block>> blocks_; // by base address
    uint64_t nextBlockId_ = 1;
    uint64_t allocations_ = 0, frees_ = 0;

    mutable std::mutex handleMutex_;
    std::map<void *, std::shared_ptr<Stream>> streams_;
    std::map<void *, std::shared_ptr<Event>> events_;
    std::map<const void *, std::unique_ptr<TensorDesc>> descs_;
    std::map<const void *, std::unique_ptr<DataBuffer>> buffers_;
    std::map<const void *, std::unique_ptr<Attr>> attrs_;

    std::mutex peerMutex_;
    std::set<std::pair<int, int>> peerAccess_; // (device, peer) pairs enabled

    std::mutex opMutex_;
    std::map<std::string, tmcopCompileFunc> compileFuncs_;
    std::map<std::string, std::shared_ptr<Kernel>> kernels_;    // by kernel id
    std::map<std::string, std::shared_ptr<Compiled>> compiled_; // by op type
};

} // namespace tamrix::sim
