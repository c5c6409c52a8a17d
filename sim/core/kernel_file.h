// Kernel files of the simulated operator package.
//
// A kernel "binary" is a short text of "key value" lines ('#' starts a
// comment) that tells the simulated runtime what one kernel does:
//
//   format 1
//   op infer_mmad_model                 operator type it is registered under
//   kernel infer_mmad_model__kernel0    kernel id and kernel name
//   kind cube                           cube | vector | memory
//   dtype fp16                          fp16 | bf16 | int8 | fp32 | hf32
//   inputs 4                            descriptors an execution passes
//   outputs 1
//   args 20                             bytes of the kernel arguments
//   ops_per_iteration 2097152           cube/vector: operations per loop
//                                       iteration of one block
//   iterations_input 3                  cube/vector: input whose first int32
//                                       holds the loop count
//   traffic input                       memory: input | output | both, the
//                                       tensor bytes moved through device memory
//
// A cube or vector execution performs blocks x iterations x ops_per_iteration
// operations at the device's peak for the data type; a memory execution moves
// its traffic bytes over the device-memory link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamrix::sim {

struct KernelFile {
    enum class Kind { Cube, Vector, Memory };
    enum class Traffic { Input, Output, Both };

    std::string op;
    std::string kernel;
    Kind kind = Kind::Cube;
    std::string dtype = "fp16";
    int inputs = 0;
    int outputs = 0;
    unsigned argsSize = 0;
    uint64_t opsPerIteration = 0;
    int iterationsInput = -1;
    Traffic traffic = Traffic::Input;

    std::string Render() const;
};

// Parses kernel file bytes; nullopt with *error set when they are not a
// kernel file of this format.
std::optional<KernelFile> ParseKernelFile(const void *bytes, size_t size, std::string *error);

// One kernel file of the operator package.
struct KernelFileEntry {
    std::string fileName; // e.g. "infer_mmad_model.o"
    KernelFile kernel;
};

// Every kernel the probe loads: the sixteen compute kernels, the two
// device-memory copy kernels and the three HBM test kernels.
const std::vector<KernelFileEntry> &KernelCatalogue();

} // namespace tamrix::sim
