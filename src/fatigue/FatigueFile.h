#pragma once

#include <string>

#include "fatigue/FatigueTally.h"

/// The text of a fatigue file: the heading names the structure and the effect (e.g. "Span 20 m,
/// load effect 1: mid-span bending moment (kN m)"); then the cycles, the damage sums and
/// equivalent ranges of each S-N slope, and the range histogram.
std::string fatigueText(const std::string& heading, const FatigueTally& tally);

/// Writes a fatigue file; false when it could not be opened or fully written.
bool writeFatigueFile(const std::string& fileName, const std::string& heading,
                      const FatigueTally& tally);
