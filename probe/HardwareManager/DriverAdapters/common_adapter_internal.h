// What the common adapter's source files share, and nothing else includes:
// the process-wide caches with their builders (common_adapter_caches.cpp),
// the board-id and board-information caches of the card-type detection, and
// the size of the library's error texts.
//
//   common_adapter.cpp          lists, card-type detection, device health and
//                               error codes, PCIe configuration
//   common_adapter_caches.cpp   the caches and their builders
//   common_adapter_names.cpp    names, CPU counts, labels and topology
//   common_adapter_sensors.cpp  sensors, chip health, errors, ECC, power and usage
#ifndef TAMRIX_COMMON_ADAPTER_INTERNAL_H
#define TAMRIX_COMMON_ADAPTER_INTERNAL_H

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "tamrix_platform_abi.h"

#include "HardwareManager/DriverAdapters/common_adapter.h"

namespace HardwareManager {

// Bytes of an error text the library writes.
constexpr int ERROR_TEXT_SIZE = 48;

// The process-wide caches. Each builder fills its containers under the
// builders' lock and publishes them by setting `built` (release); a reader
// that sees `built` (acquire) reads the finished containers without a lock.
struct ChipLocationCache {
    std::atomic<bool> built{false};
    std::map<int, ChipLocation> locations;
    void Clear() { locations.clear(); }
};

struct PcieInfoCache {
    std::atomic<bool> built{false};
    std::map<int, zvcl_pcie_info_all> records;
    void Clear() { records.clear(); }
};

struct CardChipCache {
    std::atomic<bool> built{false};
    std::map<int, int> chipToCard;
    std::map<int, std::vector<int>> cardToChips;
    std::map<int, int> chipPositions;
    void Clear()
    {
        chipToCard.clear();
        cardToChips.clear();
        chipPositions.clear();
    }
};

extern ChipLocationCache g_chipLocations;
extern PcieInfoCache g_pcieInfo;
extern CardChipCache g_cardChipMaps;

// Taken after the builders' lock, never before it.
extern std::mutex BoardIdMutex;

// Board id and board information per (card id, chip id in card), asked of
// the library once and kept when the query succeeds. The board-id cache is
// used with BoardIdMutex held by the caller; the board-info cache takes it.
int GetBoardIdCached(int cardId, int chipIdInCard, int* boardId);
int GetBoardInfoCached(int cardId, int chipIdInCard, zvcl_board_info* info);

// The record of a failed PCIe query, naming the chip.
void LogPcieQueryFailure(int cardId, int chipIdInCard, int ret);

} // namespace HardwareManager

#endif
