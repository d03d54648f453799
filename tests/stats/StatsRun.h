#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "stats/StatsCommand.h"

/// What a run of velmorantide-stats printed and returned.
struct StatsRun {
    int status = -1;
    std::string out;
    std::string err;
};

/// Runs velmorantide-stats with the arguments (after the program name), in the working
/// directory.
inline StatsRun runCommand(const std::vector<std::string>& args) {
    std::vector<std::string> words = {"velmorantide-stats"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const std::string& w : words) {
        argv.push_back(w.c_str());
    }
    argv.push_back(nullptr);
    std::ostringstream out;
    std::ostringstream err;
    StatsRun run;
    run.status = runStats(static_cast<int>(words.size()), argv.data(), out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}
