// The one interface through which every card and chip question is asked.
//
// Every operation answers 0 on success and otherwise a HardwareResultCode
// (or the program's generic failure 2 where a device id does not resolve to
// its card); out-parameters are written on success only unless an operation
// says otherwise. Ids are the library's: card id, logic chip id (the
// "device id" of the commands), chip id in card (the library's per-card index).
#ifndef TAMRIX_DRIVER_ADAPTER_INTERFACE_H
#define TAMRIX_DRIVER_ADAPTER_INTERFACE_H

#include <string>
#include <vector>

#include "tamrix_platform_abi.h"

#include "HardwareManager/adapter_types.h"
#include "HardwareManager/hardware_result_code.h"

namespace HardwareManager {

class DriverAdapterInterface {
public:
    virtual ~DriverAdapterInterface() = default;

    virtual int CheckCardId(int cardId) = 0;
    virtual int GetCardRealtimePower(int cardId, double* watts) = 0;
    virtual int GetCardType(int cardId, int* cardType) = 0;
    virtual int GetCardName(int cardType, std::string* name) = 0;
    virtual int GetCardShortName(int cardType, std::string* shortName) = 0;
    virtual int GetCardElabelInfo(int cardId, CardElabelInfo* info) = 0;
    virtual int CheckChipId(int chipId) = 0;
    // cpuCounts[0] = AI CPU count, cpuCounts[1] = control CPU count.
    virtual int GetChipCPUInfo(int chipType, int* cpuCounts) = 0;
    virtual int GetChipCPUInfo(const int& deviceId, int* cpuCounts) = 0;
    virtual int GetChipName(int chipType, std::string* name) = 0;
    virtual int GetChipName(const int& cardId, const int& chipIdInCard, std::string* name) = 0;
    virtual int GetChipShortName(int chipType, std::string* shortName) = 0;
    virtual int GetChipType(int chipId, int* chipType) = 0;
    virtual int GetCardIdByChipId(int chipId, int* cardId) = 0;
    virtual int GetCardChipIdByChipId(int chipId, int* chipIdInCard) = 0;
    virtual int GetChipNoInCard(int chipId, int* chipNo) = 0;
    virtual int GetChipVoltage(int chipId, double* volts) = 0;
    virtual int GetChipTemperature(int chipId, double* celsius) = 0;
    virtual int GetChipHealth(int chipId, unsigned int* health) = 0;
    virtual int GetChipNetworkHealth(int chipId, zvcl_rdfx_detect_result* health) = 0;
    virtual int GetDeviceHealth(int deviceId, int cardId, unsigned int* health) = 0;
    // errorCodes must have room for 128 codes.
    virtual int GetDeviceErrorCode(int deviceId, int* errorCount, unsigned int* errorCodes) = 0;
    // text must have room for 48 bytes.
    virtual int GetDeviceErrorInfo(int deviceId, int cardId, const int* errorCode, char* text) = 0;
    virtual int GetChipAICoreInfo(const int& chipType, const int& chipId, AICoreInfo* info) = 0;
    virtual int GetChipFreq(int chipId, int frequencyType, unsigned int* frequency) = 0;
    virtual int GetChipUsage(int chipId, int usageType, int* usage) = 0;
    virtual int GetChipMemoryInfo(int chipId, ChipMemoryInfo* info) = 0;
    virtual int GetChipRatedPower(int chipId, double* watts) = 0;
    virtual int GetChipRatedPower(const std::string& chipName, double* watts) = 0;
    virtual int GetChipRealtimePower(int chipId, double* watts) = 0;
    virtual int GetChipSocDie(int chipId, ChipSocDie* die) = 0;
    virtual int GetChipPcieCfgInfo(int chipId, ChipPcieCfgInfo* info) = 0;
    virtual int GetPCIeId(int chipId, ChipPcieId* pcieId) = 0;
    virtual int ListCardIds(std::vector<int>* cardIds) = 0;
    virtual int ListChipIds(std::vector<int>* chipIds) = 0;
    virtual int ListChips(int cardId, std::vector<int>* chipIds) = 0;
    virtual int ListChipErrors(int chipId, std::vector<ChipErrorInfo>* errors) = 0;
    virtual int ListChipEccInfo(int chipId, std::vector<TpbEccDetailInfo>* eccInfo) = 0;
    virtual int GetChipInfoOnCardByDeviceId(const int& deviceId, int* cardId, unsigned int* chipIdInCard) = 0;
    virtual int GetDevicesOnCardByDeviceId(const int& deviceId, std::vector<int>* deviceIds) = 0;
};

// The two GetChipCPUInfo forms differ only in how the id is passed, so a
// plain call is ambiguous; these pick the form (dispatch stays virtual).
inline int GetChipCPUInfoByChipType(DriverAdapterInterface& adapter, int chipType, int* cpuCounts)
{
    using ByType = int (DriverAdapterInterface::*)(int, int*);
    return (adapter.*static_cast<ByType>(&DriverAdapterInterface::GetChipCPUInfo))(chipType, cpuCounts);
}

inline int GetChipCPUInfoOfDevice(DriverAdapterInterface& adapter, const int& deviceId, int* cpuCounts)
{
    using OfDevice = int (DriverAdapterInterface::*)(const int&, int*);
    return (adapter.*static_cast<OfDevice>(&DriverAdapterInterface::GetChipCPUInfo))(deviceId, cpuCounts);
}

} // namespace HardwareManager

#endif
