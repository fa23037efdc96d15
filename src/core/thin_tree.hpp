#pragma once
// The thinning tree of the bin search: scikit-learn's DecisionTreeClassifier
// with max_leaf_nodes, the entropy criterion and min_samples_leaf on one
// feature, grown from per-value sums instead of rows, with the same splits.
//
// On one feature a node is a run of neighbouring values, and every quantity
// the tree compares (rows, weighted class sums, the values either side of a
// split) is a sum over whole values, so the rows add nothing. What we copy:
// - values become float32 first, so neighbouring doubles may be one value;
//   rows of weight 0 are dropped (they still count in the leaf share) and
//   values that keep no row are gone;
// - neighbours within the library's float32 tie tolerance (1e-7, added in
//   float32) are never split apart;
// - a split keeps min_leaf_rows rows a side; the best split has the largest
//   proxy improvement, the lowest value winning ties;
// - the threshold is the midpoint of the two float32 neighbours in double;
// - nodes grow best first: the frontier is the library's binary heap on the
//   impurity improvement, built with the same standard heap functions its
//   compiled code calls, so equal improvements leave in its order; leaves
//   are pushed too, since they shape that heap;
// - the formulas, term by term and in the library's operation order.
// Sums come from long double running totals: where weights are whole
// numbers (or any sums are exact) every number equals the library's, so the
// splits are identical. Otherwise they differ by a rounding that the
// library's own row order also changes, so a near tie may fall either way in
// both; and a node of one class is never split here, while the library's
// rounding remainders sometimes split one, depending on the row order.
#include <cstdint>
#include <vector>

namespace velka::core {

struct ThinValues {
    std::vector<double> value;             // ascending
    std::vector<std::int64_t> rows;        // rows of nonzero weight
    std::vector<std::int64_t> event_rows;  // of them, the events
    std::vector<double> unevent;           // weighted class-0 sum
    std::vector<double> event;             // weighted class-1 sum
};

// The thresholds of the split nodes, ascending. max_leaves >= 2 and
// min_leaf_rows >= 1, as the library's parameter check requires.
std::vector<double> thin_tree_thresholds(const ThinValues& values, long max_leaves, std::int64_t min_leaf_rows);

}  // namespace velka::core
