/*
 * Detects moving RoCE counters by querying the network tool twice with a pause between and
 * comparing the counter texts. Run makes one such check and then stops the thread. The constructor
 * looks up the card id that the queries need, and without it the check returns at once. The
 * outcome is left in status and toolFailure, which are written without a lock and so are to be
 * read after the join.
 */
#include "Component/Capbility/network_health_thread.h"

#include <algorithm>
#include <thread>

#include "Common/log.h"
#include "HardwareManager/chip.h"
#include "Utils/stop_request.h"

namespace Component {
namespace Capbility {

namespace {

const char* const TRANSMIT_ERRORS = "roce_tx_err_pkt_num:";
const char* const AFTER_TRANSMIT_ERRORS = "roce_cqe_num";
const char* const RECEIVE_CNP = "roce_rx_cnp_pkt_num:";
const char* const AFTER_RECEIVE_CNP = "roce_tx_cnp_pkt_num";
// How often the pause between the two reads looks at the stop request.
constexpr std::chrono::milliseconds PAUSE_STEP{100};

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
    // The character in front of next, normally a line break, is dropped: in
    // "roce_tx_err_pkt_num:7", a line break and "roce_cqe_num", start is 20 and end is 22, so one
    // character, "7", is kept. When next follows the label directly, end equals start and the
    // unsigned length would wrap, hence the test.
    return end > start ? output.substr(start, end - 1 - start) : "";
}

} // namespace

NetworkHealthThread::NetworkHealthThread(int32_t deviceIdValue, std::chrono::steady_clock::time_point deadlineValue,
                                         unsigned int boundSecondsValue)
    : deviceId(deviceIdValue), deadline(deadlineValue), boundSeconds(boundSecondsValue)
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
    XcnetTool tool(GetXcnetToolInstallPath(), deadline, boundSeconds);
    if (!CheckXcnetToolFile(tool.Dir())) {
        return;
    }
    const XcnetTool::Answer first = tool.Query(cardId, {"-stat"});
    if (!first.answered) {
        toolFailure = tool.FirstFailure();
        return;
    }
    // An answer without any text counts as a finding, unlike a run without an answer, which leaves
    // status at 0.
    if (first.output.empty()) {
        status = ERROR_PACKETS_INCREASE;
        return;
    }
    std::string firstErrors;
    std::string firstCnp;
    (void)CutRoceCounters(first.output, firstErrors, firstCnp);
    Utils::SleepUnlessStopped(std::chrono::seconds(ROCE_PROBE_SECONDS), PAUSE_STEP);
    // Asked even when a stop request cut the pause short, so the two readings may lie closer
    // together than the full pause.
    const XcnetTool::Answer second = tool.Query(cardId, {"-stat"});
    if (!second.answered) {
        toolFailure = tool.FirstFailure();
        return;
    }
    if (second.output.empty()) {
        status = ERROR_PACKETS_INCREASE;
        return;
    }
    std::string secondErrors;
    std::string secondCnp;
    // The values are compared as text, so a counter that went down counts as moved too. A second
    // output without the transmit-error label is not judged.
    if (CutRoceCounters(second.output, secondErrors, secondCnp) &&
        (secondErrors != firstErrors || secondCnp != firstCnp)) {
        status = ERROR_PACKETS_INCREASE;
    }
}

} // namespace Capbility
} // namespace Component
