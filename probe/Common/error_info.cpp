/*
 * Keeps three pieces of process state behind free functions: an unlocked last-error record, a
 * mutex-guarded set of warning texts and an atomic JSON-output flag. The flag decides whether
 * Notice prints its text or stores it as a warning. Stored warnings leave through a copied
 * snapshot, as a printed list or inside a JSON document.
 */
#include "Common/error_info.h"

#include "Common/immortal.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

std::atomic<bool> JsonOutputChosen{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler reads the JSON output mode");

struct WarningSet {
    std::mutex mutex;
    std::set<std::string> texts;
};

WarningSet& Warnings()
{
    // Never destroyed, so a record logged by a static destructor at exit can still add a warning.
    static Common::Immortal<WarningSet> warnings;
    return warnings.Get();
}

template <typename Json> void AppendWarnings(Json& doc)
{
    const std::set<std::string> texts = GetWarningSet();
    // operator[] creates a missing member, so it is reached only when there is a text to append.
    for (const std::string& text : texts) {
        doc["warnings"].push_back(text);
    }
}

} // namespace

LastErrorInfo& GetLastErrorInfo()
{
    static LastErrorInfo info;
    return info;
}

void SetLastErrorInfo(int code, const std::string& text)
{
    LastErrorInfo& info = GetLastErrorInfo();
    info.code = code;
    info.text = text;
}

void ResetLastErrorInfo()
{
    SetLastErrorInfo(RESULT_NO_ERROR, "");
}

std::set<std::string> GetWarningSet()
{
    WarningSet& warnings = Warnings();
    std::lock_guard<std::mutex> lock(warnings.mutex);
    // The copy is complete before the lock is released, so callers print or append without holding
    // the mutex.
    return warnings.texts;
}

void AddWarning(const std::string& text)
{
    WarningSet& warnings = Warnings();
    std::lock_guard<std::mutex> lock(warnings.mutex);
    warnings.texts.insert(text);
}

void PrintWarnings()
{
    const std::set<std::string> texts = GetWarningSet();
    if (texts.empty()) {
        return;
    }
    printf("\nWarning(s):\n");
    for (const std::string& text : texts) {
        printf(" - %s\n", text.c_str());
    }
}

void SetJsonOutputMode(bool json)
{
    JsonOutputChosen = json;
}

bool JsonOutputMode()
{
    return JsonOutputChosen;
}

void Notice(const std::string& text, const char* end)
{
    if (JsonOutputMode()) {
        // `end` is dropped here, and a repeated notice is kept once.
        AddWarning(text);
        return;
    }
    printf("%s%s", text.c_str(), end);
}

void AddWarningsToJson(nlohmann::json& doc)
{
    AppendWarnings(doc);
}

void AddWarningsToJsonValue(nlohmann::ordered_json& doc)
{
    AppendWarnings(doc);
}
