#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "traffic/TrafficCommand.h"
#include "traffic/Vehicle.h"

/// What one run of a command gave.
struct TrafficRun {
    int status = -1;
    std::string out;
    std::string err;
};

/// Runs a command's entry (argc, argv, out, err) with the given arguments after its name.
template <typename Entry>
TrafficRun runCommand(const char* name, Entry entry, const std::vector<std::string>& args) {
    std::vector<std::string> words = {name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    std::ostringstream out;
    std::ostringstream err;
    TrafficRun run;
    run.status = entry(static_cast<int>(words.size()), argv.data(), out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

/// Runs the traffic command with the given arguments (after the program name).
inline TrafficRun runTraffic(const std::vector<std::string>& args) {
    return runCommand("velmorantide-traffic", runTrafficGenerator, args);
}

/// The lines of a text whose every line ends with a line feed.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));  // empty when the text ends with a line feed
    return lines;
}

/// The time stamp in hundredths of a second from the calendar origin, in integers.
inline std::int64_t hundredthsOf(const Vehicle& v) {
    return ((std::int64_t{v.dayIndex()} * 24 + v.hour) * 3600 + v.minute * 60 + v.second) * 100 +
           v.hundredths;
}
