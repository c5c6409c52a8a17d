// tamrix-cert: verifies a file against its detached CMS signature with the
// built-in roots and a CRL file, and keeps the local CRL store up to date.
// Every run is recorded in the operation log of the probe's log folder.
#include <csignal>
#include <cstdio>

#include "cert_command.h"
#include "op_log.h"
#include "oplog/oplog.h"

int main(int argc, char *argv[])
{
    // Before anything is opened: no file of the program takes the number of
    // a standard descriptor that the caller closed, where it prints.
    if (oplog::OpenClosedStandardDescriptors() < 0) {
        return 255;
    }
    // A write past the caller's file-size limit fails as one on a full file
    // system does (the line is not written), instead of ending the program.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    if (SetOperationLogParam(CERT_LOG_INFO, "tamrix-cert-operation.log", oplog::LOG_FOLDER, oplog::LOG_FOLDER, 1) !=
        0) {
        std::printf("Set opt log param failed!\n");
        return 255;
    }
    if (LogCommandLine(argc, argv, CERT_CMD_START) != 0) {
        std::printf("The log is abnormal. Check the log status!\n");
        return 255;
    }
    int result = -1;
    try {
        result = RunCommand(argc, argv);
    } catch (...) {
        result = -1;
    }
    (void)LogCommandLine(argc, argv, result == 0 ? 0 : CERT_CMD_FAILED);
    return result == 0 ? 0 : 255;
}
