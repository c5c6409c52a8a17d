/*
 * Measures the copy bandwidth of a device pair in nested levels: Execute validates and prepares,
 * RunP2PModes runs the two modes, GetP2PModeResult walks the sizes of a mode, and GetP2PBwInfo
 * keeps the best of the samples that GetBandWidthResult takes. A sample works out its route anew
 * and adds up the times of its hops. Init has to come first, because the lower levels read the
 * device ids, loop count and sizes it stores in the object. Two members carry trouble upwards:
 * failure holds the text for the last-error record, and leftToRuntime keeps RunP2PModes from
 * resetting the devices.
 */
#include "Middleware/Bandwidth2/p2p_calculator.h"

#include <algorithm>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/chip.h"
#include "Middleware/DeviceManageAdapt/mid_rt_manage_adapt.h"
#include "Utils/stop_request.h"
#include "Utils/utils.h"

namespace BandwidthCalculator {

namespace {

const RegisterCalculatorClass p2pRegistrar("P2PCalculator", CreateP2PCalculator);

constexpr uint32_t WARM_UP_SIZE = 2;
constexpr double P2P_MIN_SECONDS = 1e-6;

// Whether deviceId is one of the devices the program examines. 0, or 2
// when they cannot be listed.
int IsExaminedDevice(int32_t deviceId, bool* present)
{
    std::vector<int> devices;
    if (HardwareManager::ListAllChips(&devices) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    *present = std::find(devices.begin(), devices.end(), deviceId) != devices.end();
    return RESULT_OK;
}

} // namespace

// The entry for 0 and 5 is 4, so that pair is copied 0 to 4 and then 4 to 5; 0 to 4 and 0 to 1
// have no entry and are copied directly. BuildP2PRoute uses the number of rows as the upper bound
// of the source id, so rows must stay numbered from 0 without gaps.
const P2PRouteTableType& GetP2PRouteTable()
{
    // Each device of one group of four reaches the other group through its
    // partner i + 4 (or i - 4); the partner itself is reached directly.
    static const P2PRouteTableType table = {
        {0, {{5, 4}, {6, 4}, {7, 4}}}, {1, {{4, 5}, {6, 5}, {7, 5}}}, {2, {{4, 6}, {5, 6}, {7, 6}}},
        {3, {{4, 7}, {5, 7}, {6, 7}}}, {4, {{1, 0}, {2, 0}, {3, 0}}}, {5, {{0, 1}, {2, 1}, {3, 1}}},
        {6, {{0, 2}, {1, 2}, {3, 2}}}, {7, {{0, 3}, {1, 3}, {2, 3}}},
    };
    return table;
}

Reflection::Object* CreateP2PCalculator()
{
    return new P2PCalculator();
}

const std::string& P2PCalculator::GetClassName() const
{
    return p2pRegistrar.GetName();
}

int P2PCalculator::Init(const std::vector<uint32_t>& params, const TpbTestBandwidthOption& option)
{
    if (params.size() != 2) {
        return RESULT_GENERAL_FAILURE;
    }
    // Only ids that do not fit int32 are refused here; the limit of MAX_DEVICES is applied later,
    // in CheckP2PDevices.
    if (SizeToInt32(params[0], srcDeviceId) != 0 || SizeToInt32(params[1], dstDeviceId) != 0) {
        return RESULT_BAD_DEVICE_ID;
    }
    if (srcDeviceId == dstDeviceId) {
        return RESULT_GENERAL_FAILURE;
    }
    loopCount = option.executeTimes;
    dataSize = option.dataSize;
    rangeMode = option.rangeMode;
    skipWarmUp = option.skipWarmUp;
    waitLimit = ConfiguredWaitLimit("BandWidth");
    return RESULT_OK;
}

// Parameters are checked before the runtime is initialised, and results is first touched in
// RunP2PModes, so a failure in the steps before it leaves the caller's vector as it was.
int P2PCalculator::Execute(const std::vector<uint32_t>& params, const TpbTestBandwidthOption& option,
                           std::vector<TpbBandwidthResult>& results)
{
    int ret = Init(params, option);
    if (ret != 0) {
        return ret;
    }
    ret = MidDmaRunTimeInit();
    if (ret != 0) {
        return ret;
    }
    ret = CheckParam();
    if (ret != 0) {
        return ret;
    }
    return RunP2PModes(results);
}

int P2PCalculator::RunP2PModes(std::vector<TpbBandwidthResult>& results)
{
    TpbBandwidthResult uni{};
    TpbBandwidthResult bi{};
    int ret = CheckP2PDevices(uni, bi);
    if (ret != 0) {
        return ret;
    }
    // The check covers the intermediate device too, since a routed pair copies through it although
    // the caller never named it.
    ret = LeaveOutGivenUpDevices("The P2P bandwidth test of device " + std::to_string(srcDeviceId) + " to device " +
                                     std::to_string(dstDeviceId),
                                 RouteDevices());
    if (ret != 0) {
        return ret;
    }
    // Cleared so that a second run on the same object cannot report the text of the first.
    failure.clear();
    ret = GetP2PModeResult(P2P_UNIDIRECTIONAL, uni);
    // A unidirectional failure, even of a single ladder size, skips the bidirectional mode; its
    // zero-initialised record is still appended, with entryCount 0.
    if (ret == 0) {
        ret = GetP2PModeResult(P2P_BIDIRECTIONAL, bi);
    }
    // A stopped or failed test keeps what it measured (a mode not reached
    // has no entry).
    results.push_back(uni);
    results.push_back(bi);
    // For a code that IsGivenUp accepts, the last-error record is left as it stands instead of
    // being replaced by the text of an earlier failed sample.
    if (ret != 0 && !IsGivenUp(ret) && !failure.empty()) {
        SetLastErrorInfo(ret, failure);
    }
    // Release both devices whatever the outcome, unless a copy may still run.
    if (!leftToRuntime) {
        (void)MidResetDevice(srcDeviceId);
        (void)MidResetDevice(dstDeviceId);
    }
    return ret;
}

int P2PCalculator::CheckP2PDevices(TpbBandwidthResult& uni, TpbBandwidthResult& bi)
{
    // The range is tested first, so no Chip is constructed for an id outside it.
    if (srcDeviceId >= HardwareManager::MAX_DEVICES || dstDeviceId >= HardwareManager::MAX_DEVICES || srcDeviceId < 0 ||
        dstDeviceId < 0) {
        return RESULT_BAD_DEVICE_ID;
    }
    const HardwareManager::Chip source(srcDeviceId);
    const HardwareManager::Chip destination(dstDeviceId);
    if (source.status != 0) {
        return DeviceFailureCode(source);
    }
    if (destination.status != 0) {
        return DeviceFailureCode(destination);
    }
    // The first-generation inference chip has no peer access.
    if (source.chipType == HardwareManager::CHIP_TYPE_520 || destination.chipType == HardwareManager::CHIP_TYPE_520) {
        return RESULT_DEVICE_ABNORMAL;
    }
    uni.deviceId = dstDeviceId;
    bi.deviceId = dstDeviceId;
    uni.chipType = destination.chipType;
    bi.chipType = destination.chipType;
    return RESULT_OK;
}

int P2PCalculator::GetP2PModeResult(uint32_t mode, TpbBandwidthResult& record)
{
    record.executeTimes = static_cast<int32_t>(loopCount);
    // Warm-up figures are dropped, but a warm-up failure ends the mode before it has an entry. A
    // round goes through GetP2PBwInfo and so takes loopCount samples itself: with a loopCount of
    // 10, five rounds mean at least 50 samples.
    if (!skipWarmUp) {
        for (int i = 0; i < P2P_WARM_UP_ROUNDS; ++i) {
            if (Utils::IsStopRequested()) {
                return Utils::EndInterrupted("The warm-up of the P2P bandwidth test");
            }
            double time = 0;
            double bandwidth = 0;
            const int ret = GetP2PBwInfo(mode, WARM_UP_SIZE, &time, &bandwidth);
            if (ret != 0) {
                return ret;
            }
        }
    }
    if (rangeMode == BW_ONE_SIZE) {
        TpbBandwidthEntry& entry = record.entries[0];
        entry.size = dataSize;
        record.entryCount = 1;
        const int ret = GetP2PBwInfo(mode, dataSize, &entry.elapsedTime, &entry.bandwidth);
        if (ret != 0) {
            // Nothing was measured.
            entry = TpbBandwidthEntry{};
            record.entryCount = 0;
        }
        return ret;
    }
    int firstFailure = RESULT_OK;
    for (int i = 0; i < BW_LADDER_ENTRIES; ++i) {
        // Stopped: the sizes measured so far are the result.
        const int stopped =
            Utils::IsStopRequested() ? Utils::EndInterrupted("The P2P bandwidth size ladder") : RESULT_OK;
        TpbBandwidthEntry& entry = record.entries[i];
        // Sizes double from 2 bytes: entry 0 is 2, entry 1 is 4, entry 20 is 2097152.
        entry.size = 2u << i;
        const int ret = stopped != 0 ? stopped : GetP2PBwInfo(mode, entry.size, &entry.elapsedTime, &entry.bandwidth);
        if (IsGivenUp(ret)) {
            entry = TpbBandwidthEntry{};
            // Entries before i are finished, so i is also their number: giving up at i = 3 keeps
            // the sizes 2, 4 and 8.
            record.entryCount = i;
            return ret;
        }
        if (ret != 0) {
            // The failed size keeps its place with zero figures, so that an entry's index still
            // tells its size; only the first failure's code is returned after the ladder.
            entry.bandwidth = 0;
            entry.elapsedTime = 0;
            if (firstFailure == RESULT_OK) {
                firstFailure = ret;
            }
        }
    }
    record.entryCount = BW_LADDER_ENTRIES;
    return firstFailure;
}

int P2PCalculator::GetP2PBwInfo(uint32_t mode, uint32_t size, double* elapsedTime, double* bandwidth)
{
    if (mode != P2P_UNIDIRECTIONAL && mode != P2P_BIDIRECTIONAL) {
        return RESULT_GENERAL_FAILURE;
    }
    const std::unique_ptr<BandwidthSampleBuffer> buffer = AllocateZeroed<BandwidthSampleBuffer>();
    if (!buffer) {
        TLOG_ERROR << "Init BandwidthTest Result Info failed.";
        return RESULT_ALLOCATION_FAILED;
    }
    // The budget belongs to one size and mode. A rejected sample is taken back by lowering count,
    // so the next one overwrites its slot, and i does not advance. Once the budget is used up,
    // samples are kept even above the limit, which bounds the loop: a loopCount of 3 takes at most
    // 13 samples.
    int budget = P2P_REMEASURE_BUDGET;
    for (uint32_t i = 0; i < loopCount;) {
        if (Utils::IsStopRequested()) {
            return Utils::EndInterrupted("The P2P bandwidth samples");
        }
        bool accepted = true;
        const int ret = GetBandWidthResult(mode, size, *buffer, &accepted);
        if (ret != 0) {
            return ret;
        }
        if (!accepted && budget > 0) {
            --buffer->count;
            --budget;
            continue;
        }
        ++i;
    }
    *bandwidth = BestSample(*buffer, elapsedTime);
    return RESULT_OK;
}

int P2PCalculator::GetBandWidthResult(uint32_t mode, uint32_t size, BandwidthSampleBuffer& buffer, bool* accepted)
{
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    int ret = HardwareManager::GetFirstCardType(&cardType);
    if (ret != 0) {
        TLOG_ERROR << "get card type failed. ret = " << ret;
        return ret;
    }
    std::vector<std::pair<int32_t, int32_t>> hops;
    ret = BuildP2PRoute(hops);
    if (ret != 0) {
        return ret;
    }
    // A direct pair fills only the first time; the second stays 0, so the sum below holds for one
    // hop and for two.
    float times[2] = {0, 0};
    for (size_t i = 0; i < hops.size() && i < 2; ++i) {
        hopSrcDeviceId = hops[i].first;
        hopDstDeviceId = hops[i].second;
        ret = mode == P2P_UNIDIRECTIONAL ? CalcP2PModeBwInfo(hopSrcDeviceId, hopDstDeviceId, size, times[i])
                                         : CalcP2PModeBwInfoBi(hopSrcDeviceId, hopDstDeviceId, size, times[i]);
        if (ret != 0) {
            return ret;
        }
    }
    // The hops run one after the other, so their times add up while the bytes count once: 1000000
    // bytes taking 0.05 ms on each of two hops give 10000, not the 20000 of a single hop.
    AddP2PSample(mode, size, buffer, times[0] + times[1]);
    *accepted = true;
    if (IsA2TrainingCardType(cardType) && buffer.count > 0) {
        const double limit = mode == P2P_UNIDIRECTIONAL ? P2P_UNIDIRECTIONAL_LIMIT : P2P_BIDIRECTIONAL_LIMIT;
        // The sample is only flagged and stays in the buffer; GetP2PBwInfo decides whether to
        // discard it.
        if (buffer.samples[buffer.count - 1].bandwidth >= limit) {
            *accepted = false;
            TLOG_INFO << (mode == P2P_UNIDIRECTIONAL ? "unidirectional" : "bidirectional")
                      << " p2p bandwidth exceeds the threshold.";
        }
    }
    return RESULT_OK;
}

void P2PCalculator::AddP2PSample(uint32_t mode, uint32_t size, BandwidthSampleBuffer& buffer, float milliseconds)
{
    // A full buffer drops further samples silently.
    if (buffer.count >= BW_MAX_SAMPLES) {
        return;
    }
    // In bidirectional mode size bytes travel each way, so both directions count.
    const uint32_t bytes = mode == P2P_BIDIRECTIONAL ? size * 2 : size;
    BandwidthSample& sample = buffer.samples[buffer.count];
    sample.elapsedTime = static_cast<double>(milliseconds) * 1000;
    // The time is stored in microseconds, but the rate needs seconds. The floor of one microsecond
    // keeps a time of 0 from dividing by zero. Example: 2097152 bytes each way in 0.1 ms are
    // 4.194304 million bytes over 0.0001 s, about 41943.
    sample.bandwidth = static_cast<double>(bytes) / 1000000 / std::max(P2P_MIN_SECONDS, milliseconds / 1000.0);
    ++buffer.count;
}

std::vector<int32_t> P2PCalculator::RouteDevices()
{
    std::vector<int32_t> devices{srcDeviceId, dstDeviceId};
    std::vector<std::pair<int32_t, int32_t>> hops;
    // With two hops, the end of the first is the intermediate device. If no route can be built,
    // just the two ends are returned, and the error comes up again when a sample builds its route.
    if (BuildP2PRoute(hops) == 0 && hops.size() > 1) {
        devices.push_back(hops.front().second);
    }
    return devices;
}

int P2PCalculator::BuildP2PRoute(std::vector<std::pair<int32_t, int32_t>>& hops)
{
    std::vector<HardwareManager::Card> cards;
    if (HardwareManager::ListCardObjects(&cards) != 0 || cards.empty()) {
        return RESULT_GENERAL_FAILURE;
    }
    // The first card's type stands for the whole machine when the route is chosen.
    const int cardType = cards.front().cardType;
    const P2PRouteTableType& table = GetP2PRouteTable();
    int32_t rows = 0;
    if (SizeToInt32(table.size(), rows) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    hops.clear();
    // Only the 720-7410 servers route pairs through a third device, and only
    // through one that is there: a server with fewer modules than the board
    // of eight copies such a pair directly, as the table's other pairs.
    if (Is7410ServerCardType(cardType) && srcDeviceId >= 0 && srcDeviceId < rows) {
        const auto row = table.find(srcDeviceId);
        if (row != table.end()) {
            const auto via = row->second.find(dstDeviceId);
            if (via != row->second.end()) {
                // For 0 to 5 the table names 4: if 4 is examined, the hops are 0 to 4 and 4 to 5,
                // in copy order; if not, control falls through to the single hop 0 to 5 at the
                // end. A failed device listing is returned as an error rather than treated as an
                // absent device.
                bool present = false;
                const int ret = IsExaminedDevice(via->second, &present);
                if (ret != 0) {
                    return ret;
                }
                if (present) {
                    hops.emplace_back(srcDeviceId, via->second);
                    hops.emplace_back(via->second, dstDeviceId);
                    return RESULT_OK;
                }
            }
        }
    }
    hops.emplace_back(srcDeviceId, dstDeviceId);
    return RESULT_OK;
}

} // namespace BandwidthCalculator
