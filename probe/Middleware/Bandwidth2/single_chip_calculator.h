// The single-device calculator shared by the D2D, D2H and H2D calculators,
// and the host-device copy engine of the D2H and H2D tests.
//
// Execute selects the device, measures every size of the test (one size,
// or the ladder 2, 4, ... 33554432 bytes) with SingleChipMemoryCopy, keeps
// the best sample of each size, appends one result record and resets the
// device. A size of which no copy succeeded leaves its entry at 0 and makes
// Execute fail. A device that holds given-up work (runtime_wait.h) is not
// measured (RESULT_TIMED_OUT, the last-error record saying why); one whose
// copy is given up during the test is not reset.
//
// A host-device size above 153600 bytes is copied as two halves on two
// threads at once, timed from the earlier start to the later end; smaller
// sizes use one thread, after a one-time warm-up of 1000 copies. Each copy's
// data is checked after both timed copies have ended.
#ifndef TAMRIX_SINGLE_CHIP_CALCULATOR_H
#define TAMRIX_SINGLE_CHIP_CALCULATOR_H

#include <chrono>
#include <ctime>
#include <cstdint>
#include <functional>
#include <vector>

#include "Middleware/Bandwidth2/base_calculator.h"
#include "Middleware/DynamicLib/runtime_wait.h"

namespace BandwidthCalculator {

// Sizes up to this many bytes run on one copy stream.
constexpr uint32_t BW_ONE_STREAM_MAX_SIZE = 153600;
// Warm-up copies of a fresh calculator before its first one-stream size.
constexpr int BW_WARM_UP_COPIES = 1000;
// The byte every copy source is filled with (P2P sources of 2 MiB and more
// are mostly zeroed after it).
constexpr uint8_t BW_SOURCE_PATTERN = 'a';

// The buffers of one copy stream; null pointers are absent buffers.
struct BwMemCopyPara {
    void* hData = nullptr;    // host buffer
    void* dataTest = nullptr; // host read-back buffer (H2D)
    void* dData = nullptr;    // device buffer
    bool inUse = true;        // this stream takes part
};

// The timing of one copy stream; elapsedSeconds 0 means no valid copy.
struct BandwidthOpRunStream {
    float elapsedSeconds = 0;
    timespec startTime{};
    timespec endTime{};
};

// size / streams, or size when that quotient is 0; streams 0 is logged
// ("streamNum abnormal!") and gives size.
uint32_t DataSizeSplit(uint32_t size, uint32_t streams);

// True when size bytes at buffer (not null, size not 0) begin and end with
// BW_SOURCE_PATTERN: the data check of a copy that arrived.
bool HoldsPatternAtBothEnds(const void* buffer, uint32_t size);

class SingleChipCalculator : public BaseCalculator {
public:
    int Execute(const std::vector<uint32_t>& params, const TpbTestBandwidthOption& option,
                std::vector<TpbBandwidthResult>& results) override;
    int Init(const std::vector<uint32_t>& params, const TpbTestBandwidthOption& option) override;
    // Fills buffer with the samples of one size; 0 or a program code.
    virtual int SingleChipMemoryCopy(uint32_t size, BandwidthSampleBuffer& buffer) = 0;

    // The best sample of one size into entry (bandwidth, elapsedTime, and
    // the count of copies and of failed copies): 0; 4 when the sample buffer
    // cannot be allocated; the copy's code; 2 when no copy of the size
    // succeeded.
    int GetRslt(uint32_t size, TpbBandwidthEntry& entry);
    // Measures the sizes of rangeMode into result; the first failing size's
    // code (the other sizes are measured all the same). A stop request ends
    // the ladder before the next size (or a size during its copies) with
    // RESULT_INTERRUPTED, a copy that does not finish within waitLimit with
    // RESULT_TIMED_OUT; entryCount then counts the sizes measured.
    int GetRsltBySizeMode(TpbBandwidthResult& result);

    // The timed copies of one size (count samples of buffer, whose copies
    // and failedCopies count the runtime copies): 0, or RESULT_INTERRUPTED
    // when a stop was requested before a copy; a copy given up
    // (runtime_wait.h) ends them with its code, the last-error record saying
    // which copy when it timed out.
    int MeasureBandwidth(BwMemCopyPara& first, BwMemCopyPara& second, uint32_t per, BandwidthSampleBuffer& buffer,
                         bool deviceToHost);
    // The sample of bytes copied in seconds: GB/s (10^9 bytes) and
    // microseconds; a time below 1 ns counts as 1 ns.
    static BandwidthSample HostDeviceSample(double bytes, double seconds);
    // The bytes per stream of size; clears second.inUse for one stream.
    static uint32_t GetStreamDataSize(uint32_t size, BwMemCopyPara& second);
    // Body of one copy thread: one timed synchronous copy; elapsedSeconds
    // stays 0 when the copy failed.
    static void BandwidthOpRun(BwMemCopyPara& para, BandwidthOpRunStream& stream, uint32_t size, int deviceId,
                               bool deviceToHost);
    // After the copy threads ended: a stream whose copied data does not
    // check out loses its time (the sample then fails). 0, the check's code,
    // or the code of a read-back given up (see runtime_wait.h).
    static int CheckCopy(const BwMemCopyPara& para, BandwidthOpRunStream& stream, uint32_t size, bool deviceToHost,
                         const RuntimeWait& wait);
    // 0 when the copy's destination holds the source's byte 'a' at both ends;
    // the H2D read-back is bounded like the copy (`wait`).
    static int CheckDataIsSuccess(const BwMemCopyPara& para, uint32_t size, bool deviceToHost, const RuntimeWait& wait);
    // Frees the set's buffers (failures logged) and clears the pointers.
    static void ReleaseMem(BwMemCopyPara& para);
    // The copy time of one or two streams; 2 when a stream has none.
    static int GetBandWidthTime(const BandwidthOpRunStream& one, const BandwidthOpRunStream& two, double* seconds,
                                bool twoStreams);

    int32_t deviceId = 0;
    bool warmedUp = false;
    // The longest wait for a copy: "TimeOut"/"BandWidth" of config.json.
    std::chrono::seconds waitLimit = DEFAULT_WAIT_LIMIT;
    // A copy or kernel was given up: its buffers stay with the runtime, and
    // the device is not reset.
    bool leftToRuntime = false;

protected:
    // Creates the buffers of one set for size bytes: 0 or 2.
    using CreateBuffers = int (SingleChipCalculator::*)(BwMemCopyPara& para, uint32_t size);
    // The D2H and H2D measurement of one size: two buffer sets, the timed
    // copies, the release. 0, or 2 when the buffers cannot be created.
    int MeasureHostDeviceCopy(uint32_t size, BandwidthSampleBuffer& buffer, bool deviceToHost, CreateBuffers create);
};

// Binds the calling thread (and so every thread it starts afterwards) to the
// first CPU of the NUMA node of the device; never undone. 0; nothing is bound
// on the 520B card types and card type 36; the card-type or CPU-list query's
// code; 2 when the CPU list has no leading number; -1 when the binding
// failed.
int BindDeviceAffinityCpu(int deviceId);

} // namespace BandwidthCalculator

#endif
