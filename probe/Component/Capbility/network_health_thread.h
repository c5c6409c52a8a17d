// The probe thread of the diagnosis's network item: reads a card's RoCE
// error counters from the network tool twice, three seconds apart, while the
// item runs its other checks, and notes when they moved.
#ifndef TAMRIX_NETWORK_HEALTH_THREAD_H
#define TAMRIX_NETWORK_HEALTH_THREAD_H

#include <cstdint>
#include <string>

#include "Utils/thread.h"

namespace Component {
namespace Capbility {

class NetworkHealthThread : public Utils::Thread {
public:
    // Looks up the device's card id and position ("Get cardId failed." when
    // that fails; the probe then reads nothing). Status starts at 0.
    explicit NetworkHealthThread(int32_t deviceId);
    // Joins the probe.
    ~NetworkHealthThread() override;

    // CheckRoceErrorPackets once, then Stop.
    void Run() override;

    // Runs the tool's "-stat" query twice, ROCE_PROBE_SECONDS apart. Status
    // becomes 12 (ERROR_PACKETS_INCREASE) when a run printed nothing or the
    // second run's transmit-error or receive-CNP text differs from the first
    // one's. Nothing happens when the tool fails its file check.
    void CheckRoceErrorPackets();

    // 0, or 12 after CheckRoceErrorPackets found the counters moving; read it
    // after Join.
    int32_t GetStatus() const { return status; }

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
};

} // namespace Capbility
} // namespace Component

#endif
