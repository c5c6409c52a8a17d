// Card and chip objects, the adapter factory and the free device queries.
//
// A Card or Chip is made from an id: its constructor checks that the id
// exists, determines the card or chip type and picks the decorated adapter
// of that type. Every query on the object then goes to that adapter. An
// object whose construction failed keeps the failing code in `status` and
// answers it from every query without touching the output.
#ifndef TAMRIX_CHIP_H
#define TAMRIX_CHIP_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HardwareManager/card_type_table.h"
#include "HardwareManager/device_limits.h"
#include "HardwareManager/driver_adapter_interface.h"

namespace HardwareManager {

using AdapterCreator = DriverAdapterInterface* (*)();

// Series name -> creator of that series' adapter singleton (four entries).
const std::map<std::string, AdapterCreator>& GetAdapterRegistry();

// A new decorator around the adapter serving the type, or empty when the
// type's series has no adapter. Unknown types get the common adapter.
std::shared_ptr<DriverAdapterInterface> CreateAdapterByCardType(int cardType);
std::shared_ptr<DriverAdapterInterface> CreateAdapterByChipType(int chipType);

class Card {
public:
    explicit Card(int cardId);

    int GetCardName(std::string* name) const;
    int GetCardShortName(std::string* shortName) const;
    int GetCardRealtimePower(double* watts) const;
    int GetCardElabelInfo(CardElabelInfo* info) const;
    int ListChips(std::vector<int>* chipIds) const;

    int cardId;
    int status = HW_GENERAL_FAILURE;
    int cardType = CARD_TYPE_UNKNOWN;
    std::shared_ptr<DriverAdapterInterface> adapter;
};

class Chip {
public:
    explicit Chip(int chipId);
    // The chip at position chipNumber of the card (see GetChipIdInCardByNo).
    Chip(int cardId, int chipNumber);

    int GetCardIdByChipId(int* cardId) const;
    int GetCardChipIdByChipId(int* chipIdInCard) const;
    int GetChipNoInCard(int* index) const;
    int GetChipShortName(std::string* shortName) const;
    int GetChipVoltage(double* volts) const;
    int GetChipTemperature(double* celsius) const;
    int GetChipHealth(unsigned int* health) const;
    int GetChipNetworkHealth(zvcl_rdfx_detect_result* health) const;
    int GetCardDeviceHealth(int deviceId, int cardId, unsigned int* health) const;
    int GetDeviceErrorCode(int deviceId, int* errorCount, unsigned int* errorCodes) const;
    int GetChipAICoreInfo(AICoreInfo* info) const;
    int GetChipMemoryUsage(int* usage) const;       // usage kind 1
    int GetChipAICoreUsage(int* usage) const;       // usage kind 2
    int GetChipControlCpuUsage(int* usage) const;   // usage kind 4
    int GetChipBandwidthUsage(int* usage) const;    // usage kind 5
    int GetChipFreq(unsigned int* frequency) const; // control CPU frequency
    int GetChipMemoryInfo(ChipMemoryInfo* info) const;
    int GetChipRealtimePower(double* watts) const;
    int GetChipSocDie(ChipSocDie* die) const;
    int GetChipPcieCfgInfo(ChipPcieCfgInfo* info) const;
    int GetPCIeId(ChipPcieId* pcieId) const;
    int ListChipErrors(std::vector<ChipErrorInfo>* errors) const;
    int ListChipEccInfo(std::vector<TpbEccDetailInfo>* eccInfo) const;

    // The name the device reports, else the chip-type table's name.
    int GetChipName(std::string* name) const;
    // cpuCounts[0] AI CPUs, cpuCounts[1] control CPUs: the device's
    // configuration, else the chip-type table's counts.
    int GetChipCPUInfo(int* cpuCounts) const;
    int GetChipRatedPower(double* watts) const;
    int GetChipSeriesName(std::string* series) const;
    int GetDeviceHealth(int cardId, unsigned int* health) const;
    int GetDeviceErrorInfo(int cardId, const int* errorCode, char* text) const;

    // Whether the chip id is on this machine: construction got past its id
    // check, so a non-zero status is a failed query (such as the chip type),
    // not an absent chip.
    bool IsPresent() const { return present; }

    int chipId;
    int status = HW_GENERAL_FAILURE;
    int chipType = CHIP_TYPE_UNKNOWN;
    std::shared_ptr<DriverAdapterInterface> adapter;

private:
    bool present = false;

    // The chip's number on its card; a failure is recorded in function's name.
    int IndexOnCard(const char* function, int* index) const;
};

// Free queries through a default adapter (0x10000001 when none exists).
int ListCards(std::vector<int>* cardIds);
// Appends one Card per listed id (also cards whose construction failed).
int ListCardObjects(std::vector<Card>* cards);
// Every chip id; 0x10000000 unless the list holds 1 to MAX_DEVICES ids.
int ListAllChips(std::vector<int>* chipIds);
// Replaces the vector's contents by one Chip per chip id.
int ListChipObjects(std::vector<Chip>* chips);
int GetCardName(int cardType, std::string* name);
int GetCardShortName(int cardType, std::string* shortName);
int GetChipInfoOnCardByDeviceId(const int& deviceId, int* cardId, int* chipNumber);
int GetDevicesOnCardByDeviceId(const int& deviceId, std::vector<int>* deviceIds);
// The card type of the first listed card (fallbackCardId when none is listed).
int QueryFirstCardType(int fallbackCardId, int* cardType);
// The type of the machine's first card, asked of the driver at every call:
// 0, 11 when no chip is listed (the output untouched), or the failing
// query's code. Two copies keep an earlier answer: the inventory's
// (InventoryFirstCardType, hardware_info.h) and the log rotation's
// CurrentCardType (Common/log_rotator.h), which the command-line parser sets
// because Common cannot ask.
int GetFirstCardType(int* cardType);
// The chip type of the first card's card-type row.
int GetFirstCardChipType(int fallbackCardId, int* chipType);

} // namespace HardwareManager

// The logic chip id at position chipNumber of the card, or -1.
int GetChipIdInCardByNo(int cardId, int chipNumber);

// Devices the driver counts but visibleCount does not show, added to or set
// in abnormalCount: 0, 0x10000003, 0x10000004 (counted from the card list),
// 0x10000008 or 0x10000009.
int DistinguishErrorDevice(int* abnormalCount, const int* visibleCount);

#endif
