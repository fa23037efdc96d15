#include "core/bin_search.hpp"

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

bool gain_refused(const BinRules& r, double rate, double prev_rate, double last_value, double value) {
    const double diff = rate - prev_rate;
    if (r.rate_gain && std::fabs(diff) < r.rate_gain_min) return true;
    if (r.shape == Shape::linear) return diff * r.gradient < 0;
    if (r.shape == Shape::u_shape && (last_value - r.vertex) * (value - r.vertex) >= 0) {
        // Falling towards the vertex and rising after it for a positive
        // opening; a bin across the vertex is free.
        if (value <= r.vertex) return diff * r.a_direction > 0;
        return diff * r.a_direction < 0;
    }
    return false;
}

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
    bool limited = rules.max_bins > 0 && rules.max_bins - 1 < last - 1;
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
    auto relax = [&](int j, int l, int k, double t, int prev) {
        const std::size_t s = state(j, l, k);
        if (parent[s] == unreached || t >= total[s]) {
            total[s] = t;
            parent[s] = prev;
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
        if (l == last) complete(b.iv, -1, 0, 0);
        else if (kdim > 0) relax(0, l, 1, b.iv, from_start);
    }

    for (int j = 1; j < last && kdim > 0; ++j) {
        bool computed = false;
        for (int i = 0; i < j; ++i) {
            double prev_rate = 0;
            bool rate_known = false;
            for (int k = 1; k <= kdim; ++k) {
                const std::size_t s = state(i, j, k);
                if (parent[s] == unreached) continue;
                if (Verdict v = before_expansion(); v != Verdict::go) return stop(v);
                if (!computed) {
                    bins_from(j);
                    computed = true;
                }
                if (!rate_known) {
                    prev_rate = bins.rate(i, j);
                    rate_known = true;
                }
                const double so_far = total[s];
                for (int l = j + 1; l <= last; ++l) {
                    const NewBin& b = next[l];
                    if (!b.ok || gain_refused(rules, b.rate, prev_rate, nodes.value[j], nodes.value[l])) continue;
                    const double t = so_far + b.iv;
                    if (l == last) complete(t, i, j, k);
                    else if (!limited || k < kdim) relax(j, l, limited ? k + 1 : 1, t, i);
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
