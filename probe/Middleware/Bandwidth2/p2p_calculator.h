// The peer-to-peer calculator ("P2PCalculator"): copy bandwidth between two
// devices, once in one direction (unidirectional) and once in both at the
// same time (bidirectional).
//
// A sample of one hop enables peer access, creates the memory, streams and
// events it needs, runs two concurrent device-to-device copies of half the
// size each (unidirectional), or two forward and two backward copies
// (bidirectional), times them with runtime events, checks the copied data
// against the pattern written into the source, and releases everything.
// On the 740 server card types 25..29 a pair across the two groups of four
// devices is measured as two hops through an intermediate device, when that
// device is among the examined ones (else directly).
//
// Execute appends two records (unidirectional, bidirectional) in 10^6 bytes
// per second once the devices were checked, also when a mode failed or was
// stopped: they hold what was measured before (a mode not reached has no
// entry, a size of one-size mode that failed neither). A sample fails when
// any runtime call of its timed copies fails (a copy, a time stamp, a
// synchronisation, a time), so no figure comes from copies that did not
// happen; the test's code is then the failure's, and the last-error record
// says which device failed what ("device 1 did not start a copy (error
// 507899)"). A pair that reaches a device holding given-up work
// (runtime_wait.h) is not measured (RESULT_TIMED_OUT, the last-error record
// saying why); a copy given up during the test leaves both devices of its
// hop marked so, and neither is reset.
#ifndef TAMRIX_P2P_CALCULATOR_H
#define TAMRIX_P2P_CALCULATOR_H

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Middleware/Bandwidth2/base_calculator.h"
#include "Middleware/DynamicLib/runtime_wait.h"

namespace BandwidthCalculator {

// Direction modes of a P2P sample.
constexpr uint32_t P2P_UNIDIRECTIONAL = 0;
constexpr uint32_t P2P_BIDIRECTIONAL = 1;

// Plausibility limits of a sample on the Corvane A2 training cards, in
// 10^6 bytes per second; a sample at or above is measured again.
constexpr double P2P_UNIDIRECTIONAL_LIMIT = 28000;
constexpr double P2P_BIDIRECTIONAL_LIMIT = 56000;
// Re-measurements per size and mode.
constexpr int P2P_REMEASURE_BUDGET = 10;
// Warm-up rounds per mode unless skipWarmUp.
constexpr int P2P_WARM_UP_ROUNDS = 5;
// Source buffers above this size are mostly zeroed after their 'a' fill.
constexpr uint32_t P2P_FULL_PATTERN_MAX_SIZE = 2097151;
// Byte written into a destination buffer before the copy: neither the 'a'
// nor the 0 of a source, so a copy that never arrived cannot pass the check.
constexpr uint8_t P2P_UNWRITTEN_MARK = 0xEE;

// One copy's memory; pointers are null while absent.
struct P2pCopyBuffers {
    void* diData = nullptr; // source, P2P memory of the source device
    void* doData = nullptr; // destination, P2P memory of the destination device
    void* hData = nullptr;  // host read-back buffer
    bool zeroWholeSource = false;
};

// One copy stream with its start and stop events.
struct P2pCopyTiming {
    void* eventB = nullptr;
    void* eventA = nullptr;
    void* copyStream = nullptr;
};

// Routed pairs: source -> {destination -> intermediate device}.
using P2PRouteTableType = std::map<int32_t, std::map<int32_t, int32_t>>;
const P2PRouteTableType& GetP2PRouteTable();

// The byte a source buffer of size bytes holds at position after its fill.
uint8_t P2pSourceByteAt(uint32_t size, bool zeroWhole, uint64_t position);

// Keeps why in failure unless an earlier failure is there.
void NoteP2pFailure(std::string& failure, const std::string& why);
// What the last-error record says of the failed samples of a P2P test that
// ended with code (the calculator's `failure`: which device failed what);
// "" when the test ended otherwise.
std::string P2PSampleFailure(int code);
// A runtime call of the calling thread's current device that answered code:
// "device <current device> <what> (error <code>)".
std::string P2pDeviceFailureText(const char* what, int code);

class P2PCalculator : public BaseCalculator {
public:
    const std::string& GetClassName() const override;
    int Execute(const std::vector<uint32_t>& params, const TpbTestBandwidthOption& option,
                std::vector<TpbBandwidthResult>& results) override;
    // Two different device ids (else 2; an id beyond int32 gives 10) and the
    // options.
    int Init(const std::vector<uint32_t>& params, const TpbTestBandwidthOption& option) override;

    int RunP2PModes(std::vector<TpbBandwidthResult>& results);
    // 10 for an id above 63 or an absent chip, the failing query's code for
    // a chip whose object could not be made (DeviceFailureCode), 11 for a
    // first-generation inference chip on either side; else both records
    // name the destination.
    int CheckP2PDevices(TpbBandwidthResult& uni, TpbBandwidthResult& bi);
    // The sizes of one mode; the first failure's code (the ladder goes on
    // after a failed size). A stop request ends it between sizes, samples
    // or warm-up rounds with RESULT_INTERRUPTED, a copy given up with its
    // code; entryCount then counts the sizes measured.
    int GetP2PModeResult(uint32_t mode, TpbBandwidthResult& record);
    // The best of loopCount samples of one size.
    int GetP2PBwInfo(uint32_t mode, uint32_t size, double* elapsedTime, double* bandwidth);
    // One sample over the pair's hops, appended to buffer.
    int GetBandWidthResult(uint32_t mode, uint32_t size, BandwidthSampleBuffer& buffer, bool* accepted);
    static void AddP2PSample(uint32_t mode, uint32_t size, BandwidthSampleBuffer& buffer, float milliseconds);
    // The hops of the pair: itself, or two through an intermediate device
    // when the route table names one that is among the examined devices.
    // 0; 2 when the cards, or for a routed pair the devices, cannot be
    // listed.
    int BuildP2PRoute(std::vector<std::pair<int32_t, int32_t>>& hops);
    // The devices the pair's copies reach: both ends and the intermediate
    // device of a routed pair.
    std::vector<int32_t> RouteDevices();

    // One unidirectional / bidirectional sample of the hop src -> dst moving
    // size bytes (each way): 0 with the milliseconds; 11 when peer access
    // cannot be enabled; the code of a copy given up (its streams and memory
    // then stay with the runtime, see leftToRuntime); 2 for any other
    // failure, a failed data check included.
    int CalcP2PModeBwInfo(int32_t src, int32_t dst, uint32_t size, float& milliseconds);
    int CalcP2PModeBwInfoBi(int32_t src, int32_t dst, uint32_t size, float& milliseconds);

    // The steps of a sample.
    static int EnableP2P(int32_t deviceA, int32_t deviceB);
    static int P2pCreateMemRT(int32_t device, uint32_t size, void** buffer, bool fill, bool zeroWhole);
    static int P2pCreateAllMemRT(int32_t source, int32_t destination, int32_t hostDevice, uint32_t size,
                                 P2pCopyBuffers& buffers);
    static int P2pCreateEventAndStreamRT(int32_t device, void** stream);
    static int CreatePairStreams(int32_t source, int32_t destination, P2pCopyTiming& onDestination,
                                 P2pCopyTiming& onSource);
    static int P2pCreateBiMemRT(int32_t source, int32_t destination, uint32_t half, P2pCopyTiming& forward,
                                P2pCopyTiming& backward, P2pCopyBuffers& forwardBuffers,
                                P2pCopyBuffers& backwardBuffers);
    static int CreateEventPre(P2pCopyTiming& t1, P2pCopyTiming& t2);
    // Launches one copy on the stream of the current device: true, or false
    // with the failure noted (NoteP2pFailure).
    static bool P2pCreateMemCpyStartRT1(uint32_t size, void* source, void* destination, void* stream,
                                        std::string& failure);
    // Launches the two forward copies (both are tried), then selects source
    // again; 2 when a launch failed.
    static int P2pStartForwardCopiesRT(int32_t source, uint32_t half, P2pCopyBuffers& b1, P2pCopyTiming& t1,
                                       P2pCopyBuffers& b2, P2pCopyTiming& t2, std::string& failure);
    // The timed passes: the time; 0 when a runtime call of the pass failed
    // (every step still runs, so that the copies launched end before their
    // memory is released; the first failure is noted in `failure`), or when
    // a synchronisation was given up (its code in `given`, runtime_wait.h).
    static float P2pCreateMemCpyStartRT2(uint32_t size, P2pCopyBuffers& b1, P2pCopyTiming& t1, P2pCopyBuffers& b2,
                                         P2pCopyTiming& t2, const RuntimeWait& wait, int& given, std::string& failure);
    static float P2pMemcpyProcess(uint32_t half, P2pCopyBuffers& b1, P2pCopyTiming& t1, P2pCopyBuffers& b2,
                                  P2pCopyTiming& t2, const RuntimeWait& wait, int& given, std::string& failure);
    // The sample's time from two stream times: their mean, or the larger
    // when they differ by more than 20 %; a time of 0 is returned as is.
    static float GetElapsedTime(float a, float b);
    // Reads n bytes of devBuffer back into host and compares its first and
    // last byte with the bytes the copy's source was filled with. false, and
    // the code in `given`, when the read-back is given up; false at once
    // when `given` is set already. Why a check failed is noted in *failure
    // when given.
    static bool TestChkDataValidForP2pCpy(int32_t device, void* host, void* devBuffer, uint32_t n, void* stream,
                                          bool zeroWholeSource, const RuntimeWait& wait, int& given,
                                          std::string* failure = nullptr);
    // The code of a wait given up; a time-out goes to the last-error record.
    static int GiveUp(int ret, const std::string& late);
    static void TestFreeTmcEventRT(int32_t device, P2pCopyTiming& timing);
    static void ReleaseProcForP2PGetTimeCpy(int32_t device, void*& p1, void*& p2, void*& host);
    static void ReleaseUniResources(int32_t src, int32_t dst, P2pCopyBuffers& buffers, P2pCopyTiming& timing);
    static void ReleaseBiResources(int32_t source, int32_t destination, P2pCopyTiming& forward, P2pCopyTiming& backward,
                                   P2pCopyBuffers& forwardBuffers, P2pCopyBuffers& backwardBuffers);

    int32_t srcDeviceId = 0;
    int32_t dstDeviceId = 0;
    int32_t hopSrcDeviceId = 0;
    int32_t hopDstDeviceId = 0;
    bool skipWarmUp = false;
    // The longest wait for the copies: "TimeOut"/"BandWidth" of config.json.
    std::chrono::seconds waitLimit = DEFAULT_WAIT_LIMIT;
    // A copy was given up: the devices are not reset, and both devices of its
    // hop take no more work.
    bool leftToRuntime = false;
    // The first failure of the test's samples, as the last-error record
    // gets it: which device failed what ("" while none failed).
    std::string failure;

private:
    // A bounded wait on copies from one device to another, on streams of
    // the destination device.
    RuntimeWait Wait(int32_t from, int32_t to) const;
    // Leaves the sample's streams and memory to the runtime; returns given.
    int LeaveToRuntime(int32_t src, int32_t dst, int given);
};

// A new calculator of the class, owned by the caller.
Reflection::Object* CreateP2PCalculator();

} // namespace BandwidthCalculator

#endif
