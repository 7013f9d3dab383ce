// Runs a fuzz target over saved inputs without libFuzzer, so that the
// corpora replay as plain tests with any compiler. An input that breaks an
// invariant aborts the run, which fails it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Only this target is linked in, and main calls it once for each input file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        std::error_code ec;
        // The error_code overloads do not throw, so a path that cannot be examined falls through
        // to the no-such-file branch.
        if (fs::is_directory(arg, ec)) {
            std::vector<fs::path> files;
            for (const auto& e : fs::directory_iterator(arg))
                if (e.is_regular_file())
                    files.push_back(e.path());
            // Sorting fixes the order of a folder's files, so the numbered output matches from run
            // to run.
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else if (fs::is_regular_file(arg, ec)) {
            inputs.push_back(arg);
        } else {
            std::fprintf(stderr, "no such file or folder: %s\n", argv[i]);
            // Status 2 marks bad arguments or unreadable inputs, which is distinct from the abort
            // raised by a broken invariant.
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 2;
    }
    std::size_t count = 0;
    for (const auto& path : inputs) {
        std::ifstream f(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The buffer iterators leave the stream's flags as opening set them, so a file that would
        // not open fails this test.
        if (!f.good() && !f.eof()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 2;
        }
        // The return value is ignored. A broken invariant aborts inside this call, so reaching the
        // print means the input passed.
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        std::printf("%zu %s\n", ++count, path.filename().c_str());
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
