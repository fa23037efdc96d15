#pragma once
// Whether a candidate's design has a unique estimate, judged once per
// candidate before it is fitted.
//
// The native fits (core/glm_fit.hpp) meet a singular design in the Cholesky
// factor of X'WX, but the library's least squares, and its binomial fit with
// weights, give numbers for one all the same; two ways of fitting the same
// candidate must not disagree on whether it can enter. So the stepwise
// searches ask this test first, for every candidate, whichever way it is then
// fitted: the Gram matrix of the design weighted by the fit weights, factored
// with the fits' pivot rule (kSingular). A column that is all zero, a copy of
// another or its negation, or a combination of others keeps too little of its
// own weight. From zero the logistic fit's first information matrix is this
// one times a quarter, so the fit would have refused the same design.
//
// Each entry of the Gram matrix is one sum over the rows in row order,
// computed the first time a candidate asks for it: the candidates of a step
// share their model's entries, and a table holding only the candidate's
// columns gives the same numbers, to the bit, as the whole design.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velka::core {

class DesignRank {
public:
    // n rows of p columns, column j at x + j * n; the weights w (null: 1).
    // The caller keeps both alive.
    DesignRank(const double* x, std::size_t n, std::size_t p, const double* w);

    // Position in `cols` of the first column that is a combination of those
    // before it (the constant among them when it stands there); nothing when
    // the design of `cols` has full rank, or cannot be judged (a value that is
    // not finite, or a weight below 0 or not finite): its fit then decides.
    std::optional<std::size_t> dependent(const std::vector<std::size_t>& cols) const;

private:
    double cross(std::size_t i, std::size_t j) const;
    bool finite(std::size_t j) const;

    const double* x_;
    std::size_t n_, p_;
    const double* w_;
    bool weights_usable_ = true;
    mutable std::vector<signed char> finite_;  // per column: -1 not yet looked at
    mutable std::unordered_map<std::uint64_t, double> cross_;
};

}  // namespace velka::core
