#pragma once
// The equal-frequency cut: the cut whose group shares deviate least, in total
// squared deviation, from a target share, among cuts at values of the data
// whose groups all hold at least a minimal share. Solved as the longest path
// through the graph of candidate cut points, by a dynamic programme over
// prefix sums: memory stays linear in the number of candidates.
#include <cstddef>
#include <vector>

namespace velka::core {

// Positions 1..n-1 of a distribution (in cut order) that may start a group:
// the head before them and the tail from them both reach `min_share`.
// head[p] is the running share of entries 0..p, tail[p] that of p..n-1.
std::vector<int> candidate_points(const std::vector<double>& head, const std::vector<double>& tail, double min_share);

struct CutPath {
    bool finished = true;    // false: the time limit was exceeded
    std::vector<int> nodes;  // positions, first 0, last n (the end sentinel); empty when no group qualifies
};

// Best path from position 0 through candidate positions to the end sentinel
// (position n). cum has n + 1 entries: cum[p] = weight of entries before p;
// a group [a, b) holds the share (cum[b] - cum[a]) / total. Among equal
// totals the later relaxation wins. The time limit is checked before each
// from-node, in whole seconds.
CutPath best_cut_path(const std::vector<double>& cum, double total, const std::vector<int>& candidates, double target,
                      double min_share, double limit_seconds);

// Runs of neighbours merged until their running share reaches `thv`; a run
// also closes at an extreme entry. Returns the positions that close runs.
std::vector<int> shrink_runs(const std::vector<double>& shares, const std::vector<char>& is_extreme, double thv);

// A node just beyond the far end of the data that can never equal a data
// value: extreme + 0.0001 outwards, or the next double where that addition
// does not move it.
double sentinel_beyond(double extreme, bool increasing);

}  // namespace velka::core
