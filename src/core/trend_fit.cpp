#include "core/trend_fit.hpp"

#include "core/kernel_pick.hpp"
#include "core/logistic_terms.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace velka::core {

namespace {

void logistic_terms_plain(const double* z, std::size_t len, double* p, double* softplus) {
    logistic_terms_body(z, len, p, softplus);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("avx2,fma"))) void logistic_terms_avx2(const double* z, std::size_t len, double* p,
                                                             double* softplus) {
    logistic_terms_body(z, len, p, softplus);
}
using Terms = void (*)(const double*, std::size_t, double*, double*);
const Terms chosen_terms = pick_kernel<Terms>(logistic_terms_avx2, logistic_terms_plain);
#else
constexpr auto chosen_terms = logistic_terms_plain;
#endif

}  // namespace

void logistic_terms(const double* z, std::size_t len, double* p, double* softplus) {
    chosen_terms(z, len, p, softplus);
}

namespace {

constexpr int kMaxIterations = 100;
// Double precision: the optimum is met to the stopping rule below, far finer
// than the library fits the results are compared with; extended precision
// only made every exp and log several times dearer.
using real = double;

// Shift and scale of the values: the weighted mean and spread of the
// distinct values by their total weight.
struct Scale {
    real shift = 0, spread = 1;
};

Scale scale_of(const ValueSums& s) {
    real total = 0, mean = 0;
    for (std::size_t k = 0; k < s.value.size(); ++k) {
        const real t = s.event[k] + s.unevent[k];
        total += t;
        mean += t * s.value[k];
    }
    Scale sc;
    sc.shift = total > 0 ? mean / total : 0;
    real var = 0;
    for (std::size_t k = 0; k < s.value.size(); ++k) {
        const real t = s.event[k] + s.unevent[k];
        const real d = s.value[k] - sc.shift;
        var += t * d * d;
    }
    sc.spread = total > 0 ? std::sqrt(var / total) : 1;
    if (!(sc.spread > 0) || !std::isfinite(sc.spread)) {
        // The values may come in any order (rows, or groups as first seen).
        const auto [lo_at, hi_at] = std::minmax_element(s.value.begin(), s.value.end());
        const real lo = *lo_at, hi = *hi_at;
        sc.spread = hi > lo ? (hi - lo) : 1;
    }
    return sc;
}

// The penalised negative log-likelihood at one point with its gradient and
// Hessian, from one pass over the values: a trial point of the line search
// that is taken already holds what the next Newton step needs.
template <std::size_t K>
struct Point {
    std::array<real, K> beta{};
    real value = 0;
    std::array<real, K> g{};
    std::array<std::array<real, K>, K> h{};
};

template <std::size_t K, class Features>
void evaluate(const ValueSums& s, Features& f, const std::array<real, K>& ridge, Point<K>& at) {
    // A block of values at a time: their features, predictors and logistic
    // terms each in one pass the compiler turns into vector code, and the
    // sums kept in four lanes (values 4m, 4m+1, ... each in its own),
    // added up in a fixed order at the end, so a fit is repeatable.
    constexpr std::size_t kBlock = 256, kLanes = 4;
    real xb[K][kBlock], zb[kBlock], pb[kBlock], sb[kBlock];
    real total_l[kLanes] = {};
    real g_l[K][kLanes] = {};
    real h_l[K][K][kLanes] = {};
    const std::size_t n = s.value.size();
    const real* event = s.event.data();
    const real* unevent = s.unevent.data();
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t len = std::min(kBlock, n - start);
        for (std::size_t b = 0; b < len; ++b) {
            const auto x = f(start + b);
            for (std::size_t j = 0; j < K; ++j) xb[j][b] = x[j];
        }
        for (std::size_t b = 0; b < len; ++b) {
            real z = 0;
            for (std::size_t j = 0; j < K; ++j) z += at.beta[j] * xb[j][b];
            zb[b] = z;
        }
        logistic_terms(zb, len, pb, sb);
        // A short last block fills its lanes with values of no weight.
        const std::size_t padded = (len + kLanes - 1) / kLanes * kLanes;
        for (std::size_t b = len; b < padded; ++b) {
            for (std::size_t j = 0; j < K; ++j) xb[j][b] = 0;
            zb[b] = pb[b] = sb[b] = 0;
        }
        for (std::size_t b = 0; b < padded; b += kLanes) {
            for (std::size_t l = 0; l < kLanes; ++l) {
                const std::size_t k = start + b + l;
                const bool real_value = b + l < len;
                const real ev = real_value ? event[k] : 0, t = real_value ? ev + unevent[k] : 0;
                const real p = pb[b + l];
                total_l[l] += t * sb[b + l] - ev * zb[b + l];
                const real r = t * p - ev;
                const real q = t * p * (1 - p);
                for (std::size_t i = 0; i < K; ++i) {
                    g_l[i][l] += r * xb[i][b + l];
                    for (std::size_t j = 0; j <= i; ++j) h_l[i][j][l] += q * xb[i][b + l] * xb[j][b + l];
                }
            }
        }
    }
    const auto lanes = [](const real* a) { return (a[0] + a[1]) + (a[2] + a[3]); };
    real total = lanes(total_l);
    std::array<real, K> g{};
    std::array<std::array<real, K>, K> h{};
    for (std::size_t i = 0; i < K; ++i) {
        g[i] = lanes(g_l[i]);
        for (std::size_t j = 0; j <= i; ++j) h[i][j] = lanes(h_l[i][j]);
    }
    for (std::size_t i = 0; i < K; ++i)
        for (std::size_t j = i + 1; j < K; ++j) h[i][j] = h[j][i];
    for (std::size_t j = 0; j < K; ++j) {
        total += ridge[j] * at.beta[j] * at.beta[j] / 2;
        g[j] += ridge[j] * at.beta[j];
        h[j][j] += ridge[j];
    }
    at.value = total;
    at.g = g;
    at.h = h;
}

// Newton's method with a backtracking line search on the penalised negative
// log-likelihood of a logit model with K coefficients over the features
// `f(k)` of each distinct value; `ridge[j]` is the penalty of coefficient j.
template <std::size_t K, class Features>
std::array<real, K> newton(const ValueSums& s, Features&& f, const std::array<real, K>& ridge, int& iterations,
                           bool& converged) {
    const std::size_t n = s.value.size();
    Point<K> at;
    // Start at the overall log-odds, as IRLS starts near the mean.
    real events = 0, unevents = 0;
    for (std::size_t k = 0; k < n; ++k) {
        events += s.event[k];
        unevents += s.unevent[k];
    }
    if (ridge[0] == 0 && events > 0 && unevents > 0) at.beta[0] = std::log(events / unevents);
    evaluate(s, f, ridge, at);

    converged = false;
    bool after_final_step = false;
    Point<K> trial;
    for (iterations = 0; iterations < kMaxIterations; ++iterations) {
        // Solve h d = g by Gaussian elimination with partial pivoting; a
        // singular direction takes no step.
        std::array<std::array<real, K + 1>, K> a{};
        for (std::size_t i = 0; i < K; ++i) {
            for (std::size_t j = 0; j < K; ++j) a[i][j] = at.h[i][j];
            a[i][K] = at.g[i];
        }
        real largest = 0;
        for (std::size_t i = 0; i < K; ++i) largest = std::max(largest, std::fabs(at.h[i][i]));
        const real tiny = largest * 1e-15 + std::numeric_limits<real>::min();
        std::array<bool, K> free{};
        for (std::size_t c = 0; c < K; ++c) {
            std::size_t pivot = c;
            for (std::size_t i = c + 1; i < K; ++i)
                if (std::fabs(a[i][c]) > std::fabs(a[pivot][c])) pivot = i;
            std::swap(a[c], a[pivot]);
            if (std::fabs(a[c][c]) <= tiny) {
                free[c] = true;
                continue;
            }
            for (std::size_t i = c + 1; i < K; ++i) {
                const real m = a[i][c] / a[c][c];
                for (std::size_t j = c; j <= K; ++j) a[i][j] -= m * a[c][j];
            }
        }
        std::array<real, K> d{};
        for (std::size_t c = K; c-- > 0;) {
            if (free[c]) continue;
            real v = a[c][K];
            for (std::size_t j = c + 1; j < K; ++j) v -= a[c][j] * d[j];
            d[c] = v / a[c][c];
        }
        // Near the optimum the gain a step promises (half the Newton
        // decrement) is below what the objective's rounding can show, and a
        // line search would only halve the step until it gives up. There
        // the full step is taken: Newton's step is exact to that order, and
        // a second such step finds only rounding.
        real decrement = 0;
        for (std::size_t j = 0; j < K; ++j) decrement += at.g[j] * d[j];
        const bool final_step = std::fabs(decrement) <= 1e-10 * (1 + std::fabs(at.value));
        real step = 1;
        bool moved = false;
        for (int halving = 0; halving < 60; ++halving) {
            for (std::size_t j = 0; j < K; ++j) trial.beta[j] = at.beta[j] - step * d[j];
            evaluate(s, f, ridge, trial);
            if (final_step || trial.value <= at.value) {
                moved = true;
                break;
            }
            step /= 2;
        }
        real change = 0, size = 0;
        for (std::size_t j = 0; j < K; ++j) {
            change = std::max(change, std::fabs(step * d[j]));
            size = std::max(size, std::fabs(at.beta[j]));
        }
        if (!moved) {
            converged = true;  // no step lowers the objective: at the optimum to working precision
            break;
        }
        const real gain = at.value - trial.value;
        std::swap(at, trial);
        const bool settled = final_step ? after_final_step : gain <= 1e-16 * (1 + std::fabs(at.value));
        after_final_step = final_step;
        if (change <= 1e-13 * (1 + size) || settled) {
            converged = true;
            ++iterations;
            break;
        }
    }
    return at.beta;
}

}  // namespace

LineFit fit_line(const ValueSums& s, double C) {
    const Scale sc = scale_of(s);
    auto features = [&](std::size_t k) { return std::array<real, 2>{1, (s.value[k] - sc.shift) / sc.spread}; };
    // The slope of the value is the scaled slope over the spread, so its
    // penalty moves to the scaled slope divided by the spread squared.
    const std::array<real, 2> ridge{0, 1 / (C * sc.spread * sc.spread)};
    LineFit fit;
    const auto b = newton<2>(s, features, ridge, fit.iterations, fit.converged);
    fit.slope = static_cast<double>(b[1] / sc.spread);
    fit.intercept = static_cast<double>(b[0] - b[1] * sc.shift / sc.spread);
    return fit;
}

ParabolaFit fit_parabola(const ValueSums& s) {
    ParabolaFit fit;
    const std::size_t n = s.value.size();
    const bool mirrored = n == 2 && s.value[0] == -s.value[1];
    if (mirrored) {
        // z = a c^2 + b x: a line whose intercept is carried by the square.
        const std::array<real, 2> ridge{0, 0};
        const real c = s.value[1];
        auto features = [&](std::size_t k) { return std::array<real, 2>{1, s.value[k] / c}; };
        const auto b = newton<2>(s, features, ridge, fit.iterations, fit.converged);
        fit.has_constant = false;
        fit.square = static_cast<double>(b[0] / (c * c));
        fit.linear = static_cast<double>(b[1] / c);
        return fit;
    }
    const Scale sc = scale_of(s);
    if (n == 2) {
        // Three coefficients for two values: the least-norm solution in the
        // values' own units, which the GLM's pseudo-inverse settles on. It
        // interpolates the two log-odds.
        const std::array<real, 2> ridge{0, 0};
        auto features = [&](std::size_t k) { return std::array<real, 2>{1, (s.value[k] - sc.shift) / sc.spread}; };
        const auto b = newton<2>(s, features, ridge, fit.iterations, fit.converged);
        std::array<real, 2> z{};
        std::array<std::array<real, 3>, 2> rows{};
        for (std::size_t k = 0; k < 2; ++k) {
            const real x = s.value[k];
            z[k] = b[0] + b[1] * (x - sc.shift) / sc.spread;
            rows[k] = {1, x * x, x};
        }
        // beta = A^T (A A^T)^{-1} z
        const real g00 = rows[0][0] * rows[0][0] + rows[0][1] * rows[0][1] + rows[0][2] * rows[0][2];
        const real g01 = rows[0][0] * rows[1][0] + rows[0][1] * rows[1][1] + rows[0][2] * rows[1][2];
        const real g11 = rows[1][0] * rows[1][0] + rows[1][1] * rows[1][1] + rows[1][2] * rows[1][2];
        const real det = g00 * g11 - g01 * g01;
        const real u0 = (g11 * z[0] - g01 * z[1]) / det, u1 = (g00 * z[1] - g01 * z[0]) / det;
        fit.constant = static_cast<double>(rows[0][0] * u0 + rows[1][0] * u1);
        fit.square = static_cast<double>(rows[0][1] * u0 + rows[1][1] * u1);
        fit.linear = static_cast<double>(rows[0][2] * u0 + rows[1][2] * u1);
        return fit;
    }
    auto features = [&](std::size_t k) {
        const real u = (s.value[k] - sc.shift) / sc.spread;
        return std::array<real, 3>{1, u, u * u};
    };
    const std::array<real, 3> ridge{0, 0, 0};
    const auto b = newton<3>(s, features, ridge, fit.iterations, fit.converged);
    // c0 + c1 u + c2 u^2 with u = (x - m) / s, back in x.
    const real m = sc.shift, sp = sc.spread;
    fit.square = static_cast<double>(b[2] / (sp * sp));
    fit.linear = static_cast<double>(b[1] / sp - 2 * b[2] * m / (sp * sp));
    fit.constant = static_cast<double>(b[0] - b[1] * m / sp + b[2] * m * m / (sp * sp));
    return fit;
}

}  // namespace velka::core
