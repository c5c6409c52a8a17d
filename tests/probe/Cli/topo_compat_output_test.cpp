// Output of the topology and compatible commands on hand-made records: the
// edges of the matrix and the tables, and the error report in JSON.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Business/CompatibleCheck/tpb_compatible_check.h"
#include "Cli/CliCmdProc/CompatibleCheck/cli_compatible_check_proc.h"
#include "Cli/CliCmdProc/TopologyCheck/cli_topology_check_proc.h"
#include "Cli/CliCmdProc/cli_output_common.h"
#include "Cli/CliParser/cmd_topo.h"
#include "Common/error_info.h"
#include "captured_stdout.hpp"
#include "probe_test_support.hpp"

namespace {

using probe_cli_test::Captured;

// Prints hand-filled records through the topology and compatible printers and compares what
// reaches standard output. Text is checked by exact prefix or by pieces that must be present or
// absent, and JSON is mostly parsed back and read by member. The command test goes through CmdTopo
// instead, so its result also depends on two process-wide settings: the output format and the
// warnings added so far. Record() builds the one compatibility record, which its test then alters
// before printing it as a table and as JSON.
const std::string LEGEND_HEAD = "\nLegend:\n\n  X    = Self\n";

TEST(TopologyOutput, NoNpu)
{
    // No device is filled in, so the matrix shrinks to its affinity header and the legend. rfind
    // with start 0 can match at position 0 alone, which makes it a prefix test; the rest of the
    // legend is not compared.
    auto info = std::make_unique<TpbTopoInfo>();
    const std::string text = Captured([&] { CliTopoMatrixPrint(info.get()); });
    EXPECT_EQ(text.rfind("        CPU Affinity\n" + LEGEND_HEAD, 0), 0u) << text;

    const std::string doc = Captured([&] { EXPECT_TRUE(CliTopoJsonPrint(info.get())); });
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(doc);
    // One member, and the next line finds it to be the legend: without devices there is no "links"
    // member at all, not an empty one.
    EXPECT_EQ(parsed.at("topology").size(), 1u);
    EXPECT_EQ(parsed.at("topology").at("legend").size(), 5u);
}

TEST(TopologyOutput, IdsNamesAndUnknownRelations)
{
    auto info = std::make_unique<TpbTopoInfo>();
    info->deviceCount = 2;
    // Ids that differ from the indices 0 and 1 show that the labels come from deviceIds. The
    // two-digit id also tests the padding of the label column.
    info->deviceIds[0] = 7;
    info->deviceIds[1] = 12;
    // The diagonal is left unset, yet the matrix shows X there, so a device's relation to itself
    // does not need to be filled in.
    info->linkType[0][1] = info->linkType[1][0] = TPB_TOPO_UNKNOWN;
    snprintf(info->cpuAffinity[0], TPB_TOPO_AFFINITY_SIZE, "0-3");
    snprintf(info->cpuAffinity[1], TPB_TOPO_AFFINITY_SIZE, "4-7");
    const std::string text = Captured([&] { CliTopoMatrixPrint(info.get()); });
    // Each column is 8 characters wide: "UNKNOWN" takes 7 and leaves one blank, and "NPU12" is
    // padded with three.
    EXPECT_EQ(text.rfind("        NPU7    NPU12   CPU Affinity\n"
                         "NPU7     X      UNKNOWN 0-3\n"
                         "NPU12   UNKNOWN  X      4-7\n" +
                             LEGEND_HEAD,
                         0),
              0u)
        << text;

    const std::string doc = Captured([&] { EXPECT_TRUE(CliTopoJsonPrint(info.get())); });
    // ordered_json keeps the members in the order they were written, so the dump below also fixes
    // the column order and the place of cpu_affinity after the relations.
    const nlohmann::ordered_json row = nlohmann::ordered_json::parse(doc).at("topology").at("links").at(1);
    EXPECT_EQ(row.dump(), R"({"NPU12":{"NPU7":"UNKNOWN","NPU12":"X","cpu_affinity":"4-7"}})");
    EXPECT_STREQ(GetLinkTypeName(-1), "UNKNOWN");
    EXPECT_STREQ(GetLinkTypeName(4), "QLNK");
}

TEST(TopologyCommand, FailureInJsonPrintsOnlyTheErrorDocument)
{
    probe_test::ClearLogDirectory();
    AddWarning("a warning of this run");
    SetOutputFormat("json");
    // No device-management library here: the request fails with 19.
    const std::string out = Captured([] {
        auto info = std::make_unique<TpbTopoInfo>();
        EXPECT_FALSE(cliparse::CmdTopo::GetInstance().GetTopoInfo(info.get()));
    });
    // Any text before or after the document would make it unparsable, so this proves that nothing
    // else was printed. It is an ASSERT because parse() below would throw on bad text.
    ASSERT_TRUE(nlohmann::json::accept(out)) << out;
    const nlohmann::json doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc.at("error").at("code"), 19);
    EXPECT_EQ(doc.at("warnings"), nlohmann::json::array({"a warning of this run"}));

    // The format outlives the call, so it has to be set back before the text half. The warning is
    // not added again: printing it in JSON did not take it out of the set.
    SetOutputFormat("normal");
    const std::string text = Captured([] {
        auto info = std::make_unique<TpbTopoInfo>();
        EXPECT_FALSE(cliparse::CmdTopo::GetInstance().GetTopoInfo(info.get()));
    });
    EXPECT_NE(text.find("\n\n\nWarning(s):\n - a warning of this run\n"), std::string::npos) << text;
}

// Builds a record with a driver, a firmware and three packages. The firmware and the middle
// package end up abnormal, so the printers meet a skipped entry both before and between printed
// ones.
std::unique_ptr<TpbCompatibilityInfo> Record()
{
    auto info = std::make_unique<TpbCompatibilityInfo>();
    KeyValueMap driver; // no version known: "NA" fields
    UpdatePackageInfo("npu-driver", driver, TPB_COMPAT_NA, info->driver);
    KeyValueMap firmware = {{"version", "7.1.0"}, {"fullPackageName", "7.1.0"}};
    UpdatePackageInfo("npu-firmware", firmware, TPB_COMPAT_ABNORMAL, info->firmware);
    // The first name has 33 characters against a 20-character name column, to show that a long
    // name pushes the row wider and is not cut.
    const char* names[] = {"a-package-name-longer-than-twenty", "xeng", "xrun"};
    for (const char* name : names) {
        KeyValueMap package = {{"version", "7.0"}, {"innversion", "V1"}};
        UpdatePackageInfo(name, package, TPB_COMPAT_OK, info->packages[info->packageCount++]);
    }
    info->packages[1].status = TPB_COMPAT_ABNORMAL;
    return info;
}

TEST(CompatibleOutput, TableEdges)
{
    auto info = Record();
    info->driver.version[0] = '\0'; // the running version could not be read
    const std::string text = Captured([&] { CliCompatTablePrint(info.get()); });
    // As wide as every regular line of the table, 128 characters before the line break.
    const std::string sep = "+---------------------+-------------------+---------------------------+"
                            "---------------------------+----------------------------+\n";
    // Empty architecture: a blank border and one blank.
    EXPECT_NE(text.find("| Architecture          " + std::string(103, ' ') + "|\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Compatibility Check Result: Incompatible"), std::string::npos);
    EXPECT_NE(text.find("| npu-driver          " + std::string(20, ' ') + "| UNRECOGNIZED PACKAGE      | NA "),
              std::string::npos)
        << text;
    // Status 7 has no name: no firmware row, no second package row, separators kept.
    EXPECT_EQ(text.find("npu-firmware"), std::string::npos);
    EXPECT_EQ(text.find("| xeng"), std::string::npos);
    EXPECT_NE(text.find("| a-package-name-longer-than-twenty| 7.0" + std::string(15, ' ') + "| OK"), std::string::npos)
        << text;
    EXPECT_NE(text.find(sep + sep + "| a-package"), std::string::npos) << text;
    EXPECT_NE(text.find(sep + sep + "| xrun"), std::string::npos) << text;
    // The closing line is 1 + 126 + 1 = 128 characters, and the line break makes 129.
    EXPECT_EQ(text.substr(text.size() - 129), "|" + std::string(126, '=') + "|\n");

    const std::string doc = Captured([&] { EXPECT_TRUE(CliCompatJsonPrint(info.get())); });
    const nlohmann::json parsed = nlohmann::json::parse(doc);
    const nlohmann::json& details = parsed.at("compatibility").at("compatibility_check").at("details");
    ASSERT_EQ(details.size(), 3u);            // driver, and the two packages with a named status
    EXPECT_EQ(details[0].at("status"), "NA"); // the real status, not the table's rule
    EXPECT_EQ(details[0].at("version"), "");
    EXPECT_EQ(parsed.at("compatibility").at("compatibility_check").at("result"), "Incompatible");
    // Checked on the raw text, since parsing would hide the four-space indentation.
    EXPECT_EQ(doc.rfind("{\n    \"compatibility\": {\n        \"compatibility_check\": {\n", 0), 0u) << doc;
}

} // namespace
