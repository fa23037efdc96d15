/*
 * Groups the row numbers by stratum, then walks the strata in ascending order and puts each
 * grouped row into train or test. The caller's sample and the row-by-row choice both append
 * through the same two lambdas, so the part lists and their running rates advance together. A
 * row-by-row choice reads the rates left by earlier placements, so the order of strata, rows and
 * draws shapes the result.
 */
#include "core/strata_place.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>

namespace velka::core {

namespace {

// Weighted event rate of one part, grown row by row.
struct RunningRate {
    double sum_wy = 0, sum_w = 0;
    std::size_t kept = 0;

    void add(double y, double w) {
        // Skipped before any sum is touched, since one nan would stay in the totals for good.
        if (std::isnan(y) || std::isnan(w)) return;
        sum_wy += w * y;
        sum_w += w;
        ++kept;
    }
    // nan for no kept row or no weight: compares unequal with everything.
    double rate() const {
        if (kept == 0 || sum_w == 0) return std::numeric_limits<double>::quiet_NaN();
        return sum_wy / sum_w;
    }
};

// Running sums of n terms drift from a direct sum by some n ulps; 1e-9 of
// the rate leaves room for billions of rows and is far below any real gap.
bool within_rounding(double a, double b) {
    // A nan rate fails the finite test, so a part without a usable rate never triggers the exact
    // recomputation; two rates of 0 do pass.
    return std::isfinite(a) && std::isfinite(b) && std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

}  // namespace

StrataPlacement place_strata(std::span<const std::int64_t> stratum, std::span<const double> target,
                             std::span<const double> weight, double test_size, const DrawTest& draw_test,
                             const DrawTie& draw_tie, const ExactRates& exact_rates) {
    const std::size_t n = stratum.size();
    if (target.size() != n || (!weight.empty() && weight.size() != n))
        throw std::invalid_argument("stratum, target and weight must have one entry per row");
    // Written as a negation so that nan is rejected too.
    if (!(test_size > 0)) throw std::invalid_argument("test_size must be greater than 0");

    // Rows of every stratum in table order (a counting sort by stratum number).
    std::int64_t n_strata = 0;
    for (std::int64_t s : stratum) n_strata = std::max(n_strata, s + 1);
    // Strata 1, 0, 1, -1 give starts 0, 1, 3 and rows 1, 0, 2; the row with the negative number is
    // left out.
    std::vector<std::size_t> start(static_cast<std::size_t>(n_strata) + 1, 0);
    for (std::int64_t s : stratum)
        if (s >= 0) ++start[static_cast<std::size_t>(s) + 1];
    for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    std::vector<std::size_t> rows(start.back());
    {
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i)
            if (stratum[i] >= 0) rows[fill[static_cast<std::size_t>(stratum[i])]++] = i;
    }

    const double limit = std::ceil(1.0 / test_size);
    // A test_size of 0.25 gives 7.5, so on a tie draws 0 to 7 go to train and 8 and 9 to test.
    const double train_tie_bound = (1.0 - test_size) * 10.0;
    auto w_of = [&](std::size_t i) { return weight.empty() ? 1.0 : weight[i]; };

    StrataPlacement out;
    RunningRate train_rate, test_rate;
    auto to_train = [&](std::size_t i) {
        out.train.push_back(i);
        train_rate.add(target[i], w_of(i));
    };
    auto to_test = [&](std::size_t i) {
        out.test.push_back(i);
        test_rate.add(target[i], w_of(i));
    };

    std::vector<char> drawn(n, 0);
    for (std::int64_t s = 0; s < n_strata; ++s) {
        const std::vector<std::size_t> members(rows.begin() + static_cast<std::ptrdiff_t>(start[s]),
                                               rows.begin() + static_cast<std::ptrdiff_t>(start[s + 1]));
        if (members.empty()) continue;
        if (static_cast<double>(members.size()) > limit) {
            const std::vector<std::size_t> test_rows = draw_test(members);
            for (std::size_t i : test_rows) {
                // The bound is tested first because the other two checks index by i.
                if (i >= n || stratum[i] != s || drawn[i])
                    throw std::logic_error("a stratum's test draw must name distinct rows of that stratum");
                drawn[i] = 1;
                to_test(i);
            }
            for (std::size_t i : members)
                if (!drawn[i]) to_train(i);
            // Set even after an empty draw; otherwise a later small stratum would force its first
            // row into that part.
            out.train_started = out.test_started = true;
            continue;
        }
        for (std::size_t i : members) {
            if (!out.train_started) {
                out.train_started = true;
                to_train(i);
                continue;
            }
            if (!out.test_started) {
                out.test_started = true;
                to_test(i);
                continue;
            }
            // A nan rate fails all three comparisons below, which sends the row to test.
            double train_mean = train_rate.rate(), test_mean = test_rate.rate();
            if (!weight.empty() && within_rounding(train_mean, test_mean))
                std::tie(train_mean, test_mean) = exact_rates(out.train, out.test);
            const double y = target[i];
            bool train;
            // With train at 0.4 and test at 0.2, a 0 goes to train and lowers its rate, while a 1
            // falls through to test and raises that one.
            if (train_mean > test_mean && y == 0) train = true;
            else if (train_mean < test_mean && y == 1) train = true;
            else if (train_mean == test_mean) train = static_cast<double>(draw_tie()) < train_tie_bound;
            else train = false;
            if (train) to_train(i);
            else to_test(i);
        }
    }
    return out;
}

}  // namespace velka::core
