// Configuration files of tamrix-probe, read from the parent of the directory
// that holds the executable ("config.json", the per-series error-code files).
// A file is read once per file name and parsed again on every call.
// Not thread-safe: call from the thread that runs the command.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace Common {

class Config {
public:
    static Config& GetInstance();

    // A different name drops the cached path and content.
    void SetFileName(const std::string& name);
    // 0 with `path` set; 2 when /proc/self/exe is unreadable; 13 when the
    // executable has no directory above its own.
    int GetPath();
    // 0 with the whole document (empty key) or the top-level member `key`
    // (null when absent); the code of GetPath, 2 when the file is refused or
    // unreadable, 26 when it is not one JSON value or not an object.
    int Parse(const std::string& key, nlohmann::json& out);

    std::string fileName;
    std::string content;
    std::string path;
};

} // namespace Common

// Reads `fileName` beside the executable's parent directory and gives the
// member `key` of it (the whole document for an empty key); see Config::Parse.
int ReadConfig(const std::string& key, nlohmann::json& out, const std::string& fileName);

// 0 with out set when `doc` is an object whose member `key` converts to the
// out type (int: any number, truncated, or a boolean; string: strings only);
// otherwise 26 after logging "Failed to parse <key>", out untouched.
int ParseJson(const nlohmann::json& doc, const std::string& key, int& out);
int ParseJson(const nlohmann::json& doc, const std::string& key, std::string& out);

// How a time limit of config.json's "TimeOut" stands.
enum class TimeOutState {
    SET,       // a number of seconds above 0
    MISSING,   // the file, "TimeOut" or the member cannot be read
    NOT_VALID, // the member is there but not a number above 0 (0, negative, a text)
};

// The seconds of the member `key` of config.json's "TimeOut"; 0 when the
// file or the member cannot be read or the number is not positive. *state,
// when given, tells which.
int ConfiguredTimeOut(const std::string& key, TimeOutState* state = nullptr);

// Why the time limit `key` is not used, for the run log: "No time limit 'key'
// in the configuration" (MISSING) or "The time limit 'key' in the
// configuration is not valid (not a number of seconds above 0)" (NOT_VALID).
std::string TimeOutProblemText(const std::string& key, TimeOutState state);
