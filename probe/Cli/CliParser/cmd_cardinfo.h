// The cardinfo command (root only): the firmware component whose versions
// were found, the driver version, and per NPU device that component's static
// version with the device's driver/firmware compatibility verdict, as text
// tables or one JSON document. It lists cards and chips through the card
// objects and asks the device-management library directly for the rest.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Cli/CliParser/cmd_processor.h"

namespace cliparse {

struct CardCompatResult {
    std::string version;
    std::string compatibility;
};

// By device logic id, in increasing order.
using CardCompatResults = std::map<int, CardCompatResult>;

class CmdCardInfo : public CmdProcessor {
public:
    static CmdCardInfo& GetInstance();
    ~CmdCardInfo() override;
    bool DoCheckOption(const ParsedOptions& options) override;
    void ProcessWithNormalOutput(const ParsedOptions& options) override;
    void ProcessWithJsonOutput(const ParsedOptions& options) override;

    // Refuses a caller who is not root, scans the devices and reads the
    // driver version; on any failure prints why, clears the success flag and
    // answers false. Judges the versions against the incompatible ones.
    bool PublicProcess(std::string& driverVersion, CardCompatResults& results, std::vector<std::string>& messages);
    // Tries the components in order until one of them gives versions, and
    // sets componentName to it.
    void GetAllCardInfo(CardCompatResults& results, std::vector<std::string>& messages);
    void PrintCardTables(const std::string& driverVersion, const CardCompatResults& results,
                         const std::vector<std::string>& messages) const;
    void BuildJsonResult(const std::string& driverVersion, const CardCompatResults& results,
                         const std::vector<std::string>& messages) const;
    static void AddCompatibilityRow(nlohmann::json& rows, const std::string& deviceId, const std::string& version,
                                    const std::string& compatibility);

    // The component of the last scan ("" before one found anything).
    std::string componentName;

private:
    CmdCardInfo();
    // One card's chips for one component: 0 when the card's last chip gave a
    // version, else that chip's failure.
    int GetChipInfo(int cardId, size_t chipCount, int componentId, CardCompatResults& results,
                    std::vector<std::string>& messages) const;
};

} // namespace cliparse
