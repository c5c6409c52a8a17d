// The bandwidth service: the entry of the bandwidth command's tests. One
// object per command run holds the device and a copy of the options; each
// start operation runs its test on the calling thread and then stops the
// watchdog, which logs "Bandwidth test timeout." every configured period
// ("TimeOut"/"BandWidth" of config.json) while a test runs.
#ifndef TAMRIX_BANDWIDTH_SERVICE_H
#define TAMRIX_BANDWIDTH_SERVICE_H

#include <cstdint>
#include <string>
#include <vector>

#include "Middleware/Bandwidth2/bandwidth_records.h"
#include "Service/base_service.h"

namespace Service {

// One ordered pair of the all-pairs matrix as far as it was measured: a mode
// whose result has no entry was not measured (the pair failed, was left
// out, or its copy was given up or stopped in that mode). Both results name
// the destination; bandwidths in GB/s.
struct P2PMatrixPair {
    int source;
    int destination;
    TpbBandwidthResult unidirectional;
    TpbBandwidthResult bidirectional;
};

class BandWidthService : public BaseService {
public:
    // Stores the device and a copy of *option (zeroed when null) and maps
    // the four calculator names to their creators.
    BandWidthService(int deviceId, const TpbTestBandwidthOption* option);
    ~BandWidthService() override = default;

    int StartD2DTest(TpbBandwidthReport* report);
    int StartD2HTest(TpbBandwidthReport* report);
    int StartH2DTest(TpbBandwidthReport* report);
    // One pair from deviceId to dstDeviceId, figures in GB/s (10^6 bytes per
    // second divided by 1000 on the bf16-capable cards, else by 1024).
    // 3 for a pair the board does not copy between, `refusal` saying so; a
    // pair whose copies failed adds a warning that names it and which
    // device failed what.
    int StartP2PTest(int dstDeviceId, TpbP2PBandwidthReport* report);
    // Every ordered pair of devices into uni/bi[source x 64 + destination]
    // (GB/s) and matrixPairs; only figures that were measured are written,
    // also the unidirectional one of a pair whose bidirectional copies were
    // given up or stopped. The options are replaced by the matrix's own. 0,
    // or the code of the first pair that failed, with its last-error record
    // (the other pairs are still measured); RESULT_INTERRUPTED when a stop
    // request ended it between pairs or inside the pair in hand (an earlier
    // failure then becomes a warning). A pair with a device that holds
    // given-up work (runtime_wait.h) is not measured and fails: a warning
    // per such device lists the pairs left out for it and why, and one
    // names a later pair that did not finish.
    int StartP2PTestAllDevices(double* uni, double* bi, TpbP2PBandwidthReport* report);
    // D2D, then D2H, then H2D; stops at the first failing test.
    int StartTestAll(TpbBandwidthReport* d2d, TpbBandwidthReport* d2h, TpbBandwidthReport* h2d,
                     TpbP2PBandwidthReport* p2p);

    int32_t deviceId;
    TpbTestBandwidthOption option;
    // Set once StartP2PTestAllDevices has begun measuring pairs.
    bool matrixMeasured = false;
    // Why StartP2PTest refused its pair, for the caller to show ("" when it
    // did not).
    std::string refusal;
    // The pairs the matrix measured or left out, in its order (pairs the
    // board does not copy between, and pairs after a stop, are not listed).
    std::vector<P2PMatrixPair> matrixPairs;

private:
    using SingleDeviceTest = int (*)(int, const TpbTestBandwidthOption*, TpbBandwidthReport*);
    // Runs one test of deviceId into report and logs a failure under the
    // operation's name.
    int RunSingleDeviceTest(SingleDeviceTest test, const char* operation, const char* kind, TpbBandwidthReport* report);
    // The same, then stops the watchdog.
    int StartSingleDeviceTest(SingleDeviceTest test, const char* operation, const char* kind,
                              TpbBandwidthReport* report);
    // The matrix options of one source device; returns the divisor.
    double SetOption(int sourceId, int cardType, double divisor);
    // Appends the pair to matrixPairs with what report (null: nothing)
    // holds of it, in GB/s, and writes its measured figures into uni/bi.
    void KeepMeasuredPair(int source, int destination, const TpbP2PBandwidthReport* report, double divisor, double* uni,
                          double* bi);
};

} // namespace Service

#endif
