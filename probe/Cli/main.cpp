// tamrix-probe: device information, topology, compatibility, bandwidth,
// compute-power and power tests and fault diagnosis for NPU cards.
#include <exception>

#include "Cli/CliParser/cli_parser2.h"
#include "Common/log.h"

int main(int argc, char* argv[])
{
    try {
        cliparse::BuildCommandChain();
        return cliparse::CliParser::GetInstance().Run(argc, argv);
    } catch (const std::exception& error) {
        TLOG_FATAL << "Unexpected exception: " << error.what();
    } catch (...) {
        TLOG_FATAL << "Unexpected exception.";
    }
    return 1;
}
