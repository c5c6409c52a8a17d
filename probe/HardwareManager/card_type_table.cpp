/*
 * Holds the two constant tables that describe card types and chip types, and the lookups over them
 * by type, name or board id. All row lookups go through one linear search that returns the first
 * match, so the row order decides the answer wherever a key occurs more than once. They return a
 * pointer into the table, or null when nothing fits. Board ids can also be classified by numeric
 * range, which does not consult the tables at all.
 */
#include "card_type_table.h"

#include <cstdint>

namespace HardwareManager {

// The answer of GetSeriesNameByChipType() for a chip type without a row.
const char* const UNKNOWN_SERIES = "unknown series";

// The table is built on the first call and never changes afterwards, so row pointers stay valid
// until static objects are destroyed at exit.
const std::vector<CardTypeInfo>& GetCardTypeTable()
{
    // Neither card type nor board id is unique here. CARD_TYPE_140_5200_RC has two rows, for
    // boards 1004 and 3004, and the boards 2, 33, 36, 39 and 40 occur once for aarch64 and once
    // for x86_64. A new row that repeats a key must be placed with the first-match rule in mind.
    static const std::vector<CardTypeInfo> table = {
        {CARD_TYPE_480_5200, "Corvane 480-5200", "480-5200", CHIP_TYPE_520, 64, "aarch64"},
        {CARD_TYPE_480_5210, "Corvane 480-5210", "480-5210", CHIP_TYPE_520, 65, "aarch64"},
        {CARD_TYPE_480_A2, "Corvane 480 A2", "480-A2", CHIP_TYPE_520B, 50150, "noarch"},
        {CARD_TYPE_260I_5200, "Corvane 260I-5200", "260-5200", CHIP_TYPE_520, 200, "noarch"},
        {CARD_TYPE_260I_5210, "Corvane 260I-5210", "260-5210", CHIP_TYPE_520, 5, "noarch"},
        {CARD_TYPE_260I_PRO, "Corvane 260I Pro", "260I-Pro", CHIP_TYPE_520P, 171, "noarch"},
        {CARD_TYPE_260I_DUO, "Corvane 260I Duo", "260I-Duo", CHIP_TYPE_520P, 151, "noarch"},
        {CARD_TYPE_260I_A2, "Corvane 260I A2", "260I-A2", CHIP_TYPE_740B4, 164, "noarch"},
        {CARD_TYPE_260V_PRO, "Corvane 260V Pro", "260V-Pro", CHIP_TYPE_520P, 175, "noarch"},
        {CARD_TYPE_260V, "Corvane 260V", "260V", CHIP_TYPE_520P, 110, "noarch"},
        {CARD_TYPE_260T_7400_740A, "Corvane 260T-7400", "260-7400", CHIP_TYPE_740A, 1, "noarch"},
        {CARD_TYPE_260T_7400_740B, "Corvane 260T-7400", "260-7400", CHIP_TYPE_740B, 3, "noarch"},
        {CARD_TYPE_260T_PRO_7400, "Corvane 260T Pro-7400", "260-7400", CHIP_TYPE_740PRO_B, 6, "noarch"},
        {CARD_TYPE_720_7400_740A, "Tamrix 740 A", "720-7400", CHIP_TYPE_740A, 2, "aarch64"},
        {CARD_TYPE_720_7400_740B, "Tamrix 740 B", "720-7400", CHIP_TYPE_740B, 33, "aarch64"},
        {CARD_TYPE_720_7400_740PRO_A, "Tamrix 740 Pro A", "720-7400", CHIP_TYPE_740PRO_A, 39, "aarch64"},
        {CARD_TYPE_720_7400_740PRO_B, "Tamrix 740 Pro B", "720-7400", CHIP_TYPE_740PRO_B, 40, "aarch64"},
        {CARD_TYPE_720_7400_740PREMIUM_A, "Tamrix 740 Premium A", "720-7400", CHIP_TYPE_740PREMIUM_A, 36, "aarch64"},
        {CARD_TYPE_960_POD_A2_740B1, "Tamrix 740 B1", "960-POD-A2", CHIP_TYPE_740B1, 48, "noarch"},
        {CARD_TYPE_960_POD_A2_740B2, "Tamrix 740 B2", "960-POD-A2", CHIP_TYPE_740B2, 49, "noarch"},
        {CARD_TYPE_960_POD_A2_740B3, "Tamrix 740 B3", "960-POD-A2", CHIP_TYPE_740B3, 50, "noarch"},
        {CARD_TYPE_960_POD_A2_740B4, "Tamrix 740 B4", "960-POD-A2", CHIP_TYPE_740B4, 52, "noarch"},
        {CARD_TYPE_720_AX_A1_740B1, "Tamrix 740 B1", "720-AX-A1", CHIP_TYPE_740B1, 80, "noarch"},
        {CARD_TYPE_720_AX_A1_740B2C, "Tamrix 740 B2C", "720-AX-A1", CHIP_TYPE_740B2C, 81, "noarch"},
        {CARD_TYPE_720_AX_A1_740B3, "Tamrix 740 B3", "720-AX-A1", CHIP_TYPE_740B3, 83, "noarch"},
        {CARD_TYPE_720_AX_A1_740B4, "Tamrix 740 B4", "720-AX-A1", CHIP_TYPE_740B4, 82, "noarch"},
        {CARD_TYPE_260T_A2_740B1, "Corvane 260T A2", "260T-A2", CHIP_TYPE_740B1, 16, "noarch"},
        {CARD_TYPE_260T_A2_740B2, "Corvane 260T A2", "260T-A2", CHIP_TYPE_740B2, 19, "noarch"},
        {CARD_TYPE_260T_A2_740B3, "Corvane 260T A2", "260T-A2", CHIP_TYPE_740B3, 18, "noarch"},
        {CARD_TYPE_260T_A2_740B4, "Corvane 260T A2", "260T-A2", CHIP_TYPE_740B4, 17, "noarch"},
        {CARD_TYPE_720_7410_740A, "Tamrix 740 A", "720-7410", CHIP_TYPE_740A, 2, "x86_64"},
        {CARD_TYPE_720_7410_740B, "Tamrix 740 B", "720-7410", CHIP_TYPE_740B, 33, "x86_64"},
        {CARD_TYPE_720_7410_740PRO_A, "Tamrix 740 Pro A", "720-7410", CHIP_TYPE_740PRO_A, 39, "x86_64"},
        {CARD_TYPE_720_7410_740PRO_B, "Tamrix 740 Pro B", "720-7410", CHIP_TYPE_740PRO_B, 40, "x86_64"},
        {CARD_TYPE_720_7410_740PREMIUM_A, "Tamrix 740 Premium A", "720-7410", CHIP_TYPE_740PREMIUM_A, 36, "x86_64"},
        {CARD_TYPE_140_5200_EP, "Corvane 140-5200-EP", "140-5200-EP", CHIP_TYPE_520, 4, "noarch"},
        {CARD_TYPE_140_5200_RC, "Corvane 140-5200-RC", "140-5200-RC", CHIP_TYPE_520, 1004, "aarch64"},
        {CARD_TYPE_140_5200_RC, "Corvane 140-5200-RC", "140-5200-RC", CHIP_TYPE_520, 3004, "noarch"},
        {CARD_TYPE_140I_SOC_A1, "Corvane 140I SoC A1", "140I-SOC-A1", CHIP_TYPE_520P, 455, "noarch"},
        {CARD_TYPE_140I_DK_A2, "Corvane 140I DK A2", "140I-DK-A2", CHIP_TYPE_520B, 51100, "noarch"},
        {CARD_TYPE_140I_A2, "Corvane 140I A2", "140I-A2", CHIP_TYPE_520B, 10100, "noarch"},
    };
    return table;
}

const std::vector<ChipTypeInfo>& GetChipTypeTable()
{
    // CHIP_TYPE_520P has six rows. The plain "Tamrix 520P" row must stay ahead of the variants P1
    // to P5, because a search by chip type stops at it. The order matters for the numbers too: P1
    // and P2 carry 10 where the plain row carries 8.
    static const std::vector<ChipTypeInfo> table = {
        {CHIP_TYPE_520, "Tamrix 520", "520", 2, 4, 4, "520 series"},
        {CHIP_TYPE_520B, "Tamrix 520B", "520B", 1, 3, 1, "520 series"},
        {CHIP_TYPE_520P, "Tamrix 520P", "520P", 8, 1, 4, "520P series"},
        {CHIP_TYPE_740A, "Tamrix 740 A", "740A", 32, 2, 16, "740 series"},
        {CHIP_TYPE_740B, "Tamrix 740 B", "740B", 30, 2, 16, "740 series"},
        {CHIP_TYPE_740PRO_A, "Tamrix 740 Pro A", "740ProA", 32, 2, 16, "740 series"},
        {CHIP_TYPE_740PRO_B, "Tamrix 740 Pro B", "740ProB", 30, 2, 16, "740 series"},
        {CHIP_TYPE_740PREMIUM_A, "Tamrix 740 Premium A", "740PreA", 32, 2, 16, "740 series"},
        {CHIP_TYPE_740B1, "Tamrix 740 B1", "740B1", 25, 1, 7, "740 series"},
        {CHIP_TYPE_740B2, "Tamrix 740 B2", "740B2", 24, 1, 7, "740 series"},
        {CHIP_TYPE_740B3, "Tamrix 740 B3", "740B3", 20, 1, 7, "740 series"},
        {CHIP_TYPE_740B4, "Tamrix 740 B4", "740B4", 20, 1, 7, "740 series"},
        {CHIP_TYPE_740B2C, "Tamrix 740 B2C", "740B2C", 24, 1, 7, "740 series"},
        {CHIP_TYPE_520P, "Tamrix 520P1", "520P", 10, 1, 4, "520P series"},
        {CHIP_TYPE_520P, "Tamrix 520P2", "520P", 10, 1, 4, "520P series"},
        {CHIP_TYPE_520P, "Tamrix 520P3", "520P", 8, 1, 4, "520P series"},
        {CHIP_TYPE_520P, "Tamrix 520P4", "520P", 8, 1, 4, "520P series"},
        {CHIP_TYPE_520P, "Tamrix 520P5", "520P", 8, 1, 4, "520P series"},
    };
    return table;
}

namespace {

// The returned pointer refers to an element of the table passed in, so that table must outlive it;
// both tables here are static. The match must accept a const row and return something usable as a
// condition.
template <typename Row, typename Match> const Row* FindFirst(const std::vector<Row>& table, Match match)
{
    for (const Row& row : table) {
        if (match(row)) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

// For CARD_TYPE_140_5200_RC this gives the row of board 1004, never the one of board 3004, so the
// board id in the result need not be that of the card at hand.
const CardTypeInfo* FindCardTypeRow(int cardType)
{
    return FindFirst(GetCardTypeTable(), [cardType](const CardTypeInfo& r) { return r.cardType == cardType; });
}

// Needs an exact, case-sensitive match. A name does not identify a card type: the four 260T_A2
// rows share theirs, and the search ends at the 740B1 row.
const CardTypeInfo* FindCardTypeRowByName(const std::string& cardName)
{
    return FindFirst(GetCardTypeTable(), [&cardName](const CardTypeInfo& r) { return r.cardName == cardName; });
}

// Gives the plain row for CHIP_TYPE_520P; the figures of a variant are reached through
// FindChipTypeRowByName().
const ChipTypeInfo* FindChipTypeRow(int chipType)
{
    return FindFirst(GetChipTypeTable(), [chipType](const ChipTypeInfo& r) { return r.chipType == chipType; });
}

// Chip names are unique in the table, so unlike the search by type this one tells "Tamrix 520P1"
// from "Tamrix 520P".
const ChipTypeInfo* FindChipTypeRowByName(const std::string& chipName)
{
    return FindFirst(GetChipTypeTable(), [&chipName](const ChipTypeInfo& r) { return r.chipName == chipName; });
}

// The machine name settles board ids that two rows share: board 2 is CARD_TYPE_720_7400_740A on
// "aarch64" and CARD_TYPE_720_7410_740A on "x86_64", and null on anything else.
const CardTypeInfo* FindCardTypeRowByBoardId(int boardId, const std::string& machine)
{
    return FindFirst(GetCardTypeTable(), [boardId, &machine](const CardTypeInfo& r) {
        // A "noarch" row fits every machine, even an empty machine name; other rows need the exact
        // string.
        return r.boardId == boardId && (r.arch == "noarch" || r.arch == machine);
    });
}

// Also true for the plain "Tamrix 520P" and for any text after the prefix, listed in the table or
// not.
bool Is520PVariantName(const std::string& chipName)
{
    constexpr char prefix[] = "Tamrix 520P";
    // The subtracted 1 drops the terminating zero, leaving 11 characters to compare. A shorter or
    // empty name is compared as far as it goes and does not match.
    return chipName.compare(0, sizeof(prefix) - 1, prefix) == 0;
}

// Variants that share a chip type also share the series name, so the first row is enough here.
std::string GetSeriesNameByChipType(int chipType)
{
    const ChipTypeInfo* row = FindChipTypeRow(chipType);
    return row != nullptr ? row->seriesName : UNKNOWN_SERIES;
}

// Accepts board ids from 10100 to 99249 inclusive. On false, *cardType is left untouched.
bool GetCardTypeByBoardIdRange(int boardId, int* cardType)
{
    constexpr uint32_t rangeStart = 10100;
    constexpr uint32_t rangeEnd = 99249;
    // Unsigned so that negative board ids fall outside the range.
    const uint32_t offset = static_cast<uint32_t>(boardId) - rangeStart;
    // One comparison checks both ends: board 10099 wraps round to 4294967295, far above the
    // permitted 89149, and board 99250 gives 89150.
    if (offset > rangeEnd - rangeStart || cardType == nullptr) {
        return false;
    }
    // The two inner ranges are carved out of the large one, and the rest falls to
    // CARD_TYPE_140I_A2. Board 51120 is a 140I_DK_A2 and 50200 a 480_A2, while 51150 and 50250
    // already take the default.
    if (boardId >= 51100 && boardId <= 51149) {
        *cardType = CARD_TYPE_140I_DK_A2;
    } else if (boardId >= 50150 && boardId <= 50249) {
        *cardType = CARD_TYPE_480_A2;
    } else {
        *cardType = CARD_TYPE_140I_A2;
    }
    return true;
}

} // namespace HardwareManager
