/*
 * Maps an influence line type to its wording and unit for text output; both functions take any
 * integer, and a type without an entry gets a numbered name or an empty unit.
 */
#include "influence/EffectNames.h"

std::string builtInEffectName(int k) {
    switch (k) {
        case 1:
            return "mid-span bending moment";
        case 2:
            return "central-support moment, two spans";
        case 3:
            return "reaction at end A";
        case 4:
            return "reaction at end B";
        case 5:
            return "end-A reaction, two spans";
        case 6:
            return "end-B reaction, two spans";
        case 7:
            return "total load of the trucks";
        // Type 9 gives "influence line type 9"; zero and negative numbers are handled alike.
        default:
            return "influence line type " + std::to_string(k);
    }
}

std::string builtInEffectUnit(int k) {
    if (k == 1 || k == 2) {
        return "kN m";
    }
    if (k >= 3 && k <= 7) {
        return "kN";
    }
    return "";
}
