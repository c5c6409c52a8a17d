/*
 * Converts KernelFile values to and from their line-based text and holds the fixed list of
 * kernels. Render and ParseKernelFile share KindName and TrafficName, so a spelling changed there
 * changes for writing and reading alike. The parser stores values line by line and leaves the
 * checks that need several keys until the end, since lines may come in any order. KernelCatalogue
 * fills its list once through Compute and Memory.
 */
#include "kernel_file.h"

#include <cstdlib>
#include <initializer_list>
#include <set>
#include <sstream>

namespace tamrix::sim {
namespace {

// ByName searches with this same function when parsing, so a new kind needs a case here and an
// entry in the parser's list of candidates. The "?" is reached only by a value outside the enum.
const char *KindName(KernelFile::Kind kind)
{
    switch (kind) {
        case KernelFile::Kind::Cube:
            return "cube";
        case KernelFile::Kind::Vector:
            return "vector";
        case KernelFile::Kind::Memory:
            return "memory";
    }
    return "?";
}

// Serves Render and ByName in the same way as KindName.
const char *TrafficName(KernelFile::Traffic traffic)
{
    switch (traffic) {
        case KernelFile::Traffic::Input:
            return "input";
        case KernelFile::Traffic::Output:
            return "output";
        case KernelFile::Traffic::Both:
            return "both";
    }
    return "?";
}

// The value among values whose name is name, if any.
template <typename E>
bool ByName(const std::string &name, std::initializer_list<E> values, const char *(*nameOf)(E), E *out)
{
    // The caller's value is written only on a match, so a failed look-up leaves *out as it was.
    for (const E v : values) {
        if (name == nameOf(v)) {
            *out = v;
            return true;
        }
    }
    return false;
}

// Reads a decimal count from 0 to max, both included; *out is written only on success.
bool ParseCount(const std::string &text, uint64_t max, uint64_t *out)
{
    // strtoull accepts a minus sign and wraps the result into the unsigned range, so such text is
    // refused before the conversion.
    if (text.empty() || text[0] == '-') return false;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // The first test refuses trailing characters, as in "4x", and text without digits. A number
    // too large for strtoull comes back as the largest unsigned value, which is above the limits
    // the parser passes, so no errno check is needed.
    if (*end != '\0' || v > max) return false;
    *out = v;
    return true;
}

// Describes a cube or vector kernel. Vector kernels pass their element count as m and 1 for k and
// n.
KernelFile Compute(const std::string &op, KernelFile::Kind kind, const char *dtype, uint64_t m, uint64_t k, uint64_t n)
{
    KernelFile f;
    f.op = op;
    f.kernel = op + "__kernel0";
    f.kind = kind;
    f.dtype = dtype;
    f.inputs = 4;
    f.outputs = 1;
    f.argsSize = 20;
    // For 256 x 32 x 128 this is 2 x 1048576 = 2097152; for a vector of 32760 elements it is
    // 65520.
    f.opsPerIteration = 2 * m * k * n; // one multiply and one add per element
    // Counted from zero, so this is the last of the four inputs.
    f.iterationsInput = 3;
    return f;
}

// Leaves opsPerIteration at 0 and iterationsInput at -1, which ParseKernelFile accepts for memory
// kernels only. The kernel name is a separate argument because it can't always be derived from op.
KernelFile Memory(const std::string &op, const std::string &kernel, unsigned argsSize, KernelFile::Traffic traffic)
{
    KernelFile f;
    f.op = op;
    f.kernel = kernel;
    f.kind = KernelFile::Kind::Memory;
    f.inputs = 1;
    f.outputs = 1;
    f.argsSize = argsSize;
    f.traffic = traffic;
    return f;
}

} // namespace

std::string KernelFile::Render() const
{
    std::ostringstream out;
    out << "# tamrix simulated operator kernel\n"
        << "format 1\n"
        << "op " << op << "\n"
        << "kernel " << kernel << "\n"
        << "kind " << KindName(kind) << "\n";
    // A memory kernel has no dtype line, so reading its text back gives the struct's default
    // dtype.
    if (kind != Kind::Memory) out << "dtype " << dtype << "\n";
    out << "inputs " << inputs << "\n"
        << "outputs " << outputs << "\n"
        << "args " << argsSize << "\n";
    // The parser demands the two iteration lines of cube and vector kernels, so leaving them out
    // here would make the text unreadable to it.
    if (kind == Kind::Memory) {
        out << "traffic " << TrafficName(traffic) << "\n";
    } else {
        out << "ops_per_iteration " << opsPerIteration << "\n"
            << "iterations_input " << iterationsInput << "\n";
    }
    return out.str();
}

// Stops at the first problem and returns no partly filled value.
std::optional<KernelFile> ParseKernelFile(const void *bytes, size_t size, std::string *error)
{
    // Callers that don't need the reason may pass a null error.
    auto fail = [&](const std::string &why) -> std::optional<KernelFile> {
        if (error != nullptr) *error = why;
        return std::nullopt;
    };
    // Must precede the string construction below, which would read through the pointer.
    if (bytes == nullptr || size == 0) return fail("empty");
    std::istringstream in(std::string(static_cast<const char *>(bytes), size));
    KernelFile f;
    std::set<std::string> seen;
    std::string line;
    while (std::getline(in, line)) {
        // A '#' marks a comment only as the first character; later in a line it belongs to the
        // value.
        if (line.empty() || line[0] == '#') continue;
        // Only the first space splits the line, so the value keeps later spaces and also a
        // trailing carriage return, which makes "format 1" with one an unknown format.
        const size_t space = line.find(' ');
        if (space == std::string::npos) return fail("line without a value: " + line);
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        // Without this a second line for the same key would silently replace the first. The set
        // also records whether a format line was seen.
        if (!seen.insert(key).second) return fail("key given twice: " + key);
        uint64_t n = 0;
        if (key == "format") {
            if (value != "1") return fail("unknown format " + value);
        } else if (key == "op") {
            f.op = value;
        } else if (key == "kernel") {
            f.kernel = value;
        } else if (key == "kind") {
            using Kind = KernelFile::Kind;
            if (!ByName(value, {Kind::Cube, Kind::Vector, Kind::Memory}, KindName, &f.kind)) {
                return fail("unknown kind " + value);
            }
        } else if (key == "dtype") {
            static const std::set<std::string> kTypes = {"fp16", "bf16", "int8", "fp32", "hf32"};
            if (kTypes.count(value) == 0) return fail("unknown dtype " + value);
            f.dtype = value;
        } else if (key == "inputs" || key == "outputs" || key == "iterations_input") {
            // The limit of 64 keeps the cast to int below from losing anything.
            if (!ParseCount(value, 64, &n)) return fail("bad " + key + " " + value);
            (key == "inputs" ? f.inputs : key == "outputs" ? f.outputs : f.iterationsInput) = static_cast<int>(n);
        } else if (key == "args") {
            if (!ParseCount(value, 65536, &n)) return fail("bad args " + value);
            f.argsSize = static_cast<unsigned>(n);
        } else if (key == "ops_per_iteration") {
            // Zero is refused here because the final checks take 0 to mean that the line was
            // absent.
            if (!ParseCount(value, UINT64_C(1) << 40, &n) || n == 0) return fail("bad ops_per_iteration " + value);
            f.opsPerIteration = n;
        } else if (key == "traffic") {
            using Traffic = KernelFile::Traffic;
            if (!ByName(value, {Traffic::Input, Traffic::Output, Traffic::Both}, TrafficName, &f.traffic)) {
                return fail("unknown traffic " + value);
            }
        } else {
            return fail("unknown key " + key);
        }
    }
    // Runs after the loop, so the format line may stand anywhere in the text.
    if (seen.count("format") == 0) return fail("not a kernel file (no format line)");
    if (f.op.empty() || f.kernel.empty()) return fail("op and kernel are required");
    if (f.kind != KernelFile::Kind::Memory) {
        if (f.opsPerIteration == 0) return fail("ops_per_iteration is required");
        // The default of -1 also catches a missing line. With 4 inputs, 0 to 3 pass; with no
        // inputs line the count is 0 and no index passes.
        if (f.iterationsInput < 0 || f.iterationsInput >= f.inputs) return fail("iterations_input is not an input");
    }
    return f;
}

// The list is built on the first call and lives until the program ends, so references to its
// entries stay valid.
const std::vector<KernelFileEntry> &KernelCatalogue()
{
    using Kind = KernelFile::Kind;
    // Operations per loop iteration follow the matrix shapes the flops test
    // counts for each kernel (m x k x n multiply-accumulates), and the vector
    // kernels' element counts.
    static const std::vector<KernelFileEntry> kCatalogue = [] {
        std::vector<KernelFileEntry> all;
        auto add = [&](KernelFile f) { all.push_back({f.op + ".o", f}); };
        add(Compute("infer_mmad_model", Kind::Cube, "fp16", 256, 32, 128));
        add(Compute("infer_mmad_v200_model", Kind::Cube, "fp16", 256, 32, 128));
        add(Compute("infer_520b_model", Kind::Cube, "fp16", 256, 32, 128));
        add(Compute("train_mmad_vec_model", Kind::Cube, "fp16", 256, 32, 128));
        add(Compute("train_mmad_model", Kind::Cube, "fp16", 256, 32, 128));
        add(Compute("infer_mmad_model_int8", Kind::Cube, "int8", 256, 32, 128));
        add(Compute("infer_mmad_v200_model_int8", Kind::Cube, "int8", 256, 32, 128));
        add(Compute("infer_520b_model_int8", Kind::Cube, "int8", 256, 64, 128));
        add(Compute("train_mmad_vec_model_int8", Kind::Cube, "int8", 256, 64, 128));
        add(Compute("train_mmad_model_int8", Kind::Cube, "int8", 256, 64, 128));
        add(Compute("train_matmul_model", Kind::Cube, "fp16", 256, 32, 128));
        add(Compute("vector_multiplication", Kind::Vector, "fp16", 32760, 1, 1));
        add(Compute("train_matmul_model_fp32", Kind::Cube, "fp32", 128, 64, 32));
        add(Compute("vector_multiplication_fp32", Kind::Vector, "fp32", 16380, 1, 1));
        add(Compute("train_matmul_model_hf32", Kind::Cube, "hf32", 256, 128, 32));
        add(Compute("train_matmul_model_int8", Kind::Cube, "int8", 256, 64, 128));
        for (const char *op : {"d2d_bandwidth_test", "d2d_bandwidth_test_520b"}) {
            add(Memory(op, std::string(op) + "__kernel0", 16, KernelFile::Traffic::Input));
        }
        for (int i = 0; i < 3; ++i) {
            // The HBM test kernels are registered under their file name.
            const std::string file = "hbm_test_" + std::to_string(i) + ".o";
            // Bypasses add, which would append a second ".o" to an op that already ends in one.
            all.push_back(
                {file, Memory(file, "hbm_test_" + std::to_string(i) + "__kernel0", 4, KernelFile::Traffic::Output)});
        }
        return all;
    }();
    return kCatalogue;
}

} // namespace tamrix::sim
