// The power stress test command ("power", "p"): operator load on every chip
// for a duration while the cards' power, temperature, voltage, health and
// AI-core usage are printed every interval. Text output only; not offered
// on card types 35 to 38.
#pragma once

#include <cstdint>
#include <string>

#include "Cli/CliCmdProc/StressTesting/cli_power_testing_proc.h"
#include "Cli/CliParser/cmd_processor.h"
#include "Component/Capbility/power_records.h"

namespace cliparse {

class CmdPower : public CmdProcessor {
public:
    static CmdPower& GetInstance();
    ~CmdPower() override;

    bool DoCheckOption(const ParsedOptions& options) override;
    void ProcessWithNormalOutput(const ParsedOptions& options) override;
    void ProcessWithJsonOutput(const ParsedOptions& options) override;
    void PrintExample() override;

    static bool DoCheckOptDuration(const ParsedOptions& options);
    static bool DoCheckOptInterval(const ParsedOptions& options);
    static bool DoCheckOptPrintMode(const ParsedOptions& options);
    // Also creates and initialises the device inventory, to refuse int8 on the
    // Corvane A2 training series.
    static bool DoCheckOptExcuteType(const ParsedOptions& options);
    // fp16 or int8.
    static bool DoCheckOptExcuteTypeRange(const std::string& text);

    // {5, refresh} over the options.
    static void GetPrintParam(PowerPrintParam& param, const ParsedOptions& options);
    // {600, 5} over the options; dataType only when "type" is given.
    static void GetTestParam(PowerTestParam& param, const ParsedOptions& options, int32_t& dataType);

private:
    CmdPower();
    void RunTest(const ParsedOptions& options, bool text) const;
};

} // namespace cliparse
