#pragma once
// The optimal-bin search of one variable: the increasing path of cut points
// from the smallest value to the end sentinel whose bins have the largest
// total IV under the share, event, rate-gain, shape and bin-count rules.
//
// Every rule compares a new bin only with the bin before it, and the total
// is a sum over bins, so an exact dynamic programme over "last bin" states
// (plus the bin count when the count is limited) finds the same optimum as
// enumerating every path, in polynomial time. Bin sums are prefix
// differences over the distinct values.
#include <cstddef>
#include <functional>
#include <vector>

namespace velka::core {

// Running weight sums over the distinct values in ascending order:
// entry p holds the sum over values 0..p-1, so a bin of positions [a, b)
// sums to cum[b] - cum[a]. Long double keeps those differences close to the
// direct sums.
struct BinSums {
    std::vector<long double> count, event, unevent;  // n + 1 entries each
    double total_weight = 0;                          // whole sample, special values included
    double all_event = 0, all_unevent = 0;            // likewise
};

enum class Shape { none, linear, u_shape };

struct BinRules {
    double min_share = 0;
    bool rate_gain = false;  // rate_gain_min given
    double rate_gain_min = 0;
    Shape shape = Shape::none;
    double gradient = 0;     // linear: its sign is the direction of the event rate
    double a_direction = 0;  // U: its sign is the opening of the parabola
    double vertex = 0;       // U: the turning point on the value axis
    int max_bins = 0;        // 0: no limit
};

// Search nodes: node 0 is the start (the smallest value, position 0), then
// the cut points in ascending order, the last one the end sentinel
// (position n). `pos` is the number of distinct values below the node.
struct SearchNodes {
    std::vector<double> value;
    std::vector<int> pos;
};

enum class Verdict { go, time_out, interrupt };
enum class SearchEnd { done, timed_out, interrupted };

struct BinPath {
    SearchEnd end = SearchEnd::done;
    std::vector<int> nodes;  // node numbers, 0 first and the sentinel last; empty when no path completes
    double total_iv = 0;
};

// IV of one bin from its event and non-event weights and the sample totals.
using IvFormula = double (*)(double bin_event, double all_event, double bin_unevent, double all_unevent);

// Runs the search. `before_expansion` is asked before every state is
// expanded (the start included). A programme that would need more than
// `max_states` states does not start and reports a time-out, as the
// exhaustive search would have. Ties go by one fixed order: among complete
// paths of equal total the later completion wins (states are expanded by
// their last node, then their bin count), and among predecessors of equal
// total the one whose last bin has the higher rate.
BinPath best_bin_path(const BinSums& sums, const SearchNodes& nodes, const BinRules& rules, IvFormula bin_iv,
                      const std::function<Verdict()>& before_expansion, std::size_t max_states);

}  // namespace velka::core
