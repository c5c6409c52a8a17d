// safestr against the C library, side by side in one run.
//
// Every safestr benchmark "<fn>_s/..." has a C library twin "<fn>/..." with
// the same arguments; after the run a table lists each pair and the ratio
// safestr time / C library time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "safestr.h"

namespace {

// Largest copy, 1 MiB, which MemArgs's doubling loop reaches exactly (128 x 2^13). The _s memory
// calls also get it as their destination size, so no requested count exceeds the bound.
constexpr size_t kMaxSize = 1 << 20;

struct Buffers {
    // Filling both vectors writes to their pages before timing starts, so first-touch page faults
    // stay out of the measured loops.
    std::vector<char> src = std::vector<char>(kMaxSize + 64, 'a');
    std::vector<char> dst = std::vector<char>(kMaxSize + 64, 'b');
    // Offsets from a 64-byte boundary: aligned copies use 0, misaligned ones
    // shift the source by 1 and the destination by 3.
    char* Src(bool misaligned) { return Align(src.data()) + (misaligned ? 1 : 0); }
    // The two shifts differ, so a misaligned pair is also misaligned relative to each other:
    // advancing both pointers by the same few bytes cannot align both.
    char* Dst(bool misaligned) { return Align(dst.data()) + (misaligned ? 3 : 0); }
    static char* Align(char* p)
    {
        // Adding 63 and clearing the low six bits rounds up to a multiple of 64: 0x1010 becomes
        // 0x1040, and 0x1040 stays as it is.
        return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t{63});
    }
};

Buffers& Bufs()
{
    // Built on the first call, which a benchmark makes before its timed loop, and then shared, so
    // both twins of a pair work on the same addresses. Contents left by one benchmark are seen by
    // the next.
    static Buffers b;
    return b;
}

void MemArgs(benchmark::internal::Benchmark* b)
{
    for (int misaligned = 0; misaligned < 2; ++misaligned) {
        // The small sizes sit on and around powers of two, where copy routines tend to switch
        // strategy; 0 times the bare call. With the 14 doublings below, that is 30 sizes, or 60
        // runs per benchmark with both alignments.
        for (int n : {0, 1, 2, 3, 4, 7, 8, 12, 15, 16, 24, 31, 32, 48, 63, 64})
            b->Args({n, misaligned});
        for (int n = 128; n <= static_cast<int>(kMaxSize); n *= 2)
            b->Args({n, misaligned});
    }
    // These names become part of the run's name, as in "/size:8/misaligned:0". LibcTwin carries
    // that part over unchanged, so both twins must be registered with the same argument function.
    b->ArgNames({"size", "misaligned"});
}

void StrArgs(benchmark::internal::Benchmark* b)
{
    for (int misaligned = 0; misaligned < 2; ++misaligned)
        for (int n : {0, 1, 7, 15, 16, 31, 32, 63, 64, 128, 256, 512, 1024, 4096, 65536})
            b->Args({n, misaligned});
    b->ArgNames({"len", "misaligned"});
}

// Taking the copy as a template parameter lets the compiler inline the lambda, so the loop times
// the library call and not an indirect call around it. The arguments are read in the order MemArgs
// gives them: size, then alignment.
template <typename F> void RunCopy(benchmark::State& state, F copy)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const bool mis = state.range(1) != 0;
    char* d = Bufs().Dst(mis);
    const char* s = Bufs().Src(mis);
    for (auto _ : state) {
        copy(d, s, n);
        benchmark::DoNotOptimize(d);
        // Together with DoNotOptimize(d), this makes the compiler assume the destination is read,
        // so it cannot drop the copy as a dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_memcpy(benchmark::State& st)
{
    RunCopy(st, [](char* d, const char* s, size_t n) { memcpy(d, s, n); });
}
void BM_memcpy_s(benchmark::State& st)
{
    RunCopy(st, [](char* d, const char* s, size_t n) { memcpy_s(d, kMaxSize, s, n); });
}
void BM_memmove(benchmark::State& st)
{
    // Source and destination are separate vectors, so this times memmove without overlap.
    RunCopy(st, [](char* d, const char* s, size_t n) { memmove(d, s, n); });
}
void BM_memmove_s(benchmark::State& st)
{
    RunCopy(st, [](char* d, const char* s, size_t n) { memmove_s(d, kMaxSize, s, n); });
}
void BM_memset(benchmark::State& st)
{
    // The source is ignored; RunCopy is reused so that fills share the sizes, alignments and byte
    // counts of the copies.
    RunCopy(st, [](char* d, const char*, size_t n) { memset(d, 'x', n); });
}
void BM_memset_s(benchmark::State& st)
{
    RunCopy(st, [](char* d, const char*, size_t n) { memset_s(d, kMaxSize, 'x', n); });
}
BENCHMARK(BM_memcpy)->Apply(MemArgs);
BENCHMARK(BM_memcpy_s)->Apply(MemArgs);
BENCHMARK(BM_memmove)->Apply(MemArgs);
BENCHMARK(BM_memmove_s)->Apply(MemArgs);
BENCHMARK(BM_memset)->Apply(MemArgs);
BENCHMARK(BM_memset_s)->Apply(MemArgs);

// String copies: the source holds len characters and its terminator.
template <typename F> void RunString(benchmark::State& state, F copy)
{
    const size_t len = static_cast<size_t>(state.range(0));
    const bool mis = state.range(1) != 0;
    char* d = Bufs().Dst(mis);
    char* s = Bufs().Src(mis);
    // Done once per run, outside the timing. The strcat bodies leave these 16 bytes intact, while
    // the copying bodies overwrite them from d[0].
    std::memset(d, 'p', 16); // strcat appends after these 16 characters
    std::memset(s, 'k', len);
    s[len] = '\0';
    for (auto _ : state) {
        copy(d, s, len);
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
    }
    // Takes the terminator out again, so the shared source holds no stray NUL for later
    // benchmarks.
    s[len] = 'a';
    // The terminator counts as a copied byte, so length 0 still reports one byte per call. The 16
    // characters strcat scans first are not counted.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len + 1));
}

// Destination size for the _s string calls. The longest case, an append of 65536 characters after
// 16 with a terminator, needs 65553 bytes, so the calls stay on their success path.
const size_t kStrRoom = 70000;

void BM_strcpy(benchmark::State& st)
{
    RunString(st, [](char* d, const char* s, size_t) { strcpy(d, s); });
}
void BM_strcpy_s(benchmark::State& st)
{
    RunString(st, [](char* d, const char* s, size_t) { strcpy_s(d, kStrRoom, s); });
}
void BM_strncpy(benchmark::State& st)
{
    // strncpy pads to the count: give it exactly the string's length, then terminate.
    RunString(st, [](char* d, const char* s, size_t n) {
        strncpy(d, s, n);
        // With a count equal to the length, strncpy writes no terminator. The store is timed too,
        // because strncpy_s terminates the result itself.
        d[n] = '\0';
    });
}
void BM_strncpy_s(benchmark::State& st)
{
    RunString(st, [](char* d, const char* s, size_t n) { strncpy_s(d, kStrRoom, s, n); });
}
// Appends to a destination that holds 16 characters.
void BM_strcat(benchmark::State& st)
{
    RunString(st, [](char* d, const char* s, size_t) {
        // Cuts the destination back to 16 characters on each iteration. Without it the appends
        // would pile up: at length 4096 the 18th would end at 73744, past kStrRoom.
        d[16] = '\0';
        strcat(d, s);
    });
}
void BM_strcat_s(benchmark::State& st)
{
    RunString(st, [](char* d, const char* s, size_t) {
        d[16] = '\0';
        strcat_s(d, kStrRoom, s);
    });
}
BENCHMARK(BM_strcpy)->Apply(StrArgs);
BENCHMARK(BM_strcpy_s)->Apply(StrArgs);
BENCHMARK(BM_strncpy)->Apply(StrArgs);
BENCHMARK(BM_strncpy_s)->Apply(StrArgs);
BENCHMARK(BM_strcat)->Apply(StrArgs);
BENCHMARK(BM_strcat_s)->Apply(StrArgs);

// Formatted output with the common formats.
#define FORMAT_PAIR(label, fmt, ...)                                                                                   \
    void BM_snprintf_##label(benchmark::State& st)                                                                     \
    {                                                                                                                  \
        char buf[128];                                                                                                 \
        for (auto _ : st) {                                                                                            \
            benchmark::DoNotOptimize(snprintf(buf, sizeof buf, fmt, __VA_ARGS__));                                     \
            benchmark::ClobberMemory();                                                                                \
        }                                                                                                              \
    }                                                                                                                  \
    void BM_snprintf_s_##label(benchmark::State& st)                                                                   \
    {                                                                                                                  \
        char buf[128];                                                                                                 \
        for (auto _ : st) {                                                                                            \
            benchmark::DoNotOptimize(snprintf_s(buf, sizeof buf, sizeof buf - 1, fmt, __VA_ARGS__));                   \
            benchmark::ClobberMemory();                                                                                \
        }                                                                                                              \
    }                                                                                                                  \
    BENCHMARK(BM_snprintf_##label);                                                                                    \
    BENCHMARK(BM_snprintf_s_##label);

// Volatile forces a fresh read on every iteration, so the compiler cannot work out the formatted
// text in advance from known arguments.
volatile int g_int = -123456;
// Above the largest 32-bit int, so it needs the unsigned conversions; its ten digits exactly fill
// the %10u field.
volatile unsigned g_uint = 4000000000u;
volatile double g_double = 3.14159265;
// The pointer is volatile, not the characters. The text has 13 characters, so %-20s adds 7 spaces.
const char* volatile g_str = "a device name";

// Each use defines and registers a pair, here BM_snprintf_d and BM_snprintf_s_d. The label must
// follow "_s_" in the safestr name, since LibcTwin finds the twin that way.
FORMAT_PAIR(d, "%d", g_int)
FORMAT_PAIR(s, "%s", g_str)
FORMAT_PAIR(padded, "%-20s|%10u", g_str, g_uint)
FORMAT_PAIR(hex, "%08x", g_uint)
FORMAT_PAIR(float, "%.2f", g_double)

// Formatted input.
#define SCAN_PAIR(label, input, fmt, T)                                                                                \
    void BM_sscanf_##label(benchmark::State& st)                                                                       \
    {                                                                                                                  \
        T v{};                                                                                                         \
        for (auto _ : st) {                                                                                            \
            benchmark::DoNotOptimize(sscanf(input, fmt, &v));                                                          \
            benchmark::DoNotOptimize(v);                                                                               \
        }                                                                                                              \
    }                                                                                                                  \
    void BM_sscanf_s_##label(benchmark::State& st)                                                                     \
    {                                                                                                                  \
        T v{};                                                                                                         \
        for (auto _ : st) {                                                                                            \
            benchmark::DoNotOptimize(sscanf_s(input, fmt, &v));                                                        \
            benchmark::DoNotOptimize(v);                                                                               \
        }                                                                                                              \
    }                                                                                                                  \
    BENCHMARK(BM_sscanf_##label);                                                                                      \
    BENCHMARK(BM_sscanf_s_##label);

SCAN_PAIR(d, "  -123456", "%d", int)
SCAN_PAIR(hex, "7fff1234", "%x", unsigned)
SCAN_PAIR(float, "3.14159", "%lf", double)

void BM_sscanf_string(benchmark::State& st)
{
    // %31s stores at most 31 characters, leaving one byte for the terminator.
    char name[32];
    int id = 0;
    for (auto _ : st)
        benchmark::DoNotOptimize(sscanf("npu-device 42", "%31s %d", name, &id));
}
void BM_sscanf_s_string(benchmark::State& st)
{
    char name[32];
    int id = 0;
    // sscanf_s takes the buffer's size as an extra argument right after each string target; the %d
    // target has none.
    for (auto _ : st)
        benchmark::DoNotOptimize(sscanf_s("npu-device 42", "%31s %d", name, 32u, &id));
}
BENCHMARK(BM_sscanf_string);
BENCHMARK(BM_sscanf_s_string);

// Prints the usual console output, then one line per safestr/C library pair.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The base call keeps the normal console output. Times are only collected here, because a
        // twin may finish in a later batch; with repetitions, a later run of the same name
        // replaces the earlier one.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-44s %12s %12s %8s\n", "safestr benchmark", "safestr ns", "libc ns", "ratio");
        for (const auto& [name, t] : times_) {
            std::string libc = LibcTwin(name);
            auto it = times_.find(libc);
            // Skips the C library's own rows, and safestr rows whose twin has no time, for example
            // because a filter left it out or it failed.
            if (libc.empty() || it == times_.end()) continue;
            // A ratio above 1 means safestr is slower: 6 ns against 4 ns prints 1.50. A zero C
            // library time prints 0.00 instead of dividing by zero.
            std::printf("%-44s %12.2f %12.2f %8.2f\n", name.c_str(), t, it->second,
                        it->second > 0 ? t / it->second : 0.0);
        }
    }

private:
    // "BM_memcpy_s/size:8/misaligned:0" -> "BM_memcpy/size:8/misaligned:0";
    // "BM_snprintf_s_d" -> "BM_snprintf_d".
    static std::string LibcTwin(const std::string& name)
    {
        // Only the part before the first slash is searched for the suffix, so argument names
        // cannot be mistaken for it.
        size_t slash = name.find('/');
        std::string head = name.substr(0, slash), tail = slash == std::string::npos ? "" : name.substr(slash);
        size_t pos = head.find("_s_");
        // Skipping two characters drops "_s" but keeps the next underscore. "BM_snprintf_s_s" thus
        // maps to "BM_snprintf_s", the C library run labelled s.
        if (pos != std::string::npos) return head.substr(0, pos) + head.substr(pos + 2) + tail;
        if (head.size() > 2 && head.compare(head.size() - 2, 2, "_s") == 0)
            return head.substr(0, head.size() - 2) + tail;
        return "";
    }
    // Keyed by full run name and sorted as text, so the table lists size:128 before size:2.
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over, such as a mistyped
    // flag, ends the program before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
