// Runs a fuzz target's entry function without libFuzzer: on every file named on the command
// line (every file inside a named directory, in name order) and on a few junk inputs. A failed
// check aborts; a missing file or directory is an error, so a moved corpus is noticed.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSupport.h"

namespace fs = std::filesystem;

namespace {

void runOne(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::vector<std::string> junkInputs() {
    std::vector<std::string> junk = {"", std::string(1, '\0'), std::string(1000, '\xff'),
                                     std::string(300, '\n'), std::string("\r\n,\r\n,,\0\0\r", 10)};
    std::string noise;
    std::uint32_t state = 12345;
    for (int i = 0; i < 4096; ++i) {
        state = state * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(state >> 24));
    }
    junk.push_back(noise);
    return junk;
}

bool readInput(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path path = argv[i];
        std::error_code error;
        if (fs::is_directory(path, error)) {
            std::vector<fs::path> inside;
            for (const auto& entry : fs::directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    inside.push_back(entry.path());
                }
            }
            std::sort(inside.begin(), inside.end());
            files.insert(files.end(), inside.begin(), inside.end());
        } else if (fs::is_regular_file(path, error)) {
            files.push_back(path);
        } else {
            std::fprintf(stderr, "No such input: %s\n", path.c_str());
            return 1;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "No input files given\n");
        return 1;
    }
    std::string input;
    for (const fs::path& file : files) {
        if (!readInput(file, input)) {
            std::fprintf(stderr, "Cannot read %s\n", file.c_str());
            return 1;
        }
        runOne(input);
    }
    const std::vector<std::string> junk = junkInputs();
    for (const std::string& j : junk) {
        runOne(j);
    }
    std::printf("%zu files and %zu junk inputs ran through the target\n", files.size(),
                junk.size());
    return 0;
}
