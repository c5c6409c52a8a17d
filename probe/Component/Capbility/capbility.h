// The compute-power and power stress tests below their commands: TestAiFlops
// runs the computing-capability reporter on one device; the power test (see
// below) loads every chip with operator kernels while it samples and hands
// the cards' state to a print callback.
//
// Both initialise the NPU runtime once per process (TmcManager).
#ifndef TAMRIX_CAPBILITY_H
#define TAMRIX_CAPBILITY_H

#include <cstdint>
#include <string>

#include "Component/Capbility/flops_records.h"
#include "Component/Capbility/power_records.h"

// The flops test of one device: 0; 12 when executeTimes is outside 10..80;
// 19 or 18 when the runtime library is not loaded or does not initialise;
// 10 when deviceId names no device; RESULT_INTERRUPTED when a stop
// request ended it; otherwise the reporter's code (logged).
int TestAiFlops(int32_t deviceId, uint32_t executeTimes, TpbFlopsResult& result, int32_t dataType);

// The power test's request: deviceId (-1: every card), the borrowed
// parameters and callback, and the option {timeOut 0, dataType, printMode}.
void InitPowerTestRequest(PowerTestRequest& request, int32_t deviceId, const PowerTestParam* params, int32_t printMode,
                          TpbTestPowerCallback callback, int32_t dataType);

// Reads the runner time limit ("TimeOut"/"Power" of config.json) into the
// option and runs TestAiPower: its result, or 26 when the file or the
// member cannot be read, with the last error saying why in words ("The power
// test did not start. <ReadTimeOutSetting's problem>."); the test then does
// not start. "Power" 0 runs the load without sampling; any other
// value is read as ConfiguredWaitLimit reads it (a refused value gives
// DEFAULT_WAIT_LIMIT and a warning).
int StartPowerTest(PowerTestRequest& request);

// The power stress test: operator load on every chip of the card (or of
// every card) for params->duration seconds. While it runs, the cards' state
// is gathered every 50 ms and handed to callback every params->interval
// seconds (when option.timeOut and the interval are not 0), and a watcher
// logs "Power test time out." when a runner exceeds option.timeOut seconds.
// SIGTERM, SIGINT and SIGHUP end the load early ("Waiting for finish." is
// printed, Utils::AnnounceStop), also while the output's reader reads
// nothing; they stay handled so for the rest of the process, and a second
// one ends the program (Utils::EndOnSecondStop). A stop
// request made elsewhere in the process (Utils::RequestStop) ends the load
// the same way. SIGSEGV is left to its default action.
// A chip whose load fails while the test runs (its runners end by
// themselves: kernel launches failed) is marked in every later report,
// and the test ends with 25 and a warning per chip (PowerLoadFailedText);
// a load that could not be started ends it with 25 as well.
// 0 when the test ran (also when it ended early); RESULT_TIMED_OUT when a
// chip's kernel did not finish (within option.timeOut seconds, or within the
// grace of the load's kernels after a stop signal: twice the longest kernel
// of the load so far, or before one has ended the time a healthy chip needs
// for one, 3 s at least, see StressorThread), the last-error
// record naming the devices; 19 when a platform library is not completely
// loaded; 18 when the runtime does not initialise; 10 when the card is
// absent; 2 when the cards cannot be listed.
int TestAiPower(int32_t deviceId, const PowerTestParam* params, TpbTestPowerCallback callback,
                const TpbTestPowerOption& option);

// "The load of the power test failed on device <id>": the line under the
// table and the warning of the test's end.
std::string PowerLoadFailedText(int32_t deviceId);

// The power test's handler of SIGTERM, SIGINT and SIGHUP: notes the first
// signal, on which the test's own thread ends the load and prints the
// message; a second one ends the program (Utils::EndOnSecondStop).
extern "C" void OnPowerTestSignal(int signalNumber);

#endif
