/*
 * Holds the output format of the running command and produces the messages, JSON documents and
 * table lines that commands print. An error code becomes text in ErrorCodeText, which looks it up
 * in a message table, may insert the last error's text and then clears that record. ShowErrorCode
 * prints this text plainly or as a JSON error document, depending on the format. JSON results go
 * through PrintJsonText, which falls back to the same error document when there is nothing to
 * print. TableLine is independent of all this and builds padded rows.
 */
#include "Cli/CliCmdProc/cli_output_common.h"

#include <cstdio>
#include <map>

#include <boost/format.hpp>
#include <nlohmann/json.hpp>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Utils/stop_request.h"
#include "Common/result_code.h"
#include "Utils/utils.h"

namespace cliparse {
// A const pointer at namespace scope would be private to this file; the extern declaration in the
// header is what makes it visible to others.
const char* const PROBE_VERSION = "5.0.0";
} // namespace cliparse

namespace {

struct ErrorCodeMessage {
    int32_t code;
    const char* message;
    // The message when the last error is not about the code; null: message;
    // empty: the generic message of the codes without a row.
    const char* withoutDetail = nullptr;
};

// Searched in this order. The last error's text (a library name, what did
// not finish) stands in place of "%s".
const ErrorCodeMessage ErrorCodeMessageTable[] = {
    {RESULT_BAD_PARAMETER, "The parameter is incorrect, please check and enter the correct parameter"},
    {RESULT_BAD_DEVICE_ID,
     "The device ID does not exist or is invalid. For details about the value range, see the help information."},
    {RESULT_DEVICE_ABNORMAL, "The status of the device that corresponds to the ID is abnormal."},
    {RESULT_BAD_COUNT,
     "The number of execution times is invalid. For details about the value range, see the Help information."},
    {RESULT_BAD_BOARD_ID, "The board ID does not exist or is invalid."},
    {RESULT_BAD_DIAGNOSIS_LEVEL,
     "The specified diagnosis level is invalid. For details about the value range, see the help information."},
    {RESULT_RUNTIME_INIT_FAILED, "Failed to initialize the device.Check the environment configuration dependency."},
    {RESULT_LIBRARY_NOT_LOADED,
     "Failed to load the %s dynamic library. Check the environment configuration dependency."},
    {RESULT_BAD_SIZE,
     "The size of data to be transferred is invalid. For details about the value range, see the Help information."},
    {RESULT_BAD_PATH, "The specified path is invalid or does not exist."},
    {RESULT_NO_PACKAGE, "No package found."},
    {RESULT_FLOPS_COUNT_MISMATCH, "Flops test times donot match the aiCPU type."},
    {RESULT_INTERRUPTED, "The test was stopped on request before it finished."},
    {RESULT_TIMED_OUT, "%s", "A device did not finish its work in time."},
    {RESULT_CONFIG_INVALID, "%s", ""},
};

const char* const GENERIC_ERROR_TEXT =
    "Error code [%#x] is displayed. Rectify the error based on the log information.\nLog file path: %s";

const std::string JSON_FORMAT = "json";

std::string GenericErrorText(int code)
{
    // The cast makes "%#x" show the bit pattern: 2 gives "0x2" and -1 gives "0xffffffff".
    return (boost::format(GENERIC_ERROR_TEXT) % static_cast<uint32_t>(code) % GetRunLogPath()).str();
}

// The table message, with the last error's text in place of its "%s" when
// the last error is about the same code.
std::string TableMessage(const ErrorCodeMessage& row, const LastErrorInfo& lastError)
{
    std::string message = row.message;
    // The stored text belongs to another failure here, so it must not be inserted. A timeout then
    // gets its withoutDetail sentence, while a row with a null withoutDetail keeps its message
    // with any "%s" left in.
    if (lastError.code != row.code) {
        return row.withoutDetail != nullptr ? row.withoutDetail : message;
    }
    const std::string::size_type at = message.find("%s");
    if (at != std::string::npos) {
        message.replace(at, 2, lastError.text);
    }
    return message;
}

} // namespace

std::string& GetOutputFormat()
{
    static std::string format = "normal";
    return format;
}

void SetOutputFormat(const std::string& value)
{
    // Use this function rather than writing through the reference of GetOutputFormat, which would
    // leave the JSON output mode of error_info behind.
    GetOutputFormat() = value;
    SetJsonOutputMode(value == JSON_FORMAT);
}

bool IsJsonOutput()
{
    return GetOutputFormat() == JSON_FORMAT;
}

namespace {

// The user's message for a code; resets the last-error record.
std::string ErrorCodeText(int code)
{
    std::string text = GenericErrorText(code);
    for (const ErrorCodeMessage& row : ErrorCodeMessageTable) {
        if (row.code == code) {
            const std::string message = TableMessage(row, GetLastErrorInfo());
            // An empty table message keeps the generic text, as happens for RESULT_CONFIG_INVALID
            // when the last error is about another code.
            text = message.empty() ? text : message;
            break;
        }
    }
    // Must come after the lookup, which reads the record. Asking for the same code a second time
    // therefore loses the inserted detail, so callers should fetch the text once.
    ResetLastErrorInfo();
    return text;
}

} // namespace

nlohmann::json ErrorCodeJson(int code)
{
    return {{"code", code}, {"description", ErrorCodeText(code)}};
}

void ShowErrorCode(int code)
{
    if (!IsJsonOutput()) {
        printf("%s\n\n", ErrorCodeText(code).c_str());
        return;
    }
    ShowErrorDocument(code, ErrorCodeText(code));
}

void ShowErrorDocument(int code, const std::string& description)
{
    nlohmann::json doc;
    doc["error"] = {{"code", code}, {"description", description}};
    AddWarningsToJson(doc);
    std::string dumped = SecurityDump(doc, cliparse::JSON_INDENT);
    // An empty result means that SecurityDump failed. The second dump replaces invalid UTF-8
    // instead of throwing, so an error is still reported.
    if (dumped.empty()) {
        dumped = doc.dump(cliparse::JSON_INDENT, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    printf("%s\n", dumped.c_str());
}

bool PrintJsonText(const std::string& text)
{
    if (text.empty()) {
        ShowErrorDocument(RESULT_GENERAL_FAILURE, JSON_DATA_ERROR_TEXT);
        return false;
    }
    printf("%s\n", text.c_str());
    return true;
}

bool PrintJsonDocument(nlohmann::json& doc, int indent)
{
    // Changes the caller's document: the warnings stay in doc after the call.
    AddWarningsToJson(doc);
    return PrintJsonText(SecurityDump(doc, indent));
}

const char* GetHealthStateName(uint32_t state)
{
    // Static, because the function returns a pointer into these strings, which has to stay valid
    // after the call.
    static const std::map<uint32_t, std::string> names = {
        {0, "OK"},
        {1, "General Warning"},
        {2, "Important Warning"},
        {3, "Emergency Alert"},
    };
    const auto found = names.find(state);
    return found == names.end() ? "N/A" : found->second.c_str();
}

TableLine& TableLine::Text(const std::string& text)
{
    line += text;
    planned += text.size();
    return *this;
}

TableLine& TableLine::Cell(const std::string& text, size_t width)
{
    line += text;
    planned += width;
    // The comparison comes first because the sizes are unsigned and the subtraction would wrap for
    // a text that is too long.
    line.append(planned > line.size() ? planned - line.size() : 1, ' ');
    return *this;
}

TableLine& TableLine::Cell(long long number, size_t width)
{
    return Cell(std::to_string(number), width);
}

void TableLine::Print() const
{
    // The line is passed as an argument, not as the format, since cells may hold a percent sign
    // such as "37%".
    printf("%s", line.c_str());
}
