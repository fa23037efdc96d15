#include "core/bin_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velka::core {

namespace {

constexpr std::int32_t from_start = -1;

struct Bins {
    const BinSums& s;
    const SearchNodes& nodes;

    double count(int a, int b) const { return static_cast<double>(s.count[nodes.pos[b]] - s.count[nodes.pos[a]]); }
    double event(int a, int b) const { return static_cast<double>(s.event[nodes.pos[b]] - s.event[nodes.pos[a]]); }
    double unevent(int a, int b) const {
        return static_cast<double>(s.unevent[nodes.pos[b]] - s.unevent[nodes.pos[a]]);
    }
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

// The states ending at one node with one bin count. Where no shape rule
// applies, one of the few best states nearly always answers a new bin; the
// states are ordered by the rate of their last bin only when none does and
// whenever a shape rule applies. Every rule between that bin and the next compares
// diff = next rate - this rate, which never rises along the sorted order, so
// the rate-gain rule (refusing |diff| < rate_gain_min) refuses one contiguous run of them and the shape rule a
// prefix or a suffix: the admitted states are at most two runs, and the best
// of each run is a range-maximum query.
class Predecessors {
public:
    // A reached state: the rate of its last bin, its best total, its last
    // bin's first node and that node's own predecessor.
    struct Entry {
        double rate, total;
        int node, parent;
    };

    // The states of one end node and bin count, in the order of their
    // nodes; given back as they came.
    void take(std::vector<Entry>& states) {
        entries_.swap(states);
        sorted_ready_ = leaders_ready_ = false;
    }
    void give_back(std::vector<Entry>& states) { entries_.swap(states); }

    // The best state the next bin admits, nullptr for none: the admitted
    // state of the highest total, among equals the last in the order by rate.
    const Entry* best_admitted(const BinRules& r, double rate, const ShapeTest& t) {
        if (!t.active) {
            if (!leaders_ready_) pick_leaders();
            if (leaders_ok_ && std::isfinite(rate)) {
                if (const Entry* e = first_admitted_leader(r, rate)) return e;
                if (leader_count_ == static_cast<int>(entries_.size())) return nullptr;
            }
        }
        if (!sorted_ready_) {
            prepare();
            sorted_ready_ = true;
        }
        const int p = best_for(r, rate, t);
        return p < 0 ? nullptr : &sorted_[p];
    }

private:
    // `a` (at place pa) comes before `b` in the order answers are chosen by:
    // a higher total, then a higher rate, then a later place.
    static bool leads(const Entry& a, int pa, const Entry& b, int pb) {
        if (a.total != b.total) return a.total > b.total;
        if (a.rate != b.rate) return a.rate > b.rate;
        return pa > pb;
    }

    static bool gain_admits(const BinRules& r, double diff) {
        return !r.rate_gain || diff >= r.rate_gain_min || diff <= -r.rate_gain_min;
    }

    // Without a shape rule only the rate-gain rule refuses, and only the
    // states whose rate lies near the next bin's: one of the few best states
    // nearly always answers, and the order by rate is built only when none does.
    [[gnu::noinline]] void pick_leaders() {
        leaders_ready_ = true;
        leaders_ok_ = false;
        leader_count_ = 0;
        const int m = static_cast<int>(entries_.size());
        for (int p = 0; p < m; ++p) {
            const Entry& e = entries_[p];
            // Rate differences that are not numbers: left to the order by rate.
            if (std::isnan(e.total) || !std::isfinite(e.rate)) return;
            int q = leader_count_;
            if (q == max_leaders) {
                if (!leads(e, p, entries_[leaders_[q - 1]], leaders_[q - 1])) continue;
                --q;
            } else {
                ++leader_count_;
            }
            for (; q > 0 && leads(e, p, entries_[leaders_[q - 1]], leaders_[q - 1]); --q) leaders_[q] = leaders_[q - 1];
            leaders_[q] = p;
        }
        leaders_ok_ = true;
    }

    // The first admitted leader; nullptr when none is (then the answer, if
    // any, lies further down unless every state is a leader).
    const Entry* first_admitted_leader(const BinRules& r, double rate) const {
        for (int q = 0; q < leader_count_; ++q) {
            const Entry& e = entries_[leaders_[q]];
            if (gain_admits(r, rate - e.rate)) return &e;
        }
        return nullptr;
    }

    [[gnu::noinline]] void prepare() {
        // Entries come in node order, so ordering by (rate, place) is the
        // stable order by rate; small keys are sorted, the entries moved once.
        const std::size_t n = entries_.size();
        keys_.resize(n);
        for (std::size_t p = 0; p < n; ++p) keys_[p] = {entries_[p].rate, static_cast<std::uint32_t>(p)};
        std::sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) {
            return a.rate < b.rate || (a.rate == b.rate && a.place < b.place);
        });
        sorted_.resize(n);
        for (std::size_t p = 0; p < n; ++p) sorted_[p] = entries_[keys_[p].place];
        const int m = static_cast<int>(sorted_.size());
        // The best of every prefix and of every suffix of the sorted order.
        prefix_.resize(m + 1);
        suffix_.resize(m + 1);
        prefix_[0] = suffix_[m] = -1;
        // better() unrolled: the running best's total stays at hand.
        int best = 0;
        double best_total = sorted_[0].total;
        prefix_[1] = 0;
        for (int p = 1; p < m; ++p) {
            if (!(best_total > sorted_[p].total)) best = p, best_total = sorted_[p].total;
            prefix_[p + 1] = best;
        }
        best = m - 1;
        best_total = sorted_[m - 1].total;
        suffix_[m - 1] = best;
        for (int p = m - 2; p >= 0; --p) {
            if (sorted_[p].total > best_total) best = p, best_total = sorted_[p].total;
            suffix_[p] = best;
        }
    }

    // Index (into the sorted entries) of the best state the next bin admits; -1 for none.
    int best_for(const BinRules& r, double rate, const ShapeTest& t) {
        const int m = static_cast<int>(sorted_.size());
        auto diff = [&](int p) { return rate - sorted_[p].rate; };
        int a0 = 0, a1 = m;
        if (t.active) {
            const bool head = shape_refuses(t, diff(0)), tail = shape_refuses(t, diff(m - 1));
            if (head && tail) return -1;
            if (head) a0 = first_where_not(hint_[0], m, [&](int p) { return shape_refuses(t, diff(p)); });
            else if (tail) a1 = first_where_not(hint_[1], m, [&](int p) { return !shape_refuses(t, diff(p)); });
        }
        int g0 = 0, g1 = 0;
        if (r.rate_gain) {
            g0 = first_where_not(hint_[2], m, [&](int p) { return diff(p) >= r.rate_gain_min; });
            g1 = std::max(g0, first_where_not(hint_[3], m, [&](int p) { return diff(p) > -r.rate_gain_min; }));
        }
        const int low = range_best(a0, std::min(a1, g0));
        const int high = range_best(std::max(a0, g1), a1);
        if (low < 0) return high;
        if (high < 0) return low;
        return better(low, high);
    }

    // The first p in [0, m) where `holds` fails (m if nowhere), for a
    // `holds` true on a prefix. The rates of the next bins change little
    // from one end node to the next, so the search gallops out from where
    // the last one of its kind ended: the same boundary in a few steps.
    template <class Holds>
    static int first_where_not(int& hint, int m, Holds holds) {
        int lo, hi;
        const int h = std::min(hint, m);
        if (h < m && holds(h)) {
            lo = h + 1;
            hi = m;
            for (int step = 1;; step *= 2) {
                const int q = lo + step - 1;
                if (q >= m) break;
                if (!holds(q)) {
                    hi = q;
                    break;
                }
                lo = q + 1;
            }
        } else {
            lo = 0;
            hi = h;
            for (int step = 1;; step *= 2) {
                const int q = hi - step;
                if (q < 0) break;
                if (holds(q)) {
                    lo = q + 1;
                    break;
                }
                hi = q;
            }
        }
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (holds(mid)) lo = mid + 1;
            else hi = mid;
        }
        hint = lo;
        return lo;
    }

    // The higher total; the later entry among equals.
    int better(int a, int b) const { return sorted_[a].total > sorted_[b].total ? a : b; }

    // The best entry of [lo, hi); -1 when empty. The shape rule refuses the
    // end of the order on the far side of the new rate, and the rate-gain
    // rule's refused run reaches to it, so what a bin admits is a prefix, a
    // suffix or both; a range inside the order is still answered, by a scan.
    int range_best(int lo, int hi) const {
        if (lo >= hi) return -1;
        if (lo == 0) return prefix_[hi];
        if (hi == static_cast<int>(sorted_.size())) return suffix_[lo];
        int best = lo;
        for (int p = lo + 1; p < hi; ++p) best = better(best, p);
        return best;
    }

    std::vector<Entry> entries_;
    struct Key {
        double rate;
        std::uint32_t place;
    };
    std::vector<Key> keys_;
    std::vector<Entry> sorted_;
    std::vector<int> prefix_;  // prefix_[x]: the best of entries 0 .. x - 1
    std::vector<int> suffix_;  // suffix_[x]: the best of entries x .. m - 1
    int hint_[4] = {0, 0, 0, 0};        // where each boundary search last ended
    bool sorted_ready_ = false;         // sorted_, prefix_ and suffix_ are of the states taken
    bool leaders_ready_ = false, leaders_ok_ = false;
    static constexpr int max_leaders = 4;
    int leaders_[max_leaders] = {};     // places of the best states, in the answer's order
    int leader_count_ = 0;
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
    // The reached states of each end node and bin count, in the order they
    // are reached, which is the order of their first nodes. Every expansion
    // appends to the lists of the nodes after it; a table of every state
    // would be written and read across megabytes.
    // Once expanded, a list keeps only what the way back reads.
    using Entry = Predecessors::Entry;
    struct Link {
        int node, parent;
    };
    std::vector<std::vector<Entry>> arrivals(static_cast<std::size_t>(last) * kdim);
    std::vector<std::vector<Link>> links(arrivals.size());
    auto at = [kdim](int j, int k) { return static_cast<std::size_t>(j) * kdim + (k - 1); };
    auto states_of = [&](int j, int k) -> std::vector<Entry>& { return arrivals[at(j, k)]; };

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
            states_of(l, 1).push_back({b.rate, b.iv, 0, from_start});
        }
    }

    Predecessors preds;
    for (int j = 1; j < last && kdim > 0; ++j) {
        bool computed = false;
        for (int k = 1; k <= kdim; ++k) {
            std::vector<Entry>& states = states_of(j, k);
            if (states.empty()) continue;
            if (Verdict v = before_expansion(); v != Verdict::go) return stop(v);
            if (!computed) {
                bins_from(j);
                computed = true;
            }
            preds.take(states);
            for (int l = j + 1; l <= last; ++l) {
                const NewBin& b = next[l];
                if (!b.ok) continue;
                const Entry* p = preds.best_admitted(rules, b.rate, shape_test(rules, nodes.value[j], nodes.value[l]));
                if (!p) continue;
                const double t = p->total + b.iv;
                if (l == last) {
                    complete(t, p->node, j, k);
                } else if (!limited) {
                    std::vector<Entry>& to = states_of(l, 1);
                    // Every node from here to l - 1 may reach l once: room for all at the first
                    // (a shape rule refuses most of them).
                    if (to.capacity() == 0 && rules.shape == Shape::none) to.reserve(static_cast<std::size_t>(l - j));
                    to.push_back({b.rate, t, j, p->node});
                } else if (k < kdim) {
                    states_of(l, k + 1).push_back({b.rate, t, j, p->node});
                }
            }
            preds.give_back(states);
            std::vector<Link>& kept = links[at(j, k)];
            kept.reserve(states.size());
            for (const Entry& e : states) kept.push_back({e.node, e.parent});
            std::vector<Entry>().swap(states);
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
            const std::vector<Link>& kept = links[at(j, k)];
            const int p = std::find_if(kept.begin(), kept.end(), [i](const Link& e) { return e.node == i; })->parent;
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
