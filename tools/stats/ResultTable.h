#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "stats/Analysis.h"

/// s padded with spaces on the left (right) to width.
std::string padLeft(const std::string& s, std::size_t width);
std::string padRight(const std::string& s, std::size_t width);
/// A text as a CSV field: as it is, or in double quotes with each quote doubled when it holds a
/// comma or a quote.
std::string csvField(const std::string& text);
/// The fields that say what a row is of, up to its unit: span, effect and unit; with bridges
/// also the bridge's name first (empty for a span) and the effect's name after its number.
void writeRowIdentity(std::ostream& out, const std::string& bridgeName, double spanLength,
                      int effect, const EffectLabel& label, bool withBridges);
/// "all types" for 0, "1 truck", "n trucks".
std::string trucksLabel(int n);

/// Name of the result table in the output directory.
inline constexpr const char* resultTableName = "ReturnLevels.csv";

/// The header row of the result table (without its line feed); with bridges it starts with the
/// bridge's name and has the effect's name after its number; withDirect (a long run) adds the
/// columns return_level_T_direct of the direct return levels after all the others.
std::string resultTableHeader(const std::vector<double>& returnPeriods, bool withBridges = false,
                              bool withDirect = false);

/// Writes the result table: a header row, then for every load effect of every span one row per
/// truck count, one for all truck counts together ("all types") and one for the composite
/// distribution ("composite"). Comma-separated, empty fields where a value does not apply,
/// numbers in %.10g. When a bridge is among the analyses every row also has the bridge's name
/// (empty for a span) and the effect's name, and a name or unit holding a comma or a quote is
/// quoted as CSV quotes it. For a long run (options.simulatedYears > 0) the composite row has
/// the direct return levels in the last columns, empty where the run is too short.
void writeResultTable(std::ostream& out, const std::vector<EffectAnalysis>& analyses,
                      const AnalysisOptions& options);

/// The status word of a sample row: "fitted", "fitted at shape limit", "too few events",
/// "no events", "all values equal" or "not converged".
std::string sampleStatus(const SampleAnalysis& a);
/// The status of a composite row: "complete", "partial" (a truck count with events has no fit)
/// or "no fitted type".
std::string compositeStatus(const CompositeAnalysis& c);

/// The warning of a composite row, empty when there is none: for each truck count that
/// dominates a composite return level (DominantCount) with fewer than dominantMinimumEvents
/// events or a fit of shape above 0, "<n>-truck events dominate the composite at <periods>
/// years: <N> events (fewer than 50) and shape <xi> (above 0)", joined by "; ".
std::string compositeWarning(const CompositeAnalysis& c);

/// The human-readable summary of one span's analyses, for the console.
void writeSummary(std::ostream& out, const std::vector<EffectAnalysis>& spanAnalyses, int blockSize,
                  const AnalysisOptions& options);
