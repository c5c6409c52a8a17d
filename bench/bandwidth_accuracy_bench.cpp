// Accuracy of tamrix-probe's bandwidth figures on a simulated machine whose
// copy links have known rates: the H2D, D2H and P2P figures the bandwidth
// service reports, each against the configured rate converted the way the
// probe converts its figures, and the figure of an uncapped host-to-device
// link against a plain memcpy of the same size on this host.
//
// Runs as root in a sandbox (bench/bandwidth-accuracy-bench.sh): it mounts
// the machine's sysfs tree over /sys for the CPU binding and writes the run
// log into the sandbox's /var/log.
//
// The copy links run at 1 GB/s, well below what one CPU of this host copies,
// so that the simulated link and not the host paces every copy; device 1's
// host-to-device link is uncapped.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Middleware/Bandwidth2/bandwidth_runner.h"
#include "Service/bandwidth_service.h"
#include "sandbox.hpp"

namespace {

constexpr double LINK_GBPS = 1;
// The probe's default execute count for one size.
constexpr int LOOPS = 40;
constexpr double TARGET_DEVIATION = 0.05;
constexpr double UNCAPPED_TARGET = 0.90;
constexpr uint32_t MIB = 1048576;

struct Figure {
    std::string test;
    uint32_t size;
    double figure;
    double expected;
};
std::vector<Figure> figures;

// The bench machine: two training modules of the simulator's catalogue.
nlohmann::json BenchMachine()
{
    nlohmann::json machine = nlohmann::json::parse(
        sandbox::ReadFile(std::string(TAMRIX_SIM_MACHINES_DIR) + "/training-740a.json"), nullptr, true, true);
    machine["cards"].erase(machine["cards"].begin() + 2, machine["cards"].end());
    for (const char* link : {"h2d", "d2h", "p2p"}) {
        machine["runtime"]["links"][link] = {{"gbps", LINK_GBPS}, {"latency_us", 2}};
    }
    machine["cards"][1]["chips"][0]["links"] = {{"h2d", {{"gbps", 0}, {"latency_us", 0}}}};
    // Copies on idle streams start when they are queued, as on a device.
    machine["runtime"]["stream_start"] = "launch";
    // The host-device tests bind the process to the first CPU of the
    // devices' node: not CPU 0, where every other bandwidth run on this host
    // binds itself.
    machine["host"]["numa_nodes"] = {{"0", "6-7"}, {"1", "4-5"}};
    return machine;
}

void Check(bool ok, const std::string& what)
{
    if (!ok) {
        std::fprintf(stderr, "bandwidth bench: %s\n", what.c_str());
        std::exit(2);
    }
}

// Points the probe at the machine: libraries, description, sysfs tree.
void UseMachine(const sandbox::TempDir& dir)
{
    const std::string file = dir / "machine.json";
    sandbox::WriteFile(file, BenchMachine().dump(2), 0644);
    const std::string tree = dir / "tree";
    const std::string command =
        std::string(TAMRIX_SIM_FIXTURE_TOOL) + " tree --machine '" + file + "' --out '" + tree + "' >/dev/null";
    Check(std::system(command.c_str()) == 0, "fixture builder failed");
    std::istringstream mounts(sandbox::ReadFile(tree + "/mounts"));
    for (std::string kind, source, target; mounts >> kind >> source >> target;) {
        if (target == "/sys/bus/pci/devices" || target == "/sys/devices/system/node") {
            Check(sandbox::BindMount(source, target), "cannot mount " + target);
        }
    }
    setenv("TAMRIX_SIM_MACHINE", file.c_str(), 1);
    unsetenv("TAMRIX_SIM_TRACE");
    Check(BandwidthCalculator::BandwidthRuntimeInit() == 0, "runtime not ready");
}

TpbTestBandwidthOption OneSize(uint32_t size)
{
    TpbTestBandwidthOption option{};
    option.executeTimes = LOOPS;
    option.rangeMode = BW_ONE_SIZE;
    option.dataSize = size;
    return option;
}

void Report(benchmark::State& state, const std::string& test, uint32_t size, double figure, double expected)
{
    state.counters["figure"] = figure;
    state.counters["expected"] = expected;
    state.counters["ratio"] = figure / expected;
    figures.push_back({test, size, figure, expected});
}

// H2D and D2H through the bandwidth service, as the command runs them.
void HostDevice(benchmark::State& state, bool toDevice, int device)
{
    const auto size = static_cast<uint32_t>(state.range(0));
    const TpbTestBandwidthOption option = OneSize(size);
    double figure = 0;
    for (auto _ : state) {
        auto report = AllocateZeroed<TpbBandwidthReport>();
        Service::BandWidthService service(device, &option);
        const int ret = toDevice ? service.StartH2DTest(report.get()) : service.StartD2HTest(report.get());
        Check(ret == 0, "host-device test failed");
        figure = report->results[0].entries[0].bandwidth;
    }
    return Report(state, toDevice ? "h2d" : "d2h", size, figure, LINK_GBPS);
}

void BM_HostToDevice(benchmark::State& state)
{
    HostDevice(state, true, 0);
}

void BM_DeviceToHost(benchmark::State& state)
{
    HostDevice(state, false, 0);
}

// P2P through the service: 10^6 bytes per second over 1024 on this card
// type, so the configured rate converts to gbps x 1000 / 1024 (twice that
// in both directions).
void BM_PeerToPeer(benchmark::State& state)
{
    const auto size = static_cast<uint32_t>(state.range(0));
    const TpbTestBandwidthOption option = OneSize(size);
    double uni = 0;
    double bi = 0;
    for (auto _ : state) {
        auto report = AllocateZeroed<TpbP2PBandwidthReport>();
        Service::BandWidthService service(0, &option);
        Check(service.StartP2PTest(1, report.get()) == 0, "P2P test failed");
        uni = report->pairs[0].unidirectional.results[0].entries[0].bandwidth;
        bi = report->pairs[0].bidirectional.results[0].entries[0].bandwidth;
    }
    const double converted = LINK_GBPS * 1e9 / 1e6 / 1024;
    Report(state, "p2p uni", size, uni, converted);
    figures.push_back({"p2p bi", size, bi, 2 * converted});
    state.counters["bi_ratio"] = bi / (2 * converted);
}

// The best of LOOPS plain memcpy calls of size bytes between touched
// buffers; with cold, a sweep over more than the last-level cache comes
// before each call, so that the buffers are read from memory as every probe
// copy reads them (its data check streams the copy through a third buffer
// before the next copy).
double MemcpyGigabytesPerSecond(uint32_t size, bool cold)
{
    std::vector<char> from(size, 'a');
    std::vector<char> to(size, 0);
    std::vector<char> sweep(cold ? 64 * MIB : 0, 1);
    double best = 0;
    for (int i = 0; i < LOOPS; ++i) {
        for (size_t at = 0; at < sweep.size(); at += 64) {
            sweep[at] = static_cast<char>(sweep[at] + 1);
        }
        benchmark::ClobberMemory();
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, size / seconds / 1e9);
    }
    return best;
}

// Device 1's host-to-device link is uncapped: the figure is the host's own
// copy speed, to be compared with memcpy (on the CPU the test bound itself to).
void BM_UncappedHostToDevice(benchmark::State& state)
{
    const auto size = static_cast<uint32_t>(state.range(0));
    const TpbTestBandwidthOption option = OneSize(size);
    double figure = 0;
    double copy = 0;
    double hot = 0;
    for (auto _ : state) {
        auto report = AllocateZeroed<TpbBandwidthReport>();
        Service::BandWidthService service(1, &option);
        Check(service.StartH2DTest(report.get()) == 0, "uncapped test failed");
        figure = report->results[0].entries[0].bandwidth;
        copy = MemcpyGigabytesPerSecond(size, true);
        hot = MemcpyGigabytesPerSecond(size, false);
    }
    Report(state, "h2d uncapped vs memcpy", size, figure, copy);
    figures.push_back({"  (memcpy in cache)", size, figure, hot});
    state.counters["hot_ratio"] = figure / hot;
}

void Sizes(benchmark::internal::Benchmark* bench)
{
    for (const uint32_t size : {256 * 1024u, 1 * MIB, 4 * MIB, 16 * MIB, 64 * MIB}) {
        bench->Arg(size);
    }
    bench->Iterations(1)->Unit(benchmark::kMillisecond);
}

// P2P first: the host-device tests bind the process to one CPU for good, as
// they do in the command, which never runs both kinds in one process.
BENCHMARK(BM_PeerToPeer)->Apply(Sizes)->Arg(256 * MIB);
BENCHMARK(BM_HostToDevice)->Apply(Sizes);
BENCHMARK(BM_DeviceToHost)->Apply(Sizes);
BENCHMARK(BM_UncappedHostToDevice)->Apply(Sizes);

// The accuracy table; sizes from 4 MiB on are held to the targets.
int Summary()
{
    int misses = 0;
    std::printf("\n%-24s %10s %12s %12s %8s  %s\n", "test", "size", "figure", "expected", "ratio", "target");
    for (const Figure& f : figures) {
        const double ratio = f.figure / f.expected;
        const bool uncapped = f.test.find("uncapped") != std::string::npos;
        const bool held = f.size >= 4 * MIB && f.test.find("in cache") == std::string::npos;
        const bool ok = uncapped ? ratio >= UNCAPPED_TARGET : std::abs(ratio - 1) <= TARGET_DEVIATION;
        misses += held && !ok ? 1 : 0;
        std::printf("%-24s %10u %12.4f %12.4f %8.4f  %s\n", f.test.c_str(), f.size, f.figure, f.expected, ratio,
                    !held ? "-"
                    : ok  ? "met"
                          : "MISSED");
    }
    return misses == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Check(sandbox::InSandbox() && geteuid() == 0 && std::getenv("LD_LIBRARY_PATH") != nullptr,
          "run me as root in a sandbox with the simulated libraries (bandwidth-accuracy-bench.sh)");
    const sandbox::TempDir dir;
    UseMachine(dir);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return Summary();
}
