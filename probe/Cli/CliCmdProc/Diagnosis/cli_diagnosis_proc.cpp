/*
 * Writes the diagnosis result document to a stream as indented text. PrintDiagnosisResult walks
 * the summary, the groups and their items, and passes each finding to PrintFinding, which chooses
 * between a plain line and an error-code block whose texts go through PrintWrappedText. Nothing is
 * buffered here, so an exception from a malformed document can leave a partial report.
 */
#include "Cli/CliCmdProc/Diagnosis/cli_diagnosis_proc.h"

#include <sstream>
#include <stdexcept>

#include "Component/Diagnosis/diagnosis_keys.h"

namespace {

constexpr size_t ITEM_INDENT = 4;
constexpr size_t DETAIL_INDENT = 8;
constexpr size_t WRAP_INDENT = 12;
constexpr size_t WORDS_PER_LINE = 10;
constexpr size_t MAX_WORDS = 1025;

std::string Indent(size_t blanks)
{
    return std::string(blanks, ' ');
}

std::string Text(const nlohmann::json& doc, const char* key)
{
    // at() throws on a missing key and get() on a value that is not a string, whereas operator[]
    // on a const document needs the key to exist. That is why optional keys are tested with
    // contains() first.
    return doc.at(key).get<std::string>();
}

void PrintErrorCodeEntry(const nlohmann::json& entry, std::ostream& out)
{
    out << "\n";
    if (entry.contains(DiagnosisKeys::DEVICE_ID)) {
        // dump() accepts a value of any kind, so a numeric id needs no conversion.
        out << Indent(DETAIL_INDENT) << "Device: " << entry[DiagnosisKeys::DEVICE_ID].dump() << "\n";
    }
    out << Indent(DETAIL_INDENT) << "Health: " << Text(entry, DiagnosisKeys::HEALTH) << "\n";
    out << Indent(DETAIL_INDENT) << "Error_code: " << Text(entry, DiagnosisKeys::ERROR_CODE) << "\n";
    out << Indent(DETAIL_INDENT) << "Possibale_cases:"
        << "\n";
    for (const nlohmann::json& cause : entry.at(DiagnosisKeys::POSSIBLE_CAUSES)) {
        PrintWrappedText(cause.get<std::string>(), out);
    }
    out << Indent(DETAIL_INDENT) << "Suggestion:"
        << "\n";
    for (const nlohmann::json& suggestion : entry.at(DiagnosisKeys::SUGGESTION)) {
        PrintWrappedText(suggestion.get<std::string>(), out);
    }
}

void PrintFinding(const nlohmann::json& finding, std::ostream& out)
{
    if (finding.is_string()) {
        out << Indent(DETAIL_INDENT) << "*** " << finding.get<std::string>() << "\n";
        return;
    }
    if (finding.is_object() && finding.contains(DiagnosisKeys::HEALTH)) {
        PrintErrorCodeEntry(finding, out);
        return;
    }
    // Anything but a string or an object with a health key ends the whole report.
    throw std::invalid_argument("unknown finding " + finding.dump());
}

} // namespace

void PrintWrappedText(const std::string& text, std::ostream& out)
{
    std::istringstream words(text);
    out << Indent(DETAIL_INDENT) << "*** ";
    std::string word;
    // Reading by words turns line breaks and runs of blanks into single blanks. A text of 25 words
    // gives lines of 10, 10 and 5; an empty one leaves just the marker.
    for (size_t count = 0; count < MAX_WORDS && words >> word; ++count) {
        if (count != 0 && count % WORDS_PER_LINE == 0) {
            out << "\n" << Indent(WRAP_INDENT);
        }
        out << word << " ";
    }
    out << "\n";
}

void PrintDiagnosisResult(const nlohmann::json& doc, std::ostream& out)
{
    out << "Summary: "
        << "\n";
    // nlohmann::json keeps object keys sorted, so the summary appears in key order, not in
    // insertion order.
    for (const auto& entry : doc.at("Summary").items()) {
        out << Indent(ITEM_INDENT) << entry.key() << ": " << entry.value().get<std::string>() << "\n";
    }
    out << "\n";
    for (const nlohmann::json& group : doc.at("DiagnosisItems")) {
        out << Text(group, "group_name") << ":"
            << "\n";
        for (const nlohmann::json& item : group.at("sub_items")) {
            out << Indent(ITEM_INDENT) << Text(item, DiagnosisKeys::ITEM_NAME) << ": "
                << "\n";
            out << Indent(DETAIL_INDENT) << Text(item, DiagnosisKeys::ITEM_RESULT) << "\n";
            if (item.contains(DiagnosisKeys::ITEM_INFO)) {
                // Reset for every item. Two entries in a row need no extra blank line, because an
                // error-code entry starts with its own line break.
                bool afterEntry = false;
                for (const nlohmann::json& finding : item[DiagnosisKeys::ITEM_INFO]) {
                    // A text after an error-code entry leaves the entry's
                    // block, whose causes and suggestions look alike.
                    if (afterEntry && finding.is_string()) {
                        out << "\n";
                    }
                    PrintFinding(finding, out);
                    afterEntry = finding.is_object();
                }
            }
            out << "\n";
        }
    }
}
