/*
 * Assigns rows of a column the id of the label that claims them, through passes over a shared code
 * array in which kWorking marks a row still free. Parsed labels become ranges in canonical_range,
 * and the RangeFinder constructor turns those into closed bounds and lookup tables. take_special
 * writes every code in its span, so it has to run before RangeFinder::take, which fills only free
 * rows. scan_extremes reads the same codes to find the lowest and highest unclaimed number.
 */
#include "core/interval_cut.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace velka::core {

Range canonical_range(const IntervalText& t, bool ascending, int id, std::string_view label) {
    if (t.opener != '[' && t.opener != '(')
        throw LabelError("interval label '" + std::string(label) + "' must open with '[' or '('");
    if (t.closer != ']' && t.closer != ')')
        throw LabelError("interval label '" + std::string(label) + "' must close with ']' or ')'");
    const bool first_closed = t.opener == '[', second_closed = t.closer == ']';
    // Each bracket travels with its own bound: in a descending list "(5, 2]" becomes lo 2 closed
    // and hi 5 open, that is 2 <= x < 5.
    if (ascending) return {t.first, t.second, first_closed, second_closed, id};
    return {t.second, t.first, second_closed, first_closed, id};
}

RangeFinder::RangeFinder(const std::vector<Range>& in_order) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Closed {
        double lo, hi;
        int id;
    };
    std::vector<Closed> kept;
    for (const Range& r : in_order) {
        if (r.empty()) continue;  // takes no point wherever it stands
        // An open infinite bound moves to the largest finite double, so "(-inf, 3]" does not take
        // -inf itself.
        kept.push_back({r.lo_closed ? r.lo : std::nextafter(r.lo, kInf),
                        r.hi_closed ? r.hi : std::nextafter(r.hi, -kInf), r.id});
    }
    std::vector<Closed> sorted = kept;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Closed& a, const Closed& b) { return a.lo < b.lo; });
    // The bounds are closed here, so the test is strict: [1, 2] and (2, 3] are disjoint, while [1,
    // 2] and [2, 3] share 2 and fall back to the scan in the given order.
    for (std::size_t k = 1; k < sorted.size() && disjoint_; ++k) disjoint_ = sorted[k - 1].hi < sorted[k].lo;
    const std::vector<Closed>& use = disjoint_ ? sorted : kept;
    for (const Closed& c : use) {
        lo_.push_back(c.lo);
        hi_.push_back(c.hi);
        id_.push_back(c.id);
    }
    // Entry c answers for a point with c lower bounds at or below it; entry 0
    // (below every range) takes nothing.
    hi_by_count_.assign(1, 0.0);
    id_by_count_.assign(1, kWorking);
    hi_by_count_.insert(hi_by_count_.end(), hi_.begin(), hi_.end());
    id_by_count_.insert(id_by_count_.end(), id_.begin(), id_.end());
    if (disjoint_) {
        // find() halves the length and then reads one bound, so the size must be a power of two
        // and at least 1, even with no ranges; three bounds become four. hi_ keeps its real size
        // and remains the count of ranges.
        std::size_t padded = 1;
        while (padded < lo_.size()) padded *= 2;
        lo_.resize(padded, kInf);
    }
}

void SpecialNumbers::add(double value, int id) {
    if (std::find(values_.begin(), values_.end(), value) != values_.end()) return;
    if (values_.empty()) {
        // Seeded from the first value, because the default 0 would stretch the window find() uses
        // to reject points early.
        min_ = max_ = value;
    } else {
        min_ = std::min(min_, value);
        max_ = std::max(max_, value);
    }
    values_.push_back(value);
    ids_.push_back(id);
    table_.emplace(value, id);
}

std::size_t take_special(const double* x, const std::uint8_t* kind, std::size_t begin, std::size_t end,
                         std::int32_t* code, const SpecialNumbers& specials, int none_id) {
    std::size_t missing_left = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const double v = x[i];
        // False only for nan. A row holding a number is looked up as one whatever its kind says.
        if (v == v) {
            code[i] = specials.find(v);
        } else if (is_missing_row(x, kind, i)) {
            code[i] = none_id;
            // A negative none_id means no set names None: the row keeps a negative code and is
            // counted as left over.
            missing_left += none_id < 0;
        } else {
            code[i] = kWorking;
        }
    }
    return missing_left;
}

void RangeFinder::take(const double* x, const std::uint8_t* kind, std::size_t begin, std::size_t end,
                       std::int32_t* code, int missing_id) const {
    // With few disjoint ranges, counting the lower bounds at or below each
    // point over a block of rows is branch-free and vectorises; random data
    // would otherwise mispredict every step of a bisection.
    constexpr std::size_t kBlock = 256, kFewBounds = 64;
    const bool count_bounds = disjoint_ && hi_.size() <= kFewBounds;
    double count[kBlock];  // doubles beside the double points, so the loop vectorises
    for (std::size_t b = begin; b < end; b += kBlock) {
        const std::size_t m = std::min(kBlock, end - b);
        const double* xb = x + b;
        std::int32_t* cb = code + b;
        if (count_bounds) {
            std::fill(count, count + m, 0.0);
            // Runs over hi_, not the padded lo_, since a point at +inf would also count the
            // padding and index past the tables.
            for (std::size_t k = 0; k < hi_.size(); ++k) {
                const double lo = lo_[k];
                for (std::size_t i = 0; i < m; ++i) count[i] += xb[i] >= lo ? 1.0 : 0.0;
            }
        }
        if (!count_bounds) {
            for (std::size_t i = 0; i < m; ++i) {
                if (cb[i] != kWorking) continue;
                const double v = xb[i];
                if (v == v)
                    cb[i] = find(v);
                else if (is_missing_row(x, kind, b + i))
                    cb[i] = missing_id;
            }
            continue;
        }
        // Selects instead of branches: taken rows and nan rows are scattered
        // at random through real data.
        const std::uint8_t* kb = kind ? kind + b : nullptr;
        for (std::size_t i = 0; i < m; ++i) {
            const double v = xb[i];
            const std::size_t c = static_cast<std::size_t>(count[i]);
            // With ranges [0, 1] and [2, 3], the point 1.5 has count 1 and fails 1.5 <= 1, so it
            // stays working; 2 has count 2 and passes 2 <= 3. A nan compares false throughout and
            // has count 0.
            const std::int32_t in_range = v <= hi_by_count_[c] ? id_by_count_[c] : kWorking;
            const std::int32_t not_number = (!kb || kb[i] == kMissing) ? missing_id : kWorking;
            const std::int32_t fresh = v == v ? in_range : not_number;
            cb[i] = cb[i] == kWorking ? fresh : cb[i];
        }
    }
}

void scan_extremes(const double* x, const std::int32_t* code, std::size_t begin, std::size_t end,
                   NumberExtremes& into) {
    for (std::size_t i = begin; i < end; ++i) {
        const double v = x[i];
        // Extremes carry over between calls through `into`; with spans passed in ascending order,
        // the strict comparisons below keep the first row among equals.
        if (code[i] != kWorking || !(v == v)) continue;
        if (!into.found) {
            into = {true, v, v, i, i};
            continue;
        }
        if (v < into.lo) {
            into.lo = v;
            into.lo_row = i;
        }
        if (v > into.hi) {
            into.hi = v;
            into.hi_row = i;
        }
    }
}

}  // namespace velka::core
