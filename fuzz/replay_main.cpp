// Runs a fuzz target without the fuzzing runtime: every file in the folders
// given on the command line is fed once to LLVMFuzzerTestOneInput, so the
// seed corpus and the inputs of every crash ever found run as an ordinary
// test under the sanitizers of the build. Names starting with a dot are
// skipped (they keep empty folders in the repository).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Only some targets set themselves up before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// The files of the folders, in name order so a failing run repeats exactly;
// false when a folder is missing (a typo must not pass as "no inputs").
bool collectInputs(int count, char** folders, std::vector<fs::path>& inputs)
{
    for (int i = 0; i < count; ++i) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folders[i], ec)) {
            if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
                inputs.push_back(entry.path());
        }
        if (ec) {
            std::fprintf(stderr, "%s: %s\n", folders[i], ec.message().c_str());
            return false;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    if (!collectInputs(argc - 1, argv + 1, inputs))
        return 1;
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    for (const fs::path& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // Printed first, so the input is named when the sanitizers end the run.
        std::fprintf(stderr, "%s\n", input.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
