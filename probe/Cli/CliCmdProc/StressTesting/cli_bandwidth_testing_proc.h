// Work and output of the bandwidth command: runs the test of a parameter
// record through the bandwidth service and prints the result as text tables,
// the all-pairs P2P matrices, or one JSON document under "bandwidths".
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Middleware/Bandwidth2/bandwidth_records.h"

// What CliTestBwProc tells its caller besides its code.
struct BwProcOutcome {
    // Copies failed (a warning per size says so): figures of a test that
    // succeeded came from the copies that did.
    bool copiesFailed = false;
    // The code's error is in the JSON document printed already: the caller
    // shows it no more.
    bool errorShown = false;
};

// Runs the test of param and prints its result in the output format. 0 or a
// program code (shown by the caller unless outcome says otherwise); may turn
// testType into 1 on the 520B family. A failed test prints nothing, except
// the all-pairs matrix, which is printed with "NA" for the pairs without a
// figure (in JSON, one document with the pairs' test objects, the error and
// the warnings). A test that a stop request or a stalled copy ended
// (RESULT_INTERRUPTED, RESULT_TIMED_OUT) prints in text what it measured
// before, a P2P pair in JSON too (one document with its tests and the
// error). Copies that failed add a warning per size (also when the test
// failed). The P2P test on cards without peer copies, and the h2d and d2h
// tests on the 520B family, print their notice (in JSON as the warning of a
// document without tests) and give 0.
int CliTestBwProc(BandwidthTestParam& param, BwProcOutcome* outcome = nullptr);

// The text or JSON output of a finished test. JSON: 0, or 2 when the
// document could not be made (PrintJsonText's error document in its place).
int CliOutputBwResult(const BandwidthTestParam& param, const TpbBandwidthReport* d2d, const TpbBandwidthReport* d2h,
                      const TpbBandwidthReport* h2d, const TpbP2PBandwidthReport* p2p);

// The text tables of a test that a stop request ended: those of its reports
// that hold measured sizes, in the order of the complete output.
void CliOutputStoppedBwResult(const BandwidthTestParam& param, const TpbBandwidthReport* d2d,
                              const TpbBandwidthReport* d2h, const TpbBandwidthReport* h2d,
                              const TpbP2PBandwidthReport* p2p);

// Text printers: 0; 10 when the report holds no result of deviceId; 2 for an
// incomplete P2P report or a failed chip list.
int CliOutputTestAllBwResult(int deviceId, const TpbBandwidthReport* d2d, const TpbBandwidthReport* d2h,
                             const TpbBandwidthReport* h2d);
int CliOutputTestD2DBwResult(const TpbBandwidthReport* report, int deviceId);
int CliOutputTestD2HBwResult(const TpbBandwidthReport* report, int deviceId);
int CliOutputTestH2DBwResult(const TpbBandwidthReport* report, int deviceId);
int CliOutputTestP2PBwResult(const TpbP2PBandwidthReport* report);
// Prints "Device <id>: <name>." for the result of deviceId and gives its
// position in results: 0, or 10 when none carries the id.
int CliOutputBwTestTitle(const TpbBandwidthResult* results, int count, int deviceId, int& position);
int CliOutputTestP2PBwALLDevicesResult(const double* uni, const double* bi);
// The matrix of the devices ids (cell [a][b] = matrix[a x 64 + b]); a pair
// refused by the board or not measured shows "NA".
void OutputP2PBandwidthInMatrixFormat(const std::vector<int>& ids, const double* matrix);

// The D2D size in GB shown instead of the byte size on the bf16-capable
// cards (AI cores x 512 x 512 x 2000 x 2 bytes) and the 520B family (0.97).
bool Get6350bOr520bDataSize(float& sizeGb, int deviceId);

// The JSON document of a test: its results, and with a non-zero error the
// error that ended it (ErrorCodeJson; the results are what was measured
// before). False when it could not be made (PrintJsonText).
bool CliOutputBwResultJson(const BandwidthTestParam& param, const TpbBandwidthReport* d2d,
                           const TpbBandwidthReport* d2h, const TpbBandwidthReport* h2d,
                           const TpbP2PBandwidthReport* p2p, int error = 0);
nlohmann::json CliOutputBwTestJson(const std::string& testName, const BandwidthTestParam& param,
                                   const TpbBandwidthResult* results, int count, bool gbAllowed);

// value with exactly `decimals` decimals.
std::string DoubleToFixedString(double value, int decimals);
