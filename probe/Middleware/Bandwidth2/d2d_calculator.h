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
    // when no copy succeeded.
    int SingleChipMemoryCopy(uint32_t size, BandwidthSampleBuffer& buffer) override;

    // One timed copy inside the device with its read-back check: 0 with the
    // milliseconds, or 2. Everything it creates is released.
    int D2DMemmoryCopy(uint32_t size, float* milliseconds);
    int CreateEventAndStream(void** stream);
    int GetD2DCopyTime(void* source, void* destination, void* stream, uint32_t size, float* milliseconds);
    // True when the copy's destination, read back, holds 'a' at both ends.
    bool CheckData(void* host, void* device, uint32_t size, void* stream);
    void FreeTmcEvent(void* stream);
    void ReleaseMem(void* host, void* source, void* destination);
    // Appends the sample of one copy of size bytes that took milliseconds.
    static void AddD2DSample(uint32_t size, float milliseconds, BandwidthSampleBuffer& buffer);
    // The kernel test: the best of up to five runs, ending early at the first
    // run above the card's threshold. 0; 2 for a card without a threshold or
    // a failed run.
    static int GetD2D6350BBandwidth(double* best, float* time, int cardType, int deviceId);
};

// A new calculator of the class, owned by the caller.
Reflection::Object* CreateD2DCalculator();

} // namespace BandwidthCalculator

#endif
