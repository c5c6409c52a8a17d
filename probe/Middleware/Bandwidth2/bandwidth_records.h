// Records of the bandwidth tests: the options of one test, the parameter
// record of the bandwidth command, the per-size results the calculators
// write and the report buffers the callers hand down.
//
// The records hold no pointers and own nothing. Every buffer that holds them
// is allocated zero-filled by its caller and filled in place; a zero record
// (or a zero entry) means "nothing measured".
//
// Units of TpbBandwidthEntry::bandwidth depend on the producer:
//   D2H, H2D calculators      10^9 bytes per second
//   D2D calculator, copies    2^30 bytes per second over the halved time
//   D2D calculator, kernel    10^9 bytes per second
//   P2P calculator            10^6 bytes per second
// and elapsedTime is in microseconds everywhere.
#ifndef TAMRIX_BANDWIDTH_RECORDS_H
#define TAMRIX_BANDWIDTH_RECORDS_H

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "HardwareManager/device_limits.h"

// Limits of the records. A report holds MAX_DEVICES results, the P2P
// matrices are MAX_DEVICES x MAX_DEVICES, and device ids 0..MAX_DEVICES - 1
// are measured (device_limits.h).
constexpr uint32_t BW_MIN_EXECUTE_TIMES = 1;
constexpr uint32_t BW_MAX_EXECUTE_TIMES = 1000;
// A measured time below this many milliseconds counts as none: no figure is
// divided by it.
constexpr double BW_MIN_MILLISECONDS = 1e-9;
constexpr uint32_t BW_MAX_DATA_SIZE = 536870912; // 512 MiB
constexpr int BW_MAX_ENTRIES = 32;
constexpr uint32_t BW_MAX_SAMPLES = 1000;

// The size ladder of range mode: 2, 4, 8, ... 33554432 bytes.
constexpr int BW_LADDER_ENTRIES = 25;

// rangeMode values.
constexpr uint32_t BW_ONE_SIZE = 0;
constexpr uint32_t BW_SIZE_LADDER = 1;

// Options of one test.
struct TpbTestBandwidthOption {
    uint32_t executeTimes; // timed copies per size, 1..1000
    uint32_t rangeMode;    // 1: the ladder, 0: dataSize only, other: nothing measured
    uint32_t dataSize;     // bytes per copy in one-size mode, 1..512 MiB
    bool skipWarmUp;       // P2P only: no warm-up copies
};

// testType values of BandwidthTestParam.
enum BandwidthTestType : int32_t {
    BW_TEST_ALL = 0, // d2d, d2h and h2d in turn
    BW_TEST_D2D = 1,
    BW_TEST_H2D = 2,
    BW_TEST_D2H = 3,
    BW_TEST_P2P = 4,
    BW_TEST_INVALID = 5,
};

// The bandwidth command's parameters.
struct BandwidthTestParam {
    int32_t testType;    // BandwidthTestType
    int32_t deviceId;    // device of d2d/d2h/h2d, source of p2p
    int32_t dstDeviceId; // destination of p2p
    TpbTestBandwidthOption option;
    bool allDevices; // p2p over every device pair
};

// One measured size.
struct TpbBandwidthEntry {
    uint32_t size;      // requested bytes per copy
    double bandwidth;   // see the units above; 0 = not measured
    double elapsedTime; // microseconds of the copy whose bandwidth was kept
    // The runtime copies of the timed samples (a size split over two streams
    // makes two per sample) and those of them that failed (an error of the
    // runtime, or data that did not arrive). The figure comes from the
    // copies that succeeded; the single-device calculators count them, the
    // P2P calculator, whose failed sample fails the test, leaves both 0.
    uint32_t copies;
    uint32_t failedCopies;
};

// The result of one test on one device (P2P: on one device pair, the
// destination being deviceId).
struct TpbBandwidthResult {
    int32_t deviceId;
    int32_t chipType;
    int32_t executeTimes;
    int32_t entryCount; // valid entries: 1, or 25 for the ladder
    TpbBandwidthEntry entries[BW_MAX_ENTRIES];
};

// The results of one test kind.
struct TpbBandwidthReport {
    int32_t resultCount;
    TpbBandwidthResult results[HardwareManager::MAX_DEVICES];
};

// One P2P pair: the two results of the pair test.
struct TpbP2PPairResult {
    int32_t srcDeviceId;
    int32_t chipType; // of the destination device
    TpbBandwidthReport unidirectional;
    TpbBandwidthReport bidirectional;
};

// The P2P report; a pair test fills pairCount 1 and the first pair.
struct TpbP2PBandwidthReport {
    int32_t pairCount;
    TpbP2PPairResult pairs[HardwareManager::MAX_DEVICES];
};

// The raw samples of one size.
struct BandwidthSample {
    double bandwidth;
    double elapsedTime;
};

struct BandwidthSampleBuffer {
    uint32_t count; // valid samples, at most BW_MAX_SAMPLES
    BandwidthSample samples[BW_MAX_SAMPLES];
    uint32_t copies;       // runtime copies timed for the samples
    uint32_t failedCopies; // of them, those that failed
};

static_assert(std::is_trivial<TpbBandwidthResult>::value && std::is_trivial<TpbP2PBandwidthReport>::value &&
                  std::is_trivial<BandwidthSampleBuffer>::value && std::is_trivial<BandwidthTestParam>::value,
              "bandwidth records are plain, zero-fillable data");

// A zero-filled record on the heap, or null when memory is short.
template <typename T> std::unique_ptr<T> AllocateZeroed()
{
    static_assert(std::is_trivial<T>::value, "only plain records");
    return std::unique_ptr<T>(new (std::nothrow) T());
}

#endif
