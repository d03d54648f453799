#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "stats/GumbelPlot.h"

/// The damage sum and equivalent range of one S-N slope of a fatigue file.
struct FatigueSlope {
    double slope = 0.0;
    double damageSum = 0.0;
    double equivalentRange = 0.0;
};

/// One bin of a fatigue file's range histogram.
struct FatigueBin {
    double lower = 0.0;
    double upper = 0.0;
    double cycles = 0.0;
};

/// A fatigue file of the main program (Span_L_Fatigue_k.txt, Bridge_<name>_Fatigue_k.txt).
struct FatigueSpectrum {
    /// The file name in the directory and its stem without ".txt".
    std::string fileName;
    std::string stem;
    /// Line 1: the structure and the load effect.
    std::string heading;
    double cycles = 0.0;
    double largestRange = 0.0;
    std::vector<FatigueSlope> slopes;
    double binWidth = 0.0;
    std::vector<FatigueBin> bins;
};

/// The fatigue files of a result directory, or why one could not be read.
struct FatigueFiles {
    std::vector<FatigueSpectrum> spectra;
    /// "<file>: line 4: ..." for a file that is not of the format, or one that cannot be
    /// opened; empty when every file was read.
    std::string error;
    /// The error is a file that is not of the format (bad input), not one that cannot be read.
    bool badInput = false;
};

/// Reads a fatigue file's text; the error (without the file name) empty when it is of the
/// format.
std::string readFatigueText(const std::string& text, FatigueSpectrum& spectrum);

/// Reads the fatigue files of the directory: those of the span stems given (in their order,
/// each by load effect), then those of the bridges (by name, then load effect).
FatigueFiles readFatigueFiles(const std::filesystem::path& directory,
                              const std::vector<std::string>& spanStems);

/// stem "_Spectrum": the stem of the plot files of a fatigue file.
std::string spectrumPlotStem(const FatigueSpectrum& spectrum);

/// The gnuplot script that draws the range histogram of a fatigue file (cycles on a log scale)
/// into pngFile and svgFile; nothing when a file name cannot be written in a script.
std::optional<std::string> spectrumPlotScript(const FatigueSpectrum& spectrum,
                                              const std::string& pngFile,
                                              const std::string& svgFile);

/// Draws the PNG and SVG spectrum plot of a fatigue file into the directory through gnuplot.
/// Returns an error text; empty on success.
std::string drawSpectrumPlot(const FatigueSpectrum& spectrum,
                             const std::filesystem::path& directory, const std::string& gnuplot,
                             const PlacedName& placed = {});
