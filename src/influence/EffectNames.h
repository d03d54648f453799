#pragma once

#include <string>

/// The name of built-in load effect k (influence line type k), for headings and labels:
/// "mid-span bending moment"; "influence line type k" for the types without a name of their own.
std::string builtInEffectName(int k);

/// The unit of built-in load effect k in plain text: "kN m" for the moments (types 1 and 2), "kN"
/// for the reactions and the total load (3 to 7); empty for the fixed-span lines (8 to 16),
/// which have no physical unit of their own.
std::string builtInEffectUnit(int k);
