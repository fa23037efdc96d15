#include "core/design_rank.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velka::core {

namespace {

// The sum of term(r) over rows [lo, hi): blocks of 256 rows in four running
// sums, the blocks added pairwise, so the rounding grows with the logarithm
// of the rows rather than with the rows.
template <class Term>
double row_sum(std::size_t lo, std::size_t hi, const Term& term) {
    constexpr std::size_t kBlock = 256;
    if (hi - lo > kBlock) {
        const std::size_t half = lo + (hi - lo) / 2 / kBlock * kBlock;
        const std::size_t mid = half > lo ? half : lo + kBlock;
        return row_sum(lo, mid, term) + row_sum(mid, hi, term);
    }
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t r = lo;
    for (; r + 4 <= hi; r += 4)
        for (std::size_t l = 0; l < 4; ++l) s[l] += term(r + l);
    double total = (s[0] + s[1]) + (s[2] + s[3]);
    for (; r < hi; ++r) total += term(r);
    return total;
}

}  // namespace

DesignRank::DesignRank(const double* x, std::size_t n, std::size_t p, const double* w)
    : x_(x), n_(n), p_(p), w_(w), finite_(p, -1), mean_(p, std::numeric_limits<double>::quiet_NaN()) {
    if (w)
        for (std::size_t i = 0; i < n; ++i)
            if (!(w[i] >= 0) || !std::isfinite(w[i])) weights_usable_ = false;
    total_ = w && weights_usable_ ? row_sum(0, n, [w](std::size_t r) { return w[r]; }) : static_cast<double>(n);
}

bool DesignRank::finite(std::size_t j) const {
    if (finite_[j] < 0) {
        const double* col = x_ + j * n_;
        finite_[j] = static_cast<signed char>(std::all_of(col, col + n_, [](double v) { return std::isfinite(v); }));
    }
    return finite_[j] == 1;
}

double DesignRank::mean(std::size_t j) const {
    if (std::isnan(mean_[j])) {
        const double* a = x_ + j * n_;
        const double* w = w_;
        auto weighted = [&](double shift) {
            return w ? row_sum(0, n_, [&](std::size_t r) { return w[r] * (a[r] - shift); })
                     : row_sum(0, n_, [&](std::size_t r) { return a[r] - shift; });
        };
        // A second pass over the residuals takes out the first one's rounding,
        // which would otherwise stay in every centred value of a column far from 0.
        double m = weighted(0.0) / total_;
        m += weighted(m) / total_;
        mean_[j] = m;
    }
    return mean_[j];
}

double DesignRank::cross(std::size_t i, std::size_t j) const {
    if (i > j) std::swap(i, j);
    const std::uint64_t key = static_cast<std::uint64_t>(i) * p_ + j;
    if (auto at = cross_.find(key); at != cross_.end()) return at->second;
    const double* a = x_ + i * n_;
    const double* b = x_ + j * n_;
    const double ma = mean(i), mb = mean(j);
    const double* w = w_;
    const double s = w ? row_sum(0, n_, [&](std::size_t r) { return w[r] * (a[r] - ma) * (b[r] - mb); })
                       : row_sum(0, n_, [&](std::size_t r) { return (a[r] - ma) * (b[r] - mb); });
    cross_.emplace(key, s);
    return s;
}

bool DesignRank::level(std::size_t j) const {
    const double spread = cross(j, j), m = mean(j);
    return !(spread > kLevel * (spread + total_ * m * m));
}

bool DesignRank::deficient(const std::vector<std::size_t>& cols) const {
    const std::size_t k = cols.size();
    // The unit-diagonal cross-products, then their Schur complements in place
    // (lower triangle, row-major): a[i * k + i] is column i's remaining share.
    std::vector<double> a(k * k), root(k);
    for (std::size_t i = 0; i < k; ++i) root[i] = std::sqrt(cross(cols[i], cols[i]));
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = 0; j < i; ++j) a[i * k + j] = cross(cols[i], cols[j]) / (root[i] * root[j]);
        a[i * k + i] = 1.0;
    }
    auto at = [&](std::size_t i, std::size_t j) -> double& { return i >= j ? a[i * k + j] : a[j * k + i]; };
    std::vector<std::size_t> order(k);
    for (std::size_t i = 0; i < k; ++i) order[i] = i;
    for (std::size_t s = 0; s < k; ++s) {
        // The largest remaining share, the earliest in the design's order on ties.
        std::size_t best = s;
        for (std::size_t t = s + 1; t < k; ++t)
            if (at(order[t], order[t]) > at(order[best], order[best])) best = t;
        std::swap(order[s], order[best]);
        const std::size_t p = order[s];
        const double pivot = at(p, p);
        if (!(pivot > kPivot)) return true;
        const double r = std::sqrt(pivot);
        for (std::size_t t = s + 1; t < k; ++t) at(order[t], p) /= r;
        for (std::size_t t = s + 1; t < k; ++t) {
            const double lt = at(order[t], p);
            for (std::size_t u = s + 1; u <= t; ++u) at(order[t], order[u]) -= lt * at(order[u], p);
        }
    }
    return false;
}

std::optional<std::size_t> DesignRank::dependent(const std::vector<std::size_t>& cols, bool with_const) const {
    if (!weights_usable_) return std::nullopt;
    for (std::size_t j : cols)
        if (!finite(j)) return std::nullopt;
    if (!(total_ > 0)) return 0;  // every column is 0 on every row of positive weight
    // The constant: given, or the first non-zero constant column standing for it.
    std::optional<std::size_t> standing;
    if (!with_const) {
        for (std::size_t q = 0; q < cols.size() && !standing; ++q)
            if (level(cols[q]) && mean(cols[q]) != 0.0) standing = q;
        if (!standing) return std::nullopt;
    }
    const std::size_t shift = with_const ? 1 : 0;
    // The columns judged beside the constant, and where each stands in the design.
    std::vector<std::size_t> judged, at;
    bool flat = false;
    for (std::size_t q = 0; q < cols.size(); ++q) {
        if (standing && q == *standing) continue;
        judged.push_back(cols[q]);
        at.push_back(q);
        flat = flat || level(cols[q]);
    }
    if (!flat && !deficient(judged)) return std::nullopt;
    // Dependent: name the first column whose columns up to it are.
    std::vector<std::size_t> prefix;
    for (std::size_t i = 0; i < judged.size(); ++i) {
        if (level(judged[i])) return at[i] + shift;
        prefix.push_back(judged[i]);
        if (deficient(prefix)) return at[i] + shift;
    }
    return at.back() + shift;
}

}  // namespace velka::core
