/*
 * Lists firmware version and driver compatibility per NPU device, as text tables or as one JSON
 * document. Both output methods start with PublicProcess, which checks for root, scans the cards
 * through GetAllCardInfo and GetChipInfo, reads the driver version and then corrects the verdicts
 * by version prefix. Results travel in a map keyed by device logic id, while explanations for
 * missing results travel in a separate message list. The scan also sets componentName on the
 * shared instance, and the printers read it, so printing has to follow a scan.
 */
#include "Cli/CliParser/cmd_cardinfo.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Cli/CliCmdProc/cli_output_common.h"
#include "Cli/CliCmdProc/cli_table_printer.h"
#include "Cli/CliParser/cli_parser2.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/DriverAdapters/adapter_helpers.h"
#include "HardwareManager/cards_not_examined.h"
#include "HardwareManager/chip.h"
#include "HardwareManager/hardware_result_code.h"
#include "Middleware/DynamicLib/zvcl_class.h"
#include "Utils/utils.h"

namespace cliparse {

namespace {

// Firmware components, in the order they are tried.
const int CardComponentIds[] = {3, 8, 11, 18};
// GetAllCardInfo looks ids up with at(), which throws on an absent key, so each id in
// CardComponentIds needs an entry here.
const std::map<int, std::string> CardComponentNames = {{3, "uefi"}, {8, "imu"}, {11, "tboot1a"}, {18, "trelink"}};
// Keyed by the status number the compatibility query writes; a number outside this map is shown as
// UNKNOWN_STATUS.
const std::map<int, std::string> CompatStatusNames = {{1, "OK"}, {2, "NO OK"}, {3, "UNKNOWN"}};
// Component versions beginning with one of these do not work with the driver.
const char* const IncompatibleVersionPrefixes[] = {"1.77", "1.78", "1.79", "1.80", "1.81", "1.82",
                                                   "1.83", "1.84", "6.3",  "6.2",  "6.11"};

const char* const INCOMPATIBLE = "NO OK";
const char* const UNKNOWN_STATUS = "UNKNOWN";
const char* const NA_TEXT = "NA";
const char* const NOT_SUPPORTED = "Driver and Firmware compatibility detection is not support!";
const char* const NO_COMPONENT = "No corresponding component in device!";
// Starting value of a chip's status. A query that succeeds without writing a status therefore ends
// up as "UNKNOWN".
constexpr int STATUS_UNKNOWN = 3;
constexpr int CARD_JSON_INDENT = 3;
// Answers of the device-management library are read from buffers of this size.
constexpr size_t ANSWER_SIZE = 64;

// compare() cuts the range to the length of the text, so a text shorter than the prefix is simply
// unequal: "1.7" does not start with "1.77", and an empty version matches no prefix.
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// Compares text, not numbers: "1.84.5" is caught by "1.84", while "1.85.1" runs through the whole
// list and gives false.
bool IsIncompatibleVersion(const std::string& version)
{
    for (const char* prefix : IncompatibleVersionPrefixes) {
        if (StartsWith(version, prefix)) {
            return true;
        }
    }
    return false;
}

// Prints a failure of the command, in JSON as the one error document, and
// marks the command failed.
void Refuse(const char* record, const char* message)
{
    TLOG_NAMED(Common::LEVEL_ERROR, "PublicProcess") << record;
    if (IsJsonOutput()) {
        // JSON output has to stay one parsable document, so the message goes inside the error
        // document instead of being printed as a bare line.
        ShowErrorDocument(RESULT_GENERAL_FAILURE, message);
    } else {
        printf("%s\n\n\n", message);
    }
    *GetSuccessFlag() = false;
}

} // namespace

CmdCardInfo::CmdCardInfo()
{
    shortHelpNames = {"cardinfo"};
    longNames = {"cardinfo"};
    shortNames = {"ci"};
    names = {"cardinfo", "ci"};
    AddOption(JoinNames(), "Displays all card information, -ci is supported, but it is recommended to use --ci.");
    AddFormatOption();
    AddHelpOption();
    TLOG_INFO << "cardinfo option registion finished.";
}

CmdCardInfo::~CmdCardInfo() = default;

CmdCardInfo& CmdCardInfo::GetInstance()
{
    // Built on the first call and kept until the program ends, so componentName survives from one
    // call to the next.
    static CmdCardInfo processor;
    return processor;
}

bool CmdCardInfo::DoCheckOption(const ParsedOptions& options)
{
    if (!CheckOptionRefused(options, longNames)) {
        TLOG_INFO << "fail to check option.";
        return false;
    }
    return true;
}

void CmdCardInfo::ProcessWithNormalOutput(const ParsedOptions& /*options*/)
{
    std::string driverVersion;
    CardCompatResults results;
    std::vector<std::string> messages;
    // On false the reason has already been printed by Refuse, so only the warnings are left to
    // show.
    if (PublicProcess(driverVersion, results, messages)) {
        PrintCardTables(driverVersion, results, messages);
        const std::string note = HardwareManager::CardsShownNote();
        if (!note.empty()) {
            printf("%s\n", note.c_str());
        }
    }
    // The warnings follow the tables or the error (the JSON document carries
    // them itself): a log that was not rotated, say.
    PrintWarnings();
}

void CmdCardInfo::ProcessWithJsonOutput(const ParsedOptions& /*options*/)
{
    std::string driverVersion;
    CardCompatResults results;
    std::vector<std::string> messages;
    if (PublicProcess(driverVersion, results, messages)) {
        const std::string note = HardwareManager::CardsShownNote();
        if (!note.empty()) {
            // Has to come before BuildJsonResult: the warnings go out within the document, and one
            // added after printing would not be in it.
            AddWarning(note);
        }
        BuildJsonResult(driverVersion, results, messages);
    }
}

// The steps run from cheapest to most dependent: the root check precedes any device query, and the
// verdicts are corrected only once the scan and the driver query have both succeeded. After false
// the output arguments may be partly filled and are not meant for printing.
bool CmdCardInfo::PublicProcess(std::string& driverVersion, CardCompatResults& results,
                                std::vector<std::string>& messages)
{
    TLOG_INFO << "param processed finished.";
    // The effective user id counts, so a run through sudo passes.
    if (geteuid() != 0) {
        Refuse("Access denied!",
               "This command can only be executed by the root user! Please switch to root and try again.");
        return false;
    }
    GetAllCardInfo(results, messages);
    // Both are empty only when the scan stopped early, because the cards or a card's chips could
    // not be listed or there are no cards. A scan that ran through without finding a version
    // leaves a message, and the command goes on to show it as an "NA" row.
    if (results.empty() && messages.empty()) {
        Refuse("Get allCardInfo failed!", "Get allCardInfo failed! Check the installation status of driver!");
        return false;
    }
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    char version[ANSWER_SIZE] = {0};
    // The library's entry points are pointers that may be null, so each is tested before its call.
    // A missing function is reported like a failed one.
    if (!zvcl.zvcl_get_driver_version || zvcl.zvcl_get_driver_version(version, sizeof(version)) != 0) {
        Refuse("Get driverInfo failed!", "Get driverInfo failed. Check the installation of driver!");
        return false;
    }
    driverVersion = HardwareManager::TextField(version);
    for (auto& entry : results) {
        // The prefix list overrules the library: a device with version "1.80.2" and status 1
        // arrives here as "OK" and leaves as "NO OK".
        if (IsIncompatibleVersion(entry.second.version)) {
            entry.second.compatibility = INCOMPATIBLE;
        }
    }
    return true;
}

// Asks three things of each chip in turn: status, logic id and component version. A failure at any
// of them skips the chip without adding a result. ret is overwritten for each chip, so the return
// value speaks for the last one; a card with no chips gives 0 and the caller moves on to the next
// card.
int CmdCardInfo::GetChipInfo(int cardId, size_t chipCount, int componentId, CardCompatResults& results,
                             std::vector<std::string>& messages) const
{
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    int ret = 0;
    for (size_t chip = 0; chip < chipCount; ++chip) {
        const int index = static_cast<int>(chip);
        // Declared inside the loop so that one chip's status cannot carry over to the next.
        int status = STATUS_UNKNOWN;
        // The compatibility query is optional: a library without it cannot judge.
        ret = zvcl.zvcl_get_device_compatibility ? zvcl.zvcl_get_device_compatibility(cardId, index, &status)
                                                 : HardwareManager::HW_NOT_IMPLEMENTED;
        if (ret != 0) {
            // The scan repeats over chips, cards and components, so without this test the same
            // sentence would fill one table row per failed query.
            if (messages.empty()) {
                messages.push_back(NOT_SUPPORTED);
            }
            continue;
        }
        int logicId = -1;
        ret = zvcl.zvcl_get_device_logic_id ? zvcl.zvcl_get_device_logic_id(&logicId, cardId, index)
                                            : HardwareManager::HW_NOT_IMPLEMENTED;
        if (ret != 0) {
            TLOG_ERROR << "Version compat test get deviceLogicId in card [" << cardId << "] chip [" << index
                       << "] failed!";
            continue;
        }
        unsigned char version[ANSWER_SIZE] = {0};
        ret = zvcl.zvcl_get_device_component_static_version
                  ? zvcl.zvcl_get_device_component_static_version(cardId, index, componentId, version, sizeof(version))
                  : HardwareManager::HW_NOT_IMPLEMENTED;
        if (ret != 0) {
            continue;
        }
        const auto name = CompatStatusNames.find(status);
        // The logic id is the key, which sorts the output by device whatever the order of cards
        // and chips. A repeated id replaces the earlier entry.
        results[logicId] = {HardwareManager::TextField(version),
                            name != CompatStatusNames.end() ? name->second : UNKNOWN_STATUS};
    }
    return ret;
}

// Components form the outer loop, so one component is reported for the whole machine and the first
// with any version wins. If 3 gives nothing and 8 gives two versions, componentName becomes "imu"
// and 11 and 18 are not asked.
void CmdCardInfo::GetAllCardInfo(CardCompatResults& results, std::vector<std::string>& messages)
{
    std::vector<HardwareManager::Card> cards;
    // A machine without cards has no card information.
    if (HardwareManager::ListExaminedCardObjects(&cards) != 0 || cards.empty()) {
        TLOG_ERROR << "Version compat test get card list failed!";
        return;
    }
    for (const int componentId : CardComponentIds) {
        for (const HardwareManager::Card& card : cards) {
            std::vector<int> chips;
            if (card.ListChips(&chips) != 0) {
                TLOG_ERROR << "Version compat test get chip list in card [" << card.cardId << "] failed!";
                return;
            }
            // The break leaves the card loop only. Versions gathered so far still count in the
            // test below; with none, the next component is tried.
            if (GetChipInfo(card.cardId, chips.size(), componentId, results, messages) != 0) {
                break;
            }
        }
        if (!results.empty()) {
            componentName = CardComponentNames.at(componentId);
            return;
        }
    }
    // Reached when no component gave a version. A message already present explains why, so it is
    // kept alone; otherwise the last component tried is named: four ids give index 3, id 18,
    // "trelink".
    if (messages.empty()) {
        messages.push_back(NO_COMPONENT);
        componentName = CardComponentNames.at(CardComponentIds[sizeof(CardComponentIds) / sizeof(int) - 1]);
    }
}

// Device rows come first, then messages with "NA" in the first two columns, so a scan without
// versions still gives a complete table.
void CmdCardInfo::PrintCardTables(const std::string& driverVersion, const CardCompatResults& results,
                                  const std::vector<std::string>& messages) const
{
    OutputTitleRow("Card Information");
    OutputRowHelper(0, "Component", componentName);
    PrintSeparatorLine('-', "++---+");
    OutputRowHelper(0, "Driver version", driverVersion);
    OutputTitleRow("All Card Compatibility Check Result");
    OutputRowHelper(0, "Device_id", "Firmware version", "Compatibility");
    for (const auto& entry : results) {
        PrintSeparatorLine('-', "+++--+");
        OutputRowHelper(0, std::to_string(entry.first), entry.second.version, entry.second.compatibility);
    }
    for (const std::string& message : messages) {
        PrintSeparatorLine('-', "+++--+");
        OutputRowHelper(0, NA_TEXT, NA_TEXT, message);
    }
    PrintSeparatorLine('=', "|====|");
}

void CmdCardInfo::AddCompatibilityRow(nlohmann::json& rows, const std::string& deviceId, const std::string& version,
                                      const std::string& compatibility)
{
    // Each inner pair begins with a string, so the JSON library builds one object with three keys
    // rather than an array of arrays.
    rows.push_back({{"Device_id", deviceId}, {"Firmware version", version}, {"Compatibility", compatibility}});
}

void CmdCardInfo::BuildJsonResult(const std::string& driverVersion, const CardCompatResults& results,
                                  const std::vector<std::string>& messages) const
{
    nlohmann::json doc;
    doc["Card Information"]["Public Information"]["Component"] = componentName;
    doc["Card Information"]["Public Information"]["Driver version"] = driverVersion;
    // Made an array explicitly: a default json value is null, and "details" would be null instead
    // of [] if no row were added.
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& entry : results) {
        AddCompatibilityRow(rows, std::to_string(entry.first), entry.second.version, entry.second.compatibility);
    }
    for (const std::string& message : messages) {
        AddCompatibilityRow(rows, NA_TEXT, NA_TEXT, message);
    }
    doc["All Card Compatibility Result"]["details"] = std::move(rows);
    if (!PrintJsonDocument(doc, CARD_JSON_INDENT)) {
        // Nothing could be shown: the command failed.
        *GetSuccessFlag() = false;
    }
}

} // namespace cliparse
