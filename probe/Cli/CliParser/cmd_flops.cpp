/*
 * Registers the options of the compute-power test, checks them and hands the resulting parameters
 * to CliTestFlopsProc. DoCheckOption runs its checks in turn, stops at the first refusal and keeps
 * none of the values it reads. The text and JSON entry points both go through RunTest, where
 * GetTestParam reads the options again over the defaults and ignores read failures. The checks
 * therefore have to pass before either entry point is called.
 */
#include "Cli/CliParser/cmd_flops.h"

#include <cstdio>
#include <set>
#include <string>

#include "Business/HardwareCheck/tpb_hardware_check.h"
#include "Cli/CliCmdProc/StressTesting/cli_flops_testing_proc.h"
#include "Cli/CliParser/cli_parser2.h"
#include "Cli/CliParser/data_type_option.h"
#include "Cli/CliParser/option_reader.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/chip.h"

namespace cliparse {

namespace {

namespace po = boost::program_options;

constexpr uint16_t MIN_EXECUTE_TIMES = 10;
constexpr uint16_t MAX_EXECUTE_TIMES = 80;
// The unit depends on the card: by the option's help text, 60 on a training card means 60 x
// 100,000 = 6,000,000 multiplications, and 10 on an inference card means 10 x 1,000,000 =
// 10,000,000.
constexpr int32_t DEFAULT_EXECUTE_TIMES = 60;
constexpr int32_t DEFAULT_INFERENCE_EXECUTE_TIMES = 10;
// The data types of the flops test.
const std::set<uint32_t> FLOPS_DATA_TYPES = {TPB_DATA_TYPE_FP16, TPB_DATA_TYPE_INT8, TPB_DATA_TYPE_FP32,
                                             TPB_DATA_TYPE_HF32, TPB_DATA_TYPE_BF16};

const char* const FLOPS_DEVICE_TEXT =
    "Specifies the device ID of the NPU to be tested. If this parameter is not specified, the default value 0 is "
    "used.";
const char* const FLOPS_EXECUTE_TIMES_TEXT =
    "Specifies test times of the matrix multiplications running on a single ai core, In the inference scenario, the "
    "unit is million, and the value range is 10 to 80. In the training scenario, the unit is 100,000, and the value "
    "range is 10 to 80.If this parameter is not specified, the default value 60 is used in the training scenario, "
    "the default value 10 is used in the inference scenario, -et is supported, but it is recommended to use --et.";
const char* const FLOPS_TYPE_TEXT =
    "Specifies test type of the matrix multiplications running on a single ai core, The value can be fp16, bf16, "
    "fp32, hf32 and int8, the default is fp16.The  bf16 type, fp32 type and hf32 type is only supported on Corvane "
    "A2 training series device and Corvane 260I A2 device.";

} // namespace

void InitFlopsTestParam(FlopsTestParam& param)
{
    param.deviceId = 0;
    param.dataType = TPB_DATA_TYPE_FP16;
    param.executeTimes = DEFAULT_EXECUTE_TIMES;
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    // The order matters: cardType is judged only once the lookup has succeeded, so a failed lookup
    // keeps the training default.
    if (HardwareManager::GetFirstCardType(&cardType) == 0 && !IsTrainingCardType(cardType)) {
        param.executeTimes = DEFAULT_INFERENCE_EXECUTE_TIMES;
    }
}

CmdFlops::CmdFlops()
{
    AddOption("device,d", po::value<std::string>(), FLOPS_DEVICE_TEXT);
    AddOption("execute-times,et", po::value<std::string>(), FLOPS_EXECUTE_TIMES_TEXT);
    AddOption("type,t", po::value<std::string>(), FLOPS_TYPE_TEXT);
    AddShortHelpName("flops");
    for (const char* name : {"flops", "execute-times", "device", "type"}) {
        AddLongName(name);
    }
    for (const char* name : {"f", "et", "d", "t"}) {
        AddShortName(name);
    }
    // JoinNames takes no argument, so both names have to be in place before the AddOption call
    // below builds the command's own entry from them.
    names.push_back("flops");
    names.push_back("f");
    AddOption(JoinNames(), "Computing power test.");
    AddFormatOption();
    AddHelpOption();
    TLOG_INFO << "flops option registion finished.";
}

CmdFlops::~CmdFlops() = default;

CmdFlops& CmdFlops::GetInstance()
{
    // Constructed on the first call, so the options are registered once, at that moment.
    static CmdFlops processor;
    return processor;
}

void CmdFlops::PrintExample()
{
    printf("e.g., tamrix-probe -f -d 0 --et 60\n");
}

bool CmdFlops::DoCheckOption(const ParsedOptions& options)
{
    if (!CheckOptionRefused(options, longNames)) {
        TLOG_INFO << "fail to check option.";
        return false;
    }
    if (!DoCheckOptDevice(options)) {
        TLOG_INFO << "fail to check device option.";
        return false;
    }
    if (!DoCheckOptExcuteTimes(options)) {
        TLOG_INFO << "fail to check execute times option.";
        return false;
    }
    if (!DoCheckOptExcuteType(options)) {
        TLOG_INFO << "fail to check execute type option.";
        return false;
    }
    return true;
}

bool CmdFlops::DoCheckOptDevice(const ParsedOptions& options) const
{
    // Read only to see whether the text converts to a 16-bit number; the value is dropped and
    // GetTestParam reads it again. No upper bound is compared, so whether such a device exists is
    // not decided here.
    uint16_t device = 0;
    if (!GetOptionValue(options, "device", device)) {
        TLOG_INFO << "fail to assign device id.";
        return RefuseValue(options, "device", DEVICE_ID_WORDS);
    }
    return true;
}

bool CmdFlops::DoCheckOptExcuteTimes(const ParsedOptions& options) const
{
    // Starts inside the allowed range, so an option left out, which leaves this default in place,
    // also passes the range check. A given 9 or 81 converts but is refused by the range; 10 and 80
    // pass.
    uint16_t executeTimes = DEFAULT_EXECUTE_TIMES;
    // Built once because text that does not convert and a number outside the range are refused
    // with the same words.
    const std::string takes =
        "a number from " + std::to_string(MIN_EXECUTE_TIMES) + " to " + std::to_string(MAX_EXECUTE_TIMES);
    if (!GetOptionValue(options, "execute-times", executeTimes)) {
        TLOG_INFO << "fail to assign execute times.";
        return RefuseValue(options, "execute-times", takes);
    }
    if (!DoCheckOptExcuteTimesRange(executeTimes)) {
        TLOG_INFO << "execute times is out of range.";
        return RefuseValue(options, "execute-times", takes);
    }
    return true;
}

bool CmdFlops::DoCheckOptExcuteTimesRange(uint16_t value)
{
    if (value >= MIN_EXECUTE_TIMES && value <= MAX_EXECUTE_TIMES) {
        return true;
    }
    TLOG_INFO << "execute times(" << value << ") is not in allowed range.";
    return false;
}

bool CmdFlops::DoCheckOptExcuteType(const ParsedOptions& options) const
{
    std::string text;
    if (!ReadExecuteTypeOption(options, text)) {
        return RefuseValue(options, "type", "a data type");
    }
    // The || stops at a valid type, so RefuseLine runs only for one outside FLOPS_DATA_TYPES, and
    // its return value then becomes the result of the check.
    return DoCheckOptExcuteTypeRange(text) ||
           RefuseLine("the data type '" + text + "' is not " + DataTypeWords(FLOPS_DATA_TYPES));
}

bool CmdFlops::DoCheckOptExcuteTypeRange(const std::string& text)
{
    return CheckExecuteTypeRange(text, FLOPS_DATA_TYPES);
}

void CmdFlops::GetTestParam(FlopsTestParam& param, const ParsedOptions& options)
{
    // Defaults go in first because the reads below drop their result. With "-f --et 20" the
    // outcome is device 0, fp16 and 20 executions.
    InitFlopsTestParam(param);
    (void)GetOptionValue(options, "execute-times", param.executeTimes);
    (void)GetOptionValue(options, "device", param.deviceId);
    std::string type;
    // The count test keeps the empty string of an absent option away from GetDataTypeCode, whose
    // answer would replace the default fp16.
    if (options.count("type") != 0 && GetOptionValue(options, "type", type)) {
        param.dataType = static_cast<int32_t>(GetDataTypeCode(type));
    }
}

void CmdFlops::RunTest(const ParsedOptions& options, bool text) const
{
    FlopsTestParam param{};
    GetTestParam(param, options);
    // Both output modes share this method, so the log record is given the name of the entry point
    // that called it.
    TLOG_NAMED(Common::LEVEL_INFO, text ? "ProcessWithNormalOutput" : "ProcessWithJsonOutput")
        << "param processed finished.";
    // Any nonzero result counts as a failure; the code itself is not passed on or shown here.
    if (CliTestFlopsProc(param) != 0) {
        *GetSuccessFlag() = false;
    }
    // The warnings follow the figures or the error (the JSON document
    // carries them itself): a time limit of config.json that was refused, say.
    if (text) {
        PrintWarnings();
    }
}

void CmdFlops::ProcessWithNormalOutput(const ParsedOptions& options)
{
    RunTest(options, true);
}

void CmdFlops::ProcessWithJsonOutput(const ParsedOptions& options)
{
    RunTest(options, false);
}

} // namespace cliparse
