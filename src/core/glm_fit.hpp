#pragma once
// Weighted logistic and linear fits on the distinct rows of a design.
//
// A stepwise search fits thousands of candidate models on WOE columns, which
// take a few values each: the rows of a candidate's design repeat, and the
// likelihood, its derivatives and the least-squares sums depend only on the
// weight each distinct row (pattern) carries. So a fit here runs on patterns:
// the logistic fit on each pattern's event and non-event weight, the linear
// fit on each pattern's weight, weighted mean and weighted spread of the
// target about that mean (so the residual sum of squares never cancels).
// The numbers equal the library's fit on the rows (statsmodels Logit, GLM
// binomial with frequency weights, OLS, WLS) to its convergence: Newton's
// method from zero for the logistic fit, the normal equations for the linear.
//
// The logistic fit takes its rows (patterns, or a design's own rows where
// they hardly repeat) a block at a time; the sums of X'WX, the bulk of the
// work, run on vector lanes (core/glm_fit.cpp).
//
// A design whose columns are linearly dependent has no unique estimate: the
// Cholesky factor of X'WX finds it (a pivot that keeps less than `kSingular`
// of its column's own weight), and the fit says so.
#include <cstddef>
#include <functional>
#include <vector>

namespace velka::core {

inline constexpr double kSingular = 1e-12;

// m distinct rows of k columns, row-major, with their sums.
struct Patterns {
    std::size_t m = 0, k = 0;
    std::vector<double> x;
    // Logistic: event and non-event weight. Linear: weight, weighted mean of
    // the target, weighted sum of squares about that mean.
    std::vector<double> a, b, c;
};

// Groups n rows (element (i, j) at x[i * rs + j * cs], finite) into
// patterns with their target y (0/1 for `logit`) and weights w (null: 1).
Patterns make_patterns(const double* x, std::size_t n, std::size_t k, std::size_t rs, std::size_t cs,
                       const double* y, const double* w, bool logit);

enum class FitStatus { ok, singular, not_converged };

struct FitResult {
    FitStatus status = FitStatus::ok;
    std::vector<double> params, bse;
    double llf = 0.0;
    double scale = 1.0;  // the linear fit's residual variance
    int iterations = 0;
};

// Newton's method from zero (or from `start`, a nearby model's estimate)
// until no parameter, or no row's linear predictor, moves more than `tol`,
// then one step more: the estimate is then the same to rounding wherever the
// steps began, and in any units or offsets of the columns.
FitResult logit_fit(const Patterns& p, int maxiter = 100, double tol = 1e-8, const std::vector<double>* start = nullptr);

// Rows handed to a fit a block at a time, so that a fit on many distinct rows
// reads them where they are instead of copying them into patterns first.
// `fill(r0, len, x, a, b)` writes rows [r0, r0 + len) column by column (column
// j at x + j * kBlockRows) and each row's event and non-event weight.
inline constexpr std::size_t kBlockRows = 256;
using RowBlocks = std::function<void(std::size_t r0, std::size_t len, double* x, double* a, double* b)>;

// The same fit as logit_fit, on `rows` rows of k columns given by `fill`.
FitResult logit_fit_blocks(std::size_t rows, std::size_t k, const RowBlocks& fill, int maxiter = 100,
                           double tol = 1e-8, const std::vector<double>* start = nullptr);

// Weighted least squares. `nobs` rows and the sum of their log weights (0
// without weights), as the likelihood counts them.
FitResult linear_fit(const Patterns& p, double nobs, double sum_log_weight);

}  // namespace velka::core
