// The configuration side of the item base: thresholds of "config.json",
// explanations of error codes from the per-series error-code files, and the
// install directory of the Kora software stack.
#include <cstdio>

#include "Business/CompatibleCheck/tpb_compatible_check.h"
#include "Common/Config/config.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Diagnosis/common_diagnosis.h"
#include "Component/Diagnosis/diagnosis_keys.h"
#include "Middleware/Compatibility/mid_compatibility_getversion.h"

namespace Component {
namespace Diagnosis {

namespace {

const char* const SECTION_DEFAULT = "21.0.3";
const char* const SECTION_BEFORE = "21.0.3_before";
const char* const SECTION_23 = "23.0";
const char* const SERIES_520 = "520 series";
const char* const SERIES_520P = "520P series";
const char* const SERIES_740 = "740 series";

const char* ErrorConfigFile(const std::string& series)
{
    if (series == SERIES_520) {
        return ERROR_CONFIG_520;
    }
    if (series == SERIES_520P) {
        return ERROR_CONFIG_520P;
    }
    if (series == SERIES_740) {
        return ERROR_CONFIG_740;
    }
    return nullptr;
}

// The section of the error-code file that the installed driver's version
// selects.
std::string ErrorCodeSection(const std::string& series)
{
    KeyValueMap version;
    if (MidGetVersionInfo(DRIVER_INSTALL_PATH_KEY, DRIVER_VERSION_FILE, version) != 0) {
        return SECTION_DEFAULT;
    }
    const std::string& text = version["version"];
    if (text.rfind(std::string(SECTION_23) + ".", 0) == 0) {
        return SECTION_23;
    }
    if (series != SERIES_520P && (text == "21.0.1" || text == "21.0.2")) {
        return SECTION_BEFORE;
    }
    return SECTION_DEFAULT;
}

// The code an entry names: hexadecimal digits, optionally after "0x" or
// "0X", nothing else, at most 32 bits. False for anything else.
bool ParseHexCode(const std::string& text, uint32_t& code)
{
    const size_t start = (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 2 : 0;
    if (text.size() == start) {
        return false;
    }
    uint64_t value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        value = value * 16 + static_cast<uint64_t>(digit);
        if (value > UINT32_MAX) {
            return false;
        }
    }
    code = static_cast<uint32_t>(value);
    return true;
}

// Appends the texts of an array (or a single text) to out; false at the
// first element that is not a text.
bool AppendTexts(const nlohmann::json& entry, const char* key, std::vector<std::string>& out)
{
    const auto found = entry.find(key);
    if (found == entry.end()) {
        return true;
    }
    if (found->is_string()) {
        out.push_back(found->get<std::string>());
        return true;
    }
    if (!found->is_array()) {
        return false;
    }
    for (const nlohmann::json& element : *found) {
        if (!element.is_string()) {
            return false;
        }
        out.push_back(element.get<std::string>());
    }
    return true;
}

std::string HexText(uint32_t code)
{
    char text[16] = {0};
    (void)snprintf(text, sizeof(text), "0x%x", code);
    return text;
}

} // namespace

int CommonDiagnosis::GetErrorCodeInfo(uint32_t code, const std::string& series, std::string& description,
                                      std::vector<std::string>& causes, std::vector<std::string>& suggestions)
{
    const char* file = ErrorConfigFile(series);
    if (file == nullptr) {
        TLOG_INFO << "error code configuration for " << series << " is not support.";
        return RESULT_GENERAL_FAILURE;
    }
    nlohmann::json document;
    const int read = ReadConfig("", document, file);
    if (read != 0) {
        return read;
    }
    if (!document.is_object()) {
        return 0;
    }
    const auto section = document.find(ErrorCodeSection(series));
    if (section == document.end()) {
        return 0;
    }
    for (const nlohmann::json& entry : *section) {
        // An entry without a readable code (no object, no "error_code" text,
        // no hexadecimal number) names no code: it is passed over (ParseJson
        // logs it), so that one broken entry hides none behind it.
        std::string text;
        uint32_t entryCode = 0;
        if (ParseJson(entry, DiagnosisKeys::ERROR_CODE, text) == 0 && ParseHexCode(text, entryCode) &&
            entryCode == code) {
            return ParseErrorInfo(entry, description, causes, suggestions);
        }
    }
    return 0;
}

int CommonDiagnosis::ParseErrorInfo(const nlohmann::json& entry, std::string& description,
                                    std::vector<std::string>& causes, std::vector<std::string>& suggestions)
{
    const int parsed = ParseJson(entry, DiagnosisKeys::DESCRIPTION, description);
    if (parsed != 0) {
        return parsed;
    }
    if (!AppendTexts(entry, "possible_cause", causes) || !AppendTexts(entry, DiagnosisKeys::SUGGESTION, suggestions)) {
        TLOG_ERROR << "Failed to get possible_cause and suggestion.";
        return RESULT_CONFIG_INVALID;
    }
    return 0;
}

int CommonDiagnosis::UpdateErrorCodeInfo(uint32_t code, const std::string& series, uint32_t health,
                                         nlohmann::json& entry)
{
    std::string description;
    std::vector<std::string> causes;
    std::vector<std::string> suggestions;
    const int ret = GetErrorCodeInfo(code, series, description, causes, suggestions);
    if (ret != 0) {
        TLOG_ERROR << "Get error code info failed. Error code: " << ret;
        // The code and the health still belong in the entry: without an
        // explanation it reads like a code the file does not name.
        description.clear();
        causes.clear();
        suggestions.clear();
    }
    entry[DiagnosisKeys::DESCRIPTION] = description;
    entry[DiagnosisKeys::POSSIBLE_CAUSES] = causes;
    entry[DiagnosisKeys::SUGGESTION] = suggestions;
    entry[DiagnosisKeys::ERROR_CODE] = HexText(code);
    entry[DiagnosisKeys::HEALTH] = GetWarningLevelName(health);
    return ret == 0 ? 0 : RESULT_GENERAL_FAILURE;
}

std::string CommonDiagnosis::GetPathInfo(const nlohmann::json& request)
{
    if (request.is_object() && request.contains("tamrix_path") && request["tamrix_path"].is_string()) {
        return request["tamrix_path"].get<std::string>();
    }
    return GetInstallPath(KORA_INSTALL_INFO);
}

} // namespace Diagnosis
} // namespace Component
