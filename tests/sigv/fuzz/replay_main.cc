// Replays fuzz inputs through a fuzz target's entry point, for builds without
// libFuzzer:
//
//   sigv_fuzz_replay <file or folder>...
//
// Every file (folders: every file in them, in name order) is fed once; a
// fault stops the program, which fails the test. Finding no input at all is
// a failure too, so a mistyped corpus path can not pass.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs(int argc, char **argv)
{
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        std::error_code ec;
        if (!fs::is_directory(arg, ec)) {
            files.push_back(arg);
            continue;
        }
        std::vector<fs::path> entries;
        for (const fs::directory_entry &e : fs::directory_iterator(arg, ec)) {
            if (e.is_regular_file(ec)) {
                entries.push_back(e.path());
            }
        }
        std::sort(entries.begin(), entries.end());
        files.insert(files.end(), entries.begin(), entries.end());
    }
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<fs::path> files = Inputs(argc, argv);
    LLVMFuzzerInitialize(&argc, &argv);
    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "sigv_fuzz_replay: can not read %s\n", file.c_str());
            return 1;
        }
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s (%zu octets)\n", file.c_str(), data.size());
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    if (files.empty()) {
        std::fprintf(stderr, "sigv_fuzz_replay: no input\n");
        return 1;
    }
    std::fprintf(stderr, "sigv_fuzz_replay: %zu inputs replayed\n", files.size());
    return 0;
}
