#pragma once

#include <cmath>
#include <cstdio>
#include <string>

/// x in %.10g, whatever it is ("nan", "inf" included): a number of a plot script.
inline std::string tenDigits(double x) {
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, "%.10g", x);
    return std::string(buffer, static_cast<std::size_t>(n));
}

/// A number for a table: %.10g, or an empty field when it is not finite.
inline std::string tableNumber(double x) {
    return std::isfinite(x) ? tenDigits(x) : std::string();
}

/// x with the given decimals (%.*f), or "-" when it is not finite.
inline std::string fixedOrDash(double x, int decimals) {
    if (!std::isfinite(x)) {
        return "-";
    }
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, x);
    return std::string(buffer, static_cast<std::size_t>(n));
}
