// One P2P sample of one hop: peer access, memory, streams and events, the
// timed copies, the data check and the release.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Middleware/Bandwidth2/bandwidth_records.h"
#include "Middleware/Bandwidth2/p2p_calculator.h"
#include "Middleware/Bandwidth2/single_chip_calculator.h"
#include "Middleware/DeviceManageAdapt/mid_rt_manage_adapt.h"
#include "Middleware/DynamicLib/tmc_class.h"

namespace BandwidthCalculator {

namespace {

// Used for both the fill in P2pCreateMemRT and the expectation in P2pSourceByteAt. Both must
// compute the border with the same float arithmetic, or the data check would look for the wrong
// byte.
constexpr float ZERO_FILL_SHARE = 0.8f;
// Largest difference between the two streams' times, as a share of their mean, at which
// GetElapsedTime still averages them.
constexpr float MAX_STREAM_SKEW = 0.2f;

// What a device failed to do, after "device <id> ".
const char* const NOT_STARTED = "did not start a copy";
const char* const NO_TIME_STAMP = "did not record a time stamp of the copies";
const char* const NOT_COMPLETED = "did not complete the copies";
const char* const NO_TIME = "did not give the time of the copies";
const char* const NOT_READ_BACK = "did not read back a copy";
// What the copies of a hop failed to do.
const char* const NOT_SET_UP = "could not be set up";
const char* const NOT_TIMED = "gave no time";

// "the copies from device <src> to device <dst> <what>", or "between device
// <src> and device <dst>" for the copies of both ways.
std::string HopText(int32_t src, int32_t dst, bool bothWays, const char* what)
{
    return (bothWays ? "the copies between device " : "the copies from device ") + std::to_string(src) +
           (bothWays ? " and device " : " to device ") + std::to_string(dst) + " " + what;
}

std::string PeerAccessText(int32_t src, int32_t dst)
{
    return "peer access between device " + std::to_string(src) + " and device " + std::to_string(dst) +
           " could not be enabled";
}

} // namespace

// Keeps the first reason and drops later ones. A hop that could not start a copy also ends without
// a time, and the text should name the cause, not its consequence.
void NoteP2pFailure(std::string& failure, const std::string& why)
{
    if (failure.empty()) {
        failure = why;
    }
}

// Returns the text of the last error only when it belongs to this sample: the code must be one of
// the two sample codes and must match the stored one. Otherwise the result is empty, so an older
// message about something else is not shown.
std::string P2PSampleFailure(int code)
{
    // A sample fails with one of these; the other codes' texts say other things.
    const LastErrorInfo& said = GetLastErrorInfo();
    const bool sampleCode = code == RESULT_GENERAL_FAILURE || code == RESULT_DEVICE_ABNORMAL;
    return sampleCode && said.code == code ? said.text : "";
}

// The device number comes from TMCClass::ThreadDevice(), not from the caller, so build the text
// before another MidSetDevice on the same thread.
std::string P2pDeviceFailureText(const char* what, int code)
{
    return "device " + std::to_string(TMCClass::ThreadDevice()) + " " + what + " (error " + std::to_string(code) + ")";
}

// Gives the byte P2pCreateMemRT wrote at `position` of a source of `size` bytes. The three cases
// mirror the fill there and must change together with it. `size` has to be the size of the filled
// buffer, which is the half copied by one stream, not the size of the whole sample.
uint8_t P2pSourceByteAt(uint32_t size, bool zeroWhole, uint64_t position)
{
    if (size <= P2P_FULL_PATTERN_MAX_SIZE) {
        return BW_SOURCE_PATTERN;
    }
    if (zeroWhole) {
        return 0;
    }
    // For a size of 4194304, if that is above the full-pattern limit, the product is 3355443.25
    // and is cut to 3355443: positions 0 to 3355442 expect 0 and the rest, including the last
    // byte, expect the pattern.
    const auto zeroed = static_cast<uint64_t>(static_cast<float>(size) * ZERO_FILL_SHARE);
    return position < zeroed ? 0 : BW_SOURCE_PATTERN;
}

// Opens access in both directions, since each device has to be told about the other. The call
// takes the local device by index but the peer by physical id, so both ids are looked up first. A
// device paired with itself is refused.
int P2PCalculator::EnableP2P(int32_t deviceA, int32_t deviceB)
{
    if (deviceA == deviceB) {
        return RESULT_GENERAL_FAILURE;
    }
    unsigned int phyA = 0;
    unsigned int phyB = 0;
    if (MidDmartGetDevicePhyIdByIndex(static_cast<unsigned int>(deviceA), &phyA) != 0) {
        TLOG_ERROR << "EnableP2P:rtGetDevicePhyIdByIndex Get device" << deviceA;
        return RESULT_GENERAL_FAILURE;
    }
    if (MidDmartGetDevicePhyIdByIndex(static_cast<unsigned int>(deviceB), &phyB) != 0) {
        TLOG_ERROR << "EnableP2P:rtGetDevicePhyIdByIndex Get device" << deviceB;
        return RESULT_GENERAL_FAILURE;
    }
    if (MidDmartEnableP2P(static_cast<unsigned int>(deviceA), phyB) != 0) {
        TLOG_ERROR << "EnableP2P: device" << deviceA << " phy :" << phyB;
        return RESULT_GENERAL_FAILURE;
    }
    if (MidDmartEnableP2P(static_cast<unsigned int>(deviceB), phyA) != 0) {
        TLOG_ERROR << "EnableP2P: device" << deviceB << " phy :" << phyA;
        return RESULT_GENERAL_FAILURE;
    }
    return RESULT_OK;
}

// Allocates `size` bytes on `device` and fills them as a source (`fill`) or marks them as a
// destination. The device stays current on return. When the fill fails the memory is not freed
// here: the pointer is already in `*buffer`, and the caller's release takes care of it.
int P2PCalculator::P2pCreateMemRT(int32_t device, uint32_t size, void** buffer, bool fill, bool zeroWhole)
{
    const int ret = MidSetDevice(device);
    if (ret != 0) {
        TLOG_ERROR << "P2pCreateMemRT: set device " << device << " error " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    if (MidDmartMallocHbmP2p(buffer, size) != 0) {
        TLOG_ERROR << "P2pCreateMemRT: malloc device " << device << "error!";
        return RESULT_GENERAL_FAILURE;
    }
    TMCClass& tmc = TMCClass::GetInstance();
    int filled = 0;
    if (!fill) {
        // A destination: mark it, so that only a copy that arrived can pass.
        filled = tmc.tmcrtMemset(*buffer, size, P2P_UNWRITTEN_MARK, size);
    } else {
        filled = tmc.tmcrtMemset(*buffer, size, BW_SOURCE_PATTERN, size);
        // A large source is first covered with the pattern and then zeroed from the start, so the
        // order matters: zeroing last leaves the pattern only in the tail. With `zeroWhole`
        // nothing of the pattern remains.
        if (size > P2P_FULL_PATTERN_MAX_SIZE) {
            const uint64_t count = zeroWhole ? size : static_cast<uint64_t>(static_cast<float>(size) * ZERO_FILL_SHARE);
            filled = tmc.tmcrtMemset(*buffer, size, 0, count);
        }
    }
    if (filled != 0) {
        TLOG_ERROR << "P2pCreateMemRT: memt device " << device << "error!";
        return RESULT_GENERAL_FAILURE;
    }
    return RESULT_OK;
}

// Makes the three buffers of one copy: the source, the destination and the host memory for the
// read-back. It stops at the first failure and frees nothing, so the caller must release `buffers`
// on error too.
int P2PCalculator::P2pCreateAllMemRT(int32_t source, int32_t destination, int32_t hostDevice, uint32_t size,
                                     P2pCopyBuffers& buffers)
{
    if (P2pCreateMemRT(source, size, &buffers.diData, true, buffers.zeroWholeSource) != 0 ||
        P2pCreateMemRT(destination, size, &buffers.doData, false, false) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    // The host memory is allocated with `hostDevice` current, and that device is still current
    // when the method returns. The callers pass the device under which the release functions later
    // free hData.
    const int ret = MidSetDevice(hostDevice);
    if (ret != 0) {
        TLOG_ERROR << "CalcP2PModeBwInfo: set device " << destination << " error " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    if (TMCClass::GetInstance().tmcrtMallocHost(&buffers.hData, size) != 0) {
        TLOG_ERROR << "CalcP2PModeBwInfo: malloc device " << destination << "error!";
        return RESULT_GENERAL_FAILURE;
    }
    return RESULT_OK;
}

// Creates a stream on `device` and no event; the events come from CreateEventPre. On failure the
// pointer is set to null, so that TestFreeTmcEventRT does not destroy a stream that never existed.
int P2PCalculator::P2pCreateEventAndStreamRT(int32_t device, void** stream)
{
    int ret = MidSetDevice(device);
    if (ret != 0) {
        TLOG_ERROR << "P2pCreateEventAndStreamRT: set device " << device << " error " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    ret = TMCClass::GetInstance().tmcrtCreateStream(stream);
    if (ret != 0) {
        *stream = nullptr;
        TLOG_ERROR << "P2pCreateEventAndStreamRT: Create stream copyStream error! Errno:" << ret;
        return RESULT_GENERAL_FAILURE;
    }
    return RESULT_OK;
}

// Each copy's stream lives on the device that receives the data: the forward one on the
// destination, the backward one on the source. TestFreeTmcEventRT is later called with the same
// devices.
int P2PCalculator::CreatePairStreams(int32_t source, int32_t destination, P2pCopyTiming& onDestination,
                                     P2pCopyTiming& onSource)
{
    if (P2pCreateEventAndStreamRT(destination, &onDestination.copyStream) != 0 ||
        P2pCreateEventAndStreamRT(source, &onSource.copyStream) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    return RESULT_OK;
}

// Sets up one forward and one backward copy of `half` bytes. The backward buffers come from the
// same method with the two devices swapped, but both host buffers are made under `destination`,
// which ReleaseBiResources relies on. Nothing is freed on failure.
int P2PCalculator::P2pCreateBiMemRT(int32_t source, int32_t destination, uint32_t half, P2pCopyTiming& forward,
                                    P2pCopyTiming& backward, P2pCopyBuffers& forwardBuffers,
                                    P2pCopyBuffers& backwardBuffers)
{
    if (CreatePairStreams(source, destination, forward, backward) != 0 ||
        P2pCreateAllMemRT(source, destination, destination, half, forwardBuffers) != 0 ||
        P2pCreateAllMemRT(destination, source, destination, half, backwardBuffers) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    return RESULT_OK;
}

// Creates the start event (eventA) and the stop event (eventB) of two streams. It ends at the
// first failure with that pointer null; the events already made stay in their timings for the
// release.
int P2PCalculator::CreateEventPre(P2pCopyTiming& t1, P2pCopyTiming& t2)
{
    TMCClass& tmc = TMCClass::GetInstance();
    for (void** event : {&t1.eventA, &t1.eventB, &t2.eventA, &t2.eventB}) {
        if (tmc.tmcrtCreateEvent(event) != 0) {
            *event = nullptr;
            TLOG_ERROR << "tmcrtCreateEvent failed.";
            return RESULT_GENERAL_FAILURE;
        }
    }
    return RESULT_OK;
}

// Queues one device-to-device copy. True means only that the copy was accepted; whether it
// completed is known after the stream is synchronised. The runtime call takes the destination
// first, the reverse of this method's parameters.
bool P2PCalculator::P2pCreateMemCpyStartRT1(uint32_t size, void* source, void* destination, void* stream,
                                            std::string& failure)
{
    const int ret = TMCClass::GetInstance().tmcrtMemcpyAsync(destination, size, source, size,
                                                             TMCRT_MEMCPY_DEVICE_TO_DEVICE, stream);
    if (ret != 0) {
        TLOG_ERROR << "P2pCreateMemCpyRT : memcpyAsync error!";
        NoteP2pFailure(failure, P2pDeviceFailureText(NOT_STARTED, ret));
        return false;
    }
    return true;
}

int P2PCalculator::P2pStartForwardCopiesRT(int32_t source, uint32_t half, P2pCopyBuffers& b1, P2pCopyTiming& t1,
                                           P2pCopyBuffers& b2, P2pCopyTiming& t2, std::string& failure)
{
    // Both results are stored before they are combined, so the second copy is queued even if the
    // first was refused. After a failure the caller therefore has to wait for both streams before
    // it frees memory.
    const bool first = P2pCreateMemCpyStartRT1(half, b1.diData, b1.doData, t1.copyStream, failure);
    const bool second = P2pCreateMemCpyStartRT1(half, b2.diData, b2.doData, t2.copyStream, failure);
    (void)MidSetDevice(source);
    return first && second ? RESULT_OK : RESULT_GENERAL_FAILURE;
}

namespace {

// Records `event` on `stream`: true, or false with the failure logged under
// `pass` and noted in `failure`: a window without its time stamp times
// nothing.
bool RecordTimeStamp(const char* pass, void* event, void* stream, std::string& failure)
{
    const int ret = TMCClass::GetInstance().tmcrtRecordEvent(event, stream);
    if (ret == 0) {
        return true;
    }
    TLOG_NAMED(Common::LEVEL_ERROR, pass) << "tmcrtRecordEvent error! ret: " << ret;
    NoteP2pFailure(failure, P2pDeviceFailureText(NO_TIME_STAMP, ret));
    return false;
}

// Closes the timed windows of two streams whose copies are queued: the stop
// events, the synchronisation and the two times, each step run and logged
// (under the pass's name) whatever happened before it. The time, or 0 when
// the pass had failed before (`timed` false) or a step fails (noted in
// `failure`): events around copies that did not happen time nothing. A
// synchronisation given up ends the pass at once with 0 and its code in
// `given`.
float FinishTimedPass(const char* pass, P2pCopyTiming& t1, P2pCopyTiming& t2, const RuntimeWait& wait, int& given,
                      bool timed, std::string& failure)
{
    TMCClass& tmc = TMCClass::GetInstance();
    // Marks the pass as untimed and notes why. The steps after it still run, but their times are
    // no longer returned.
    auto failed = [&timed, &failure](const char* what, int ret) {
        timed = false;
        NoteP2pFailure(failure, P2pDeviceFailureText(what, ret));
    };
    // The stop event is queued behind the copy on the same stream, so its time stamp is taken when
    // the copy is done. The call stands before `&& timed` so that it is made even when an earlier
    // step failed.
    for (P2pCopyTiming* timing : {&t1, &t2}) {
        timed = RecordTimeStamp(pass, timing->eventB, timing->copyStream, failure) && timed;
    }
    // Each call holds its stream by value, because a call that is given up may still be running
    // after this function and its timings are gone.
    std::vector<std::function<int()>> synchronisations;
    for (P2pCopyTiming* timing : {&t1, &t2}) {
        synchronisations.emplace_back(
            [stream = timing->copyStream] { return TMCClass::GetInstance().tmcrtSynchronizeStream(stream); });
    }
    std::string late;
    // Synchronising must come before the elapsed times are read, since the events are stamped only
    // as the streams reach them. A wait given up returns before any event is read.
    for (const int ret : BoundedRuntimeCalls(std::move(synchronisations), wait, &late)) {
        if (IsGivenUp(ret)) {
            given = P2PCalculator::GiveUp(ret, late);
            return 0;
        }
        if (ret != 0) {
            TLOG_NAMED(Common::LEVEL_ERROR, pass) << "TestChkDataValidForP2pCpy: rtStreamSynchronize error!";
            failed(NOT_COMPLETED, ret);
        }
    }
    float times[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        P2pCopyTiming& timing = i == 0 ? t1 : t2;
        const int ret = tmc.tmcrtEventElapsedTime(&times[i], timing.eventA, timing.eventB);
        if (ret != 0) {
            times[i] = 0;
            TLOG_NAMED(Common::LEVEL_ERROR, pass) << "tmcrtEventElapsedTime error!";
            failed(NO_TIME, ret);
        }
    }
    // Every failure above cleared `timed`, so two good times reach GetElapsedTime only when the
    // whole pass succeeded.
    return timed ? P2PCalculator::GetElapsedTime(times[0], times[1]) : 0;
}

} // namespace

// Stores the text of the late call only for a time-out. Any other code passes through and leaves
// the last error as it was. The code is returned so that callers can assign it to `given`
// directly.
int P2PCalculator::GiveUp(int ret, const std::string& late)
{
    if (ret == RESULT_TIMED_OUT) {
        SetLastErrorInfo(ret, late);
    }
    return ret;
}

// Times two copies in the same direction, from creating the events to reading them. `size` is the
// whole sample and is halved here, unlike in P2pMemcpyProcess, which gets the half. Returns
// milliseconds, or 0 when a step failed or the wait was given up, in which case `given` is set.
float P2PCalculator::P2pCreateMemCpyStartRT2(uint32_t size, P2pCopyBuffers& b1, P2pCopyTiming& t1, P2pCopyBuffers& b2,
                                             P2pCopyTiming& t2, const RuntimeWait& wait, int& given,
                                             std::string& failure)
{
    const uint32_t half = DataSizeSplit(size, 2);
    // Every step runs even after a failed one; a failure leaves no time.
    bool timed = true;
    if (CreateEventPre(t1, t2) != 0) {
        TLOG_ERROR << "CreateEventPre failed.";
        timed = false;
    }
    // Both start events are queued before either copy, so each window opens ahead of its own copy.
    // Recording them after the copies would leave the copies out of the measured time.
    for (P2pCopyTiming* timing : {&t1, &t2}) {
        timed = RecordTimeStamp("P2pCreateMemCpyStartRT2", timing->eventA, timing->copyStream, failure) && timed;
    }
    // The two streams carry their halves at the same time. The copy is queued before `timed` is
    // consulted, so an earlier failure does not change what runs on the devices.
    timed = P2pCreateMemCpyStartRT1(half, b1.diData, b1.doData, t1.copyStream, failure) && timed;
    timed = P2pCreateMemCpyStartRT1(half, b2.diData, b2.doData, t2.copyStream, failure) && timed;
    return FinishTimedPass("P2pCreateMemCpyStartRT2", t1, t2, wait, given, timed, failure);
}

// Times two copies whose start events the caller has already recorded, as CalcP2PModeBwInfoBi does
// before it launches the forward copies. The windows thus also cover that launch.
float P2PCalculator::P2pMemcpyProcess(uint32_t half, P2pCopyBuffers& b1, P2pCopyTiming& t1, P2pCopyBuffers& b2,
                                      P2pCopyTiming& t2, const RuntimeWait& wait, int& given, std::string& failure)
{
    bool timed = P2pCreateMemCpyStartRT1(half, b1.diData, b1.doData, t1.copyStream, failure);
    timed = P2pCreateMemCpyStartRT1(half, b2.diData, b2.doData, t2.copyStream, failure) && timed;
    return FinishTimedPass("P2pMemcpyProcess", t1, t2, wait, given, timed, failure);
}

// Joins the times of two parallel streams. For 10 and 11 ms the mean is 10.5 and the skew about
// 0.095, so the result is 10.5. For 10 and 13 ms the mean is 11.5 and the skew about 0.26, so the
// slower 13 counts.
float P2PCalculator::GetElapsedTime(float a, float b)
{
    // A time below the minimum is handed back as it is. The callers compare the result with the
    // same limit and so treat the pass as having no time.
    if (std::fabs(a) < BW_MIN_MILLISECONDS) {
        TLOG_ERROR << "Invalid param time.";
        return a;
    }
    if (std::fabs(b) < BW_MIN_MILLISECONDS) {
        TLOG_ERROR << "Invalid param time1.";
        return b;
    }
    const float mean = (a + b) * 0.5f;
    if (static_cast<double>(std::fabs(a - b) / mean) > static_cast<double>(MAX_STREAM_SKEW)) {
        return std::max(a, b);
    }
    return mean;
}

// Reads the copied bytes back into `host` and compares the first and the last byte with the
// source's fill. `n` must be the size the source was filled with. `failure` may be null when the
// reason is of no interest. Only the limit and the stop flag of `wait` are used, since the
// read-back is described by its own text and device.
bool P2PCalculator::TestChkDataValidForP2pCpy(int32_t device, void* host, void* devBuffer, uint32_t n, void* stream,
                                              bool zeroWholeSource, const RuntimeWait& wait, int& given,
                                              std::string* failure)
{
    std::string unused;
    std::string& why = failure != nullptr ? *failure : unused;
    // With `given` already set by an earlier wait, nothing more is queued. Callers can therefore
    // run several checks in a row and look at `given` once at the end.
    if (given != 0 || host == nullptr || devBuffer == nullptr || n == 0) {
        return false;
    }
    int ret = MidSetDevice(device);
    if (ret != 0) {
        TLOG_ERROR << "CalcP2PModeBwInfo: set device " << device << " error " << ret;
        return false;
    }
    TMCClass& tmc = TMCClass::GetInstance();
    ret = tmc.tmcrtMemcpyAsync(host, n, devBuffer, n, TMCRT_MEMCPY_DEVICE_TO_HOST, stream);
    if (ret != 0) {
        TLOG_ERROR << "TestChkDataValidForP2pCpy: MemcpyAsync error! Errno:" << ret;
        NoteP2pFailure(why, P2pDeviceFailureText(NOT_READ_BACK, ret));
        return false;
    }
    std::string late;
    // The host memory holds the data only after the stream is synchronised, so the bytes must not
    // be looked at before this. If the wait is given up, the read-back may still write to `host`,
    // which then must not be freed.
    ret = BoundedSynchronizeStream(stream, {"The read-back of the copy", device, wait.limit, wait.stopped}, &late);
    if (IsGivenUp(ret)) {
        given = GiveUp(ret, late);
        return false;
    }
    if (ret != 0) {
        TLOG_ERROR << "TestChkDataValidForP2pCpy: rtStreamSynchronize error! Errno:" << ret;
        NoteP2pFailure(why, P2pDeviceFailureText(NOT_READ_BACK, ret));
        return false;
    }
    // The bytes the source was filled with, not just any byte a source may
    // hold: memory the copy never reached must not pass.
    const auto* bytes = static_cast<const uint8_t*>(host);
    // For a large source that is partly zeroed the first byte must be 0 and the last one the
    // pattern; for one zeroed whole both must be 0. The bytes in between are not compared.
    if (bytes[0] != P2pSourceByteAt(n, zeroWholeSource, 0) ||
        bytes[n - 1] != P2pSourceByteAt(n, zeroWholeSource, n - 1)) {
        NoteP2pFailure(why, "the data copied to device " + std::to_string(device) + " did not arrive");
        return false;
    }
    return true;
}

// Destroys the events and the stream with their device current. Null members are skipped, so a
// timing that was only partly set up can be passed. A failed destroy is logged and the others
// still follow.
void P2PCalculator::TestFreeTmcEventRT(int32_t device, P2pCopyTiming& timing)
{
    TMCClass& tmc = TMCClass::GetInstance();
    (void)MidSetDevice(device);
    if (timing.eventA != nullptr && tmc.tmcrtDestroyEvent(timing.eventA) != 0) {
        TLOG_ERROR << "tmcrtDestroyEvent eventA failed!";
    }
    if (timing.eventB != nullptr && tmc.tmcrtDestroyEvent(timing.eventB) != 0) {
        TLOG_ERROR << "tmcrtDestroyEvent eventB failed!";
    }
    if (timing.copyStream != nullptr && tmc.tmcrtDestroyStream(timing.copyStream) != 0) {
        TLOG_ERROR << "tmcrtDestroyStream stream failed!";
    }
    // With the members reset, a second release of the same timing does nothing.
    timing = P2pCopyTiming{};
}

// Frees up to two device buffers of `device` and one host buffer. Null pointers are skipped and
// all three are null afterwards, so partly filled sets and repeated calls are fine.
void P2PCalculator::ReleaseProcForP2PGetTimeCpy(int32_t device, void*& p1, void*& p2, void*& host)
{
    TMCClass& tmc = TMCClass::GetInstance();
    (void)MidSetDevice(device);
    if (p1 != nullptr && tmc.tmcrtFree(p1) != 0) {
        TLOG_ERROR << "tmcrtFree diData failed!";
    }
    if (p2 != nullptr && tmc.tmcrtFree(p2) != 0) {
        TLOG_ERROR << "tmcrtFree doData failed!";
    }
    if (host != nullptr && tmc.tmcrtFreeHost(host) != 0) {
        TLOG_ERROR << "tmcrtFreeHost hData failed!";
    }
    p1 = nullptr;
    p2 = nullptr;
    host = nullptr;
}

// Releases a one-way copy from any stage of its setup. The stream, the destination memory and the
// host memory go with `dst` current, the source memory with `src`.
void P2PCalculator::ReleaseUniResources(int32_t src, int32_t dst, P2pCopyBuffers& buffers, P2pCopyTiming& timing)
{
    // Stand for the buffers a call does not have, because the release takes its pointers by
    // reference and needs real variables.
    void* none1 = nullptr;
    void* none2 = nullptr;
    TestFreeTmcEventRT(dst, timing);
    ReleaseProcForP2PGetTimeCpy(dst, none1, buffers.doData, buffers.hData);
    ReleaseProcForP2PGetTimeCpy(src, buffers.diData, none1, none2);
}

// Releases one forward and one backward copy. Memory is grouped by the device it lives on, not by
// copy: the source device holds the forward source and the backward destination, and the
// destination device holds the other two.
void P2PCalculator::ReleaseBiResources(int32_t source, int32_t destination, P2pCopyTiming& forward,
                                       P2pCopyTiming& backward, P2pCopyBuffers& forwardBuffers,
                                       P2pCopyBuffers& backwardBuffers)
{
    void* none = nullptr;
    TestFreeTmcEventRT(destination, forward);
    TestFreeTmcEventRT(source, backward);
    ReleaseProcForP2PGetTimeCpy(source, forwardBuffers.diData, backwardBuffers.doData, none);
    ReleaseProcForP2PGetTimeCpy(destination, backwardBuffers.diData, forwardBuffers.doData, forwardBuffers.hData);
    // A call frees one host buffer, so the second one made under `destination` needs a call of its
    // own.
    ReleaseProcForP2PGetTimeCpy(destination, none, none, backwardBuffers.hData);
}

// Describes the wait for copies that run from `from` to `to`. The receiving device comes first in
// the record because the streams live there. The null is the stop flag.
RuntimeWait P2PCalculator::Wait(int32_t from, int32_t to) const
{
    return {"The peer-to-peer copy", to, waitLimit, nullptr, from};
}

// The way out after a wait was given up. It replaces the release: freeing memory or streams that a
// copy may still use is not possible here. Both devices are noted as busy, and the code is
// returned unchanged.
int P2PCalculator::LeaveToRuntime(int32_t src, int32_t dst, int given)
{
    TLOG_WARN << "The streams and memory of the copies between device " << src << " and device " << dst
              << " are left to the runtime.";
    leftToRuntime = true;
    // The copies given up work on the memory of both devices.
    NoteGivenUpWork(src);
    NoteGivenUpWork(dst);
    return given;
}

// Samples a one-way hop with two streams, each copying half of `size` from `src` to `dst`. Each
// half has its own stream, buffers and events. `milliseconds` is written by the timed pass and may
// hold a time even if the data check then fails, so the returned code decides.
int P2PCalculator::CalcP2PModeBwInfo(int32_t src, int32_t dst, uint32_t size, float& milliseconds)
{
    const uint32_t half = DataSizeSplit(size, 2);
    if (EnableP2P(src, dst) != 0) {
        NoteP2pFailure(failure, PeerAccessText(src, dst));
        return RESULT_DEVICE_ABNORMAL;
    }
    P2pCopyTiming t1;
    P2pCopyTiming t2;
    P2pCopyBuffers b1;
    P2pCopyBuffers b2;
    // The stream is made first and the buffers after it. Either may fail halfway; the release
    // skips what is still null.
    if (P2pCreateEventAndStreamRT(dst, &t1.copyStream) != 0 || P2pCreateAllMemRT(src, dst, dst, half, b1) != 0) {
        ReleaseUniResources(src, dst, b1, t1);
        NoteP2pFailure(failure, HopText(src, dst, false, NOT_SET_UP));
        return RESULT_GENERAL_FAILURE;
    }
    if (P2pCreateEventAndStreamRT(dst, &t2.copyStream) != 0 || P2pCreateAllMemRT(src, dst, dst, half, b2) != 0) {
        ReleaseUniResources(src, dst, b1, t1);
        ReleaseUniResources(src, dst, b2, t2);
        NoteP2pFailure(failure, HopText(src, dst, false, NOT_SET_UP));
        return RESULT_GENERAL_FAILURE;
    }
    const RuntimeWait wait = Wait(src, dst);
    int given = 0;
    milliseconds = P2pCreateMemCpyStartRT2(size, b1, t1, b2, t2, wait, given, failure);
    if (given != 0) {
        return LeaveToRuntime(src, dst, given);
    }
    // Reached only when no wait was given up, so the streams may be destroyed. The note adds a
    // reason only if no step of the pass has left a more precise one.
    if (std::fabs(milliseconds) < BW_MIN_MILLISECONDS) {
        ReleaseUniResources(src, dst, b1, t1);
        ReleaseUniResources(src, dst, b2, t2);
        TLOG_ERROR << "P2pMemCpy error.";
        NoteP2pFailure(failure, HopText(src, dst, false, NOT_TIMED));
        return RESULT_GENERAL_FAILURE;
    }
    // The checks run after both copies were timed, so the read-back traffic stays outside the
    // windows. The second is made even if the first fails.
    const bool ok1 = TestChkDataValidForP2pCpy(dst, b1.hData, b1.doData, half, t1.copyStream, b1.zeroWholeSource, wait,
                                               given, &failure);
    const bool ok2 = TestChkDataValidForP2pCpy(dst, b2.hData, b2.doData, half, t2.copyStream, b2.zeroWholeSource, wait,
                                               given, &failure);
    if (given != 0) {
        return LeaveToRuntime(src, dst, given);
    }
    ReleaseUniResources(src, dst, b1, t1);
    ReleaseUniResources(src, dst, b2, t2);
    return ok1 && ok2 ? RESULT_OK : RESULT_GENERAL_FAILURE;
}

// Samples both directions at once. The x timings and bx buffers belong to the two copies from
// `src` to `dst`, the y and by ones to the two copies back. Only the backward copies are timed,
// while the forward ones load the link beside them.
int P2PCalculator::CalcP2PModeBwInfoBi(int32_t src, int32_t dst, uint32_t size, float& milliseconds)
{
    if (EnableP2P(src, dst) != 0) {
        NoteP2pFailure(failure, PeerAccessText(src, dst));
        return RESULT_DEVICE_ABNORMAL;
    }
    const uint32_t half = DataSizeSplit(size, 2);
    P2pCopyTiming x1, y1, x2, y2;
    P2pCopyBuffers bx1, by1, bx2, by2;
    // The flag must be set before the buffers are made, because it decides how P2pCreateMemRT
    // fills the sources. The checks at the end pass `true` to match it.
    for (P2pCopyBuffers* buffers : {&bx1, &by1, &bx2, &by2}) {
        buffers->zeroWholeSource = true;
    }
    auto releaseAll = [&] {
        ReleaseBiResources(src, dst, x1, y1, bx1, by1);
        ReleaseBiResources(src, dst, x2, y2, bx2, by2);
    };
    // Only the first pair exists at this point, so only that one is released. After the second
    // setup has begun, releaseAll covers both.
    if (P2pCreateBiMemRT(src, dst, half, x1, y1, bx1, by1) != 0) {
        ReleaseBiResources(src, dst, x1, y1, bx1, by1);
        NoteP2pFailure(failure, HopText(src, dst, true, NOT_SET_UP));
        return RESULT_GENERAL_FAILURE;
    }
    // Events are made for the backward streams only, since the forward copies are not timed.
    if (P2pCreateBiMemRT(src, dst, half, x2, y2, bx2, by2) != 0 || CreateEventPre(y1, y2) != 0) {
        releaseAll();
        NoteP2pFailure(failure, HopText(src, dst, true, NOT_SET_UP));
        return RESULT_GENERAL_FAILURE;
    }
    (void)MidSetDevice(src);
    bool started = true;
    // The start stamps of the backward streams are recorded before the forward copies are
    // launched, with `src` current because those streams live there.
    for (P2pCopyTiming* timing : {&y1, &y2}) {
        started = RecordTimeStamp("RecordEventPre", timing->eventA, timing->copyStream, failure) && started;
    }
    (void)MidSetDevice(dst);
    if (P2pStartForwardCopiesRT(src, half, bx1, x1, bx2, x2, failure) != 0) {
        // The copies launched may run: their streams end them before the release.
        for (P2pCopyTiming* timing : {&x1, &x2}) {
            std::string late;
            const int ret = BoundedSynchronizeStream(timing->copyStream, Wait(src, dst), &late);
            if (IsGivenUp(ret)) {
                return LeaveToRuntime(src, dst, GiveUp(ret, late));
            }
        }
        releaseAll();
        return RESULT_GENERAL_FAILURE;
    }
    // The timed windows close after the backward copies.
    const RuntimeWait wait = Wait(dst, src);
    int given = 0;
    // P2pStartForwardCopiesRT has left `src` current, which is the device of the y streams used
    // here.
    milliseconds = P2pMemcpyProcess(half, by1, y1, by2, y2, wait, given, failure);
    // Without its start stamp a window has no valid length. The pass was still run to the end, so
    // that the copies are finished before anything is released.
    if (!started) {
        milliseconds = 0;
    }
    // The backward pass waited for the y streams only. The forward copies must be over as well
    // before their data is read back or their memory freed.
    if (given == 0) {
        // The forward copies end with their streams too.
        std::vector<std::function<int()>> forward;
        for (P2pCopyTiming* timing : {&x1, &x2}) {
            forward.emplace_back(
                [stream = timing->copyStream] { return TMCClass::GetInstance().tmcrtSynchronizeStream(stream); });
        }
        std::string late;
        for (const int ret : BoundedRuntimeCalls(std::move(forward), Wait(src, dst), &late)) {
            // Keeps the first code given up, so a second late stream does not overwrite it.
            if (IsGivenUp(ret) && given == 0) {
                given = GiveUp(ret, late);
            }
        }
    }
    if (given != 0) {
        return LeaveToRuntime(src, dst, given);
    }
    if (std::fabs(milliseconds) < BW_MIN_MILLISECONDS) {
        releaseAll();
        TLOG_ERROR << "P2pMemCpy error.";
        NoteP2pFailure(failure, HopText(src, dst, true, NOT_TIMED));
        return RESULT_GENERAL_FAILURE;
    }
    // Either direction of a stream pair may show that its copy arrived; why
    // the first check failed counts only when the other fails too.
    auto checkPair = [&](P2pCopyBuffers& bx, P2pCopyBuffers& by, P2pCopyTiming& x, P2pCopyTiming& y) {
        std::string why;
        // Data from the backward copy lies on `src`, so it is read over the y stream, here into
        // the forward copy's host buffer. The `||` makes the second read-back only when the first
        // did not find the data.
        if (TestChkDataValidForP2pCpy(src, bx.hData, by.doData, half, y.copyStream, true, wait, given, &why) ||
            TestChkDataValidForP2pCpy(dst, by.hData, bx.doData, half, x.copyStream, true, wait, given, &why)) {
            return true;
        }
        NoteP2pFailure(failure, why);
        return false;
    };
    // Both pairs are checked before the results are joined. If a wait is given up in the first
    // pair, the checks of the second return at once.
    const bool pair1 = checkPair(bx1, by1, x1, y1);
    const bool pair2 = checkPair(bx2, by2, x2, y2);
    if (given != 0) {
        return LeaveToRuntime(src, dst, given);
    }
    releaseAll();
    return pair1 && pair2 ? RESULT_OK : RESULT_GENERAL_FAILURE;
}

} // namespace BandwidthCalculator
