// The host to device calculator ("H2DCalculator"): timed synchronous copies
// from host memory into device memory, on one or two threads (see
// single_chip_calculator.h). Figures in 10^9 bytes per second.
#ifndef TAMRIX_H2D_CALCULATOR_H
#define TAMRIX_H2D_CALCULATOR_H

#include "Middleware/Bandwidth2/single_chip_calculator.h"

namespace BandwidthCalculator {

class H2DCalculator : public SingleChipCalculator {
public:
    const std::string& GetClassName() const override;
    // 0, or 2 when the buffers of the size cannot be created.
    int SingleChipMemoryCopy(uint32_t size, BandwidthSampleBuffer& buffer) override;
    // Creates the buffers of a set in use: 0, or 2 after logging.
    int H2dCreateMemRT(BwMemCopyPara& para, uint32_t size);
};

// A new calculator of the class, owned by the caller.
Reflection::Object* CreateH2DCalculator();

} // namespace BandwidthCalculator

#endif
