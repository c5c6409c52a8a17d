/*
 * Backs the shared result words with two constant lookup tables, each built on its first use and
 * then returned by reference. Ranking a word is an exact map lookup, and comparing two words
 * compares their ranks.
 */
#include "Component/Diagnosis/diagnosis_keys.h"

#include "Business/CompatibleCheck/tpb_compat_records.h"

namespace DiagnosisKeys {

const std::map<std::string, int>& ResultRanking()
{
    static const std::map<std::string, int> ranking = {
        {SKIP, 0},           {PASS, 1},           {HEALTH_OK, 2}, {WARN, 3}, {GENERAL_WARN, 4},
        {IMPORTANT_WARN, 5}, {EMERGENCY_WARN, 6}, {INFO, 7},      {FAIL, 8},
    };
    return ranking;
}

int ResultRank(const std::string& word)
{
    const auto found = ResultRanking().find(word);
    // The -1 lies below the lowest rank, 0 of SKIP, so in RanksAbove even SKIP beats an unlisted
    // word, while two unlisted words tie and neither wins.
    return found == ResultRanking().end() ? -1 : found->second;
}

bool RanksAbove(const std::string& word, const std::string& current)
{
    return ResultRank(current) < ResultRank(word);
}

const std::map<int32_t, std::string>& CompatStatusNames()
{
    static const std::map<int32_t, std::string> names = {
        {TPB_COMPAT_OK, "OK"},
        {TPB_COMPAT_INCOMPATIBLE_SYSTEM, "incompatible system"},
        {TPB_COMPAT_INCOMPATIBLE_ARCHITECTURE, "incompatible architecture"},
        {TPB_COMPAT_INCOMPATIBLE_PRODUCT, "incompatible product"},
        {TPB_COMPAT_INCOMPATIBLE_PACKAGE, "incompatible package"},
        {TPB_COMPAT_NOT_INSTALLED, "not installed"},
        {TPB_COMPAT_DEPENDENCIES_UNKNOWN, "dependencies unknown"},
        {TPB_COMPAT_ABNORMAL, "abnormal"},
        {TPB_COMPAT_UNRECOGNIZED_PACKAGE, "unrecognized package"},
        {TPB_COMPAT_NA, "NA"},
    };
    return names;
}

} // namespace DiagnosisKeys
