/*
 * Checks the block-maximum and Pareto fits against those of R's evd package on the same random
 * samples. Each test draws a sample from a seeded source, fits it in process, writes it to a file
 * in a temporary directory, runs an R script on it through the shell and compares the two rows of
 * numbers that come back. The rows must be in the order of the arrays built here: location, scale,
 * shape for block maxima, and scale, shape for excesses. All fits of a test share two fixed file
 * names, so they have to run one after another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "StatsFixtures.h"
#include "stats/ExtremeValue.h"
#include "stats/Pareto.h"
#include "support/TestDirectory.h"

namespace {

/// R's evd package where scripts/test installed it (r-base-core, r-cran-evd); the test is
/// skipped where Rscript or the package is missing.
bool evdAvailable() {
    const std::string rscript = VELMORANTIDE_RSCRIPT;
    if (rscript.empty()) {
        return false;
    }
    // The negation turns a package that loads into exit status 0, the shell's sign of success.
    // Single quotes around the R code keep the shell from reading its double quotes and
    // parentheses.
    const std::string command = "'" + rscript +
                                "' -e 'quit(status = !requireNamespace(\"evd\", quietly = TRUE))' "
                                ">/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

/// The estimates and standard errors evd's fgev gives for the sample.
struct EvdFit {
    // First and second line of the script's output. Both stay empty when the command fails, which
    // the size assertions in the tests then catch.
    std::vector<double> estimates;
    std::vector<double> errors;
};

EvdFit fitWithEvd(const std::vector<double>& sample, const std::string& model,
                  const std::filesystem::path& directory) {
    const std::filesystem::path input = directory / "sample.txt";
    const std::filesystem::path output = directory / "evd.txt";
    {
        // The inner block closes the stream, so the whole sample is on disk before R opens the
        // file.
        std::ofstream out(input);
        char buffer[40];
        for (const double x : sample) {
            // 17 significant digits bring a double back unchanged from text, so both programs fit
            // the same values. The longest such number has 24 characters and fits the buffer with
            // its newline.
            std::snprintf(buffer, sizeof buffer, "%.17g\n", x);
            out << buffer;
        }
    }
    // R's error messages go to the output file too and stay out of the test log. The paths are
    // quoted but the model is not, so it must be one plain word.
    const std::string command = "'" + std::string(VELMORANTIDE_RSCRIPT) + "' '" +
                                VELMORANTIDE_EVD_SCRIPT + "' '" + input.string() + "' " + model +
                                " > '" + output.string() + "' 2>&1";
    EvdFit fit;
    if (std::system(command.c_str()) != 0) {
        return fit;
    }
    std::ifstream in(output);
    std::string line;
    // Reading a row stops at the first token that is not a number, so a message in place of the
    // figures leaves the row short.
    for (std::vector<double>* row : {&fit.estimates, &fit.errors}) {
        std::getline(in, line);
        std::istringstream fields(line);
        for (double v = 0.0; fields >> v;) {
            row->push_back(v);
        }
    }
    return fit;
}

TEST(StatsEvdCheck, BlockMaximaFitsAgreeWithEvdsFgev) {
    if (!evdAvailable()) {
        GTEST_SKIP() << "R's evd package is not installed (scripts/test installs r-cran-evd)";
    }
    TestDirectory dir;
    const struct {
        GevParameters truth;
        int size;
        Model model;
    } cases[] = {
        {{100.0, 10.0, -0.1}, 200, Model::gev},    {{1200.0, 85.0, 0.2}, 500, Model::gev},
        {{450.0, 30.0, -0.35}, 150, Model::gev},   {{100.0, 10.0, 0.0}, 200, Model::gumbel},
        {{2500.0, 140.0, 0.0}, 60, Model::gumbel},
    };
    // The seed goes up by one per case, from 300 to 304, so a case inserted before the end changes
    // the samples of those after it.
    std::uint64_t seed = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(modelName(c.model)) + " of " + std::to_string(c.size) +
                     " values, shape " + std::to_string(c.truth.shape));
        UniformSource u(seed++);
        std::vector<double> x;
        for (int i = 0; i < c.size; ++i) {
            x.push_back(drawGev(c.truth, u));
        }
        std::sort(x.begin(), x.end());
        const FitOutcome ours = fitModel(x, c.model);
        ASSERT_EQ(ours.failure, FitFailure::none);
        const EvdFit evd = fitWithEvd(x, std::string(modelName(c.model)), dir.path());
        // The Gumbel model has no free shape: evd's rows then hold two numbers and the third entry
        // of the arrays below is not compared.
        const std::size_t k = c.model == Model::gev ? 3 : 2;
        ASSERT_EQ(evd.estimates.size(), k);
        ASSERT_EQ(evd.errors.size(), k);
        const GevParameters& p = ours.result.parameters;
        const GevParameters& se = ours.result.standardErrors;
        const double estimates[3] = {p.location, p.scale, p.shape};
        const double errors[3] = {se.location, se.scale, se.shape};
        // Location, scale (and shape) each within 1e-4 of evd's relative to its value, the
        // standard errors within 1e-3.
        for (std::size_t i = 0; i < k; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(estimates[i], evd.estimates[i], 1e-4 * std::fabs(evd.estimates[i]));
            EXPECT_NEAR(errors[i], evd.errors[i], 1e-3 * evd.errors[i]);
        }
    }
}

TEST(StatsEvdCheck, ParetoFitsAgreeWithEvdsFpot) {
    if (!evdAvailable()) {
        GTEST_SKIP() << "R's evd package is not installed (scripts/test installs r-cran-evd)";
    }
    TestDirectory dir;
    const struct {
        ParetoParameters truth;
        int size;
    } cases[] = {{{10.0, 0.1}, 300}, {{55.0, -0.2}, 120}, {{3.0, 0.0}, 200}, {{140.0, -0.45}, 80}};
    std::uint64_t seed = 700;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " excesses, shape " + std::to_string(c.truth.shape));
        UniformSource u(seed++);
        std::vector<double> y;
        for (int i = 0; i < c.size; ++i) {
            // Inversion of H, written here from its formula.
            const double v = u.next();
            // v is the probability of exceeding y. With scale 10, shape 0.1 and v = 0.5 the excess
            // is 10 * (0.5^-0.1 - 1) / 0.1 = 7.18. Shape 0 takes the limit of the formula, which
            // would otherwise divide by zero.
            y.push_back(c.truth.shape == 0.0
                            ? -c.truth.scale * std::log(v)
                            : c.truth.scale * (std::pow(v, -c.truth.shape) - 1.0) / c.truth.shape);
        }
        const ParetoFit ours = fitPareto(y);
        ASSERT_EQ(ours.failure, FitFailure::none);
        const EvdFit evd = fitWithEvd(y, "gpd", dir.path());
        ASSERT_EQ(evd.estimates.size(), 2u);
        ASSERT_EQ(evd.errors.size(), 2u);
        const double estimates[2] = {ours.parameters.scale, ours.parameters.shape};
        const double errors[2] = {ours.standardErrors.scale, ours.standardErrors.shape};
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            // fabs is needed for the negative shapes, which would give a negative bound: at -0.2
            // the bound is 0.00002.
            EXPECT_NEAR(estimates[i], evd.estimates[i], 1e-4 * std::fabs(evd.estimates[i]));
            EXPECT_NEAR(errors[i], evd.errors[i], 1e-3 * evd.errors[i]);
        }
    }
}

}  // namespace
