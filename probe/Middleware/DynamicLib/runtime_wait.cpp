/*
 * Runs blocking runtime calls on threads of their own so that the caller can give up on them after
 * a time limit or a stop. BoundedSynchronizeStream and BoundedMemcpy go through BoundedRuntimeCall
 * to BoundedRuntimeCalls, which starts the calls, waits and turns a give-up into RESULT_TIMED_OUT
 * or RESULT_INTERRUPTED. A call given up is left running; its devices enter a process-wide,
 * mutex-guarded list from which nothing is removed. HasGivenUpWork and LeaveOutGivenUpDevices read
 * that list to keep further work off these devices.
 */
#include "Middleware/DynamicLib/runtime_wait.h"

#include <map>
#include <memory>
#include <mutex>

#include "Common/Config/config.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Middleware/DynamicLib/tmc_class.h"
#include "Utils/bounded_call.h"

namespace {

// "<work> on device <id>", or "<work> from device <from> to device <id>".
std::string WaitedWork(const RuntimeWait& wait)
{
    // Device 0 is a valid source, so a negative id stands for no source.
    if (wait.fromDeviceId >= 0) {
        return wait.work + " from device " + std::to_string(wait.fromDeviceId) + " to device " +
               std::to_string(wait.deviceId);
    }
    return wait.work + " on device " + std::to_string(wait.deviceId);
}

std::string NotFinishedText(const RuntimeWait& wait, std::chrono::seconds waited, bool afterStop)
{
    return WaitedWork(wait) + " did not finish within " + std::to_string(waited.count()) + " s" +
           (afterStop ? " after it was stopped." : ".");
}

// The devices a give-up of the wait leaves holding its work.
void NoteGivenUp(const RuntimeWait& wait)
{
    if (wait.fromDeviceId < 0) {
        NoteGivenUpWork(wait.deviceId);
        return;
    }
    // The work as the middle of a sentence names it.
    std::string work = WaitedWork(wait);
    // "Copy from device 0 to device 1" becomes "copy from device 0 to device 1", since
    // GivenUpWorkReason puts it in brackets inside a sentence.
    if (!work.empty() && work[0] >= 'A' && work[0] <= 'Z') {
        work[0] = static_cast<char>(work[0] - 'A' + 'a');
    }
    NoteGivenUpWork(wait.fromDeviceId, work);
    NoteGivenUpWork(wait.deviceId, work);
}

// The call, preceded on its own thread by the selection of `deviceId` (none
// when it is -1); a failed selection is the call's result.
std::function<int()> OnDevice(int deviceId, std::function<int()> call)
{
    if (deviceId < 0) {
        return call;
    }
    // The closure owns the call, because it may still run after the caller has given up and
    // returned.
    return [deviceId, work = std::move(call)] {
        const int ret = TMCClass::GetInstance().tmcrtSetDevice(deviceId);
        if (ret != 0) {
            TLOG_NAMED(Common::LEVEL_ERROR, "OnDevice")
                << "tmcrtSetDevice " << deviceId << " failed on the thread of a bounded call, error code: " << ret;
            return ret;
        }
        return work();
    };
}

} // namespace

std::vector<int> BoundedRuntimeCalls(std::vector<std::function<int()>> calls, const RuntimeWait& wait,
                                     std::string* late)
{
    // Asked here, on the caller's thread.
    const int deviceId = TMCClass::ThreadDevice();
    std::vector<std::unique_ptr<Utils::BoundedCall>> bounded;
    // All calls are started before the first wait, so they run side by side.
    for (std::function<int()>& call : calls) {
        bounded.push_back(std::make_unique<Utils::BoundedCall>());
        (void)bounded.back()->Start(OnDevice(deviceId, std::move(call)));
    }
    std::vector<int> results;
    // One deadline for all: with a limit of 60 s, two hanging calls take about 60 s together, not
    // 120.
    auto deadline = std::chrono::steady_clock::now() + wait.limit;
    bool stopped = false;
    std::chrono::seconds grace = Utils::STOP_GRACE;
    std::string first;
    for (const std::unique_ptr<Utils::BoundedCall>& call : bounded) {
        int result = RESULT_GENERAL_FAILURE;
        Utils::CallEnd end = call->Wait(deadline, wait.stopped, result, wait.stopGrace, &grace);
        // Once one call is given up after a stop, the others get no grace of their own.
        if (end == Utils::CallEnd::TIMED_OUT && stopped) {
            end = Utils::CallEnd::STOPPED;
        }
        if (end == Utils::CallEnd::NOT_STARTED) {
            // Nothing runs in this case, so no device is noted as holding work.
            result = RESULT_GENERAL_FAILURE;
        } else if (end != Utils::CallEnd::RETURNED) {
            stopped = end == Utils::CallEnd::STOPPED;
            if (stopped) {
                // The remaining calls get a deadline that is already reached; one that has not
                // returned is then reported as stopped, not as timed out.
                deadline = std::chrono::steady_clock::now();
            }
            const std::string text = NotFinishedText(wait, stopped ? grace : wait.limit, stopped);
            TLOG_WARN << text << " It is left to the runtime.";
            NoteGivenUp(wait);
            // Each late call is logged, but *late gets the text of the first one in call order.
            if (first.empty()) {
                first = text;
            }
            result = stopped ? RESULT_INTERRUPTED : RESULT_TIMED_OUT;
        }
        results.push_back(result);
    }
    if (late != nullptr && !first.empty()) {
        *late = first;
    }
    return results;
}

int BoundedRuntimeCall(std::function<int()> call, const RuntimeWait& wait, std::string* late)
{
    std::vector<std::function<int()>> calls;
    calls.push_back(std::move(call));
    return BoundedRuntimeCalls(std::move(calls), wait, late).front();
}

int BoundedSynchronizeStream(void* stream, const RuntimeWait& wait, std::string* late)
{
    return BoundedRuntimeCall([stream] { return TMCClass::GetInstance().tmcrtSynchronizeStream(stream); }, wait, late);
}

int BoundedMemcpy(void* destination, unsigned long destMax, const void* source, unsigned long count,
                  tmcrtMemcpyKind kind, const RuntimeWait& wait, std::string* late)
{
    // The pointers are captured by value, but the memory behind them must outlive a copy that was
    // given up, as it may still be read and written.
    return BoundedRuntimeCall(
        [=] { return TMCClass::GetInstance().tmcrtMemcpy(destination, destMax, source, count, kind); }, wait, late);
}

bool IsGivenUp(int result)
{
    return result == RESULT_TIMED_OUT || result == RESULT_INTERRUPTED;
}

std::chrono::seconds ConfiguredWaitLimit(const char* key)
{
    return std::chrono::seconds(ConfiguredTimeLimit(key));
}

namespace {

// The devices noted by NoteGivenUpWork, with the work named for each.
struct GivenUpDevices {
    std::mutex mutex;
    std::map<int32_t, std::string> devices;
};

GivenUpDevices& GivenUp()
{
    static GivenUpDevices given;
    return given;
}

} // namespace

void NoteGivenUpWork(int32_t deviceId, const std::string& work)
{
    {
        GivenUpDevices& given = GivenUp();
        std::lock_guard<std::mutex> lock(given.mutex);
        const auto found = given.devices.find(deviceId);
        // A named work replaces an unnamed note; otherwise the first note stays, and a repeat is
        // neither stored nor logged again.
        if (found != given.devices.end() && (!found->second.empty() || work.empty())) {
            return;
        }
        given.devices[deviceId] = work;
    }
    // Logged outside the block above, because GivenUpWorkReason locks the same mutex, which a
    // thread must not lock twice.
    TLOG_WARN << "Device " << deviceId << " takes no more work in this run: " << GivenUpWorkReason(deviceId) << ".";
}

bool HasGivenUpWork(int32_t deviceId)
{
    GivenUpDevices& given = GivenUp();
    std::lock_guard<std::mutex> lock(given.mutex);
    return given.devices.count(deviceId) != 0;
}

// Does not tell whether the device was noted: for an unknown id it returns the same sentence
// without a work, so HasGivenUpWork has to be asked first.
std::string GivenUpWorkReason(int32_t deviceId)
{
    std::string work;
    {
        GivenUpDevices& given = GivenUp();
        std::lock_guard<std::mutex> lock(given.mutex);
        const auto found = given.devices.find(deviceId);
        if (found != given.devices.end()) {
            work = found->second;
        }
    }
    return "device " + std::to_string(deviceId) + " still holds work that did not finish" +
           (work.empty() ? "" : " (" + work + ")");
}

std::string GivenUpWorkNotRunText(const std::string& work, int32_t deviceId)
{
    return work + " was not run: " + GivenUpWorkReason(deviceId) + ".";
}

int LeaveOutGivenUpDevices(const std::string& work, const std::vector<int32_t>& devices)
{
    for (const int32_t device : devices) {
        // The first such device refuses the work for the whole list; an empty list gives
        // RESULT_OK.
        if (HasGivenUpWork(device)) {
            const std::string text = GivenUpWorkNotRunText(work, device);
            TLOG_WARN << text;
            SetLastErrorInfo(RESULT_TIMED_OUT, text);
            return RESULT_TIMED_OUT;
        }
    }
    return RESULT_OK;
}
