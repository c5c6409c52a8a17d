// The adapter that serves every card through libzvcl.so, and the base of
// the series adapters.
//
// What it learns about the machine lives in process-wide caches built once
// on first use (card ids, chip locations, PCIe records, card/chip maps) and
// never invalidated while the process runs. Its operations are implemented
// in common_adapter*.cpp (common_adapter_internal.h says which is where).
#ifndef TAMRIX_COMMON_ADAPTER_H
#define TAMRIX_COMMON_ADAPTER_H

#include <atomic>
#include <string>
#include <vector>

#include "HardwareManager/driver_adapter_interface.h"

namespace HardwareManager {

// Where a logic chip sits: its card and the library's index within the card.
struct ChipLocation {
    int cardId = -1;
    int chipIdInCard = -1;
};

class CommonAdapter : public DriverAdapterInterface {
public:
    ~CommonAdapter() override = default;

    int CheckCardId(int cardId) override;
    int GetCardRealtimePower(int cardId, double* watts) override;
    int GetCardType(int cardId, int* cardType) override;
    int GetCardName(int cardType, std::string* name) override;
    int GetCardShortName(int cardType, std::string* shortName) override;
    int GetCardElabelInfo(int cardId, CardElabelInfo* info) override;
    int CheckChipId(int chipId) override;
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

    // The card type of the first table row named exactly name; 0x10000005 when none.
    int GetCardTypeByCardName(const std::string& name, int* cardType);
    // Fills name for the board ids with a fixed card name; leaves it otherwise.
    void GetCardNameByBoardId(const int& boardId, std::string* name);
    // The card type derived from the first chip that answers its board information.
    int GetCardTypeByDriverWay(int* cardType);
    // The card type guessed from the chip name of the card's chip 0.
    int GetDefaultCardType(int cardId, int* cardType);
};

// Builders of the caches: 0 once built (the unit's containers may then be
// read without a lock), else the failure's code (the next call builds again).
// The chip ids are those of the cards of the device lists, taken from the
// one reading of the driver's card list (ReadDriverCardList,
// cards_not_examined.h).
int InitChipIdList();
int InitPcieInfoList();
int InitCardChipMaps();

// Set by the power stress test: usage queries are then answered by
// background samplers (see GetChipUsage).
extern std::atomic<bool> UsageSamplingEnabled;
// Set when the library reported more free than total memory for a chip.
extern std::atomic<bool> MemoryUsageInvalid;

} // namespace HardwareManager

// The common adapter singleton.
HardwareManager::CommonAdapter* CreateCommonAdapter();

#endif
