#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "platform/ResultSet.h"
#include "stats/GumbelPlot.h"

/// The end of a run asked to stop by a signal: nothing of it written, the previous results as
/// they were ("Interrupted: no results written" on err). Returns the exit status.
int endInterrupted(ResultSet& results, std::ostream& err);

/// Moves the run's files into place. Returns the exit status given (exitInputError when a file
/// could not be moved, each named on err), or the interrupted run's.
int commitResults(ResultSet& results, int status, std::ostream& err);

/// Removes what gnuplot wrote of a plot that failed (stem.png and stem.svg of the directory
/// under their temporary names), so that it is not moved into place.
void removeFailedPlot(const std::filesystem::path& directory, const std::string& stem,
                      const PlacedName& placed);

/// The name function of a result set: every plot file is written under its temporary name.
PlacedName placedIn(ResultSet& results);
