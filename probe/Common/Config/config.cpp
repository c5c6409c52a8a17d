/*
 * Reads settings from a JSON file that lies one directory above the program's own, and turns them
 * into thresholds and time limits. ReadConfig names the file to the one Config object, whose Parse
 * locates it, reads its text once and parses that text anew for each key. Config keeps the path,
 * the text and the last problem between calls, so SetFileName must come before Parse. The
 * time-limit readers look at that problem afterwards to tell a file that is missing from one that
 * cannot be used.
 */
#include "Common/Config/config.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Common/security_check.h"

namespace {

constexpr size_t EXE_PATH_SIZE = 4096;

// The longest part of a refused value that a message shows.
constexpr size_t SHOWN_VALUE_LENGTH = 40;

const char* const CONFIG_FILE = "config.json";
const char* const TIME_OUT_SECTION = "TimeOut";
const char* const THRESHOLD_SECTION = "ConfigSetting";
const char* const ARCH_AARCH64 = "aarch64";
const char* const ARCH_X86_64 = "x86_64";

// A configured value as JSON writes it (ASCII only), cut when long.
std::string ShownValue(const nlohmann::json& value)
{
    // Bytes that are not valid UTF-8 are replaced, since the default handler would throw while a
    // message is being built.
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
                // Converted into a local first: when get throws, the caller's value stays as it
                // was. A document that is no object, an absent key and a wrong type all end in the
                // same record and result below.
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

// key with its first "aarch64" made "x86_64", or else its first "x86_64"
// made "aarch64"; unchanged when it names neither.
std::string OtherArchitectureKey(std::string key)
{
    // Returns after the first swap, so the second pair cannot turn the key back: "limit_aarch64"
    // becomes "limit_x86_64" and stays so.
    for (const auto& swap : {std::make_pair(ARCH_AARCH64, ARCH_X86_64), std::make_pair(ARCH_X86_64, ARCH_AARCH64)}) {
        const std::string from = swap.first;
        const size_t at = key.find(from);
        if (at != std::string::npos) {
            return key.replace(at, from.size(), swap.second);
        }
    }
    return key;
}

// strtof or strtod over the whole text.
template <typename T> bool WholeNumber(const std::string& text, T (*convert)(const char*, char**), T& value)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // The conversion sets errno only on an error, so an old ERANGE would otherwise be taken for
    // its own.
    errno = 0;
    const T converted = convert(text.c_str(), &end);
    // Refuses text without a number, text with anything after the number, and overflow to
    // infinity. ERANGE alone is not enough to refuse: a value too small for the type also sets it,
    // and is accepted with the result the conversion gives.
    if (end == text.c_str() || *end != '\0' || (errno == ERANGE && std::isinf(converted))) {
        return false;
    }
    value = converted;
    return true;
}

// "line <n>, column <m>" of the character at index `at` of text (the end of
// the text when at is its size).
std::string Position(const std::string& text, size_t at)
{
    const std::string before = text.substr(0, at);
    const size_t lineStart = before.rfind('\n');
    const size_t column = lineStart == std::string::npos ? at + 1 : at - lineStart;
    return "line " + std::to_string(std::count(before.begin(), before.end(), '\n') + 1) + ", column " +
           std::to_string(column);
}

// The one JSON value that text holds (no comments); false with `why` in
// words when it holds none, or more than one.
bool ParseDocument(const std::string& text, nlohmann::json& doc, std::string& why)
{
    try {
        doc = nlohmann::json::parse(text);
        return true;
    } catch (const nlohmann::json::parse_error& error) {
        // The parser stops at the character it could not take; when all in
        // front of it is a whole value, a second value follows the first.
        const size_t at = std::min(static_cast<size_t>(error.byte == 0 ? 0 : error.byte - 1), text.size());
        // For "{} {}" the parser stops at the second brace, byte 4 counted from 1, so at is 3. The
        // text before it, "{} ", is a whole value, and the message names column 4 as the start of
        // the second.
        if (at != 0 && nlohmann::json::accept(text.substr(0, at))) {
            why = "it holds more than one JSON value: the second begins at " + Position(text, at);
        } else {
            why = "it is not valid JSON: the error is at " + Position(text, at);
        }
    } catch (const nlohmann::json::exception&) {
        // Other JSON errors, such as a number out of range, carry no byte position to report.
        why = "it is not valid JSON";
    }
    return false;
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
    // The same name keeps the path and text already held, so repeated reads of one file do not go
    // to the disk again. Another name drops them all, or Parse would answer from the former file.
    if (name == fileName) {
        return;
    }
    fileName = name;
    content.clear();
    path.clear();
    problem.clear();
}

void Config::NameProblem(const std::string& why)
{
    // The text is kept as well as logged, because ReadTimeOutSetting takes it over as the reason
    // in its own result. The path must be set by now, as it is part of the message.
    problem = "The configuration file " + path + " could not be read (" + why + ")";
    TLOG_ERROR << problem;
    AddWarning(problem + ".");
}

int Config::GetPath()
{
    if (!path.empty()) {
        return RESULT_OK;
    }
    char link[EXE_PATH_SIZE] = {0};
    // readlink writes no closing zero; the zeroed buffer and the size less one make sure that the
    // text ends.
    if (readlink("/proc/self/exe", link, sizeof(link) - 1) < 0) {
        return RESULT_GENERAL_FAILURE;
    }
    std::string directory = link;
    const size_t slash = directory.rfind('/');
    if (slash != std::string::npos) {
        directory = directory.substr(0, slash);
        const size_t parentSlash = directory.rfind('/');
        if (parentSlash != std::string::npos) {
            // Two steps up from the program file: "/opt/tool/bin/probe" gives the directory
            // "/opt/tool/bin", whose last slash is kept, so the path is "/opt/tool/" and the file
            // name.
            path = directory.substr(0, parentSlash + 1) + fileName;
            return RESULT_OK;
        }
    }
    TLOG_ERROR << directory;
    return RESULT_UNRESOLVED;
}

int Config::Parse(const std::string& key, nlohmann::json& out)
{
    // Cleared at each call, so that afterwards the problem speaks of this reading only.
    problem.clear();
    const int located = GetPath();
    if (located != RESULT_OK) {
        TLOG_ERROR << "No config file found.";
        return located;
    }
    if (content.empty()) {
        std::string why;
        const int read = ReadFileToString(path, content, &why);
        if (read != RESULT_OK) {
            // With the text empty the next call tries the file again, and no part of a failed
            // reading can be taken for the whole.
            content.clear();
            // A missing file is a missing value of every key: the run log
            // says so (the checks' record), the callers take their defaults.
            if (PathExists(path)) {
                NameProblem(why);
            }
            return read;
        }
    }
    nlohmann::json doc;
    std::string why;
    if (!ParseDocument(content, doc, why)) {
        TLOG_ERROR << "Failed to parse " << key << " in the config file.";
        NameProblem(why);
        return RESULT_CONFIG_INVALID;
    }
    // An empty key asks for the whole document, of whatever JSON type; the object test below
    // applies to named keys only.
    if (key.empty()) {
        out = std::move(doc);
        return RESULT_OK;
    }
    if (!doc.is_object()) {
        TLOG_ERROR << "Failed to parse " << key << " in the config file.";
        NameProblem("it is not a JSON object");
        return RESULT_CONFIG_INVALID;
    }
    // An absent key is not an error here: operator[] adds it to the local document as null, so the
    // caller gets RESULT_OK with a null value and must test for it.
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

int ReadThresholdSetting(const std::string& key, std::string& value)
{
    // Stays null when the section is absent from the file; ParseJson then fails for both keys
    // below, as null is not an object.
    nlohmann::json thresholds;
    const int read = ReadConfig(THRESHOLD_SECTION, thresholds, CONFIG_FILE);
    if (read != 0) {
        return read;
    }
    if (ParseJson(thresholds, key, value) == 0) {
        return 0;
    }
    TLOG_INFO << "Failed to read configuration file information: " << key;
    // The second try takes the same setting under the other architecture's name. A key that names
    // neither architecture is looked up unchanged once more, and the result of this try is the one
    // returned.
    return ParseJson(thresholds, OtherArchitectureKey(key), value);
}

bool ThresholdToFloat(const std::string& text, float& value)
{
    return WholeNumber<float>(text, std::strtof, value);
}

bool ThresholdToDouble(const std::string& text, double& value)
{
    return WholeNumber<double>(text, std::strtod, value);
}

TimeOutSetting ReadTimeOutSetting(const std::string& key)
{
    TimeOutSetting setting;
    nlohmann::json timeOuts;
    // Quoted with ' as the run log keeps that character.
    const std::string name = "time limit '" + key + "' in the configuration";
    // A reference to the shared object, not a copy, so that it shows the problem and path which
    // ReadConfig sets below.
    const Common::Config& config = Common::Config::GetInstance();
    if (ReadConfig(TIME_OUT_SECTION, timeOuts, CONFIG_FILE) != 0) {
        // The reader has named a file that is there but cannot be read.
        setting.state = config.problem.empty() ? TimeOutState::MISSING : TimeOutState::UNREADABLE;
        setting.problem = config.problem.empty() ? "No " + name : config.problem;
        return setting;
    }
    // Null means that the section is absent and goes on to the "No ..." answer below; any other
    // type that is not an object is a mistake in the file and is warned of here.
    if (!timeOuts.is_null() && !timeOuts.is_object()) {
        setting.state = TimeOutState::UNREADABLE;
        setting.problem = std::string("The time limits '") + TIME_OUT_SECTION + "' in the configuration file " +
                          config.path + " are not valid (" + ShownValue(timeOuts) + " is not an object)";
        AddWarning(setting.problem + ".");
        return setting;
    }
    if (!timeOuts.is_object() || !timeOuts.contains(key)) {
        setting.problem = "No " + name;
        return setting;
    }
    const nlohmann::json& value = timeOuts.at(key);
    std::string why;
    if (!value.is_number()) {
        why = "is not a number";
    } else if (!value.is_number_integer()) {
        // The JSON type decides, not the value: 60.0 is held as a floating-point number and is
        // refused, while 60 passes.
        why = "is not written as an integer";
    } else if (value.is_number_unsigned() ? value.get<uint64_t>() > static_cast<uint64_t>(MAX_TIME_OUT_SECONDS)
                                          : value.get<int64_t>() > MAX_TIME_OUT_SECONDS) {
        // An unsigned value is compared as unsigned, because one beyond the int64_t range would
        // not keep its value when read as signed. A negative one such as -5 passes this test and
        // is refused by the next.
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
    // The tests above leave only 1 to MAX_TIME_OUT_SECONDS.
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
    // Only a bad value is warned of here: an unreadable file or section has already added its
    // warning while it was read, and a missing limit is just logged.
    if (setting.state == TimeOutState::NOT_VALID) {
        AddWarning(text);
    }
    return fallback;
}

int ConfiguredTimeLimit(const std::string& key)
{
    // Uses the common default as the fallback and names its seconds in the message, so that the
    // two cannot differ.
    return ConfiguredTimeOut(key, DEFAULT_TIME_OUT_SECONDS, std::to_string(DEFAULT_TIME_OUT_SECONDS) + " s are used.");
}
