#pragma once
// Rows grouped by value for the per-value summaries. A hash pass is fastest
// while the groups fit in cache: the sums are built as the values come and
// put in ascending order after (group_as_seen). A column with about as many
// values as rows would thrash the table, so past about a hundred thousand
// groups the rows are radix-sorted by value instead (ValueOrder: stable, so
// each group's rows stay in row order and its first row gives its value, as
// the hash pass keeps the first value seen). Sums a caller builds in row order
// are the same either way.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

#include "core/value_groups.hpp"

namespace velka::core {

class ValueOrder {
public:
    static constexpr std::size_t kMissing = static_cast<std::size_t>(-1);

    explicit ValueOrder(const double* x, std::size_t n) : group_(n, kMissing) { by_radix(x, n); }

    // The group of row i (kMissing for nan); groups ascend by value.
    std::size_t operator[](std::size_t i) const { return group_[i]; }
    // The value of every group, ascending.
    const std::vector<double>& values() const { return values_; }

    // Groups past which a hash pass gives up.
    static constexpr std::size_t kHashGroups = std::size_t{1} << 17;

private:
    // Bits of a double that sort as unsigned integers in the double's order;
    // 0.0 and -0.0 as one.
    static std::uint64_t sort_key(double v) {
        const double normal = v == 0.0 ? 0.0 : v;
        std::uint64_t bits;
        std::memcpy(&bits, &normal, sizeof bits);
        return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
    }

    void by_radix(const double* x, std::size_t n) {
        struct Row {
            std::uint64_t key;
            std::size_t row;
        };
        constexpr int kBits = 11, kPasses = (64 + kBits - 1) / kBits;
        constexpr std::size_t kBuckets = std::size_t{1} << kBits;
        std::vector<Row> rows, spare;
        rows.reserve(n);
        std::vector<std::size_t> count(kPasses * kBuckets, 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isnan(x[i])) continue;
            const std::uint64_t key = sort_key(x[i]);
            rows.push_back({key, i});
            for (int p = 0; p < kPasses; ++p) ++count[p * kBuckets + ((key >> (p * kBits)) & (kBuckets - 1))];
        }
        spare.resize(rows.size());
        for (int p = 0; p < kPasses; ++p) {
            std::size_t* c = count.data() + p * kBuckets;
            // A digit all rows share leaves the order as it is.
            if (std::any_of(c, c + kBuckets, [&](std::size_t k) { return k == rows.size(); })) continue;
            std::size_t at = 0;
            for (std::size_t b = 0; b < kBuckets; ++b) {
                const std::size_t k = c[b];
                c[b] = at;
                at += k;
            }
            for (const Row& r : rows) spare[c[(r.key >> (p * kBits)) & (kBuckets - 1)]++] = r;
            rows.swap(spare);
        }
        std::size_t g = kMissing;
        for (std::size_t j = 0; j < rows.size(); ++j) {
            if (j == 0 || rows[j].key != rows[j - 1].key) {
                values_.push_back(x[rows[j].row]);
                ++g;
            }
            group_[rows[j].row] = g;
        }
    }

    std::vector<std::size_t> group_;
    std::vector<double> values_;
};

// Rows grouped by value in one pass, for sums a caller builds as it goes:
// on_row(g, i) for every row i in row order, g numbering the groups in order
// of first appearance, or ValueOrder::kMissing for a nan. Before rows of new
// groups are handed on, grow(k) says there are k groups now. The groups'
// values in that order, or nothing once more than ValueOrder::kHashGroups
// groups appear. A caller that wants the groups in ascending order moves its
// sums by ascending_places afterwards: each group's sum is built over its rows
// in row order either way.
template <class Grow, class OnRow>
std::optional<std::vector<double>> group_as_seen(const double* x, std::size_t n, Grow&& grow, OnRow&& on_row) {
    // A block of rows is grouped, then handed on: two short loops, the
    // table's probes and the caller's sums, each with its own memory to
    // reach, overlap better than one that does both.
    constexpr std::size_t kBlock = 2048;
    std::size_t group[kBlock];
    ValueGroups groups;
    std::size_t known = 0;
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t m = std::min(kBlock, n - start);
        for (std::size_t r = 0; r < m; ++r) {
            const double v = x[start + r];
            group[r] = std::isnan(v) ? ValueOrder::kMissing : groups.group_of(v);
        }
        const std::size_t k = groups.values().size();
        if (k > ValueOrder::kHashGroups) return std::nullopt;
        if (k != known) grow(known = k);
        for (std::size_t r = 0; r < m; ++r) on_row(group[r], start + r);
    }
    return groups.values();
}

// The places of distinct values in ascending order of value.
inline std::vector<std::size_t> ascending_places(const std::vector<double>& values) {
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    return order;
}

// `sums` in the order `places` gives.
template <class T>
std::vector<T> in_order(const std::vector<T>& sums, const std::vector<std::size_t>& places) {
    std::vector<T> out(places.size());
    for (std::size_t k = 0; k < places.size(); ++k) out[k] = sums[places[k]];
    return out;
}

// Per-value sums in ascending order of value from one hash pass: add(g, i)
// for every row as group_as_seen hands it on, into `sums`, each grown with the
// groups and then put in order. The values in that order, or nothing past
// ValueOrder::kHashGroups groups (the sums then hold part of a pass).
template <class Add, class... Sum>
std::optional<std::vector<double>> sums_by_value(const double* x, std::size_t n, Add&& add,
                                                 std::vector<Sum>&... sums) {
    const auto seen = group_as_seen(x, n, [&](std::size_t k) { (sums.resize(k, Sum{}), ...); }, add);
    if (!seen) return std::nullopt;
    const std::vector<std::size_t> places = ascending_places(*seen);
    ((sums = in_order(sums, places)), ...);
    return in_order(*seen, places);
}

}  // namespace velka::core
