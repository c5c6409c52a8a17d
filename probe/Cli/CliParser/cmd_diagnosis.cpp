/*
 * Checks the options of the fault diagnosis command, turns them into a JSON request, runs the
 * diagnosis service and prints its verdicts as text or JSON. DoCheckOption has to run first: it
 * validates each option, prepares the result folder and records in resultFolderRefused whether the
 * folder was the obstacle, which RefuseOptions reads to choose its report. Both output methods
 * then go through RunDiagnosis, which reports ordinary failures itself but leaves an interrupted
 * run to its caller, since partial results can still be shown. The JSON path also hands its text
 * to InfoDiagnosis for collection.
 */
#include "Cli/CliParser/cmd_diagnosis.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "Cli/CliCmdProc/Diagnosis/cli_diagnosis_proc.h"
#include "Cli/CliCmdProc/cli_output_common.h"
#include "Cli/CliParser/cli_parser2.h"
#include "Cli/CliParser/load_time_limits.h"
#include "Cli/CliParser/option_reader.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Diagnosis/hbm_diagnosis.h"
#include "Component/Diagnosis/info_collection_diagnosis.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/chip.h"
#include "Service/diagnosis_service.h"
#include "Common/security_check.h"
#include "Utils/utils.h"

namespace cliparse {

namespace {

namespace po = boost::program_options;

// Size limits in MiB for the two path checks: this one for --path, the next for the result folder.
constexpr size_t PATH_LIMIT_MIB = 10;
constexpr size_t RESULT_LIMIT_MIB = 100;

const char* const ITEMS = "items";
const char* const PATH = "path";
const char* const DEVICE = "device";
const char* const RESULT = "result";
const char* const STRESS = "stress";
const char* const STRESS_TIME = "stress-time";
const char* const KORA = "kora";
const char* const HBM = "hbm";

const char* const ITEMS_TEXT =
    "Specifies the diagnosis type of the TPX. Possible options are driver, kora, aiflops, bandwidth, device, "
    "network, hbm. If this parameter is not specified, all testcases will be executed.";
const char* const PATH_TEXT =
    "Specifies the kora software installation path(absolute path). If this parameter is not specified, the default "
    "path will be used.";
const char* const DIAGNOSIS_DEVICE_TEXT =
    "Specifies the devices. If this parameter is not specified, all the devices will be checked. The diagnosis item "
    "kora and driver will not check this option.";
const char* const RESULT_TEXT =
    "Specifies the diagnosis results path(absolute path).If this parameter is not specified, the default path will "
    "be used.";
const char* const STRESS_TEXT =
    "If this parameter is specified, hbm stress test will be performed. Hbm stress test only support on Corvane A2 "
    "training series device.";
const char* const STRESS_TIME_TEXT =
    "This parameter is used to specify the time of HBM stress test. Need to specify stress before specifying "
    "stress-time. The value ranges from 60 to 604800. If this parameter is not specified, the default value 25200 is "
    "used.";
const char* const COMMAND_TEXT = "Fault diagnosis, -dg is supported, but it is recommended to use --dg.";
const char* const A2_ONLY_TEXT = "The hbm stress test is only support on Corvane A2 training series device.";

// Gives an empty string when the option is absent, so callers use OptionGiven where absent and
// empty must be told apart.
std::string Value(const CmdProcessor::ParsedOptions& options, const char* name)
{
    std::string value;
    (void)GetOptionValue(options, name, value);
    return value;
}

std::vector<std::string> Pieces(const CmdProcessor::ParsedOptions& options, const char* name)
{
    return CmdDiagnosis::SplitCommaList(Value(options, name));
}

// Compares whole pieces exactly, so "hbm2" or "HBM" does not count as "hbm".
bool Contains(const std::vector<std::string>& pieces, const char* word)
{
    return std::find(pieces.begin(), pieces.end(), word) != pieces.end();
}

// The names of the diagnosis items, in the table's order: "driver, kora, ...".
std::string ItemNames()
{
    std::vector<std::string> names;
    for (const Service::DiagnosisItem& item : Service::DiagnosisItemTable()) {
        names.emplace_back(item.name);
    }
    return JoinWords(names);
}

// Reads the service's own table, so an item added there is accepted here and listed by ItemNames
// without a change to this code.
bool IsItemName(const std::string& piece)
{
    const auto& table = Service::DiagnosisItemTable();
    return std::any_of(table.begin(), table.end(),
                       [&piece](const Service::DiagnosisItem& item) { return piece == item.name; });
}

// The folder as the checks see it: without its last "/", so that a soft
// link in its place is seen as one.
std::string WithoutTrailingSlash(std::string folder)
{
    // The size test keeps the root folder intact: "/tmp/out//" becomes "/tmp/out", but "/" stays
    // "/".
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// Prints nothing itself. The reason is stored as a warning, which RefuseOptions shows later in
// text or within the JSON error document.
bool CheckResultFolder(const std::string& folder)
{
    if (CheckFileSecurity(WithoutTrailingSlash(folder), RESULT_LIMIT_MIB, true, true)) {
        return true;
    }
    AddWarning("The result folder " + folder + " was refused: " + FILE_CHECK_FAILED_TEXT);
    TLOG_NAMED(Common::LEVEL_ERROR, "CheckResultPath") << "result path check failed.";
    return false;
}

// The caller supplies the warning because the default folder and a given one are reported in
// different words.
bool CreateResultFolder(const std::string& folder, const std::string& warning)
{
    if (MakeDirNetworkByFile(folder, RESULT_DIRECTORY_DEPTH)) {
        return true;
    }
    AddWarning(warning);
    TLOG_NAMED(Common::LEVEL_ERROR, "CheckResultPath") << "Failed to create result directory";
    return false;
}

// The document as printed: the result with the warning set, when there is
// one (a result file that was not written, say); "" when the dump failed.
std::string DumpWithWarnings(const nlohmann::json& result)
{
    // Works on a copy: the caller's result stays unchanged and can be dumped again, and it is
    // still there to restore from if adding the warnings throws halfway.
    nlohmann::json shown = result;
    try {
        AddWarningsToJson(shown);
    } catch (const std::exception& e) {
        TLOG_ERROR << "The warnings did not join the document: " << e.what();
        shown = result;
    }
    return SecurityDump(shown, JSON_INDENT);
}

// The ordered, repeat-free pieces of a comma list as a JSON array.
nlohmann::json SortedPieces(const std::vector<std::string>& pieces)
{
    // The order is that of text, not of numbers: "10,2,2" gives ["10", "2"].
    const std::set<std::string> sorted(pieces.begin(), pieces.end());
    return nlohmann::json(std::vector<std::string>(sorted.begin(), sorted.end()));
}

} // namespace

CmdDiagnosis::CmdDiagnosis()
{
    AddOption("items,i", po::value<std::string>(), ITEMS_TEXT);
    AddOption("path,p", po::value<std::string>(), PATH_TEXT);
    AddOption("device,d", po::value<std::string>(), DIAGNOSIS_DEVICE_TEXT);
    AddOption("result,r", po::value<std::string>(), RESULT_TEXT);
    AddOption("stress,s", STRESS_TEXT);
    // Taken as text so that a malformed or out-of-range time is refused by CheckStressOption with
    // the command's own wording, not by the option parser.
    AddOption("stress-time,st", po::value<std::string>(), STRESS_TIME_TEXT);
    AddShortHelpName("diagnosis");
    // These long names are the list DoCheckOption passes to CheckOptionRefused, so a new option
    // has to be added here as well.
    for (const char* name : {"diagnosis", ITEMS, PATH, DEVICE, RESULT, STRESS, STRESS_TIME}) {
        AddLongName(name);
    }
    for (const char* name : {"dg", "i", "p", "d", "r", "s", "st"}) {
        AddShortName(name);
    }
    names = {"diagnosis", "dg"};
    AddOption(JoinNames(), COMMAND_TEXT);
    AddFormatOption();
    AddHelpOption();
    TLOG_INFO << "diagnosis option registion finished.";
}

CmdDiagnosis::~CmdDiagnosis() = default;

CmdDiagnosis& CmdDiagnosis::GetInstance()
{
    static CmdDiagnosis processor;
    return processor;
}

void CmdDiagnosis::PrintExample()
{
    printf("e.g., tamrix-probe --dg -i driver\n");
}

// Runs of commas count as one separator, so "a,,b" gives "a" and "b". A comma at either end still
// leaves an empty piece, as in "a," giving "a" and "", and the callers' checks have to deal with
// it.
std::vector<std::string> CmdDiagnosis::SplitCommaList(const std::string& value)
{
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, value, boost::algorithm::is_any_of(","), boost::algorithm::token_compress_on);
    return pieces;
}

// Stops at the first check that fails, so one problem is reported at a time. The order matters for
// side effects: CheckResultPath may create a folder, which is why the plain option and device
// checks come before it.
bool CmdDiagnosis::DoCheckOption(const ParsedOptions& options)
{
    // The command object is shared, so a refusal remembered from an earlier check must be cleared.
    resultFolderRefused = false;
    if (!CheckOptionRefused(options, longNames)) {
        TLOG_ERROR << "fail to check option.";
        return false;
    }
    if (OptionGiven(options, DEVICE)) {
        for (const std::string& piece : Pieces(options, DEVICE)) {
            // Used only to test that the piece converts; BuildRequest later passes on the text as
            // typed.
            uint16_t id = 0;
            if (!ConvertOptionText(piece, id)) {
                TLOG_ERROR << "fail to check device.";
                return RefuseLine("the device '" + piece + "' of --device is not " + DEVICE_ID_WORDS);
            }
        }
    }
    if (OptionGiven(options, PATH) && OptionGiven(options, ITEMS) && !CheckOptionPath(options)) {
        TLOG_ERROR << "fail to check path.";
        return false;
    }
    const FolderCheck folder = CheckResultPath(options);
    if (folder != FolderCheck::PASSED) {
        // Separates a refused folder from a badly given option, because RefuseOptions reports the
        // two differently.
        resultFolderRefused = folder == FolderCheck::REFUSED;
        TLOG_ERROR << "fail to check result path.";
        if (resultFolderRefused) {
            // The warnings say why (RefuseOptions).
            return false;
        }
        const std::string value = Value(options, RESULT);
        // Two causes lead here. A value such as "out" is not absolute and is refused as such;
        // "/data/out" is absolute, so an empty folder for it means the home folder was not found.
        // Testing for empty first keeps value[0] from being read on an empty value.
        return value.empty() || value[0] != '/'
                   ? RefuseValue(options, RESULT, "an absolute path")
                   : RefuseLine("the results of a user other than root go below the user's home folder, which was "
                                "not found");
    }
    if (OptionGiven(options, ITEMS)) {
        const std::vector<std::string> items = Pieces(options, ITEMS);
        // Finds the first unknown piece only, and the message names just that one beside the list
        // of valid items.
        const auto unknown = std::find_if_not(items.begin(), items.end(), IsItemName);
        if (unknown != items.end()) {
            TLOG_ERROR << "fail to check items.";
            return RefuseLine("the diagnosis item '" + *unknown + "' is not one of " + ItemNames());
        }
    }
    if (!CheckStressOption(options)) {
        TLOG_ERROR << "fail to check stress option.";
        return false;
    }
    return true;
}

bool CmdDiagnosis::CheckOptionPath(const ParsedOptions& options) const
{
    // Only reached when both --path and --items are given, so the item list tested here was really
    // typed by the user.
    if (!Contains(Pieces(options, ITEMS), KORA)) {
        return RefuseLine("--path belongs to the item kora: add kora to --items or leave out --path");
    }
    return CheckPathOption(PATH, Value(options, PATH), PATH_LIMIT_MIB);
}

// BAD_OPTION means the value itself gives no usable folder and no warning was added. REFUSED means
// the folder could not be determined, created or accepted, and a warning says why. DoCheckOption
// relies on that difference to decide whether it must print a line itself.
CmdDiagnosis::FolderCheck CmdDiagnosis::CheckResultPath(const ParsedOptions& options) const
{
    if (!OptionGiven(options, RESULT)) {
        const std::string folder = GetDefaultResultDirectory();
        if (folder.empty()) {
            AddWarning("Failed to get network result default path");
            TLOG_ERROR << "Failed to get network result default path";
            return FolderCheck::REFUSED;
        }
        // The default folder is vetted like a given one before anything is
        // written into it.
        return CreateResultFolder(folder, "Failed to create result directory for file `" + folder +
                                              "', results will be lost.") &&
                       CheckResultFolder(folder)
                   ? FolderCheck::PASSED
                   : FolderCheck::REFUSED;
    }
    const std::string folder = GetResultDirectory(Value(options, RESULT));
    if (folder.empty()) {
        return FolderCheck::BAD_OPTION;
    }
    // An existing folder goes straight to the check. Only an absent one is created, and it is
    // checked afterwards all the same.
    if (!PathExists(WithoutTrailingSlash(folder)) &&
        !CreateResultFolder(folder,
                            "Failed to create result directory for file '" + folder + "', results will be lost.")) {
        return FolderCheck::REFUSED;
    }
    return CheckResultFolder(folder) ? FolderCheck::PASSED : FolderCheck::REFUSED;
}

void CmdDiagnosis::RefuseOptions()
{
    // Relies on the flag set by the last DoCheckOption; for every other refusal the base class
    // report is enough.
    if (!resultFolderRefused) {
        CmdProcessor::RefuseOptions();
        return;
    }
    // The folder, not the command line, was refused: the warnings say why,
    // and in JSON one document carries them.
    if (IsJsonOutput()) {
        ShowErrorCode(RESULT_BAD_PATH);
        return;
    }
    CmdProcessor::RefuseOptions();
    PrintWarnings();
}

bool CmdDiagnosis::CheckStressOption(const ParsedOptions& options) const
{
    const bool stress = OptionGiven(options, STRESS);
    if (!stress) {
        // Without --stress the options are fine unless a time was given alone, in which case the
        // refusal is printed and its result returned.
        return !OptionGiven(options, STRESS_TIME) || RefuseLine("--stress-time is taken with --stress only");
    }
    // An item list without hbm leaves nothing to stress, so "-i driver --stress" passes before the
    // card type or the time is looked at. With no --items at all, hbm is among the tests to run
    // and the checks below apply.
    if (OptionGiven(options, ITEMS) && !Contains(Pieces(options, ITEMS), HBM)) {
        return true;
    }
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    const int ret = HardwareManager::GetFirstCardType(&cardType);
    if (ret != 0) {
        TLOG_ERROR << "get card type failed. ret = " << ret;
        return RefuseLine("the card type, which decides whether the hbm stress test is offered, could not be read");
    }
    if (!IsA2TrainingCardType(cardType)) {
        // In JSON the refusal's document says it.
        if (!IsJsonOutput()) {
            printf("%s\n\n\n", A2_ONLY_TEXT);
        }
        TLOG_ERROR << A2_ONLY_TEXT;
        return RefuseLine("--stress is taken on Corvane A2 training series devices only");
    }
    // Starts at the default, which a given --stress-time replaces. Both limits are themselves
    // allowed values.
    uint32_t seconds = Component::Diagnosis::HBM_DEFAULT_STRESS_TIME;
    if (GetOptionValue(options, STRESS_TIME, seconds) && seconds >= MIN_LOAD_SECONDS && seconds <= MAX_LOAD_SECONDS) {
        return true;
    }
    return RefuseValue(options, STRESS_TIME,
                       "a number of seconds from " + std::to_string(MIN_LOAD_SECONDS) + " to " +
                           std::to_string(MAX_LOAD_SECONDS));
}

// A key is written only for an option that was given, so an absent key tells the service that the
// user made no choice. Item and device lists go in sorted and without repeats; the other values go
// in as typed.
nlohmann::json CmdDiagnosis::BuildRequest(const ParsedOptions& options) const
{
    nlohmann::json request;
    if (OptionGiven(options, ITEMS)) {
        request["check_items"] = SortedPieces(Pieces(options, ITEMS));
    }
    if (OptionGiven(options, DEVICE)) {
        request["device_ids"] = SortedPieces(Pieces(options, DEVICE));
    }
    if (OptionGiven(options, PATH)) {
        request["tamrix_path"] = Value(options, PATH);
    }
    if (OptionGiven(options, RESULT)) {
        request["tamrix_result"] = Value(options, RESULT);
    }
    if (OptionGiven(options, STRESS)) {
        request[STRESS] = "";
        // Placed inside the --stress branch so that a time does not enter the request without the
        // test it belongs to.
        if (OptionGiven(options, STRESS_TIME)) {
            request[STRESS_TIME] = Value(options, STRESS_TIME);
        }
    }
    return request;
}

// Fills result through the reference and returns the service's code. Any code but 0 clears the
// success flag, an interruption included.
int CmdDiagnosis::RunDiagnosis(const ParsedOptions& options, nlohmann::json& result, bool text) const
{
    const nlohmann::json request = BuildRequest(options);
    Service::DiagnosisService service;
    const int ret = service.Run(request, result);
    if (ret == 0) {
        return ret;
    }
    *GetSuccessFlag() = false;
    // Returns silently because the items judged so far are in result, and both callers print them
    // before or together with the stop.
    if (ret == RESULT_INTERRUPTED) {
        return ret;
    }
    // The JSON error document carries the warnings itself.
    if (text) {
        PrintWarnings();
    }
    ShowErrorCode(ret);
    return ret;
}

void CmdDiagnosis::PrintOut(const nlohmann::json& result) const
{
    // The printer throws when the result does not have the shape it expects. The user is then
    // pointed to the log, where the raw result is written if it can be dumped.
    try {
        PrintDiagnosisResult(result, std::cout);
    } catch (const std::exception&) {
        std::cout << "Parse json failed. Please check the json from the log"
                  << "\n";
        std::cout << "Log file path: " << GetRunLogPath() << "\n";
        const std::string dumped = SecurityDump(result, 0);
        if (!dumped.empty()) {
            TLOG_ERROR << dumped;
        }
    }
    std::cout << std::flush;
}

void CmdDiagnosis::ProcessWithNormalOutput(const ParsedOptions& options)
{
    nlohmann::json result;
    const int ret = RunDiagnosis(options, result, true);
    // Other failures have been printed by RunDiagnosis together with their warnings, so printing
    // here would repeat them.
    if (ret == 0 || ret == RESULT_INTERRUPTED) {
        PrintOut(result);
        // What the run could not do on the side (a result file it did not
        // write, say) follows the verdicts.
        PrintWarnings();
    }
    if (ret == RESULT_INTERRUPTED) {
        // The items judged before the stop and their warnings, then the stop.
        ShowErrorCode(ret);
    }
}

void CmdDiagnosis::ProcessWithJsonOutput(const ParsedOptions& options)
{
    nlohmann::json result;
    const int ret = RunDiagnosis(options, result, false);
    if (ret == RESULT_INTERRUPTED) {
        // One document: the items judged before the stop, and the stop.
        result["error"] = ErrorCodeJson(ret);
        AddWarningsToJson(result);
    } else if (ret != 0) {
        // RunDiagnosis has already printed the error document, and a second one would make the
        // output unparsable as a single document.
        return;
    }
    std::string text = DumpWithWarnings(result);
    // Empty text means the dump failed; returning here also keeps an empty document from being
    // handed on for collection.
    if (text.empty()) {
        *GetSuccessFlag() = false;
        (void)PrintJsonText(text);
        return;
    }
    const std::string folder = GetDefaultResultDirectory();
    // Chooses the file for the collected document: derived from --result when given, otherwise
    // inside the default folder. With no default folder the path is empty, not a bare file name
    // that would land in the working directory.
    const std::string path = OptionGiven(options, RESULT) ? GetEnvironmentCheckFilePath(Value(options, RESULT))
                             : folder.empty()             ? ""
                                                          : folder + ENVIRONMENT_CHECK_FILE;
    // Collection needs the finished text, so the document is dumped before it is known whether the
    // file can be written. On failure it is dumped again to include the new warning; if that dump
    // fails, the first text is still printed.
    if (!InfoDiagnosis(text, path)) {
        TLOG_WARN << "Failed to collect diagnostic information.";
        // The file's refusal joined the warnings: the printed document says so.
        const std::string withRefusal = DumpWithWarnings(result);
        if (!withRefusal.empty()) {
            text = withRefusal;
        }
    }
    (void)PrintJsonText(text);
    // Pushes the document out of the stdio buffer at once, so a reader on a pipe does not wait for
    // the program to end.
    fflush(stdout);
}

} // namespace cliparse
