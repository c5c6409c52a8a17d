/*
 * Times copies between the host and one device and turns the samples into bandwidth results; a
 * separate helper binds the calling thread to a CPU near the device. Execute validates the request
 * and selects the device, then GetRsltBySizeMode calls GetRslt for one size or for a ladder of
 * sizes. MeasureHostDeviceCopy owns the buffers while MeasureBandwidth takes the samples, each
 * stream's copy running on its own thread and its data being checked afterwards. An elapsed time
 * of 0 marks a failed copy through all these steps. Once a wait is given up, leftToRuntime is set,
 * and neither the buffers are freed nor the device reset.
 */
#include "Middleware/Bandwidth2/single_chip_calculator.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/chip.h"
#include "HardwareManager/chip_pcie.h"
#include "Middleware/DeviceManageAdapt/mid_rt_manage_adapt.h"
#include "Middleware/DynamicLib/tmc_class.h"
#include "Utils/stop_request.h"
#include "Utils/utils.h"

namespace BandwidthCalculator {

namespace {

// Times below this count as no time at all. HostDeviceSample also uses it as a floor, so that it
// does not divide by zero.
constexpr double MIN_SECONDS = 1e-9;
constexpr double NANOSECONDS_PER_SECOND = 1e9;
constexpr int CPU_SET_CPUS = 1024;

// The nanosecond part may be negative and is made up for by the seconds: from 1.9 s to 2.1 s it
// gives -0.8 + 1 = 0.2.
double Seconds(const timespec& start, const timespec& end)
{
    return static_cast<double>(end.tv_nsec - start.tv_nsec) / NANOSECONDS_PER_SECOND +
           static_cast<double>(end.tv_sec - start.tv_sec);
}

// Serves to order time stamps. A present-day time since 1970 in nanoseconds is too large for a
// double to hold exactly, so lengths are computed with Seconds instead.
double Nanoseconds(const timespec& t)
{
    return static_cast<double>(t.tv_nsec) + static_cast<double>(t.tv_sec) * NANOSECONDS_PER_SECOND;
}

// Runs BandwidthOpRun for each stream in use on a thread of its own and
// waits for them: 0, or the code of a wait given up (the streams' buffers
// then stay with the runtime, their times at 0). A thread that cannot be
// started leaves its stream without a time.
int RunCopyThreads(const RuntimeWait& wait, BwMemCopyPara& first, BandwidthOpRunStream& one, BwMemCopyPara* second,
                   BandwidthOpRunStream* two, uint32_t size, bool deviceToHost)
{
    // Written by the copy threads, which may outlive this call.
    auto timings = std::make_shared<std::array<BandwidthOpRunStream, 2>>();
    const int deviceId = wait.deviceId;
    std::vector<std::function<int()>> copies;
    for (size_t i = 0; i < (second != nullptr ? 2u : 1u); ++i) {
        // The parameters are copied into the call, not referenced, because a thread given up may
        // outlive the caller's variables. `mutable` lets BandwidthOpRun take that copy by a
        // non-const reference.
        copies.emplace_back([timings, i, para = i == 0 ? first : *second, size, deviceId, deviceToHost]() mutable {
            SingleChipCalculator::BandwidthOpRun(para, (*timings)[i], size, deviceId, deviceToHost);
            return 0;
        });
    }
    std::string late;
    const std::vector<int> results = BoundedRuntimeCalls(std::move(copies), wait, &late);
    for (const int result : results) {
        if (IsGivenUp(result)) {
            if (result == RESULT_TIMED_OUT) {
                SetLastErrorInfo(result, late);
            }
            return result;
        }
    }
    // The times are taken over only after no call was given up; until then a copy thread could
    // still be writing them.
    one = (*timings)[0];
    if (two != nullptr) {
        *two = (*timings)[1];
    }
    // The copies are checked once both timed copies are over, so that one
    // stream's read-back never runs inside the other stream's timed copy.
    int checked = SingleChipCalculator::CheckCopy(first, one, size, deviceToHost, wait);
    if (second != nullptr && !IsGivenUp(checked)) {
        checked = SingleChipCalculator::CheckCopy(*second, *two, size, deviceToHost, wait);
    }
    // A plain failure of the check is not returned: CheckCopy has already set that stream's time
    // to 0, and the failure is counted from there. Only a wait given up ends the measurement.
    return IsGivenUp(checked) ? checked : RESULT_OK;
}

// Counts the runtime copies of one sample and those without a time (the
// copy or its data check failed).
void CountCopies(const BandwidthOpRunStream& one, const BandwidthOpRunStream& two, bool twoStreams,
                 BandwidthSampleBuffer& buffer)
{
    const bool oneFailed = std::fabs(one.elapsedSeconds) < MIN_SECONDS;
    const bool twoFailed = twoStreams && std::fabs(two.elapsedSeconds) < MIN_SECONDS;
    // With two streams of which one failed, `copies` grows by 2 and `failedCopies` by 1.
    buffer.copies += twoStreams ? 2 : 1;
    buffer.failedCopies += (oneFailed ? 1 : 0) + (twoFailed ? 1 : 0);
}

} // namespace

// Compares the first and the last byte only, which shows that a copy reached both ends without
// reading the whole buffer. A null or empty buffer does not pass.
bool HoldsPatternAtBothEnds(const void* buffer, uint32_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    return buffer != nullptr && size != 0 && bytes[0] == BW_SOURCE_PATTERN && bytes[size - 1] == BW_SOURCE_PATTERN;
}

// The share of one stream, rounded down: 7 bytes on 2 streams give 3 each, and the odd byte is not
// copied. A share of 0 is replaced by the whole size, so 1 byte on 2 streams gives 1 each.
uint32_t DataSizeSplit(uint32_t size, uint32_t streams)
{
    if (streams == 0) {
        TLOG_ERROR << "streamNum abnormal!";
        return size;
    }
    const uint32_t part = size / streams;
    return part == 0 ? size : part;
}

// Accepts exactly one device. The members are set only after the device number has passed its
// conversion, so a refused call leaves them as they were.
int SingleChipCalculator::Init(const std::vector<uint32_t>& params, const TpbTestBandwidthOption& option)
{
    if (params.size() != 1) {
        return RESULT_GENERAL_FAILURE;
    }
    int32_t id = 0;
    if (SizeToInt32(params[0], id) != 0) {
        return RESULT_BAD_DEVICE_ID;
    }
    deviceId = id;
    waitLimit = ConfiguredWaitLimit("BandWidth");
    loopCount = option.executeTimes;
    dataSize = option.dataSize;
    rangeMode = option.rangeMode;
    return RESULT_OK;
}

// Runs the test on one device. The early returns add no result, but once the device is selected a
// result is added even when the measurement fails, because its counts of failed copies still
// matter. The caller must therefore check the code as well as the results.
int SingleChipCalculator::Execute(const std::vector<uint32_t>& params, const TpbTestBandwidthOption& option,
                                  std::vector<TpbBandwidthResult>& results)
{
    int ret = Init(params, option);
    if (ret != 0) {
        return ret;
    }
    ret = CheckParam();
    if (ret != 0) {
        return ret;
    }
    // Checked before the Chip is built from the number.
    if (deviceId >= HardwareManager::MAX_DEVICES) {
        return RESULT_BAD_DEVICE_ID;
    }
    const HardwareManager::Chip chip(deviceId);
    if (chip.status != 0) {
        return DeviceFailureCode(chip);
    }
    // Ends the test here if the device still has work from an earlier wait that was given up,
    // before the device is selected.
    ret = LeaveOutGivenUpDevices("The bandwidth test on device " + std::to_string(deviceId), {deviceId});
    if (ret != 0) {
        return ret;
    }
    ret = MidSetDevice(deviceId);
    if (ret != 0) {
        TLOG_ERROR << "Set device " << deviceId << "failed, ret = " << ret;
        return RESULT_DEVICE_ABNORMAL;
    }

    TpbBandwidthResult result{};
    ret = GetRsltBySizeMode(result);
    result.deviceId = deviceId;
    result.chipType = chip.chipType;
    result.executeTimes = static_cast<int32_t>(loopCount);
    results.push_back(result);

    if (leftToRuntime) {
        // A copy given up may still run on the device.
        TLOG_WARN << "Device " << deviceId << " is not reset: its copy is left to the runtime.";
        return ret;
    }
    (void)MidResetDevice(deviceId);
    return ret;
}

// Fills the entries according to the range mode. The entry count is cut to the sizes that were
// finished when a wait is given up or a stop is requested. An ordinary failure keeps its entry and
// the ladder goes on.
int SingleChipCalculator::GetRsltBySizeMode(TpbBandwidthResult& result)
{
    if (rangeMode == BW_ONE_SIZE) {
        result.entryCount = 1;
        result.entries[0].size = dataSize;
        const int ret = GetRslt(dataSize, result.entries[0]);
        if (IsGivenUp(ret)) {
            result.entryCount = 0;
        }
        return ret;
    }
    // A mode that is neither of the two measures nothing and succeeds with at least one entry in
    // the result.
    if (rangeMode != BW_SIZE_LADDER) {
        if (result.entryCount == 0) {
            result.entryCount = 1;
        }
        return RESULT_OK;
    }
    int firstFailure = RESULT_OK;
    for (int i = 0; i < BW_LADDER_ENTRIES; ++i) {
        // Stopped: the sizes measured so far are the result.
        const int stopped = Utils::IsStopRequested() ? Utils::EndInterrupted("The bandwidth size ladder") : RESULT_OK;
        TpbBandwidthEntry& entry = result.entries[i];
        // The sizes double from 2 bytes: i = 0 gives 2, i = 1 gives 4 and i = 9 gives 1024.
        entry.size = 2u << i;
        entry.bandwidth = 0;
        entry.elapsedTime = 0;
        const int ret = stopped != 0 ? stopped : GetRslt(entry.size, entry);
        if (IsGivenUp(ret)) {
            // Stopped, or the device stalled: the sizes measured so far.
            entry = TpbBandwidthEntry{};
            // Given up at i = 5, the result keeps the five entries from 2 to 32 bytes.
            result.entryCount = i;
            return ret;
        }
        // The code of the first failed size is returned at the end, and later failures do not
        // replace it.
        if (ret != 0 && firstFailure == RESULT_OK) {
            firstFailure = ret;
        }
    }
    result.entryCount = BW_LADDER_ENTRIES;
    return firstFailure;
}

// Measures one size and reduces its samples to the figure BestSample picks. The size fails only if
// no sample has a bandwidth above 0; single failed copies are just counted and logged.
int SingleChipCalculator::GetRslt(uint32_t size, TpbBandwidthEntry& entry)
{
    // The counters are only ever added to during the measurement, so the buffer has to start
    // zeroed.
    const std::unique_ptr<BandwidthSampleBuffer> buffer = AllocateZeroed<BandwidthSampleBuffer>();
    if (!buffer) {
        TLOG_ERROR << "Init BandwidthTest result info failed.";
        return RESULT_ALLOCATION_FAILED;
    }
    const int ret = SingleChipMemoryCopy(size, *buffer);
    // The failed copies are reported with the figure of the others, and
    // also when no figure remains.
    entry.copies = buffer->copies;
    entry.failedCopies = buffer->failedCopies;
    if (ret != 0) {
        return ret;
    }
    entry.bandwidth = BestSample(*buffer, &entry.elapsedTime);
    if (buffer->failedCopies != 0) {
        TLOG_ERROR << FailedCopiesText(entry) << " for " << size << " bytes on device " << deviceId << ".";
    }
    if (!(entry.bandwidth > 0)) {
        // Every copy of the size failed: there is no figure to report.
        TLOG_ERROR << "No copy of " << size << " bytes succeeded on device " << deviceId << ".";
        return RESULT_GENERAL_FAILURE;
    }
    return RESULT_OK;
}

// Decides between one and two streams and returns the bytes for each. A size equal to the limit
// still uses one stream. `second.inUse` is only cleared here and never set, so the caller passes a
// fresh parameter set.
uint32_t SingleChipCalculator::GetStreamDataSize(uint32_t size, BwMemCopyPara& second)
{
    if (size > BW_ONE_STREAM_MAX_SIZE) {
        return DataSizeSplit(size, 2);
    }
    second.inUse = false;
    return size;
}

// Fills `buffer` with one sample per loop. An ordinary copy failure leaves a zero sample and the
// loop goes on; a stop request or a wait given up ends it. `per` is the size for each stream, not
// the total.
int SingleChipCalculator::MeasureBandwidth(BwMemCopyPara& first, BwMemCopyPara& second, uint32_t per,
                                           BandwidthSampleBuffer& buffer, bool deviceToHost)
{
    const RuntimeWait wait{deviceToHost ? "The device-to-host copy" : "The host-to-device copy", deviceId, waitLimit,
                           nullptr};
    // The warm-up is done once per calculator, at the first size that uses one stream. Its copies
    // are neither timed into the samples nor counted. The flag is set only after all of them ran,
    // so an interrupted warm-up does not count as done.
    if (!warmedUp && !second.inUse) {
        for (int i = 0; i < BW_WARM_UP_COPIES; ++i) {
            if (Utils::IsStopRequested()) {
                return Utils::EndInterrupted("The warm-up of the copy bandwidth test");
            }
            BandwidthOpRunStream warmUp;
            const int copied = RunCopyThreads(wait, first, warmUp, nullptr, nullptr, per, deviceToHost);
            if (IsGivenUp(copied)) {
                leftToRuntime = true;
                return copied;
            }
        }
        warmedUp = true;
    }
    const uint32_t count = std::min(buffer.count, BW_MAX_SAMPLES);
    for (uint32_t i = 0; i < count; ++i) {
        if (Utils::IsStopRequested()) {
            return Utils::EndInterrupted("The timed copies of the copy bandwidth test");
        }
        BandwidthOpRunStream one;
        BandwidthOpRunStream two;
        // The second set is passed even when it is not in use. BandwidthOpRun then returns at once
        // and its time is ignored below.
        const int copied = RunCopyThreads(wait, first, one, &second, &two, per, deviceToHost);
        if (IsGivenUp(copied)) {
            leftToRuntime = true;
            return copied;
        }
        CountCopies(one, two, second.inUse, buffer);
        double seconds = 0;
        if (GetBandWidthTime(one, two, &seconds, second.inUse) != 0) {
            // The sample keeps its place with zeros, so the index stays in step with the loop.
            buffer.samples[i] = {0, 0};
            continue;
        }
        // With two streams the time spans both copies, so the bytes of both have to be counted
        // against it.
        buffer.samples[i] = HostDeviceSample(second.inUse ? 2.0 * per : static_cast<double>(per), seconds);
    }
    return RESULT_OK;
}

// Gives gigabytes per second, with 1e9 bytes to the gigabyte, and the time in microseconds:
// 1000000 bytes in 0.0001 s give 10 and 100.
BandwidthSample SingleChipCalculator::HostDeviceSample(double bytes, double seconds)
{
    if (std::fabs(seconds) < MIN_SECONDS) {
        seconds = MIN_SECONDS;
    }
    return {bytes / 1e6 / seconds / 1000, seconds * 1e6};
}

// The timed copy of one stream, run on its own thread. The elapsed time is written last, after
// every step succeeded, so each early return leaves it as it came in, which the callers read as a
// failure.
void SingleChipCalculator::BandwidthOpRun(BwMemCopyPara& para, BandwidthOpRunStream& stream, uint32_t size,
                                          int deviceId, bool deviceToHost)
{
    if (!para.inUse) {
        return;
    }
    TMCClass& tmc = TMCClass::GetInstance();
    // The device is selected for each thread separately, so the selection made in Execute does not
    // cover this one. It stands outside the clock readings and does not add to the measured time.
    if (tmc.tmcrtSetDevice(deviceId) != 0) {
        TLOG_ERROR << "BandwidthOpRun: tmcrtSetDevice deviceId failed!";
        return;
    }
    stream.startTime = {};
    stream.endTime = {};
    clock_gettime(CLOCK_REALTIME, &stream.startTime);
    const int copied = deviceToHost ? tmc.tmcrtMemcpy(para.hData, size, para.dData, size, TMCRT_MEMCPY_DEVICE_TO_HOST)
                                    : tmc.tmcrtMemcpy(para.dData, size, para.hData, size, TMCRT_MEMCPY_HOST_TO_DEVICE);
    clock_gettime(CLOCK_REALTIME, &stream.endTime);
    if (copied != 0) {
        TLOG_ERROR << "BandwidthOpRun: tmcrtMemcpy error ret=" << copied;
        return;
    }
    if (tmc.tmcrtResetDevice(deviceId) != 0) {
        TLOG_ERROR << "BandwidthOpRun: tmcrtResetDevice deviceId failed!";
        return;
    }
    stream.elapsedSeconds = static_cast<float>(Seconds(stream.startTime, stream.endTime));
}

// Clears the stream's time when the data is wrong or could not be read back. A stream that is not
// in use or already has no time is skipped, since there is nothing left to reject.
int SingleChipCalculator::CheckCopy(const BwMemCopyPara& para, BandwidthOpRunStream& stream, uint32_t size,
                                    bool deviceToHost, const RuntimeWait& wait)
{
    if (!para.inUse || stream.elapsedSeconds == 0) {
        return RESULT_OK;
    }
    const int checked = CheckDataIsSuccess(para, size, deviceToHost, wait);
    if (checked != 0) {
        TLOG_ERROR << "CheckDataIsSuccess function execution failed!";
        stream.elapsedSeconds = 0;
    }
    return checked;
}

int SingleChipCalculator::CheckDataIsSuccess(const BwMemCopyPara& para, uint32_t size, bool deviceToHost,
                                             const RuntimeWait& wait)
{
    // From device to host the data already lies in host memory and can be looked at directly. In
    // the other direction it has to be fetched from the device into `dataTest` first.
    if (deviceToHost) {
        if (HoldsPatternAtBothEnds(para.hData, size)) {
            return RESULT_OK;
        }
        TLOG_ERROR << "CheckDataIsSuccess: copy error " << size << "KB";
        return RESULT_GENERAL_FAILURE;
    }
    std::string late;
    // The read-back has a limit like the timed copy, since a stalled device would otherwise block
    // here. If it is given up, `dataTest` may still be written to.
    const int ret = BoundedMemcpy(para.dataTest, size, para.dData, size, TMCRT_MEMCPY_DEVICE_TO_HOST,
                                  {"The read-back of the copy", wait.deviceId, wait.limit, nullptr}, &late);
    if (IsGivenUp(ret)) {
        if (ret == RESULT_TIMED_OUT) {
            SetLastErrorInfo(ret, late);
        }
        return ret;
    }
    if (ret != 0) {
        TLOG_ERROR << "CheckDataIsSuccess: tmcrtMemcpy error ret=" << ret;
        return RESULT_GENERAL_FAILURE;
    }
    if (HoldsPatternAtBothEnds(para.dataTest, size)) {
        return RESULT_OK;
    }
    TLOG_ERROR << "CheckDataIsSuccess: copy" << size << "KB error ret="
               << "0";
    return RESULT_GENERAL_FAILURE;
}

// With two streams the time runs from the earlier start to the later end: copies from 0 to 10 ms
// and from 2 to 13 ms give 13 ms, not the sum or the mean. If either stream has no time, the whole
// sample fails.
int SingleChipCalculator::GetBandWidthTime(const BandwidthOpRunStream& one, const BandwidthOpRunStream& two,
                                           double* seconds, bool twoStreams)
{
    if (std::fabs(one.elapsedSeconds) < MIN_SECONDS) {
        TLOG_WARN << "streamOneTime is zero!";
        return RESULT_GENERAL_FAILURE;
    }
    if (!twoStreams) {
        *seconds = one.elapsedSeconds;
        return RESULT_OK;
    }
    if (std::fabs(two.elapsedSeconds) < MIN_SECONDS) {
        TLOG_WARN << "streamTwoTime is zero!";
        return RESULT_GENERAL_FAILURE;
    }
    const timespec& start = Nanoseconds(one.startTime) <= Nanoseconds(two.startTime) ? one.startTime : two.startTime;
    const timespec& end = Nanoseconds(one.endTime) >= Nanoseconds(two.endTime) ? one.endTime : two.endTime;
    *seconds = Seconds(start, end);
    return RESULT_OK;
}

// Each pointer is set to null after its release, even a failed one, so the method can be called
// for partly created buffers and more than once.
void SingleChipCalculator::ReleaseMem(BwMemCopyPara& para)
{
    TMCClass& tmc = TMCClass::GetInstance();
    if (para.dData != nullptr) {
        if (tmc.tmcrtFree(para.dData) != 0) {
            TLOG_ERROR << "tmcrtFree dData failed!";
        }
        para.dData = nullptr;
    }
    if (para.hData != nullptr) {
        if (tmc.tmcrtFreeHost(para.hData) != 0) {
            TLOG_ERROR << "tmcrtFree hData failed!";
        }
        para.hData = nullptr;
    }
    if (para.dataTest != nullptr) {
        if (tmc.tmcrtFreeHost(para.dataTest) != 0) {
            TLOG_ERROR << "tmcrtFreeHost dataTest failed!";
        }
        para.dataTest = nullptr;
    }
}

// Creates the buffers of both streams with the given member function, measures, and frees them
// unless a wait was given up. The direction of the copy and `create` must fit together, as
// `create` prepares the data that is copied.
int SingleChipCalculator::MeasureHostDeviceCopy(uint32_t size, BandwidthSampleBuffer& buffer, bool deviceToHost,
                                                CreateBuffers create)
{
    buffer.count = std::min(loopCount, BW_MAX_SAMPLES);
    BwMemCopyPara first;
    BwMemCopyPara second;
    // Has to come before the buffers are created: it sets their size and may mark the second
    // stream as not in use.
    const uint32_t per = GetStreamDataSize(size, second);
    if ((this->*create)(first, per) != 0) {
        ReleaseMem(first);
        return RESULT_GENERAL_FAILURE;
    }
    if ((this->*create)(second, per) != 0) {
        ReleaseMem(first);
        ReleaseMem(second);
        return RESULT_GENERAL_FAILURE;
    }
    const int ret = MeasureBandwidth(first, second, per, buffer, deviceToHost);
    if (leftToRuntime) {
        // A copy may still run on them.
        TLOG_WARN << "The copy buffers of device " << deviceId << " are left to the runtime.";
        return ret;
    }
    ReleaseMem(first);
    ReleaseMem(second);
    return ret;
}

// Binds the calling thread to the first CPU named for the device. Returns 0 on success, and also
// for the card types that are left unbound; a lookup failure returns its own code.
int BindDeviceAffinityCpu(int deviceId)
{
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    int ret = HardwareManager::GetFirstCardType(&cardType);
    if (ret != 0) {
        return ret;
    }
    if (Is520BCardType(cardType) || cardType == HardwareManager::CARD_TYPE_140_5200_RC) {
        return 0;
    }
    std::string cpuList;
    ret = MidGetAffinityCpuInfoByDeviceId(deviceId, &cpuList);
    if (ret != 0) {
        TLOG_ERROR << "Failed to obtain the affinity CPU information.";
        return ret;
    }
    int cpu = 0;
    try {
        // std::stoi stops at the first character that is not part of a number, so a text such as
        // "24-47" gives 24. Text without a leading number throws and is handled below.
        cpu = std::stoi(cpuList);
    } catch (const std::invalid_argument&) {
        TLOG_ERROR << "failed to convert affinityCpu to int type, with err: invalid argument";
        return RESULT_GENERAL_FAILURE;
    } catch (const std::out_of_range&) {
        TLOG_ERROR << "failed to convert affinityCpu to int type, with err: out of range";
        return RESULT_GENERAL_FAILURE;
    }
    cpu_set_t* set = CPU_ALLOC(CPU_SET_CPUS);
    if (set == nullptr) {
        return -1;
    }
    const size_t setSize = CPU_ALLOC_SIZE(CPU_SET_CPUS);
    CPU_ZERO_S(setSize, set);
    // A number outside the set is not added. The set then stays empty, and the system refuses an
    // empty set, so the function ends with -1.
    if (cpu >= 0 && cpu < CPU_SET_CPUS) {
        CPU_SET_S(static_cast<size_t>(cpu), setSize, set);
    }
    // The calling thread: the process's main thread when the command runs the
    // test; the copy threads it starts inherit the binding.
    const int bound = sched_setaffinity(0, setSize, set);
    // Saved at once, because CPU_FREE may change errno before the text is made.
    const int error = errno;
    CPU_FREE(set);
    if (bound != 0) {
        char text[256] = {0};
        // This form of strerror_r returns the text, which need not be in the buffer passed to it,
        // so the returned pointer is the one to print.
        const char* reason = strerror_r(error, text, sizeof(text));
        TLOG_WARN << "Set CPU affinity failue, ERROR:" << reason;
        return -1;
    }
    return 0;
}

} // namespace BandwidthCalculator
