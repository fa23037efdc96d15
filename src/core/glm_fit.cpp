#include "core/glm_fit.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "core/tie_predict.hpp"

namespace velka::core {

namespace {

// In-place Cholesky of the k x k matrix a (row-major, lower triangle used);
// false when a pivot keeps less than kSingular of its column's diagonal.
bool cholesky(std::vector<double>& a, std::size_t k) {
    for (std::size_t j = 0; j < k; ++j) {
        const double own = a[j * k + j];
        double d = own;
        for (std::size_t t = 0; t < j; ++t) d -= a[j * k + t] * a[j * k + t];
        if (!(own > 0) || !(d > kSingular * own)) return false;
        const double r = std::sqrt(d);
        a[j * k + j] = r;
        for (std::size_t i = j + 1; i < k; ++i) {
            double s = a[i * k + j];
            for (std::size_t t = 0; t < j; ++t) s -= a[i * k + t] * a[j * k + t];
            a[i * k + j] = s / r;
        }
    }
    return true;
}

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
    const std::size_t k = p.k, m = p.m;
    FitResult out;
    out.params.assign(k, 0.0);
    if (start && start->size() == k) out.params = *start;
    std::vector<double> weight(m), score(k), prob(m);
    bool settled = false;
    for (int it = 0; it < maxiter; ++it) {
        std::fill(score.begin(), score.end(), 0.0);
        for (std::size_t r = 0; r < m; ++r) {
            const double* x = &p.x[r * k];
            double eta = 0.0;
            for (std::size_t j = 0; j < k; ++j) eta += x[j] * out.params[j];
            const double q = logistic(eta);
            prob[r] = q;
            weight[r] = (p.a[r] + p.b[r]) * q * (1.0 - q);
            const double resid = p.a[r] - (p.a[r] + p.b[r]) * q;
            for (std::size_t j = 0; j < k; ++j) score[j] += resid * x[j];
        }
        std::vector<double> info = gram(p, weight);
        if (!cholesky(info, k)) {
            out.status = FitStatus::singular;
            return out;
        }
        chol_solve(info, k, score);
        double moved = 0.0;
        for (std::size_t j = 0; j < k; ++j) {
            out.params[j] += score[j];
            moved = std::max(moved, std::fabs(score[j]));
        }
        out.iterations = it + 1;
        if (settled) break;
        if (!(moved > tol)) settled = true;  // one step more: Newton then lands on the estimate
    }
    if (!settled) out.status = FitStatus::not_converged;
    double llf = 0.0;
    for (std::size_t r = 0; r < m; ++r) {
        const double* x = &p.x[r * k];
        double eta = 0.0;
        for (std::size_t j = 0; j < k; ++j) eta += x[j] * out.params[j];
        const double q = logistic(eta);
        weight[r] = (p.a[r] + p.b[r]) * q * (1.0 - q);
        if (p.a[r] != 0) llf += p.a[r] * log_logistic(eta);
        if (p.b[r] != 0) llf += p.b[r] * log_logistic(-eta);
    }
    out.llf = llf;
    std::vector<double> info = gram(p, weight);
    if (!cholesky(info, k)) {
        out.status = FitStatus::singular;
        return out;
    }
    std::vector<double> diag = inverse_diagonal(info, k);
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
