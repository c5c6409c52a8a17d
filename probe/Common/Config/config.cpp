#include "Common/Config/config.h"

#include <unistd.h>

#include "Common/log.h"
#include "Utils/utils.h"

namespace {

constexpr int CONFIG_OK = 0;
constexpr int CONFIG_READ_FAILED = 2;
constexpr int CONFIG_NO_DIRECTORY = 13;
constexpr int CONFIG_PARSE_FAILED = 26;
constexpr size_t EXE_PATH_SIZE = 4096;

template <typename T>
int ParseMember(const nlohmann::json& doc, const std::string& key, T& out)
{
    if (doc.is_object()) {
        const auto member = doc.find(key);
        if (member != doc.end()) {
            try {
                T value = member->template get<T>();
                out = std::move(value);
                return CONFIG_OK;
            } catch (const nlohmann::json::exception&) {
                // Not convertible: reported below.
            }
        }
    }
    TLOG_NAMED(Common::LEVEL_ERROR, "ParseJson") << "Failed to parse " << key;
    return CONFIG_PARSE_FAILED;
}

}  // namespace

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
        return CONFIG_OK;
    }
    char link[EXE_PATH_SIZE] = {0};
    if (readlink("/proc/self/exe", link, sizeof(link) - 1) < 0) {
        return CONFIG_READ_FAILED;
    }
    std::string directory = link;
    const size_t slash = directory.rfind('/');
    if (slash != std::string::npos) {
        directory = directory.substr(0, slash);
        const size_t parentSlash = directory.rfind('/');
        if (parentSlash != std::string::npos) {
            path = directory.substr(0, parentSlash + 1) + fileName;
            return CONFIG_OK;
        }
    }
    TLOG_ERROR << directory;
    return CONFIG_NO_DIRECTORY;
}

int Config::Parse(const std::string& key, nlohmann::json& out)
{
    const int located = GetPath();
    if (located != CONFIG_OK) {
        TLOG_ERROR << "No config file found.";
        return located;
    }
    if (content.empty()) {
        const int read = ReadFileToString(path, content);
        if (read != CONFIG_OK) {
            content.clear();
            return read;
        }
    }
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(content, nullptr, false, false);
    } catch (...) {
        TLOG_ERROR << "Failed to parse the json format.";
        return CONFIG_PARSE_FAILED;
    }
    if (doc.is_discarded()) {
        TLOG_ERROR << "Failed to parse " << key << " in the config file.";
        return CONFIG_PARSE_FAILED;
    }
    if (key.empty()) {
        out = std::move(doc);
        return CONFIG_OK;
    }
    if (!doc.is_object() && !doc.is_null()) {
        TLOG_ERROR << "Failed to parse " << key << " in the config file.";
        return CONFIG_PARSE_FAILED;
    }
    out = doc[key];
    return CONFIG_OK;
}

}  // namespace Common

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
