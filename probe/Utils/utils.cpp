/*
 * Small helpers for checked integer conversion, text, time and JSON output. They report failure
 * differently: the conversions return a code, GetArch, FormatCompactTime and the dumps return an
 * empty string, and GetCurrentTimeString throws.
 */
#include "Utils/utils.h"

#include <climits>
#include <cstdio>
#include <stdexcept>
#include <sys/utsname.h>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"

namespace {

// Serves both nlohmann::json and ordered_json. The strict handler throws on text that is not valid
// UTF-8; the exception ends here as an empty string, which no successful dump yields.
template <typename Json> std::string Dump(const Json& doc, int indent)
{
    try {
        return doc.dump(indent, ' ', false, Json::error_handler_t::strict);
    } catch (...) {
        TLOG_NAMED(Common::LEVEL_ERROR, "SecurityDump") << JSON_DATA_ERROR_TEXT;
        // The JSON printer of the command answers with an error document.
        if (!JsonOutputMode()) {
            printf("%s\n", JSON_DATA_ERROR_TEXT);
        }
        return "";
    }
}

} // namespace

// 2147483647 is the largest value accepted; on failure out keeps its old value.
int SizeToInt32(size_t value, int32_t& out)
{
    if (value > static_cast<size_t>(INT32_MAX)) {
        return RESULT_GENERAL_FAILURE;
    }
    out = static_cast<int32_t>(value);
    return RESULT_OK;
}

int IntToUint32(int value, uint32_t& out)
{
    if (value < 0) {
        return RESULT_GENERAL_FAILURE;
    }
    out = static_cast<uint32_t>(value);
    return RESULT_OK;
}

// The first word gets no separator, so a single word stands alone: {"a", "b", "c"} with " or " as
// last gives "a, b or c", and two words give "a or b".
std::string JoinWords(const std::vector<std::string>& words, const char* last)
{
    std::string joined;
    for (size_t i = 0; i < words.size(); ++i) {
        joined += (i == 0 ? "" : i + 1 == words.size() ? last : ", ") + words[i];
    }
    return joined;
}

std::string GetArch()
{
    struct utsname info {};
    const int ret = uname(&info);
    if (ret != 0) {
        TLOG_ERROR << "Failed to get system info. ret = " << ret;
        return "";
    }
    return info.machine;
}

// A four-digit year gives 17 characters, such as 20240102-03:04:05, which fit the buffer with its
// terminator.
std::string FormatCompactTime(const std::tm& local)
{
    char text[32] = {0};
    if (strftime(text, sizeof(text), "%Y%m%d-%H:%M:%S", &local) == 0) {
        return "";
    }
    return text;
}

std::string GetCurrentTimeString()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        throw std::runtime_error("could not convert calendar time to local time");
    }
    return FormatCompactTime(local);
}

std::string SecurityDump(const nlohmann::json& doc, const int& indent)
{
    return Dump(doc, indent);
}

std::string SecurityDump(const nlohmann::ordered_json& doc, const int& indent)
{
    return Dump(doc, indent);
}

std::string SecurityDumpValue(const nlohmann::ordered_json& doc, const int& indent)
{
    return Dump(doc, indent);
}
