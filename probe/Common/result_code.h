// The program result codes of tamrix-probe: the one home of every code a
// function of the probe answers. New code takes its codes from here and
// defines no copies of its own; the device layer's hardware codes
// (0x10000000 upward) are in HardwareManager/hardware_result_code.h.
//
// A command turns a non-zero result into the error-code printer's message
// (Cli/CliCmdProc/cli_output_common.h) and clears the success flag.
#ifndef TAMRIX_PROBE_RESULT_CODE_H
#define TAMRIX_PROBE_RESULT_CODE_H

constexpr int RESULT_OK = 0;
constexpr int RESULT_GENERAL_FAILURE = 2; // generic failure: the reason is in the run log
constexpr int RESULT_BAD_PARAMETER = 3;
constexpr int RESULT_ALLOCATION_FAILED = 4;
constexpr int RESULT_MISSING_OBJECT = 5; // null argument, unknown name or missing record
constexpr int RESULT_BAD_DEVICE_ID = 10;
constexpr int RESULT_DEVICE_ABNORMAL = 11; // device state or information unavailable, no chip found
constexpr int RESULT_BAD_COUNT = 12;       // bad execute times
constexpr int RESULT_UNRESOLVED = 13;      // no directory in the executable path, unknown card type
constexpr int RESULT_BAD_BOARD_ID = 14;
constexpr int RESULT_BAD_DIAGNOSIS_LEVEL = 15;
constexpr int RESULT_COPY_FAILED = 17;          // a text or record does not fit its fixed field
constexpr int RESULT_DRIVER_STATUS_FAILED = 17; // the diagnosis found the driver or firmware not usable
constexpr int RESULT_RUNTIME_INIT_FAILED = 18;
constexpr int RESULT_LIBRARY_NOT_LOADED = 19; // a run-time bound library not (completely) loaded
constexpr int RESULT_BAD_SIZE = 20;           // bad data size
constexpr int RESULT_BAD_PATH = 21;
constexpr int RESULT_NO_PACKAGE = 22;
constexpr int RESULT_FLOPS_COUNT_MISMATCH = 23;
constexpr int RESULT_OPERATOR_FAILED = 25; // an operator kernel's execution failed
constexpr int RESULT_CONFIG_INVALID = 26;  // configuration file unparsable or a value missing
constexpr int RESULT_INCOMPATIBLE = 27;
constexpr int RESULT_NO_ERROR = 28;    // the last-error record holds no error
constexpr int RESULT_INTERRUPTED = 29; // a stop request ended the work before it was complete
constexpr int RESULT_TIMED_OUT = 30;   // a device did not finish its work within its time limit

#endif
