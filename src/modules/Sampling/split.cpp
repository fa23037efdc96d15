// The stratified split: `_s1` splits one table, `split_cls` runs it on the
// whole table or on every group and stacks the parts.
//
// The interpreter does what only it can: the forest, the score and weight
// bands (Cutter's equal-frequency cut), the stratum numbers (pandas' grouping,
// so strata come in its key order) and each large stratum's sample (pandas'
// `sample`, so a seed draws the rows pandas would). The row-by-row placement
// runs natively on the stratum numbers; it calls back only for the tie draws
// of the process-wide `random` generator, which callers may seed. Each part is
// then taken from the input once, by the placed row positions, so it keeps the
// input's columns, dtypes and row labels.
#include <algorithm>
#include <functional>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Sampling/sampling.hpp"
#include "core/strata_place.hpp"
#include "host/checks.hpp"
#include "host/pyutil.hpp"
#include "host/value_text.hpp"

namespace velka::sampling {

using namespace pybind11::literals;
using host::repr_text;

namespace {

py::module_ sampling_module() { return py::module_::import("velka.Sampling"); }

// The test share, above 0 and at most 1; the large-stratum limit divides by it.
double test_share(const py::object& test_size) {
    const double share = host::number(test_size, "test_size");
    if (!(share > 0 && share <= 1))
        throw py::value_error("test_size must be greater than 0 and at most 1, got " + repr_text(test_size));
    return share;
}

// The rates compare the target with 0 and 1 themselves: texts such as "0"
// and "1" would be read as numbers but strata apart, and any other value would
// only ever reach training through a tie draw.
void refuse_other_targets(const py::object& column, const py::object& name, const std::vector<double>& target) {
    py::module_ pd = py::module_::import("pandas");
    py::object values = py::module_::import("numpy").attr("asarray")(column, "dtype"_a = "object");
    const std::string kind = pd.attr("api").attr("types").attr("infer_dtype")(values, "skipna"_a = true).cast<std::string>();
    if (kind == "string" || kind == "bytes" || kind.rfind("mixed", 0) == 0)
        throw py::type_error("target column " + repr_text(name) + " must be numeric (0 and 1), not texts");
    for (double t : target)
        if (t != 0 && t != 1)
            throw py::value_error("target column " + repr_text(name) + " holds " + host::value_text(py::float_(t)) +
                                  "; the split needs a target of 0 (non-event) and 1 (event)");
}

// A misspelt column name is named with the columns there are, not a bare KeyError.
void refuse_unknown(const py::object& dat, const py::object& column, const char* role) {
    host::refuse_unknown_columns(dat, py::make_tuple(column), std::string(role) + " column", "the table",
                                 PyExc_ValueError);
}

// The forest reads a table of named columns, each feature numbers it can
// hold in float32; missing values it takes.
void refuse_unreadable(const py::object& features, const py::object& not_X_cols) {
    if (py::len(features.attr("columns")) == 0)
        throw py::value_error("dat has no feature column besides the target, weight and grouping columns " +
                              repr_text(not_X_cols) + "; the forest that scores the rows needs at least one");
    host::refuse_non_numeric_columns(features, "feature", "the forest takes numbers only: code a text variable, "
                                     "or name it in groups to split within its values", true);
    host::refuse_out_of_range_columns(features, "feature", std::numeric_limits<float>::max(),
                                      "the forest computes in float32, which holds finite values up to 3.4e+38 "
                                      "only: replace them, or leave the cells empty (missing)");
}

void need_table(const py::object& dat) {
    if (!py::isinstance(dat, py::module_::import("pandas").attr("DataFrame")))
        throw py::type_error("dat must be a pandas DataFrame with named columns, got " + host::type_name(dat));
}

// A row without a target or a group value would fall out of every stratum or
// group and be lost from both parts.
void refuse_missing(const py::object& dat, const py::object& column, const char* role) {
    const auto missing = dat[column].attr("isna")().attr("sum")().cast<long long>();
    if (missing > 0)
        throw py::value_error(std::string(role) + " column " + repr_text(column) + " has " + std::to_string(missing) +
                              " missing value" + (missing == 1 ? "" : "s") +
                              "; every row needs one to be placed: drop or fill them before splitting");
}

std::vector<double> column_as_doubles(const py::object& column, const char* role, const py::object& name) {
    py::object values;
    try {
        values = column.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = py::float_(NAN));
    } catch (py::error_already_set& err) {
        if (!err.matches(PyExc_TypeError) && !err.matches(PyExc_ValueError)) throw;
        throw py::type_error(std::string(role) + " column " + repr_text(name) + " must be numeric");
    }
    auto arr = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(values);
    if (!arr) throw py::error_already_set();
    return {arr.data(), arr.data() + arr.size()};
}

py::array_t<std::int64_t> as_positions(const std::vector<std::size_t>& rows) {
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(rows.size()));
    auto* p = out.mutable_data();
    for (std::size_t k = 0; k < rows.size(); ++k) p[k] = static_cast<std::int64_t>(rows[k]);
    return out;
}

// Stratum number of every row, in pandas' ascending key order; -1 for a row
// with a missing key.
std::vector<std::int64_t> stratum_numbers(const py::module_& m, const py::list& keys) {
    py::dict columns;
    for (std::size_t k = 0; k < keys.size(); ++k) columns[py::int_(k)] = keys[k];
    py::object frame = m.attr("pd").attr("DataFrame")(columns, "copy"_a = false);
    py::object numbers = frame.attr("groupby")(frame.attr("columns").attr("tolist")(), "sort"_a = true,
                                               "observed"_a = true, "dropna"_a = true)
                             .attr("ngroup")()
                             .attr("to_numpy")("dtype"_a = "float64", "na_value"_a = -1.0);
    auto arr = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(numbers);
    if (!arr) throw py::error_already_set();
    std::vector<std::int64_t> out(static_cast<std::size_t>(arr.size()));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int64_t>(arr.data()[i]);
    return out;
}

// The labels of an equal-frequency cut, one per row in the table's order.
py::object band_labels(const py::module_& m, const py::object& values, double share, double min_share,
                       std::size_t n) {
    py::object labels = m.attr("freq_cut_data")(values, share, min_share)[py::int_(0)];
    if (py::len(labels) != n) throw py::value_error("the equal-frequency cut did not label every row");
    return labels.attr("array");
}

py::tuple s1(py::object dat, py::object y, py::object test_size, py::object w, py::object random_state,
             py::object not_X_cols) {
    need_table(dat);
    const double share = test_share(test_size);
    refuse_missing(dat, y, "target");
    py::module_ m = sampling_module();
    py::object np = m.attr("np"), pd = m.attr("pd");
    const std::size_t n = py::len(dat);

    // Every column but the target, weight and grouping columns goes to the forest as it is.
    py::object columns = dat.attr("columns");
    py::object tmp_X = dat.attr("loc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                      columns.attr("isin")(not_X_cols).attr("__invert__")())];
    py::object tmp_y = dat[y];
    // Read before the forest is fitted, so that a text target fails at once.
    const std::vector<double> target = column_as_doubles(tmp_y, "target", y);
    refuse_other_targets(tmp_y, y, target);
    const std::vector<double> weight = w.is_none() ? std::vector<double>{} : column_as_doubles(dat[w], "weight", w);
    if (!w.is_none()) host::refuse_bad_weights(dat[w], "weight column " + repr_text(w), true);
    refuse_unreadable(tmp_X, not_X_cols);

    // One leaf row per 50 rows, and never less than one.
    const auto min_leaf = std::max<long long>(1, static_cast<long long>(static_cast<double>(n) * 0.02));
    py::dict params("n_estimators"_a = 200, "max_depth"_a = 4, "min_samples_leaf"_a = min_leaf,
                    "max_samples"_a = 0.8, "n_jobs"_a = -1);
    py::object clf = m.attr("RandomForestClassifier")("random_state"_a = random_state, **params);
    clf.attr("fit")(tmp_X, tmp_y);
    py::object hat;
    if (std::adjacent_find(target.begin(), target.end(), std::not_equal_to<>()) == target.end() && n > 0) {
        // One class only (a group of non-events, say): the forest gives one column of
        // probabilities; every row's event probability is that class.
        hat = pd.attr("Series")(np.attr("full")(n, target.front()), "index"_a = dat.attr("index"));
    } else {
        hat = np.attr("around")(m.attr("predict_proba")(clf, tmp_X), 4);
    }

    py::list keys;
    keys.append(band_labels(m, hat, 0.05, 0.04, n));
    keys.append(tmp_y.attr("array"));
    if (!w.is_none()) keys.append(band_labels(m, dat[w], 0.2, 0.1, n));
    const std::vector<std::int64_t> stratum = stratum_numbers(m, keys);

    py::object series = pd.attr("Series");
    core::DrawTest draw_test = [&](const std::vector<std::size_t>& rows) {
        py::object drawn = series(as_positions(rows))
                               .attr("sample")("frac"_a = test_size, "random_state"_a = random_state)
                               .attr("to_numpy")();
        return drawn.cast<std::vector<std::size_t>>();
    };
    py::object randint = m.attr("random").attr("randint");
    core::DrawTie draw_tie = [&]() { return randint(0, 9).cast<long long>(); };
    // Near a tie the rates are Tool's mean_weight of the parts, as they are compared elsewhere.
    py::object mean_weight = m.attr("mean_weight");
    core::ExactRates exact_rates = [&](const std::vector<std::size_t>& train, const std::vector<std::size_t>& test) {
        auto rate = [&](const std::vector<std::size_t>& rows) {
            py::object at = as_positions(rows);
            return mean_weight(tmp_y.attr("take")(at), dat[w].attr("take")(at)).cast<double>();
        };
        return std::pair{rate(train), rate(test)};
    };

    const core::StrataPlacement placed =
        core::place_strata(std::span<const std::int64_t>(stratum), std::span<const double>(target),
                           std::span<const double>(weight), share, draw_test, draw_tie, exact_rates);

    // A part without rows is None, also when a test share of 1 sampled every row away from training.
    auto part = [&](bool started, const std::vector<std::size_t>& rows) -> py::object {
        if (!started || rows.empty()) return py::none();
        return dat.attr("take")(as_positions(rows));
    };
    return py::make_tuple(part(placed.train_started, placed.train), part(placed.test_started, placed.test));
}

py::object split_cls(py::object dat, py::object y, py::object test_size, py::object w, py::object groups,
                    py::object random_state) {
    need_table(dat);
    py::module_ m = sampling_module();
    if (py::isinstance<py::str>(groups)) {
        py::list one;
        one.append(groups);
        groups = one;
    } else if (!groups.is_none()) {
        groups = py::list(groups);  // a new list: the caller's stays as it was
    }
    py::list not_X_cols;
    not_X_cols.append(y);
    if (!w.is_none()) not_X_cols.append(w);
    const bool grouped = !groups.is_none() && py::len(groups) > 0;
    if (grouped)
        for (py::handle g : groups) not_X_cols.append(g);

    test_share(test_size);
    refuse_unknown(dat, y, "target");
    if (!w.is_none()) refuse_unknown(dat, w, "weight");
    if (grouped)
        for (py::handle g : groups) refuse_unknown(dat, py::reinterpret_borrow<py::object>(g), "grouping");
    refuse_missing(dat, y, "target");
    if (!grouped) return m.attr("_s1")(dat, y, test_size, w, random_state, not_X_cols);

    for (py::handle g : groups) refuse_missing(dat, py::reinterpret_borrow<py::object>(g), "grouping");
    py::list trains, tests;
    py::object by_group = dat.attr("groupby")(groups, "sort"_a = true, "observed"_a = true, "dropna"_a = true);
    for (py::handle item : by_group) {
        py::object v = item.cast<py::tuple>()[1];
        py::tuple parts = m.attr("_s1")(v, y, test_size, w, random_state, not_X_cols);
        if (!parts[0].is_none()) trains.append(parts[0]);
        if (!parts[1].is_none()) tests.append(parts[1]);
    }
    py::object concat = m.attr("pd").attr("concat");
    auto stack = [&](const py::list& parts) -> py::object {
        if (parts.empty()) return py::none();
        return parts.size() == 1 ? py::object(parts[0]) : concat(parts);
    };
    return py::make_tuple(stack(trains), stack(tests));
}

constexpr const char* kSplitDoc = R"doc(Split a table with a 0/1 target into a training and a test table.

A split stratified by the target alone can leave the event rates of a variable's
equal-frequency bins, and the bins' information values, far apart between the two
tables, which then has to be met by weaker models or wider bins. Here a random
forest scores every row, the scores are cut into about twenty equal-frequency
bands, and a stratum is one combination of score band and target value (and
weight band, when weights are given). Strata of more than ceil(1 / test_size)
rows are sampled at the test share; the rows of smaller strata are placed one at
a time so that the (weighted) event rates of the two tables move towards each
other, ties decided by the process-wide `random` generator (seed it for a
repeatable split). Every variable thus keeps its joint distribution with the
target alike in both tables. With grouping columns the split runs separately in
every group, so each group is split at the test share and balanced on its own.

Parameters
----------
dat : DataFrame
    The table to split. Every column but `y`, `w` and `groups` is a feature of
    the forest, passed to it as it is (so numeric).
y : column name, default 'y'
    The target, numbers 0 (non-event) and 1 (event); no missing values.
test_size : float, default 0.3
    The share of rows that goes to the test table; greater than 0.
w : column name or None, default None
    Row weights: they add a weight band to the strata and weight the event rates
    of the row-by-row placement (missing weights form a band of their own and
    count in no rate). None: equal weights.
groups : list of column names, one name, or None, default []
    Grouping columns (no missing values); each group is split on its own.
random_state : int, default 0
    Seed of the forest and of every stratum's sample.

Returns
-------
(train, test) : pair of DataFrames
    The input's rows, each in exactly one of them, with the input's columns,
    dtypes and row labels; stratum after stratum (group after group first).
    A table is None when no row was placed in it.)doc";

}  // namespace

void register_split(py::module_& m) {
    // One list object as the default, never changed.
    m.def("split_cls", &split_cls, "dat"_a, "y"_a = "y", "test_size"_a = 0.3, "w"_a = py::none(),
          "groups"_a = py::list(), "random_state"_a = 0, kSplitDoc);
    m.def("_s1", &s1, "dat"_a, "y"_a, "test_size"_a, "w"_a, "random_state"_a, "not_X_cols"_a,
          "Split one table: (train, test), either None when no row was placed in it.");
}

}  // namespace velka::sampling
