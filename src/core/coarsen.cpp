/*
 * Sorts 64-bit columns and carries out the repeated steps of the precision search. Sorting maps
 * the values to unsigned keys whose order matches theirs, sorts the keys by digits and maps them
 * back. On the resulting distinct values and counts, the search alternates the stop test with a
 * merge at one decimal less, and each merge starts from the values the previous one left.
 */
#include "core/coarsen.hpp"
#include "core/numpy_sum.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>

namespace velka::core {

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

// Order-keeping maps to unsigned keys and back. -0.0 gets a key just below
// 0.0, so the two stay neighbours and are merged as equal values.
struct DoubleKey {
    // A larger magnitude means larger bits, so negatives have all bits flipped to reverse their
    // order, while the rest only gain the top bit to land above them.
    static std::uint64_t to(double v) {
        const auto b = std::bit_cast<std::uint64_t>(v);
        return (b & kSignBit) ? ~b : (b | kSignBit);
    }
    static double from(std::uint64_t k) { return std::bit_cast<double>((k & kSignBit) ? (k ^ kSignBit) : ~k); }
};
struct SignedKey {
    static std::uint64_t to(std::int64_t v) { return std::bit_cast<std::uint64_t>(v) ^ kSignBit; }
    static std::int64_t from(std::uint64_t k) { return std::bit_cast<std::int64_t>(k ^ kSignBit); }
};
struct UnsignedKey {
    static std::uint64_t to(std::uint64_t v) { return v; }
    static std::uint64_t from(std::uint64_t k) { return k; }
};

// Least-significant-digit radix sort on 11-bit digits; a digit that is the
// same in every key (the high bits of most columns) costs no pass.
template <class Key, class T>
void radix_sort(std::vector<T>& values) {
    const std::size_t n = values.size();
    // Short input skips the histograms' fixed cost. The comparison sort needs a consistent order,
    // so NaN must not be among the values.
    if (n < 512) {
        std::sort(values.begin(), values.end());
        return;
    }
    constexpr int kBits = 11, kPasses = (64 + kBits - 1) / kBits;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    std::vector<std::uint64_t> keys(n), spare(n);
    // A digit's counts do not depend on the order of the keys, so one scan fills the histograms
    // for all six passes.
    std::vector<std::array<std::size_t, kBuckets>> histogram(kPasses);
    for (auto& h : histogram) h.fill(0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = Key::to(values[i]);
        keys[i] = k;
        for (int d = 0; d < kPasses; ++d) ++histogram[d][(k >> (d * kBits)) & (kBuckets - 1)];
    }
    for (int d = 0; d < kPasses; ++d) {
        auto& h = histogram[d];
        if (std::find(h.begin(), h.end(), n) != h.end()) continue;
        std::size_t sum = 0;
        // Turns counts into start positions: 2, 0, 3 becomes 0, 2, 2.
        for (auto& c : h) sum += std::exchange(c, sum);
        // Going forward keeps keys with equal digits in their earlier order, which the passes on
        // higher digits rely on.
        for (std::size_t i = 0; i < n; ++i) spare[h[(keys[i] >> (d * kBits)) & (kBuckets - 1)]++] = keys[i];
        keys.swap(spare);
    }
    for (std::size_t i = 0; i < n; ++i) values[i] = Key::from(keys[i]);
}

}  // namespace

void sort_values(std::vector<double>& values) { radix_sort<DoubleKey>(values); }
void sort_values(std::vector<std::int64_t>& values) { radix_sort<SignedKey>(values); }
void sort_values(std::vector<std::uint64_t>& values) { radix_sort<UnsignedKey>(values); }

// Needs ascending values, so that equal results are neighbours. Writing in place works because out
// never passes i.
void round_merge_in_place(CountedValues<double>& values, int p) {
    const Rounding round(p);
    auto& v = values.value;
    auto& c = values.count;
    std::size_t out = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double r = round(v[i]);
        if (out > 0 && v[out - 1] == r) {
            c[out - 1] += c[i];
        } else {
            v[out] = r;
            c[out] = c[i];
            ++out;
        }
    }
    v.resize(out);
    c.resize(out);
}

bool coarse_enough(const std::vector<std::int64_t>& count, std::int64_t total) {
    if (count.size() <= kRoundDistinctLimit) return true;
    // Shares in descending order, as the sorted share series hands them to the sum.
    std::array<std::int64_t, kRoundTopCount> top{};
    // More than 500 counts are present here, so all ten places get filled.
    std::partial_sort_copy(count.begin(), count.end(), top.begin(), top.end(), std::greater<>());
    std::array<double, kRoundTopCount> share{};
    for (std::size_t i = 0; i < kRoundTopCount; ++i)
        share[i] = static_cast<double>(top[i]) / static_cast<double>(total);
    return numpy_pairwise_sum(share.data(), share.size()) > kRoundShareLimit;
}

}  // namespace velka::core
