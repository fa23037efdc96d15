#include "core/thin_tree.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace velka::core {

namespace {

// The library's constants: its tie tolerance is a float32, added in float32.
const float tie_tolerance = static_cast<float>(1e-7);
constexpr double epsilon = std::numeric_limits<double>::epsilon();

// The library's entropy takes logarithms to base 2 as ln(x) / ln(2).
double log2_of(double x) { return std::log(x) / std::log(2.0); }

// Runs of values the tree cannot split apart, with running totals: entry i
// of a total sums the runs before run i.
struct Runs {
    std::vector<float> low, high;  // first and last value of each run
    std::vector<std::int64_t> rows, event_rows;
    std::vector<long double> unevent, event, weight;
};

Runs runs_of(const ThinValues& v) {
    Runs r;
    r.rows.push_back(0);
    r.event_rows.push_back(0);
    r.unevent.push_back(0);
    r.event.push_back(0);
    r.weight.push_back(0);
    bool open = false;
    float last = 0;
    for (std::size_t i = 0; i < v.value.size(); ++i) {
        if (v.rows[i] == 0) continue;
        const float x = static_cast<float>(v.value[i]);
        const float reach = last + tie_tolerance;
        if (!open || x > reach) {
            r.low.push_back(x);
            r.high.push_back(x);
            r.rows.push_back(r.rows.back());
            r.event_rows.push_back(r.event_rows.back());
            r.unevent.push_back(r.unevent.back());
            r.event.push_back(r.event.back());
            r.weight.push_back(r.weight.back());
            open = true;
        }
        r.high.back() = x;
        r.rows.back() += v.rows[i];
        r.event_rows.back() += v.event_rows[i];
        r.unevent.back() += v.unevent[i];
        r.event.back() += v.event[i];
        r.weight.back() += static_cast<long double>(v.unevent[i]) + v.event[i];
        last = x;
    }
    return r;
}

// The class sums and weight of a part of a node, as the library's criterion
// holds them, with its rows of each class.
struct Sums {
    double unevent = 0, event = 0, weight = 0;
    std::int64_t unevent_rows = 0, event_rows = 0;
};

// A part of one class is that class's whole weight, so its entropy is
// exactly 0: where weights do not add up exactly, a rounding remainder of
// the absent class would otherwise make a pure node look splittable.
Sums pure_exactly(Sums s) {
    if (s.event_rows == 0) s.event = 0, s.unevent = s.weight;
    if (s.unevent_rows == 0) s.unevent = 0, s.event = s.weight;
    return s;
}

Sums sums_of(const Runs& r, std::size_t a, std::size_t b) {
    const std::int64_t event_rows = r.event_rows[b] - r.event_rows[a];
    return pure_exactly({static_cast<double>(r.unevent[b] - r.unevent[a]), static_cast<double>(r.event[b] - r.event[a]),
                         static_cast<double>(r.weight[b] - r.weight[a]), r.rows[b] - r.rows[a] - event_rows,
                         event_rows});
}

double entropy_term(double count, double weight) {
    if (!(count > 0.0)) return 0.0;
    const double share = count / weight;
    return share * log2_of(share);
}

double node_entropy(const Sums& s) {
    double entropy = 0.0;
    entropy -= entropy_term(s.unevent, s.weight);
    entropy -= entropy_term(s.event, s.weight);
    return entropy;
}

struct Children {
    double left = 0, right = 0;            // entropies
    double weight_left = 0, weight_right = 0;
};

// The right side is the node less the left, subtracted as the library does.
Children children_of(const Sums& node, const Sums& left) {
    Children c;
    c.weight_left = left.weight;
    c.weight_right = node.weight - left.weight;
    const Sums right = pure_exactly({node.unevent - left.unevent, node.event - left.event, c.weight_right,
                                     node.unevent_rows - left.unevent_rows, node.event_rows - left.event_rows});
    c.left -= entropy_term(left.unevent, left.weight);
    c.right -= entropy_term(right.unevent, right.weight);
    c.left -= entropy_term(left.event, left.weight);
    c.right -= entropy_term(right.event, right.weight);
    return c;
}

// A node of the frontier as the library's builder records it.
struct Record {
    std::size_t begin = 0, end = 0, split = 0;  // runs [begin, end), the right child starts at split
    bool leaf = true;
    double improvement = 0;
    double impurity_left = 0, impurity_right = 0;
    double threshold = 0;
};

class Builder {
public:
    Builder(const Runs& runs, std::int64_t min_leaf_rows)
        : r_(runs), min_leaf_(min_leaf_rows), min_split_(std::max<std::int64_t>(2, 2 * min_leaf_rows)),
          total_weight_(static_cast<double>(runs.weight.back())) {}

    Record node(std::size_t begin, std::size_t end, double impurity) const {
        Record rec;
        rec.begin = begin;
        rec.end = end;
        rec.impurity_left = rec.impurity_right = impurity;
        const std::int64_t rows = r_.rows[end] - r_.rows[begin];
        if (rows < min_split_ || rows < 2 * min_leaf_ || impurity <= epsilon) return rec;
        const Sums sums = sums_of(r_, begin, end);
        double best = -std::numeric_limits<double>::infinity();
        std::size_t best_at = end;
        for (std::size_t k = begin + 1; k < end; ++k) {
            if (r_.rows[k] - r_.rows[begin] < min_leaf_ || r_.rows[end] - r_.rows[k] < min_leaf_) continue;
            const Children c = children_of(sums, sums_of(r_, begin, k));
            const double proxy = -c.weight_right * c.right - c.weight_left * c.left;
            if (proxy > best) {
                best = proxy;
                best_at = k;
            }
        }
        if (best_at == end) return rec;
        const Children c = children_of(sums, sums_of(r_, begin, best_at));
        const double improvement = (sums.weight / total_weight_) *
                                   (impurity - (c.weight_right / sums.weight * c.right) -
                                    (c.weight_left / sums.weight * c.left));
        if (improvement + epsilon < 0.0) return rec;
        rec.leaf = false;
        rec.split = best_at;
        rec.improvement = improvement;
        rec.impurity_left = c.left;
        rec.impurity_right = c.right;
        const double below = r_.high[best_at - 1], above = r_.low[best_at];
        rec.threshold = below / 2.0 + above / 2.0;
        // Older releases fall back to the lower value here; between two
        // float32 values the midpoint in double never reaches the upper one.
        if (rec.threshold == above) rec.threshold = below;
        return rec;
    }

    double root_impurity() const { return node_entropy(sums_of(r_, 0, r_.low.size())); }

private:
    const Runs& r_;
    std::int64_t min_leaf_, min_split_;
    double total_weight_;
};

}  // namespace

std::vector<double> thin_tree_thresholds(const ThinValues& values, long max_leaves, std::int64_t min_leaf_rows) {
    const Runs runs = runs_of(values);
    std::vector<double> thresholds;
    if (runs.low.empty()) return thresholds;
    const Builder builder(runs, min_leaf_rows);
    auto before = [](const Record& a, const Record& b) { return a.improvement < b.improvement; };
    std::vector<Record> frontier;
    auto add = [&](Record rec) {
        frontier.push_back(rec);
        std::push_heap(frontier.begin(), frontier.end(), before);
    };
    add(builder.node(0, runs.low.size(), builder.root_impurity()));
    long splits_left = max_leaves - 1;
    while (!frontier.empty()) {
        std::pop_heap(frontier.begin(), frontier.end(), before);
        const Record rec = frontier.back();
        frontier.pop_back();
        if (rec.leaf || splits_left <= 0) continue;
        --splits_left;
        thresholds.push_back(rec.threshold);
        const Record left = builder.node(rec.begin, rec.split, rec.impurity_left);
        const Record right = builder.node(rec.split, rec.end, rec.impurity_right);
        add(left);
        add(right);
    }
    std::sort(thresholds.begin(), thresholds.end());
    return thresholds;
}

}  // namespace velka::core
