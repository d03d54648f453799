#include <cstddef>
#include <cstdint>

#include "influence/InfluenceLine.h"
#include "simulation/EffectKernels.h"

namespace effect_kernels {

void tabulatedRows(const std::vector<double>& x, const std::vector<double>* const* y,
                   double* const* rows, std::size_t count, double length, const AxleLoad& axle,
                   const double* times, std::size_t first, std::size_t last, double factor) {
    const std::size_t n = x.size();
    const double weight = axle.weight;
    // The abscissa moves one way through the steps: the point at or before it is followed
    // from step to step. Every abscissa here lies on the bridge, within the table's x.
    std::size_t i = 0;
    for (std::size_t s = first; s < last; ++s) {
        const double at = length - axle.positionAt(times[s]);
        while (i + 1 < n && x[i + 1] <= at) {
            ++i;
        }
        while (i > 0 && x[i] > at) {
            --i;
        }
        if (x[i] == at) {
            for (std::size_t k = 0; k < count; ++k) {
                rows[k][s] += (*y[k])[i] * weight * factor;
            }
            continue;
        }
        const double t = (at - x[i]) / (x[i + 1] - x[i]);
        for (std::size_t k = 0; k < count; ++k) {
            const double* ordinate = y[k]->data();
            rows[k][s] += (ordinate[i] + t * (ordinate[i + 1] - ordinate[i])) * weight * factor;
        }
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
