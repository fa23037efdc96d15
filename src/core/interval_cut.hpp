#pragma once
// Giving points their bin. Interval labels become numeric ranges in the
// direction of their list; special-value numbers are found by hashing; rows
// carry the id of the member label that took them, or kWorking while none has.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/bin_label.hpp"

namespace velka::core {

constexpr std::int32_t kWorking = -1;

// The nearest float32, as a double. The volatile store is deliberate: GCC 12
// at -O2 was caught dropping a plain double -> float -> double round trip of
// two struct fields as if it did nothing.
inline double to_float32(double x) {
    volatile float narrow = static_cast<float>(x);
    return narrow;
}

// lo <(=) x <(=) hi, whatever the direction the label was written in.
struct Range {
    double lo, hi;
    bool lo_closed, hi_closed;
    int id;
    bool empty() const { return !(lo < hi || (lo == hi && lo_closed && hi_closed)); }
    bool contains(double x) const {
        return (lo_closed ? x >= lo : x > lo) && (hi_closed ? x <= hi : x < hi);
    }
};

// In an ascending list the first bound is the lower one; in a descending list
// the upper one. LabelError for brackets other than "[", "(", "]" and ")".
Range canonical_range(const IntervalText& interval, bool ascending, int id, std::string_view label);

// The id of the range that takes x: the first in the given order that
// contains it. Disjoint ranges are searched by their lower bounds; ranges
// that overlap are scanned in the given order, so the earlier still wins.
class RangeFinder {
public:
    explicit RangeFinder(const std::vector<Range>& in_order);

    int find(double x) const {
        if (!disjoint_) return scan(x);
        // Branchless bisection over the lower bounds, padded with +inf to a
        // power of two: count the ranges that start at or below x.
        const double* base = lo_.data();
        for (std::size_t len = lo_.size(); len > 1;) {
            const std::size_t half = len / 2;
            base = base[half - 1] <= x ? base + half : base;
            len -= half;
        }
        return from_count(static_cast<std::size_t>(base - lo_.data()) + (*base <= x), x);
    }

    // Working rows of [begin, end) to the range that takes them, missing rows
    // to `missing_id`; rows no range takes stay kWorking.
    void take(const double* x, const std::uint8_t* kind, std::size_t begin, std::size_t end, std::int32_t* code,
              int missing_id) const;

    bool disjoint() const { return disjoint_; }

private:
    int from_count(std::size_t count, double x) const {
        count = std::min(count, hi_.size());
        return count > 0 && x <= hi_[count - 1] ? id_[count - 1] : kWorking;
    }

    int scan(double x) const {
        for (std::size_t k = 0; k < hi_.size(); ++k)
            if (x >= lo_[k] && x <= hi_[k]) return id_[k];
        return kWorking;
    }

    // Closed bounds on the doubles: an open bound moves to its neighbouring
    // double, which no point lies between.
    std::vector<double> lo_, hi_;
    std::vector<int> id_;
    std::vector<double> hi_by_count_;
    std::vector<std::int32_t> id_by_count_;
    bool disjoint_ = true;
};

// Numbers of the special-value sets; of two sets naming one number the
// earlier keeps it.
class SpecialNumbers {
public:
    void add(double value, int id);
    int find(double x) const {
        if (ids_.empty() || x < min_ || x > max_) return kWorking;
        if (ids_.size() <= kLinear) {
            for (std::size_t k = 0; k < values_.size(); ++k)
                if (values_[k] == x) return ids_[k];
            return kWorking;
        }
        auto it = table_.find(x);
        return it == table_.end() ? kWorking : it->second;
    }

private:
    static constexpr std::size_t kLinear = 8;
    std::vector<double> values_;
    std::vector<int> ids_;
    std::unordered_map<double, int> table_;
    double min_ = 0, max_ = 0;
};

// Row kinds of a column that is not purely numeric; a purely numeric column
// passes no kinds and its nan values are its missing values.
enum RowKind : std::uint8_t { kNumber = 0, kMissing = 1, kObject = 2 };

inline bool is_missing_row(const double* x, const std::uint8_t* kind, std::size_t i) {
    return kind ? kind[i] == kMissing : !(x[i] == x[i]);
}

// Rows [begin, end) of the working set: missing rows to `none_id` (when a
// set names None), numbers named by a set to that set. Object rows are left
// to the caller. Returns the number of missing rows that stay working.
std::size_t take_special(const double* x, const std::uint8_t* kind, std::size_t begin, std::size_t end,
                         std::int32_t* code, const SpecialNumbers& specials, int none_id);

// Smallest and largest number among the working rows; the first of equals.
struct NumberExtremes {
    bool found = false;
    double lo = 0, hi = 0;
    std::size_t lo_row = 0, hi_row = 0;
};
void scan_extremes(const double* x, const std::int32_t* code, std::size_t begin, std::size_t end,
                   NumberExtremes& into);

}  // namespace velka::core
