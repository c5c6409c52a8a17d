/*
 * Prints the relations between the NPUs of a topology record, either as a text matrix or as a JSON
 * document. Both forms walk the same square of linkType codes, name each code through
 * GetLinkTypeName and take their explanations from the one LEGEND table. The number of rows and
 * columns comes from ListedCount, so the two forms list the same devices.
 */
#include "Cli/CliCmdProc/TopologyCheck/cli_topology_check_proc.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "Cli/CliCmdProc/cli_output_common.h"
#include "Common/error_info.h"
#include "HardwareManager/DriverAdapters/adapter_helpers.h"
#include "Utils/utils.h"

namespace {

// The text form prints line followed by text; the JSON form uses key and text.
struct LegendEntry {
    const char* key;
    const char* line; // the text form's line, key padded
    const char* text;
};

const LegendEntry LEGEND[] = {
    {"X", "  X    = ", "Self"},
    {"SYS", "  SYS  = ", "Path traversing PCIe and NUMA nodes. Nodes are connected through SMP, such as QPI, UPI."},
    {"PHB", "  PHB  = ", "Path traversing PCIe and the PCIe host bridge of a CPU."},
    {"PIX", "  PIX  = ", "Path traversing PCIe and a PCIe switch."},
    {"QLNK", "  QLNK = ", "Connection traversing QLNK."},
};

uint32_t ListedCount(const TpbTopoInfo* info)
{
    // Caps the count at MAX_DEVICES, which bounds every index into deviceIds, linkType and
    // cpuAffinity.
    return std::min<uint32_t>(info->deviceCount, HardwareManager::MAX_DEVICES);
}

std::string NpuKey(int32_t deviceId)
{
    return "NPU" + std::to_string(deviceId);
}

} // namespace

const char* GetLinkTypeName(int code)
{
    // The position in the array is the relation code, so the order must not change. The blank in "
    // X" only serves the matrix; the JSON form removes it.
    static const char* const NAMES[] = {" X", "SYS", "PHB", "PIX", "QLNK"};
    if (code < 0 || code >= static_cast<int>(sizeof(NAMES) / sizeof(NAMES[0]))) {
        return "UNKNOWN";
    }
    return NAMES[code];
}

void PrintTopoLegend()
{
    printf("Legend:\n");
    printf("\n");
    for (const LegendEntry& entry : LEGEND) {
        printf("%s%s\n", entry.line, entry.text);
    }
}

void CliTopoMatrixPrint(const TpbTopoInfo* info)
{
    const uint32_t n = ListedCount(info);
    // Eight blanks stand above the row names. "NPU%-5d" and "%-8s" are also eight wide ("NPU3"
    // gets four blanks), which keeps the columns aligned.
    printf("        ");
    for (uint32_t c = 0; c < n; ++c) {
        printf("NPU%-5d", info->deviceIds[c]);
    }
    printf("CPU Affinity\n");
    for (uint32_t r = 0; r < n; ++r) {
        printf("NPU%-5d", info->deviceIds[r]);
        for (uint32_t c = 0; c < n; ++c) {
            printf("%-8s", GetLinkTypeName(info->linkType[r][c]));
        }
        printf("%s\n", HardwareManager::TextField(info->cpuAffinity[r]).c_str());
    }
    printf("\n");
    PrintTopoLegend();
}

bool CliTopoJsonPrint(const TpbTopoInfo* info)
{
    nlohmann::ordered_json doc;
    nlohmann::ordered_json legend;
    for (const LegendEntry& entry : LEGEND) {
        legend[entry.key] = entry.text;
    }
    const uint32_t n = ListedCount(info);
    for (uint32_t r = 0; r < n; ++r) {
        nlohmann::ordered_json row;
        for (uint32_t c = 0; c < n; ++c) {
            const std::string name = GetLinkTypeName(info->linkType[r][c]);
            // Without this the value would not match the legend key "X".
            row[NpuKey(info->deviceIds[c])] = (name == " X") ? "X" : name;
        }
        row["cpu_affinity"] = HardwareManager::TextField(info->cpuAffinity[r]);
        nlohmann::ordered_json element;
        element[NpuKey(info->deviceIds[r])] = std::move(row);
        // The first push_back creates "topology" and "links", so with no devices the document has
        // a legend but no "links". Adding the legend afterwards puts it behind the links.
        doc["topology"]["links"].push_back(std::move(element));
    }
    doc["topology"]["legend"] = std::move(legend);
    AddWarningsToJsonValue(doc);
    // If serialising gave an empty text, PrintJsonText writes the error document instead and
    // returns false.
    const bool printed = PrintJsonText(SecurityDumpValue(doc, cliparse::JSON_INDENT));
    fflush(stdout);
    return printed;
}
