/*
 * Opens the runtime library on first use and binds its functions. The set and reset members are
 * then wrapped, so that successful calls through them update a record kept for each thread.
 * ThreadDevice returns that record, so it knows only of selections made through this binding.
 */
#include "tmc_class.h"

#include "Common/log.h"

namespace {

thread_local int CurrentDeviceOfThread = -1;

// The bound `set` (when bound), recording the device it made current.
void RecordSelections(std::function<int(int)>& set)
{
    // An unbound function stays empty, so that callers can still test for it.
    if (set) {
        set = [bound = std::move(set)](int deviceId) {
            const int ret = bound(deviceId);
            if (ret == 0) {
                CurrentDeviceOfThread = deviceId;
            }
            return ret;
        };
    }
}

// The bound `reset` (when bound), dropping the record of the device it reset.
void RecordResets(std::function<int(int)>& reset)
{
    if (reset) {
        reset = [bound = std::move(reset)](int deviceId) {
            const int ret = bound(deviceId);
            // Resetting another device keeps the record: with 2 current, a reset of 0 leaves 2.
            if (ret == 0 && CurrentDeviceOfThread == deviceId) {
                CurrentDeviceOfThread = -1;
            }
            return ret;
        };
    }
}

} // namespace

TMCClass& TMCClass::GetInstance()
{
    static TMCClass instance;
    return instance;
}

TMCClass::TMCClass() : DLAPIBase("libtamrixcl.so", RTLD_LAZY)
{
    TAMRIX_TMC_FUNCTIONS_0_TO_29(DLAPI_BIND_REQUIRED)
    TAMRIX_TMC_OPTIONAL_FUNCTIONS(DLAPI_BIND_OPTIONAL)
    TAMRIX_TMC_FUNCTIONS_34_TO_38(DLAPI_BIND_REQUIRED)
    RecordSelections(tmcrtSetDevice);
    RecordSelections(tmcrtSetDeviceWithoutTsdVXX);
    RecordResets(tmcrtResetDevice);
    RecordResets(tmcrtResetDeviceWithoutTsdVXX);
}

int TMCClass::ThreadDevice()
{
    return CurrentDeviceOfThread;
}

bool TMCClass::HasExecuteV2(const char* operation) const
{
    if (tmcopExecuteV2) {
        return true;
    }
    TLOG_NAMED(Common::LEVEL_ERROR, operation) << "tmcopExecuteV2 is not available in " << libName << ".";
    return false;
}
