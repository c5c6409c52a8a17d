// Work and output of the power command: starts the power stress test with
// PrintPowerSample as its print callback, which draws one table per sample:
// a chip layout on the training cards (one chip per card), a card layout on
// every other card. In refresh mode each table is drawn over the previous one
// from the top of the screen; in history mode the tables follow each other.
#pragma once

#include <cstdint>
#include <string>

#include "Component/Capbility/device_realtime_state_reporter.h"
#include "Component/Capbility/power_records.h"

// The power command's print parameters.
struct PowerPrintParam {
    int32_t interval;  // seconds between samples
    int32_t printMode; // POWER_PRINT_HISTORY, POWER_PRINT_REFRESH or POWER_PRINT_OTHER
};

// "history" 0, "refresh" 1, any other text 2 (compared exactly).
int32_t GetPrintMode(const std::string& text);

// Checks the data type, reads the product record and runs the test over every
// card: 0, or the code of the failure (a failed test's message is printed).
int CliTestPowerProc(const PowerTestParam& testParam, const PowerPrintParam& printParam, uint32_t dataType);

// The print callback: PrintPowerReport with the first card's type and the
// print mode of the running command; "Get power information failed!" for a
// null report.
void PrintPowerSample(const void* report);

// One sample: in refresh mode the cursor goes to the top left first; the
// chip layout on training cards, else the card layout; then a warning per
// device whose temperature is too high (107 C on the bf16-capable cards,
// above 100 C on the others), a line per device whose load failed, and that
// the cards beyond the table were not examined when the driver lists more.
void PrintPowerReport(int32_t firstCardType, int32_t printMode, const TpbPowerReport& report);

// The lines of one chip in the layout of the first card's type.
void PrintChipPowerLine(int32_t firstCardType, TpbChipPowerInfo chip);
