// The compute-power command ("flops", "f"): TFLOPS (TOPS for int8) of one
// device, or of every device of its card, for one data type.
#pragma once

#include <cstdint>
#include <string>

#include "Cli/CliParser/cmd_processor.h"
#include "Component/Capbility/flops_records.h"

namespace cliparse {

class CmdFlops : public CmdProcessor {
public:
    static CmdFlops& GetInstance();
    ~CmdFlops() override;

    bool DoCheckOption(const ParsedOptions& options) override;
    void ProcessWithNormalOutput(const ParsedOptions& options) override;
    void ProcessWithJsonOutput(const ParsedOptions& options) override;
    void PrintExample() override;

    bool DoCheckOptDevice(const ParsedOptions& options) const;
    bool DoCheckOptExcuteTimes(const ParsedOptions& options) const;
    static bool DoCheckOptExcuteTimesRange(uint16_t value);
    bool DoCheckOptExcuteType(const ParsedOptions& options) const;
    // fp16, int8, fp32, hf32 or bf16.
    static bool DoCheckOptExcuteTypeRange(const std::string& text);
    // The parameters of the parsed options over InitFlopsTestParam's defaults.
    static void GetTestParam(FlopsTestParam& param, const ParsedOptions& options);

private:
    CmdFlops();
    // Runs the test; a failure clears the success flag (text mode: and
    // prints the warnings).
    void RunTest(const ParsedOptions& options, bool text) const;
};

// Device 0, fp16, and 60 executions, or 10 when the first card is known and
// is not a training card.
void InitFlopsTestParam(FlopsTestParam& param);

} // namespace cliparse
