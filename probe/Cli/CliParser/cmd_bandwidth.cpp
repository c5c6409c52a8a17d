/*
 * Runs the host/device bandwidth tests from the command line. The constructor asks for the first
 * card's type once and shapes the option table, help texts and example by it; the later checks use
 * the same stored type. DoCheckOption refuses bad values and option combinations that contradict
 * each other, and both output modes then go through RunTest, which has GetTestParam turn the
 * options into one parameter block for CliTestBwProc. GetTestParam ignores failed reads, so it
 * counts on DoCheckOption having accepted the same options first. The outcome reaches the rest of
 * the program through the shared success flag, which this code only ever clears.
 */
#include "Cli/CliParser/cmd_bandwidth.h"

#include <cstdio>
#include <string>

#include "Cli/CliCmdProc/StressTesting/cli_bandwidth_testing_proc.h"
#include "Cli/CliCmdProc/cli_output_common.h"
#include "Cli/CliParser/cli_parser2.h"
#include "Cli/CliParser/option_reader.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/chip.h"

namespace cliparse {

namespace {

namespace po = boost::program_options;

// The execution count depends on whether a size is given: 5 per size when the test climbs a ladder
// of sizes, 40 when it stays on one. GetTestParam picks between them.
constexpr uint32_t DEFAULT_LADDER_EXECUTE_TIMES = 5;
constexpr uint32_t DEFAULT_ONE_SIZE_EXECUTE_TIMES = 40;
// Differs from the default source device 0, so the untouched pair 0 and 1 still names two devices.
constexpr int32_t DEFAULT_DESTINATION = 1;

const char* const SIZE_TEXT =
    "Specifies the size of data to be transferred during the test. The unit is byte. The value range is "
    "[1, 512 * 1024 * 1024]. If this parameter is not specified, the default policy is used for the test.";
const char* const EXECUTE_TIMES_TEXT =
    "Specifies the number of execution times. The value ranges from 1 to 1000. If this parameter is not "
    "specified, the default value 5 is used in ladder mode, and the default value 40 is used in step mode.-et is "
    "supported, but it is recommended to use --et.";
const char* const DEVICE_TEXT =
    "Specifies the device ID of the NPU for a  \"h2d\", \"d2h\", or \"d2d\" test. If this parameter is not "
    "specified, the default value 0 is used.";
const char* const DEVICE_520B_TEXT =
    "Specifies the device ID of the NPU, this parameter is not specified, the default value 0 is used.";
// Both notes are appended to the help only on cards for which IsBf16CapableCardType holds, the
// same condition under which DoCheckTypeDevicePair refuses these options for d2d.
const char* const SIZE_FIXED_NOTE = "(The d2d is set to a fixed value and is not supported.)";
const char* const EXECUTE_TIMES_FIXED_NOTE = "(The d2d is set to a fixed value of 1 and is not supported.)";
const char* const TYPE_TEXT =
    "Indicates the test types. The supported types include \"h2d\", \"d2h\", \"d2d\" and \"p2p\". For details, "
    "see Note.h2d: Tests the transmission rate and delay from a host to a specified device.d2h: Tests the "
    "transmission rate and delay from a specified device to a host.d2d: Tests the transmission rate and delay "
    "from one side to the other side of a specified device.p2p: Tests the transmission rate and delay from a "
    "specified device to another device, only training devices with Tamrix 740 series chips are supported.If no "
    "device is specified for a P2P test, the test is performed in the default mode.There is no need to input "
    "parameters such as \"size\", \"et\", and \"format\",because settings of these parameters do not affect the "
    "results of the default mode.";
const char* const DEVICE_SRC_TEXT =
    "Specifies the device ID of the source NPU for a \"p2p\" test, -ds is supported, but it is recommended to "
    "use --ds.\nNote: This parameter must be used together with --dd.";
const char* const DEVICE_DST_TEXT =
    "Specifies the device ID of the destination NPU for a \"p2p\" test, -dd is supported, but it is recommended "
    "to use --dd.\nNote: This parameter must be used together with --ds.";

} // namespace

// The card type is set to unknown first because the query's result is ignored: the predicates
// below need a defined value in either case.
CmdBandwidth::CmdBandwidth() : cardType(HardwareManager::CARD_TYPE_UNKNOWN)
{
    (void)HardwareManager::GetFirstCardType(&cardType);
    AddLongName("bandwidth");
    AddLongName("device");
    AddShortName("bw");
    AddShortName("d");

    std::string sizeText = SIZE_TEXT;
    std::string executeTimesText = EXECUTE_TIMES_TEXT;
    std::string deviceText = DEVICE_TEXT;
    if (IsBf16CapableCardType(cardType)) {
        sizeText += SIZE_FIXED_NOTE;
        executeTimesText += EXECUTE_TIMES_FIXED_NOTE;
    }
    // A 520B card gets --device alone, with its own wording. The type, size, count and p2p options
    // are not registered there, so the checks and GetTestParam see them as not given and the test
    // type stays BW_TEST_ALL.
    if (Is520BCardType(cardType)) {
        deviceText = DEVICE_520B_TEXT;
    } else {
        for (const char* name : {"type", "size", "execute-times", "device-src", "device-dst"}) {
            AddLongName(name);
        }
        for (const char* name : {"t", "s", "et", "ds", "dd"}) {
            AddShortName(name);
        }
        AddOption("type,t", po::value<std::string>(), TYPE_TEXT);
        AddOption("size,s", po::value<std::string>(), sizeText);
        AddOption("execute-times,et", po::value<std::string>(), executeTimesText);
        AddOption("device-src,ds", po::value<std::string>(), DEVICE_SRC_TEXT);
        AddOption("device-dst,dd", po::value<std::string>(), DEVICE_DST_TEXT);
    }
    AddOption("device,d", po::value<std::string>(), deviceText);

    AddShortHelpName("bandwidth");
    // JoinNames builds the option's name from this list, so both names must be in it before the
    // AddOption call below.
    names.push_back("bandwidth");
    names.push_back("bw");
    AddOption(JoinNames(), "Performs a bandwidth test, -bw is supported, but it is recommended to use --bw.");
    AddFormatOption();
    AddHelpOption();
    TLOG_INFO << "bandwidth option registion finished.";
}

CmdBandwidth::~CmdBandwidth() = default;

CmdBandwidth& CmdBandwidth::GetInstance()
{
    // Built on the first call, which is therefore when the card is queried and the options are
    // registered; later calls return the same object.
    static CmdBandwidth processor;
    return processor;
}

bool CmdBandwidth::ShortHelp(const ParsedOptions& options)
{
    // The base class decides whether this help was asked for; the notes follow its text only then,
    // and false is passed on unchanged.
    if (!CmdProcessor::ShortHelp(options)) {
        return false;
    }
    if (Is520BCardType(cardType)) {
        printf("\n*Note*\nThe d2d step is set to a fixed value of 0.97 GB.\n");
        printf("The execute time is set to a fixed value of 1.\n");
    } else {
        printf("\n*Note*\nIf the bandwidth test type is not specified, the system automatically performs the h2d, "
               "d2h, and d2d tests.\nSpecially, only d2d test will be performed in Tamrix 520B environment.\n\n");
    }
    fflush(stdout);
    return true;
}

void CmdBandwidth::PrintExample()
{
    printf("%s\n", Is520BCardType(cardType) ? "e.g., tamrix-probe --bw -d 0" : "e.g., tamrix-probe --bw -t d2d -d 0");
}

// Exact, case-sensitive match: "d2d" gives BW_TEST_D2D, while "D2D" or an empty text gives
// BW_TEST_INVALID. BW_TEST_ALL is not reachable by name; it stands for a missing --type.
int CmdBandwidth::GetBandwidthTypeCode(const std::string& type)
{
    if (type == "d2d") {
        return BW_TEST_D2D;
    }
    if (type == "h2d") {
        return BW_TEST_H2D;
    }
    if (type == "d2h") {
        return BW_TEST_D2H;
    }
    if (type == "p2p") {
        return BW_TEST_P2P;
    }
    return BW_TEST_INVALID;
}

// Checks the form of the ids only, as uint16_t values; whether such a device exists is not asked
// here. The loop stops at the first bad one, so the user reads about one option at a time.
bool CmdBandwidth::CheckDeviceOptionValues(const ParsedOptions& options) const
{
    for (const char* name : {"device", "device-src", "device-dst"}) {
        if (!CheckOptionValue<uint16_t>(options, name)) {
            return RefuseValue(options, name, DEVICE_ID_WORDS);
        }
    }
    return true;
}

bool CmdBandwidth::CheckExecuteTimesOptionValue(const ParsedOptions& options) const
{
    // The refusal is the right-hand side of the "or", so it is issued only when the value fails
    // the check, and its result becomes the answer of this method.
    return CheckOptionValue<uint16_t>(options, "execute-times") ||
           RefuseValue(options, "execute-times",
                       "a number of executions from 1 to " + std::to_string(BW_MAX_EXECUTE_TIMES));
}

bool CmdBandwidth::CheckSizeOptionValue(const ParsedOptions& options) const
{
    return CheckOptionValue<uint32_t>(options, "size") ||
           RefuseValue(options, "size", "a number of bytes from 1 to " + std::to_string(BW_MAX_DATA_SIZE));
}

bool CmdBandwidth::DoCheckOption(const ParsedOptions& options)
{
    if (!CheckOptionRefused(options, longNames)) {
        TLOG_INFO << "fail to check option.";
        return false;
    }
    // The order decides which complaint the user sees: a failed check short-circuits the rest, so
    // type and device problems come before size, and size before execution count.
    if (DoCheckTypeAndDevice(options) && CheckSizeOptionValue(options) && CheckExecuteTimesOptionValue(options)) {
        return true;
    }
    TLOG_INFO << "fail to check type, size, device, execute times option.";
    return false;
}

bool CmdBandwidth::DoCheckTypeAndDevice(const ParsedOptions& options) const
{
    // Without --type this value goes on to the pair check, where it follows the rules of the tests
    // other than p2p.
    int testType = BW_TEST_ALL;
    std::string type;
    if (OptionGiven(options, "type") && GetOptionValue(options, "type", type)) {
        testType = GetBandwidthTypeCode(type);
    }
    if (testType == BW_TEST_INVALID) {
        TLOG_INFO << "fail to check type option.";
        return RefuseLine("the test type '" + type + "' is not h2d, d2h, d2d or p2p");
    }
    if (!CheckDeviceOptionValues(options)) {
        return false;
    }
    return DoCheckTypeDevicePair(options, testType);
}

// Expects a type already known to be valid and ids already checked for form. It judges
// combinations: tests other than p2p take --device, p2p takes the source and destination pair or
// no device at all.
bool CmdBandwidth::DoCheckTypeDevicePair(const ParsedOptions& options, int testType) const
{
    const bool source = OptionGiven(options, "device-src");
    const bool destination = OptionGiven(options, "device-dst");
    if (testType != BW_TEST_P2P) {
        if (source || destination) {
            TLOG_INFO << "found device-src and device-dst options in non-p2p mode. that is illegal!";
            return RefuseLine("--device-src and --device-dst belong to the p2p test (-t p2p); the other tests take "
                              "--device");
        }
        // Only an explicit d2d is barred from these options. With no --type the value is
        // BW_TEST_ALL, so "--bw --size 1024" passes here even on such a card.
        if (testType == BW_TEST_D2D && IsBf16CapableCardType(cardType) &&
            (OptionGiven(options, "size") || OptionGiven(options, "execute-times"))) {
            TLOG_INFO << "found size and excutetimes options in 740B d2d mode. that is illegal!";
            return RefuseLine("the d2d test of this card has a fixed size and execute times: leave out --size and "
                              "--execute-times");
        }
        return true;
    }
    if (OptionGiven(options, "device")) {
        TLOG_INFO << "found device option in p2p mode. that is illegal!";
        return RefuseLine("the p2p test takes --device-src and --device-dst, not --device");
    }
    // True when exactly one of the two is given. After this test, looking at the source alone
    // tells whether both are present.
    if (source != destination) {
        TLOG_INFO << "found deviceSrcOpt and deviceDstOpt not used in pairs. that is illegal!";
        return RefuseLine("--device-src and --device-dst are given together or not at all");
    }
    // A p2p test without devices is valid; GetTestParam turns it into allDevices.
    if (!source) {
        return true;
    }
    // -1 marks an id that was not read. It cannot be mistaken for a real one, since accepted ids
    // are uint16_t values and never negative.
    int32_t sourceId = -1;
    int32_t destinationId = -1;
    (void)GetOptionValue(options, "device-src", sourceId);
    (void)GetOptionValue(options, "device-dst", destinationId);
    if (sourceId == -1 || destinationId == -1) {
        TLOG_INFO << "Failed to obtain deviceSrcOpt or deviceDstOpt!";
        return RefuseLine(std::string("--device-src and --device-dst take ") + DEVICE_ID_WORDS);
    }
    if (sourceId == destinationId) {
        TLOG_INFO << "deviceSrcOpt and deviceDstOpt are the same. that is illegal!";
        return RefuseLine("--device-src and --device-dst name the same device: a p2p test needs two");
    }
    return true;
}

// Writes the defaults first and then lets the given options overwrite them. This relies on
// GetOptionValue leaving its target alone when the option is absent.
void CmdBandwidth::GetTestParam(BandwidthTestParam& param, const ParsedOptions& options) const
{
    param = BandwidthTestParam{};
    param.testType = BW_TEST_ALL;
    param.deviceId = 0;
    param.dstDeviceId = DEFAULT_DESTINATION;
    param.option.executeTimes = DEFAULT_LADDER_EXECUTE_TIMES;
    param.option.rangeMode = BW_SIZE_LADDER;
    param.option.dataSize = 0;
    param.option.skipWarmUp = false;
    param.allDevices = false;

    std::string type;
    if (OptionGiven(options, "type") && GetOptionValue(options, "type", type)) {
        param.testType = GetBandwidthTypeCode(type);
    }
    // Must come before execute-times is read, or the 40 would replace the user's number. No
    // options give the ladder with 5 executions, "--size 1024" gives one size with 40, and "--size
    // 1024 --execute-times 10" gives one size with 10.
    if (OptionGiven(options, "size")) {
        (void)GetOptionValue(options, "size", param.option.dataSize);
        param.option.rangeMode = BW_ONE_SIZE;
        param.option.executeTimes = DEFAULT_ONE_SIZE_EXECUTE_TIMES;
    }
    (void)GetOptionValue(options, "execute-times", param.option.executeTimes);
    if (param.testType == BW_TEST_P2P) {
        // Without a pair the ids stay at 0 and 1, and allDevices alone says that no particular
        // pair was chosen.
        param.allDevices = !OptionGiven(options, "device-src") && !OptionGiven(options, "device-dst");
        (void)GetOptionValue(options, "device-dst", param.dstDeviceId);
        (void)GetOptionValue(options, "device-src", param.deviceId);
    } else {
        (void)GetOptionValue(options, "device", param.deviceId);
    }
}

// The text argument selects the log name and whether warnings are printed here; the test itself is
// run the same way for both formats.
void CmdBandwidth::RunTest(const ParsedOptions& options, bool text) const
{
    BandwidthTestParam param{};
    GetTestParam(param, options);
    TLOG_NAMED(Common::LEVEL_INFO, text ? "ProcessWithNormalOutput" : "ProcessWithJsonOutput")
        << "param processed finished.";
    BwProcOutcome outcome;
    const int ret = CliTestBwProc(param, &outcome);
    // Failed copies count as failure even when the call returns 0, so the operation log ends with
    // "Failed" although figures may have been shown.
    if (ret != 0 || outcome.copiesFailed) {
        *GetSuccessFlag() = false;
    }
    // The test may already have reported its error; the code is shown only if it has not, so the
    // user does not get it twice.
    if (ret != 0 && !outcome.errorShown) {
        ShowErrorCode(ret);
    }
    // The warnings follow the figures or the error (the JSON document
    // carries them itself): the copies the figures lack, a time limit of
    // config.json that was refused.
    if (text) {
        PrintWarnings();
    }
}

void CmdBandwidth::ProcessWithNormalOutput(const ParsedOptions& options)
{
    RunTest(options, true);
}

void CmdBandwidth::ProcessWithJsonOutput(const ParsedOptions& options)
{
    RunTest(options, false);
}

} // namespace cliparse
