#include "Component/Capbility/network_health_thread.h"

#include <cerrno>
#include <ctime>

#include "Common/log.h"
#include "Component/Diagnosis/info_collection_diagnosis.h"
#include "HardwareManager/chip.h"

namespace Component {
namespace Capbility {

namespace {

const char* const TRANSMIT_ERRORS = "roce_tx_err_pkt_num:";
const char* const AFTER_TRANSMIT_ERRORS = "roce_cqe_num";
const char* const RECEIVE_CNP = "roce_rx_cnp_pkt_num:";
const char* const AFTER_RECEIVE_CNP = "roce_tx_cnp_pkt_num";

// The text after label up to the character in front of next (to the end
// when next is missing); "" when label is missing.
std::string CutValue(const std::string& output, const std::string& label, const std::string& next)
{
    const size_t found = output.find(label);
    if (found == std::string::npos) {
        return "";
    }
    const size_t start = found + label.size();
    const size_t end = output.find(next, start);
    if (end == std::string::npos) {
        return output.substr(start);
    }
    return end > start ? output.substr(start, end - 1 - start) : "";
}

// Sleeps the whole time, also when a signal wakes the sleep.
void SleepSeconds(unsigned int seconds)
{
    timespec left{static_cast<time_t>(seconds), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

NetworkHealthThread::NetworkHealthThread(int32_t deviceIdValue) : deviceId(deviceIdValue)
{
    located = HardwareManager::GetChipInfoOnCardByDeviceId(deviceId, &cardId, &chipIndex) == 0;
    if (!located) {
        TLOG_ERROR << "Get cardId failed.";
    }
}

NetworkHealthThread::~NetworkHealthThread()
{
    Join();
}

void NetworkHealthThread::Run()
{
    CheckRoceErrorPackets();
    Stop();
}

bool NetworkHealthThread::CutRoceCounters(const std::string& output, std::string& transmitErrors,
                                          std::string& receiveCnp)
{
    transmitErrors.clear();
    receiveCnp.clear();
    if (output.find(TRANSMIT_ERRORS) == std::string::npos) {
        return false;
    }
    transmitErrors = CutValue(output, TRANSMIT_ERRORS, AFTER_TRANSMIT_ERRORS);
    receiveCnp = CutValue(output, RECEIVE_CNP, AFTER_RECEIVE_CNP);
    return true;
}

void NetworkHealthThread::CheckRoceErrorPackets()
{
    if (!located) {
        return;
    }
    const std::string toolDir = GetXcnetToolInstallPath();
    if (!CheckXcnetToolFile(toolDir)) {
        return;
    }
    const std::string first = RunXcnetTool(cardId, toolDir, {"-stat"});
    if (first.empty()) {
        status = ERROR_PACKETS_INCREASE;
        return;
    }
    std::string firstErrors;
    std::string firstCnp;
    (void)CutRoceCounters(first, firstErrors, firstCnp);
    SleepSeconds(ROCE_PROBE_SECONDS);
    const std::string second = RunXcnetTool(cardId, toolDir, {"-stat"});
    if (second.empty()) {
        status = ERROR_PACKETS_INCREASE;
        return;
    }
    std::string secondErrors;
    std::string secondCnp;
    if (CutRoceCounters(second, secondErrors, secondCnp) && (secondErrors != firstErrors || secondCnp != firstCnp)) {
        status = ERROR_PACKETS_INCREASE;
    }
}

} // namespace Capbility
} // namespace Component
