// Bandwidth business functions of the bandwidth command: each makes sure the
// device libraries are ready, creates the calculator of its kind by name,
// runs it on one device (or one pair) and copies the result into the
// caller's zero-filled report. 0 or a program code; the report is written
// only on success.
#ifndef TAMRIX_TPB_STRESS_TESTING_H
#define TAMRIX_TPB_STRESS_TESTING_H

#include "Middleware/Bandwidth2/bandwidth_records.h"

// 0; 19 when a device library is not completely loaded; 18 when the runtime
// initialisation failed.
int TpbStressTestingInit();

// The D2D test of a device. Besides the calculator's figures, on every card
// type but the bf16-capable and 520B ones each entry's bandwidth b is
// reported as 2b, folded below 1228 in steps of 10 with the time scaled to
// keep bandwidth x time.
int TpbTestD2DBandwidth(int deviceId, const TpbTestBandwidthOption* option, TpbBandwidthReport* report);
// The H2D and D2H tests; both bind the process to the device's NUMA CPU
// first (a failure is only a warning).
int TpbTestH2DBandwidth(int deviceId, const TpbTestBandwidthOption* option, TpbBandwidthReport* report);
int TpbTestD2HBandwidth(int deviceId, const TpbTestBandwidthOption* option, TpbBandwidthReport* report);
// The P2P test of one pair into pairCount 1 and the report's first pair.
int TpbTestP2PBandwidth(int srcDeviceId, int dstDeviceId, const TpbTestBandwidthOption* option,
                        TpbP2PBandwidthReport* report);

// True for pairs the 720-AX-A1 servers (card types 17..20) do not copy
// between: one device in 0..7, the other above 7, and not 8 apart.
bool IsUnsupportedP2PPair(int srcDeviceId, int dstDeviceId, int cardType);

// The D2D figure adjustment of TpbTestD2DBandwidth on one entry.
void AdjustD2DEntry(TpbBandwidthEntry& entry);

#endif
