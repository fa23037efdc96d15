#include "core/design_rank.hpp"

#include <algorithm>
#include <cmath>

#include "core/glm_fit.hpp"

namespace velka::core {

DesignRank::DesignRank(const double* x, std::size_t n, std::size_t p, const double* w)
    : x_(x), n_(n), p_(p), w_(w), finite_(p, -1) {
    if (w)
        for (std::size_t i = 0; i < n; ++i)
            if (!(w[i] >= 0) || !std::isfinite(w[i])) weights_usable_ = false;
}

bool DesignRank::finite(std::size_t j) const {
    if (finite_[j] < 0) {
        const double* col = x_ + j * n_;
        finite_[j] = static_cast<signed char>(std::all_of(col, col + n_, [](double v) { return std::isfinite(v); }));
    }
    return finite_[j] == 1;
}

double DesignRank::cross(std::size_t i, std::size_t j) const {
    if (i > j) std::swap(i, j);
    const std::uint64_t key = static_cast<std::uint64_t>(i) * p_ + j;
    if (auto at = cross_.find(key); at != cross_.end()) return at->second;
    const double* a = x_ + i * n_;
    const double* b = x_ + j * n_;
    double s = 0.0;
    if (w_)
        for (std::size_t r = 0; r < n_; ++r) s += w_[r] * a[r] * b[r];
    else
        for (std::size_t r = 0; r < n_; ++r) s += a[r] * b[r];
    cross_.emplace(key, s);
    return s;
}

std::optional<std::size_t> DesignRank::dependent(const std::vector<std::size_t>& cols) const {
    if (!weights_usable_) return std::nullopt;
    for (std::size_t j : cols)
        if (!finite(j)) return std::nullopt;
    const std::size_t k = cols.size();
    std::vector<double> gram(k * k);
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t b = 0; b <= a; ++b) gram[a * k + b] = gram[b * k + a] = cross(cols[a], cols[b]);
    const std::size_t at = first_dependent(std::move(gram), k);
    if (at == k) return std::nullopt;
    return at;
}

}  // namespace velka::core
