/*
 * Optionally stresses the HBM of the listed devices, then looks for failure patterns in their ECC
 * records and isolated-row counts. The stress runs in cycles, one kernel per cycle with one worker
 * per device, and comes first because the analysis rebuilds the device list. The analysis sorts
 * the records into maps by bank, HBMC and sid, applies the pattern rules and then the row-count
 * limits. Words gather in resultWords and decide the verdict, while riskLevels remembers how a
 * device was rated so that a weaker note does not follow a stronger one.
 */
#include "Component/Diagnosis/hbm_diagnosis.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Diagnosis/diagnosis_keys.h"
#include "Component/Diagnosis/hbm_stress.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/cards_not_examined.h"
#include "HardwareManager/chip.h"
#include "HardwareManager/hardware_result_code.h"
#include "Middleware/DynamicLib/runtime_wait.h"
#include "Middleware/DynamicLib/zvcl_class.h"
#include "Utils/stop_request.h"

namespace Component {
namespace Diagnosis {

namespace {

constexpr int32_t KERNEL_CYCLE = HBM_KERNEL_COUNT;
constexpr uint8_t ECC_RECORD_SELECTOR = 2;
constexpr uint32_t HIGH_RISK_ROWS = 64;
constexpr uint32_t GENERAL_RISK_ROWS = 16;
// This limit has to be exceeded, so 17 rows trigger it, whereas the minimum limits below apply as
// soon as they are reached.
constexpr size_t MAX_ROWS_PER_BANK = 16;
constexpr size_t MIN_BANKS_PER_HBMC = 4;
constexpr size_t MIN_HBMCS_PER_SID = 4;
constexpr size_t MIN_FAR_ROWS = 6;
constexpr size_t MAX_NEAR_BITS = 4;
constexpr uint32_t BANK_MASK = 0x0F;
constexpr uint32_t SID_BIT = 4;
// The first card's type could not be read.
constexpr int FIRST_CARD_TYPE_UNAVAILABLE = 1;
constexpr std::chrono::milliseconds JOIN_POLL(20);

const char* const UNSUPPORTED_MAPPING = "The current version mapping does not support hbm diagnosis.";
const char* const STRESS_KEY = "stress";
const char* const STRESS_TIME_KEY = "stress-time";

// Little-endian fields of a packed record.
uint32_t ReadU32(const uint8_t* bytes)
{
    // Assembled byte by byte, so the address needs no alignment; the bytes 78 56 34 12 give
    // 0x12345678. Each byte is widened before the shift, since shifting one of 0x80 or more by 24
    // as an int would reach the sign bit.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint16_t ReadU16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// The linear search keeps the first-seen order and makes the size of a list the number of distinct
// values, which is what CheckFeatures compares with its limits.
template <typename T> void AddOnce(std::vector<T>& list, const T& value)
{
    if (std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(value);
    }
}

// The stress time of the request: "stress-time" as a whole decimal int32,
// else the default. A text that does not convert keeps the default.
int32_t StressTimeOf(const nlohmann::json& request)
{
    if (!request.contains(STRESS_TIME_KEY) || !request[STRESS_TIME_KEY].is_string()) {
        return HBM_DEFAULT_STRESS_TIME;
    }
    const std::string text = request[STRESS_TIME_KEY].get<std::string>();
    // An empty text could pass the checks below as 0, since strtoll leaves end on the terminator,
    // so it is sorted out first.
    if (text.empty()) {
        return HBM_DEFAULT_STRESS_TIME;
    }
    // Only errno tells an overflow from a genuine limit value, so an old error has to be cleared
    // first. For "60s" the conversion stops at the s and the default is used; "-5" is accepted,
    // and RunOperator then stops after its first cycle.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
        TLOG_ERROR << "Invalid stress time " << text << ", the default is used.";
        return HBM_DEFAULT_STRESS_TIME;
    }
    return static_cast<int32_t>(value);
}

// Whether "item_info" holds the text, one level into arrays and objects.
bool InfoHolds(const nlohmann::json& result, const std::string& text)
{
    if (!result.contains(DiagnosisKeys::ITEM_INFO)) {
        return false;
    }
    for (const nlohmann::json& element : result[DiagnosisKeys::ITEM_INFO]) {
        if (element.is_array() || element.is_object()) {
            for (const nlohmann::json& member : element) {
                if (member == text) {
                    return true;
                }
            }
        } else if (element == text) {
            return true;
        }
    }
    return false;
}

// The stress's handlers for SIGTERM, SIGINT and SIGHUP while it lives; the
// handlers they had before come back when it goes. SIGSEGV is left alone,
// and so is a stop signal that the caller handed on ignored.
class StressSignalHandlers {
public:
    StressSignalHandlers()
    {
        struct sigaction action {};
        action.sa_handler = OnHbmStressSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART makes restartable system calls resume, so that in those a stop signal does
        // not show up as EINTR.
        action.sa_flags = SA_RESTART;
        for (size_t i = 0; i < std::size(Utils::STOP_SIGNALS); ++i) {
            const int signalNumber = Utils::STOP_SIGNALS[i];
            // The ignore test comes first, so an ignored signal keeps its disposition. The flag
            // records that previous[i] was really filled in; the destructor restores only those
            // entries, as a zeroed one would not be the earlier handler.
            installed[i] = !Utils::IgnoredByCaller(signalNumber) && sigaction(signalNumber, &action, &previous[i]) == 0;
        }
    }
    ~StressSignalHandlers()
    {
        for (size_t i = 0; i < std::size(Utils::STOP_SIGNALS); ++i) {
            if (installed[i]) {
                (void)sigaction(Utils::STOP_SIGNALS[i], &previous[i], nullptr);
            }
        }
    }
    StressSignalHandlers(const StressSignalHandlers&) = delete;
    StressSignalHandlers& operator=(const StressSignalHandlers&) = delete;

private:
    struct sigaction previous[std::size(Utils::STOP_SIGNALS)]{};
    bool installed[std::size(Utils::STOP_SIGNALS)] = {};
};

// The stress has its own flag, raised through OnHbmStressSignal while its handlers are in place; a
// stop recorded in the general flag counts as well.
bool StopOfStressRequested()
{
    return IsHbmStressStopRequested() || Utils::IsStopRequested();
}

// Waits for every worker to end, telling the operator once when a stop
// arrived in the meantime, and joins them.
void JoinWorkers(const std::vector<std::shared_ptr<HbmStress>>& workers, bool& announced)
{
    for (const std::shared_ptr<HbmStress>& worker : workers) {
        // Polling instead of joining at once lets this thread notice a stop while workers still
        // run. It does not end them, it only tells the operator; announced belongs to the caller,
        // so the notice appears once per run and not once per cycle.
        while (!worker->IsFinished()) {
            if (!announced && StopOfStressRequested()) {
                // Standard output carries the diagnosis result (one JSON
                // document in JSON mode): the notice goes to standard error.
                Utils::AnnounceStop(STDERR_FILENO);
                announced = true;
            }
            std::this_thread::sleep_for(JOIN_POLL);
        }
        worker->Join();
    }
}

// The parameters of the cycle's kernel from the first device that answers.
int CycleKernelParams(const std::vector<int32_t>& devices, HbmKernelParams& params)
{
    // An empty list yields this code; otherwise a failure returns the code of the last device
    // asked.
    int ret = RESULT_BAD_DEVICE_ID;
    for (const int32_t deviceId : devices) {
        ret = GetHbmKernelParams(deviceId, params);
        if (ret == 0) {
            return 0;
        }
    }
    return ret;
}

void ReportFailedWorker(int32_t deviceId, nlohmann::json& result, std::set<int32_t>& failed)
{
    CommonDiagnosis::AddInfo(result, "Error occurred in HBM stress test on device " + std::to_string(deviceId) + ".");
    // Membership in the set keeps the device out of the later cycles, and the run ends when the
    // set is as large as the device list.
    failed.insert(deviceId);
}

} // namespace

std::string HbmDevice::Name() const
{
    return "Device " + std::to_string(deviceId) + " (card " + std::to_string(cardId) + ")";
}

EccFeatureMaps BuildEccFeatureMaps(const zvcl_ecc_common_data* records, size_t count)
{
    EccFeatureMaps maps;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&records[i]);
        const uint32_t hbmc = ReadU32(bytes + offsetof(zvcl_ecc_common_data, hbmc));
        const uint16_t row = ReadU16(bytes + offsetof(zvcl_ecc_common_data, row));
        const uint32_t word = ReadU32(bytes + offsetof(zvcl_ecc_common_data, bank_sid));
        // The low four bits are the bank and the next bit is the sid: a word of 0x1B gives bank 11
        // and sid 1. Higher bits are ignored.
        const uint32_t bank = word & BANK_MASK;
        const uint32_t sid = (word >> SID_BIT) & 1u;
        // The key joins the sid and the hbmc, so the same hbmc number under sid 0 and sid 1 keeps
        // two separate bank lists.
        AddOnce(maps.banksByHbmc[{sid, hbmc}], bank);
        AddOnce(maps.hbmcsBySid[sid], hbmc);
        std::vector<EccRow>& rows = maps.rowsByBank[std::make_tuple(sid, hbmc, bank)];
        if (std::none_of(rows.begin(), rows.end(), [row](const EccRow& r) { return r.row == row; })) {
            rows.push_back({row, false});
        }
    }
    return maps;
}

size_t CountFarRows(const std::vector<EccRow>& bankRows)
{
    // Fewer than six rows cannot contain six far ones, and CheckFeatures tests for nothing less,
    // so 0 is answer enough and the pairwise work is saved.
    if (bankRows.size() < MIN_FAR_ROWS) {
        return 0;
    }
    std::vector<EccRow> rows = bankRows;
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t j = i + 1; j < rows.size(); ++j) {
            // The XOR keeps the bits in which two rows differ. 0x0000 and 0x000F differ in four,
            // so both are near; 0x0000 and 0x001F differ in five and leave each other unmarked.
            // One close partner is enough to rule a row out.
            if (std::bitset<16>(rows[i].row ^ rows[j].row).count() <= MAX_NEAR_BITS) {
                rows[i].near = true;
                rows[j].near = true;
            }
        }
    }
    return static_cast<size_t>(std::count_if(rows.begin(), rows.end(), [](const EccRow& r) { return !r.near; }));
}

int HBMDiagnosis::Execute(const nlohmann::json& request, nlohmann::json& result)
{
    const int prepared = CommonDiagnosis::Execute(request, result);
    if (prepared != 0) {
        resultWords.emplace_back(DiagnosisKeys::FAIL);
        SetResult(result, DiagnosisKeys::FAIL);
        return prepared;
    }
    bool stressStopped = false;
    // The presence of the key starts the stress, whatever its value. It runs on the deviceIds of
    // the base, before UpdateDeviceList clears them, and a failure does not keep the analysis from
    // running.
    if (request.is_object() && request.contains(STRESS_KEY)) {
        if (RunOperator(StressTimeOf(request), result, deviceIds, &stressStopped) != 0) {
            SetResult(result, DiagnosisKeys::FAIL);
            resultWords.emplace_back(DiagnosisKeys::FAIL);
        }
        if (stressStopped) {
            // A stress cut short is no full pass.
            resultWords.emplace_back(DiagnosisKeys::WARN);
        }
    }
    const int ret = UpdateDeviceList(request, result);
    // The analysis adds words only when it has something to report, so an empty list stands for a
    // pass.
    if (resultWords.empty()) {
        resultWords.emplace_back(DiagnosisKeys::PASS);
    }
    SetResult(result, GetWorstResult());
    return stressStopped ? Utils::EndInterrupted("The HBM stress test") : ret;
}

int HBMDiagnosis::UpdateDeviceList(const nlohmann::json& request, nlohmann::json& result)
{
    // The base listed the request's devices, checked against the machine;
    // without "device_ids" every device is analysed.
    const std::vector<int32_t> requested = deviceIds;
    const bool allDevices = !(request.is_object() && request.contains("device_ids"));
    // Rebuilt in card order from the driver's listing, with requested ids kept only when the
    // listing confirms them.
    deviceIds.clear();
    bool listed = false;
    HardwareManager::DriverCardList cardList;
    try {
        ZVCLClass& zvcl = ZVCLClass::GetInstance();
        const int initialised = zvcl.zvcl_init();
        if (initialised != 0) {
            TLOG_ERROR << "Call zvcl_init() failed, ret = " << initialised;
        }
        // The cards of the device lists, as every other list takes them.
        const int ret = HardwareManager::ReadDriverCardList(&cardList);
        if (ret != 0 || cardList.entries < 1) {
            TLOG_ERROR << "Call zvcl_get_card_list failed ret = " << ret;
        } else {
            // Assumed true until a card or device fails; such a failure takes it back and ends
            // both loops, so a partial list is not analysed as if it were complete.
            listed = true;
            for (const int cardId : cardList.examined) {
                int deviceCount = 0;
                const int counted = zvcl.zvcl_get_device_num_in_card(cardId, &deviceCount);
                if (counted != 0 || deviceCount <= 0) {
                    TLOG_ERROR << "Get device on card: " << cardId << ", ret = " << counted;
                    listed = false;
                    break;
                }
                for (int index = 0; index < deviceCount; ++index) {
                    int logicId = -1;
                    const int got = zvcl.zvcl_get_device_logic_id(&logicId, cardId, index);
                    if (got != 0 || logicId < 0) {
                        TLOG_ERROR << "Get logicid of card " << cardId << " ret = " << got;
                        listed = false;
                        break;
                    }
                    if (allDevices || std::find(requested.begin(), requested.end(), logicId) != requested.end()) {
                        deviceIds.push_back(logicId);
                    }
                }
                if (!listed) {
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        // A library without one of the listing functions.
        TLOG_ERROR << "Listing the devices failed: " << e.what();
        listed = false;
    }
    if (!listed) {
        return Failed(result, "The devices of the cards can not be listed", HardwareManager::HW_LIBRARY_CALL_FAILED);
    }
    const int driverCards = HardwareManager::CountDriverCardsBeyondLists();
    if (allDevices && driverCards != 0) {
        // Their devices are not in the list: say so rather than pass them.
        resultWords.emplace_back(DiagnosisKeys::WARN);
        AddInfo(result, HardwareManager::CardsNotExaminedText(driverCards));
    }
    int ret = 0;
    for (const int32_t deviceId : deviceIds) {
        const HardwareManager::Chip chip(deviceId);
        if (chip.status != 0) {
            return Failed(result, "Device " + std::to_string(deviceId) + " can not be queried", RESULT_BAD_DEVICE_ID);
        }
        int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
        if (HardwareManager::GetFirstCardType(&cardType) != 0) {
            return Failed(result, "The card type of the machine can not be read", FIRST_CARD_TYPE_UNAVAILABLE);
        }
        // The type is that of the machine's first card, so on a machine of another type each
        // device is skipped with its own note and without an ECC query.
        if (!IsTrainingCardType(cardType)) {
            resultWords.emplace_back(DiagnosisKeys::SKIP);
            SetResult(result, DiagnosisKeys::SKIP);
            std::string name;
            (void)HardwareManager::GetCardName(cardType, &name);
            AddInfo(result, "The hbm diagnosis is only supported on training environment, but the card which device " +
                                std::to_string(deviceId) + " located is " + (name.empty() ? "unknown" : name));
            continue;
        }
        // Both -1 values are placeholders that the two queries below fill in; the record query
        // needs only the card id, the row count also the chip index.
        HbmDevice device{deviceId, -1, -1};
        if (chip.GetCardIdByChipId(&device.cardId) != 0 || chip.GetChipNoInCard(&device.chipIndex) != 0) {
            return Failed(result, "The card of device " + std::to_string(deviceId) + " can not be read",
                          RESULT_BAD_BOARD_ID);
        }
        // A device whose ECC data cannot be read does not hide the others.
        if (HbmErrorAnalysis(device, result) != 0) {
            ret = RESULT_GENERAL_FAILURE;
        }
    }
    return ret;
}

int HBMDiagnosis::Failed(nlohmann::json& result, const std::string& reason, int code)
{
    // Word, verdict, reason and return code are handled together here, so a caller can simply
    // return this call.
    resultWords.emplace_back(DiagnosisKeys::FAIL);
    SetResult(result, DiagnosisKeys::FAIL);
    AddInfo(result, reason);
    return code;
}

int HBMDiagnosis::HbmErrorAnalysis(const HbmDevice& device, nlohmann::json& result)
{
    try {
        // The features go first: a high risk they find is in riskLevels before the row count is
        // judged, which then withholds its weaker notes.
        if (HbmErrorAnalysisByFeatures(device, result) != 0) {
            return RESULT_GENERAL_FAILURE;
        }
        if (HbmErrorAnalysisByNumber(device, result, 0) != 0) {
            return RESULT_GENERAL_FAILURE;
        }
        return 0;
    } catch (const std::exception& e) {
        // The findings so far stay: the message is added to them.
        TLOG_ERROR << "HBM analysis of card " << device.cardId << " failed: " << e.what();
        // An exception becomes a FAIL word with a return of 0, so UpdateDeviceList keeps its
        // return code and the failure shows only in the words. The message names no device, so one
        // copy serves all of them.
        resultWords.emplace_back(DiagnosisKeys::FAIL);
        if (!InfoHolds(result, UNSUPPORTED_MAPPING)) {
            AddInfo(result, UNSUPPORTED_MAPPING);
        }
        return 0;
    }
}

int HBMDiagnosis::HbmErrorAnalysisByFeatures(const HbmDevice& device, nlohmann::json& result)
{
    const int32_t cardId = device.cardId;
    // The query is given no buffer size, so the buffer is made at the full record capacity; the
    // count it reports is cut to the same size before the records are read.
    std::vector<zvcl_ecc_common_data> records(ZVCL_MULTI_ECC_RECORD_CAPACITY);
    std::memset(records.data(), 0, records.size() * sizeof(zvcl_ecc_common_data));
    unsigned int count = 0;
    const int ret = ZVCLClass::GetInstance().zvcl_get_multi_ecc_record_info(cardId, &count, ECC_RECORD_SELECTOR,
                                                                            ECC_RECORD_SELECTOR, records.data());
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_multi_ecc_record_info error ret= " << ret << ", cardId= " << cardId;
        return Failed(result, device.Name() + ": the HBM ECC records can not be read, ret = " + std::to_string(ret),
                      RESULT_GENERAL_FAILURE);
    }
    const size_t used = std::min<size_t>(count, records.size());
    CheckFeatures(device, BuildEccFeatureMaps(records.data(), used), result);
    return 0;
}

void HBMDiagnosis::CheckFeatures(const HbmDevice& target, const EccFeatureMaps& featureMaps, nlohmann::json& result)
{
    const std::string device = "[" + target.Name() + "],";
    // All four rules lead to the same report, so the first match ends the check. 17 rows in one
    // bank, 4 banks in one HBMC, 4 HBMCs under one sid or 6 far rows in one bank are each enough.
    // Running the row rule first also leaves at most 16 rows per bank, hence 120 pairs, for
    // CountFarRows.
    for (const auto& entry : featureMaps.rowsByBank) {
        if (entry.second.size() > MAX_ROWS_PER_BANK) {
            TLOG_INFO << device << "The number of isolated rows in the same bank is greater than 16, the bank is: "
                      << std::get<2>(entry.first);
            ReportHighRisk(target, result);
            return;
        }
    }
    for (const auto& entry : featureMaps.banksByHbmc) {
        if (entry.second.size() >= MIN_BANKS_PER_HBMC) {
            TLOG_INFO << device
                      << "The number of isolated banks in the same HBMC is greater than or equal to 4, the hbmc is: "
                      << entry.first.second << ", the value is: " << entry.second.size();
            ReportHighRisk(target, result);
            return;
        }
    }
    for (const auto& entry : featureMaps.hbmcsBySid) {
        if (entry.second.size() >= MIN_HBMCS_PER_SID) {
            TLOG_INFO << device
                      << "The number of isolated hbmcs in the same Sid is greater than or equal to 4, the Sid is: "
                      << entry.first << ", the value is: " << entry.second.size();
            ReportHighRisk(target, result);
            return;
        }
    }
    for (const auto& entry : featureMaps.rowsByBank) {
        const size_t far = CountFarRows(entry.second);
        if (far >= MIN_FAR_ROWS) {
            TLOG_INFO << device
                      << "The number of isolated rows over 5 bits different in the same bank is greater than 5, the "
                         "bank is: "
                      << std::get<2>(entry.first) << ", the value is: " << far;
            ReportHighRisk(target, result);
            return;
        }
    }
}

// Each limit that is met adds its word, but riskLevels filters the texts. Take a device without an
// earlier level and realTimeRows 0. With 70 rows EMERGENCY_WARN, IMPORTANT_WARN and GENERAL_WARN
// are added and only the high-risk text appears; with 20 rows the two lower words are added and
// only the reboot text appears; with 10 rows it is IMPORTANT_WARN with the reboot text.
int HBMDiagnosis::HbmErrorAnalysisByNumber(const HbmDevice& target, nlohmann::json& result, uint32_t realTimeRows)
{
    zvcl_ecc_info info;
    std::memset(&info, 0, sizeof(info));
    const int ret =
        ZVCLClass::GetInstance().zvcl_get_device_ecc_info(target.cardId, target.chipIndex, ZVCL_DEVICE_TYPE_HBM, &info);
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_device_ecc_info error ret= " << ret << ", cardId= " << target.cardId;
        return Failed(result, target.Name() + ": the HBM ECC information can not be read, ret = " + std::to_string(ret),
                      RESULT_GENERAL_FAILURE);
    }
    const uint32_t rows = info.history_isolated_rows;
    const int32_t id = target.deviceId;
    const std::string device = "[" + target.Name() + "],";
    if (rows >= HIGH_RISK_ROWS) {
        TLOG_INFO << device
                  << "The number of isolated rows is greater than or equal to 64, the isolated rows is: " << rows;
        ReportHighRisk(target, result);
    }
    // Looked up after the high-risk step, so that a level set there is seen.
    const auto known = riskLevels.find(id);
    if (rows != realTimeRows) {
        TLOG_INFO << device
                  << "The number of real-time isolated rows is different from the number of historical isolated "
                     "rows, the real-time isolated rows is: "
                  << realTimeRows << ", the historical isolated rows is: " << rows;
        resultWords.emplace_back(DiagnosisKeys::IMPORTANT_WARN);
        // Equal ranks do not count as above, so a second call for the same device does not repeat
        // the text.
        if (known == riskLevels.end() || DiagnosisKeys::RanksAbove(DiagnosisKeys::IMPORTANT_WARN, known->second)) {
            AddInfo(result, target.Name() +
                                ", please reboot as soon as possible to eliminate the number of rows to be isolated.");
            riskLevels[id] = DiagnosisKeys::IMPORTANT_WARN;
        }
    }
    if (rows >= GENERAL_RISK_ROWS) {
        TLOG_INFO << device
                  << "The number of isolated rows is greater than or equal to 16, the isolated rows is: " << rows;
        resultWords.emplace_back(DiagnosisKeys::GENERAL_WARN);
        // A fresh lookup is needed because the step above may have inserted the entry, and known
        // would still be the end iterator.
        const auto level = riskLevels.find(id);
        if (level == riskLevels.end() || DiagnosisKeys::RanksAbove(DiagnosisKeys::GENERAL_WARN, level->second)) {
            AddInfo(result, target.Name() + " has risks, but it can still be used.");
        }
    }
    return 0;
}

void HBMDiagnosis::ReportHighRisk(const HbmDevice& device, nlohmann::json& result)
{
    // The word is added on each call but the text only once, since the feature rules and the row
    // count can both reach this point for one device. The level is stored together with the first
    // text.
    resultWords.emplace_back(DiagnosisKeys::EMERGENCY_WARN);
    const std::string message = device.Name() + " has high risks. You are advised to replace it with a spare part.";
    if (InfoHolds(result, message)) {
        return;
    }
    riskLevels[device.deviceId] = DiagnosisKeys::EMERGENCY_WARN;
    AddInfo(result, message);
}

// Runs cycle after cycle until the time is up, a stop is requested or no device is left. A cycle
// registers one kernel, starts a worker on each remaining device, waits for them all and
// unregisters the kernel. A device that fails once is out for the rest of the run. The return
// value reports whether anything failed, not whether the run was stopped.
int RunOperator(int32_t stressTime, nlohmann::json& result, const std::vector<int32_t>& deviceIds, bool* stopped)
{
    // The workers all receive this start, so it marks the beginning of the run and not of their
    // cycle.
    const int32_t startTime = NowSeconds();
    const std::chrono::seconds waitLimit = ConfiguredWaitLimit("Diagnosis");
    TLOG_INFO << "Hbm stress test start running";
    std::set<int32_t> failed;
    int ret = 0;
    // A device that holds work given up by an earlier test is left alone.
    for (const int32_t deviceId : deviceIds) {
        if (HasGivenUpWork(deviceId)) {
            CommonDiagnosis::AddInfo(
                result, GivenUpWorkNotRunText("The HBM stress test on device " + std::to_string(deviceId), deviceId));
            failed.insert(deviceId);
            ret = RESULT_GENERAL_FAILURE;
        }
    }
    bool announced = false;
    // Cleared once per run: a stop that arrives between two cycles ends the run.
    ClearHbmStressStop();
    // Installed after the clearing, so a signal caught by these handlers cannot be wiped out; the
    // earlier handlers return on any way out of the function.
    const StressSignalHandlers handlers;
    for (int32_t cycle = 0;; ++cycle) {
        // The index walks round the kernels, and createKernel holds only for the first round. With
        // a count of 3, cycle 4 takes kernel 1 and creates nothing.
        const int32_t kernelIndex = cycle % KERNEL_CYCLE;
        const bool createKernel = cycle < KERNEL_CYCLE;
        std::vector<int32_t> active;
        for (const int32_t deviceId : deviceIds) {
            if (failed.count(deviceId) == 0) {
                active.push_back(deviceId);
            }
        }
        std::vector<std::shared_ptr<HbmStress>> hbmStressWorkers;
        if (!active.empty()) {
            HbmKernelParams params;
            int registered = CycleKernelParams(active, params);
            if (registered == 0) {
                registered = RegisterHbmKernel(kernelIndex, createKernel, params, active.front());
            }
            // One failed registration fails all active devices, because they share the cycle's
            // kernel. Emptying active then lets the code below run with no workers.
            if (registered != 0) {
                TLOG_ERROR << "Register kernel fail.";
                for (const int32_t deviceId : active) {
                    ReportFailedWorker(deviceId, result, failed);
                }
                ret = RESULT_GENERAL_FAILURE;
                active.clear();
            }
            for (const int32_t deviceId : active) {
                auto worker = std::make_shared<HbmStress>(deviceId, kernelIndex, startTime, stressTime);
                worker->SetWaitLimit(waitLimit);
                bool started = false;
                try {
                    started = worker->Start();
                } catch (const std::exception& e) {
                    TLOG_ERROR << "Start HBM stress on device " << deviceId << " failed: " << e.what();
                }
                // An exception and a false return are treated alike, and the other devices still
                // get their workers.
                if (!started) {
                    ReportFailedWorker(deviceId, result, failed);
                    ret = RESULT_GENERAL_FAILURE;
                    continue;
                }
                hbmStressWorkers.push_back(worker);
            }
            // The workers have to be joined before the kernel is unregistered and before their
            // outcome is read.
            JoinWorkers(hbmStressWorkers, announced);
            if (std::any_of(hbmStressWorkers.begin(), hbmStressWorkers.end(),
                            [](const std::shared_ptr<HbmStress>& worker) { return worker->GetUnfinished() != 0; })) {
                // A launch left to the runtime may still run the kernel.
                KeepHbmKernel(kernelIndex);
            }
            if (registered == 0) {
                (void)UnregisterHbmKernel(kernelIndex);
            }
        }
        for (const std::shared_ptr<HbmStress>& worker : hbmStressWorkers) {
            if (!worker->IsSuccess()) {
                ReportFailedWorker(worker->GetDeviceId(), result, failed);
                // A timed-out worker adds its own text to the general one, so the result also says
                // what did not finish.
                if (worker->GetUnfinished() == RESULT_TIMED_OUT) {
                    CommonDiagnosis::AddInfo(result, worker->GetUnfinishedText());
                }
                ret = RESULT_GENERAL_FAILURE;
            }
        }
        // Tested at the end, so one cycle runs even for a time of 0. The comparison is strict:
        // with 60 s the run goes on at 60 and ends at 61. An empty device list ends here as well,
        // as 0 failures reach 0 devices.
        if (NowSeconds() - startTime > stressTime || failed.size() >= deviceIds.size() || StopOfStressRequested()) {
            break;
        }
    }
    const int32_t elapsed = NowSeconds() - startTime;
    // A stop that comes after the full time is not reported, because nothing was cut short. The
    // flag is only raised here and not reset, so the caller has to start it at false.
    if (StopOfStressRequested() && elapsed <= stressTime) {
        CommonDiagnosis::AddInfo(result, "The HBM stress test was stopped on request after " + std::to_string(elapsed) +
                                             " s of " + std::to_string(stressTime) + " s.");
        if (stopped != nullptr) {
            *stopped = true;
        }
    }
    return ret;
}

// Runs in signal context, so it only passes the request on; anything added here must be
// async-signal-safe.
extern "C" void OnHbmStressSignal(int)
{
    RequestHbmStressStop();
}

} // namespace Diagnosis
} // namespace Component
