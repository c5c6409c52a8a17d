/*
 * Runs a bandwidth test and shows its figures as text tables or as one JSON document.
 * CliTestBwProc fits the request to the card type, lets the bandwidth service fill zeroed reports,
 * collects warnings about failed copies and then chooses the output. The text printers pick a
 * one-size table or a ladder by the number of entries in the first result. Warnings have to be
 * added before a JSON document is printed, because they travel inside it. BwProcOutcome tells the
 * caller whether copies failed and whether the error has already been shown.
 */
#include "Cli/CliCmdProc/StressTesting/cli_bandwidth_testing_proc.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <sstream>

#include <boost/format.hpp>

#include "Cli/CliCmdProc/cli_output_common.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/adapter_types.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/chip.h"
#include "Middleware/Bandwidth2/base_calculator.h"
#include "Business/StressTesting/tpb_stress_testing.h"
#include "Service/bandwidth_service.h"
#include "Utils/stop_request.h"
#include "Utils/utils.h"

namespace {

constexpr int TABLE_WIDTH = 67;
constexpr int LADDER_WIDTH = 64;
constexpr double AI_CORE_TILE_EDGE = 512;
// Shown as the D2D size on 520B cards in place of the byte size in the entry.
constexpr float D2D_520B_SIZE_GB = 0.97f;
// The headers are fixed text aligned by hand with the printf widths of the row printers, so a
// changed column width needs a change in both places.
const char* const ONE_SIZE_HEADER = " ID  Size(Bytes)  Execute Times  Bandwidth(GB/s)  Elapsed Time(us) \n";
const char* const ONE_SIZE_GB_HEADER = " ID     Size(GB)  Execute Times  Bandwidth(GB/s)  Elapsed Time(us) \n";
const char* const LADDER_HEADER = " Size(Bytes)  Execute Times  Bandwidth(GB/s)   Elapsed Time(us)\n";
const char* const LADDER_GB_HEADER = "    Size(GB)  Execute Times  Bandwidth(GB/s)   Elapsed Time(us)\n";
const char* const D2D_TITLE = "Device to Device Test";
const char* const D2H_TITLE = "Device to Host Test";
const char* const H2D_TITLE = "Host to Device Test";
const char* const P2P_UNI_TITLE = "Unidirectional Peer to Peer Test";
const char* const P2P_BI_TITLE = "Bidirectional Peer to Peer Test";
const char* const P2P_TRAINING_ONLY =
    "The P2P bandwidth is only supported on training devices with Tamrix 740 series chips.";
const char* const HOST_TESTS_NOT_ON_520B = "The product is not support d2h or h2d.";

void PrintDashes(int count)
{
    printf("%s\n", std::string(static_cast<size_t>(count), '-').c_str());
}

// The extra empty line separates a finished table from whatever is printed next.
void PrintClosingDashes(int count)
{
    printf("%s\n\n", std::string(static_cast<size_t>(count), '-').c_str());
}

// Clamps the stored count to 0..BW_MAX_ENTRIES, so loops over `entries` stay inside the array: -1
// gives 0, and a count above the maximum gives the maximum.
int EntryCount(const TpbBandwidthResult& result)
{
    return std::min(std::max(result.entryCount, 0), BW_MAX_ENTRIES);
}

// A failed query gives an empty name, not an error; a P2P device line then shows empty
// parentheses.
std::string ChipName(int deviceId)
{
    std::string name;
    if (HardwareManager::Chip(deviceId).GetChipName(&name) != 0) {
        return "";
    }
    return name;
}

// The column header between dash lines.
void PrintTableHead(int width, const char* header)
{
    PrintDashes(width);
    printf("%s", header);
    PrintDashes(width);
}

// The table head of one device: the title, then the column header.
bool PrintHead(const char* printer, const TpbBandwidthReport* report, int deviceId, int width, const char* header,
               int& position)
{
    // The null test must come first, as the search reads the report. CliOutputBwTestTitle sets
    // `position`, which the callers use as an index into results; after a false return it must not
    // be used.
    if (report == nullptr || CliOutputBwTestTitle(report->results, report->resultCount, deviceId, position) != 0) {
        TLOG_NAMED(Common::LEVEL_ERROR, printer) << printer << ": title print fail.";
        return false;
    }
    PrintTableHead(width, header);
    return true;
}

// Shows the first entry whatever the entry count says. Reports start zeroed in CliTestBwProc, so
// an entry that nothing has filled appears as zeros.
void PrintOneSizeRow(int deviceId, const TpbBandwidthResult& result)
{
    const TpbBandwidthEntry& entry = result.entries[0];
    printf("%3d%12u%11u%20.06lf%14.02lf\n", deviceId, entry.size, static_cast<unsigned>(result.executeTimes),
           entry.bandwidth, entry.elapsedTime);
}

// Ladder rows; the D2H and H2D tables end in a wider column.
void PrintLadderRows(const TpbBandwidthResult& result, bool wideTime)
{
    const char* format = wideTime ? "%10u%11u%16.06lf%20.02lf\n" : "%10u%11u%16.06lf%18.02lf\n";
    for (int i = 0; i < EntryCount(result); ++i) {
        const TpbBandwidthEntry& entry = result.entries[i];
        printf(format, entry.size, static_cast<unsigned>(result.executeTimes), entry.bandwidth, entry.elapsedTime);
    }
}

// The one-size table of the D2H and H2D tests. A device that has no result in the report gives
// RESULT_BAD_DEVICE_ID, and no table is started.
int CliOutputTestBwCommon(const TpbBandwidthReport* report, int deviceId)
{
    int position = -1;
    if (!PrintHead("CliOutputTestBwCommon", report, deviceId, TABLE_WIDTH, ONE_SIZE_HEADER, position)) {
        return RESULT_BAD_DEVICE_ID;
    }
    PrintOneSizeRow(deviceId, report->results[position]);
    PrintClosingDashes(TABLE_WIDTH);
    return 0;
}

// The ladder counterpart of CliOutputTestBwCommon, with one row per measured size and no device
// column, since the title already names the device.
int CliOutputBwRsltRangeMode(const TpbBandwidthReport* report, int deviceId)
{
    int position = -1;
    if (!PrintHead("CliOutputBwRsltRangeMode", report, deviceId, LADDER_WIDTH, LADDER_HEADER, position)) {
        return RESULT_BAD_DEVICE_ID;
    }
    PrintLadderRows(report->results[position], true);
    PrintClosingDashes(LADDER_WIDTH);
    return 0;
}

// The D2D tables: sizes in GB on the cards whose test uses its own size.
int CliOutputD2DBwRsltOneSize(const TpbBandwidthReport* report, int deviceId)
{
    int position = -1;
    if (report == nullptr || CliOutputBwTestTitle(report->results, report->resultCount, deviceId, position) != 0) {
        TLOG_ERROR << "CliOutputTestD2DBwResult: title print fail.";
        return RESULT_BAD_DEVICE_ID;
    }
    float sizeGb = 0;
    // When true, the size column shows the computed figure and the execute times are fixed at 1;
    // bandwidth and elapsed time still come from the measured entry.
    const bool inGb = Get6350bOr520bDataSize(sizeGb, deviceId);
    PrintTableHead(TABLE_WIDTH, inGb ? ONE_SIZE_GB_HEADER : ONE_SIZE_HEADER);
    const TpbBandwidthResult& result = report->results[position];
    if (inGb) {
        printf("%3d%10.02lf%11u%20.06lf%14.02lf\n", deviceId, static_cast<double>(sizeGb), 1u,
               result.entries[0].bandwidth, result.entries[0].elapsedTime);
    } else {
        PrintOneSizeRow(deviceId, result);
    }
    PrintClosingDashes(TABLE_WIDTH);
    return 0;
}

// Like the one-size D2D printer, but with a row per entry. In the GB form the size column repeats
// the same figure in each row, because it is derived from the card and not from the entry.
int CliOutputD2DBwRsltAtRangeMode(const TpbBandwidthReport* report, int deviceId)
{
    int position = -1;
    if (report == nullptr || CliOutputBwTestTitle(report->results, report->resultCount, deviceId, position) != 0) {
        TLOG_ERROR << "CliOutputD2DBwRsltAtRangeMode: title print fail.";
        return RESULT_BAD_DEVICE_ID;
    }
    float sizeGb = 0;
    const bool inGb = Get6350bOr520bDataSize(sizeGb, deviceId);
    PrintTableHead(LADDER_WIDTH, inGb ? LADDER_GB_HEADER : LADDER_HEADER);
    const TpbBandwidthResult& result = report->results[position];
    if (inGb) {
        for (int i = 0; i < EntryCount(result); ++i) {
            printf("%8.02lf%13u%16.06lf%18.02lf\n", static_cast<double>(sizeGb), 1u, result.entries[i].bandwidth,
                   result.entries[i].elapsedTime);
        }
    } else {
        PrintLadderRows(result, false);
    }
    PrintClosingDashes(LADDER_WIDTH);
    return 0;
}

// Requires one pair with exactly one result in each direction, even when a single direction is to
// be printed. The P2P printers rely on it when they read pairs[0] and results[0].
bool IsCompletePairReport(const TpbP2PBandwidthReport* report)
{
    return report != nullptr && report->pairCount == 1 && report->pairs[0].unidirectional.resultCount == 1 &&
           report->pairs[0].bidirectional.resultCount == 1;
}

// The device line of a P2P table: the source and the destination of the
// printed report with their chip names.
void PrintPairLine(const TpbP2PBandwidthReport* report, const TpbBandwidthReport& printed, bool bidirectional)
{
    // The source comes from the pair, the destination from the device id of the printed result, so
    // in P2P reports a result carries the id of the receiving device.
    const int source = report->pairs[0].srcDeviceId;
    const int destination = printed.results[0].deviceId;
    const std::string sourceName = ChipName(source);
    const std::string destinationName = ChipName(destination);
    if (bidirectional) {
        printf("%s\n", P2P_BI_TITLE);
        printf("Transfer between Device %2d (%s) and Device %2d (%s)\n", source, sourceName.c_str(), destination,
               destinationName.c_str());
    } else {
        printf("Device %2d (%s) to Device %2d (%s)\n", source, sourceName.c_str(), destination,
               destinationName.c_str());
    }
}

// Checks the report before printing, so an incomplete pair leaves no stray title. The
// unidirectional title is printed here; PrintPairLine prints the bidirectional one.
int CliOutputTestP2PBwCommon(const TpbP2PBandwidthReport* report, bool bidirectional)
{
    if (!IsCompletePairReport(report)) {
        return RESULT_GENERAL_FAILURE;
    }
    const TpbBandwidthReport& printed =
        bidirectional ? report->pairs[0].bidirectional : report->pairs[0].unidirectional;
    if (!bidirectional) {
        printf("%s\n", P2P_UNI_TITLE);
    }
    PrintPairLine(report, printed, bidirectional);
    PrintTableHead(TABLE_WIDTH, ONE_SIZE_HEADER);
    // The row is labelled with the source device, although the result itself holds the
    // destination's id.
    PrintOneSizeRow(report->pairs[0].srcDeviceId, printed.results[0]);
    PrintClosingDashes(TABLE_WIDTH);
    return 0;
}

int CliOutputP2PBwRsltRangeMode(const TpbP2PBandwidthReport* report, bool bidirectional)
{
    if (!IsCompletePairReport(report)) {
        return RESULT_GENERAL_FAILURE;
    }
    const TpbBandwidthReport& printed =
        bidirectional ? report->pairs[0].bidirectional : report->pairs[0].unidirectional;
    PrintPairLine(report, printed, bidirectional);
    PrintTableHead(LADDER_WIDTH, LADDER_HEADER);
    PrintLadderRows(printed.results[0], false);
    PrintClosingDashes(LADDER_WIDTH);
    return 0;
}

// The D2H and H2D tables: a ladder from two sizes on.
int PrintHostTransferResult(const char* title, const TpbBandwidthReport* report, int deviceId)
{
    printf("%s\n", title);
    // One entry, or none, goes to the one-size table. A null report also goes there, where
    // PrintHead logs it and the call returns RESULT_BAD_DEVICE_ID; the title above has been
    // printed by then.
    if (report != nullptr && report->results[0].entryCount >= 2) {
        return CliOutputBwRsltRangeMode(report, deviceId);
    }
    return CliOutputTestBwCommon(report, deviceId);
}

// Whether the report holds a result with measured sizes.
bool HoldsMeasuredSizes(const TpbBandwidthReport& report)
{
    // The reports of tests that did not run are still zeroed and give false here.
    return report.resultCount > 0 && report.results[0].entryCount > 0;
}

// A warning for every size of the report whose copies failed in part or in
// whole: a figure taken from fewer copies, or none at all, is not silent.
// True when there was one.
bool WarnOfFailedCopies(const char* title, const TpbBandwidthReport& report)
{
    bool warned = false;
    // Clamped at both ends, so a damaged count can neither skip below zero nor run past the
    // results array.
    const int results = std::min(std::max(report.resultCount, 0), HardwareManager::MAX_DEVICES);
    for (int r = 0; r < results; ++r) {
        const TpbBandwidthResult& result = report.results[r];
        for (int i = 0; i < EntryCount(result); ++i) {
            const TpbBandwidthEntry& entry = result.entries[i];
            if (entry.failedCopies == 0) {
                continue;
            }
            // One warning per size and device, made of the test title, the failure text, the
            // device id and the size in bytes, so that several failures in one run can be told
            // apart.
            AddWarning(std::string(title) + ": " + BandwidthCalculator::FailedCopiesText(entry) + " on device " +
                       std::to_string(result.deviceId) + " (" + std::to_string(entry.size) + " bytes)");
            warned = true;
        }
    }
    return warned;
}

// A test that the cards do not offer: the notice alone (in text followed by
// `gap`), in JSON as the warning of a document without tests.
void PrintTestNotOffered(const char* notice, const char* gap)
{
    if (!IsJsonOutput()) {
        printf("%s%s", notice, gap);
        return;
    }
    // Added before the document is printed, which then holds an empty "bandwidths" array and this
    // warning.
    AddWarning(notice);
    nlohmann::json doc = nlohmann::json::object();
    doc["bandwidths"] = nlohmann::json::array();
    (void)PrintJsonDocument(doc);
}

// The two test objects of a P2P pair, unidirectional first, from the
// results of each mode.
void AppendP2PPairJson(nlohmann::json& tests, const BandwidthTestParam& param, const TpbBandwidthResult* uni,
                       int uniCount, const TpbBandwidthResult* bi, int biCount)
{
    // The last argument keeps P2P sizes in bytes, on cards with computed D2D sizes too.
    tests.push_back(CliOutputBwTestJson(P2P_UNI_TITLE, param, uni, uniCount, false));
    tests.push_back(CliOutputBwTestJson(P2P_BI_TITLE, param, bi, biCount, false));
}

// The JSON document of the all-pairs matrix: each pair's two test objects
// as a pair test gives them (no "results" in a mode not measured), and the
// error of a matrix that failed or was stopped. The last-error record is
// reset. False when the document could not be made (PrintJsonText).
bool CliOutputP2PMatrixJson(const std::vector<Service::P2PMatrixPair>& pairs, int ret)
{
    nlohmann::json doc = nlohmann::json::object();
    nlohmann::json& tests = doc["bandwidths"];
    tests = nlohmann::json::array();
    for (const Service::P2PMatrixPair& pair : pairs) {
        // Builds a request for each pair, since CliOutputBwTestJson takes ids and execute times
        // from the request. The larger of the two directions' counts is used, so a direction that
        // was not measured does not hide the other: 0 and 5 give 5.
        BandwidthTestParam param{};
        param.testType = BW_TEST_P2P;
        param.deviceId = pair.source;
        param.dstDeviceId = pair.destination;
        // The matrix's own count of the pair's source.
        param.option.executeTimes =
            static_cast<uint32_t>(std::max({pair.unidirectional.executeTimes, pair.bidirectional.executeTimes, 0}));
        // Each matrix pair holds a single result per direction, hence the counts of 1. A result
        // without entries adds no "results" key.
        AppendP2PPairJson(tests, param, &pair.unidirectional, 1, &pair.bidirectional, 1);
    }
    if (ret != 0) {
        doc["error"] = ErrorCodeJson(ret);
    }
    return PrintJsonDocument(doc);
}

// A square matrix indexed by row id * MAX_DEVICES + column id. The trailing parentheses zero it,
// and the printer shows zero as "NA". It is null when memory runs out, because the allocation does
// not throw.
std::unique_ptr<double[]> NewMatrix()
{
    return std::unique_ptr<double[]>(
        new (std::nothrow) double[HardwareManager::MAX_DEVICES * HardwareManager::MAX_DEVICES]());
}

} // namespace

// Keeps trailing zeros, unlike a plain stream: 1.5 with 6 decimals gives "1.500000".
std::string DoubleToFixedString(double value, int decimals)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

// Returns true when the card's D2D size is shown in GB and stores that size; on false `sizeGb` is
// left untouched, so callers set it beforehand.
bool Get6350bOr520bDataSize(float& sizeGb, int deviceId)
{
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    (void)HardwareManager::GetFirstCardType(&cardType);
    if (IsBf16CapableCardType(cardType)) {
        AICoreInfo info;
        const int ret = HardwareManager::Chip(deviceId).GetChipAICoreInfo(&info);
        if (ret != 0) {
            TLOG_ERROR << "Get AICoreInfo fail, error code: " << ret;
            // The failed query is logged and the size is then computed from a reset record; the
            // function still answers true, because the unit depends on the card type alone.
            info = AICoreInfo();
        }
        const float edge = static_cast<float>(AI_CORE_TILE_EDGE);
        // With 20 AI cores: 20 * 512 * 512 * 2000 * 2 / 1e9 = 20.97 GB.
        sizeGb = static_cast<float>(info.aiCoreCount) * edge * edge * 2000.0f * 2.0f / 1e9f;
        return true;
    }
    if (Is520BCardType(cardType)) {
        sizeGb = D2D_520B_SIZE_GB;
        return true;
    }
    return false;
}

// Finds the device's result and prints its title line. `position` becomes its index, or -1 with
// RESULT_BAD_DEVICE_ID when the device is absent. An unreadable chip name merely drops the title
// line and is no failure.
int CliOutputBwTestTitle(const TpbBandwidthResult* results, int count, int deviceId, int& position)
{
    position = -1;
    // Limits the search to the size of the results array, even if the count is larger.
    const int n = std::min(count, HardwareManager::MAX_DEVICES);
    for (int i = 0; i < n; ++i) {
        if (results[i].deviceId != deviceId) {
            continue;
        }
        position = i;
        std::string name;
        if (HardwareManager::Chip(deviceId).GetChipName(&name) == 0) {
            printf("Device %2d: %s.\n", deviceId, name.c_str());
        }
        break;
    }
    return position == -1 ? RESULT_BAD_DEVICE_ID : 0;
}

int CliOutputTestD2DBwResult(const TpbBandwidthReport* report, int deviceId)
{
    printf("%s\n", D2D_TITLE);
    // Two or more sizes make a ladder. A null report falls through to the one-size printer, which
    // logs it and returns RESULT_BAD_DEVICE_ID.
    if (report != nullptr && report->results[0].entryCount > 1) {
        return CliOutputD2DBwRsltAtRangeMode(report, deviceId);
    }
    return CliOutputD2DBwRsltOneSize(report, deviceId);
}

int CliOutputTestD2HBwResult(const TpbBandwidthReport* report, int deviceId)
{
    return PrintHostTransferResult(D2H_TITLE, report, deviceId);
}

int CliOutputTestH2DBwResult(const TpbBandwidthReport* report, int deviceId)
{
    return PrintHostTransferResult(H2D_TITLE, report, deviceId);
}

// Prints the three tables in fixed order. Their codes are dropped on purpose of the cast, so one
// missing result does not keep the other tables from being shown.
int CliOutputTestAllBwResult(int deviceId, const TpbBandwidthReport* d2d, const TpbBandwidthReport* d2h,
                             const TpbBandwidthReport* h2d)
{
    printf("\n");
    (void)CliOutputTestD2DBwResult(d2d, deviceId);
    (void)CliOutputTestD2HBwResult(d2h, deviceId);
    (void)CliOutputTestH2DBwResult(h2d, deviceId);
    return 0;
}

int CliOutputTestP2PBwResult(const TpbP2PBandwidthReport* report)
{
    if (report == nullptr || report->pairCount != 1) {
        return RESULT_GENERAL_FAILURE;
    }
    // The unidirectional report decides the layout for both directions, so the two tables have the
    // same form.
    const bool ladder = report->pairs[0].unidirectional.results[0].entryCount >= 2;
    const auto print = ladder ? CliOutputP2PBwRsltRangeMode : CliOutputTestP2PBwCommon;
    // Unidirectional comes first; if the pair is incomplete, the bidirectional table is not
    // attempted.
    const int ret = print(report, false);
    if (ret != 0) {
        return ret;
    }
    return print(report, true);
}

// Prints rows and columns in the order of `ids`, while the cells are looked up by device id and
// not by position: with ids 0 and 2, the second cell of the first row reads column 2 of row 0.
void OutputP2PBandwidthInMatrixFormat(const std::vector<int>& ids, const double* matrix)
{
    const size_t n = std::min(ids.size(), static_cast<size_t>(HardwareManager::MAX_DEVICES));
    printf("   D\\D   ");
    for (size_t j = 0; j < n; ++j) {
        printf("%-6u", static_cast<unsigned>(ids[j]));
    }
    printf("\n");
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    // A failure is logged and the table is still printed.
    if (HardwareManager::GetFirstCardType(&cardType) != 0) {
        TLOG_ERROR << "get cardType failed";
    }
    for (size_t i = 0; i < n; ++i) {
        const int row = ids[i];
        printf("   %-6u", static_cast<unsigned>(row));
        for (size_t j = 0; j < n; ++j) {
            const int column = ids[j];
            // An id outside the matrix is given the value 0, which prints as "NA", and the array
            // is not read.
            const bool inMatrix =
                row >= 0 && row < HardwareManager::MAX_DEVICES && column >= 0 && column < HardwareManager::MAX_DEVICES;
            const double value = inMatrix ? matrix[row * HardwareManager::MAX_DEVICES + column] : 0;
            // The diagonal is tested first, so a device paired with itself shows stars whatever
            // its value. The negated comparison below also catches a NaN, which "value <= 0" would
            // let through. All cells are padded to six characters to keep the columns aligned:
            // 12.34 takes five and one blank.
            if (i == j) {
                printf("***   ");
            } else if (IsUnsupportedP2PPair(row, column, cardType) || !(value > 0)) {
                // Refused by the board, or not measured because the pair failed.
                printf("NA    ");
            } else {
                printf("%-6.2f", value);
            }
        }
        printf("\n");
    }
    printf("\n\n");
}

// Lists the chips itself, so both matrices share the same rows and columns. An empty list counts
// as a failure even when the query returned 0.
int CliOutputTestP2PBwALLDevicesResult(const double* uni, const double* bi)
{
    std::vector<int> ids;
    const int ret = HardwareManager::ListAllChips(&ids);
    if (ret != 0 || ids.empty()) {
        TLOG_ERROR << (boost::format("List chipsId error, error = %d") % ret).str();
        return RESULT_GENERAL_FAILURE;
    }
    printf("Unidirectional Peer to Peer Test Bandwidth Matrix (GB/s)\n");
    OutputP2PBandwidthInMatrixFormat(ids, uni);
    printf("Bidirectional Peer to Peer Test Bandwidth Matrix (GB/s)\n");
    OutputP2PBandwidthInMatrixFormat(ids, bi);
    return 0;
}

// Builds one test object. `results` must point to at least one result, because the first one's
// device id is read before `count` is looked at. The "results" key is created by the first row, so
// a test without measured entries has none.
nlohmann::json CliOutputBwTestJson(const std::string& testName, const BandwidthTestParam& param,
                                   const TpbBandwidthResult* results, int count, bool gbAllowed)
{
    nlohmann::json test = nlohmann::json::object();
    test["type"] = testName;
    const std::string name = ChipName(results[0].deviceId);
    if (param.testType == BW_TEST_P2P) {
        test["source_device_id"] = param.deviceId;
        test["target_device_id"] = param.dstDeviceId;
        test["source_device_type"] = name;
        test["target_device_type"] = name;
    } else {
        test["device_id"] = param.deviceId;
        test["device_type"] = name;
    }
    float sizeGb = 0;
    // GB sizes need both a card with a computed size and the caller's consent, which the D2D test
    // alone gives.
    const bool inGb = Get6350bOr520bDataSize(sizeGb, results[0].deviceId) && gbAllowed;
    const int n = std::min(count, HardwareManager::MAX_DEVICES);
    for (int r = 0; r < n; ++r) {
        const TpbBandwidthResult& result = results[r];
        if (result.entryCount == 0) {
            continue;
        }
        for (int i = 0; i < EntryCount(result); ++i) {
            const TpbBandwidthEntry& entry = result.entries[i];
            nlohmann::json row = nlohmann::json::object();
            if (inGb) {
                row["size"] = DoubleToFixedString(static_cast<double>(sizeGb), 2) + " GB";
                row["execute_times"] = 1u;
            } else {
                row["size"] = std::to_string(entry.size) + " Bytes";
                // Taken from the request, whereas the text tables print the count stored in the
                // result.
                row["execute_times"] = param.option.executeTimes;
            }
            row["bandwidth"] = DoubleToFixedString(entry.bandwidth, 6) + " GB/s";
            row["elapsed_time"] = DoubleToFixedString(entry.elapsedTime, 2) + " us";
            // Turns the absent value into an array on first use; the rows of all results end up in
            // this one array.
            test["results"].push_back(row);
        }
    }
    return test;
}

// The reports that belong to the chosen test type must not be null, as they are read without a
// check; those of other types are not touched. With a non-zero `error` the document carries the
// figures and the error together.
bool CliOutputBwResultJson(const BandwidthTestParam& param, const TpbBandwidthReport* d2d,
                           const TpbBandwidthReport* d2h, const TpbBandwidthReport* h2d,
                           const TpbP2PBandwidthReport* p2p, int error)
{
    nlohmann::json doc = nlohmann::json::object();
    nlohmann::json& tests = doc["bandwidths"];
    tests = nlohmann::json::array();
    const int type = param.testType;
    if (type == BW_TEST_ALL || type == BW_TEST_D2D) {
        tests.push_back(CliOutputBwTestJson(D2D_TITLE, param, d2d->results, d2d->resultCount, true));
    }
    if (type == BW_TEST_ALL || type == BW_TEST_D2H) {
        tests.push_back(CliOutputBwTestJson(D2H_TITLE, param, d2h->results, d2h->resultCount, false));
    }
    if (type == BW_TEST_ALL || type == BW_TEST_H2D) {
        tests.push_back(CliOutputBwTestJson(H2D_TITLE, param, h2d->results, h2d->resultCount, false));
    }
    if (type == BW_TEST_P2P) {
        const TpbP2PPairResult& pair = p2p->pairs[0];
        AppendP2PPairJson(tests, param, pair.unidirectional.results, pair.unidirectional.resultCount,
                          pair.bidirectional.results, pair.bidirectional.resultCount);
    }
    if (error != 0) {
        doc["error"] = ErrorCodeJson(error);
    }
    return PrintJsonDocument(doc);
}

// Prints what a stopped run has measured and leaves out tests without figures, so no table of
// zeros appears. In a run of all tests that stopped during D2H, the finished D2D table is still
// shown.
void CliOutputStoppedBwResult(const BandwidthTestParam& param, const TpbBandwidthReport* d2d,
                              const TpbBandwidthReport* d2h, const TpbBandwidthReport* h2d,
                              const TpbP2PBandwidthReport* p2p)
{
    const int type = param.testType;
    if (type == BW_TEST_P2P) {
        if (p2p == nullptr || p2p->pairCount != 1) {
            return;
        }
        // Each direction is judged by its own entries here, so one may appear as a ladder and the
        // other as a single row or not at all. The printers still demand a complete pair.
        for (const bool bidirectional : {false, true}) {
            const TpbBandwidthReport& report =
                bidirectional ? p2p->pairs[0].bidirectional : p2p->pairs[0].unidirectional;
            if (HoldsMeasuredSizes(report)) {
                const bool ladder = report.results[0].entryCount >= 2;
                (void)(ladder ? CliOutputP2PBwRsltRangeMode : CliOutputTestP2PBwCommon)(p2p, bidirectional);
            }
        }
        return;
    }
    if ((type == BW_TEST_ALL || type == BW_TEST_D2D) && d2d != nullptr && HoldsMeasuredSizes(*d2d)) {
        (void)CliOutputTestD2DBwResult(d2d, param.deviceId);
    }
    if ((type == BW_TEST_ALL || type == BW_TEST_D2H) && d2h != nullptr && HoldsMeasuredSizes(*d2h)) {
        (void)CliOutputTestD2HBwResult(d2h, param.deviceId);
    }
    if ((type == BW_TEST_ALL || type == BW_TEST_H2D) && h2d != nullptr && HoldsMeasuredSizes(*h2d)) {
        (void)CliOutputTestH2DBwResult(h2d, param.deviceId);
    }
}

// Shows a finished test in the current format. For JSON any failure to print becomes
// RESULT_GENERAL_FAILURE; in text the printer's own code is passed on, and an unknown test type
// gives 1.
int CliOutputBwResult(const BandwidthTestParam& param, const TpbBandwidthReport* d2d, const TpbBandwidthReport* d2h,
                      const TpbBandwidthReport* h2d, const TpbP2PBandwidthReport* p2p)
{
    if (IsJsonOutput()) {
        return CliOutputBwResultJson(param, d2d, d2h, h2d, p2p) ? 0 : RESULT_GENERAL_FAILURE;
    }
    switch (param.testType) {
        case BW_TEST_ALL:
            return CliOutputTestAllBwResult(param.deviceId, d2d, d2h, h2d);
        case BW_TEST_D2D:
            return CliOutputTestD2DBwResult(d2d, param.deviceId);
        case BW_TEST_H2D:
            return CliOutputTestH2DBwResult(h2d, param.deviceId);
        case BW_TEST_D2H:
            return CliOutputTestD2HBwResult(d2h, param.deviceId);
        case BW_TEST_P2P:
            return CliOutputTestP2PBwResult(p2p);
        default:
            return 1;
    }
}

// Changes `param`: on 520B cards the test type may be rewritten to D2D, which the caller sees
// afterwards. A test the cards do not offer prints a notice and returns 0. Otherwise the returned
// code is the service's, or RESULT_GENERAL_FAILURE when the JSON document could not be made.
int CliTestBwProc(BandwidthTestParam& param, BwProcOutcome* outcome)
{
    BwProcOutcome unused;
    // Bound to a local object when the caller passes none, so the code below can write the outcome
    // without testing for null. It is reset first, so old values do not survive an early return.
    BwProcOutcome& told = outcome != nullptr ? *outcome : unused;
    told = BwProcOutcome{};
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    (void)HardwareManager::GetFirstCardType(&cardType);
    if (Is520BCardType(cardType)) {
        if (param.testType == BW_TEST_H2D || param.testType == BW_TEST_D2H) {
            TLOG_NAMED(Common::LEVEL_ERROR, "Check520BBandWidthType") << "the product is not support d2h or h2d.";
            PrintTestNotOffered(HOST_TESTS_NOT_ON_520B, "\n");
            return 0;
        }
        // With the host tests refused above, any other request, P2P and "all" included, runs as
        // D2D on these cards.
        param.testType = BW_TEST_D2D;
    }
    // Zeroed counts mark a test as not run. The warning and stop handling below rely on that,
    // since they look at reports the chosen test never filled.
    const auto d2d = AllocateZeroed<TpbBandwidthReport>();
    const auto d2h = AllocateZeroed<TpbBandwidthReport>();
    const auto h2d = AllocateZeroed<TpbBandwidthReport>();
    const auto p2p = AllocateZeroed<TpbP2PBandwidthReport>();
    if (!d2d || !d2h || !h2d || !p2p) {
        TLOG_ERROR << "Fail to calloc bandwidth result.";
        return RESULT_MISSING_OBJECT;
    }
    const std::unique_ptr<double[]> uni = NewMatrix();
    // The second matrix is not requested once the first has failed; the test below then covers
    // both.
    const std::unique_ptr<double[]> bi = uni ? NewMatrix() : nullptr;
    if (!uni || !bi) {
        return RESULT_MISSING_OBJECT;
    }

    // Receives the address of the caller's options, so `param` has to outlive the service, as it
    // does here.
    Service::BandWidthService service(param.deviceId, &param.option);
    int ret = 0;
    switch (param.testType) {
        case BW_TEST_ALL:
            ret = service.StartTestAll(d2d.get(), d2h.get(), h2d.get(), p2p.get());
            break;
        case BW_TEST_D2D:
            ret = service.StartD2DTest(d2d.get());
            break;
        case BW_TEST_H2D:
            ret = service.StartH2DTest(h2d.get());
            break;
        case BW_TEST_D2H:
            ret = service.StartD2HTest(d2h.get());
            break;
        case BW_TEST_P2P:
            // Asked again because this time the code matters: without a known card type the P2P
            // test cannot be judged and ends here, while the call at the top tolerates a failure.
            ret = HardwareManager::GetFirstCardType(&cardType);
            if (ret != 0) {
                return ret;
            }
            if (!IsTrainingCardType(cardType)) {
                PrintTestNotOffered(P2P_TRAINING_ONLY, "\n\n");
                return 0;
            }
            // A run over all devices fills the two matrices as well; a single pair goes into the
            // P2P report alone and leaves the matrices at zero.
            ret = param.allDevices ? service.StartP2PTestAllDevices(uni.get(), bi.get(), p2p.get())
                                   : service.StartP2PTest(param.dstDeviceId, p2p.get());
            if (!service.refusal.empty()) {
                // Ahead of the error; in JSON inside its document.
                if (IsJsonOutput()) {
                    AddWarning(service.refusal);
                } else {
                    printf("%s \n\n", service.refusal.c_str());
                }
            }
            break;
        default:
            return 1;
    }
    // The single bar is deliberate: "||" would stop at the first report with failures and lose the
    // warnings of the others. It also has to run before any output, so that a JSON document
    // includes the warnings.
    told.copiesFailed =
        WarnOfFailedCopies(D2D_TITLE, *d2d) | WarnOfFailedCopies(D2H_TITLE, *d2h) | WarnOfFailedCopies(H2D_TITLE, *h2d);
    if (param.allDevices && param.testType == BW_TEST_P2P) {
        // The matrix shows the pairs that failed as "NA"; the code still
        // reports them: in text after the matrices, in JSON inside the one
        // document that carries them.
        if (ret == 0 || service.matrixMeasured) {
            if (IsJsonOutput()) {
                if (!CliOutputP2PMatrixJson(service.matrixPairs, ret)) {
                    // Its error document stands in the document's place.
                    ret = RESULT_GENERAL_FAILURE;
                }
                // Any non-zero code is by now part of the printed document or has its own error
                // document, so the caller need not show it again.
                told.errorShown = ret != 0;
            } else {
                (void)CliOutputTestP2PBwALLDevicesResult(uni.get(), bi.get());
            }
        }
    } else if (ret == 0) {
        // An output failure changes the code in JSON mode alone; in text mode a finished test
        // keeps its 0.
        if (CliOutputBwResult(param, d2d.get(), d2h.get(), h2d.get(), p2p.get()) != 0 && IsJsonOutput()) {
            // Its error document stands in the document's place.
            ret = RESULT_GENERAL_FAILURE;
            told.errorShown = true;
        }
    } else if (ret == RESULT_INTERRUPTED || ret == RESULT_TIMED_OUT) {
        // What was measured before the stop or the stalled copy. In JSON a
        // pair's measured tests go into the document of the error, like the
        // matrix's; the other tests leave the error document alone.
        if (!IsJsonOutput()) {
            // The text tables come first and the error is left to the caller, so errorShown stays
            // false.
            CliOutputStoppedBwResult(param, d2d.get(), d2h.get(), h2d.get(), p2p.get());
        } else if (param.testType == BW_TEST_P2P && p2p->pairCount == 1) {
            (void)CliOutputBwResultJson(param, d2d.get(), d2h.get(), h2d.get(), p2p.get(), ret);
            // The error went into the pair's document just printed; the returned code still
            // reports the stop or the timeout.
            told.errorShown = true;
        }
    }
    return ret;
}
