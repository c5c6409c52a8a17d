// The records behind the runtime's handles, shared by the runtime's source
// files (runtime.h says which file holds what).
#pragma once

#include "runtime.h"

#include <chrono>
#include <thread>

namespace tamrix::sim {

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

// Waits out a copy's or a kernel's latency.
inline void SleepFor(double seconds)
{
    if (seconds <= 0) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace tamrix::sim
