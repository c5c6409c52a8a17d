// Text form of the diagnosis result document.
#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

// Writes the document as indented lines: the summary, then per group its
// items with their word, findings and explained error codes. Throws the
// JSON library's exceptions (or std::invalid_argument) when a key is
// missing or holds a value of another kind; what was written stays.
void PrintDiagnosisResult(const nlohmann::json& doc, std::ostream& out);

// Writes "        *** " and the text's words (at most the first 1025), each
// followed by a blank, ten to a line; later lines are indented by 12 blanks.
void PrintWrappedText(const std::string& text, std::ostream& out);
