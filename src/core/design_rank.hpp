#pragma once
// Whether a candidate's design has a unique estimate, judged once per
// candidate before it is fitted.
//
// The native fits (core/glm_fit.hpp) meet a singular design in the Cholesky
// factor of X'WX, but the library's least squares, and its binomial fit with
// weights, give numbers for one all the same; two ways of fitting the same
// candidate must not disagree on whether it can enter. So the stepwise
// searches ask this test first, for every candidate, whichever way it is then
// fitted; a design it passes goes to the fit, and a fit that still finds no
// estimate hands it to the library's, as the plain path does.
//
// X'WX itself cannot tell an exact combination of columns from rounding: it
// squares the design's condition, and a column far from 0 with a small spread
// (1e5 + N(0, 1)) keeps less of its diagonal beside the constant than a
// combination's rounding leaves. The design always spans the constant (the
// one add_constant gives, or a non-zero constant column in its place), so the
// test takes the columns about their weighted means, centred from the data
// rather than by subtracting large sums, and scales their cross-products to
// unit diagonal. A pivot of their factor is then the share of a column's
// spread the columns taken before it leave unexplained: an exact combination
// leaves rounding, a column that is a combination to within 1e-5 of its
// spread leaves 1e-10. Below kPivot a column counts as a combination; every
// quantity compared is a ratio, so rescaling a column changes nothing. A
// column without spread on the rows of positive weight is 0 there, or the
// constant again.
//
// The factor takes the column of largest remaining share next (complete
// pivoting), not the design's order. Taken in order, a column that carries a
// small share of a combination (bad = a + b + 0.001 c, placed before c) keeps
// a small pivot, and its rounding, divided by that pivot, stays in the pivot
// of the column that completes the combination, above kPivot. Pivoting leaves
// the small shares to the end, where the combination's is rounding. No pivot
// lies below 1 / VIF of its column in the whole design, so a design of full
// rank keeps every pivot above kPivot in any order. The column a dependent
// design names still follows the design's order: the first whose columns up
// to it are dependent.
//
// Each cross-product is one sum over the rows, computed the first time a
// candidate asks for it: the candidates of a step share their model's
// entries, and a table holding only the candidate's columns gives the same
// numbers, to the bit, as the whole design.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velka::core {

// The least share of its spread a column must keep beside those before it.
inline constexpr double kPivot = 1e-10;
// A column whose spread about its mean is below this share of its sum of
// squares is constant on the rows of positive weight: the centring leaves
// only rounding, about 1e-31 of it, while 1e5 + N(0, 1) keeps 1e-10.
inline constexpr double kLevel = 1e-24;

class DesignRank {
public:
    // n rows of p columns, column j at x + j * n; the weights w (null: 1).
    // The caller keeps both alive.
    DesignRank(const double* x, std::size_t n, std::size_t p, const double* w);

    // The design of `cols` in that order, beside the constant when
    // `with_const` (without it one of `cols` is a non-zero constant column,
    // which stands for the constant). The position in the design, the
    // constant first when it is there, of the first column that is 0 on every
    // row of positive weight or a combination of the constant and the columns
    // before it (the constant itself when no row has weight); nothing when the
    // design has full rank, or cannot be judged (a value that is not finite, a
    // weight below 0 or not finite, or no constant in the design): its fit
    // then decides.
    std::optional<std::size_t> dependent(const std::vector<std::size_t>& cols, bool with_const) const;

private:
    double mean(std::size_t j) const;
    // The weighted cross-product of columns i and j about their means.
    double cross(std::size_t i, std::size_t j) const;
    // Whether column j has no spread on the rows of positive weight.
    bool level(std::size_t j) const;
    bool finite(std::size_t j) const;
    // Whether the columns `cols`, each with spread, are dependent beside the
    // constant: a pivot of their factor below kPivot.
    bool deficient(const std::vector<std::size_t>& cols) const;

    const double* x_;
    std::size_t n_, p_;
    const double* w_;
    bool weights_usable_ = true;
    double total_ = 0.0;  // the weight of all rows
    mutable std::vector<signed char> finite_;  // per column: -1 not yet looked at
    mutable std::vector<double> mean_;         // per column: NaN not yet computed
    mutable std::unordered_map<std::uint64_t, double> cross_;
};

}  // namespace velka::core
