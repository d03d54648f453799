/*
 * Ends a run by moving its files into place or discarding them, and drops what a failed plot left
 * behind beforehand; an interruption overrides the status the caller passed.
 */
#include "stats/ResultFiles.h"

#include "platform/FailedOutputs.h"
#include "platform/Interrupt.h"
#include "stats/StatsCommand.h"

namespace {

constexpr const char* programName = "velmorantide-stats";

}  // namespace

int endInterrupted(ResultSet& results, std::ostream& err) {
    results.discard();
    err << "Interrupted: no results written\n";
    return interruptedExitStatus();
}

int commitResults(ResultSet& results, int status, std::ostream& err) {
    if (interruptRequested()) {
        return endInterrupted(results, err);
    }
    FailedOutputs failed;
    // A false return is handled as an interruption during the moves; files that could not be moved
    // are collected in failed instead.
    if (!results.commit(failed)) {
        return endInterrupted(results, err);
    }
    return failed.empty() ? status : exitInputError;
}

void removeFailedPlot(const std::filesystem::path& directory, const std::string& stem,
                      const PlacedName& placed) {
    const auto [png, svg] = plotFiles(directory, stem, placed);
    for (const std::filesystem::path& file : {png, svg}) {
        // A name that placed left unchanged could be a previous result, so it stays.
        if (ResultSet::isTemporaryName(file.filename().string(), programName)) {
            std::error_code removed;
            std::filesystem::remove(file, removed);
        }
    }
}

PlacedName placedIn(ResultSet& results) {
    return [&results](const std::filesystem::path& name) {
        return std::filesystem::path(results.place(name.string()));
    };
}
