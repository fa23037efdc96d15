/*
 * Finds admissible group starts, then picks the chain of cuts with the least total squared
 * deviation by relaxing edges in position order. Before that search, a greedy path gives a total
 * that the best path must at least match, which limits the group shares worth trying. That pruning
 * and the binary searches need prefix sums that never fall; otherwise the search tries every later
 * node. The last two functions stand apart: one merges small neighbours, the other places an end
 * value.
 */
#include "core/freq_cut.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/clock.hpp"

namespace velka::core {

std::vector<int> candidate_points(const std::vector<double>& head, const std::vector<double>& tail, double min_share) {
    const int n = static_cast<int>(head.size());
    std::vector<char> marked(n, 0);
    for (int p = 0; p < n; ++p) {
        // Marked before the test because head[p] includes entry p: a group that reaches min_share
        // with p ends there, and the next can start only at p + 1. With shares 0.1, 0.2, 0.3, 0.4
        // and min_share 0.25, positions 0 and 1 are marked, leaving 2 and 3.
        marked[p] = 1;
        if (head[p] >= min_share) break;
    }
    for (int p = n - 1; p >= 0; --p) {
        // Tested before marking, unlike the head, since a group starting at p contains entry p.
        if (tail[p] >= min_share) break;
        marked[p] = 1;
    }
    std::vector<int> out;
    for (int p = 0; p < n; ++p)
        if (!marked[p]) out.push_back(p);
    return out;
}

namespace {

struct Graph {
    // Held by reference, so the prefix sums must outlive the graph.
    const std::vector<double>& cum;
    double total;
    std::vector<int> pos;  // node -> position; node 0 is the first value, the last node the sentinel

    double share(int a, int b) const { return (cum[pos[b]] - cum[pos[a]]) / total; }
    static double value(double share, double target) {
        const double d = share - target;
        return -(d * d);
    }
};

// Total of a feasible path chosen greedily, summed the way the programme
// sums (edge + prefix). No edge valued below it can lie on a best path,
// since every edge value is <= 0.
double greedy_bound(const Graph& g, double target, double min_share) {
    const int last = static_cast<int>(g.pos.size()) - 1;
    int cur = 0;
    double total = 0.0;
    while (true) {
        const double s_end = g.share(cur, last);
        const bool end_ok = s_end >= min_share;
        // first later candidate whose share reaches the target
        int lo = cur + 1, hi = last;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (g.share(cur, mid) >= target) hi = mid; else lo = mid + 1;
        }
        int best = -1;
        double best_dev = std::numeric_limits<double>::infinity();
        // Shares grow with the node, so the closest one to the target is either the first to reach
        // it or the one just before.
        for (int b : {lo - 1, lo}) {
            if (b <= cur || b >= last) continue;
            const double s = g.share(cur, b);
            if (s < min_share) continue;
            if (std::fabs(s - target) < best_dev) { best_dev = std::fabs(s - target); best = b; }
        }
        // Closes with the rest as one group when no further cut qualifies or the rest is at most
        // 1.5 targets. A rest below min_share gives minus infinity, which means no bound, not that
        // no path exists.
        if (best < 0 || (end_ok && s_end <= 1.5 * target)) {
            if (!end_ok) return -std::numeric_limits<double>::infinity();
            return Graph::value(s_end, target) + total;
        }
        total = Graph::value(g.share(cur, best), target) + total;
        cur = best;
    }
}

}  // namespace

CutPath best_cut_path(const std::vector<double>& cum, double total, const std::vector<int>& candidates, double target,
                      double min_share, double limit_seconds) {
    WholeSeconds clock;
    CutPath out;
    const int n = static_cast<int>(cum.size()) - 1;
    if (n <= 0) return out;
    Graph g{cum, total, {}};
    g.pos.reserve(candidates.size() + 2);
    g.pos.push_back(0);
    g.pos.insert(g.pos.end(), candidates.begin(), candidates.end());
    g.pos.push_back(n);
    const int nodes = static_cast<int>(g.pos.size());
    const int sentinel = nodes - 1;

    bool monotone = true;
    for (int p = 0; p < n; ++p)
        if (!(cum[p + 1] >= cum[p])) { monotone = false; break; }

    // Edges valued below a known feasible total are never on a best path.
    double lo_share = min_share, hi_share = std::numeric_limits<double>::infinity();
    if (monotone && total > 0) {
        const double bound = greedy_bound(g, target, min_share);
        if (std::isfinite(bound)) {
            // An edge worth at least the bound deviates by at most sqrt(-bound): a bound of -0.01
            // and a target of 0.2 keep shares from about 0.1 to 0.3. The small widening keeps
            // rounding from dropping an edge of a best path.
            const double r = std::sqrt(-bound) * (1.0 + 1e-9) + 1e-12;
            lo_share = std::max(min_share, target - r);
            hi_share = target + r;
        }
    }

    std::vector<double> best(nodes, 0.0);
    std::vector<int> pred(nodes, -1);
    std::vector<char> reached(nodes, 0);
    reached[0] = 1;
    // Edges only lead to later nodes, so best[a] is final once a is reached. This, like the
    // partition searches, needs the candidates in ascending order.
    for (int a = 0; a < sentinel; ++a) {
        if (clock.exceeded(limit_seconds)) {
            out.finished = false;
            return out;
        }
        if (!reached[a]) continue;
        int first = a + 1, stop = nodes;
        if (monotone) {
            first = static_cast<int>(std::partition_point(g.pos.begin() + a + 1, g.pos.end(), [&](const int& p) {
                        return (cum[p] - cum[g.pos[a]]) / total < lo_share;
                    }) - g.pos.begin());
            stop = static_cast<int>(std::partition_point(g.pos.begin() + first, g.pos.end(), [&](const int& p) {
                       return (cum[p] - cum[g.pos[a]]) / total <= hi_share;
                   }) - g.pos.begin());
        }
        for (int b = first; b < stop; ++b) {
            const double s = g.share(a, b);
            // Still needed after the pruning: without monotone sums no range was applied, and a
            // NaN share fails here too.
            if (!(s >= min_share)) continue;
            const double cand = Graph::value(s, target) + best[a];
            // Only a strictly better total is kept, so on a tie the later from-node replaces the
            // earlier one.
            if (reached[b] && best[b] > cand) continue;
            reached[b] = 1;
            best[b] = cand;
            pred[b] = a;
        }
    }
    // No chain of large enough groups reaches the end: nodes stays empty while finished stays
    // true, which tells this apart from a timeout.
    if (!reached[sentinel]) return out;
    std::vector<int> rev;
    for (int v = sentinel; v >= 0; v = pred[v]) rev.push_back(g.pos[v]);
    out.nodes.assign(rev.rbegin(), rev.rend());
    return out;
}

std::vector<int> shrink_runs(const std::vector<double>& shares, const std::vector<char>& is_extreme, double thv) {
    std::vector<int> ends;
    double running = 0.0;
    for (std::size_t k = 0; k < shares.size(); ++k) {
        running += shares[k];
        // An extreme entry belongs to the run it closes. Shares 0.1, 0.2, 0.3, 0.05 with thv 0.25
        // and no extremes give 1 and 2; the unclosed last entry adds no position.
        if (running >= thv || is_extreme[k]) {
            ends.push_back(static_cast<int>(k));
            running = 0.0;
        }
    }
    return ends;
}

double sentinel_beyond(double extreme, bool increasing) {
    const double step = increasing ? 0.0001 : -0.0001;
    const double s = extreme + step;
    // Near 1e13 neighbouring doubles lie about 0.002 apart, so adding 0.0001 rounds back to the
    // same value.
    if (s != extreme) return s;
    return std::nextafter(extreme, increasing ? std::numeric_limits<double>::infinity()
                                              : -std::numeric_limits<double>::infinity());
}

}  // namespace velka::core
