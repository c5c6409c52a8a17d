// Bandwidth reporters of the fault diagnosis: the D2D, H2D and D2H tests of
// one device, and the P2P test of one device pair, each with one data size,
// their figures handed on as the calculators produce them (D2H/H2D and the
// D2D kernel in 10^9 bytes per second, D2D copies in 2^30 bytes per second
// over the halved time, P2P in 10^6 bytes per second).
#ifndef TAMRIX_COMPUTING_BW_INFO_REPORTER_H
#define TAMRIX_COMPUTING_BW_INFO_REPORTER_H

#include <cstdint>

#include "Middleware/Bandwidth2/bandwidth_records.h"

// The single-device results of one device.
struct ComputingBwInfo {
    int32_t deviceId;
    TpbBandwidthResult d2d;
    TpbBandwidthResult d2h;
    TpbBandwidthResult h2d;
};

// The results of one device pair.
struct ComputingP2PBwInfo {
    int32_t srcDeviceId;
    int32_t dstDeviceId;
    TpbBandwidthResult unidirectional;
    TpbBandwidthResult bidirectional;
};

namespace Component {

class ComputingBwInfoReporter {
public:
    // Stores the values and maps each calculator name still missing from the
    // class registry to its creator.
    ComputingBwInfoReporter(int32_t deviceId, int32_t executeTimes, int32_t dataSize);

    // D2D, then (except on the 520B family) H2D and D2H of deviceId into out.
    // 0; 4 when a work buffer cannot be allocated; 18/19 when the device side
    // is not ready; else the first failing test's code (logged), with out
    // holding what was measured before it and the failing test's record
    // (which counts the copies that failed) when it made one.
    int GetComputingBwInfo(int32_t deviceId, ComputingBwInfo& out, const int32_t& cardType);

    int GetTestD2DBandwidth(int32_t deviceId, const TpbTestBandwidthOption& option, TpbBandwidthReport& report);
    int GetTestH2DBandwidth(int32_t deviceId, const TpbTestBandwidthOption& option, TpbBandwidthReport& report);
    int GetTestD2HBandwidth(int32_t deviceId, const TpbTestBandwidthOption& option, TpbBandwidthReport& report);
    // 0, 19 or 18 (see BandwidthRuntimeInit).
    int BandwidthReporterInit();

    int32_t deviceId;
    int32_t executeTimes;
    int32_t dataSize;
};

class ComputingP2PBwInfoReporter {
public:
    ComputingP2PBwInfoReporter(int32_t srcDeviceId, int32_t dstDeviceId, int32_t executeTimes, int32_t dataSize);

    // The pair's unidirectional and bidirectional results into out (both ids
    // are written first). 0; 4; 18/19; else the test's code (logged). A test
    // that a copy given up or a stop ended still hands on what it measured
    // before: a result without entries is a mode not measured.
    int GetComputingP2PBwInfo(int32_t srcDeviceId, int32_t dstDeviceId, ComputingP2PBwInfo& out);

    int GetTestP2PBandwidth(int32_t srcDeviceId, int32_t dstDeviceId, const TpbTestBandwidthOption& option,
                            TpbP2PBandwidthReport& report);
    int BandwidthReporterInit();

    int32_t srcDeviceId;
    int32_t dstDeviceId;
    int32_t executeTimes;
    int32_t dataSize;
};

} // namespace Component

#endif
