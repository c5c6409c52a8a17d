// Keys and words of the fault diagnosis, shared by the diagnosis service,
// the item base, every item and the diagnosis output: the JSON keys of an
// item's result and of its error-code entries, the result words, the health
// words, their ranking and the names of the compatibility states.
//
// Words are case-sensitive and compared exactly.
#ifndef TAMRIX_DIAGNOSIS_KEYS_H
#define TAMRIX_DIAGNOSIS_KEYS_H

#include <cstdint>
#include <map>
#include <string>

namespace DiagnosisKeys {

// Keys of an item result.
constexpr const char* ITEM_NAME = "item_name";
constexpr const char* ITEM_RESULT = "item_result";
constexpr const char* ITEM_INFO = "item_info";

// Keys of an error-code entry.
constexpr const char* DEVICE_ID = "device_id";
constexpr const char* HEALTH = "health";
constexpr const char* ERROR_CODE = "error_code";
constexpr const char* DESCRIPTION = "description";
constexpr const char* POSSIBLE_CAUSES = "possible_causes";
constexpr const char* SUGGESTION = "suggestion";

// Result words.
constexpr const char* PASS = "PASS";
constexpr const char* WARN = "WARN";
constexpr const char* FAIL = "FAIL";
constexpr const char* SKIP = "SKIP";
constexpr const char* INFO = "INFO";

// Health words, one per device health code 0..3.
constexpr const char* HEALTH_OK = "HEALTH";
constexpr const char* GENERAL_WARN = "GENERAL_WARN";
constexpr const char* IMPORTANT_WARN = "IMPORTANT_WARN";
constexpr const char* EMERGENCY_WARN = "EMERGENCY_WARN";

// The health word of a health code outside 1..3.
constexpr const char* UNKNOWN_HEALTH = "Unknown";

// The rank of each of the nine words; a higher rank is a worse result:
// SKIP 0, PASS 1, HEALTH 2, WARN 3, GENERAL_WARN 4, IMPORTANT_WARN 5,
// EMERGENCY_WARN 6, INFO 7, FAIL 8. An informational finding outranks every
// warning, and a failure outranks everything, so that no pick hides a FAIL.
const std::map<std::string, int>& ResultRanking();

// The rank of `word`, or -1 for a word outside the ranking.
int ResultRank(const std::string& word);

// True when `word` ranks strictly above `current` (a word outside the
// ranking never does; any ranked word does over one outside it).
bool RanksAbove(const std::string& word, const std::string& current);

// Lower-case names of the compatibility states as the diagnosis reports
// them ("OK", "incompatible system", ..., "abnormal", "unrecognized
// package", "NA" for 0..9).
const std::map<int32_t, std::string>& CompatStatusNames();

} // namespace DiagnosisKeys

#endif
