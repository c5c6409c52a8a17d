// The card-type and chip-type tables, the series names and the board-id rules.
#include <gtest/gtest.h>

#include "HardwareManager/card_type_table.h"

using namespace HardwareManager;

TEST(CardTypeTable, HasTheRowsInTheirOrder)
{
    // The row order is part of the contract because the lookups stop at the first match. The table
    // is not sorted by card type: it begins with type 1 and ends with type 38, so it cannot be
    // indexed or searched by halves.
    const auto& cards = GetCardTypeTable();
    // An ASSERT stops the test here, since `front()` and `back()` on an empty table would be
    // undefined. The size counts rows, not types, as one type can own several rows.
    ASSERT_EQ(cards.size(), 41u);
    EXPECT_EQ(cards.front().cardType, 1);
    EXPECT_EQ(cards.front().cardName, "Corvane 480-5200");
    EXPECT_EQ(cards.back().cardType, 38);
    EXPECT_EQ(cards.back().boardId, 10100);

    const auto& chips = GetChipTypeTable();
    ASSERT_EQ(chips.size(), 18u);
    EXPECT_EQ(chips[2].chipName, "Tamrix 520P");
    EXPECT_EQ(chips.back().chipName, "Tamrix 520P5");
    for (const auto& chip : chips) {
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the name begins with the prefix.
        EXPECT_EQ(chip.chipName.rfind("Tamrix ", 0), 0u) << chip.chipName;
    }
}

TEST(CardTypeTable, LookupsTakeTheFirstMatchingRow)
{
    // Type 36 also has a row for board 3004. Getting 1004 back shows that this row stands first,
    // and swapping the two would change the answer.
    const CardTypeInfo* rc = FindCardTypeRow(36);
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(rc->boardId, 1004);
    EXPECT_EQ(rc->arch, "aarch64");

    const ChipTypeInfo* p = FindChipTypeRow(12);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->chipName, "Tamrix 520P");
    EXPECT_EQ(p->aiCoreCount, 8);
    EXPECT_EQ(p->cpuCountA, 4);
    EXPECT_EQ(p->cpuCountB, 1);

    const ChipTypeInfo* p1 = FindChipTypeRowByName("Tamrix 520P1");
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1->aiCoreCount, 10);

    const CardTypeInfo* byName = FindCardTypeRowByName("Tamrix 740 B1");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->cardType, 13);

    // A miss gives a null pointer, not a default row, so callers must check before reading a
    // field.
    EXPECT_EQ(FindCardTypeRow(40), nullptr);
    EXPECT_EQ(FindChipTypeRow(13), nullptr);
    EXPECT_EQ(FindCardTypeRowByName("Corvane 140 Model 5200"), nullptr);
}

TEST(CardTypeTable, SeriesNames)
{
    const struct {
        int chipType;
        const char* series;
    } cases[] = {
        {0, "520 series"},  {1, "520 series"},      {12, "520P series"},    {2, "740 series"},
        {11, "740 series"}, {13, "unknown series"}, {-1, "unknown series"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetSeriesNameByChipType(c.chipType), c.series) << c.chipType;
    }
}

TEST(CardTypeTable, BoardIdRangeRule)
{
    // Ids from 10100 to 99249 give type 38 unless a narrower range inside takes over: 50150 to
    // 50249 give 2, and 51100 to 51149 give 37. The rows sit on both sides of each edge, for
    // example 50149 giving 38 and 50150 giving 2.
    const struct {
        int boardId;
        bool found;
        int cardType;
    } cases[] = {
        {10099, false, 40}, {99250, false, 40}, {-5, false, 40},   {10100, true, 38}, {50149, true, 38},
        {50150, true, 2},   {50249, true, 2},   {50250, true, 38}, {51099, true, 38}, {51100, true, 37},
        {51149, true, 37},  {51150, true, 38},  {99249, true, 38},
    };
    for (const auto& c : cases) {
        // The value is reset for each row, so a board id outside the range must leave 40 in place.
        int cardType = 40;
        EXPECT_EQ(GetCardTypeByBoardIdRange(c.boardId, &cardType), c.found) << c.boardId;
        EXPECT_EQ(cardType, c.cardType) << c.boardId;
    }
}

// Rows for the same server model differ only in the machine architecture.
TEST(CardTypeTable, BoardIdLookupDependsOnTheMachine)
{
    // Some boards have a row per architecture, such as board 2 with type 8 on aarch64 and 25 on
    // x86_64. Others, such as 1004, exist on aarch64 alone, and 3004 and 5 match even riscv64, so
    // their rows are not tied to a machine.
    const struct {
        int boardId;
        const char* machine;
        int cardType; // -1: no row
    } cases[] = {
        {2, "aarch64", 8},     {2, "x86_64", 25},     {33, "aarch64", 9},   {33, "x86_64", 26},
        {36, "aarch64", 12},   {36, "x86_64", 29},    {64, "aarch64", 1},   {64, "x86_64", -1},
        {65, "x86_64", -1},    {1004, "aarch64", 36}, {1004, "x86_64", -1}, {3004, "x86_64", 36},
        {3004, "riscv64", 36}, {5, "riscv64", 3},     {150, "x86_64", -1},  {2, "", -1},
    };
    for (const auto& c : cases) {
        const CardTypeInfo* row = FindCardTypeRowByBoardId(c.boardId, c.machine);
        EXPECT_EQ(row == nullptr ? -1 : row->cardType, c.cardType) << c.boardId << " " << c.machine;
    }
}
