#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/Driver.h"
#include "support/RunArguments.h"
#include "support/TestDirectory.h"

/// Every regular file a run left in its directory but its inputs, its console text (the
/// duration masked), its status and the segments its loops were cut into.
struct RunOutput {
    std::map<std::string, std::string> files;
    std::string out;
    std::string err;
    int status = -1;
    std::int64_t segments = 0;
};

/// Runs the whole program with the arguments in dir, on the given settings and traffic, its
/// data first set up as asked.
inline RunOutput runIn(
    const std::filesystem::path& dir, const std::string& vrin, const std::string& traffic,
    std::vector<std::string> args,
    const std::function<void(AnalysisData&)>& setup = [](AnalysisData&) {}) {
    std::filesystem::create_directories(dir);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    writeFile("VRin.txt", vrin);
    writeFile("traffic.txt", traffic);
    RunOutput result;
    AnalysisData data;
    setup(data);
    {
        CapturedConsole console;
        result.status = runWithArguments(data, std::move(args));
        result.out = std::regex_replace(console.out(), std::regex("Duration of analysis: .* s"),
                                        "Duration of analysis: X s");
        result.err = console.err();
    }
    result.segments = data.segmentCount;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string file = entry.path().filename().string();
        if (entry.is_regular_file() && file != "VRin.txt" && file != "traffic.txt") {
            result.files[file] = readFile(entry.path());
        }
    }
    std::filesystem::current_path(previous);
    return result;
}
