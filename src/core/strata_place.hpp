#pragma once
// Placing the rows of a stratified split, stratum after stratum.
//
// A stratum larger than ceil(1 / test_size) rows is sampled at the test share
// by the caller's draw; the rows of the smaller strata go one at a time to the
// part whose running event rate a row of that target moves towards the other
// part's rate, ties decided by the caller's draw of a whole number 0..9.
//
// The running rates are kept as running sums instead of being recomputed over
// each part for every row. With equal weights the sums are whole numbers and
// exact; with other weights their last bits may differ from the means of the
// parts, so where the two running rates are within rounding of each other the
// caller's exact rates decide, and a tie is a tie exactly when they are equal.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace velka::core {

struct StrataPlacement {
    std::vector<std::size_t> train, test;  // row positions in placement order
    // A part is started by its first placed row or by a sampled stratum, even
    // when that sample leaves it empty (a test share of 1 takes every row).
    bool train_started = false;
    bool test_started = false;
};

// Positions of a large stratum's test rows, in draw order, from its rows in
// table order.
using DrawTest = std::function<std::vector<std::size_t>(const std::vector<std::size_t>& rows)>;
// A whole number from 0 to 9.
using DrawTie = std::function<long long()>;
// The weighted event rates (train, test) of the parts as they stand.
using ExactRates = std::function<std::pair<double, double>(const std::vector<std::size_t>& train,
                                                           const std::vector<std::size_t>& test)>;

// stratum: per row its stratum number (strata are visited in ascending
// number), negative for a row in no stratum. target: per row. weight: empty
// for equal weights; a nan weight leaves its row out of the rates, as a nan
// target does. test_size must be greater than 0.
StrataPlacement place_strata(std::span<const std::int64_t> stratum, std::span<const double> target,
                             std::span<const double> weight, double test_size, const DrawTest& draw_test,
                             const DrawTie& draw_tie, const ExactRates& exact_rates);

}  // namespace velka::core
