// The device to host calculator ("D2HCalculator"): timed synchronous copies
// from device memory into host memory, on one or two threads (see
// single_chip_calculator.h). Figures in 10^9 bytes per second.
#ifndef TAMRIX_D2H_CALCULATOR_H
#define TAMRIX_D2H_CALCULATOR_H

#include "Middleware/Bandwidth2/single_chip_calculator.h"

namespace BandwidthCalculator {

class D2HCalculator : public SingleChipCalculator {
public:
    const std::string& GetClassName() const override;
    // 0, or 2 when the buffers of the size cannot be created.
    int SingleChipMemoryCopy(uint32_t size, BandwidthSampleBuffer& buffer) override;
    // Creates the buffers of a set in use: 0, or 2 after logging.
    int D2hCreateMemRT(BwMemCopyPara& para, uint32_t size);
};

// A new calculator of the class, owned by the caller.
Reflection::Object* CreateD2HCalculator();

} // namespace BandwidthCalculator

#endif
