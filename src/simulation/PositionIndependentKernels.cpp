#include <algorithm>

#include "influence/InfluenceLine.h"
#include "simulation/EffectKernels.h"

namespace effect_kernels {

bool positionIndependent(int type, double spanLength) {
    bool constant = type == 7;
    if (type >= 8 && type <= 10) {
        constant = spanLength != 15.75;
    } else if (type >= 11 && type <= 15) {
        constant = spanLength != 32.0;
    } else if (type == 16) {
        constant = spanLength != 18.0;
    } else if (type > 16) {
        constant = true;  // 0 everywhere
    }
    return constant;
}

double positionIndependentOrdinate(double spanLength, int type, int direction) {
    // The line returns its ordinate times the weight: with weight 1, the ordinate.
    const InfluenceLine line(spanLength);
    return line.evaluate(type, 0.0, 1.0, direction);
}

void positionIndependentSums(const std::vector<AxleLoad>& axles, const double* byDirection,
                             std::size_t count, double* sums) {
    std::fill(sums, sums + count, 0.0);
    if (count == 0) {
        return;
    }
    if (count == 1) {
        // One effect (the span's type 7, most often): its sum kept in a register, not taken
        // through memory from one axle to the next.
        double sum = 0.0;
        for (const AxleLoad& axle : axles) {
            sum += byDirection[axle.direction == 1 ? 0 : 1] * axle.weight;
        }
        sums[0] = sum;
        return;
    }
    for (const AxleLoad& axle : axles) {
        const double* y = byDirection + (axle.direction == 1 ? 0 : count);
        const double w = axle.weight;
        for (std::size_t k = 0; k < count; ++k) {
            sums[k] += y[k] * w;
        }
    }
}

double positionIndependentSum(const InfluenceLine& line, int type,
                              const std::vector<AxleLoad>& axles) {
    double sum = 0.0;
    for (const AxleLoad& axle : axles) {
        sum += line.evaluate(type, axle.position, axle.weight, axle.direction);
    }
    return sum;
}

}  // namespace effect_kernels
