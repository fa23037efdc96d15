#include "core/candidate_fits.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <numeric>
#include <thread>
#include <utility>

#include "core/tie_predict.hpp"
#include "core/value_groups.hpp"

namespace velka::core {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Numbers 64-bit keys densely in order of first appearance: a direct table
// when the keys are few enough, an open-addressing table otherwise.
std::size_t renumber(std::vector<std::uint64_t>& key, std::uint64_t bound) {
    const std::size_t n = key.size();
    std::size_t next = 0;
    if (bound <= std::max<std::uint64_t>(8 * static_cast<std::uint64_t>(n), 1u << 16)) {
        std::vector<std::uint32_t> number(static_cast<std::size_t>(bound), kNone);
        for (auto& k : key) {
            std::uint32_t& slot = number[static_cast<std::size_t>(k)];
            if (slot == kNone) slot = static_cast<std::uint32_t>(next++);
            k = slot;
        }
        return next;
    }
    std::size_t cap = 16;
    while (cap < 2 * n) cap <<= 1;
    std::vector<std::uint64_t> keys(cap);
    std::vector<std::uint32_t> number(cap, kNone);
    int shift = 64;
    for (std::size_t c = cap; c > 1; c >>= 1) --shift;
    for (auto& k : key) {
        std::size_t at = static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ULL) >> shift);
        while (number[at] != kNone && keys[at] != k) at = (at + 1) & (cap - 1);
        if (number[at] == kNone) {
            keys[at] = k;
            number[at] = static_cast<std::uint32_t>(next++);
        }
        k = number[at];
    }
    return next;
}

// The pattern of every row of a candidate, numbered in order of first appearance.
struct Grouping {
    std::vector<std::uint64_t> pattern;  // per row
    std::size_t m = 0;
    std::vector<std::size_t> first;  // a row of each pattern
};

Grouping group_rows(const CodedDesign& d, const std::vector<std::size_t>& cols) {
    Grouping g;
    g.pattern.assign(d.n, 0);
    std::uint64_t bound = 1;
    for (std::size_t c : cols) {
        const std::uint64_t card = d.values[c].size();
        if (card <= 1) continue;
        if (bound > (std::uint64_t{1} << 62) / card) bound = renumber(g.pattern, bound);
        d.with_codes(c, [&](const auto* code) {
            for (std::size_t i = 0; i < d.n; ++i) g.pattern[i] = g.pattern[i] * card + code[i];
        });
        bound *= card;
    }
    g.m = d.n ? renumber(g.pattern, bound) : 0;
    g.first.assign(g.m, 0);
    std::vector<char> seen(g.m, 0);
    for (std::size_t i = 0; i < d.n; ++i) {
        const auto p = static_cast<std::size_t>(g.pattern[i]);
        if (!seen[p]) {
            seen[p] = 1;
            g.first[p] = i;
        }
    }
    return g;
}

// The values of each pattern's row, in candidate column order.
std::vector<double> pattern_values(const CodedDesign& d, const Grouping& g, const std::vector<std::size_t>& cols) {
    const std::size_t k = cols.size();
    std::vector<double> x(g.m * k);
    for (std::size_t p = 0; p < g.m; ++p)
        for (std::size_t j = 0; j < k; ++j)
            x[p * k + j] = d.with_codes(cols[j], [&](const auto* code) { return d.values[cols[j]][code[g.first[p]]]; });
    return x;
}

// Event and non-event weight of each pattern (logistic), or weight, weighted
// mean and weighted spread about that mean (linear), as make_patterns sums them.
void pattern_sums(const Grouping& g, const RowTargets& t, bool logit, Patterns& p) {
    p.a.assign(g.m, 0.0);
    p.b.assign(g.m, 0.0);
    p.c.assign(g.m, 0.0);
    const std::size_t n = g.pattern.size();
    if (logit) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto q = static_cast<std::size_t>(g.pattern[i]);
            const double wi = t.w ? t.w[i] : 1.0;
            p.a[q] += wi * t.y[i];
            p.b[q] += wi * (1.0 - t.y[i]);
        }
        return;
    }
    std::vector<double> swy(g.m, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const auto q = static_cast<std::size_t>(g.pattern[i]);
        const double wi = t.w ? t.w[i] : 1.0;
        p.a[q] += wi;
        swy[q] += wi * t.y[i];
    }
    for (std::size_t q = 0; q < g.m; ++q) p.b[q] = p.a[q] > 0 ? swy[q] / p.a[q] : 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto q = static_cast<std::size_t>(g.pattern[i]);
        const double wi = t.w ? t.w[i] : 1.0;
        const double d = t.y[i] - p.b[q];
        p.c[q] += wi * d * d;
    }
}

// The numbers of the values in ascending order (equal values in any order).
// A scorer on the rows sorts as many predictions as rows, every candidate:
// a radix sort on the bits of the values, 11 at a time, skipping the digits
// every value shares (most of the exponent), takes a few passes over them.
std::vector<std::uint32_t> ascending(const std::vector<double>& values) {
    const std::size_t m = values.size();
    std::vector<std::uint32_t> order(m);
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    if (m < 1024) {
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return values[a] < values[b]; });
        return order;
    }
    // Keys that order as the values do: negative values with every bit
    // flipped, others with the sign bit set (-0.0 just below 0.0, as equal
    // values may lie in any order).
    std::vector<std::uint64_t> key(m), key_next(m);
    for (std::size_t i = 0; i < m; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        key[i] = bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
    }
    std::vector<std::uint32_t> order_next(m);
    constexpr int kDigit = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kDigit;
    std::vector<std::size_t> count(kBuckets);
    for (int shift = 0; shift < 64; shift += kDigit) {
        std::fill(count.begin(), count.end(), 0);
        for (std::size_t i = 0; i < m; ++i) ++count[(key[i] >> shift) & (kBuckets - 1)];
        if (count[(key[0] >> shift) & (kBuckets - 1)] == m) continue;  // a digit all share
        std::size_t at = 0;
        for (auto& c : count) at += std::exchange(c, at);
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t slot = count[(key[i] >> shift) & (kBuckets - 1)]++;
            key_next[slot] = key[i];
            order_next[slot] = order[i];
        }
        key.swap(key_next);
        order.swap(order_next);
    }
    return order;
}

// The scorer on the kept rows of the scored patterns (`pattern` of each row;
// null: every row a pattern of its own); false when the kept rows lack weight
// on a class.
bool score(const ScoreRule& rule, const std::uint64_t* pattern, std::size_t m, std::size_t n, const RowTargets& t,
           const std::vector<double>& pred, double& out) {
    auto of = [pattern](std::size_t i) { return pattern ? static_cast<std::size_t>(pattern[i]) : i; };
    const std::vector<std::uint32_t> order = ascending(pred);
    // Runs of equal predictions, ascending.
    std::vector<std::uint32_t> run_of(m);
    std::size_t runs = 0;
    for (std::size_t r = 0; r < m; ++r) {
        if (r > 0 && pred[order[r]] != pred[order[r - 1]]) ++runs;
        run_of[order[r]] = static_cast<std::uint32_t>(runs);
    }
    if (m) ++runs;
    std::vector<double> pos(runs, 0.0), neg(runs, 0.0);
    if (rule.all_rows) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t r = run_of[of(i)];
            const double wi = t.w ? t.w[i] : 1.0;
            pos[r] += wi * t.y[i];
            neg[r] += wi * (1.0 - t.y[i]);
        }
    } else {
        std::vector<std::size_t> rows(runs, 0);
        for (std::size_t i = 0; i < n; ++i) ++rows[run_of[of(i)]];
        const bool top = rule.count >= 0;
        std::size_t want = static_cast<std::size_t>(top ? rule.count : -rule.count);
        want = std::min(want, n);
        // Whole runs from the kept end, then part of the run the cut falls in.
        std::vector<char> kept(runs, 0);
        std::size_t partial = runs, left = want;
        for (std::size_t s = 0; s < runs && left > 0; ++s) {
            const std::size_t r = top ? runs - 1 - s : s;
            if (rows[r] <= left) {
                kept[r] = 1;
                left -= rows[r];
            } else {
                partial = r;
                break;
            }
        }
        // A stable sort, largest first, keeps a run's rows in row order: the
        // top cut takes a run's first rows, the bottom cut its last.
        std::size_t taken = 0;
        for (std::size_t s = 0; s < n; ++s) {
            const std::size_t i = top ? s : n - 1 - s;
            const std::size_t r = run_of[of(i)];
            if (!kept[r]) {
                if (r != partial || taken >= left) continue;
                ++taken;
            }
            const double wi = t.w ? t.w[i] : 1.0;
            pos[r] += wi * t.y[i];
            neg[r] += wi * (1.0 - t.y[i]);
        }
    }
    double total_pos = 0.0, total_neg = 0.0;
    for (std::size_t r = 0; r < runs; ++r) {
        total_pos += pos[r];
        total_neg += neg[r];
    }
    if (!(total_pos > 0) || !(total_neg > 0)) return false;
    if (rule.scorer == Scorer::roc_auc) {
        double below = 0.0, sum = 0.0;
        for (std::size_t r = 0; r < runs; ++r) {
            sum += pos[r] * (below + 0.5 * neg[r]);
            below += neg[r];
        }
        out = sum / (total_pos * total_neg);
    } else {
        double event = 0.0, unevent = 0.0, best = 0.0;
        for (std::size_t r = 0; r < runs; ++r) {
            event += pos[r];
            unevent += neg[r];
            best = std::max(best, std::fabs(event / total_pos - unevent / total_neg));
        }
        out = best;
    }
    return true;
}

// More patterns than this share of the rows may come of a candidate's
// columns: fit on the rows.
constexpr std::uint64_t kRowsPerPattern = 2;

bool on_rows(const CodedDesign& d, const std::vector<std::size_t>& cols) {
    const std::uint64_t limit = d.n / kRowsPerPattern;
    std::uint64_t bound = 1;
    for (std::size_t c : cols) {
        bound *= std::max<std::uint64_t>(d.values[c].size(), 1);
        if (bound > limit) return true;
    }
    return false;
}

// Predictions of every row of the design's columns `cols`, each summing its
// terms in column order as predict_rows does, a block of rows at a time so
// the columns are read in order.
std::vector<double> predict_design(const CodedDesign& d, const std::vector<std::size_t>& cols,
                                   const std::vector<double>& params) {
    std::vector<double> pred(d.n);
    for (std::size_t r0 = 0; r0 < d.n; r0 += kBlockRows) {
        const std::size_t len = std::min(kBlockRows, d.n - r0);
        double* eta = &pred[r0];
        std::fill_n(eta, len, 0.0);
        for (std::size_t j = 0; j < cols.size(); ++j) {
            const double* col = d.x + cols[j] * d.n + r0;
            const double b = params[j];
            for (std::size_t r = 0; r < len; ++r) eta[r] += col[r] * b;
        }
        for (std::size_t r = 0; r < len; ++r) eta[r] = logistic(eta[r]);
    }
    return pred;
}

CandidateFit fit_rows(const RoundInput& in, const std::vector<std::size_t>& cols, const std::vector<double>* start) {
    CandidateFit out;
    const CodedDesign& d = *in.train;
    const RowTargets& t = in.train_rows;
    RowBlocks fill = [&](std::size_t r0, std::size_t len, double* x, double* a, double* b) {
        for (std::size_t j = 0; j < cols.size(); ++j) {
            const double* value = d.values[cols[j]].data();
            double* out = x + j * kBlockRows;
            d.with_codes(cols[j], [&](const auto* code) {
                for (std::size_t r = 0; r < len; ++r) out[r] = value[code[r0 + r]];
            });
        }
        for (std::size_t r = 0; r < len; ++r) {
            const double wi = t.w ? t.w[r0 + r] : 1.0;
            a[r] = wi * t.y[r0 + r];
            b[r] = wi * (1.0 - t.y[r0 + r]);
        }
    };
    out.fit = logit_fit_blocks(d.n, cols.size(), fill, 100, 1e-8, start);
    if (out.fit.status != FitStatus::ok || in.score.scorer == Scorer::none) return out;
    const std::vector<double> pred = predict_design(*in.val, cols, out.fit.params);
    out.scored = score(in.score, nullptr, in.val->n, in.val->n, in.val_rows, pred, out.perf);
    return out;
}

CandidateFit fit_one(const RoundInput& in, const std::vector<std::size_t>& cols, const std::vector<double>* start) {
    if (in.logit && in.train->x && in.val->x && on_rows(*in.train, cols)) return fit_rows(in, cols, start);
    CandidateFit out;
    const Grouping g = group_rows(*in.train, cols);
    Patterns p;
    p.m = g.m;
    p.k = cols.size();
    p.x = pattern_values(*in.train, g, cols);
    pattern_sums(g, in.train_rows, in.logit, p);
    out.fit = in.logit ? logit_fit(p, 100, 1e-8, start) : linear_fit(p, in.nobs, in.sum_log_weight);
    if (out.fit.status != FitStatus::ok || in.score.scorer == Scorer::none) return out;

    const bool same = in.val == in.train;
    Grouping scored_rows;
    if (!same) scored_rows = group_rows(*in.val, cols);
    const Grouping& v = same ? g : scored_rows;
    const std::vector<double> x = same ? std::move(p.x) : pattern_values(*in.val, v, cols);
    std::vector<double> pred(v.m);
    predict_rows(x.data(), v.m, cols.size(), cols.size(), 1, out.fit.params.data(), in.logit, pred.data());
    out.scored = score(in.score, v.pattern.data(), v.m, v.pattern.size(), in.val_rows, pred, out.perf);
    return out;
}

}  // namespace

CodedDesign code_design(const double* x, std::size_t n, std::size_t p) {
    CodedDesign d;
    d.n = n;
    d.p = p;
    d.x = x;
    d.small.resize(p);
    d.codes.resize(p);
    d.values.resize(p);
    d.usable.assign(p, 1);
    for (std::size_t j = 0; j < p; ++j) {
        const double* col = x + j * n;
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isfinite(col[i])) d.usable[j] = 0;
        if (!d.usable[j]) continue;
        ValueGroups groups;
        d.codes[j].resize(n);
        for (std::size_t i = 0; i < n; ++i) d.codes[j][i] = static_cast<std::uint32_t>(groups.group_of(col[i]));
        d.values[j] = groups.values();
        if (d.values[j].size() <= 256) {
            d.small[j].assign(d.codes[j].begin(), d.codes[j].end());
            std::vector<std::uint32_t>().swap(d.codes[j]);
        }
    }
    return d;
}

std::vector<CandidateFit> fit_candidates(const RoundInput& in, const std::vector<std::vector<std::size_t>>& candidates,
                                         unsigned threads, const std::vector<std::vector<double>>& starts) {
    std::vector<CandidateFit> out(candidates.size());
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    auto work = [&]() {
        try {
            for (std::size_t c; !failed && (c = next++) < candidates.size();) out[c] = fit_one(in, candidates[c], c < starts.size() ? &starts[c] : nullptr);
        } catch (...) {
            if (!failed.exchange(true)) failure = std::current_exception();
        }
    };
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(candidates.size())));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    return out;
}

}  // namespace velka::core
