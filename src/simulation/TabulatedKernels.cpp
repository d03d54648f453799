#include <cstddef>

#include "influence/InfluenceLine.h"
#include "simulation/EffectKernels.h"

namespace effect_kernels {

void tabulatedRow(const TabulatedLine& line, double length, const AxleLoad& axle,
                  const double* times, std::size_t first, std::size_t last, double factor,
                  double* row) {
    const std::vector<double>& x = line.x;
    const std::vector<double>& y = line.ordinate;
    const std::size_t n = x.size();
    if (n == 0 || first >= last) {
        return;
    }
    // The abscissa moves one way through the steps: the point at or before it is followed
    // from step to step. Every abscissa here lies on the bridge, within the table's x.
    std::size_t i = 0;
    for (std::size_t s = first; s < last; ++s) {
        const double position = axle.positionAt(times[s]);
        const double at = length - position;
        double ordinate = 0.0;
        if (at >= x.front() && at <= x.back()) {
            while (i + 1 < n && x[i + 1] <= at) {
                ++i;
            }
            while (i > 0 && x[i] > at) {
                --i;
            }
            if (x[i] == at) {
                ordinate = y[i];
            } else {
                const double t = (at - x[i]) / (x[i + 1] - x[i]);
                ordinate = y[i] + t * (y[i + 1] - y[i]);
            }
        }
        row[s] += ordinate * axle.weight * factor;
    }
}

void builtInBridgeRow(const InfluenceLine& line, int type, const AxleLoad& axle,
                      const double* times, std::size_t size, double factor, double* row) {
    for (std::size_t s = 0; s < size; ++s) {
        row[s] +=
            line.evaluate(type, axle.positionAt(times[s]), axle.weight, axle.direction) * factor;
    }
}

}  // namespace effect_kernels
