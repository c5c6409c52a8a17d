// The device-to-device calculator ("D2DCalculator").
//
// On the bf16-capable training cards and the 520B family the device memory
// is measured by the copy kernel of d2d_6350b_bandwidth.h (best of up to five
// runs, one sample per size whatever the loop count); on every other card by
// timed runtime copies inside the device, whose time is halved before the
// figure is taken in 2^30 bytes per second.
#ifndef TAMRIX_D2D_CALCULATOR_H
#define TAMRIX_D2D_CALCULATOR_H

#include "Middleware/Bandwidth2/single_chip_calculator.h"

namespace BandwidthCalculator {

// Attempts of the kernel test per measurement.
constexpr int D2D_KERNEL_ATTEMPTS = 5;

class D2DCalculator : public SingleChipCalculator {
public:
    const std::string& GetClassName() const override;
    // loopCount copies of size bytes (or one kernel measurement). 0, or 2
    // when no copy succeeded; a copy or kernel given up (runtime_wait.h)
    // ends them with its code.
    int SingleChipMemoryCopy(uint32_t size, BandwidthSampleBuffer& buffer) override;

    // One timed copy inside the device with its read-back check: 0 with the
    // milliseconds, or 2. Everything it creates is released, unless a wait
    // was given up: its code is returned, the stream and buffers stay with
    // the runtime and leftToRuntime is set.
    int D2DMemmoryCopy(uint32_t size, float* milliseconds);
    int CreateEventAndStream(void** stream);
    // The copy timed on the host clock, run with its synchronisation on the
    // thread of a bounded call. 0, 2, or the code of the wait given up.
    int GetD2DCopyTime(void* source, void* destination, void* stream, uint32_t size, float* milliseconds);
    // 0 when the copy's destination, read back, holds 'a' at both ends; 2,
    // or the code of the read-back's wait given up.
    int CheckData(void* host, void* device, uint32_t size, void* stream);
    void FreeTmcEvent(void* stream);
    void ReleaseMem(void* host, void* source, void* destination);
    // Appends the sample of one copy of size bytes that took milliseconds.
    static void AddD2DSample(uint32_t size, float milliseconds, BandwidthSampleBuffer& buffer);
    // The kernel test: the best of up to five runs, ending early at the first
    // run above the card's threshold. 0; 2 for a card without a threshold or
    // a failed run; the code of a kernel given up (leftToRuntime is then set).
    int GetD2D6350BBandwidth(double* best, float* time, int cardType, int device);

private:
    // A bounded wait on the device (the work named for its message).
    RuntimeWait Wait(const char* work) const;
    // The result of a failed wait: its own code when it was given up (the
    // last-error record saying what timed out), else 2.
    static int Failed(int ret, const std::string& late);
};

// A new calculator of the class, owned by the caller.
Reflection::Object* CreateD2DCalculator();

} // namespace BandwidthCalculator

#endif
