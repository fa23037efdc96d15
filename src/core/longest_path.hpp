#pragma once
// Longest path through a DAG given as an edge list, by a Kahn-style sweep:
// a node is expanded only once all its predecessors have been, so its best
// value is final when it relaxes its successors. Ties between equal totals go
// to the later relaxation. Values are a template parameter so that the same
// sweep serves doubles, exact integers and, in the binding, arbitrary numbers.
#include <cstdint>
#include <deque>
#include <vector>

#include "core/clock.hpp"

namespace velka::core {

// Successor lists in the order the edges were given.
struct DagCsr {
    int node_count = 0;
    std::vector<int> offset;     // node_count + 1
    std::vector<int> target;     // successor of each edge, grouped by source node
    std::vector<int> edge;       // index of that edge in the given edge list
    std::vector<int> in_degree;
    std::vector<int> out_degree;
    std::vector<int> sources;    // in order of first appearance as a from node
    std::vector<int> sinks_flag; // 1 for nodes with predecessors and no successors

    static DagCsr build(int node_count, const std::vector<int>& from, const std::vector<int>& to);
};

// What the sweep needs of a value type.
//   V   neg_inf()                 the value of a source before it is expanded
//   bool is_neg_inf(const V&)     such a value counts as 0 when extended
//   V   extend(const V& w, const V& v_or_zero_flag...)  see below
//   bool greater(const V& a, const V& b)
template <class V, class Ops>
class LongestPathSweep {
public:
    LongestPathSweep(const DagCsr& g, const std::vector<V>& weights, Ops ops)
        : g_(g), w_(weights), ops_(std::move(ops)),
          remaining_(g.in_degree), expanded_(g.node_count, 0), has_entry_(g.node_count, 0),
          value_(g.node_count, ops_.neg_inf()), pred_(g.node_count, -1), queued_(g.node_count, 0) {
        for (int s : g_.sources) enter(s, ops_.neg_inf(), -1);
    }

    // Runs the relaxation; false when the time limit was exceeded at a check
    // made before taking a node. `tick(edges)` is called between nodes with
    // the number of edges relaxed so far (interrupt checks).
    template <class Tick>
    bool run(double limit_seconds, Tick&& tick) {
        WholeSeconds clock;
        std::deque<int> ready;
        for (int s : g_.sources) {
            if (!queued_[s]) { queued_[s] = 1; ready.push_back(s); }
        }
        std::int64_t relaxed = 0;
        while (!ready.empty()) {
            if (clock.exceeded(limit_seconds)) return false;
            tick(relaxed);
            const int u = ready.front();
            ready.pop_front();
            queued_[u] = 0;
            if (g_.sinks_flag[u]) continue;
            const bool first_expansion = !expanded_[u];
            expanded_[u] = 1;
            const bool u_neg_inf = ops_.is_neg_inf(value_[u]);
            for (int k = g_.offset[u]; k < g_.offset[u + 1]; ++k) {
                const int c = g_.target[k];
                if (first_expansion) --remaining_[c];
                if (remaining_[c] == 0 && !queued_[c]) { queued_[c] = 1; ready.push_back(c); }
                V cand = u_neg_inf ? ops_.plus_zero(w_[g_.edge[k]]) : ops_.add(w_[g_.edge[k]], value_[u]);
                if (has_entry_[c] && ops_.greater(value_[c], cand)) continue;
                enter(c, std::move(cand), u);
            }
            relaxed += g_.offset[u + 1] - g_.offset[u];
        }
        return true;
    }

    // The sink of greatest value, earliest entry on ties; -1 when none beats -inf.
    int best_sink() const {
        int best = -1;
        for (int v : order_) {
            if (!g_.sinks_flag[v]) continue;
            if (best < 0 ? ops_.greater_than_neg_inf(value_[v]) : ops_.greater(value_[v], value_[best])) best = v;
        }
        return best;
    }

    std::vector<int> path_to(int v) const {
        std::vector<int> path;
        for (int x = v; x >= 0; x = pred_[x]) path.push_back(x);
        return {path.rbegin(), path.rend()};
    }

    const std::vector<int>& entry_order() const { return order_; }
    const std::vector<V>& values() const { return value_; }
    const std::vector<char>& expanded() const { return expanded_; }

private:
    void enter(int c, V v, int from) {
        if (!has_entry_[c]) { has_entry_[c] = 1; order_.push_back(c); }
        value_[c] = std::move(v);
        pred_[c] = from;
    }

    const DagCsr& g_;
    const std::vector<V>& w_;
    Ops ops_;
    std::vector<int> remaining_;
    std::vector<char> expanded_;
    std::vector<char> has_entry_;
    std::vector<V> value_;
    std::vector<int> pred_;
    std::vector<char> queued_;
    std::vector<int> order_;
};

struct DoubleOps {
    double neg_inf() const;
    bool is_neg_inf(double v) const;
    double plus_zero(double w) const { return w + 0.0; }
    double add(double w, double v) const { return w + v; }
    bool greater(double a, double b) const { return a > b; }
    bool greater_than_neg_inf(double a) const { return a > neg_inf(); }
};

// Exact integers; the caller guarantees no path sum can overflow.
struct IntOps {
    std::int64_t neg_inf() const { return INT64_MIN; }
    bool is_neg_inf(std::int64_t v) const { return v == INT64_MIN; }
    std::int64_t plus_zero(std::int64_t w) const { return w; }
    std::int64_t add(std::int64_t w, std::int64_t v) const { return w + v; }
    bool greater(std::int64_t a, std::int64_t b) const { return a > b; }
    bool greater_than_neg_inf(std::int64_t a) const { return a > INT64_MIN; }
};

}  // namespace velka::core
