#pragma once

#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

/// The models that can be fitted to a sample of block maxima.
enum class Model {
    gumbel,  ///< two parameters, shape fixed at 0
    gev,     ///< generalised extreme value, three parameters
};

/// The model asked for: one of the two, or one chosen by the rule of ModelSelection.
enum class ModelChoice { gumbel, gev, automatic };

/// How the automatic choice decides between the two models.
enum class ModelSelection {
    /// The GEV model where the likelihood-ratio test rejects shape = 0 at 5 %: its deviance
    /// 2 (ln L_gev - ln L_gumbel) above the 0.95 quantile of chi-square with one degree of
    /// freedom; the Gumbel model otherwise.
    likelihoodRatio,
    /// The model of lower AIC, the Gumbel model on a tie.
    aic,
};

/// The deviance above which the likelihood-ratio test rejects shape = 0 at 5 %: the 0.95
/// quantile of chi-square with one degree of freedom.
inline constexpr double gumbelRejectionDeviance = 3.841458820694124;

/// The name used on the command line and in the result table ("gumbel", "gev").
std::string_view modelName(Model model);

/// Parameters of a generalised extreme value distribution in the Coles convention:
/// G(x) = exp(-(1 + shape (x - location) / scale)^(-1 / shape)); shape > 0 is a heavy upper
/// tail, shape < 0 a bounded one, shape 0 the Gumbel distribution exp(-exp(-(x - location) /
/// scale)).
struct GevParameters {
    double location = 0.0;
    double scale = 1.0;
    double shape = 0.0;
};

/// G(x).
double gevCdf(const GevParameters& g, double x);
/// ln G(x), accurate also where G(x) is close to 1; -infinity below a lower endpoint.
double gevLogCdf(const GevParameters& g, double x);
/// The x with 1 - G(x) = upperTail, for 0 < upperTail < 1; accurate for small upperTail.
double gevUpperQuantile(const GevParameters& g, double upperTail);
/// The x with ln G(x) = logCdf, for logCdf < 0.
double gevQuantileOfLog(const GevParameters& g, double logCdf);

/// The fitted parameters and their quality.
struct FitResult {
    Model model = Model::gumbel;
    GevParameters parameters;
    /// Standard errors from the inverse observed information; NaN where not available (the
    /// shape of a Gumbel fit, or an information matrix that is not positive definite).
    GevParameters standardErrors;
    double logLikelihood = 0.0;
    /// Akaike information criterion, 2k - 2 ln L with k = 2 or 3 parameters.
    double aic = 0.0;
    /// Anderson-Darling statistic A^2 of the sample against the fitted distribution.
    double andersonDarling = 0.0;
    /// The shape ended on a limit of its range (see shapeLimit), where the likelihood of the
    /// data may keep rising; the parameters are then an edge of the search, not an interior
    /// maximum.
    bool shapeAtLimit = false;
};

/// Why a fit gave no result.
enum class FitFailure {
    none,
    tooFewValues,  ///< fewer values than minimumSampleSize
    degenerate,    ///< all values equal (or not finite): no scale can be estimated
    notConverged,  ///< the likelihood maximisation ended without a finite maximum
};

/// A fit, or why there is none.
struct FitOutcome {
    FitFailure failure = FitFailure::none;
    /// The chosen model's fit; valid when failure is none.
    FitResult result;
    /// AIC of each model that was fitted; NaN for a model not fitted.
    double aicGumbel = 0.0;
    double aicGev = 0.0;
    /// The likelihood-ratio deviance of the shape, 2 (ln L_gev - ln L_gumbel), where both
    /// models were fitted; NaN otherwise.
    double deviance = std::numeric_limits<double>::quiet_NaN();
};

/// Smallest sample that is fitted.
inline constexpr int minimumSampleSize = 10;
/// The shape is searched in [-shapeLimit, shapeLimit]: below -1 the GEV likelihood is unbounded,
/// and magnitudes of the order of 1 are far outside what block maxima of load effects show.
inline constexpr double shapeLimit = 1.0;

/// Fits a model by maximum likelihood to a sample sorted in ascending order. With automatic,
/// both models are fitted and the one the selection rule chooses is kept.
FitOutcome fitBlockMaxima(std::span<const double> sortedSample, ModelChoice choice,
                          ModelSelection selection = ModelSelection::likelihoodRatio);

/// Fits one model, starting from L-moment estimates; sortedSample is ascending.
FitOutcome fitModel(std::span<const double> sortedSample, Model model);

/// The maximum-likelihood parameters of the model for a sample in any order near start (a fit
/// of a similar sample), by Newton's method alone: nothing where it does not converge inside
/// the range of the shape (refitFrom decides there).
std::optional<GevParameters> refitByNewton(std::span<const double> sample, Model model,
                                           const GevParameters& start);

/// The maximum-likelihood parameters of the model for a sorted sample, searched from start (a
/// fit of a similar sample): what fitModel finds, without its standard errors and goodness of
/// fit, and quicker from a near start. Nothing where fitModel gives no fit.
std::optional<GevParameters> refitFrom(std::span<const double> sortedSample, Model model,
                                       const GevParameters& start);

/// Log-likelihood of a sorted or unsorted sample under the distribution.
double gevLogLikelihood(const GevParameters& g, std::span<const double> sample);

/// Anderson-Darling statistic A^2 of an ascending sample against the distribution.
double andersonDarling(const GevParameters& g, std::span<const double> sortedSample);

/// ln F(x) and ln(1 - F(x)) of a distribution F at x.
using LogCdfAndSurvival = std::function<std::pair<double, double>(double)>;

/// A^2 = -N - (1/N) sum (2i - 1) [ln F(x_(i)) + ln(1 - F(x_(N+1-i)))] of an ascending sample
/// against the distribution of logs (evaluated once for equal values); +infinity where it is
/// not a number.
double andersonDarlingStatistic(std::span<const double> sortedSample,
                                const LogCdfAndSurvival& logs);

/// Parameter estimates from the first three sample L-moments (Hosking, Wallis and Wood 1985)
/// of an ascending sample; for Gumbel the shape is 0 and only two L-moments are used.
GevParameters lMomentEstimate(std::span<const double> sortedSample, Model model);
