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

    // A different name drops the cached path, content and problem.
    void SetFileName(const std::string& name);
    // 0 with `path` set; 2 when /proc/self/exe is unreadable; 13 when the
    // executable has no directory above its own.
    int GetPath();
    // 0 with the whole document (empty key) or the top-level member `key`
    // (null when absent); the code of GetPath, 2 when the file is missing,
    // refused or unreadable, 26 when it is not one JSON value or, with a key,
    // not an object. A file that is there but cannot be taken sets `problem`,
    // which the run log records and the warning set receives ("<problem>."):
    // a command that reads the file names it once in its output.
    int Parse(const std::string& key, nlohmann::json& out);

    std::string fileName;
    std::string content;
    std::string path;
    // Why the file could not be read, for the user: "The configuration file
    // <path> could not be read (<why>)"; empty while it reads or when it does
    // not exist (a missing file is said in the run log only).
    std::string problem;

private:
    // Sets `problem` from `why`, logs it and adds it to the warning set.
    void NameProblem(const std::string& why);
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

// The text of one threshold of config.json's "ConfigSetting". A key that
// names "aarch64" or "x86_64" is tried again with the other architecture.
// 0; ReadConfig's code; 26 when the key is absent or not a text.
int ReadThresholdSetting(const std::string& key, std::string& value);

// The whole text of a threshold as a decimal or hexadecimal floating-point
// number ("40", "39.9", "1e2", "inf"; leading blanks allowed). False for an
// empty text, trailing characters or a value out of range; the output is
// then untouched.
bool ThresholdToFloat(const std::string& text, float& value);
bool ThresholdToDouble(const std::string& text, double& value);

// The longest time limit that config.json's "TimeOut" may set: one week, the
// longest load a command runs (the power test's duration, the HBM stress).
// A limit bounds one kernel, copy, launch or tool run, each far shorter than
// the load it belongs to, and a load ends by its own duration, not by this
// limit; it is also the period of a service's watchdog, which only logs.
constexpr int MAX_TIME_OUT_SECONDS = 604800;

// The limit of a command's waits (a kernel, a copy, a launch) when
// config.json gives none or a value it refuses.
constexpr int DEFAULT_TIME_OUT_SECONDS = 600;

// How a time limit of config.json's "TimeOut" stands.
enum class TimeOutState {
    SET,        // a JSON integer from 1 to MAX_TIME_OUT_SECONDS
    MISSING,    // no file, no "TimeOut" or no such member
    UNREADABLE, // the file cannot be read, or "TimeOut" is no object: named in the warnings as it is read
    NOT_VALID,  // the member is there but is no such integer (0, negative, too large, a fraction, a text, true)
};

struct TimeOutSetting {
    TimeOutState state = TimeOutState::MISSING;
    int seconds = 0; // SET only
    // Why the limit is not used, for the user: "No time limit 'key' in the
    // configuration" (MISSING), the file's Config::problem or "The time
    // limits 'TimeOut' in the configuration file <path> are not valid
    // (<value> is not an object)" (UNREADABLE), or "The time limit 'key' in
    // the configuration is not valid (<value> <why>)" (NOT_VALID); empty
    // when SET.
    std::string problem;
};

// The member `key` of config.json's "TimeOut", read strictly: only a JSON
// integer from 1 to MAX_TIME_OUT_SECONDS is taken, nothing is converted. An
// UNREADABLE file or "TimeOut" joins the warning set (once: the set holds
// each text once).
TimeOutSetting ReadTimeOutSetting(const std::string& key);

// The seconds of the time limit `key`; `fallback` when it is not SET, after a
// warning "<problem>: <fallbackText>" in the run log, and, for a refused
// value, also in the warning set, so that the output says it (text output's
// warnings, JSON "warnings"; an UNREADABLE file or "TimeOut" is there
// already). The reader is the command thread's: call it there.
int ConfiguredTimeOut(const std::string& key, int fallback, const std::string& fallbackText);

// ConfiguredTimeOut with DEFAULT_TIME_OUT_SECONDS: the limit of the waits of
// "Flop", "Power", "BandWidth" and "Diagnosis" ("600 s are used.").
int ConfiguredTimeLimit(const std::string& key);
