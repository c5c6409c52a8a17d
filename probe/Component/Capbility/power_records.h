// Records of the power stress test: the power command's parameters, the test
// options, the print callback and the request that carries them.
#ifndef TAMRIX_POWER_RECORDS_H
#define TAMRIX_POWER_RECORDS_H

#include <cstdint>

// The power command's parameters.
struct PowerTestParam {
    int32_t duration; // seconds of load (60..604800)
    int32_t interval; // seconds between two printed samples (1..5)
};

// printMode values.
constexpr int32_t POWER_PRINT_HISTORY = 0;
constexpr int32_t POWER_PRINT_REFRESH = 1;
constexpr int32_t POWER_PRINT_OTHER = 2;

struct TpbTestPowerOption {
    // Seconds: the watcher's period and the operator runners' time limit;
    // 0 until StartPowerTest reads config.json "TimeOut"/"Power".
    int32_t timeOut;
    int32_t dataType;  // 0 fp16 or 2 int8
    int32_t printMode; // POWER_PRINT_*
};

// Shows one sample: `report` points to a TpbPowerReport
// (device_realtime_state_reporter.h); null means no report is available.
using TpbTestPowerCallback = void (*)(const void* report);

struct PowerTestRequest {
    int32_t deviceId;             // the one card to load, or -1 for every card
    const PowerTestParam* params; // borrowed
    TpbTestPowerCallback callback;
    TpbTestPowerOption option;
};

#endif
