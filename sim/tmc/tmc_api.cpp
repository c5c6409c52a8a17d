// libtamrixcl.so: the simulated NPU runtime and operator library. The
// runtime itself lives in the shared simulator core (runtime.h); this file
// checks arguments, applies the fault rules and traces every call.
#include "runtime.h"
#include "sim.h"
#include "tamrix_platform_abi.h"

#include <unistd.h>

#include <cstring>

using tamrix::sim::Arg;
using tamrix::sim::Call;
using tamrix::sim::Format;
using tamrix::sim::RunCall;
using tamrix::sim::Runtime;
using tamrix::sim::RunValueCall;
using tamrix::sim::Scope;
using tamrix::sim::Shown;
using tamrix::sim::Sim;

namespace {

// Looks the runtime up on each use, because Sim::Reload replaces the object and a kept reference
// would dangle.
Runtime &RT()
{
    return Sim::Get().runtime();
}

// Calls that act on the thread's current device.
Scope Current()
{
    // Evaluated while the arguments are built, before RunTraced checks for a machine; that works
    // because Load builds a runtime in either case. A device rule is therefore matched against the
    // device current before the call.
    return Scope::Device(RT().CurrentDevice());
}

// Runtime calls need tmcInit first.
template <typename Body> int RtCall(const char *function, std::initializer_list<Arg> args, Scope scope, Body body)
{
    // The tmcInit test sits inside the body, so a refused call is traced too. A missing machine
    // and a firing fault rule are handled before the body runs and answer even without tmcInit.
    return RunCall(function, args, scope, TMC_ERROR_RT_INTERNAL, [&](Call &call) -> int {
        if (!RT().Initialized()) return TMC_ERROR_UNINITIALIZE;
        return body(call);
    });
}

// tmcopExecute and tmcopExecuteV2: the same execution, traced under its own name.
int Execute(const char *function, const char *op_type, int num_inputs, const tmcTensorDesc *const input_desc[],
            const tmcDataBuffer *const inputs[], int num_outputs, const tmcTensorDesc *const output_desc[],
            const tmcDataBuffer *const outputs[], const tmcopAttr *attr, void *stream)
{
    return RtCall(function, {op_type, num_inputs, num_outputs, attr, stream}, Current(), Shown([&](std::string *shown) {
                      return RT().Execute(op_type, num_inputs, input_desc, inputs, num_outputs, output_desc, outputs,
                                          attr, stream, shown);
                  }));
}

std::string ShowPointer(const void *const &p)
{
    return p != nullptr ? "ptr" : "null";
}

// Round-to-nearest-even conversion of an IEEE single to half precision.
unsigned short FloatToHalf(float value)
{
    uint32_t x = 0;
    std::memcpy(&x, &value, sizeof x);
    const uint32_t sign = (x >> 16) & 0x8000u;
    const uint32_t exponent = (x >> 23) & 0xFFu;
    uint32_t mantissa = x & 0x7FFFFFu;
    if (exponent == 0xFF) { // infinity stays infinity, NaN stays a quiet NaN
        // The 0x200 bit keeps a NaN a NaN: with a mantissa of 1 the shift alone gives 0, and the
        // result would be 0x7C00, infinity.
        return static_cast<unsigned short>(sign | 0x7C00u | (mantissa != 0 ? 0x200u | (mantissa >> 13) : 0));
    }
    // Changes the exponent bias from 127 to 15: 1.0 has exponent 127, so e = 15 and the result is
    // 0x3C00.
    const int e = static_cast<int>(exponent) - 127 + 15;
    if (e >= 31) return static_cast<unsigned short>(sign | 0x7C00u); // too large: infinity
    if (e <= 0) {                                                    // subnormal half, or zero
        // Below 2^-25, half of the smallest subnormal, the value rounds to a zero that keeps its
        // sign. Zero and subnormal singles leave here too, with e = -112.
        if (e < -10) return static_cast<unsigned short>(sign);
        // Makes the implicit leading one explicit, as a subnormal half has none.
        mantissa |= 0x800000u;
        // At e = 0 the shift is 14: 2^-15 gives 0x800000 >> 14 = 0x200, which is 512 steps of
        // 2^-24. Each lower exponent shifts one bit further, up to 24 at e = -10.
        const unsigned shift = static_cast<unsigned>(14 - e);
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        // A tie goes to the even neighbour: exactly 2^-25 gives half = 0 and stays zero. A carry
        // out of 0x3FF gives 0x400, the smallest normal half, so it needs no case of its own.
        if (rest > halfway || (rest == halfway && (half & 1u) != 0)) ++half;
        return static_cast<unsigned short>(sign | half);
    }
    // Example: 0.1 has e = 11 and mantissa 0x4CCCCD; 11 << 10 is 0x2C00, the shifted mantissa
    // 0x266, together 0x2E66. The 13 bits dropped are 0xCCD, less than the halfway mark 0x1000, so
    // nothing is added.
    uint32_t half = sign | static_cast<uint32_t>(e) << 10 | mantissa >> 13;
    const uint32_t rest = mantissa & 0x1FFFu;
    // 65520 lies halfway between 65504 (0x7BFF) and the next step; 0x7BFF is odd, so it becomes
    // 0x7C00, infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u) != 0)) ++half; // a carry may reach infinity: right
    return static_cast<unsigned short>(half);
}

} // namespace

extern "C" {

int tmcInit(const char *config_path)
{
    // Uses RunCall, since RtCall would refuse a call made before initialisation. With no scope, a
    // fault rule that names a card, chip or device does not apply.
    return RunCall("tmcInit", {config_path}, Scope::None(), TMC_ERROR_RT_INTERNAL, Shown([&](std::string *shown) {
                       if (config_path != nullptr && access(config_path, R_OK) != 0) return TMC_ERROR_INVALID_FILE;
                       return RT().Init(shown);
                   }));
}

int tmcFinalize(void)
{
    // Also without the tmcInit test, so the runtime itself decides what a call before
    // initialisation gets.
    return RunCall("tmcFinalize", {}, Scope::None(), TMC_ERROR_RT_INTERNAL,
                   Shown([&](std::string *shown) { return RT().Finalize(shown); }));
}

int tmcrtGetRunMode(tmcrtRunMode *run_mode)
{
    return RtCall("tmcrtGetRunMode", {run_mode}, Current(), [&](Call &call) {
        // Checked in the body rather than before it, so that the refusal appears in the trace.
        if (run_mode == nullptr) return TMC_ERROR_INVALID_PARAM;
        *run_mode = call.machine().runMode;
        call.Note(Format("run_mode=%d", *run_mode));
        return TMC_SUCCESS;
    });
}

int tmcrtSetDevice(int device_id)
{
    // The scope is the device asked for, not the current one: a rule for device 1 hits the call
    // that switches to it from device 0.
    return RtCall("tmcrtSetDevice", {device_id}, Scope::Device(device_id),
                  [&](Call &) { return RT().SetDevice(device_id); });
}

int tmcrtResetDevice(int device_id)
{
    return RtCall("tmcrtResetDevice", {device_id}, Scope::Device(device_id),
                  [&](Call &) { return RT().ResetDevice(device_id); });
}

int tmcrtSetDeviceWithoutTsdVXX(int device_id)
{
    // Does the same as tmcrtSetDevice, but under its own name, so a fault rule for one does not
    // hit the other.
    return RtCall("tmcrtSetDeviceWithoutTsdVXX", {device_id}, Scope::Device(device_id),
                  [&](Call &) { return RT().SetDevice(device_id); });
}

int tmcrtResetDeviceWithoutTsdVXX(int device_id)
{
    return RtCall("tmcrtResetDeviceWithoutTsdVXX", {device_id}, Scope::Device(device_id),
                  [&](Call &) { return RT().ResetDevice(device_id); });
}

int tmcrtMalloc(void **dev_ptr, unsigned long size, tmcrtMemMallocPolicy policy)
{
    return RtCall("tmcrtMalloc", {dev_ptr, size, policy}, Current(), Shown([&](std::string *shown) {
                      // The range test relies on these two being the lowest and highest policy
                      // values. Past it the policy has no further effect: Malloc does not receive
                      // it, and it shows in the trace as an argument.
                      if (policy < TMCRT_MEM_MALLOC_HUGE_FIRST || policy > TMCRT_MEM_MALLOC_NORMAL_ONLY) {
                          return TMC_ERROR_INVALID_PARAM;
                      }
                      return RT().Malloc(dev_ptr, size, shown);
                  }));
}

int tmcrtMallocHost(void **host_ptr, unsigned long size)
{
    return RtCall("tmcrtMallocHost", {host_ptr, size}, Current(),
                  Shown([&](std::string *shown) { return RT().MallocHost(host_ptr, size, shown); }));
}

int tmcrtFree(void *dev_ptr)
{
    // The pointer is described while the arguments are built, so before Free runs and while the
    // runtime can still look the block up. The flag tells this call from tmcrtFreeHost, which
    // passes true.
    return RtCall("tmcrtFree", {Arg::Raw(RT().Describe(dev_ptr))}, Current(),
                  Shown([&](std::string *shown) { return RT().Free(dev_ptr, false, shown); }));
}

int tmcrtFreeHost(void *host_ptr)
{
    return RtCall("tmcrtFreeHost", {Arg::Raw(RT().Describe(host_ptr))}, Current(),
                  Shown([&](std::string *shown) { return RT().Free(host_ptr, true, shown); }));
}

int tmcrtMemset(void *dev_ptr, unsigned long dest_max, int value, unsigned long count)
{
    // The synchronous form passes no stream and false; tmcrtMemsetAsync shares the method and
    // passes its stream and true.
    return RtCall("tmcrtMemset", {Arg::Raw(RT().Describe(dev_ptr)), dest_max, value, count}, Current(),
                  [&](Call &) { return RT().Memset(dev_ptr, dest_max, value, count, nullptr, false); });
}

int tmcrtMemsetAsync(void *dev_ptr, unsigned long dest_max, int value, unsigned long count, void *stream)
{
    return RtCall("tmcrtMemsetAsync", {Arg::Raw(RT().Describe(dev_ptr)), dest_max, value, count, stream}, Current(),
                  [&](Call &) { return RT().Memset(dev_ptr, dest_max, value, count, stream, true); });
}

int tmcrtMemcpy(void *dst, unsigned long dest_max, const void *src, unsigned long count, tmcrtMemcpyKind kind)
{
    return RtCall("tmcrtMemcpy", {Arg::Raw(RT().Describe(dst)), dest_max, Arg::Raw(RT().Describe(src)), count, kind},
                  Current(),
                  [&](Call &) { return RT().Memcpy(dst, dest_max, src, count, kind, nullptr, false, nullptr); });
}

int tmcrtMemcpyAsync(void *dst, unsigned long dest_max, const void *src, unsigned long count, tmcrtMemcpyKind kind,
                     void *stream)
{
    return RtCall(
        "tmcrtMemcpyAsync", {Arg::Raw(RT().Describe(dst)), dest_max, Arg::Raw(RT().Describe(src)), count, kind, stream},
        Current(), [&](Call &) { return RT().Memcpy(dst, dest_max, src, count, kind, stream, true, nullptr); });
}

int tmcrtCreateStream(void **stream)
{
    return RtCall("tmcrtCreateStream", {stream}, Current(), [&](Call &) { return RT().CreateStream(stream); });
}

int tmcrtDestroyStream(void *stream)
{
    return RtCall("tmcrtDestroyStream", {stream}, Current(), [&](Call &) { return RT().DestroyStream(stream); });
}

int tmcrtSynchronizeStream(void *stream)
{
    return RtCall("tmcrtSynchronizeStream", {stream}, Current(),
                  [&](Call &) { return RT().SynchronizeStream(stream); });
}

int tmcrtCreateEvent(void **event)
{
    return RtCall("tmcrtCreateEvent", {event}, Current(), [&](Call &) { return RT().CreateEvent(event); });
}

int tmcrtDestroyEvent(void *event)
{
    return RtCall("tmcrtDestroyEvent", {event}, Current(), [&](Call &) { return RT().DestroyEvent(event); });
}

int tmcrtRecordEvent(void *event, void *stream)
{
    return RtCall("tmcrtRecordEvent", {event, stream}, Current(),
                  [&](Call &) { return RT().RecordEvent(event, stream); });
}

int tmcrtResetEvent(void *event, void *stream)
{
    return RtCall("tmcrtResetEvent", {event, stream}, Current(),
                  [&](Call &) { return RT().ResetEvent(event, stream); });
}

int tmcrtEventElapsedTime(float *ms, void *start, void *end)
{
    return RtCall("tmcrtEventElapsedTime", {ms, start, end}, Current(), [&](Call &call) {
        const int rc = RT().EventElapsedTime(ms, start, end);
        // *ms is read on success alone, as after an error the pointer may be null or the value
        // unset.
        if (rc == TMC_SUCCESS) call.Note(Format("ms=%.3f", static_cast<double>(*ms)));
        return rc;
    });
}

unsigned short tmcFloatToFloat16(float value)
{
    // A pure conversion, called once per tensor element: traced (and
    // subject to the fault rules) only when a fault rule names it.
    Sim &sim = Sim::Get();
    // HasFaultRule takes no lock and ignores the device scope, so a rule for another device also
    // leads to the traced path. A missing machine takes that path as well, which notes
    // machine-error and answers 0.
    if (sim.machine() != nullptr && !sim.HasFaultRule("tmcFloatToFloat16")) return FloatToHalf(value);
    // A firing rule answers 0 here; its own result value is dropped by RunValueCall.
    return RunValueCall<unsigned short>(
        "tmcFloatToFloat16", {value}, Current(), 0, [&](Call &) { return FloatToHalf(value); },
        [](const unsigned short &v) { return Format("0x%04x", v); });
}

tmcTensorDesc *tmcCreateTensorDesc(tmcDataType data_type, int num_dims, const long *dims, tmcFormat format)
{
    std::string shape;
    // Runs before the runtime has checked anything, so the loop itself guards against null dims
    // and a negative count, and stops at 32 entries. The cap shortens the traced text alone; the
    // runtime gets num_dims unchanged. Dims 2 and 3 show as [2x3].
    for (int i = 0; dims != nullptr && i < num_dims && i < 32; ++i)
        shape += (i ? "x" : "") + std::to_string(dims[i]);
    // Goes to RunValueCall directly, so the tmcInit test does not apply; the other descriptor,
    // buffer and attribute calls below skip it too.
    return RunValueCall<tmcTensorDesc *>(
        "tmcCreateTensorDesc", {data_type, num_dims, Arg::Raw("[" + shape + "]"), format}, Current(), nullptr,
        [&](Call &) { return RT().CreateTensorDesc(data_type, num_dims, dims, format); },
        [](tmcTensorDesc *const &p) { return ShowPointer(p); });
}

void tmcDestroyTensorDesc(const tmcTensorDesc *desc)
{
    // The function returns nothing, so the bool exists for the trace. A fault or a missing machine
    // also shows invalid-handle, with a note that tells the cases apart.
    RunValueCall<bool>(
        "tmcDestroyTensorDesc", {desc}, Current(), false, [&](Call &) { return RT().DestroyTensorDesc(desc); },
        [](const bool &ok) { return ok ? "ok" : "invalid-handle"; });
}

unsigned long tmcGetTensorDescSize(const tmcTensorDesc *desc)
{
    return RunValueCall<unsigned long>(
        "tmcGetTensorDescSize", {desc}, Current(), 0,
        [&](Call &) {
            unsigned long size = 0;
            return RT().TensorDescSize(desc, &size) ? size : 0;
        },
        [](const unsigned long &v) { return std::to_string(v); });
}

tmcDataBuffer *tmcCreateDataBuffer(void *data, unsigned long size)
{
    return RunValueCall<tmcDataBuffer *>(
        "tmcCreateDataBuffer", {Arg::Raw(RT().Describe(data)), size}, Current(), nullptr,
        [&](Call &) { return RT().CreateDataBuffer(data, size); },
        [](tmcDataBuffer *const &p) { return ShowPointer(p); });
}

int tmcDestroyDataBuffer(const tmcDataBuffer *data_buffer)
{
    return RunCall("tmcDestroyDataBuffer", {data_buffer}, Current(), TMC_ERROR_RT_INTERNAL,
                   [&](Call &) { return RT().DestroyDataBuffer(data_buffer); });
}

tmcopAttr *tmcopCreateAttr(void)
{
    return RunValueCall<tmcopAttr *>(
        "tmcopCreateAttr", {}, Current(), nullptr, [&](Call &) { return RT().CreateAttr(); },
        [](tmcopAttr *const &p) { return ShowPointer(p); });
}

void tmcopDestroyAttr(const tmcopAttr *attr)
{
    RunValueCall<bool>(
        "tmcopDestroyAttr", {attr}, Current(), false, [&](Call &) { return RT().DestroyAttr(attr); },
        [](const bool &ok) { return ok ? "ok" : "invalid-handle"; });
}

int tmcopSetAttrInt(tmcopAttr *attr, const char *name, long value)
{
    return RunCall("tmcopSetAttrInt", {attr, name, value}, Current(), TMC_ERROR_RT_INTERNAL,
                   [&](Call &) { return RT().SetAttrInt(attr, name, value); });
}

int tmcopRegisterCompileFunc(const char *op_type, tmcopCompileFunc func)
{
    // A function pointer does not convert to const void * by itself; the cast selects the Arg that
    // shows ptr or null.
    return RtCall("tmcopRegisterCompileFunc", {op_type, reinterpret_cast<const void *>(func)}, Current(),
                  [&](Call &) { return RT().RegisterCompileFunc(op_type, func); });
}

int tmcopUnregisterCompileFunc(const char *op_type)
{
    return RtCall("tmcopUnregisterCompileFunc", {op_type}, Current(),
                  [&](Call &) { return RT().UnregisterCompileFunc(op_type); });
}

int tmcopCreateKernel(const char *op_type, const char *kernel_id, const char *kernel_name, void *bin_data, int bin_size,
                      tmcEngineType engine_type, tmcopKernelDeallocator deallocator)
{
    // engine_type is traced but not passed on to the runtime.
    return RtCall(
        "tmcopCreateKernel",
        {op_type, kernel_id, kernel_name, bin_data, bin_size, engine_type, reinterpret_cast<const void *>(deallocator)},
        Current(), Shown([&](std::string *shown) {
            return RT().CreateKernel(op_type, kernel_id, kernel_name, bin_data, bin_size, deallocator, shown);
        }));
}

int tmcopSetKernelArgs(tmcopKernelDesc *kernel_desc, const char *kernel_id, unsigned int block_dim, const void *args,
                       unsigned int arg_size)
{
    return RtCall("tmcopSetKernelArgs", {kernel_desc, kernel_id, block_dim, args, arg_size}, Current(),
                  [&](Call &) { return RT().SetKernelArgs(kernel_desc, kernel_id, block_dim, args, arg_size); });
}

int tmcopUpdateParams(const char *op_type, int num_inputs, const tmcTensorDesc *const input_desc[], int num_outputs,
                      const tmcTensorDesc *const output_desc[], const tmcopAttr *attr)
{
    return RtCall("tmcopUpdateParams", {op_type, num_inputs, num_outputs, attr}, Current(), [&](Call &) {
        return RT().UpdateParams(op_type, num_inputs, input_desc, num_outputs, output_desc, attr);
    });
}

int tmcopExecute(const char *op_type, int num_inputs, const tmcTensorDesc *const input_desc[],
                 const tmcDataBuffer *const inputs[], int num_outputs, const tmcTensorDesc *const output_desc[],
                 tmcDataBuffer *const outputs[], const tmcopAttr *attr, void *stream)
{
    return Execute("tmcopExecute", op_type, num_inputs, input_desc, inputs, num_outputs, output_desc, outputs, attr,
                   stream);
}

int tmcopExecuteV2(const char *op_type, int num_inputs, tmcTensorDesc *input_desc[], tmcDataBuffer *inputs[],
                   int num_outputs, tmcTensorDesc *output_desc[], tmcDataBuffer *outputs[], tmcopAttr *attr,
                   void *stream)
{
    // The arrays gain const on the way into Execute, which is how both variants can share it.
    return Execute("tmcopExecuteV2", op_type, num_inputs, input_desc, inputs, num_outputs, output_desc, outputs, attr,
                   stream);
}

} // extern "C"
