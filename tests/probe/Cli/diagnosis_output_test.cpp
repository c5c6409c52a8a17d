// The diagnosis command's request and the text form of its result document.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Cli/CliCmdProc/Diagnosis/cli_diagnosis_proc.h"
#include "Cli/CliParser/cmd_diagnosis.h"

using Json = nlohmann::json;

namespace {

// Joins numbered words with single blanks, so Words(3) gives "w1 w2 w3" with no blank at either
// end and a count below one gives an empty string. The numbers let a test see exactly which word a
// line breaks after or the text ends with.
std::string Words(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += (i == 1 ? "w" : " w") + std::to_string(i);
    }
    return text;
}

std::string Wrapped(const std::string& text)
{
    std::ostringstream out;
    PrintWrappedText(text, out);
    return out.str();
}

// Returns whatever reached the stream even when printing threw, so a test can compare the partial
// output as well as the flag. The flag is reset on entry, so one variable can serve several calls.
std::string Printed(const Json& doc, bool& threw)
{
    std::ostringstream out;
    threw = false;
    try {
        PrintDiagnosisResult(doc, out);
    } catch (const std::exception&) {
        threw = true;
    }
    return out.str();
}

// The JSON object keeps its keys sorted, which is why the expected text lists Arch, Mode and Time
// in that order.
const Json SUMMARY = {{"Arch", "x86_64"}, {"Mode", "Corvane 260I Duo"}, {"Time", "20240307-09:05:01"}};
const std::string SUMMARY_TEXT = "Summary: \n"
                                 "    Arch: x86_64\n"
                                 "    Mode: Corvane 260I Duo\n"
                                 "    Time: 20240307-09:05:01\n"
                                 "\n";

// Wraps the items in a document with a single group. The extra pair of braces around the group
// makes DiagnosisItems an array with one object in it. The group's own result, FAIL, does not show
// up in the expected texts.
Json Document(const Json& items)
{
    return {{"DiagnosisItems", {{{"group_name", "Hardware"}, {"group_results", "FAIL"}, {"sub_items", items}}}},
            {"Summary", SUMMARY}};
}

TEST(DiagnosisText, WrappedTextHoldsTenWordsALine)
{
    // Twelve blanks are the width of the first line's lead, eight blanks plus "*** ", so the
    // following lines start under the first word.
    const std::string pad(12, ' ');
    EXPECT_EQ(Wrapped(""), "        *** \n");
    // Tabs, line ends and runs of blanks only separate words, and each word is written with one
    // blank after it, which leaves a blank before the line end.
    EXPECT_EQ(Wrapped("  one\ttwo \n"), "        *** one two \n");
    EXPECT_EQ(Wrapped(Words(25)), "        *** w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 \n" + pad +
                                      "w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 \n" + pad + "w21 w22 w23 w24 w25 \n");
    // Exactly ten words fill one line and must not open an empty second one.
    EXPECT_EQ(Wrapped(Words(10)), "        *** w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 \n");
    const std::string long_text = Wrapped(Words(2000));
    EXPECT_NE(long_text.find(" w1025 \n"), std::string::npos);
    EXPECT_EQ(long_text.find("w1026"), std::string::npos);
}

TEST(DiagnosisText, ItemsFindingsAndErrorCodes)
{
    const Json entry = {
        {"device_id", 1},       {"health", "GENERAL_WARN"},     {"error_code", "0x80e01801"},
        {"description", "HBM"}, {"possible_causes", {"cause"}}, {"suggestion", {"do this", "then that"}}};
    // The same finding without its device: only the Device line drops out of the expected block.
    Json without = entry;
    without.erase("device_id");
    // A finding may be plain text, printed on one line, or an object, printed as a block. The
    // first item has no item_info and prints just its result.
    const Json doc = Document(
        {{{"item_name", "driver"}, {"item_result", "PASS"}},
         {{"item_name", "device"}, {"item_result", "GENERAL_WARN"}, {"item_info", {"Notice: x", entry, without}}}});
    bool threw = false;
    EXPECT_EQ(Printed(doc, threw), SUMMARY_TEXT + "Hardware:\n"
                                                  "    driver: \n"
                                                  "        PASS\n"
                                                  "\n"
                                                  "    device: \n"
                                                  "        GENERAL_WARN\n"
                                                  "        *** Notice: x\n"
                                                  "\n"
                                                  "        Device: 1\n"
                                                  "        Health: GENERAL_WARN\n"
                                                  "        Error_code: 0x80e01801\n"
                                                  "        Possibale_cases:\n"
                                                  "        *** cause \n"
                                                  "        Suggestion:\n"
                                                  "        *** do this \n"
                                                  "        *** then that \n"
                                                  "\n"
                                                  "        Health: GENERAL_WARN\n"
                                                  "        Error_code: 0x80e01801\n"
                                                  "        Possibale_cases:\n"
                                                  "        *** cause \n"
                                                  "        Suggestion:\n"
                                                  "        *** do this \n"
                                                  "        *** then that \n"
                                                  "\n");
    EXPECT_FALSE(threw);
}

TEST(DiagnosisText, AFindingOfAnUnknownKindStopsThePrinting)
{
    bool threw = false;
    // The number 5 is neither text nor an object. Output is written as it goes, so the text before
    // it stays, while the second item is never reached.
    const Json doc = Document({{{"item_name", "driver"}, {"item_result", "FAIL"}, {"item_info", {"first", 5}}},
                               {{"item_name", "kora"}, {"item_result", "PASS"}}});
    EXPECT_EQ(Printed(doc, threw), SUMMARY_TEXT + "Hardware:\n    driver: \n        FAIL\n        *** first\n");
    EXPECT_TRUE(threw);
    // An item with nothing but a name also ends in an exception; only the flag matters here, so
    // the text is dropped.
    Printed(Document({{{"item_name", "driver"}}}), threw);
    EXPECT_TRUE(threw);
}

TEST(DiagnosisRequest, CommaListsAndTheRequest)
{
    using Pieces = std::vector<std::string>;
    // A run of commas counts as one separator, but a comma at either end still yields an empty
    // piece, and blanks are kept as typed.
    EXPECT_EQ(cliparse::CmdDiagnosis::SplitCommaList("0,,1"), Pieces({"0", "1"}));
    EXPECT_EQ(cliparse::CmdDiagnosis::SplitCommaList("0,"), Pieces({"0", ""}));
    EXPECT_EQ(cliparse::CmdDiagnosis::SplitCommaList(",0"), Pieces({"", "0"}));
    EXPECT_EQ(cliparse::CmdDiagnosis::SplitCommaList(""), Pieces({""}));
    EXPECT_EQ(cliparse::CmdDiagnosis::SplitCommaList(" a , b"), Pieces({" a ", " b"}));

    cliparse::CmdDiagnosis& command = cliparse::CmdDiagnosis::GetInstance();
    // The rewriting has to come before the parsing, as it is the step that deals with forms such
    // as -dg and -st.
    const auto parse = [&command](const std::vector<std::string>& args) {
        return command.BuildRequest(command.Parse(command.RewriteShortOptions(args)));
    };
    EXPECT_EQ(parse({"--dg"}), Json());
    // Lists come out sorted and without duplicates. They are sorted as text, so "10" stands before
    // "2". The switch -s is recorded with an empty text, and "+60" stays as typed.
    EXPECT_EQ(
        parse({"-dg", "-i", "hbm,,hbm,driver", "-d", "2,10,2", "-p", "/opt/k", "-r", "/data/out", "-s", "-st", "+60"}),
        Json({{"check_items", {"driver", "hbm"}},
              {"device_ids", {"10", "2"}},
              {"tamrix_path", "/opt/k"},
              {"tamrix_result", "/data/out"},
              {"stress", ""},
              {"stress-time", "+60"}}));
    // A stress time without the stress switch leaves the request null, just like the bare command.
    EXPECT_EQ(parse({"--dg", "--stress-time", "60"}), Json());
}

} // namespace
