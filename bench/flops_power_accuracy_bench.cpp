// Accuracy and cost of tamrix-probe's flops and power figures on simulated
// machines with configured peaks and power figures, one card family per
// process (the simulator reads its machine once):
//
//  - for every data type a family offers, the TFLOPS/TOPS the flops service
//    reports against the figure the flops formula gives for the configured
//    peak (the cube kernels count the operations the formula assumes, so
//    that figure is the cube peak, plus on the bf16-capable cards the vector
//    peak scaled by the formula's vector length over the kernel's), within 1%;
//  - the card power of the power report while the power test loads the
//    chips, against the configured loaded power, and the idle figure before
//    and after the load;
//  - the wall time of one flops run with the command's defaults.
//
// Run as root (`cmake --build <dir> --target flops-power-accuracy-bench`):
// the parent runs itself twice per family (flops, then power) in a sandbox
// whose tmpfs at /opt/tamrix-sim holds the simulated libraries, and prints
// the table.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Business/HardwareCheck/tpb_hardware_check.h"
#include "Component/Capbility/capbility.h"
#include "Component/Capbility/device_realtime_state_reporter.h"
#include "HardwareManager/Application/HardwareInfo/hardware_info.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/chip.h"
#include "Middleware/DynamicLib/tmc_manager.h"
#include "Service/flop_service.h"
#include "sandbox.hpp"
#include "sim_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double TOLERANCE = 0.01;
constexpr int POWER_SECONDS = 4;

struct Family {
    const char* name;
    const char* machine;
    int boardId; // 0: the machine's own
};

const Family FAMILIES[] = {
    {"training 740 A (type 25)", "training-740a", 0},      {"inference 260I Duo (type 33)", "inference-2card", 0},
    {"inference 260I-5210 (type 3)", "inference-5210", 0}, {"480 A2 / 520B (type 2)", "a2-480", 0},
    {"A2 training 740 B1 (type 13)", "a2-server", 0},      {"260I A2 (type 34)", "a2-server", 164},
};

const char* const TYPE_NAMES[] = {"fp16", "bf16", "int8", "fp32", "hf32"};

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The configured peak (TFLOPS) of a kernel of data type `kind`, or of the
// vector kernel when vector is set (its own peak when configured).
double Peak(const nlohmann::json& peaks, const std::string& kind, bool vector)
{
    if (vector && peaks.contains("vector_" + kind)) {
        return peaks["vector_" + kind].get<double>();
    }
    return peaks[kind].get<double>();
}

// What the formula gives for the configured peaks.
double ExpectedFigure(const nlohmann::json& peaks, uint32_t dataType, bool bf16Capable)
{
    const bool wide = dataType == TPB_DATA_TYPE_FP32 || dataType == TPB_DATA_TYPE_HF32;
    // bf16 runs the fp16 kernels.
    const std::string cubeKind = dataType == TPB_DATA_TYPE_BF16 ? "fp16" : TYPE_NAMES[dataType];
    double figure = Peak(peaks, cubeKind, false);
    if (bf16Capable) {
        // int8 has no vector kernel: that pass runs fp16. The formula counts
        // 16380 elements for bf16, fp32 and hf32, 32760 otherwise; the
        // vector kernels hold 32760 (fp16) and 16380 (fp32) elements.
        const double formulaLength = dataType == TPB_DATA_TYPE_BF16 || wide ? 16380 : 32760;
        const double kernelLength = wide ? 16380 : 32760;
        figure += Peak(peaks, wide ? "fp32" : "fp16", true) * formulaLength / kernelLength;
    }
    return figure;
}

// The power report of the first card, now.
float CardPower(const std::vector<HardwareManager::Card>& cards)
{
    Component::Capbility::DeviceRealTimeStateReporter reporter(cards);
    const auto report = std::make_unique<TpbPowerReport>();
    return reporter.GeneratePowerReport(*report) == 0 ? report->cards[0].power : -1.0f;
}

float& LoadedPower()
{
    static float power = 0;
    return power;
}

void KeepLoadedPower(const void* report)
{
    const float power = static_cast<const TpbPowerReport*>(report)->cards[0].power;
    LoadedPower() = power > LoadedPower() ? power : LoadedPower();
}

// The family's machine, started: 0, or 1 after saying why not.
int StartFamily(const Family& family, nlohmann::json& machine)
{
    machine = nlohmann::json::parse(
        sandbox::ReadFile(std::string(TAMRIX_SIM_MACHINES_DIR) + "/" + family.machine + ".json"), nullptr, true, true);
    machine["cards"].erase(machine["cards"].begin() + 1, machine["cards"].end());
    if (family.boardId != 0) {
        machine["defaults"]["board_id"] = family.boardId;
    }
    sim_test::UseMachine(machine);
    setenv("TAMRIX_OPP_PATH", TAMRIX_SIM_OPP_DIR, 1);
    if (TmcManager::Initialize(TmcManager::InitializedFlag()) != 0 ||
        HardwareManager::HardwareInfo::GetInstance() != 0 || HardwareManager::HardwareInfoInstance->Init() != 0) {
        std::printf("%-30s  the machine does not start\n", family.name);
        return 1;
    }
    return 0;
}

// The flops figures of one family, in its own process: prints its rows,
// returns 0 when every figure is within the tolerance.
int RunFlops(const Family& family)
{
    nlohmann::json machine;
    if (StartFamily(family, machine) != 0) {
        return 1;
    }
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    (void)HardwareManager::GetFirstCardType(&cardType);
    const bool bf16Capable = IsBf16CapableCardType(cardType);
    const nlohmann::json& peaks = machine["runtime"]["peak_tflops"];
    std::vector<int> onCard;
    (void)HardwareManager::GetDevicesOnCardByDeviceId(0, &onCard);
    const double devices = static_cast<double>(onCard.size());
    int failures = 0;

    // The wall time of one run with the command's defaults.
    const int32_t defaultExecuteTimes = IsTrainingCardType(cardType) ? 60 : 10;
    for (uint32_t dataType = 0; dataType < 5; ++dataType) {
        const bool wide = dataType != TPB_DATA_TYPE_FP16 && dataType != TPB_DATA_TYPE_INT8;
        if (wide && !bf16Capable) {
            continue;
        }
        Service::FlopService service(0, defaultExecuteTimes, static_cast<int32_t>(dataType));
        TpbFlopsResult result{};
        const Clock::time_point start = Clock::now();
        const int ret = service.StartFlopTest(result);
        const double seconds = Seconds(start);
        // Outside the training cards every device of the card is measured and summed.
        const double expected =
            ExpectedFigure(peaks, dataType, bf16Capable) * (IsTrainingCardType(cardType) ? 1 : devices);
        const double deviation = (result.flops - expected) / expected;
        const bool ok = ret == 0 && std::fabs(deviation) <= TOLERANCE;
        failures += ok ? 0 : 1;
        std::printf("%-30s %-5s device %-6s reported %10.3f  expected %10.3f  deviation %+7.3f%%  %6.2f s%s\n",
                    family.name, TYPE_NAMES[dataType], result.deviceId.c_str(), result.flops, expected, deviation * 100,
                    seconds, ok ? "" : "  OUT OF TOLERANCE");
    }

    TmcManager::DeInitialize();
    return failures == 0 ? 0 : 1;
}

// The power figures of one family, in its own process (the operator runner
// registers each kernel once per process).
int RunPower(const Family& family)
{
    nlohmann::json machine;
    if (StartFamily(family, machine) != 0) {
        return 1;
    }
    std::vector<HardwareManager::Card> cards;
    (void)HardwareManager::ListCardObjects(&cards);
    const float idleBefore = CardPower(cards);
    const PowerTestParam params{POWER_SECONDS, 1};
    const int ret = TestAiPower(-1, &params, KeepLoadedPower, {600, 0, POWER_PRINT_HISTORY});
    const float idleAfter = CardPower(cards);
    const nlohmann::json& defaults = machine["defaults"];
    const nlohmann::json& card = machine["cards"][0];
    // A card's power: the card's MCU reading, or the chip's on the training
    // modules; loaded: the configured busy reading (default: doubled).
    const bool chipPower = !card.contains("mcu_power");
    const double idle = (chipPower ? defaults["power"] : card["mcu_power"]).get<double>() / 10;
    double loaded = idle * 2;
    if (chipPower && defaults.contains("busy") && defaults["busy"].contains("power")) {
        loaded = defaults["busy"]["power"].get<double>() / 10;
    } else if (!chipPower && card.contains("busy_mcu_power")) {
        loaded = card["busy_mcu_power"].get<double>() / 10;
    }
    const bool ok = ret == 0 && std::fabs(LoadedPower() - loaded) < 0.05 && std::fabs(idleBefore - idle) < 0.05 &&
                    std::fabs(idleAfter - idle) < 0.05;
    std::printf("%-30s power idle before %7.1f W  loaded %7.1f W (configured %7.1f W)  idle after %7.1f W "
                "(configured %7.1f W)%s\n",
                family.name, idleBefore, LoadedPower(), loaded, idleAfter, idle, ok ? "" : "  MISMATCH");
    TmcManager::DeInitialize();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && std::string(argv[1]) == "--flops") {
        return RunFlops(FAMILIES[std::atoi(argv[2])]);
    }
    if (argc == 3 && std::string(argv[1]) == "--power") {
        return RunPower(FAMILIES[std::atoi(argv[2])]);
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s (as root)\n", argv[0]);
        return 2;
    }
    char self[4096] = {0};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) {
        return 2;
    }
    int status = 0;
    for (size_t i = 0; i < sizeof(FAMILIES) / sizeof(FAMILIES[0]); ++i) {
        sandbox::Options options;
        options.Tmpfs(sim_test::SIM_DIR).Env(std::string("LD_LIBRARY_PATH=") + sim_test::SIM_DIR);
        for (const char* part : {"--flops", "--power"}) {
            const sandbox::Result r = sandbox::Run(options, {self, part, std::to_string(i)});
            std::printf("%s", r.out.c_str());
            std::fflush(stdout);
            status |= r.status;
        }
    }
    return status == 0 ? 0 : 1;
}
