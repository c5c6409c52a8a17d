// Wraps an adapter: every query either passes the library checks first
// (guarded), is only logged on failure (logged), or goes straight through
// (direct). No exception of an adapter leaves the decorator.
#ifndef TAMRIX_DRIVER_ADAPTER_DECORATOR_H
#define TAMRIX_DRIVER_ADAPTER_DECORATOR_H

#include "HardwareManager/driver_adapter_interface.h"

namespace HardwareManager {

// Implements the same interface as the adapter it wraps, so code that holds a
// DriverAdapterInterface can use either. It keeps no state besides the pointer: nothing is cached
// per object, and the outcome of the library check belongs to the process. A new query of the
// interface needs an override here, which must choose one of the three private helpers; calling
// the adapter directly would let its exceptions out and skip the null test.
class DriverAdapterDecorator final : public DriverAdapterInterface {
public:
    // The adapter is not owned; adapters live until the process ends.
    explicit DriverAdapterDecorator(DriverAdapterInterface* adapterValue) : adapter(adapterValue) {}

    int CheckCardId(int cardId) override;
    int GetCardRealtimePower(int cardId, double* watts) override;
    int GetCardType(int cardId, int* cardType) override;
    int GetCardName(int cardType, std::string* name) override;
    int GetCardShortName(int cardType, std::string* shortName) override;
    int GetCardElabelInfo(int cardId, CardElabelInfo* info) override;
    int CheckChipId(int chipId) override;
    // The form by chip type logs a failure, while the form by device id below returns it silently.
    int GetChipCPUInfo(int chipType, int* cpuCounts) override;
    int GetChipCPUInfo(const int& deviceId, int* cpuCounts) override;
    int GetChipName(int chipType, std::string* name) override;
    int GetChipName(const int& cardId, const int& chipIdInCard, std::string* name) override;
    int GetChipShortName(int chipType, std::string* shortName) override;
    int GetChipType(int chipId, int* chipType) override;
    int GetCardIdByChipId(int chipId, int* cardId) override;
    int GetCardChipIdByChipId(int chipId, int* chipIdInCard) override;
    int GetChipNoInCard(int chipId, int* chipNo) override;
    int GetChipVoltage(int chipId, double* volts) override;
    int GetChipTemperature(int chipId, double* celsius) override;
    int GetChipHealth(int chipId, unsigned int* health) override;
    int GetChipNetworkHealth(int chipId, zvcl_rdfx_detect_result* health) override;
    int GetDeviceHealth(int deviceId, int cardId, unsigned int* health) override;
    int GetDeviceErrorCode(int deviceId, int* errorCount, unsigned int* errorCodes) override;
    int GetDeviceErrorInfo(int deviceId, int cardId, const int* errorCode, char* text) override;
    int GetChipAICoreInfo(const int& chipType, const int& chipId, AICoreInfo* info) override;
    int GetChipFreq(int chipId, int frequencyType, unsigned int* frequency) override;
    int GetChipUsage(int chipId, int usageType, int* usage) override;
    int GetChipMemoryInfo(int chipId, ChipMemoryInfo* info) override;
    int GetChipRatedPower(int chipId, double* watts) override;
    int GetChipRatedPower(const std::string& chipName, double* watts) override;
    int GetChipRealtimePower(int chipId, double* watts) override;
    int GetChipSocDie(int chipId, ChipSocDie* die) override;
    int GetChipPcieCfgInfo(int chipId, ChipPcieCfgInfo* info) override;
    int GetPCIeId(int chipId, ChipPcieId* pcieId) override;
    int ListCardIds(std::vector<int>* cardIds) override;
    int ListChipIds(std::vector<int>* chipIds) override;
    int ListChips(int cardId, std::vector<int>* chipIds) override;
    int ListChipErrors(int chipId, std::vector<ChipErrorInfo>* errors) override;
    int ListChipEccInfo(int chipId, std::vector<TpbEccDetailInfo>* eccInfo) override;
    int GetChipInfoOnCardByDeviceId(const int& deviceId, int* cardId, unsigned int* chipIdInCard) override;
    int GetDevicesOnCardByDeviceId(const int& deviceId, std::vector<int>* deviceIds) override;

    // May be null, in which case queries that get as far as the adapter answer HW_NO_ADAPTER. The
    // pointer is const, so a decorator serves one adapter for life and cannot be assigned to. A
    // call made through this public member bypasses the checks, the logging and the exception
    // handling.
    DriverAdapterInterface* const adapter;

private:
    // Defined in the .cpp file, which is enough because only the methods there use these
    // templates; a use from an inline method in this header would find no definition in other
    // files.
    template <typename Call> int Guarded(Call&& call);
    template <typename Call> int Logged(Call&& call);
    // The innermost step, which the other two end in, so the null test and the exception handling
    // apply at every level.
    template <typename Call> int Direct(Call&& call);
};

} // namespace HardwareManager

#endif
