// The probe thread of the diagnosis's network item: reads a card's RoCE
// error counters from the network tool twice, three seconds apart, while the
// item runs its other checks, and notes when they moved.
#ifndef TAMRIX_NETWORK_HEALTH_THREAD_H
#define TAMRIX_NETWORK_HEALTH_THREAD_H

#include <chrono>
#include <cstdint>
#include <string>

#include "Component/Diagnosis/info_collection_diagnosis.h"
#include "Utils/thread.h"

namespace Component {
namespace Capbility {

class NetworkHealthThread : public Utils::Thread {
public:
    // Looks up the device's card id and position ("Get cardId failed." when
    // that fails; the probe then reads nothing). Status starts at 0. With
    // boundSeconds not 0 every tool run ends by deadline (see XcnetTool).
    explicit NetworkHealthThread(int32_t deviceId, std::chrono::steady_clock::time_point deadline = {},
                                 unsigned int boundSeconds = 0);
    // Joins the probe.
    ~NetworkHealthThread() override;

    // CheckRoceErrorPackets once, then Stop.
    void Run() override;

    // Runs the tool's "-stat" query twice, ROCE_PROBE_SECONDS apart (a stop
    // request cuts the pause short). Status becomes 12
    // (ERROR_PACKETS_INCREASE) when a run answered with nothing or the
    // second run's transmit-error or receive-CNP text differs from the first
    // one's. A run without an answer ends the probe with status 0 and is
    // kept as its tool failure: the counters were not read. Nothing happens
    // when the tool fails its file check.
    void CheckRoceErrorPackets();

    // 0, or 12 after CheckRoceErrorPackets found the counters moving; read it
    // after Join.
    int32_t GetStatus() const { return status; }
    // The probe's run of the tool that gave no answer (an empty command when
    // every run answered); read it after Join.
    const XcnetFailure& GetToolFailure() const { return toolFailure; }

    // The texts of the two counters in one "-stat" output: after
    // "roce_tx_err_pkt_num:" up to the line break in front of "roce_cqe_num",
    // and after "roce_rx_cnp_pkt_num:" up to the one in front of
    // "roce_tx_cnp_pkt_num" (to the end of the output when the following
    // label is missing). Both empty when the output lacks
    // "roce_tx_err_pkt_num:"; false then.
    static bool CutRoceCounters(const std::string& output, std::string& transmitErrors, std::string& receiveCnp);

    static constexpr unsigned int ROCE_PROBE_SECONDS = 3;

    int32_t deviceId;
    int32_t cardId = -1;
    int32_t chipIndex = -1;

private:
    bool located = false;
    int32_t status = 0;
    std::chrono::steady_clock::time_point deadline;
    unsigned int boundSeconds;
    XcnetFailure toolFailure;
};

} // namespace Capbility
} // namespace Component

#endif
