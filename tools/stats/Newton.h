#pragma once

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

/// The local minimum of a smooth function near a good start, by Newton's method: each step
/// solves the Hessian system (Cholesky), and is halved until it lowers the function (but where
/// the decrease it promises is below the round-off of the values). N is the
/// number of parameters; evaluate(x, gradient, hessian) returns the value (+infinity where the
/// function is not defined) and fills the gradient and the Hessian. Converged with a step that
/// moves no parameter by more than 1e-7 relative, which is taken without a further evaluation:
/// the quadratic convergence leaves an error of the order of its square; nothing when the Hessian
/// is not positive definite, a parameter leaves [lower, upper], no halved step lowers the function
/// or 60 steps do not converge, so that the caller's general optimiser decides there.
template <int N, typename Evaluate>
std::optional<std::array<double, N>> newtonMinimum(const Evaluate& evaluate,
                                                   std::array<double, N> x,
                                                   const std::array<double, N>& lower,
                                                   const std::array<double, N>& upper) {
    using Vector = Eigen::Matrix<double, N, 1>;
    using Matrix = Eigen::Matrix<double, N, N>;
    Vector g;
    Matrix h;
    double f = evaluate(x, g, h);
    for (int iteration = 0; iteration < 60 && std::isfinite(f); ++iteration) {
        const Eigen::LLT<Matrix> cholesky(h);
        if (cholesky.info() != Eigen::Success) {
            return std::nullopt;
        }
        const Vector d = cholesky.solve(-g);
        bool small = true;
        for (int i = 0; i < N; ++i) {
            small = small && std::fabs(d(i)) <= 1e-7 * std::max(1.0, std::fabs(x[i]));
        }
        // Where the decrease the step promises is below what the values resolve, the step is
        // taken on the gradient's word: comparing the values would only compare round-off.
        const bool belowResolution = -g.dot(d) <= 1e-12 * (1.0 + std::fabs(f));
        double t = 1.0;
        for (int halving = 0; halving < 40; ++halving, t *= 0.5) {
            std::array<double, N> y = x;
            bool inside = true;
            for (int i = 0; i < N; ++i) {
                y[i] += t * d(i);
                inside = inside && y[i] >= lower[i] && y[i] <= upper[i];
            }
            if (!inside) {
                return std::nullopt;
            }
            if (small) {
                return y;
            }
            Vector gy;
            Matrix hy;
            const double fy = evaluate(y, gy, hy);
            if (fy <= f || (belowResolution && std::isfinite(fy))) {
                x = y;
                f = fy;
                g = gy;
                h = hy;
                break;
            }
        }
        if (!(t > 0x1p-40)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}
