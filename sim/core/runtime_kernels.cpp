// The runtime's operators: tensor descriptors, data buffers and attributes,
// compile functions, kernels and their executions.
#include "runtime_records.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

namespace tamrix::sim {
namespace {

// The compile call running on this thread, so tmcopSetKernelArgs accepts
// only the kernel description the runtime handed to the compile function.
thread_local void *tActiveKernelDesc = nullptr;

// Formats a pointer for the trace text that CreateKernel hands back. The 32-byte buffer bounds the
// text, because snprintf truncates rather than overruns.
std::string Hex(const void *p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// Returns the bytes per element, or 0 for a type the simulator does not size. CreateTensorDesc
// relies on that 0 to refuse the type.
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

} // namespace

// ---------------------------------------------------------------------------
// Tensors, buffers, attributes

tmcTensorDesc *Runtime::CreateTensorDesc(tmcDataType type, int numDims, const long *dims, tmcFormat format)
{
    // Only the byte size survives in the record: the dimensions and the format are checked and
    // then dropped. The size starts at one element, so a tensor with no dimensions takes a single
    // element, and float dimensions {2, 3, 4} give 4 * 2 * 3 * 4 = 96 bytes.
    const size_t element = ElementSize(type);
    if (element == 0 || numDims < 0 || numDims > 32 || (numDims > 0 && dims == nullptr)) return nullptr;
    if (format < TMC_FORMAT_NCHW || format > TMC_FORMAT_ND) return nullptr;
    auto desc = std::make_unique<TensorDesc>();
    unsigned long size = element;
    for (int i = 0; i < numDims; ++i) {
        if (dims[i] < 0) return nullptr;
        const auto extent = static_cast<unsigned long>(dims[i]);
        // The division tests for overflow before the product is formed, since an unsigned product
        // would wrap silently. A zero extent skips the test to avoid dividing by zero, and it
        // makes the whole tensor 0 bytes.
        if (extent != 0 && size > std::numeric_limits<unsigned long>::max() / extent) return nullptr;
        size *= extent;
    }
    desc->size = size;
    // The handle is the record's own address, taken before the move into the map. Moving a
    // unique_ptr leaves the object where it is, so the address stays valid until the entry is
    // erased.
    auto *handle = reinterpret_cast<tmcTensorDesc *>(desc.get());
    std::lock_guard<std::mutex> lock(handleMutex_);
    descs_[handle] = std::move(desc);
    return handle;
}

// Looks the handle up instead of dereferencing it, so an unknown or already destroyed handle gives
// false and touches no memory through it.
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
    // An empty buffer may have a null address, but a null address with a size is refused. The
    // record notes the address and does not own the memory: destroying the buffer erases the
    // record alone.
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

// Setting a name again overwrites its earlier value. The name is checked before the handle, so a
// call with both wrong reports the parameter error.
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
    // emplace leaves an existing entry alone, so a second registration for the same operator fails
    // and the first function stays in force. To replace it, unregister it first.
    if (!compileFuncs_.emplace(opType, func).second) return TMC_ERROR_COMPILE_FUNC_REGISTERED;
    return TMC_SUCCESS;
}

int Runtime::UnregisterCompileFunc(const char *opType)
{
    if (opType == nullptr) return TMC_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(opMutex_);
    if (compileFuncs_.erase(opType) == 0) return TMC_ERROR_OP_NOT_REGISTERED;
    // The cached compilation goes with the function that made it. If it stayed, KernelFor would
    // find it and keep launching an operator that is no longer registered.
    compiled_.erase(opType);
    return TMC_SUCCESS;
}

// On success the kernel record holds the binary and its deallocator, and ReleaseKernels gives the
// memory back. On the parameter and file errors the deallocator is not called, so the binary stays
// with the caller. `shown` receives a note for the trace and may be null.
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
    // The id, the name and the kernel named in the file must all be the same string, and the
    // file's operator must be the one asked for. Kernels are keyed by that id, so KernelFor can
    // later trust the record's operator name.
    if (file->op != opType || file->kernel != kernelName || file->kernel != kernelId) {
        if (shown != nullptr) *shown = "file-holds=" + file->op + "/" + file->kernel;
        return TMC_ERROR_INVALID_FILE;
    }
    {
        // The lock covers the lookup and the insertion together, so of two threads creating the
        // same kernel exactly one stores its binary. The scope ends before the deallocator below
        // runs, which keeps caller code out of the lock.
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
    // The map is swapped out under the lock and the deallocators run after it, so a deallocator
    // that calls back into the runtime does not block on opMutex_. An execution still queued
    // shares its Kernel record, which therefore outlives this call, although its binary pointer is
    // cleared.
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
    // The handle must be the very context Compile put in place on this thread. This check has to
    // come before the cast below, which is valid only for a KernelDescContext.
    if (desc != tActiveKernelDesc) return TMC_ERROR_RT_INVALID_HANDLE;
    auto *context = reinterpret_cast<KernelDescContext *>(desc);
    std::lock_guard<std::mutex> lock(opMutex_);
    const auto it = kernels_.find(kernelId);
    if (it == kernels_.end()) return TMC_ERROR_KERNEL_NOT_FOUND;
    // The argument block must have exactly the size the kernel file declares, so the kernel has to
    // be created before a compile function can name it.
    if (argSize != it->second->file.argsSize) return TMC_ERROR_KERNEL_ARGS;
    // The arguments are copied into the context, so the compile function may free its own block
    // once this returns. A second call in the same compilation overwrites the first.
    context->set = true;
    context->result.kernelId = kernelId;
    context->result.blockDim = blockDim;
    const auto *bytes = static_cast<const uint8_t *>(args);
    context->result.args.assign(bytes, bytes + argSize);
    return TMC_SUCCESS;
}

// Runs the operator's compile function on the calling thread, collects what it passes to
// SetKernelArgs, and caches the result under the operator type. `out` is written only on success.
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
    // The previous context is saved and put back, so a compile function that itself triggers
    // another compilation finds its own description active again afterwards. The context lives on
    // this stack frame, so its handle is good only during the call.
    void *outer = tActiveKernelDesc;
    tActiveKernelDesc = &context;
    // No lock is held here: the compile function calls back into the runtime.
    const int rc = func(numInputs, inputs, numOutputs, outputs, attr, reinterpret_cast<tmcopKernelDesc *>(&context));
    tActiveKernelDesc = outer;
    // A nonzero answer from the compile function is passed on unchanged. An answer of success
    // without a successful SetKernelArgs call is still an error, because there would be no kernel
    // to launch.
    if (rc != 0) return rc;
    if (!context.set) return TMC_ERROR_KERNEL_ARGS;
    *out = std::make_shared<Compiled>(context.result);
    // Replaces the cached entry rather than editing it. An execution that already holds the
    // earlier Compiled keeps a consistent copy through its shared pointer.
    std::lock_guard<std::mutex> lock(opMutex_);
    compiled_[opType] = *out;
    return TMC_SUCCESS;
}

// Compiles even when a cached result exists, and so refreshes what the next Execute of this
// operator uses. The local result is discarded, since the lasting effect is the entry in
// compiled_.
int Runtime::UpdateParams(const char *opType, int numInputs, const tmcTensorDesc *const inputs[], int numOutputs,
                          const tmcTensorDesc *const outputs[], const tmcopAttr *attr)
{
    if (opType == nullptr || numInputs < 0 || numOutputs < 0 || (numInputs > 0 && inputs == nullptr) ||
        (numOutputs > 0 && outputs == nullptr)) {
        return TMC_ERROR_INVALID_PARAM;
    }
    {
        // The handles are checked in one pass under the lock, which is released before Compile
        // because the compile function may call TensorDescSize and take handleMutex_ itself. A
        // null attribute is allowed.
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

// One tensor of an execution: where its bytes are in device memory.
struct Runtime::Tensor {
    std::shared_ptr<Block> block;
    size_t offset = 0;
    unsigned long size = 0;
};

// What one execution takes: an amount of one of the device's links (bytes
// of its d2d link, or seconds of its compute), and the trace's note on it.
struct Runtime::Launch {
    Link *link = nullptr;
    double amount = 0;
    std::string detail;
};

// Finds what to launch: the cached compilation for the operator, or a fresh one, and then the
// kernel it names. The cache key is the operator type alone, so a hit does not call the compile
// function. `compiled` must come in empty, as it doubles as the flag for a miss.
int Runtime::KernelFor(const char *opType, int numInputs, const tmcTensorDesc *const inputDesc[], int numOutputs,
                       const tmcTensorDesc *const outputDesc[], const tmcopAttr *attr,
                       std::shared_ptr<Compiled> *compiled, std::shared_ptr<Kernel> *kernel)
{
    {
        std::lock_guard<std::mutex> lock(opMutex_);
        const auto it = compiled_.find(opType);
        if (it != compiled_.end()) *compiled = it->second;
    }
    if (!*compiled) {
        const int rc = Compile(opType, numInputs, inputDesc, numOutputs, outputDesc, attr, compiled);
        if (rc != 0) return rc;
    }
    std::lock_guard<std::mutex> lock(opMutex_);
    const auto it = kernels_.find((*compiled)->kernelId);
    // The compile function chose the kernel id freely, so the kernel's file must also belong to
    // this operator.
    if (it == kernels_.end() || it->second->file.op != opType) return TMC_ERROR_KERNEL_NOT_FOUND;
    *kernel = it->second;
    return TMC_SUCCESS;
}

// Resolves a descriptor and buffer pair to a block and offset. The buffer may be larger than the
// descriptor, but the tensor takes the descriptor's size. The returned Tensor shares ownership of
// the block.
int Runtime::DeviceTensor(const tmcTensorDesc *desc, const tmcDataBuffer *buffer, int device, Tensor *tensor) const
{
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
    // The address must fall in a device block on the stream's own device. Host memory and another
    // device's memory give the same error as an unknown address.
    if (!t.block || !t.block->IsDevice() || t.block->device() != device) return TMC_ERROR_RT_INVALID_HANDLE;
    // The buffer's declared size is the caller's word, so the tensor is also checked against the
    // room left in the block: at offset 40 of a 100-byte block, at most 60 bytes fit.
    if (descSize > t.block->size() - t.offset) return TMC_ERROR_RT_OUT_OF_RANGE;
    *tensor = t;
    return TMC_SUCCESS;
}

Runtime::Launch Runtime::MemoryLaunch(Device &device, const KernelFile &file, const Compiled &compiled,
                                      const std::vector<Tensor> &tensors, int numInputs)
{
    uint64_t bytes = 0;
    for (size_t i = 0; i < tensors.size(); ++i) {
        const bool isInput = i < static_cast<size_t>(numInputs);
        // The inputs come first in the vector, so the index tells the two groups apart. With two
        // inputs of 100 bytes and one output of 50, Input counts 200, Both counts 250, and the
        // remaining case counts the output's 50.
        if (file.traffic == KernelFile::Traffic::Both || isInput == (file.traffic == KernelFile::Traffic::Input)) {
            bytes += tensors[i].size;
        }
    }
    char detail[256];
    std::snprintf(detail, sizeof detail, "kernel=%s blocks=%u bytes=%" PRIu64, compiled.kernelId.c_str(),
                  compiled.blockDim, bytes);
    return {&device.d2d, static_cast<double>(bytes), detail};
}

int Runtime::ComputeLaunch(Device &device, const KernelFile &file, const Compiled &compiled,
                           const std::vector<Tensor> &tensors, Launch *launch)
{
    // The iteration count is read from one of the input tensors on the calling thread, while
    // Execute runs. It must therefore be in device memory before the call, not merely queued on
    // the stream. A count of zero or less is refused.
    const Tensor &counter = tensors[file.iterationsInput];
    if (counter.size < sizeof(int32_t)) return TMC_ERROR_KERNEL_ARGS;
    int32_t iterations = 0;
    counter.block->Read(counter.offset, &iterations, sizeof iterations);
    if (iterations <= 0) return TMC_ERROR_KERNEL_ARGS;
    const std::string vectorKey = "vector_" + file.dtype;
    auto peak = device.spec.peakOpsPerSecond.find(file.dtype);
    // A vector kernel uses the device's vector rate for its data type if the device lists one, and
    // otherwise falls back to the plain rate. With neither listed, the type counts as unsupported.
    if (file.kind == KernelFile::Kind::Vector && device.spec.peakOpsPerSecond.count(vectorKey) != 0) {
        peak = device.spec.peakOpsPerSecond.find(vectorKey);
    }
    if (peak == device.spec.peakOpsPerSecond.end()) return TMC_ERROR_RT_FEATURE_NOT_SUPPORT;
    // The product is formed in double, so large counts do not overflow an integer. Two blocks of
    // 1000 iterations at 500 operations make 1,000,000 operations, and a peak of 1e9 per second
    // turns that into 0.001 seconds of the compute link.
    const double ops = static_cast<double>(compiled.blockDim) * iterations * static_cast<double>(file.opsPerIteration);
    launch->link = &device.compute;
    launch->amount = ops / peak->second;
    char detail[256];
    std::snprintf(detail, sizeof detail, "kernel=%s blocks=%u iterations=%d ops=%.0f seconds=%.6f",
                  compiled.kernelId.c_str(), compiled.blockDim, iterations, ops, launch->amount);
    launch->detail = detail;
    return TMC_SUCCESS;
}

// Checks everything and works out the cost on the calling thread, then queues the timing on the
// stream and returns without waiting. Errors therefore come back from this call, not from the
// stream.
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
    std::shared_ptr<Kernel> kernel;
    if (const int rc = KernelFor(opType, numInputs, inputDesc, numOutputs, outputDesc, attr, &compiled, &kernel)) {
        return rc;
    }
    const KernelFile &file = kernel->file;
    if (numInputs != file.inputs || numOutputs != file.outputs) return TMC_ERROR_OP_SHAPE;

    // Every tensor must be device memory of the stream's device, as large as
    // its descriptor says.
    std::vector<Tensor> tensors(static_cast<size_t>(numInputs + numOutputs));
    for (int i = 0; i < numInputs; ++i) {
        if (const int rc = DeviceTensor(inputDesc[i], inputs[i], s->device(), &tensors[i])) return rc;
    }
    for (int i = 0; i < numOutputs; ++i) {
        if (const int rc = DeviceTensor(outputDesc[i], outputs[i], s->device(), &tensors[numInputs + i])) return rc;
    }

    Launch launch;
    if (file.kind == KernelFile::Kind::Memory) {
        launch = MemoryLaunch(*device, file, *compiled, tensors, numInputs);
    } else if (const int rc = ComputeLaunch(*device, file, *compiled, tensors, &launch)) {
        return rc;
    }
    if (shown != nullptr) *shown = launch.detail;

    Link *link = launch.link;
    const double amount = launch.amount;
    const double latency = device->spec.kernelLatencySeconds;
    // The queued work only takes time: it waits for the link to serve the amount, then for the
    // kernel latency, and writes no output bytes. runningKernels stays raised through both waits.
    // The captured kernel keeps its record alive until the work is done.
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

} // namespace tamrix::sim
