// The built-in tables of card models and chip models, and the lookups over them.
//
// A card type (0-39, 40 = not determined) and a chip type (0-12, 13 = not
// determined), both named in card_types.h, key these tables. Keys repeat;
// every lookup takes the first matching row in table order.
#ifndef TAMRIX_CARD_TYPE_TABLE_H
#define TAMRIX_CARD_TYPE_TABLE_H

#include <string>
#include <vector>

#include "HardwareManager/card_types.h"

namespace HardwareManager {

struct CardTypeInfo {
    int cardType;
    std::string cardName;
    std::string shortName;
    int chipType;
    int boardId;
    std::string arch; // "aarch64", "x86_64" or "noarch"
};

struct ChipTypeInfo {
    int chipType;
    std::string chipName;
    std::string chipShortName;
    int aiCoreCount;
    int cpuCountB; // control CPUs
    int cpuCountA; // AI CPUs
    std::string seriesName;
};

extern const char* const UNKNOWN_SERIES; // "unknown series"

// The card-type table, 41 rows, and the chip-type table, 18 rows.
const std::vector<CardTypeInfo>& GetCardTypeTable();
const std::vector<ChipTypeInfo>& GetChipTypeTable();

// First row with the given key, or null.
const CardTypeInfo* FindCardTypeRow(int cardType);
const CardTypeInfo* FindCardTypeRowByName(const std::string& cardName);
const ChipTypeInfo* FindChipTypeRow(int chipType);
const ChipTypeInfo* FindChipTypeRowByName(const std::string& chipName);

// First card-type row whose board id equals boardId and whose architecture is
// "noarch" or equals machine (the machine field of uname). Null when none.
const CardTypeInfo* FindCardTypeRowByBoardId(int boardId, const std::string& machine);

// True when a chip name begins with "Tamrix 520P": such a device names its
// own 520P variant, whose core count and rated power follow the name.
bool Is520PVariantName(const std::string& chipName);

// The series name of the first chip-type row of chipType, else "unknown series".
std::string GetSeriesNameByChipType(int chipType);

// Board ids that encode a variant inside a range: 10100..99249 map to
// 37 (51100..51149), 2 (50150..50249) or 38 (the rest). Outside the range the
// answer is false and cardType is left as it is.
bool GetCardTypeByBoardIdRange(int boardId, int* cardType);

} // namespace HardwareManager

#endif
