/*
 * Measures copies within one device, with the kernel test on the card types that
 * IsD2DKernelCardType accepts and with timed runtime copies on the others. SingleChipMemoryCopy
 * loops over loopCount and fills the sample buffer. Its kernel branch ends at the first success,
 * while each runtime copy goes through D2DMemmoryCopy, which allocates, times, verifies and frees
 * on its own. When a bounded wait is given up, the code travels up unchanged and leftToRuntime is
 * set, because the device may still be using the stream and memory.
 */
#include "Middleware/Bandwidth2/d2d_calculator.h"

#include <cmath>
#include <ctime>
#include <memory>
#include <string>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/chip.h"
#include "Middleware/Bandwidth2/d2d_6350b_bandwidth.h"
#include "Middleware/DynamicLib/tmc_class.h"
#include "Utils/stop_request.h"

namespace BandwidthCalculator {

namespace {

const RegisterCalculatorClass d2dRegistrar("D2DCalculator", CreateD2DCalculator);

constexpr float D2D_MIN_MILLISECONDS = 1e-6f;
constexpr double KERNEL_MARGIN = 1e-9;

int FirstCardType()
{
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    // On failure the constant is returned and not the variable, so nothing a failed query may have
    // written is used.
    if (HardwareManager::GetFirstCardType(&cardType) != 0) {
        return HardwareManager::CARD_TYPE_UNKNOWN;
    }
    return cardType;
}

double Milliseconds(const timespec& start, const timespec& end)
{
    // The nanosecond part may be negative and the seconds make up for it: from 1 s 900000000 ns to
    // 2 s 100000000 ns it is (-0.8 + 1) * 1000 = 200 ms.
    return (static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9 + static_cast<double>(end.tv_sec - start.tv_sec)) *
           1000;
}

} // namespace

Reflection::Object* CreateD2DCalculator()
{
    return new D2DCalculator();
}

const std::string& D2DCalculator::GetClassName() const
{
    return d2dRegistrar.GetName();
}

int D2DCalculator::SingleChipMemoryCopy(uint32_t size, BandwidthSampleBuffer& buffer)
{
    const int cardType = FirstCardType();
    double best = 0;
    float time = 0;
    for (uint32_t i = 0; i < loopCount; ++i) {
        // Checked before each copy; samples taken so far stay in the buffer when a stop ends the
        // loop.
        if (Utils::IsStopRequested()) {
            return Utils::EndInterrupted("The device-to-device copies");
        }
        if (IsD2DKernelCardType(cardType)) {
            // The kernel works on a tensor of its own size, so the size argument has no influence
            // on this branch.
            const int ret = GetD2D6350BBandwidth(&best, &time, cardType, deviceId);
            // A test ended by a stop is not counted at all, while one that timed out counts as a
            // copy and as a failed one.
            if (ret != RESULT_INTERRUPTED) {
                ++buffer.copies;
                buffer.failedCopies += ret == 0 ? 0 : 1;
            }
            // One success is enough, since GetD2D6350BBandwidth already repeats the kernel and
            // keeps the best figure. After an ordinary failure the loop goes on to its next round.
            if (ret == 0) {
                if (buffer.count < BW_MAX_SAMPLES) {
                    buffer.samples[buffer.count++] = {best, time};
                }
                return 0;
            }
            if (IsGivenUp(ret)) {
                return ret;
            }
            TLOG_ERROR << "Get bandwidth error! device " << deviceId << "loop: " << i;
            continue;
        }
        float milliseconds = 0;
        ++buffer.copies;
        const int copied = D2DMemmoryCopy(size, &milliseconds);
        if (IsGivenUp(copied)) {
            return copied;
        }
        if (copied == 0) {
            AddD2DSample(size, milliseconds, buffer);
        } else {
            ++buffer.failedCopies;
            TLOG_ERROR << "Get d2d copy time error! device " << deviceId << "loop:" << i;
        }
    }
    // A single sample makes the call a success: with 10 rounds of which 9 failed it returns 0, and
    // failedCopies says 9.
    if (buffer.count == 0) {
        // No copy of the size succeeded: there is nothing to report.
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}

void D2DCalculator::AddD2DSample(uint32_t size, float milliseconds, BandwidthSampleBuffer& buffer)
{
    // Further samples are dropped, though the caller has already counted their copies.
    if (buffer.count >= BW_MAX_SAMPLES) {
        return;
    }
    // The floor keeps the division below finite when the clock shows no elapsed time.
    if (std::fabs(milliseconds) < D2D_MIN_MILLISECONDS) {
        milliseconds = D2D_MIN_MILLISECONDS;
    }
    // Halving the time doubles the bandwidth and also halves the reported elapsedTime. For 64 MiB
    // in 2 ms the sample gets 1 ms: 64 / 0.001 / 1024 = 62.5 and 1000 microseconds.
    if (!IsD2DKernelCardType(FirstCardType())) {
        milliseconds /= 2;
    }
    BandwidthSample& sample = buffer.samples[buffer.count];
    sample.bandwidth = static_cast<double>(size) / 1048576 / (static_cast<double>(milliseconds) / 1000) / 1024;
    sample.elapsedTime = static_cast<double>(milliseconds) * 1000;
    ++buffer.count;
}

int D2DCalculator::D2DMemmoryCopy(uint32_t size, float* milliseconds)
{
    TMCClass& tmc = TMCClass::GetInstance();
    void* copyStream = nullptr;
    void* diData = nullptr;
    void* doData = nullptr;
    void* hData = nullptr;
    // Starts as a failure, so that each break before the data check reports one without setting
    // it.
    int result = RESULT_GENERAL_FAILURE;
    int ret = 0;
    // The loop runs once and serves as a common exit: each break leads to the cleanup below, which
    // skips pointers that are still null.
    do {
        if (CreateEventAndStream(&copyStream) != 0) {
            break;
        }
        ret = tmc.tmcrtMalloc(&diData, size, TMCRT_MEM_MALLOC_HUGE_FIRST);
        if (ret != 0) {
            TLOG_ERROR << "call tmcrtMalloc error! DevID=" << deviceId << "memSize=" << size << "ret" << ret;
            break;
        }
        ret = tmc.tmcrtMemset(diData, size, BW_SOURCE_PATTERN, size);
        if (ret != 0) {
            TLOG_ERROR << "call tmcrtMemset error! DevID=" << deviceId << "memSize=" << size << "ret" << ret;
            break;
        }
        ret = tmc.tmcrtMalloc(&doData, size, TMCRT_MEM_MALLOC_HUGE_FIRST);
        if (ret != 0) {
            TLOG_ERROR << "call tmcrtMalloc error! DevID=" << deviceId << "memSize=" << size << "ret" << ret;
            break;
        }
        ret = tmc.tmcrtMallocHost(&hData, size);
        if (ret != 0) {
            TLOG_ERROR << "call rtMallocHost error! DevID=" << deviceId << "memSize=" << size << "ret" << ret;
            break;
        }
        const int timed = GetD2DCopyTime(diData, doData, copyStream, size, milliseconds);
        if (timed != 0) {
            TLOG_ERROR << "GetD2DCopyTime error! DevID=" << deviceId << "timeForD2dCpy=" << *milliseconds << "ret="
                       << "0";
            // Codes of a given-up wait have to survive, since they decide below whether anything
            // may be freed; other codes become the general failure.
            result = IsGivenUp(timed) ? timed : result;
            break;
        }
        // A copy counts only if its data can be read back as expected. The check comes after the
        // timing and adds nothing to it.
        const int checked = CheckData(hData, doData, size, copyStream);
        result = checked == 0 || IsGivenUp(checked) ? checked : RESULT_GENERAL_FAILURE;
    } while (false);
    if (IsGivenUp(result)) {
        // The copy may still run on them.
        TLOG_WARN << "The copy stream and buffers of device " << deviceId << " are left to the runtime.";
        leftToRuntime = true;
        return result;
    }
    // The stream goes before the buffers that its work used.
    FreeTmcEvent(copyStream);
    ReleaseMem(hData, diData, doData);
    return result;
}

int D2DCalculator::CreateEventAndStream(void** stream)
{
    const int ret = TMCClass::GetInstance().tmcrtCreateStream(stream);
    // The pointer is reset on failure so that FreeTmcEvent does not try to destroy a stream that
    // was not created.
    if (ret != 0) {
        TLOG_ERROR << "CreateEventAndStream: Create stream copyStream error! Errno:" << ret;
        *stream = nullptr;
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}

int D2DCalculator::GetD2DCopyTime(void* source, void* destination, void* stream, uint32_t size, float* milliseconds)
{
    // The timed window runs on the bounded call's own thread: the wait for
    // it adds nothing to the time.
    auto timed = std::make_shared<double>(0);
    std::string late;
    // The lambda captures by value and shares ownership of timed. If the wait is given up, its
    // thread may still finish later and write the time after this function has returned.
    const int ret = BoundedRuntimeCall(
        [=] {
            TMCClass& tmc = TMCClass::GetInstance();
            timespec start{};
            timespec end{};
            clock_gettime(CLOCK_REALTIME, &start);
            int copied = tmc.tmcrtMemcpyAsync(destination, size, source, size, TMCRT_MEMCPY_DEVICE_TO_DEVICE, stream);
            if (copied != 0) {
                TLOG_NAMED(Common::LEVEL_ERROR, "GetD2DCopyTime")
                    << "GetD2DCopyTime: call tmcrtMemcpyAsyncerror! ret:" << copied << "memSize:" << size;
                return RESULT_GENERAL_FAILURE;
            }
            // The copy is only queued by the call above, so the window has to include the wait for
            // the stream.
            copied = tmc.tmcrtSynchronizeStream(stream);
            if (copied != 0) {
                TLOG_NAMED(Common::LEVEL_ERROR, "GetD2DCopyTime")
                    << "GetD2DCopyTime: StreamSynchronize error! Errno:" << copied;
                return RESULT_GENERAL_FAILURE;
            }
            clock_gettime(CLOCK_REALTIME, &end);
            *timed = Milliseconds(start, end);
            return RESULT_OK;
        },
        Wait("The device-to-device copy"), &late);
    // *milliseconds is written only on success; after a failure the caller's value stays.
    if (ret != 0) {
        return Failed(ret, late);
    }
    *milliseconds = static_cast<float>(*timed);
    return 0;
}

int D2DCalculator::CheckData(void* host, void* device, uint32_t size, void* stream)
{
    if (host == nullptr || device == nullptr || size == 0) {
        return RESULT_GENERAL_FAILURE;
    }
    TMCClass& tmc = TMCClass::GetInstance();
    int ret = 0;
    std::string late;
    // The boards without 520B chips read the copy back synchronously.
    if (IsNon520BSocCardType(FirstCardType())) {
        ret = BoundedMemcpy(host, size, device, size, TMCRT_MEMCPY_DEVICE_TO_HOST, Wait("The read-back of the copy"),
                            &late);
    } else {
        // This copy too is only queued, so the host buffer must not be compared before the stream
        // has been synchronised.
        ret = tmc.tmcrtMemcpyAsync(host, size, device, size, TMCRT_MEMCPY_DEVICE_TO_HOST, stream);
        if (ret != 0) {
            TLOG_ERROR << "CheckData: tmcrtMemcpyAsync error! Errno:" << ret;
            return RESULT_GENERAL_FAILURE;
        }
        ret = BoundedSynchronizeStream(stream, Wait("The read-back of the copy"), &late);
    }
    if (ret != 0) {
        TLOG_ERROR << "CheckData: StreamSynchronize error! Errno:" << ret;
        return Failed(ret, late);
    }
    return HoldsPatternAtBothEnds(host, size) ? 0 : RESULT_GENERAL_FAILURE;
}

RuntimeWait D2DCalculator::Wait(const char* work) const
{
    return {work, deviceId, waitLimit, nullptr};
}

// Passes on the two given-up codes and turns other failures into RESULT_GENERAL_FAILURE. The text
// in late becomes the last error only after a timeout.
int D2DCalculator::Failed(int ret, const std::string& late)
{
    if (ret == RESULT_TIMED_OUT) {
        SetLastErrorInfo(ret, late);
    }
    return IsGivenUp(ret) ? ret : RESULT_GENERAL_FAILURE;
}

void D2DCalculator::FreeTmcEvent(void* stream)
{
    // The stream may be null, because the cleanup also runs after its creation failed.
    if (stream != nullptr && TMCClass::GetInstance().tmcrtDestroyStream(stream) != 0) {
        TLOG_ERROR << "tmcrtDestroyStream stream failed!";
    }
}

void D2DCalculator::ReleaseMem(void* host, void* source, void* destination)
{
    TMCClass& tmc = TMCClass::GetInstance();
    if (destination != nullptr && tmc.tmcrtFree(destination) != 0) {
        TLOG_ERROR << "tmcrtFree doData failed!";
    }
    if (source != nullptr && tmc.tmcrtFree(source) != 0) {
        TLOG_ERROR << "tmcrtFree diData failed!";
    }
    if (host != nullptr && tmc.tmcrtFreeHost(host) != 0) {
        TLOG_ERROR << "tmcrtFreeHost hData failed!";
    }
}

// Repeats the kernel up to D2D_KERNEL_ATTEMPTS times, keeps the best figure with its time and
// stops early once one exceeds the threshold. Missing the threshold is no failure: the best figure
// is returned with 0 all the same.
int D2DCalculator::GetD2D6350BBandwidth(double* best, float* time, int cardType, int device)
{
    const int threshold = GetD2DBandwidthThreshold(cardType);
    // A threshold of 0 is refused, so no kernel runs for such a card type.
    if (threshold == 0) {
        return RESULT_GENERAL_FAILURE;
    }
    for (int attempt = 0; attempt < D2D_KERNEL_ATTEMPTS; ++attempt) {
        if (Utils::IsStopRequested()) {
            return Utils::EndInterrupted("The device-to-device kernel test");
        }
        // Each attempt has its own object and so its own handles; the kernel itself stays created
        // for the process.
        D2d6350BBandwidth test;
        test.waitLimit = waitLimit;
        float microseconds = 0;
        double gbps = 0;
        const int measured = test.MeasureD2DBandwidth(microseconds, gbps, device);
        if (IsGivenUp(measured)) {
            // The kernel may still run on the device.
            leftToRuntime = true;
            return measured;
        }
        // An ordinary failure ends the attempts at once, but *best keeps the figure of earlier
        // ones for the caller's next round.
        if (measured != 0) {
            TLOG_ERROR << "Get d2d copy time error! device= " << device;
            return RESULT_GENERAL_FAILURE;
        }
        // A figure equal to the best replaces it too, so the time belongs to the latest of equal
        // results.
        if (*best - gbps < KERNEL_MARGIN) {
            *best = gbps;
            *time = microseconds;
        }
        // With a threshold of 100, a figure of 101 ends the loop, while 90 leads to another
        // attempt if one is left.
        if (gbps - threshold > KERNEL_MARGIN) {
            return 0;
        }
    }
    return 0;
}

} // namespace BandwidthCalculator
