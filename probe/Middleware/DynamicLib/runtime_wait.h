// Bounded waits on the NPU runtime: every call of the probe that waits for
// work on a device (a stream synchronisation, a synchronous copy) goes
// through here, so that a stalled chip can hold a command up for its time
// limit at most, and a stop request for its grace at most (Utils::STOP_GRACE
// unless the wait brings its own). The calls run on threads of their own
// (Utils/bounded_call.h):
//
//     std::string late;
//     const int ret = BoundedSynchronizeStream(stream, {"The operator kernel", deviceId, limit, stopped}, &late);
//     if (IsGivenUp(ret)) {
//         // The kernel still runs: leave its stream, memory and device alone.
//     }
//
// A wait that is given up leaves its call to the runtime: what the call works
// on (the stream, the memory of its tensors or copies, the device selection)
// must not be released by the caller, and the runtime is not finalised before
// the process ends (TmcManager::DeInitialize). Its device takes no more work
// in this process and is neither set nor reset (HasGivenUpWork below).
//
// The runtime keeps the current device per thread (tmcrtSetDevice), and a
// call counts as the current device's work. So each call is made with the
// caller's current device (TMCClass::ThreadDevice) made current on its own
// thread first, as if the caller had made it. That thread does not reset the
// device: a reset may release more than the thread's selection, and the
// caller resets its device itself.
#ifndef TAMRIX_RUNTIME_WAIT_H
#define TAMRIX_RUNTIME_WAIT_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Common/Config/config.h"
#include "tamrix_platform_abi.h"

// The limit of a wait whose configured limit cannot be read.
constexpr std::chrono::seconds DEFAULT_WAIT_LIMIT{DEFAULT_TIME_OUT_SECONDS};

// What a wait is about, for its limit and its message.
struct RuntimeWait {
    std::string work; // what is waited for, as a sentence begins it: "The operator kernel"
    int32_t deviceId;
    std::chrono::seconds limit;
    // A stop that the user asked for through the caller (a signal that the
    // caller handles itself), besides the process-wide stop request; may be
    // empty. The planned end of the caller's work is no such stop: the work
    // in hand finishes within the limit.
    std::function<bool()> stopped;
    // A copy into deviceId from another device: the texts name both devices
    // ("<work> from device <from> to device <deviceId>"), and a give-up notes
    // both with that copy as the work they hold. -1 for work of deviceId alone.
    int32_t fromDeviceId = -1;
    // How long the work may still run once a stop is pending, asked again
    // while the stop is pending (Utils::StopGrace); empty: Utils::STOP_GRACE.
    std::function<std::chrono::seconds()> stopGrace = nullptr;
};

// The results of the bounded calls below: the runtime's own result (0 on
// success); RESULT_TIMED_OUT when the limit passed first, RESULT_INTERRUPTED
// when a stop was pending for its grace first (the call is then given up,
// logged, and *late, when given, says what did not finish: "<work> on device
// <id> did not finish within <n> s." or "... within <n> s after it was
// stopped.", n the limit or the grace; "<work> from device <from> to device
// <id> ..." for a copy between two devices); RESULT_GENERAL_FAILURE when the
// call could not be started.
int BoundedRuntimeCall(std::function<int()> call, const RuntimeWait& wait, std::string* late = nullptr);
// Calls that run side by side, each on a thread of its own, waited for with
// one deadline: the result of each, as above (*late tells of the first call
// given up).
std::vector<int> BoundedRuntimeCalls(std::vector<std::function<int()>> calls, const RuntimeWait& wait,
                                     std::string* late = nullptr);
int BoundedSynchronizeStream(void* stream, const RuntimeWait& wait, std::string* late = nullptr);
int BoundedMemcpy(void* destination, unsigned long destMax, const void* source, unsigned long count,
                  tmcrtMemcpyKind kind, const RuntimeWait& wait, std::string* late = nullptr);

// Whether a result of the calls above means that the call was given up.
bool IsGivenUp(int result);

// "TimeOut"/key of config.json in seconds ("Flop", "Power", "BandWidth",
// "Diagnosis"), or DEFAULT_WAIT_LIMIT when the value is missing or refused
// (ConfiguredTimeLimit: a refused value is named in the warnings). The
// configuration reader is the command thread's: call it there.
std::chrono::seconds ConfiguredWaitLimit(const char* key);

// Devices that hold work given up by a wait above. Every give-up notes its
// wait's device (and the other device of a copy between two devices); a
// caller whose given-up work reaches another device too notes that one as
// well. A noted device keeps the mark until the process ends: work that
// touches it is not started, and it is neither set nor reset, so that nothing
// changes under the call that may still run there. `work`, when not empty,
// names what the device holds where that is not plainly its own work: "the
// peer-to-peer copy from device 1 to device 0"; the first such name stays.
// Safe from any thread.
void NoteGivenUpWork(int32_t deviceId, const std::string& work = "");
bool HasGivenUpWork(int32_t deviceId);
// Why a noted device takes no more work: "device <id> still holds work that
// did not finish", followed by " (<work>)" when its work was named.
std::string GivenUpWorkReason(int32_t deviceId);
// What is said of `work` (a sentence's start) left out for a noted device:
// "<work> was not run: <GivenUpWorkReason>."
std::string GivenUpWorkNotRunText(const std::string& work, int32_t deviceId);
// 0 when no device of `devices` holds given-up work. Otherwise `work` (a
// sentence's start: "The bandwidth test on device 3") is not run: the result
// is RESULT_TIMED_OUT, and the last-error record holds GivenUpWorkNotRunText
// of the first such device (logged too).
int LeaveOutGivenUpDevices(const std::string& work, const std::vector<int32_t>& devices);

#endif
