// The bandwidth item of the fault diagnosis ("bandwidth"): for every device
// of the item the D2D, D2H and H2D copy bandwidth (D2D only on the 520B
// family), and on training cards the unidirectional and bidirectional P2P
// bandwidth of every ordered pair of the item's devices, each judged against
// a warning and a minimum threshold of "config.json" "ConfigSetting":
//
//   D2D  <fullPrefix>.d2d.bandwidth.{warn,min}
//   D2H  <shortPrefix>.d2h.bandwidth.{warn,min}
//   H2D  <shortPrefix>.h2d.bandwidth.{warn,min}
//   P2P  <cardPrefix>.p2p.{unidirectional,bidirectional}.bandwidth.{warn,min}
//
// shortPrefix is the first card type's short name and the host architecture
// ("260I-Duo-x86_64"); fullPrefix puts the card name in between on the A2
// servers and, on card types 13 and 17, the HBM clock that
// "/usr/local/sbin/chipctl" reports ("960-POD-A2-Tamrix 740 B1-1600-x86_64");
// cardPrefix is the short name of the source device's card and the
// architecture. Thresholds are in GB/s; a figure above the warning threshold
// passes, one above the minimum warns, anything else fails.
//
// A figure that could not be judged (no measurement in the record, the card
// type or the host architecture unreadable, the tool failing its file check
// or giving no answer, a D2D key with the tool's clock missing from the
// configuration) is a finding with the word FAIL, never a measured bandwidth
// of 0 or a silent pass. So is a runtime copy that failed during a
// measurement: the figure of the copies that succeeded is judged as well.
#ifndef TAMRIX_BANDWIDTH_DIAGNOSIS_H
#define TAMRIX_BANDWIDTH_DIAGNOSIS_H

#include <cstdint>
#include <memory>
#include <string>

#include "Component/Diagnosis/common_diagnosis.h"
#include "Component/Memory/computing_bw_info_reporter.h"

namespace Component {
namespace Diagnosis {

// The system tool that reports the HBM clock of the A2 servers.
constexpr const char* CHIPCTL_PATH = "/usr/local/sbin/chipctl";
// Its size bound in MiB.
constexpr size_t CHIPCTL_SIZE_LIMIT_MIB = 10;

// No second device: the check is of one device.
constexpr int32_t NO_PEER_DEVICE = -1;

// One threshold check: the device named in the messages, the test ("d2d",
// "d2h", "h2d", "p2p"), its two configuration keys and, for a pair, its
// destination device, which the messages name after the source.
struct BandwidthCheckItem {
    int32_t deviceId;
    std::string testName;
    std::string warnKey;
    std::string minKey;
    int32_t peerDeviceId = NO_PEER_DEVICE;
};

class BandwidthDiagnosis : public CommonDiagnosis {
public:
    BandwidthDiagnosis() = default;
    ~BandwidthDiagnosis() override = default;

    // Measures and judges every device, then (when every device measured)
    // the pairs. 0; the base's code; the status of the last device (non-zero
    // adds FAIL). A stop request ends the item before the next device or
    // pair.
    int Execute(const nlohmann::json& request, nlohmann::json& result) override;

    // The average of the record's first min(entries, 32) bandwidths; D2D
    // doubled but on bf16-capable and 520B cards. 0 with average set; 2 when
    // the record holds no entry ("bandwidthInfo is abnormal.") or the first
    // card type is unreadable ("Get CardType failed."), average untouched.
    int GetAvgBandwidth(const TpbBandwidthResult& record, bool isD2D, double& average) const;

    // P2P tests and judgement of all ordered pairs, on training cards only.
    void ExecuteP2PBandwidthDiagnosis();

    // Builds the prefixes of the device and checks its three results. 0; 2
    // when a check did not run (its reason recorded).
    int GetBandwidthDiagnosisStatus(int32_t deviceId, int32_t cardType);
    // The D2D check, then (but on the 520B family) D2H and H2D; the status
    // of the H2D check.
    int CheckDeviceBandwidthThresholds(const std::string& shortPrefix, const std::string& fullPrefix,
                                       const ComputingBwInfo& report, int32_t cardType, int32_t deviceId);
    // The unidirectional and (unless bidirectional is false: that mode was
    // not measured) bidirectional checks of the pair last measured, keyed by
    // the source device's card; the last check's status.
    int GetP2PBandwidthDiagnosisStatus(int32_t srcDeviceId, int32_t dstDeviceId, bool bidirectional = true);
    // Average, thresholds, judgement of one result. 0 after a verdict; 2
    // when no verdict was possible (the reason recorded, with FAIL).
    int CheckBandwidthThreshold(const BandwidthCheckItem& item, const TpbBandwidthResult& record);
    // PASS, WARN or FAIL of the average against the two threshold texts. 0;
    // 2 when a text is not a number (FAIL, the text named).
    int JudgeBandwidth(const BandwidthCheckItem& item, const std::string& warnText, const std::string& minText,
                       double average);

    // The HBM clock of the device's card from the system tool. 0 with
    // haveClock telling whether one was read and toolFailure why the tool's
    // run gave no answer ("" when it answered: it ended by itself with
    // status 0); 2 when the tool fails its file check.
    static int ReadHbmClock(int32_t deviceId, std::string& clock, bool& haveClock, std::string& toolFailure);
    // The clock in the tool's output: the text between the first two ':'
    // after "HBM Clock Speed(MHz)" (cut at "HBM Temperature(C)"), without
    // blanks, newlines and tabs. False when there is none.
    static bool ParseHbmClock(const std::string& text, std::string& clock);

    ComputingBwInfo bandwidthReport{};
    ComputingP2PBwInfo p2pBandwidthReport{};
    nlohmann::json itemInfo = nlohmann::json::array();
    std::shared_ptr<ComputingBwInfoReporter> bwReporter;
    std::shared_ptr<ComputingP2PBwInfoReporter> p2pBwReporter;
    // Each single-device test copies one 64 MiB block five times; each P2P
    // test one 32 MiB block three times.
    const int32_t bwLoopCount = 5;
    const int32_t bwDataSize = 0x4000000;
    const int32_t p2pLoopCount = 3;
    const int32_t p2pDataSize = 0x2000000;

private:
    // A record of which copies failed is a finding with FAIL that names the
    // test, the device and the count ("d2d bandwidth diagnosis failed on
    // device 1: 4 of 5 copies failed"). True when there was one.
    bool ReportFailedCopies(const std::string& testName, int32_t deviceId, const TpbBandwidthResult& record);
    // The device, or the test of it, is not judged: the reason and FAIL.
    // A pair names its destination (peerDeviceId) too.
    void NotJudged(const std::string& what, int32_t deviceId, const std::string& reason,
                   int32_t peerDeviceId = NO_PEER_DEVICE);

    // On the cards whose D2D keys carry the HBM clock, what the system tool
    // said of it for the device in hand ("" on other cards): a D2D key that
    // the configuration lacks there leaves the figure not judged.
    std::string hbmClockNote;
};

} // namespace Diagnosis
} // namespace Component

#endif
