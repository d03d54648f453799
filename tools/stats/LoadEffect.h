#pragma once

#include <string>

#include "influence/EffectNames.h"

/// What load effect number k (influence line type k) is, for labels: "mid-span bending moment".
inline std::string loadEffectName(int k) {
    return builtInEffectName(k);
}

/// The unit of load effect number k as shown to a person: moments (types 1 and 2) in kN·m,
/// reactions and the total load (3 to 7) in kN; the fixed-span lines (8 to 16) have no
/// physical unit of their own.
inline std::string loadEffectUnit(int k) {
    if (k == 1 || k == 2) {
        return "kN\u00b7m";
    }
    if (k >= 3 && k <= 7) {
        return "kN";
    }
    return "unit of the load effect";
}

/// The unit for the result table, in plain ASCII: "kN m", "kN", or empty for types 8 to 16.
inline std::string loadEffectTableUnit(int k) {
    return builtInEffectUnit(k);
}

/// How a load effect is named in the console summary, the result table and the plots.
struct EffectLabel {
    std::string name;
    /// The unit as shown to a person (kN·m); empty when there is none to show.
    std::string unit;
    /// The unit for the result table.
    std::string tableUnit;
};

/// The label of load effect number k of a span of the settings.
inline EffectLabel spanEffectLabel(int k) {
    return {loadEffectName(k), loadEffectUnit(k), loadEffectTableUnit(k)};
}
