/*
 * Groups an edge list by source node with a counting sort, and defines the minus infinity that the
 * sweep uses as the value of an unexpanded source.
 */
#include "core/longest_path.hpp"

#include <limits>

namespace velka::core {

DagCsr DagCsr::build(int node_count, const std::vector<int>& from, const std::vector<int>& to) {
    DagCsr g;
    g.node_count = node_count;
    g.in_degree.assign(node_count, 0);
    g.out_degree.assign(node_count, 0);
    g.sinks_flag.assign(node_count, 0);
    const std::size_t m = from.size();
    for (std::size_t e = 0; e < m; ++e) {
        // Node numbers index the arrays directly, so each must lie in 0..node_count - 1, and `to`
        // must be at least as long as `from`.
        ++g.out_degree[from[e]];
        ++g.in_degree[to[e]];
    }
    g.offset.assign(node_count + 1, 0);
    // Out-degrees 2, 0, 1 give offsets 0, 2, 2, 3: node 1 owns an empty range.
    for (int v = 0; v < node_count; ++v) g.offset[v + 1] = g.offset[v] + g.out_degree[v];
    g.target.resize(m);
    g.edge.resize(m);
    std::vector<int> fill(g.offset.begin(), g.offset.end() - 1);
    std::vector<char> seen(node_count, 0);
    for (std::size_t e = 0; e < m; ++e) {
        const int a = from[e];
        const int k = fill[a]++;
        g.target[k] = to[e];
        g.edge[k] = static_cast<int>(e);
        if (!seen[a]) {
            seen[a] = 1;
            if (g.in_degree[a] == 0) g.sources.push_back(a);
        }
    }
    for (int v = 0; v < node_count; ++v) g.sinks_flag[v] = g.in_degree[v] > 0 && g.out_degree[v] == 0;
    return g;
}

double DoubleOps::neg_inf() const { return -std::numeric_limits<double>::infinity(); }
bool DoubleOps::is_neg_inf(double v) const { return v == neg_inf(); }

}  // namespace velka::core
