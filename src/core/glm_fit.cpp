#include "core/glm_fit.hpp"
#include "core/kernel_pick.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <numeric>

#include "core/tie_predict.hpp"

namespace velka::core {

namespace {

// In-place Cholesky of the k x k matrix a (row-major, lower triangle used);
// returns the first column whose pivot keeps less than kSingular of its
// diagonal, k when none does.
std::size_t factor(std::vector<double>& a, std::size_t k) {
    for (std::size_t j = 0; j < k; ++j) {
        const double own = a[j * k + j];
        double d = own;
        for (std::size_t t = 0; t < j; ++t) d -= a[j * k + t] * a[j * k + t];
        if (!(own > 0) || !(d > kSingular * own)) return j;
        const double r = std::sqrt(d);
        a[j * k + j] = r;
        for (std::size_t i = j + 1; i < k; ++i) {
            double s = a[i * k + j];
            for (std::size_t t = 0; t < j; ++t) s -= a[i * k + t] * a[j * k + t];
            a[i * k + j] = s / r;
        }
    }
    return k;
}

bool cholesky(std::vector<double>& a, std::size_t k) { return factor(a, k) == k; }

void chol_solve(const std::vector<double>& l, std::size_t k, std::vector<double>& v) {
    for (std::size_t i = 0; i < k; ++i) {
        double s = v[i];
        for (std::size_t t = 0; t < i; ++t) s -= l[i * k + t] * v[t];
        v[i] = s / l[i * k + i];
    }
    for (std::size_t i = k; i-- > 0;) {
        double s = v[i];
        for (std::size_t t = i + 1; t < k; ++t) s -= l[t * k + i] * v[t];
        v[i] = s / l[i * k + i];
    }
}

// Diagonal of the inverse from the Cholesky factor.
std::vector<double> inverse_diagonal(const std::vector<double>& l, std::size_t k) {
    std::vector<double> out(k), e(k);
    for (std::size_t j = 0; j < k; ++j) {
        std::fill(e.begin(), e.end(), 0.0);
        e[j] = 1.0;
        chol_solve(l, k, e);
        out[j] = e[j];
    }
    return out;
}

// sum_p weight[p] * x_p x_p' (lower triangle filled, then mirrored).
std::vector<double> gram(const Patterns& p, const std::vector<double>& weight) {
    const std::size_t k = p.k;
    std::vector<double> g(k * k, 0.0);
    for (std::size_t r = 0; r < p.m; ++r) {
        const double* x = &p.x[r * k];
        const double w = weight[r];
        for (std::size_t i = 0; i < k; ++i) {
            const double wi = w * x[i];
            for (std::size_t j = 0; j <= i; ++j) g[i * k + j] += wi * x[j];
        }
    }
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j < i; ++j) g[j * k + i] = g[i * k + j];
    return g;
}

double log_logistic(double eta) { return -std::log1p(std::exp(-eta)); }

// The likelihood's sums over rows taken a block at a time: the score, the
// information X'WX and, when asked, the log-likelihood. The information is
// the costly part (k(k+1)/2 products a row): each block is held column by
// column, padded with zero columns to a multiple of four and with zero rows
// to a whole count of lanes, and the products are summed for two columns of
// W X against four of X at once in lanes held in registers. Where the
// processor has them, the same loops run on 4-lane fused multiply-adds.
constexpr std::size_t kLanes = 4;
static_assert(kBlockRows % kLanes == 0);

template <std::size_t W>
struct LaneType;
template <>
struct LaneType<2> {
    typedef double type __attribute__((vector_size(2 * sizeof(double))));
};
template <>
struct LaneType<4> {
    typedef double type __attribute__((vector_size(4 * sizeof(double))));
};
template <std::size_t W>
using Lanes = typename LaneType<W>::type;

// Lanes pass by reference: by value, 4 lanes would take a calling convention
// of their own outside the processor-specific code.
template <std::size_t W>
[[gnu::always_inline]] inline void load(Lanes<W>& v, const double* at) {
    std::memcpy(&v, at, sizeof v);
}

template <std::size_t W>
[[gnu::always_inline]] inline double total(const Lanes<W>& v) {
    double lane[W], s = 0.0;
    std::memcpy(lane, &v, sizeof v);
    for (std::size_t l = 0; l < W; ++l) s += lane[l];
    return s;
}

// score[j] += sum_r resid[r] x_j[r]; cross[i][j] += sum_r z_i[r] x_j[r]
// for j <= i (and a few j > i, which nobody reads). len: a multiple of kLanes.
template <std::size_t W>
[[gnu::always_inline]] inline void block_products(const double* x, const double* z, const double* resid,
                                                  std::size_t k, std::size_t k4, std::size_t len, double* score,
                                                  double* cross) {
    for (std::size_t j = 0; j < k; ++j) {
        const double* col = x + j * kBlockRows;
        Lanes<W> s0{}, s1{}, u, v;
        for (std::size_t r = 0; r < len; r += 2 * W) {
            load<W>(u, resid + r);
            load<W>(v, col + r);
            s0 += u * v;
            if (r + W < len) {
                load<W>(u, resid + r + W);
                load<W>(v, col + r + W);
                s1 += u * v;
            }
        }
        s0 += s1;
        score[j] += total<W>(s0);
    }
    for (std::size_t i = 0; i < k; i += 2) {
        const double* z0 = z + i * kBlockRows;
        const double* z1 = z0 + kBlockRows;
        for (std::size_t j = 0; j <= i + 1; j += 4) {
            const double* x0 = x + j * kBlockRows;
            Lanes<W> s[2][4] = {}, a0, a1, bt;
            for (std::size_t r = 0; r < len; r += W) {
                load<W>(a0, z0 + r);
                load<W>(a1, z1 + r);
                for (std::size_t t = 0; t < 4; ++t) {
                    load<W>(bt, x0 + t * kBlockRows + r);
                    s[0][t] += a0 * bt;
                    s[1][t] += a1 * bt;
                }
            }
            for (std::size_t t = 0; t < 4; ++t) {
                cross[i * k4 + j + t] += total<W>(s[0][t]);
                cross[(i + 1) * k4 + j + t] += total<W>(s[1][t]);
            }
        }
    }
}

void block_products_plain(const double* x, const double* z, const double* resid, std::size_t k, std::size_t k4,
                          std::size_t len, double* score, double* cross) {
    block_products<2>(x, z, resid, k, k4, len, score, cross);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("avx2,fma"))) void block_products_avx2(const double* x, const double* z, const double* resid,
                                                             std::size_t k, std::size_t k4, std::size_t len,
                                                             double* score, double* cross) {
    block_products<4>(x, z, resid, k, k4, len, score, cross);
}
using Products = void (*)(const double*, const double*, const double*, std::size_t, std::size_t, std::size_t,
                          double*, double*);
const Products products = pick_kernel<Products>(block_products_avx2, block_products_plain);
#else
constexpr auto products = block_products_plain;
#endif

struct BlockSums {
    std::size_t k, k4;
    std::vector<double> x, z, a, b, eta, weight, cross, moved;
    std::vector<double> score, info;
    double llf = 0.0;
    double shift = 0.0;  // the largest change of a row's linear predictor by the last step
    double weight_total = 0.0;

    explicit BlockSums(std::size_t k_)
        : k(k_), k4((k_ + 3) / 4 * 4), x(k4 * kBlockRows, 0.0), z(k4 * kBlockRows, 0.0), a(kBlockRows),
          b(kBlockRows), eta(kBlockRows), weight(kBlockRows), cross(k4 * k4), moved(kBlockRows), score(k),
          info(k * k) {}

    // `last_step`, when given, is the step that led to `params`: `shift` then
    // measures it on the rows of positive weight.
    void run(std::size_t rows, const RowBlocks& fill, const std::vector<double>& params, bool with_llf,
             const std::vector<double>* last_step = nullptr) {
        std::fill(cross.begin(), cross.end(), 0.0);
        std::fill(score.begin(), score.end(), 0.0);
        llf = 0.0;
        shift = 0.0;
        weight_total = 0.0;
        for (std::size_t r0 = 0; r0 < rows; r0 += kBlockRows) {
            const std::size_t len = std::min(kBlockRows, rows - r0);
            const std::size_t padded = (len + kLanes - 1) / kLanes * kLanes;
            fill(r0, len, x.data(), a.data(), b.data());
            for (std::size_t r = len; r < padded; ++r) {
                a[r] = b[r] = 0.0;
                for (std::size_t j = 0; j < k; ++j) x[j * kBlockRows + r] = 0.0;
            }
            std::fill_n(eta.begin(), padded, 0.0);
            for (std::size_t j = 0; j < k; ++j) {
                const double* col = &x[j * kBlockRows];
                const double bj = params[j];
                for (std::size_t r = 0; r < padded; ++r) eta[r] += col[r] * bj;
            }
            if (last_step) {
                std::fill_n(moved.begin(), padded, 0.0);
                for (std::size_t j = 0; j < k; ++j) {
                    const double* col = &x[j * kBlockRows];
                    const double sj = (*last_step)[j];
                    for (std::size_t r = 0; r < padded; ++r) moved[r] += col[r] * sj;
                }
                for (std::size_t r = 0; r < len; ++r)
                    if (a[r] + b[r] > 0) shift = std::max(shift, std::fabs(moved[r]));
            }
            double* resid = eta.data();  // eta is not needed past its row
            for (std::size_t r = 0; r < len; ++r) {
                const double e = eta[r];
                if (with_llf) {
                    if (a[r] != 0) llf += a[r] * log_logistic(e);
                    if (b[r] != 0) llf += b[r] * log_logistic(-e);
                }
                const double q = logistic(e), total = a[r] + b[r];
                weight_total += total;
                weight[r] = total * q * (1.0 - q);
                resid[r] = a[r] - total * q;
            }
            for (std::size_t r = len; r < padded; ++r) weight[r] = resid[r] = 0.0;
            for (std::size_t j = 0; j < k; ++j) {
                const double* col = &x[j * kBlockRows];
                double* out = &z[j * kBlockRows];
                for (std::size_t r = 0; r < padded; ++r) out[r] = weight[r] * col[r];
            }
            products(x.data(), z.data(), resid, k, k4, padded, score.data(), cross.data());
        }
        for (std::size_t i = 0; i < k; ++i)
            for (std::size_t j = 0; j <= i; ++j) info[i * k + j] = info[j * k + i] = cross[i * k4 + j];
    }
};

}  // namespace

Patterns make_patterns(const double* x, std::size_t n, std::size_t k, std::size_t rs, std::size_t cs,
                       const double* y, const double* w, bool logit) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    auto at = [&](std::size_t i, std::size_t j) { return x[i * rs + j * cs]; };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t j = 0; j < k; ++j) {
            const double u = at(a, j), v = at(b, j);
            if (u != v) return u < v;
        }
        return false;
    });
    Patterns p;
    p.k = k;
    std::size_t start = 0;
    while (start < n) {
        std::size_t end = start + 1;
        auto same = [&](std::size_t a, std::size_t b) {
            for (std::size_t j = 0; j < k; ++j)
                if (at(a, j) != at(b, j)) return false;
            return true;
        };
        while (end < n && same(order[start], order[end])) ++end;
        for (std::size_t j = 0; j < k; ++j) p.x.push_back(at(order[start], j));
        double sa = 0, sb = 0, sc = 0;
        if (logit) {
            for (std::size_t t = start; t < end; ++t) {
                const std::size_t i = order[t];
                const double wi = w ? w[i] : 1.0;
                sa += wi * y[i];
                sb += wi * (1.0 - y[i]);
            }
        } else {
            double sw = 0, swy = 0;
            for (std::size_t t = start; t < end; ++t) {
                const std::size_t i = order[t];
                const double wi = w ? w[i] : 1.0;
                sw += wi;
                swy += wi * y[i];
            }
            const double mean = sw > 0 ? swy / sw : 0.0;
            for (std::size_t t = start; t < end; ++t) {
                const std::size_t i = order[t];
                const double wi = w ? w[i] : 1.0;
                sc += wi * (y[i] - mean) * (y[i] - mean);
            }
            sa = sw;
            sb = mean;
        }
        p.a.push_back(sa);
        p.b.push_back(sb);
        p.c.push_back(sc);
        ++p.m;
        start = end;
    }
    return p;
}

FitResult logit_fit(const Patterns& p, int maxiter, double tol, const std::vector<double>* start) {
    const std::size_t k = p.k;
    RowBlocks fill = [&](std::size_t r0, std::size_t len, double* x, double* a, double* b) {
        for (std::size_t r = 0; r < len; ++r) {
            const double* row = &p.x[(r0 + r) * k];
            for (std::size_t j = 0; j < k; ++j) x[j * kBlockRows + r] = row[j];
        }
        std::copy_n(p.a.begin() + static_cast<std::ptrdiff_t>(r0), len, a);
        std::copy_n(p.b.begin() + static_cast<std::ptrdiff_t>(r0), len, b);
    };
    return logit_fit_blocks(p.m, k, fill, maxiter, tol, start);
}

FitResult logit_fit_blocks(std::size_t rows, std::size_t k, const RowBlocks& fill, int maxiter, double tol,
                           const std::vector<double>* start) {
    FitResult out;
    out.params.assign(k, 0.0);
    if (start && start->size() == k) out.params = *start;
    BlockSums sums(k);
    std::vector<double> step(k);
    bool settled = false, measured = false;
    // The last step's predicted gain in the likelihood, and the weight it was taken on.
    double gain = std::numeric_limits<double>::infinity(), weight_total = 0.0;
    for (int it = 0; it < maxiter; ++it) {
        // The step after the settling one moves the estimate by rounding
        // only, so the likelihood and information it starts from are the
        // estimate's own: no pass after it.
        measured = settled;
        // Settled too when the last step moved no row's linear predictor by
        // more than tol: a column in tiny units (x 1e-9), or far from 0 beside
        // the constant, has parameters that rounding alone moves by more than
        // tol, while the predictor is the same in any units and offsets. A
        // model drifting to a separation keeps moving its predictor. Measured
        // only once the step's gain is small, which costs nothing to know.
        const bool measure_shift = it > 0 && !settled && !(gain > tol * weight_total);
        sums.run(rows, fill, out.params, measured, measure_shift ? &step : nullptr);
        if (measure_shift && !(sums.shift > tol)) settled = true;
        weight_total = sums.weight_total;
        if (!cholesky(sums.info, k)) {
            out.status = FitStatus::singular;
            return out;
        }
        step = sums.score;
        chol_solve(sums.info, k, step);
        double moved = 0.0;
        gain = 0.0;
        for (std::size_t j = 0; j < k; ++j) {
            out.params[j] += step[j];
            moved = std::max(moved, std::fabs(step[j]));
            gain += step[j] * sums.score[j];
        }
        out.iterations = it + 1;
        if (settled) break;
        if (!(moved > tol)) settled = true;  // one step more: Newton then lands on the estimate
    }
    if (!settled) out.status = FitStatus::not_converged;
    if (!measured) {
        sums.run(rows, fill, out.params, true);
        if (!cholesky(sums.info, k)) {
            out.status = FitStatus::singular;
            return out;
        }
    }
    out.llf = sums.llf;
    std::vector<double> diag = inverse_diagonal(sums.info, k);
    out.bse.resize(k);
    for (std::size_t j = 0; j < k; ++j) out.bse[j] = std::sqrt(diag[j]);
    return out;
}

FitResult linear_fit(const Patterns& p, double nobs, double sum_log_weight) {
    const std::size_t k = p.k, m = p.m;
    FitResult out;
    std::vector<double> g = gram(p, p.a);
    std::vector<double> rhs(k, 0.0);
    for (std::size_t r = 0; r < m; ++r)
        for (std::size_t j = 0; j < k; ++j) rhs[j] += p.a[r] * p.b[r] * p.x[r * k + j];
    if (!cholesky(g, k)) {
        out.status = FitStatus::singular;
        return out;
    }
    chol_solve(g, k, rhs);
    out.params = rhs;
    double ssr = 0.0;
    for (std::size_t r = 0; r < m; ++r) {
        double fitted = 0.0;
        for (std::size_t j = 0; j < k; ++j) fitted += p.x[r * k + j] * out.params[j];
        const double d = p.b[r] - fitted;
        ssr += p.c[r] + p.a[r] * d * d;
    }
    out.scale = ssr / (nobs - static_cast<double>(k));
    std::vector<double> diag = inverse_diagonal(g, k);
    out.bse.resize(k);
    for (std::size_t j = 0; j < k; ++j) out.bse[j] = std::sqrt(out.scale * diag[j]);
    const double half = nobs / 2.0;
    out.llf = -std::log(ssr) * half - (1.0 + std::log(std::numbers::pi / half)) * half + 0.5 * sum_log_weight;
    return out;
}

}  // namespace velka::core
