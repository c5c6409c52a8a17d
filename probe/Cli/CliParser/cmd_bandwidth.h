// The bandwidth command ("bandwidth", "bw"): host-to-device, device-to-host,
// device-to-device and peer-to-peer copy bandwidth. On the 520B family only
// the device option is offered and the test is always device to device; on
// the bf16-capable cards the device-to-device test has a fixed size and
// count, so size and execute-times are refused with it.
#pragma once

#include <string>

#include "Cli/CliParser/cmd_processor.h"
#include "Middleware/Bandwidth2/bandwidth_records.h"

namespace cliparse {

class CmdBandwidth : public CmdProcessor {
public:
    static CmdBandwidth& GetInstance();
    ~CmdBandwidth() override;

    bool ShortHelp(const ParsedOptions& options) override;
    bool DoCheckOption(const ParsedOptions& options) override;
    void ProcessWithNormalOutput(const ParsedOptions& options) override;
    void ProcessWithJsonOutput(const ParsedOptions& options) override;
    void PrintExample() override;

    // "d2d" 1, "h2d" 2, "d2h" 3, "p2p" 4, anything else 5 (compared exactly).
    static int GetBandwidthTypeCode(const std::string& type);
    // The parameter record of the parsed options (over the command's defaults).
    void GetTestParam(BandwidthTestParam& param, const ParsedOptions& options) const;
    bool DoCheckTypeAndDevice(const ParsedOptions& options) const;
    bool DoCheckTypeDevicePair(const ParsedOptions& options, int testType) const;
    bool CheckDeviceOptionValues(const ParsedOptions& options) const;
    bool CheckExecuteTimesOptionValue(const ParsedOptions& options) const;
    bool CheckSizeOptionValue(const ParsedOptions& options) const;

    // Type of the machine's first card, read once at construction.
    int cardType;

private:
    CmdBandwidth();
    // Runs the test of the options and reports a failure in the text (true)
    // or JSON format.
    void RunTest(const ParsedOptions& options, bool text) const;
};

} // namespace cliparse
