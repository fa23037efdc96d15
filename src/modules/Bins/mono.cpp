// The monotonicity suggestion: a line and a parabola fitted on the training
// set, compared by their KS on every data set. The model fits dominate the
// cost, so the libraries are driven from here through Python calls.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <numeric>
#include <optional>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "Bins/bins.hpp"
#include "core/trend_fit.hpp"
#include "core/value_order.hpp"
#include "host/catalogue.hpp"
#include "host/pyutil.hpp"
#include "host/notes.hpp"

#include "host/pool.hpp"

namespace velka::bins {

namespace {

using namespace pybind11::literals;

// Thresholds of the choice between the line and the parabola.
constexpr double least_ks_gain = 0.02;
constexpr double least_relative_ks_gain = 0.2;
constexpr double least_curvature = 0.0001;
constexpr double least_side_share = 0.02;
constexpr double score_scale = 100.0;  // scores are compared at two decimals
constexpr std::size_t kFitsApartFrom = 32768;  // values; below this a thread costs more than it saves

py::module_ pandas() { return py::module_::import("pandas"); }
py::module_ numpy() { return py::module_::import("numpy"); }

// Names the module bound at load from its neighbours.



long distinct_count(const py::object& series) { return series.attr("nunique")().cast<long>(); }


bool is_series(const py::handle& value) { return py::isinstance(value, pandas().attr("Series")); }

bool equals(const py::handle& value, bool flag) { return value.equal(py::bool_(flag)); }

py::dict alone(const py::object& name, const py::object& value) {
    py::dict one;
    one[name] = value;
    return one;
}

// ---------------------------------------------------------------------------
// Trend fits: Newton's method on the per-value sums (core/trend_fit)

using Column = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The series as float64 without a copy where it already is one.
Column float_column(const py::object& series, const char* what) {
    py::object raw;
    try {
        // A numpy float64 column marks missing values with nan already; asked
        // for a na_value, pandas would copy it and look for them.
        raw = host::holds_numpy8(series, 'f') ? series.attr("to_numpy")()
                    : series.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = std::nan(""));
    } catch (py::error_already_set& err) {
        if (!err.matches(PyExc_TypeError) && !err.matches(PyExc_ValueError)) throw;
        throw py::type_error(std::string(what) + " must hold numbers");
    }
    auto arr = Column::ensure(raw);
    if (!arr) throw py::error_already_set();
    return arr;
}

// `other`'s values at the labels of `rows`, paired by Tool's one rule.
Column at_labels(const py::object& other, const py::object& rows, const char* what) {
    if (!py::isinstance(other, pandas().attr("Series")))
        throw py::type_error(std::string(what) + " must be a pandas Series, got " + host::type_name(other));
    py::object index = other.attr("index");
    if (index.attr("equals")(rows).cast<bool>()) return float_column(other, what);
    // Labels 0..n-1 are the positions: the usual case of rows left after
    // dropping special and missing values, looked up without an indexer.
    if (py::isinstance(index, pandas().attr("RangeIndex")) && index.attr("start").cast<long>() == 0 &&
        index.attr("step").cast<long>() == 1 && py::str(rows.attr("dtype")).cast<std::string>() == "int64" &&
        std::string("fiub").find(py::str(other.attr("dtype").attr("kind")).cast<std::string>()) != std::string::npos) {
        const Column all = float_column(other, what);
        auto labels = py::array_t<std::int64_t, py::array::c_style>::ensure(rows.attr("to_numpy")());
        if (!labels) throw py::error_already_set();
        const std::int64_t* at = labels.data();
        const std::size_t n = static_cast<std::size_t>(labels.size());
        const auto size = static_cast<std::int64_t>(all.size());
        Column picked(static_cast<py::ssize_t>(n));
        double* out = picked.mutable_data();
        bool found = true;
        for (std::size_t i = 0; i < n && found; ++i) {
            found = at[i] >= 0 && at[i] < size;
            if (found) out[i] = all.data()[at[i]];
        }
        if (found) return picked;
    }
    py::object values = py::module_::import("velka.Tool").attr("_line_up")(other, rows, py::len(rows), what);
    return float_column(pandas().attr("Series")(values, "index"_a = rows), what);
}

// Per distinct value of x_ava (ascending): the weighted events and
// non-events of its rows of known target, and the weight of all its rows.
// One pass over the rows; everything after it is per value. A column of
// nearly all distinct values keeps one entry per row instead, in row order.
struct ValueTable {
    core::ValueSums sums;
    std::vector<double> weight;
    std::size_t distinct = 0;  // distinct values of x_ava, whatever their target and weight
};

// How many distinct values the first rows hold. Nearly all distinct: grouping
// the rows would save the fits little and cost more than they do. Many: the
// groups are counted without ordering them, since a sort of that many
// values (or of the rows) costs more than the fits.
enum class Spread { few, many, nearly_all };

Spread value_spread(const double* x, std::size_t n) {
    constexpr std::size_t kProbe = 1 << 16;
    core::ValueGroups groups;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < n && seen < kProbe; ++i)
        if (!std::isnan(x[i])) ++seen, groups.group_of(x[i]);
    if (seen < kProbe) return Spread::few;
    const std::size_t distinct = groups.values().size();
    if (10 * distinct > 9 * seen) return Spread::nearly_all;
    return 4 * distinct > seen ? Spread::many : Spread::few;
}

// The table of rows given as values x (nan: not usable), targets t (an
// int64 0/1 target is read as it is, not as a float copy) and weights wt
// (none: 1 each).
template <class Target>
ValueTable table_of_rows(const double* x, const Target* t, const double* wt, std::size_t n) {
    constexpr Target event_code = 1, unevent_code = 0;
    ValueTable table;
    {
        py::gil_scoped_release nogil;
        const Spread spread = value_spread(x, n);
        if (spread == Spread::nearly_all) {
            // Every row stands for its own value. The likelihood, the KS and
            // the sides of the vertex are sums over values, the same over
            // rows; none of them needs the values in order.
            core::ValueSums& sums = table.sums;
            sums.value.reserve(n);
            sums.event.reserve(n);
            sums.unevent.reserve(n);
            table.weight.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                if (std::isnan(x[i])) continue;
                const double wi = wt ? wt[i] : 1.0;
                if (std::isnan(wi)) continue;
                sums.value.push_back(x[i]);
                table.weight.push_back(wi);
                sums.event.push_back(t[i] == event_code ? wi : 0.0);
                sums.unevent.push_back(t[i] == unevent_code ? wi : 0.0);
            }
            // The probe found thousands of distinct values; the count only decides "fewer than two".
            table.distinct = sums.value.size();
            return table;
        }
        if (spread == Spread::many) {
            // The likelihood, the KS and the sides of the vertex are sums over
            // values in any order: the values as first seen, summed as they come.
            // A group's three sums side by side: one cache miss per row, not three.
            struct GroupSums {
                double weight = 0, event = 0, unevent = 0;
            };
            core::ValueGroups groups;
            std::vector<GroupSums> acc;
            for (std::size_t i = 0; i < n; ++i) {
                if (std::isnan(x[i])) continue;
                const std::size_t g = groups.group_of(x[i]);
                if (g == acc.size()) acc.emplace_back();
                const double wi = wt ? wt[i] : 1.0;
                if (std::isnan(wi)) continue;
                GroupSums& a = acc[g];
                a.weight += wi;
                if (t[i] == event_code) a.event += wi;
                else if (t[i] == unevent_code) a.unevent += wi;
            }
            core::ValueSums& sums = table.sums;
            table.weight.reserve(acc.size());
            sums.event.reserve(acc.size());
            sums.unevent.reserve(acc.size());
            for (const GroupSums& a : acc) {
                table.weight.push_back(a.weight);
                sums.event.push_back(a.event);
                sums.unevent.push_back(a.unevent);
            }
            sums.value = groups.values();
            table.distinct = sums.value.size();
            return table;
        }
        core::ValueSums& sums = table.sums;
        auto add = [&](std::size_t g, std::size_t i) {
            if (g == core::ValueOrder::kMissing) return;
            const double wi = wt ? wt[i] : 1.0;
            if (std::isnan(wi)) return;
            table.weight[g] += wi;
            if (t[i] == event_code) sums.event[g] += wi;
            else if (t[i] == unevent_code) sums.unevent[g] += wi;
        };
        // Summed as the values come, then put in order; a column of too many
        // values for that starts over sorted.
        if (auto values = core::sums_by_value(x, n, add, table.weight, sums.event, sums.unevent)) {
            sums.value = std::move(*values);
            table.distinct = sums.value.size();
            return table;
        }
        const core::ValueOrder groups(x, n);
        const std::size_t k = groups.values().size();
        table.distinct = k;
        sums.value = groups.values();
        sums.event.assign(k, 0.0);
        sums.unevent.assign(k, 0.0);
        table.weight.assign(k, 0.0);
        for (std::size_t i = 0; i < n; ++i) add(groups[i], i);
    }
    return table;
}

ValueTable value_table(const py::object& x_ava, const py::object& y, const py::object& w) {
    const Column x_col = float_column(x_ava, "x_ava");
    py::object rows = x_ava.attr("index");
    const Column t_col = at_labels(y, rows, "y");
    const Column w_col = w.is_none() ? Column() : at_labels(w, rows, "w");
    return table_of_rows(x_col.data(), t_col.data(), w.is_none() ? nullptr : w_col.data(),
                         static_cast<std::size_t>(x_col.size()));
}

// The table of a float column's usable rows (neither missing nor special)
// read where they lie, the special values set aside as missing: the same
// table as of the rows the special sets leave, without copying those rows out
// and looking the target up at their labels. Nothing unless the column is a
// float64 one and the target and weights carry its labels.
std::optional<ValueTable> table_in_place(const py::object& x, const py::object& spec_value, const py::object& y,
                                         const py::object& w) {
    if (!host::holds_numpy8(x, 'f')) return std::nullopt;
    py::object rows = x.attr("index");
    for (const py::object* other : {&y, &w}) {
        if (other->is_none()) continue;
        if (!is_series(*other)) return std::nullopt;
        py::object index = other->attr("index");
        if (!index.is(rows) && !index.attr("equals")(rows).cast<bool>()) return std::nullopt;
    }
    const std::vector<double> specials = host::special_numbers(spec_value);
    const Column x_col = float_column(x, "x");
    const Column w_col = w.is_none() ? Column() : float_column(w, "w");
    const auto n = static_cast<std::size_t>(x_col.size());
    const double* xv = x_col.data();
    std::vector<double> usable;
    if (!specials.empty()) {
        usable.assign(xv, xv + n);
        for (double& v : usable)
            for (double c : specials)
                if (v == c) v = std::nan("");
        xv = usable.data();
    }
    const double* wt = w.is_none() ? nullptr : w_col.data();
    if (host::holds_numpy8(y, 'i')) {
        auto t_col = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(y.attr("to_numpy")());
        if (!t_col) throw py::error_already_set();
        return table_of_rows(xv, t_col.data(), wt, n);
    }
    const Column t_col = float_column(y, "y");
    return table_of_rows(xv, t_col.data(), wt, n);
}

// The values the fits see. Codes that shared a column with special or missing
// values come out as objects, which the GLM refuses: they are numbers again here.
py::object usable_values(const py::object& spec_del, const py::object& values, const py::object& spec_value,
                         bool coded) {
    py::object usable = spec_del(values, spec_value);
    return coded ? usable.attr("infer_objects")() : usable;
}

// The table of a data set's usable rows: read in place where it can be, else
// from the rows spec_del leaves.
ValueTable usable_table(const py::object& spec_del, const py::object& values, const py::object& spec_value,
                        const py::object& y, const py::object& w, bool cate) {
    if (!cate)
        if (auto in_place = table_in_place(values, spec_value, y, w)) return std::move(*in_place);
    return value_table(usable_values(spec_del, values, spec_value, cate), y, w);
}

core::ValueSums value_sums(const py::object& x_ava, const py::object& y, const py::object& w) {
    return value_table(x_ava, y, w).sums;
}

}  // namespace

void need_both_classes(const core::ValueSums& s) {
    double events = 0, unevents = 0;
    for (std::size_t k = 0; k < s.value.size(); ++k) {
        events += s.event[k];
        unevents += s.unevent[k];
    }
    if (!(events > 0) || !(unevents > 0))
        throw py::value_error(std::string("the trend fit needs events and non-events, but the target holds one class "
                                          "only (") +
                              (events > 0 ? "events" : "non-events") + ") on the usable values");
}

double line_slope(const core::ValueSums& s) {
    need_both_classes(s);
    py::gil_scoped_release nogil;
    return core::fit_line(s).slope;
}

std::pair<double, double> parabola_shape(const core::ValueSums& s) {
    need_both_classes(s);
    py::gil_scoped_release nogil;
    const core::ParabolaFit fit = core::fit_parabola(s);
    return {fit.square, -fit.linear / (2 * fit.square)};
}

namespace {

// The line as the library's own fitted model, so users score with it as usual.
py::object line_model(const core::LineFit& fit, const py::object& name) {
    py::module_ np = numpy();
    py::object model = py::module_::import("sklearn.linear_model").attr("LogisticRegression")();
    py::list row;
    row.append(fit.slope);
    py::list rows;
    rows.append(row);
    model.attr("coef_") = np.attr("array")(rows, "dtype"_a = "float64");
    model.attr("intercept_") = np.attr("array")(py::make_tuple(fit.intercept), "dtype"_a = "float64");
    model.attr("classes_") = np.attr("array")(py::make_tuple(0, 1));
    model.attr("n_features_in_") = 1;
    model.attr("n_iter_") = np.attr("array")(py::make_tuple(fit.iterations), "dtype"_a = "int32");
    // Fitted on a one-column table named after the series; only text names are kept.
    if (py::isinstance<py::str>(name))
        model.attr("feature_names_in_") = np.attr("array")(py::make_tuple(name), "dtype"_a = "object");
    return model;
}

py::object parabola_model(const core::ParabolaFit& fit) {
    py::list names, values;
    if (fit.has_constant) {
        names.append("const");
        values.append(fit.constant);
    }
    names.append("x2");
    values.append(fit.square);
    names.append("x");
    values.append(fit.linear);
    py::object result = bins_name("_ParabolaFit")();
    result.attr("params") = pandas().attr("Series")(values, "index"_a = names, "dtype"_a = "float64");
    result.attr("converged") = py::bool_(fit.converged);
    result.attr("iterations") = fit.iterations;
    return result;
}

double logistic(double z) { return z >= 0 ? 1 / (1 + std::exp(-z)) : std::exp(z) / (1 + std::exp(z)); }

py::tuple get_gradient(py::object x_ava, py::object y, py::object w) {
    if (distinct_count(x_ava) < 2) return py::make_tuple(0, py::none());
    const core::ValueSums s = value_sums(x_ava, y, w);
    need_both_classes(s);
    core::LineFit fit;
    {
        py::gil_scoped_release nogil;
        fit = core::fit_line(s);
    }
    return py::make_tuple(fit.slope, line_model(fit, x_ava.attr("name")));
}

py::tuple u_style_map(py::object x_ava, py::object y, py::object w) {
    if (distinct_count(x_ava) < 2) return py::make_tuple(0, py::none(), py::none());
    const core::ValueSums s = value_sums(x_ava, y, w);
    need_both_classes(s);
    core::ParabolaFit fit;
    {
        py::gil_scoped_release nogil;
        fit = core::fit_parabola(s);
    }
    const double a = fit.square, b = fit.linear;
    // a == 0 gives an infinite or undefined vertex; the suggestion never uses it then.
    return py::make_tuple(a, -b / (2 * a), parabola_model(fit));
}


// Category -> code through the training encoder, for the whole column at
// once, as the coding of the training set gives them: missing values stay
// missing, and a special value stays as it is unless the order lists it, for
// the fits to set aside as on the training set. `categories` flags the rows
// that are neither special nor missing; the first of them the encoder lacks
// fails as the lookup of that value would.
py::object encode(const py::object& values, const py::object& encoder, const py::object& categories) {
    py::object raw = values.attr("to_numpy")();
    py::object known = values.attr("notna")().attr("to_numpy")();
    py::object kept = raw[known];
    py::object at = encoder.attr("index").attr("get_indexer")(kept);
    py::object lacking = at.attr("__lt__")(0);
    py::object category = categories[known];
    // A category the training set lacks takes the wildcard's code, as its bins will place it.
    const long wild = encoder.attr("index").attr("get_indexer")(py::make_tuple("**"))[py::int_(0)].cast<long>();
    if (wild >= 0 && lacking.attr("any")().cast<bool>()) {
        at[lacking.attr("__and__")(category)] = py::int_(wild);
        lacking = at.attr("__lt__")(0);
    }
    py::object unplaced = lacking.attr("__and__")(category);
    if (unplaced.attr("any")().cast<bool>()) {
        py::object first = kept[unplaced][py::int_(0)];
        PyErr_SetObject(PyExc_KeyError, first.ptr());
        throw py::error_already_set();
    }
    const bool special = lacking.attr("any")().cast<bool>();  // what is still lacking is special
    py::object coded = ~lacking;
    py::object codes = encoder.attr("to_numpy")()[at[coded]];
    if (special || !known.attr("all")().cast<bool>()) {
        // Beside special values the codes share a column of objects; beside missing ones alone, of floats.
        py::object filled = special ? numpy().attr("array")(raw, "dtype"_a = "object")
                                    : numpy().attr("full")(py::len(raw), std::nan(""), "dtype"_a = "float64");
        py::object rows = numpy().attr("flatnonzero")(known)[coded];
        filled[rows] = codes;
        codes = filled;
    }
    return pandas().attr("Series")(codes, "index"_a = values.attr("index"), "name"_a = values.attr("name"));
}

py::object value_counts_of(const py::object& values) {
    try {
        return pandas().attr("Series")(values).attr("value_counts")("dropna"_a = false);
    } catch (py::error_already_set&) {
        return py::repr(values);
    }
}

// Share of the data set on the thinner side of the vertex; rows on the vertex
// count on neither side, special and missing rows only in the divisor.
double thinner_side_share(const ValueTable& table, double total, double vertex) {
    double left = 0, right = 0;
    for (std::size_t k = 0; k < table.weight.size(); ++k) {
        const double x = table.sums.value[k];
        if (x < vertex) left += table.weight[k];
        else if (x > vertex) right += table.weight[k];
    }
    left /= total;
    right /= total;
    return left < right ? left : right;
}

// Index.KS of a score given per distinct value: each value stands for its
// event and its non-event weight. KS takes equal scores as one step, so this
// is the KS of the rows; and the values of one score are summed here first,
// which leaves KS one pair per rounded score instead of one per value.
double ks_of_values(const py::object& ks, const ValueTable& table, const std::vector<double>& score, const char* name) {
    std::vector<double> step_score, step_event, step_unevent;
    // Scores are hundredths of 0..1, so hundredths number the steps.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> step_of(static_cast<std::size_t>(score_scale) + 1, none);
    bool grouped = true;
    for (std::size_t j = 0; j < score.size() && grouped; ++j) {
        if (std::isnan(score[j])) {
            grouped = false;  // KS itself refuses it, in its own words
            break;
        }
        const double hundredths = std::nearbyint(score[j] * score_scale);
        if (!(hundredths >= 0 && hundredths <= score_scale)) {
            grouped = false;
            break;
        }
        std::size_t& at = step_of[static_cast<std::size_t>(hundredths)];
        if (at == none) {
            at = step_score.size();
            step_score.push_back(score[j]);
            step_event.push_back(0.0);
            step_unevent.push_back(0.0);
        }
        step_event[at] += table.sums.event[j];
        step_unevent[at] += table.sums.unevent[j];
    }
    if (!grouped) {
        step_score = score;
        step_event = table.sums.event;
        step_unevent = table.sums.unevent;
    }
    const std::size_t k = step_score.size();
    py::array_t<double> target(static_cast<py::ssize_t>(2 * k)), scores(static_cast<py::ssize_t>(2 * k)),
        weights(static_cast<py::ssize_t>(2 * k));
    double* t = target.mutable_data();
    double* s = scores.mutable_data();
    double* w = weights.mutable_data();
    for (std::size_t j = 0; j < k; ++j) {
        t[j] = 1.0, s[j] = step_score[j], w[j] = step_event[j];
        t[k + j] = 0.0, s[k + j] = step_score[j], w[k + j] = step_unevent[j];
    }
    py::object score_series = pandas().attr("Series")(scores, "copy"_a = false);
    if (name) score_series.attr("name") = name;
    return ks(pandas().attr("Series")(target, "copy"_a = false), score_series,
              pandas().attr("Series")(weights, "copy"_a = false))
        .cast<double>();
}

// Event probabilities of a logit of (1, x^2, x), rounded as the suggestion compares them.
std::vector<double> rounded_scores(const std::vector<double>& x, double constant, double square, double linear) {
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        out[i] = std::nearbyint(logistic(constant + square * x[i] * x[i] + linear * x[i]) * score_scale) / score_scale;
    return out;
}

py::object x1_mono_suggest(py::object x_dats, py::object y_dats, py::object w_dats, py::object train_name,
                           py::object spec_value, py::object is_cate, py::object is_order, py::object no_wild_treat,
                           py::object order_list, py::object y_label) {
    const bool cate = equals(is_cate, true);
    if (cate && equals(is_order, false)) return py::make_tuple(host::glosso_text("Unorder cate"), py::none());
    py::object ks = py::module_::import("velka.Index").attr("KS");

    // One series stands for the training set alone, as the bin search hands it over.
    if (!py::isinstance<py::dict>(x_dats)) {
        if (!is_series(x_dats))
            throw py::type_error("x_dats must be a dictionary data-set name -> series, or one series");
        x_dats = alone(train_name, x_dats);
        if (!py::isinstance<py::dict>(y_dats)) y_dats = alone(train_name, y_dats);
        if (!w_dats.is_none() && !py::isinstance<py::dict>(w_dats)) w_dats = alone(train_name, w_dats);
    }

    py::object to_series = bins_name("to_series");
    py::object spec_del = bins_name("_spec_del");
    py::object x_train = x_dats[train_name];
    py::object train_rows = x_train.attr("index");
    // A target on the rows' own labels (the usual case) is read where it lies:
    // lining it up would only copy it.
    py::object coded_y = coded_target(y_dats[train_name], y_label);
    py::object y_train = is_series(coded_y) && coded_y.attr("index").attr("equals")(train_rows).cast<bool>()
                             ? coded_y
                             : to_series(coded_y, "__y", train_rows);
    // No weights: none handed on (each row weighs 1 all the same), not a column of a million ones.
    py::object w_train = w_dats.is_none() ? py::none() : to_series(py::object(w_dats[train_name]), "__w", train_rows);

    py::object encoder = py::none();
    if (!cate) {
        refuse_undeclared_text(x_train, spec_value);
        refuse_infinite(x_train, spec_value);
        x_train = plain_variable(x_train);
    }
    if (cate) {
        py::tuple coded = code_categories(x_train, is_order, spec_value, no_wild_treat, order_list, y_train, y_label,
                                          w_train, py::none());
        x_train = coded[py::int_(0)];
        encoder = coded[py::int_(1)];
    }

    // One summary of the training rows serves both fits.
    const ValueTable train_table = usable_table(spec_del, x_train, spec_value, y_train, w_train, cate);
    if (train_table.distinct < 2) return py::make_tuple(host::glosso_text("2046"), py::none());
    const core::ValueSums& sums = train_table.sums;
    need_both_classes(sums);
    core::LineFit line;
    core::ParabolaFit parabola;
    {
        py::gil_scoped_release nogil;
        // The two fits are independent; over many values the parabola runs on a
        // thread of its own beside the line (each fit is the same either way).
        if (sums.value.size() >= kFitsApartFrom) {
            std::exception_ptr failed;
            std::thread apart([&] {
                try {
                    parabola = core::fit_parabola(sums);
                } catch (...) {
                    failed = std::current_exception();
                }
            });
            try {
                line = core::fit_line(sums);
            } catch (...) {
                apart.join();
                throw;
            }
            apart.join();
            if (failed) std::rethrow_exception(failed);
        } else {
            line = core::fit_line(sums);
            parabola = core::fit_parabola(sums);
        }
    }
    const double slope = line.slope;
    const double curvature = parabola.square;
    const double vertex = -parabola.linear / (2 * parabola.square);

    // The training set weighs half an equal share, the others split the rest.
    const double n = static_cast<double>(py::len(x_dats));
    const double train_exp = n == 1 ? 0.01 : (50 / n) / 100;
    const double test_exp = n == 1 ? 0.0 : ((100 - 50 / n) / (n - 1)) / 100;

    double ks_line = 0, ks_parabola = 0, side_share = 0;
    for (auto item : py::reinterpret_borrow<py::dict>(x_dats)) {
        py::object name = py::reinterpret_borrow<py::object>(item.first);
        py::object values = py::reinterpret_borrow<py::object>(item.second);
        host::with_note(
            [&] {
                // The training set of a numeric variable is the one just summarised.
                const bool again = !cate && name.equal(train_name);
                py::object weights = w_dats.is_none() ? py::none() : py::object(w_dats[name]);
                ValueTable own;
                if (!again) {
                    if (cate) {
                        py::object plain = spec_del(values, spec_value);
                        values = encode(values, encoder,
                                        values.attr("index").attr("isin")(plain.attr("index")));
                    } else {
                        refuse_infinite(values, spec_value);
                        values = plain_variable(values);
                    }
                    own = usable_table(spec_del, values, spec_value, coded_target(y_dats[name], y_label), weights,
                                       cate);
                }
                const ValueTable& table = again ? train_table : own;
                if (table.distinct < 2) return;
                const double exp = name.equal(train_name) ? train_exp : test_exp;
                // A data set whose known targets hold one class has no KS to compare.
                double events = 0, unevents = 0;
                for (std::size_t k = 0; k < table.weight.size(); ++k) {
                    events += table.sums.event[k];
                    unevents += table.sums.unevent[k];
                }
                if (events > 0 && unevents > 0) {
                    const std::vector<double>& x = table.sums.value;
                    ks_line += ks_of_values(ks, table, rounded_scores(x, line.intercept, 0.0, line.slope), nullptr) * exp;
                    ks_parabola += ks_of_values(ks, table,
                                                rounded_scores(x, parabola.has_constant ? parabola.constant : 0.0,
                                                               parabola.square, parabola.linear),
                                                "score") *
                                   exp;
                }
                const double total = weights.is_none() ? static_cast<double>(py::len(values))
                                                       : weights.attr("sum")().cast<double>();
                side_share += thinner_side_share(table, total, vertex) * exp;
            },
            [&] { return host::glosso_format("1118", py::make_tuple(name, py::getattr(values, "name", py::none()),
                                                                    value_counts_of(values))); });
    }

    const double gain = ks_parabola - ks_line;
    const bool keep_line = gain < least_ks_gain || gain / ks_parabola < least_relative_ks_gain ||
                           std::fabs(curvature) < least_curvature || side_share < least_side_share;
    if (keep_line) {
        if (slope > 0) return py::make_tuple("L+", 1);
        if (slope < 0) return py::make_tuple("L-", -1);
        return py::none();
    }
    if (curvature > 0) return py::make_tuple("Uu", 1, vertex);
    if (curvature < 0) return py::make_tuple("Un", -1, vertex);
    return py::none();
}

py::object i_dats(py::object dats, py::object i) {
    if (!py::isinstance<py::dict>(dats)) return dats[i];
    py::dict picked;
    for (auto item : py::reinterpret_borrow<py::dict>(dats)) picked[item.first] = item.second[i];
    return picked;
}

// ---------------------------------------------------------------------------
// Many variables

struct MonoSettings {
    py::object y_dats, w_dats, train_name, spec_value, default_spec_value, order_cate_vars, unorder_cate_vars,
        no_wild_treat, default_no_wild_treat, y_label;
};

// The ten arguments of one variable's suggestion.
py::tuple variable_args(const py::object& X_dats, const py::object& i, const MonoSettings& s) {
    const bool is_order = names(s.order_cate_vars, i, "order_cate_vars");
    const bool is_cate = is_order || names(s.unorder_cate_vars, i, "unorder_cate_vars");
    py::object columns = i_dats(X_dats, i);
    py::object spec = entry_or(s.spec_value, i, s.default_spec_value, "spec_value");
    py::object no_wild = entry_or(s.no_wild_treat, i, s.default_no_wild_treat, "no_wild_treat");
    py::object order = entry_of_names(s.order_cate_vars, i);
    return py::make_tuple(columns, s.y_dats, s.w_dats, s.train_name, spec, is_cate, is_order, no_wild, order,
                          s.y_label);
}

py::object run_x1(const py::tuple& a) {
    return x1_mono_suggest(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
}

py::object training_table(const py::object& X_dats, const py::object& train_name) {
    return py::isinstance<py::dict>(X_dats) ? py::object(X_dats[train_name]) : X_dats;
}

py::str variable_note(const py::object& name) { return host::glosso_format("1047", py::make_tuple(name)); }

py::dict mono_suggest(py::object X_dats, py::object y_dats, py::object w_dats, py::object train_name,
                      py::object spec_value, py::object default_spec_value, py::object order_cate_vars,
                      py::object unorder_cate_vars, py::object no_wild_treat, py::object default_no_wild_treat,
                      py::object y_label) {
    const MonoSettings s{y_dats, w_dats, train_name, spec_value, default_spec_value, order_cate_vars,
                         unorder_cate_vars, no_wild_treat, default_no_wild_treat, y_label};
    py::dict result;
    for (py::handle column : training_table(X_dats, train_name).attr("columns")) {
        py::object i = py::reinterpret_borrow<py::object>(column);
        host::with_note([&] { result[i] = run_x1(variable_args(X_dats, i, s)); }, [&] { return variable_note(i); });
    }
    return result;
}

py::dict mono_suggest_mp(py::object X_dats, py::object y_dats, py::object w_dats, py::object train_name,
                         py::object spec_value, py::object default_spec_value, py::object order_cate_vars,
                         py::object unorder_cate_vars, py::object no_wild_treat, py::object default_no_wild_treat,
                         py::object y_label, py::object cores) {
    // The targets and weights reach each worker once; the tasks carry markers.
    const MonoSettings s{host::ProcessPool::marker("y"), host::ProcessPool::marker("w"), train_name, spec_value,
                         default_spec_value, order_cate_vars, unorder_cate_vars, no_wild_treat, default_no_wild_treat,
                         y_label};
    py::dict shared;
    shared["y"] = y_dats;
    shared["w"] = w_dats;
    py::object variables = training_table(X_dats, train_name).attr("columns");
    const std::size_t count = py::len(variables);
    const int processes = pool_size(cores);
    py::dict result;
    if (count == 0) return result;
    host::ProcessPool pool(static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(processes), count)),
                           "the monotonicity pool", shared);
    // Workers find the function by its module-level name.
    py::object task = bins_name("_x1MonoSuggest");
    std::vector<py::object> pending;
    for (py::handle column : variables)
        pending.push_back(pool.submit(task, variable_args(X_dats, py::reinterpret_borrow<py::object>(column), s)));
    std::size_t k = 0;
    for (py::handle column : variables) {
        py::object i = py::reinterpret_borrow<py::object>(column);
        py::object outcome = pending[k++];
        host::with_note([&] { result[i] = outcome.attr("get")(); }, [&] { return variable_note(i); });
    }
    return result;
}

// ---------------------------------------------------------------------------
// Event rates per bin and data set

// Combine bins (lists) match by their members in order.
py::object bin_key(const py::handle& one_bin) {
    if (py::isinstance<py::list>(one_bin)) return py::tuple(py::reinterpret_borrow<py::list>(one_bin));
    return py::reinterpret_borrow<py::object>(one_bin);
}

// One data set's event rates and the joined rows they fill.
struct RateColumn {
    py::object name, rates;
    py::list rows;
};

py::dict mono_suggest_event_proba(py::dict mono_suggests, py::dict bins_stats) {
    py::object pd = pandas();
    py::str bins_header = host::glosso_text("Bins");
    py::str rate_header = host::glosso_text("Event rate");
    py::dict result;
    for (auto suggestion : mono_suggests) {
        py::object variable = py::reinterpret_borrow<py::object>(suggestion.first);
        py::list bins;    // rows of the joined table, in order of first appearance
        py::dict row_of;  // bin key -> row
        std::vector<RateColumn> columns;
        for (auto data_set : bins_stats) {
            py::object table = data_set.second[variable];
            if (!table.attr("columns").contains(rate_header)) continue;
            RateColumn column{py::reinterpret_borrow<py::object>(data_set.first),
                              table[rate_header].attr("to_numpy")(), py::list()};
            py::set seen;
            for (py::handle one_bin : table[bins_header]) {
                py::object key = bin_key(one_bin);
                if (seen.contains(key))
                    throw py::value_error("the statistics of data set " + py::str(column.name).cast<std::string>() +
                                          " list bin " + py::repr(one_bin).cast<std::string>() + " of variable " +
                                          py::str(variable).cast<std::string>() + " twice");
                seen.add(key);
                if (!row_of.contains(key)) {
                    row_of[key] = py::len(bins);
                    bins.append(one_bin);
                }
                column.rows.append(row_of[key]);
            }
            columns.push_back(column);
        }
        if (columns.empty())
            throw py::value_error("no data set has event rates for variable " + py::str(variable).cast<std::string>());

        py::object all_rows = pd.attr("RangeIndex")(py::len(bins));
        py::dict joined;
        for (const RateColumn& column : columns)
            joined[column.name] =
                pd.attr("Series")(column.rates, "index"_a = column.rows).attr("reindex")(all_rows).attr("array");
        // Filled one by one: a list of combine bins would otherwise be read as a table.
        py::object labels = numpy().attr("empty")(py::len(bins), "dtype"_a = "object");
        for (std::size_t r = 0; r < py::len(bins); ++r) labels[py::int_(r)] = bins[r];
        py::object index = pd.attr("Index")(labels, "dtype"_a = "object", "name"_a = bins_header);
        result[variable] = pd.attr("DataFrame")(joined, "index"_a = all_rows).attr("set_axis")(index, "axis"_a = 0);
    }
    return result;
}

py::dict default_y_label() { return py::dict("unevent"_a = 0, "event"_a = 1); }

}  // namespace

void register_mono(py::module_& m) {
    // The parabola's fitted result: `params` (const, x2, x; without const when
    // the square is constant) and the event probability of a design table.
    struct ParabolaFitResult {};
    py::class_<ParabolaFitResult>(m, "_ParabolaFit", py::dynamic_attr())
        .def(py::init<>())
        .def(
            "predict",
            [](py::object self, py::object exog) {
                py::object params = self.attr("params");
                py::object design = numpy().attr("asarray")(exog, "dtype"_a = "float64");
                if (design.attr("ndim").cast<int>() == 1) design = design.attr("reshape")(1, -1);
                py::object z = design.attr("__matmul__")(params.attr("to_numpy")());
                return numpy().attr("asarray")(py::module_::import("scipy.special").attr("expit")(z));
            },
            "exog"_a, "Event probabilities of the rows of a design table whose columns match `params`.")
        .def(py::pickle([](py::object self) { return py::dict(self.attr("__dict__")); },
                        [](py::dict state) {
                            // The attributes come back through the instance's own dictionary.
                            auto made = std::make_unique<ParabolaFitResult>();
                            return std::make_pair(std::move(made), state);
                        }))
        .def("__repr__", [](py::object self) {
            return "<parabola fit: " + py::str(self.attr("params").attr("to_dict")()).cast<std::string>() + ">";
        });

    m.def("_get_gradient", &get_gradient, "x_ava"_a, "y"_a, "w"_a,
          "Linear trend of the event rate: (slope, fitted LogisticRegression), or (0, None) for fewer than two "
          "distinct values.");
    m.def("_U_style_map", &u_style_map, "x_ava"_a, "y"_a, "w"_a,
          "U-shaped trend of the event rate: (square coefficient, vertex, fitted result with params and predict), or (0, None, None) "
          "for fewer than two distinct values.");
    m.def("__i_dats", &i_dats, "dats"_a, "i"_a,
          "Column i of a table, or a dictionary data-set name -> column i of every table.");
    m.def("_x1MonoSuggest", &x1_mono_suggest, "x_dats"_a, "y_dats"_a, "w_dats"_a = py::none(),
          "train_name"_a = "train", "spec_value"_a = py::list(), "is_cate"_a = false, "is_order"_a = false,
          "no_wild_treat"_a = "M", "order_list"_a = py::none(), "y_label"_a = default_y_label(),
          "Monotonicity suggestion of one variable: ('L+', 1), ('L-', -1), ('Uu', 1, vertex), ('Un', -1, vertex), "
          "(text, None) when no trend applies, or None.");
    m.def("MonoSuggest", &mono_suggest, "X_dats"_a, "y_dats"_a, "w_dats"_a = py::none(), "train_name"_a = "train",
          "spec_value"_a = py::dict(), "default_spec_value"_a = py::list(), "order_cate_vars"_a = py::dict(),
          "unorder_cate_vars"_a = py::dict(), "no_wild_treat"_a = py::dict(), "default_no_wild_treat"_a = py::none(),
          "y_label"_a = default_y_label(),
          "Monotonicity suggestion of every column of the training table, in column order.");
    m.def("MonoSuggest_mp", &mono_suggest_mp, "X_dats"_a, "y_dats"_a, "w_dats"_a = py::none(),
          "train_name"_a = "train", "spec_value"_a = py::dict(), "default_spec_value"_a = py::list(),
          "order_cate_vars"_a = py::dict(), "unorder_cate_vars"_a = py::dict(), "no_wild_treat"_a = py::dict(),
          "default_no_wild_treat"_a = py::none(), "y_label"_a = default_y_label(), "cores"_a = py::none(),
          "MonoSuggest with one pool task per variable; cores None means the processors minus one.");
    m.def("MonoSuggest_EventProba", &mono_suggest_event_proba, "mono_suggests"_a, "bins_stats"_a,
          "Per variable, the event rate of every bin in every data set side by side.");
}

}  // namespace velka::bins
