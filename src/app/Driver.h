#pragma once

#include "app/AnalysisData.h"

/// Exit status of a run whose settings make the analysis meaningless.
inline constexpr int invalidSettingsStatus = 2;

/// The whole program: settings, traffic, lanes, every span, duration. Returns the exit status.
int runProgram(AnalysisData& data, int argc, char** argv);

/// runProgram for an entry point: a run that needs more memory than the machine has ends with
/// a message on the standard error and exit status 1 instead of an abort.
int runGuarded(AnalysisData& data, int argc, char** argv);

/// The analysis of one span length: simulation and every result file of the span.
/// Returns false when a block maxima file could not be opened (the run must end with status 1).
bool analyseSpan(AnalysisData& data, double spanLength);

/// The analysis of one bridge of the user's: simulation and every result file of the bridge.
/// Returns false when a block maxima file could not be opened.
bool analyseBridge(AnalysisData& data, const Bridge& bridge);

/// The inputs of a run: reads and checks the settings and the traffic of the working directory
/// and assigns the lanes, with the console lines of the program's start. Returns 0 when the
/// analysis can go on, else the exit status.
int prepareAnalysis(AnalysisData& data);
