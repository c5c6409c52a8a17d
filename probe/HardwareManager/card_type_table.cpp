#include "card_type_table.h"

#include <cstdint>

namespace HardwareManager {

const char* const UNKNOWN_SERIES = "unknown series";

const std::vector<CardTypeInfo>& GetCardTypeTable()
{
    static const std::vector<CardTypeInfo> table = {
        {1, "Corvane 480-5200", "480-5200", 0, 64, "aarch64"},
        {0, "Corvane 480-5210", "480-5210", 0, 65, "aarch64"},
        {2, "Corvane 480 A2", "480-A2", 1, 50150, "noarch"},
        {4, "Corvane 260I-5200", "260-5200", 0, 200, "noarch"},
        {3, "Corvane 260I-5210", "260-5210", 0, 5, "noarch"},
        {30, "Corvane 260I Pro", "260I-Pro", 12, 171, "noarch"},
        {33, "Corvane 260I Duo", "260I-Duo", 12, 151, "noarch"},
        {34, "Corvane 260I A2", "260I-A2", 10, 164, "noarch"},
        {31, "Corvane 260V Pro", "260V-Pro", 12, 175, "noarch"},
        {32, "Corvane 260V", "260V", 12, 110, "noarch"},
        {5, "Corvane 260T-7400", "260-7400", 2, 1, "noarch"},
        {6, "Corvane 260T-7400", "260-7400", 3, 3, "noarch"},
        {7, "Corvane 260T Pro-7400", "260-7400", 5, 6, "noarch"},
        {8, "Tamrix 740 A", "720-7400", 2, 2, "aarch64"},
        {9, "Tamrix 740 B", "720-7400", 3, 33, "aarch64"},
        {10, "Tamrix 740 Pro A", "720-7400", 4, 39, "aarch64"},
        {11, "Tamrix 740 Pro B", "720-7400", 5, 40, "aarch64"},
        {12, "Tamrix 740 Premium A", "720-7400", 6, 36, "aarch64"},
        {13, "Tamrix 740 B1", "960-POD-A2", 7, 48, "noarch"},
        {14, "Tamrix 740 B2", "960-POD-A2", 8, 49, "noarch"},
        {15, "Tamrix 740 B3", "960-POD-A2", 9, 50, "noarch"},
        {16, "Tamrix 740 B4", "960-POD-A2", 10, 52, "noarch"},
        {17, "Tamrix 740 B1", "720-AX-A1", 7, 80, "noarch"},
        {18, "Tamrix 740 B2C", "720-AX-A1", 11, 81, "noarch"},
        {19, "Tamrix 740 B3", "720-AX-A1", 9, 83, "noarch"},
        {20, "Tamrix 740 B4", "720-AX-A1", 10, 82, "noarch"},
        {21, "Corvane 260T A2", "260T-A2", 7, 16, "noarch"},
        {22, "Corvane 260T A2", "260T-A2", 8, 19, "noarch"},
        {23, "Corvane 260T A2", "260T-A2", 9, 18, "noarch"},
        {24, "Corvane 260T A2", "260T-A2", 10, 17, "noarch"},
        {25, "Tamrix 740 A", "720-7410", 2, 2, "x86_64"},
        {26, "Tamrix 740 B", "720-7410", 3, 33, "x86_64"},
        {27, "Tamrix 740 Pro A", "720-7410", 4, 39, "x86_64"},
        {28, "Tamrix 740 Pro B", "720-7410", 5, 40, "x86_64"},
        {29, "Tamrix 740 Premium A", "720-7410", 6, 36, "x86_64"},
        {35, "Corvane 140-5200-EP", "140-5200-EP", 0, 4, "noarch"},
        {36, "Corvane 140-5200-RC", "140-5200-RC", 0, 1004, "aarch64"},
        {36, "Corvane 140-5200-RC", "140-5200-RC", 0, 3004, "noarch"},
        {39, "Corvane 140I SoC A1", "140I-SOC-A1", 12, 455, "noarch"},
        {37, "Corvane 140I DK A2", "140I-DK-A2", 1, 51100, "noarch"},
        {38, "Corvane 140I A2", "140I-A2", 1, 10100, "noarch"},
    };
    return table;
}

const std::vector<ChipTypeInfo>& GetChipTypeTable()
{
    static const std::vector<ChipTypeInfo> table = {
        {0, "Tamrix 520", "520", 2, 4, 4, "520 series"},
        {1, "Tamrix 520B", "520B", 1, 3, 1, "520 series"},
        {12, "Tamrix 520P", "520P", 8, 1, 4, "520P series"},
        {2, "Tamrix 740 A", "740A", 32, 2, 16, "740 series"},
        {3, "Tamrix 740 B", "740B", 30, 2, 16, "740 series"},
        {4, "Tamrix 740 Pro A", "740ProA", 32, 2, 16, "740 series"},
        {5, "Tamrix 740 Pro B", "740ProB", 30, 2, 16, "740 series"},
        {6, "Tamrix 740 Premium A", "740PreA", 32, 2, 16, "740 series"},
        {7, "Tamrix 740 B1", "740B1", 25, 1, 7, "740 series"},
        {8, "Tamrix 740 B2", "740B2", 24, 1, 7, "740 series"},
        {9, "Tamrix 740 B3", "740B3", 20, 1, 7, "740 series"},
        {10, "Tamrix 740 B4", "740B4", 20, 1, 7, "740 series"},
        {11, "Tamrix 740 B2C", "740B2C", 24, 1, 7, "740 series"},
        {12, "Tamrix 520P1", "520P", 10, 1, 4, "520P series"},
        {12, "Tamrix 520P2", "520P", 10, 1, 4, "520P series"},
        {12, "Tamrix 520P3", "520P", 8, 1, 4, "520P series"},
        {12, "Tamrix 520P4", "520P", 8, 1, 4, "520P series"},
        {12, "Tamrix 520P5", "520P", 8, 1, 4, "520P series"},
    };
    return table;
}

namespace {

template <typename Row, typename Match>
const Row* FindFirst(const std::vector<Row>& table, Match match)
{
    for (const Row& row : table) {
        if (match(row)) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

const CardTypeInfo* FindCardTypeRow(int cardType)
{
    return FindFirst(GetCardTypeTable(), [cardType](const CardTypeInfo& r) { return r.cardType == cardType; });
}

const CardTypeInfo* FindCardTypeRowByName(const std::string& cardName)
{
    return FindFirst(GetCardTypeTable(), [&cardName](const CardTypeInfo& r) { return r.cardName == cardName; });
}

const ChipTypeInfo* FindChipTypeRow(int chipType)
{
    return FindFirst(GetChipTypeTable(), [chipType](const ChipTypeInfo& r) { return r.chipType == chipType; });
}

const ChipTypeInfo* FindChipTypeRowByName(const std::string& chipName)
{
    return FindFirst(GetChipTypeTable(), [&chipName](const ChipTypeInfo& r) { return r.chipName == chipName; });
}

const CardTypeInfo* FindCardTypeRowByBoardId(int boardId, const std::string& machine)
{
    return FindFirst(GetCardTypeTable(), [boardId, &machine](const CardTypeInfo& r) {
        return r.boardId == boardId && (r.arch == "noarch" || r.arch == machine);
    });
}

bool Is520PVariantName(const std::string& chipName)
{
    constexpr char prefix[] = "Tamrix 520P";
    return chipName.compare(0, sizeof(prefix) - 1, prefix) == 0;
}

std::string GetSeriesNameByChipType(int chipType)
{
    const ChipTypeInfo* row = FindChipTypeRow(chipType);
    return row != nullptr ? row->seriesName : UNKNOWN_SERIES;
}

bool GetCardTypeByBoardIdRange(int boardId, int* cardType)
{
    constexpr uint32_t rangeStart = 10100;
    constexpr uint32_t rangeEnd = 99249;
    // Unsigned so that negative board ids fall outside the range.
    const uint32_t offset = static_cast<uint32_t>(boardId) - rangeStart;
    if (offset > rangeEnd - rangeStart || cardType == nullptr) {
        return false;
    }
    if (boardId >= 51100 && boardId <= 51149) {
        *cardType = 37;
    } else if (boardId >= 50150 && boardId <= 50249) {
        *cardType = 2;
    } else {
        *cardType = 38;
    }
    return true;
}

}  // namespace HardwareManager
