/*
 * Finds the table interval around a position by binary search and interpolates within it.
 */
#include "bridge/BridgeSet.h"

#include <algorithm>

double TabulatedLine::at(double position) const {
    if (x.empty() || !(position >= x.front() && position <= x.back())) {
        return 0.0;
    }
    // The last table point at or before the position.
    const auto after = std::upper_bound(x.begin(), x.end(), position);
    const std::size_t i = static_cast<std::size_t>(after - x.begin()) - 1;
    // Needed at the last x, where x[i + 1] would lie past the end.
    if (x[i] == position) {
        return ordinate[i];
    }
    const double t = (position - x[i]) / (x[i + 1] - x[i]);
    return ordinate[i] + t * (ordinate[i + 1] - ordinate[i]);
}
