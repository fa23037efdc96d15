/*
 * Turns the weighted value counts of a numeric series into bins whose shares of the total weight
 * lie near a target share. freq_cut rounds the data, counts weights per value, sets special values
 * aside, sorts the rest and searches for the best path of cut points, coarsening the values and
 * retrying whenever the search runs out of time. The Python entry points trancate_by_distr,
 * shrink_distr and gen_connect_table offer candidate choice, coarsening and graph building as
 * separate steps on a pandas Series. freq_cut does not call these; it runs the core routines on
 * plain vectors. Both time-limited searches read their limit from the Python attribute
 * velka.Cutter.sec.
 */
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

#include "Cutter/cutter.hpp"
#include "core/clock.hpp"
#include "core/freq_cut.hpp"
#include "core/numpy_sum.hpp"
#include "host/checks.hpp"

namespace velka::cutter {

namespace {

using namespace pybind11::literals;

py::module_ cutter_module() { return py::module_::import("velka.Cutter"); }

// Reads the limit at call time, so assigning a new value to Cutter.sec from Python takes effect on
// the next search.
double module_sec() {
    py::object sec = cutter_module().attr("sec");
    double seconds;
    try {
        seconds = sec.cast<double>();
    } catch (py::cast_error&) {
        throw py::type_error("Cutter.sec must be a number of seconds, got " + py::repr(sec).cast<std::string>());
    }
    // Written as a negated comparison so that NaN is refused too; zero and infinity pass.
    if (!(seconds >= 0))
        throw py::value_error("Cutter.sec must be a number of seconds not below 0, got " +
                              py::repr(sec).cast<std::string>());
    return seconds;
}

// Copies the values into a vector the caller owns, so later work needs neither the Python object
// nor the GIL. The c_style flag makes the storage contiguous, which the pointer range below relies
// on.
std::vector<double> as_doubles(const py::handle& values) {
    auto arr = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(values);
    if (!arr) throw py::error_already_set();
    return {arr.data(), arr.data() + arr.size()};
}

std::vector<double> series_values(const py::object& series) {
    return as_doubles(series.attr("to_numpy")("dtype"_a = "float64"));
}

std::vector<double> index_values(const py::object& index) {
    try {
        return as_doubles(index.attr("to_numpy")("dtype"_a = "float64"));
    } catch (py::error_already_set& err) {
        // Only failed conversions are reworded; another Python error, such as a KeyboardInterrupt,
        // goes through unchanged.
        if (!err.matches(PyExc_TypeError) && !err.matches(PyExc_ValueError)) throw;
        throw py::type_error("the values of a distribution must be numbers");
    }
}

// -(share - target)^2 for every qualifying group, as the caller's graph.
py::object connect_table(py::object legal_points, py::object distr, double threshold, double min_distr) {
    py::object index = distr.attr("index");
    const bool increasing = index.attr("is_monotonic_increasing").cast<bool>();
    std::vector<double> idx = index_values(index);
    if (idx.empty()) throw py::value_error("gen_connect_table needs a non-empty distribution");
    // The sentinel has to lie past the end of the distribution in its own direction: beyond the
    // largest value when increasing, beyond the smallest otherwise.
    const double extreme = increasing ? *std::max_element(idx.begin(), idx.end())
                                      : *std::min_element(idx.begin(), idx.end());
    py::float_ ext(core::sentinel_beyond(extreme, increasing));
    distr.attr("loc")[ext] = 0.0;  // callers pass a copy: the sentinel belongs to this graph only
    // Fetched again because the assignment above enlarged the series; the index taken earlier
    // lacks the sentinel.
    index = distr.attr("index");

    // A new list: the caller's points stay as they were.
    auto legal = py::reinterpret_steal<py::list>(PySequence_List(legal_points.ptr()));
    // PySequence_List returns a new reference, hence the steal, or null with a Python error
    // already set.
    if (!legal) throw py::error_already_set();
    legal.append(ext);
    std::vector<double> shares = series_values(distr);
    // Forward running sums for groups from the first value, backward ones for
    // groups that end at the sentinel: the sums the candidate choice made, so
    // every candidate keeps its edge from the first value and to the end.
    std::vector<double> prefix(shares.size() + 1, 0.0);
    // prefix[k] is the sum before position k. Shares 0.2, 0.3, 0.5 and the sentinel's 0 give 0,
    // 0.2, 0.5, 1, 1, so a group from position 1 to position 2 holds 0.5 - 0.2 = 0.3: its start
    // value counts, its end value does not.
    for (std::size_t k = 0; k < shares.size(); ++k) prefix[k + 1] = prefix[k] + shares[k];
    std::vector<double> suffix(shares.size() + 1, 0.0);
    for (std::size_t k = shares.size(); k-- > 0;) suffix[k] = suffix[k + 1] + shares[k];
    const long long sentinel_pos = static_cast<long long>(shares.size()) - 1;

    // get_indexer reports a label it cannot find as -1, which must be caught before positions are
    // used as offsets into prefix.
    auto positions = index.attr("get_indexer")(legal).cast<std::vector<long long>>();
    for (std::size_t k = 0; k < positions.size(); ++k)
        if (positions[k] < 0) throw py::key_error(py::str(legal[k]).cast<std::string>());

    const double limit = module_sec();
    core::WholeSeconds clock;
    py::dict tables;
    py::object curr_from = index[py::int_(0)];
    long long from_pos = 0;
    // The first round starts groups at the first value of the index, each later round at the
    // previous legal point. Ends begin at the cursor, so edges run only forward through the list.
    // The clock is checked once per starting point, and running out drops the partial table and
    // returns None.
    for (std::size_t cursor = 0; cursor < positions.size(); ++cursor) {
        if (clock.exceeded(limit)) return py::none();
        for (std::size_t e = cursor; e < positions.size(); ++e) {
            const double share = positions[e] == sentinel_pos ? suffix[from_pos] : prefix[positions[e]] - prefix[from_pos];
            if (share >= min_distr) {
                // With a target of 0.25, a share of 0.3 scores -(0.05 * 0.05) = -0.0025; an exact
                // hit scores 0, the maximum.
                const double d = share - threshold;
                tables[py::make_tuple(curr_from, legal[e])] = py::float_(-(d * d));
            }
        }
        curr_from = legal[cursor];
        from_pos = positions[cursor];
    }
    return tables;
}

// Run ends and run totals of a coarsened distribution.
py::object shrink(py::object distr, bool ascending, double thv) {
    py::object index = distr.attr("index");
    std::vector<double> idx = index_values(index);
    std::vector<double> shares = series_values(distr);
    const std::size_t n = idx.size();
    if (n == 0) return py::module_::import("pandas").attr("Series")(distr, "name"_a = "__weight", "dtype"_a = "float64");
    const double extreme = ascending ? *std::max_element(idx.begin(), idx.end()) : *std::min_element(idx.begin(), idx.end());
    std::vector<char> is_extreme(n);
    for (std::size_t k = 0; k < n; ++k) is_extreme[k] = idx[k] == extreme;
    std::vector<int> ends = core::shrink_runs(shares, is_extreme, thv);

    const bool ordered = ascending ? index.attr("is_monotonic_increasing").cast<bool>()
                                   : index.attr("is_monotonic_decreasing").cast<bool>();
    std::vector<double> totals;
    std::size_t start = 0;
    for (int end : ends) {
        if (ordered) {
            // Run ends are inclusive, so the run holds end + 1 - start shares.
            totals.push_back(core::numpy_pairwise_sum(shares.data() + start, end + 1 - start));
        } else {
            // Unordered input: the run's value range decides membership.
            const double lo = std::min(idx[start], idx[end]), hi = std::max(idx[start], idx[end]);
            std::vector<double> members;
            // Scans the whole distribution, not just the run: for index 1, 5, 3 a run over the
            // first two positions spans 1 to 5 and so also counts the share of 3.
            for (std::size_t k = 0; k < n; ++k)
                if (idx[k] >= lo && idx[k] <= hi) members.push_back(shares[k]);
            totals.push_back(core::numpy_pairwise_sum(members.data(), members.size()));
        }
        start = end + 1;
    }
    // Each run is keyed by its last value.
    py::object keys = index.attr("take")(ends);
    return py::module_::import("pandas").attr("Series")(py::array_t<double>(totals.size(), totals.data()),
                                                        "index"_a = keys, "name"_a = "__weight");
}

py::list trancate(py::object distr, double min_distr) {
    std::vector<double> shares = series_values(distr);
    const std::size_t n = shares.size();
    std::vector<double> head(n), tail(n);
    double run = 0.0;
    // Both sums include position k itself. Shares 0.2, 0.3, 0.5 give head 0.2, 0.5, 1 and tail 1,
    // 0.8, 0.5.
    for (std::size_t k = 0; k < n; ++k) head[k] = run += shares[k];
    run = 0.0;
    for (std::size_t k = n; k-- > 0;) tail[k] = run += shares[k];
    std::vector<int> keep = core::candidate_points(head, tail, min_distr);
    py::list values = distr.attr("index").attr("tolist")();
    py::list out;
    for (int p : keep) out.append(values[p]);
    return out;
}

}  // namespace

py::list freq_cut(py::object data, py::object threshold_distr, py::object min_distr_obj, py::object weight,
                  py::object spec_value, bool ascending) {
    py::module_ mod = cutter_module();
    py::module_ pd = py::module_::import("pandas");
    if (!py::isinstance(data, pd.attr("Series"))) data = pd.attr("Series")(data);
    // Settings first: a typo costs no rounding.
    host::non_negative(threshold_distr, "threshold_distr");
    host::non_negative(min_distr_obj, "min_distr");
    py::module_ tool = py::module_::import("velka.Tool");
    tool.attr("_refuse_texts")(data, spec_value);
    tool.attr("_refuse_infinite")(data, spec_value);
    data = auto_round_one(data, spec_value, false);

    double target = host::non_negative(threshold_distr, "threshold_distr");
    // A threshold above 1 is read as a number of groups: 4 becomes a target share of 0.25. Exactly
    // 1 stays a share, the whole.
    if (target > 1) target = 1.0 / target;
    const double min_distr = host::non_negative(min_distr_obj, "min_distr");

    py::tuple counted = mod.attr("value_counts_weight")(data, weight);
    py::object sums = counted[0];
    py::object spec = mod.attr("_spec_None")(sums.attr("index"), spec_value);
    py::object kept = mod.attr("_spec_del")(sums.attr("index"), spec);
    py::object keep_mask = sums.attr("index").attr("isin")(kept.attr("index"));

    std::vector<double> all_w = series_values(sums);
    // The total includes the special values. If they hold 10 of 100, the ordinary shares add up to
    // 0.9, and target and min_distr are still measured against all 100.
    const double total = core::numpy_pairwise_sum(all_w.data(), all_w.size());
    py::object ordinary = sums.attr("__getitem__")(keep_mask);
    py::object ord_index = ordinary.attr("index");
    std::vector<double> values = index_values(ord_index);
    std::vector<double> w = series_values(ordinary);

    // Cut order: increasing or decreasing value.
    std::vector<int> order(values.size());
    // order[k] is the position in values of the k-th value in cut order. order, cw and cut_index
    // stay parallel from here on, through every merge.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return ascending ? values[a] < values[b] : values[a] > values[b];
    });
    py::object cut_index = ord_index.attr("take")(order);
    std::vector<double> cw(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) cw[k] = w[order[k]];

    double shrink_thv = 0.001;
    while (true) {
        const std::size_t n = cw.size();
        std::vector<double> cum(n + 1, 0.0);
        for (std::size_t k = 0; k < n; ++k) cum[k + 1] = cum[k] + cw[k];
        std::vector<double> head(n), tail(n);
        for (std::size_t k = 0; k < n; ++k) {
            head[k] = cum[k + 1] / total;
            tail[k] = (cum[n] - cum[k]) / total;
        }
        // A single value leaves nothing to coarsen: solve it whatever the limit.
        const double limit = n > 1 ? module_sec() : std::numeric_limits<double>::infinity();
        // Each attempt gets the full limit again, so a call that has to retry can take longer than
        // sec in total.
        core::CutPath path;
        {
            // Only C++ vectors and numbers are used in this block; anything that touches Python,
            // such as reading the limit, has to happen before it.
            py::gil_scoped_release nogil;
            std::vector<int> candidates = core::candidate_points(head, tail, min_distr);
            path = core::best_cut_path(cum, total, candidates, target, min_distr, limit);
        }
        if (path.finished) {
            py::list points;
            py::list labels = cut_index.attr("tolist")();
            // The last node is left out because the sentinel past the last value takes its place
            // as the closing point. Writing k + 1 < size avoids the unsigned wrap of size - 1 on
            // an empty path.
            for (std::size_t k = 0; k + 1 < path.nodes.size(); ++k) points.append(labels[path.nodes[k]]);
            if (!path.nodes.empty()) {
                points.append(py::float_(core::sentinel_beyond(values[order[n - 1]], ascending)));
            }
            std::vector<double> shares(n);
            for (std::size_t k = 0; k < n; ++k) shares[k] = cw[k] / total;
            py::object distr = pd.attr("Series")(py::array_t<double>(n, shares.data()), "index"_a = cut_index);
            return gen_bins(points, distr, spec);
        }
        // Out of time: merge neighbouring values a little more and try again.
        shrink_thv += 0.0004;
        std::vector<double> shares(n);
        std::vector<char> is_extreme(n, 0);
        for (std::size_t k = 0; k < n; ++k) shares[k] = cw[k] / total;
        // In cut order the last value is the extreme one, the same value shrink flags by
        // comparison.
        if (n) is_extreme[n - 1] = 1;
        std::vector<int> ends = core::shrink_runs(shares, is_extreme, shrink_thv);
        std::vector<double> merged;
        std::vector<int> new_order;
        std::size_t start = 0;
        for (int end : ends) {
            double s = 0.0;
            // Sums raw weights, not shares, so dividing by total stays right in the next pass.
            // Weights 3, 4, 5 with run ends 1 and 2 become 7 and 5, standing for the second and
            // third value.
            for (std::size_t k = start; k <= static_cast<std::size_t>(end); ++k) s += cw[k];
            merged.push_back(s);
            new_order.push_back(order[end]);
            start = end + 1;
        }
        cut_index = cut_index.attr("take")(ends);
        cw = std::move(merged);
        order = std::move(new_order);
    }
}

void register_freq_cut(py::module_& m) {
    using namespace pybind11::literals;
    m.def(
        "trancate_by_distr",
        [](py::object distr, py::object min_distr) {
            return trancate(std::move(distr), host::non_negative(min_distr, "min_distr"));
        },
        "distr"_a, "min_distr"_a,
          "Candidate cut points of a value distribution, in its order.");
    m.def("shrink_distr", &shrink, "distr"_a, "ascendging"_a = true, "thv"_a = 0.001,
          "Merge runs of neighbouring values until each run's share reaches thv.");
    m.def(
        "gen_connect_table",
        [](py::object legal_points, py::object distr, py::object threshold_distr, py::object min_distr) {
            // Both settings are converted and checked before connect_table starts, so a bad one
            // fails before the series is touched.
            return connect_table(std::move(legal_points), std::move(distr),
                                 host::non_negative(threshold_distr, "threshold_distr"),
                                 host::non_negative(min_distr, "min_distr"));
        },
        "legal_points"_a, "distr"_a, "threshold_distr"_a, "min_distr"_a,
          "The cut-point graph {(from, to): -(share - target)**2}; None when the time limit `sec` is exceeded.");
    // The default spec_value list is created once at registration and shared by calls that omit
    // it, so it must not be modified in place.
    m.def("freq_cut", &freq_cut, "data"_a, "threshold_distr"_a, "min_distr"_a, "weight"_a = py::none(),
          "spec_value"_a = py::list(), "ascending"_a = true,
          "Equal-frequency bin labels of a numeric series with the least squared deviation from the target share.");
}

}  // namespace velka::cutter
