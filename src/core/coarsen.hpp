#pragma once
// The search of the automatic rounding: lower the precision step by step until
// the values are coarse enough. It works on the distinct values with their
// counts instead of the rows: rounding is monotone, so rounding the sorted
// distinct values keeps them sorted and equal neighbours just merge. One sort
// per column, then each round costs only the distinct values left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/decimals.hpp"

namespace velka::core {

inline constexpr std::size_t kRoundSampleAbove = 20000;  // rows; above this the start precision is sampled
inline constexpr double kRoundSampleFraction = 0.1;
inline constexpr int kRoundStartCap = 4;                 // highest start precision
inline constexpr std::size_t kRoundDistinctLimit = 500;  // this many distinct values or fewer: coarse enough
inline constexpr std::size_t kRoundTopCount = 10;        // the largest shares summed ...
inline constexpr double kRoundShareLimit = 0.05;         // ... must exceed this, strictly

template <class T>
struct CountedValues {
    std::vector<T> value;             // ascending, distinct
    std::vector<std::int64_t> count;  // rows per value
};

// Ascending order; a radix sort, since sorting the rows is the one step of
// the search that sees every row.
void sort_values(std::vector<double>& values);
void sort_values(std::vector<std::int64_t>& values);
void sort_values(std::vector<std::uint64_t>& values);

// Counts by hashing when the values are few compared with the rows: one
// pass over the rows, then a sort of the distinct values only. Nothing when
// there are more than `limit` distinct values (a sort is cheaper then).
template <class T>
std::optional<CountedValues<T>> count_by_hashing(const std::vector<T>& values, std::size_t limit) {
    std::size_t capacity = 1024;
    int shift = 64 - 10;
    while (capacity < 2 * limit) capacity *= 2, --shift;
    const std::size_t mask = capacity - 1;
    std::vector<std::uint64_t> key(capacity);
    std::vector<T> slot_value(capacity);
    std::vector<std::int64_t> slot_count(capacity, 0);
    std::size_t distinct = 0;
    for (const T& v : values) {
        // -0.0 and 0.0 are one value, as equal neighbours are after a sort.
        const T normal = v == T{} ? T{} : v;
        std::uint64_t bits = 0;
        static_assert(sizeof(T) == sizeof(std::uint64_t));
        std::memcpy(&bits, &normal, sizeof bits);
        // The top bits of the product: they depend on every bit of the key,
        // and short decimals leave the low bits of a double all zero.
        std::size_t at = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> shift);
        while (slot_count[at] != 0 && key[at] != bits) at = (at + 1) & mask;
        if (slot_count[at] == 0) {
            if (++distinct > limit) return std::nullopt;
            key[at] = bits;
            slot_value[at] = v;
        }
        ++slot_count[at];
    }
    std::vector<std::pair<T, std::int64_t>> found;
    found.reserve(distinct);
    for (std::size_t at = 0; at < capacity; ++at)
        if (slot_count[at] != 0) found.emplace_back(slot_value[at], slot_count[at]);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    CountedValues<T> out;
    out.value.reserve(found.size());
    out.count.reserve(found.size());
    for (const auto& [v, c] : found) {
        out.value.push_back(v);
        out.count.push_back(c);
    }
    return out;
}

// emit(first, count) for every run of equal neighbours of a sorted vector;
// -0.0 and 0.0 are one value.
template <class K, class Emit>
void for_each_run(const std::vector<K>& sorted, Emit&& emit) {
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i + 1;
        while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
        emit(sorted[i], static_cast<std::int64_t>(j - i));
        i = j;
    }
}

// Counts by whole steps of 10^-p: when every value is a whole number k of
// such steps (v == k / 10^p, as decimal data read from text is), k orders the
// values as they are and tells them apart, so the values are counted on k's
// range directly, or sorted by k on the few radix digits its range spans.
// Nothing when a value has more decimals than p or k leaves the doubles'
// whole numbers. -0.0 comes out as 0.0, the two being one value.
template <class T>
std::optional<CountedValues<T>> count_by_steps(const std::vector<T>& values, int p) {
    if (p < 0 || p > 22 || values.empty()) return std::nullopt;
    double scale = 1;
    for (int i = 0; i < p; ++i) scale *= 10;  // exact up to 10^22
    constexpr double kWholeLimit = 9007199254740992.0;  // 2^53
    auto step_of = [scale](double v) { return std::rint(v * scale); };
    auto value_of = [scale, p](double k) { return p == 0 ? k : k / scale; };
    double lo = 0, hi = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A whole-number T past 2^53 changes on the way to double, but then k is past it too.
        const auto v = static_cast<double>(values[i]);
        const double k = step_of(v);
        if (!(std::fabs(k) < kWholeLimit) || value_of(k) != v) return std::nullopt;
        if (i == 0) lo = hi = k;
        lo = std::min(lo, k);
        hi = std::max(hi, k);
    }
    const auto base = static_cast<std::int64_t>(lo);
    const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - base) + 1;
    auto step_index = [&](const T& v) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(step_of(static_cast<double>(v))) - base);
    };
    CountedValues<T> out;
    auto emit = [&](std::uint64_t index, std::int64_t count) {
        out.value.push_back(static_cast<T>(value_of(static_cast<double>(static_cast<std::int64_t>(index) + base))));
        out.count.push_back(count);
    };
    if (span <= 2 * values.size()) {
        std::vector<std::uint32_t> count(span, 0);
        for (const T& v : values) ++count[step_index(v)];
        for (std::uint64_t i = 0; i < span; ++i)
            if (count[i] != 0) emit(i, count[i]);
        return out;
    }
    std::vector<std::uint64_t> index(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) index[i] = step_index(values[i]);
    sort_values(index);  // the high digits are 0 in every index: no pass over them
    for_each_run(index, emit);
    return out;
}

// The distinct values with their counts; `decimals`: the decimals the values
// are expected to have at most (a hint: any value may have more).
template <class T>
CountedValues<T> count_distinct(std::vector<T> values, int decimals) {
    if (values.size() >= 4096) {
        if (auto counted = count_by_hashing(values, values.size() / 16)) return std::move(*counted);
        if (values.size() < (std::size_t{1} << 32))
            if (auto counted = count_by_steps(values, decimals)) return std::move(*counted);
    }
    sort_values(values);
    CountedValues<T> out;
    for_each_run(values, [&out](const T& v, std::int64_t count) {
        out.value.push_back(v);
        out.count.push_back(count);
    });
    return out;
}

// The counted values rounded at p, equal neighbours merged.
template <class T>
CountedValues<double> round_merge(const CountedValues<T>& in, int p) {
    const Rounding round(p);
    CountedValues<double> out;
    out.value.reserve(in.value.size());
    out.count.reserve(in.count.size());
    for (std::size_t i = 0; i < in.value.size(); ++i) {
        const double r = round(static_cast<double>(in.value[i]));
        if (!out.value.empty() && out.value.back() == r) {
            out.count.back() += in.count[i];
        } else {
            out.value.push_back(r);
            out.count.push_back(in.count[i]);
        }
    }
    return out;
}

void round_merge_in_place(CountedValues<double>& values, int p);

// The stop test on counted values of `total` rows: few enough distinct
// values, or the largest shares summing to more than the share limit.
bool coarse_enough(const std::vector<std::int64_t>& count, std::int64_t total);

// The precision at which `working` (the rows that are neither special nor
// missing) is coarse enough, starting from `start` (capped at kRoundStartCap).
// Without trunc_int the search ends at 0 at the latest; with it, it always
// ends, since at a low enough precision every finite value rounds to 0.
// `between_rounds()` runs before each new round (interrupt checks).
template <class T, class BetweenRounds>
int search_precision(std::vector<T> working, int start, bool trunc_int, BetweenRounds&& between_rounds) {
    const auto total = static_cast<std::int64_t>(working.size());
    auto passes = [&](const std::vector<std::int64_t>& count, int p) {
        return (!trunc_int && p == 0) || coarse_enough(count, total);
    };
    int p = start;
    if (!trunc_int && p == 0) return p;  // passes before anything is counted
    CountedValues<T> first = count_distinct(std::move(working), start);
    CountedValues<double> current;
    if (p > kRoundStartCap) {
        p = kRoundStartCap;
        current = round_merge(first, p);
        // Values of small magnitude would collapse onto a few points of the
        // capped grid; they start at the precision that keeps them apart (up
        // to the distinct-value limit) instead. A grid that spans the limit
        // over the values' range is left as it was.
        const std::size_t wanted = std::min(first.value.size(), kRoundDistinctLimit);
        const double range = static_cast<double>(first.value.back()) - static_cast<double>(first.value.front());
        if (current.value.size() < wanted && range * 1e4 < static_cast<double>(kRoundDistinctLimit)) {
            while (p < start && current.value.size() < wanted) {
                between_rounds();
                ++p;
                current = round_merge(first, p);
            }
        }
    } else {
        if (passes(first.count, p)) return p;
        between_rounds();
        --p;
        current = round_merge(first, p);
    }
    while (!passes(current.count, p)) {
        between_rounds();
        --p;
        round_merge_in_place(current, p);
    }
    return p;
}

}  // namespace velka::core
