/*
 * Registers the options of the power test, checks them and starts CliTestPowerProc with a
 * duration, an interval, a print mode and a data type. The constructor asks for the first card's
 * type and, on a card without this test, registers only the command names as unsupported.
 * DoCheckOption validates without storing anything. RunTest then reads the same options again
 * through GetTestParam and GetPrintParam, which ignore read failures, so it relies on the checks
 * having passed.
 */
#include "Cli/CliParser/cmd_power.h"

#include <cstdio>

#include "Business/HardwareCheck/tpb_hardware_check.h"
#include "Cli/CliParser/cli_parser2.h"
#include "Cli/CliParser/data_type_option.h"
#include "Cli/CliParser/load_time_limits.h"
#include "Cli/CliParser/option_reader.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "HardwareManager/Application/HardwareInfo/hardware_info.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/chip.h"

namespace cliparse {

namespace {

namespace po = boost::program_options;

// Held in 32 bits because the longest duration named in the help text, 604800 seconds, does not
// fit in 16 bits, which end at 65535.
constexpr uint32_t DEFAULT_DURATION = 600;
constexpr uint16_t DEFAULT_INTERVAL = 5;
constexpr uint16_t MAX_INTERVAL = 5;
const char* const DEFAULT_PRINT_MODE = "refresh";

const char* const DURATION_TEXT =
    "Specifies the test duration, in seconds. The value ranges from 60 to 604800. If this parameter is not "
    "specified, the default value 600 is used, -dur is supported, but it is recommended to use --dur.";
const char* const INTERVAL_TEXT =
    "Specifies the interval for exporting real-time function information, in seconds. The value ranges from 1 to "
    "5. If this parameter is not specified, the default value 5 is used, -it is supported, but it is recommended to "
    "use --it.";
const char* const PRINT_MODE_TEXT =
    "Specifies the output mode of function information. The value can be history or refresh. If this parameter is "
    "not specified, the default value Refresh is used. history: keep history information refresh: clear history "
    "information, -pm is supported, but it is recommended to use --pm.";
const char* const POWER_TYPE_TEXT =
    "Specifies test type of the matrix multiplications running on a single ai core, The value can be fp16 and "
    "int8, the default is fp16.The int8 type is not supported by the tamrix-probe tool on Corvane A2 training "
    "series device.";

// The card types that do not offer the power test.
bool PowerUnsupported(int cardType)
{
    return Is140SeriesCardType(cardType);
}

} // namespace

CmdPower::CmdPower()
{
    // The result of the lookup is ignored, so this starting value is what gets judged when the
    // call fails without writing a type.
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    (void)HardwareManager::GetFirstCardType(&cardType);
    // The early return leaves the test's own options, its names and its help entry unregistered on
    // such a card; only "power" and "p" are recorded, as unsupported.
    if (PowerUnsupported(cardType)) {
        AddUnsupportedCommands({"power", "p"});
        return;
    }
    AddOption("duration,dur", po::value<std::string>(), DURATION_TEXT);
    AddOption("interval-times,it", po::value<std::string>(), INTERVAL_TEXT);
    AddOption("print-mode,pm", po::value<std::string>(), PRINT_MODE_TEXT);
    AddOption("type,t", po::value<std::string>(), POWER_TYPE_TEXT);
    AddShortHelpName("power");
    for (const char* name : {"power", "duration", "interval-times", "print-mode", "type"}) {
        AddLongName(name);
    }
    for (const char* name : {"p", "dur", "it", "pm", "t"}) {
        AddShortName(name);
    }
    // Both names have to be added before JoinNames is called, since it builds the command's option
    // entry from them.
    names.push_back("power");
    names.push_back("p");
    AddOption(JoinNames(), "Power consumption test.");
    AddHelpOption();
    TLOG_INFO << "power option registion finished.";
}

CmdPower::~CmdPower() = default;

CmdPower& CmdPower::GetInstance()
{
    // Constructed on the first call, so the card type that decides which options exist is looked
    // up once and the choice holds for the rest of the run.
    static CmdPower processor;
    return processor;
}

void CmdPower::PrintExample()
{
    printf("e.g., tamrix-probe -p --dur 60 --it 5 --pm refresh.\n");
}

// Stops at the first failed check, with the reason written to the run log. The type check comes
// last and is the one that needs HardwareInfo, so a bad duration, print mode or interval is
// refused before the hardware is initialised here.
bool CmdPower::DoCheckOption(const ParsedOptions& options)
{
    if (!CheckOption(options, longNames)) {
        TLOG_INFO << "fail to check option.";
        return false;
    }
    if (!DoCheckOptDuration(options)) {
        TLOG_INFO << "fail to check duration option.";
        return false;
    }
    if (!DoCheckOptPrintMode(options)) {
        TLOG_INFO << "fail to check print-mode option.";
        return false;
    }
    if (!DoCheckOptInterval(options)) {
        TLOG_INFO << "fail to check interval-times option.";
        return false;
    }
    if (!DoCheckOptExcuteType(options)) {
        TLOG_INFO << "fail to check execute type option.";
        return false;
    }
    return true;
}

bool CmdPower::DoCheckOptDuration(const ParsedOptions& options)
{
    uint32_t duration = DEFAULT_DURATION;
    if (!GetOptionValue(options, "duration", duration)) {
        TLOG_INFO << "fail to assign duration.";
        return false;
    }
    // Both limits are themselves allowed. DURATION_TEXT spells the range out as plain numbers, so
    // a change to these constants needs the same change in that text.
    if (duration < MIN_LOAD_SECONDS || duration > MAX_LOAD_SECONDS) {
        TLOG_INFO << "duration(" << duration << ") is not in allowed range.";
        return false;
    }
    return true;
}

bool CmdPower::DoCheckOptInterval(const ParsedOptions& options)
{
    uint16_t interval = DEFAULT_INTERVAL;
    if (!GetOptionValue(options, "interval-times", interval)) {
        TLOG_INFO << "fail to assign interval-times.";
        return false;
    }
    // The value is unsigned, so 0 is the only number below the range. With MAX_INTERVAL at 5, 1 to
    // 5 pass and 6 is refused.
    if (interval == 0 || interval > MAX_INTERVAL) {
        TLOG_INFO << "interval-times(" << interval << ") is not in allowed range.";
        return false;
    }
    return true;
}

bool CmdPower::DoCheckOptPrintMode(const ParsedOptions& options)
{
    std::string mode = DEFAULT_PRINT_MODE;
    if (!GetOptionValue(options, "print-mode", mode)) {
        TLOG_INFO << "fail to assign print-mode.";
        return false;
    }
    // GetPrintParam maps the word with the same function, so a mode accepted here is also one that
    // the run can use.
    if (GetPrintMode(mode) == POWER_PRINT_OTHER) {
        TLOG_INFO << "print-mode(" << mode << ") is not in allowed range.";
        return false;
    }
    return true;
}

bool CmdPower::DoCheckOptExcuteType(const ParsedOptions& options)
{
    std::string text;
    if (!ReadExecuteTypeOption(options, text)) {
        return false;
    }
    // Has to succeed before HardwareInfoInstance is used below. Unlike a failed Init, a failure
    // here refuses the command.
    if (HardwareManager::HardwareInfo::GetInstance() != 0) {
        TLOG_WARN << "Instantiate instance failed.";
        return false;
    }
    if (HardwareManager::HardwareInfoInstance->Init() != 0) {
        // Not a fault of the options: the test reports what fails on the
        // devices, and int8 cannot be refused without the card type.
        TLOG_WARN << "Init hardware infomation failed.";
        return DoCheckOptExcuteTypeRange(text);
    }
    // Only the pair of card and type is refused: fp16 on the same card goes on to the range check,
    // and so does int8 on other cards.
    if (IsA2TrainingCardType(HardwareManager::HardwareInfoInstance->firstCardType) && text == "int8") {
        TLOG_INFO << "Power test in Corvane A2 training series device does not support int8";
        return false;
    }
    return DoCheckOptExcuteTypeRange(text);
}

bool CmdPower::DoCheckOptExcuteTypeRange(const std::string& text)
{
    // Narrower than the set of the flops test: bf16, fp32 and hf32 are accepted there but refused
    // here.
    return CheckExecuteTypeRange(text, {TPB_DATA_TYPE_FP16, TPB_DATA_TYPE_INT8});
}

void CmdPower::GetPrintParam(PowerPrintParam& param, const ParsedOptions& options)
{
    // Sets both defaults before the reads, whose results are dropped; without options this gives
    // an interval of 5 seconds and refresh mode.
    param = {DEFAULT_INTERVAL, POWER_PRINT_REFRESH};
    (void)GetOptionValue(options, "interval-times", param.interval);
    std::string mode = DEFAULT_PRINT_MODE;
    (void)GetOptionValue(options, "print-mode", mode);
    param.printMode = GetPrintMode(mode);
}

// dataType is written only when a type was given, so the caller has to set it beforehand; RunTest
// passes in fp16.
void CmdPower::GetTestParam(PowerTestParam& param, const ParsedOptions& options, int32_t& dataType)
{
    param = {static_cast<int32_t>(DEFAULT_DURATION), DEFAULT_INTERVAL};
    (void)GetOptionValue(options, "duration", param.duration);
    (void)GetOptionValue(options, "interval-times", param.interval);
    std::string type;
    // The count test keeps an absent option from sending an empty string to GetDataTypeCode and
    // overwriting the caller's type.
    if (options.count("type") != 0 && GetOptionValue(options, "type", type)) {
        const uint32_t code = GetDataTypeCode(type);
        // Lets only the two types of the power test through; the code of another type, such as
        // fp32, becomes UNKNOWN_DATA_TYPE instead of reaching the test.
        dataType =
            static_cast<int32_t>(code == TPB_DATA_TYPE_FP16 || code == TPB_DATA_TYPE_INT8 ? code : UNKNOWN_DATA_TYPE);
    }
}

void CmdPower::RunTest(const ParsedOptions& options, bool text) const
{
    int32_t dataType = TPB_DATA_TYPE_FP16;
    PowerTestParam testParam{};
    PowerPrintParam printParam{};
    // The interval is read twice, once into each structure: "--it 2" sets both testParam.interval
    // and printParam.interval to 2. The two readers have to keep the same option name and default,
    // or the test and its printing would run at different intervals.
    GetTestParam(testParam, options, dataType);
    GetPrintParam(printParam, options);
    TLOG_NAMED(Common::LEVEL_INFO, text ? "ProcessWithNormalOutput" : "ProcessWithJsonOutput")
        << "param processed finished.";
    if (!text && printParam.printMode == POWER_PRINT_REFRESH) {
        printf("\033[2J");
    }
    // A nonzero result only clears the success flag; the code is not shown here, and the warnings
    // are still printed in text mode.
    if (CliTestPowerProc(testParam, printParam, static_cast<uint32_t>(dataType)) != 0) {
        *GetSuccessFlag() = false;
    }
    // The warnings follow the last table or the error: a time limit of
    // config.json that was refused, say.
    if (text) {
        PrintWarnings();
    }
}

void CmdPower::ProcessWithNormalOutput(const ParsedOptions& options)
{
    RunTest(options, true);
}

void CmdPower::ProcessWithJsonOutput(const ParsedOptions& options)
{
    RunTest(options, false);
}

} // namespace cliparse
