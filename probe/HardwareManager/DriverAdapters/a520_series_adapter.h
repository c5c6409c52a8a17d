// Power and memory queries of the "520 series" chips; everything else is
// the common adapter's.
#ifndef TAMRIX_A520_SERIES_ADAPTER_H
#define TAMRIX_A520_SERIES_ADAPTER_H

#include "HardwareManager/DriverAdapters/common_adapter.h"

namespace HardwareManager {

class A520SeriesAdapter : public CommonAdapter {
public:
    ~A520SeriesAdapter() override = default;

    using CommonAdapter::GetChipRatedPower;
    int GetCardRealtimePower(int cardId, double* watts) override;
    int GetChipMemoryInfo(int chipId, ChipMemoryInfo* info) override;
    int GetChipRatedPower(int chipId, double* watts) override;
    int GetChipRealtimePower(int chipId, double* watts) override;
};

} // namespace HardwareManager

// The adapter singleton of the series.
HardwareManager::A520SeriesAdapter* CreateA520SeriesAdapter();

#endif
