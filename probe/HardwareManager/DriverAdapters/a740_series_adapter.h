// Power and memory queries of the "740 series" chips; everything else is
// the common adapter's.
#ifndef TAMRIX_A740_SERIES_ADAPTER_H
#define TAMRIX_A740_SERIES_ADAPTER_H

#include "HardwareManager/DriverAdapters/common_adapter.h"

namespace HardwareManager {

class A740SeriesAdapter : public CommonAdapter {
public:
    ~A740SeriesAdapter() override = default;

    using CommonAdapter::GetChipRatedPower;
    int GetCardRealtimePower(int cardId, double* watts) override;
    int GetChipMemoryInfo(int chipId, ChipMemoryInfo* info) override;
    int GetChipRatedPower(int chipId, double* watts) override;
    int GetChipRealtimePower(int chipId, double* watts) override;
};

} // namespace HardwareManager

// The adapter singleton of the series.
HardwareManager::A740SeriesAdapter* CreateA740SeriesAdapter();

#endif
