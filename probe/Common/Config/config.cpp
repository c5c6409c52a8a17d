#include "Common/Config/config.h"

#include <unistd.h>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Common/security_check.h"

namespace {

constexpr size_t EXE_PATH_SIZE = 4096;

// The longest part of a refused value that a message shows.
constexpr size_t SHOWN_VALUE_LENGTH = 40;

// A configured value as JSON writes it (ASCII only), cut when long.
std::string ShownValue(const nlohmann::json& value)
{
    std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    if (text.size() > SHOWN_VALUE_LENGTH) {
        text = text.substr(0, SHOWN_VALUE_LENGTH) + "...";
    }
    return text;
}

template <typename T> int ParseMember(const nlohmann::json& doc, const std::string& key, T& out)
{
    if (doc.is_object()) {
        const auto member = doc.find(key);
        if (member != doc.end()) {
            try {
                T value = member->template get<T>();
                out = std::move(value);
                return RESULT_OK;
            } catch (const nlohmann::json::exception&) {
                // Not convertible: reported below.
            }
        }
    }
    TLOG_NAMED(Common::LEVEL_ERROR, "ParseJson") << "Failed to parse " << key;
    return RESULT_CONFIG_INVALID;
}

} // namespace

namespace Common {

Config& Config::GetInstance()
{
    static Config config;
    return config;
}

void Config::SetFileName(const std::string& name)
{
    if (name == fileName) {
        return;
    }
    fileName = name;
    content.clear();
    path.clear();
}

int Config::GetPath()
{
    if (!path.empty()) {
        return RESULT_OK;
    }
    char link[EXE_PATH_SIZE] = {0};
    if (readlink("/proc/self/exe", link, sizeof(link) - 1) < 0) {
        return RESULT_GENERAL_FAILURE;
    }
    std::string directory = link;
    const size_t slash = directory.rfind('/');
    if (slash != std::string::npos) {
        directory = directory.substr(0, slash);
        const size_t parentSlash = directory.rfind('/');
        if (parentSlash != std::string::npos) {
            path = directory.substr(0, parentSlash + 1) + fileName;
            return RESULT_OK;
        }
    }
    TLOG_ERROR << directory;
    return RESULT_UNRESOLVED;
}

int Config::Parse(const std::string& key, nlohmann::json& out)
{
    const int located = GetPath();
    if (located != RESULT_OK) {
        TLOG_ERROR << "No config file found.";
        return located;
    }
    if (content.empty()) {
        const int read = ReadFileToString(path, content);
        if (read != RESULT_OK) {
            content.clear();
            return read;
        }
    }
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(content, nullptr, false, false);
    } catch (...) {
        TLOG_ERROR << "Failed to parse the json format.";
        return RESULT_CONFIG_INVALID;
    }
    if (doc.is_discarded()) {
        TLOG_ERROR << "Failed to parse " << key << " in the config file.";
        return RESULT_CONFIG_INVALID;
    }
    if (key.empty()) {
        out = std::move(doc);
        return RESULT_OK;
    }
    if (!doc.is_object() && !doc.is_null()) {
        TLOG_ERROR << "Failed to parse " << key << " in the config file.";
        return RESULT_CONFIG_INVALID;
    }
    out = doc[key];
    return RESULT_OK;
}

} // namespace Common

int ReadConfig(const std::string& key, nlohmann::json& out, const std::string& fileName)
{
    Common::Config& config = Common::Config::GetInstance();
    config.SetFileName(fileName);
    return config.Parse(key, out);
}

int ParseJson(const nlohmann::json& doc, const std::string& key, int& out)
{
    return ParseMember(doc, key, out);
}

int ParseJson(const nlohmann::json& doc, const std::string& key, std::string& out)
{
    return ParseMember(doc, key, out);
}

TimeOutSetting ReadTimeOutSetting(const std::string& key)
{
    TimeOutSetting setting;
    nlohmann::json timeOuts;
    // Quoted with ' as the run log keeps that character.
    const std::string name = "time limit '" + key + "' in the configuration";
    if (ReadConfig("TimeOut", timeOuts, "config.json") != 0 || !timeOuts.is_object() || !timeOuts.contains(key)) {
        setting.problem = "No " + name;
        return setting;
    }
    const nlohmann::json& value = timeOuts.at(key);
    std::string why;
    if (!value.is_number()) {
        why = "is not a number";
    } else if (!value.is_number_integer()) {
        why = "is not written as an integer";
    } else if (value.is_number_unsigned() ? value.get<uint64_t>() > static_cast<uint64_t>(MAX_TIME_OUT_SECONDS)
                                          : value.get<int64_t>() > MAX_TIME_OUT_SECONDS) {
        why = "is more than the longest limit of " + std::to_string(MAX_TIME_OUT_SECONDS) + " seconds";
    } else if (value.get<int64_t>() < 1) {
        why = "is not above 0";
    }
    if (!why.empty()) {
        setting.state = TimeOutState::NOT_VALID;
        setting.problem = "The " + name + " is not valid (" + ShownValue(value) + " " + why + ")";
        return setting;
    }
    setting.state = TimeOutState::SET;
    setting.seconds = value.get<int>();
    return setting;
}

int ConfiguredTimeOut(const std::string& key, int fallback, const std::string& fallbackText)
{
    const TimeOutSetting setting = ReadTimeOutSetting(key);
    if (setting.state == TimeOutState::SET) {
        return setting.seconds;
    }
    const std::string text = setting.problem + ": " + fallbackText;
    TLOG_WARN << text;
    if (setting.state == TimeOutState::NOT_VALID) {
        AddWarning(text);
    }
    return fallback;
}
