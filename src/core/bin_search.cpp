#include "core/bin_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velka::core {

namespace {

constexpr std::int32_t unreached = -2;
constexpr std::int32_t from_start = -1;

struct Bins {
    const BinSums& s;
    const SearchNodes& nodes;

    double count(int a, int b) const { return static_cast<double>(s.count[nodes.pos[b]] - s.count[nodes.pos[a]]); }
    double event(int a, int b) const { return static_cast<double>(s.event[nodes.pos[b]] - s.event[nodes.pos[a]]); }
    double unevent(int a, int b) const {
        return static_cast<double>(s.unevent[nodes.pos[b]] - s.unevent[nodes.pos[a]]);
    }
    // One expression wherever a rate is needed, so a bin's rate is the same
    // number when it is made and when the next bin is compared with it.
    double rate(int a, int b) const { return event(a, b) / count(a, b); }
};

// The rules that look at one bin alone, and the bin's rate and IV.
struct NewBin {
    bool ok = false;
    double rate = 0, iv = 0;
};

// The shape rule of a bin ending at `value` after one ending at
// `last_value`: it refuses a rate change `diff` when diff * factor is above
// zero (refuse_positive) or below it.
struct ShapeTest {
    bool active = false;
    double factor = 0;
    bool refuse_positive = false;
};

ShapeTest shape_test(const BinRules& r, double last_value, double value) {
    if (r.shape == Shape::linear) return {true, r.gradient, false};
    if (r.shape == Shape::u_shape && (last_value - r.vertex) * (value - r.vertex) >= 0) {
        // Falling towards the vertex and rising after it for a positive
        // opening; a bin across the vertex is free.
        return {true, r.a_direction, value <= r.vertex};
    }
    return {};
}

bool shape_refuses(const ShapeTest& t, double diff) {
    if (!t.active) return false;
    const double p = diff * t.factor;
    return t.refuse_positive ? p > 0 : p < 0;
}

// The states ending at one node with one bin count, sorted by the rate of
// their last bin. Every rule between that bin and the next compares
// diff = next rate - this rate, which never rises along the sorted order, so
// the rate-gain rule (refusing |diff| < rate_gain_min) refuses one contiguous run of them and the shape rule a
// prefix or a suffix: the admitted states are at most two runs, and the best
// of each run is a range-maximum query.
class Predecessors {
public:
    struct Entry {
        double rate, total;
        int node;
    };

    void reset() { entries_.clear(); }
    void add(double rate, double total, int node) { entries_.push_back({rate, total, node}); }
    bool empty() const { return entries_.empty(); }

    void prepare() {
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.rate < b.rate; });
        const int m = static_cast<int>(entries_.size());
        levels_.assign(1, std::vector<int>(m));
        for (int p = 0; p < m; ++p) levels_[0][p] = p;
        for (int w = 1; 2 * w <= m; w *= 2) {
            const std::vector<int>& prev = levels_.back();
            std::vector<int> next(m - 2 * w + 1);
            for (int p = 0; p + 2 * w <= m; ++p) next[p] = better(prev[p], prev[p + w]);
            levels_.push_back(std::move(next));
        }
    }

    // Index (into the sorted entries) of the best state the next bin admits; -1 for none.
    int best_for(const BinRules& r, double rate, const ShapeTest& t) const {
        const int m = static_cast<int>(entries_.size());
        auto diff = [&](int p) { return rate - entries_[p].rate; };
        auto first_where_not = [&](auto holds) {
            int lo = 0, hi = m;
            while (lo < hi) {
                const int mid = (lo + hi) / 2;
                if (holds(mid)) lo = mid + 1;
                else hi = mid;
            }
            return lo;
        };
        int a0 = 0, a1 = m;
        if (t.active) {
            const bool head = shape_refuses(t, diff(0)), tail = shape_refuses(t, diff(m - 1));
            if (head && tail) return -1;
            if (head) a0 = first_where_not([&](int p) { return shape_refuses(t, diff(p)); });
            else if (tail) a1 = first_where_not([&](int p) { return !shape_refuses(t, diff(p)); });
        }
        int g0 = 0, g1 = 0;
        if (r.rate_gain) {
            g0 = first_where_not([&](int p) { return diff(p) >= r.rate_gain_min; });
            g1 = std::max(g0, first_where_not([&](int p) { return diff(p) > -r.rate_gain_min; }));
        }
        const int low = range_best(a0, std::min(a1, g0));
        const int high = range_best(std::max(a0, g1), a1);
        if (low < 0) return high;
        if (high < 0) return low;
        return better(low, high);
    }

    const Entry& operator[](int p) const { return entries_[p]; }

private:
    // The higher total; the later entry among equals.
    int better(int a, int b) const { return entries_[a].total > entries_[b].total ? a : b; }

    int range_best(int lo, int hi) const {
        if (lo >= hi) return -1;
        int level = 0;
        while ((2 << level) <= hi - lo) ++level;
        return better(levels_[level][lo], levels_[level][hi - (1 << level)]);
    }

    std::vector<Entry> entries_;
    std::vector<std::vector<int>> levels_;  // levels_[k][p]: best of entries p .. p + 2^k - 1
};

}  // namespace

BinPath best_bin_path(const BinSums& sums, const SearchNodes& nodes, const BinRules& rules, IvFormula bin_iv,
                      const std::function<Verdict()>& before_expansion, std::size_t max_states) {
    BinPath out;
    const int last = static_cast<int>(nodes.value.size()) - 1;  // the end sentinel
    if (last < 1) {
        // Nothing lies beyond the start: the start path is all there is.
        if (before_expansion() == Verdict::interrupt) out.end = SearchEnd::interrupted;
        return out;
    }

    // Incomplete paths may hold at most max_bins - 1 bins; a limit no path
    // can reach is no limit.
    const bool limited = rules.max_bins > 0 && rules.max_bins - 1 < last - 1;
    const int kdim = limited ? rules.max_bins - 1 : 1;
    const unsigned long long pairs = static_cast<unsigned long long>(last) * (last - 1) / 2;
    if (kdim > 0 && pairs > max_states / static_cast<unsigned long long>(kdim)) {
        out.end = SearchEnd::timed_out;
        return out;
    }
    const std::size_t n_states = static_cast<std::size_t>(pairs) * kdim;
    std::vector<double> total(n_states, 0.0);
    std::vector<std::int32_t> parent(n_states, unreached);
    auto state = [kdim](int i, int j, int k) {
        return (static_cast<std::size_t>(j) * (j - 1) / 2 + i) * kdim + (k - 1);
    };

    const Bins bins{sums, nodes};
    std::vector<NewBin> next(last + 1);
    auto bins_from = [&](int j) {
        for (int l = j + 1; l <= last; ++l) {
            NewBin& b = next[l];
            b.ok = false;
            const double cnt = bins.count(j, l);
            if (cnt / sums.total_weight < rules.min_share) continue;
            const double evt = bins.event(j, l), unevt = bins.unevent(j, l);
            if (evt == 0 || unevt == 0) continue;
            b.ok = true;
            b.rate = evt / cnt;
            b.iv = bin_iv(evt, sums.all_event, unevt, sums.all_unevent);
        }
    };

    bool have_best = false;
    double best_total = 0;  // a complete path must reach at least this
    int best_i = 0, best_j = 0, best_k = 1;
    auto complete = [&](double t, int i, int j, int k) {
        if (t >= best_total) {
            have_best = true;
            best_total = t;
            best_i = i;
            best_j = j;
            best_k = k;
        }
    };
    auto stop = [&](Verdict v) {
        out.end = v == Verdict::time_out ? SearchEnd::timed_out : SearchEnd::interrupted;
        return out;
    };

    // The start path: its first bin meets the first-bin rule only.
    if (Verdict v = before_expansion(); v != Verdict::go) return stop(v);
    bins_from(0);
    for (int l = 1; l <= last; ++l) {
        const NewBin& b = next[l];
        if (!b.ok || (rules.rate_gain && b.rate < rules.rate_gain_min)) continue;
        if (l == last) {
            complete(b.iv, -1, 0, 0);
        } else if (kdim > 0) {
            total[state(0, l, 1)] = b.iv;
            parent[state(0, l, 1)] = from_start;
        }
    }

    Predecessors preds;
    for (int j = 1; j < last && kdim > 0; ++j) {
        bool computed = false;
        for (int k = 1; k <= kdim; ++k) {
            preds.reset();
            for (int i = 0; i < j; ++i) {
                const std::size_t s = state(i, j, k);
                if (parent[s] != unreached) preds.add(bins.rate(i, j), total[s], i);
            }
            if (preds.empty()) continue;
            if (Verdict v = before_expansion(); v != Verdict::go) return stop(v);
            if (!computed) {
                bins_from(j);
                computed = true;
            }
            preds.prepare();
            for (int l = j + 1; l <= last; ++l) {
                const NewBin& b = next[l];
                if (!b.ok) continue;
                const int p = preds.best_for(rules, b.rate, shape_test(rules, nodes.value[j], nodes.value[l]));
                if (p < 0) continue;
                const double t = preds[p].total + b.iv;
                if (l == last) {
                    complete(t, preds[p].node, j, k);
                } else if (!limited || k < kdim) {
                    const std::size_t s = state(j, l, limited ? k + 1 : 1);
                    total[s] = t;
                    parent[s] = preds[p].node;
                }
            }
        }
    }

    if (!have_best) return out;
    out.total_iv = best_total;
    std::vector<int> back{last};
    if (best_i >= 0) {
        int i = best_i, j = best_j, k = best_k;
        back.push_back(j);
        while (true) {
            back.push_back(i);
            if (i == 0) break;
            const int p = parent[state(i, j, k)];
            j = i;
            i = p;
            if (limited) --k;
        }
    } else {
        back.push_back(0);
    }
    out.nodes.assign(back.rbegin(), back.rend());
    return out;
}

}  // namespace velka::core
