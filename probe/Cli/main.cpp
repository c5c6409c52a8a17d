// tamrix-probe: device information, topology, compatibility, bandwidth,
// compute-power and power tests and fault diagnosis for NPU cards.
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "Cli/CliParser/cli_parser2.h"
#include "Common/log.h"
#include "Common/program_runner.h"
#include "Utils/bounded_call.h"

namespace {

// Ends the process with `status`, and with it any outside program still
// running (a thread's that the command left behind). While work given up on
// a device has not returned, the platform libraries' exit handlers may wait
// for it for ever: the output is flushed and the process ends without them
// (the logs are written record by record).
int EndProcess(int status)
{
    Common::EndAllPrograms();
    const size_t unfinished = Utils::UnfinishedCalls();
    if (unfinished == 0) {
        return status;
    }
    TLOG_WARN << "The process ends with " << unfinished << " calls on the devices that have not returned.";
    (void)fflush(stdout);
    (void)fflush(stderr);
    _exit(status);
}

} // namespace

int main(int argc, char* argv[])
{
    if (!cliparse::TakeCallerDescriptors()) {
        return 255;
    }
    cliparse::InstallStartHandlers();
    int status = 1;
    try {
        cliparse::BuildCommandChain();
        status = cliparse::CliParser::GetInstance().Run(argc, argv);
    } catch (const std::exception& error) {
        TLOG_FATAL << "Unexpected exception: " << error.what();
    } catch (...) {
        TLOG_FATAL << "Unexpected exception.";
    }
    return EndProcess(status);
}
