// The optimal-bin search object of one variable, `_x1Bin`: its set-up, the
// data summary, the candidate thinning and the search driver. The search
// itself runs natively (core/bin_search) with the GIL released, and so does
// the tree of the thinning (thin_tree.cpp); the Tool and Cutter helpers are
// called through Python.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "Bins/bins.hpp"
#include "core/bin_search.hpp"
#include "core/clock.hpp"
#include "core/value_order.hpp"
#include "host/catalogue.hpp"
#include "host/checks.hpp"
#include "host/pyutil.hpp"

namespace velka::bins {

namespace {

using namespace pybind11::literals;

struct SearchObject {};

// A search whose states would not fit in about 100 MB is thinned at once,
// as one that ran out of time.
constexpr std::size_t max_search_states = std::size_t{1} << 23;
// Below two leaves the tree refuses the limit; a pass thinned to two leaves
// has at most one cut point and ends at once, so it is never cut short.
constexpr long least_leaves = 2;
// Expansions between two looks at Ctrl-C.
constexpr std::size_t signal_every = 1024;

py::module_ bins_module() { return py::module_::import("velka.Bins"); }
py::object pandas_series() { return py::module_::import("pandas").attr("Series"); }

// glosso[key] % (value,): a tuple, so a value that is itself a tuple is shown whole.
py::value_error catalogue_error(const char* key, const py::object& value) {
    py::object text = host::glosso_text(key).attr("__mod__")(py::make_tuple(value));
    return py::value_error(text.cast<std::string>());
}

bool is_one_of(const py::object& value, std::initializer_list<const char*> texts) {
    if (!py::isinstance<py::str>(value)) return false;
    for (const char* t : texts)
        if (value.equal(py::str(t))) return true;
    return false;
}

// The prefix test of a shape text; a suggestion whose shape is no text is refused plainly.
bool starts_with(const py::object& text, const char* prefix, const char* what) {
    if (!py::isinstance<py::str>(text))
        throw py::type_error(std::string(what) + " must begin with a monotonicity text, got " +
                             host::type_name(text) + " " + py::repr(text).cast<std::string>());
    return text.attr("startswith")(prefix).cast<bool>();
}

double as_number(const py::object& value, const char* what) {
    try {
        return value.cast<double>();
    } catch (py::cast_error&) {
        throw py::type_error(std::string(what) + " must be a number, got " + host::type_name(value) + " " +
                             py::repr(value).cast<std::string>());
    }
}

std::vector<double> float_values(const py::object& array_like) {
    auto arr = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
        array_like.attr("to_numpy")("dtype"_a = "float64"));
    if (!arr) throw py::error_already_set();
    return {arr.data(), arr.data() + arr.size()};
}

// One special-value set's setting: the set's entry of `v` (or `v` itself when
// it is no dictionary), failing that the same from the fallback `d`.
bool per_special(const py::object& v, const py::object& d, const py::handle& s, py::object& taken) {
    for (const py::object* source : {&v, &d}) {
        if (source->is_none()) continue;
        if (PyDict_Check(source->ptr())) {
            py::dict entries = py::reinterpret_borrow<py::dict>(*source);
            if (entries.contains(s)) {
                taken = entries[s];
                return true;
            }
            continue;
        }
        taken = *source;
        return true;
    }
    return false;
}

py::dict per_special_settings(const py::list& spec_value, const py::object& v, const py::object& d) {
    py::dict out;
    for (py::handle s : spec_value) {
        py::object taken;
        if (per_special(v, d, s, taken)) out[s] = taken;
    }
    return out;
}

void set_precision(py::handle self, const py::object& level) {
    static constexpr long leaves[] = {20, 16, 12};
    for (long k = 1; k <= 3; ++k) {
        if (level.equal(py::int_(k))) {
            self.attr("shrink_max_cnt") = py::int_(leaves[k - 1]);
            self.attr("shrink_step") = py::int_(2);
            return;
        }
    }
    throw catalogue_error("1049", level);
}

// The usable values with their weighted events and non-events, from the
// summary the search already holds; the trend fits need nothing else.
core::ValueSums own_value_sums(py::handle self) {
    py::object distr_esv = self.attr("distr_esv");
    py::object index = distr_esv.attr("index");
    core::ValueSums s;
    s.value = float_values(index);
    const std::vector<double> cnt = float_values(self.attr("cnt_esv").attr("reindex")(index, "fill_value"_a = 0));
    const std::vector<double> evt = float_values(self.attr("cnt_esvy").attr("reindex")(index, "fill_value"_a = 0));
    for (std::size_t k = 0; k < s.value.size(); ++k) {
        s.event.push_back(std::isnan(evt[k]) ? 0.0 : evt[k]);
        s.unevent.push_back((std::isnan(cnt[k]) ? 0.0 : cnt[k]) - s.event.back());
    }
    return s;
}

void set_shape(py::handle self, const py::object& mono, const py::object& sgst_mono) {
    // The same fits as _get_gradient and _U_style_map, on the summary: the
    // rows are not passed over again. Fewer than two values constrain nothing.
    auto fit = [&](const char* name) -> py::object {
        const core::ValueSums s = own_value_sums(self);
        const bool line = std::string(name) == "_get_gradient";
        if (s.value.size() < 2) return py::make_tuple(0, py::none(), py::none());
        if (line) return py::make_tuple(line_slope(s), py::none());
        const auto [a, vertex] = parabola_shape(s);
        return py::make_tuple(a, vertex, py::none());
    };
    auto suggests = [&](const char* prefix) {
        return !sgst_mono.is_none() && starts_with(sgst_mono[py::int_(0)], prefix, "sgst_mono");
    };
    const std::string code = mono.cast<std::string>();
    if (code == "A") {
        if (sgst_mono.is_none()) throw py::value_error(host::glosso_text("1039").cast<std::string>());
        py::object shape = sgst_mono[py::int_(0)];
        self.attr("mono") = shape;
        if (starts_with(shape, "U", "sgst_mono")) {
            self.attr("a_derict") = sgst_mono[py::int_(1)];
            self.attr("opt_point") = sgst_mono[py::int_(2)];
        } else if (starts_with(shape, "L", "sgst_mono")) {
            self.attr("gradient") = sgst_mono[py::int_(1)];
        }
    } else if (code == "L") {
        self.attr("mono") = mono;
        self.attr("gradient") = suggests("L") ? sgst_mono[py::int_(1)] : fit("_get_gradient")[py::int_(0)];
    } else if (code == "L-" || code == "L+") {
        self.attr("mono") = mono;
        self.attr("gradient") = py::int_(code == "L+" ? 1 : -1);
    } else if (code == "U") {
        self.attr("mono") = mono;
        if (suggests("U")) {
            self.attr("a_derict") = sgst_mono[py::int_(1)];
            self.attr("opt_point") = sgst_mono[py::int_(2)];
        } else {
            py::object parabola = fit("_U_style_map");
            self.attr("a_derict") = parabola[py::int_(0)];
            self.attr("opt_point") = parabola[py::int_(1)];
        }
    } else {
        self.attr("mono") = mono;  // "N"
    }
}

// Bins of a target with one class, or of rows that weigh nothing, have no
// event rates to tell apart: every share of the missing class is 0/0.
void refuse_one_class(py::handle self) {
    const double events = self.attr("all_event").cast<double>();
    const double unevents = self.attr("all_unevent").cast<double>();
    if (events > 0 && unevents > 0) return;
    const std::string name = host::repr_text(self.attr("x").attr("name"));
    if (!(events + unevents > 0))
        throw py::value_error("the rows of variable " + name +
                              " weigh nothing (every weight is 0 or missing, or no row has a target): "
                              "there is nothing to bin");
    throw py::value_error("the target holds only " + std::string(events > 0 ? "events" : "non-events") +
                          " on the rows of variable " + name +
                          "; optimal bins need both classes (check y and y_label)");
}

void construct(py::handle self, py::object x, py::object y, py::object y_label, py::object weight, py::object mono,
               py::object sgst_mono, py::object distr_min, py::object rate_gain_min, py::object bin_cnt_max,
               py::object spec_value, py::object spec_distr_min, py::object default_spec_distr_min,
               py::object spec_comb_policy, py::object default_spec_comb_policy, py::object optBin_prcs) {
    py::module_ bins = bins_module();
    // Both settings are checked before any work, so a typo costs no search.
    if (!is_one_of(mono, {"A", "L", "L+", "L-", "U", "N"})) throw catalogue_error("1048", mono);
    set_precision(self, optBin_prcs);
    host::non_negative(distr_min, "distr_min");
    host::non_negative_or_none(rate_gain_min, "rate_gain_min");
    host::non_negative_or_none(bin_cnt_max, "bin_cnt_max");
    for (const auto& [setting, what] : {std::pair{&spec_distr_min, "spec_distr_min"},
                                        std::pair{&default_spec_distr_min, "default_spec_distr_min"}}) {
        if (PyDict_Check(setting->ptr())) {
            for (auto item : py::reinterpret_borrow<py::dict>(*setting))
                host::non_negative_or_none(item.second, std::string(what) + "[" + host::repr_text(item.first) + "]");
        } else {
            host::non_negative_or_none(*setting, what);
        }
    }

    refuse_infinite(x, spec_value);
    py::object rounded = bins.attr("auto_round_one")(x, spec_value, false);
    if (!py::isinstance(y, pandas_series()))
        throw py::type_error("y must be a pandas Series, got " + host::type_name(y));
    // Target and weights meet the variable by row label; the search reads them by position.
    py::object line_up = py::module_::import("velka.Tool").attr("_line_up");
    auto on_rows = [&](const py::object& column, const py::object& rows, const char* what) {
        return pandas_series()(line_up(column, rows, py::len(rows), what), "index"_a = rows,
                               "name"_a = column.attr("name"));
    };
    if (py::isinstance(x, pandas_series()) && py::isinstance(rounded, pandas_series()))
        y = on_rows(y, rounded.attr("index"), "y");
    py::object coded = coded_target(y, y_label);
    py::object w;
    if (weight.is_none())
        w = pandas_series()(1, "index"_a = coded.attr("index"));
    else if (py::isinstance(weight, pandas_series()))
        w = on_rows(weight, coded.attr("index"), "weight");
    else
        w = bins.attr("to_series")(weight, "__weight", coded.attr("index"));
    // A row without a target counts nowhere: neither in the shares nor in the thinning tree.
    py::object known = coded.attr("notna")().attr("to_numpy")();
    if (!known.attr("all")().cast<bool>()) {
        rounded = rounded[known];
        coded = coded[known].attr("astype")("int64");
        w = w[known];
    }
    self.attr("x") = rounded;
    self.attr("y") = coded;
    if (weight.is_none()) w = w.attr("astype")(coded.attr("dtype"));
    w.attr("name") = "__weight";
    self.attr("weight") = w;
    self.attr("distr_min") = distr_min;
    self.attr("rate_gain_min") = rate_gain_min;
    self.attr("bin_cnt_max") = bin_cnt_max;
    py::list specials = bins.attr("_spec_None")(self.attr("x"), spec_value);
    self.attr("spec_value") = specials;
    self.attr("spec_distr_min") = per_special_settings(specials, spec_distr_min, default_spec_distr_min);
    self.attr("spec_comb_policy") = per_special_settings(specials, spec_comb_policy, default_spec_comb_policy);
    self.attr("_calc_data_info")();
    refuse_one_class(self);
    self.attr("x_ava") = bins.attr("_spec_del")(self.attr("x"), specials);
    set_shape(self, mono, sgst_mono);
    self.attr("get_bins")();
}

void calc_data_info_general(py::object self);

// The two value summaries of the variable in one pass over its rows: per
// distinct value the summed weight of its rows and of its event rows, as
// Tool's value_counts_weight gives them for all rows and for the event rows.
// Plain float and integer columns only; anything else takes the general road.
struct RowSummary {
    std::vector<double> value, weight, event_weight;
    std::vector<std::int64_t> event_rows;
    double missing_weight = 0, missing_event_weight = 0, total = 0;
    std::int64_t missing_rows = 0, missing_event_rows = 0;
};

bool summarise_rows(const py::object& x, const py::object& y, const py::object& weight, RowSummary& out,
                    bool& is_integer) {
    is_integer = host::holds_numpy8(x, 'i');
    if (!is_integer && !host::holds_numpy8(x, 'f')) return false;
    // Float columns, targets and weights are read where they lie; only a
    // whole-number column is turned into doubles. A copy of a million rows
    // costs as much as the summary itself.
    using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
    using Wholes = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
    std::vector<double> whole_values;
    Doubles float_x;
    const double* v = nullptr;
    std::size_t n = 0;
    if (is_integer) {
        auto a = Wholes::ensure(x.attr("to_numpy")());
        if (!a) throw py::error_already_set();
        whole_values.resize(static_cast<std::size_t>(a.size()));
        for (std::size_t i = 0; i < whole_values.size(); ++i) {
            const std::int64_t k = a.data()[i];
            if (k > (std::int64_t{1} << 53) || k < -(std::int64_t{1} << 53)) return false;  // not all exact as doubles
            whole_values[i] = static_cast<double>(k);
        }
        v = whole_values.data();
        n = whole_values.size();
    } else {
        float_x = Doubles::ensure(x.attr("to_numpy")("dtype"_a = "float64"));
        if (!float_x) throw py::error_already_set();
        v = float_x.data();
        n = static_cast<std::size_t>(float_x.size());
    }
    // A whole-number target or weight (the usual 0/1 target, the unit weights
    // of an unweighted search) is read as it is.
    Wholes t_whole, w_whole;
    Doubles t_float, w_float;
    const std::int64_t* ti = nullptr;
    const double* tf = nullptr;
    if (host::holds_numpy8(y, 'i')) {
        t_whole = Wholes::ensure(y.attr("to_numpy")());
        if (!t_whole) throw py::error_already_set();
        ti = t_whole.data();
        if (static_cast<std::size_t>(t_whole.size()) != n) return false;
    } else {
        t_float = Doubles::ensure(y.attr("to_numpy")("dtype"_a = "float64"));
        if (!t_float) throw py::error_already_set();
        tf = t_float.data();
        if (static_cast<std::size_t>(t_float.size()) != n) return false;
    }
    const std::int64_t* wi_whole = nullptr;
    const double* w = nullptr;
    bool bad_weight = false;
    if (host::holds_numpy8(weight, 'i')) {
        w_whole = Wholes::ensure(weight.attr("to_numpy")());
        if (!w_whole) throw py::error_already_set();
        wi_whole = w_whole.data();
        if (static_cast<std::size_t>(w_whole.size()) != n) return false;
        for (std::size_t i = 0; i < n && !bad_weight; ++i) bad_weight = wi_whole[i] < 0;
    } else {
        w_float = Doubles::ensure(weight.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = std::nan("")));
        if (!w_float) throw py::error_already_set();
        w = w_float.data();
        if (static_cast<std::size_t>(w_float.size()) != n) return false;
        for (std::size_t i = 0; i < n && !bad_weight; ++i) bad_weight = w[i] < 0 || std::isinf(w[i]);
    }
    // The refusal, in its own words, only when there is something to refuse.
    if (bad_weight)
        py::module_::import("velka.Tool").attr("_refuse_bad_weights")(
            weight.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = std::nan("")));

    py::gil_scoped_release nogil;
    auto add = [&](std::size_t g, std::size_t i) {
        // A missing weight counts as 0.
        const double wi = wi_whole ? static_cast<double>(wi_whole[i]) : (std::isnan(w[i]) ? 0.0 : w[i]);
        const bool event = ti ? ti[i] == 1 : tf[i] == 1.0;
        out.total += wi;
        if (g == core::ValueOrder::kMissing) {
            out.missing_weight += wi;
            ++out.missing_rows;
            if (event) out.missing_event_weight += wi, ++out.missing_event_rows;
            return;
        }
        out.weight[g] += wi;
        if (event) out.event_weight[g] += wi, ++out.event_rows[g];
    };
    // Summed as the values come, then put in order; a column of too many
    // values for that starts over sorted.
    if (auto values = core::sums_by_value(v, n, add, out.weight, out.event_weight, out.event_rows)) {
        out.value = std::move(*values);
        return true;
    }
    out = RowSummary();
    const core::ValueOrder groups(v, n);
    const std::size_t k = groups.values().size();
    out.value = groups.values();
    out.weight.assign(k, 0.0);
    out.event_weight.assign(k, 0.0);
    out.event_rows.assign(k, 0);
    for (std::size_t i = 0; i < n; ++i) add(groups[i], i);
    return true;
}

// A summary as value_counts_weight lays it out: values ascending, missing
// values one entry at the end.
py::object summary_series(const std::vector<double>& value, const std::vector<double>& sums, bool with_missing,
                          double missing_sum, bool is_integer, const py::object& name) {
    py::module_ pd = py::module_::import("pandas");
    std::vector<double> data = sums;
    if (with_missing) data.push_back(missing_sum);
    py::object index;
    if (is_integer) {
        std::vector<std::int64_t> whole(value.begin(), value.end());
        index = pd.attr("Index")(py::array_t<std::int64_t>(static_cast<py::ssize_t>(whole.size()), whole.data()),
                                 "dtype"_a = "int64");
    } else {
        std::vector<double> keys = value;
        if (with_missing) keys.push_back(std::nan(""));
        index = pd.attr("Index")(py::array_t<double>(static_cast<py::ssize_t>(keys.size()), keys.data()),
                                 "dtype"_a = "float64");
    }
    index.attr("name") = name;
    return pd.attr("Series")(py::array_t<double>(static_cast<py::ssize_t>(data.size()), data.data()),
                             "index"_a = index);
}

void calc_data_info(py::object self) {
    py::module_ bins = bins_module();
    RowSummary rs;
    bool is_integer = false;
    if (summarise_rows(self.attr("x"), self.attr("y"), self.attr("weight"), rs, is_integer)) {
        py::object name = self.attr("x").attr("name");
        py::object spec_value = self.attr("spec_value");
        py::object cnt_isv = summary_series(rs.value, rs.weight, rs.missing_rows > 0, rs.missing_weight, is_integer, name);
        py::object distr_isv = rs.total != 0 ? cnt_isv.attr("__truediv__")(rs.total)
                                             : cnt_isv.attr("__mul__")(std::nan(""));
        std::vector<double> ev_value, ev_weight;
        for (std::size_t k = 0; k < rs.value.size(); ++k)
            if (rs.event_rows[k] > 0) ev_value.push_back(rs.value[k]), ev_weight.push_back(rs.event_weight[k]);
        py::object cnt_isvy = summary_series(ev_value, ev_weight, rs.missing_event_rows > 0, rs.missing_event_weight,
                                             is_integer, name);
        auto ordinary = [&](const py::object& s) -> py::object {
            py::object kept = bins.attr("_spec_del")(s.attr("index"), spec_value);
            return s.attr("loc")[kept.attr("index")];
        };
        self.attr("cnt_isv") = cnt_isv;
        self.attr("distr_isv") = distr_isv;
        self.attr("cnt_isvy") = cnt_isvy;
        self.attr("cnt_esv") = ordinary(cnt_isv);
        self.attr("cnt_esvy") = ordinary(cnt_isvy);
        py::object distr_esv = ordinary(distr_isv);
        self.attr("distr_esv") = distr_esv;
        self.attr("min_value") = distr_esv.attr("index").attr("min")();
        self.attr("max_value") = distr_esv.attr("index").attr("max")();
        py::object all_event = cnt_isvy.attr("sum")();
        self.attr("all_event") = all_event;
        self.attr("all_unevent") = cnt_isv.attr("sum")() - all_event;
        return;
    }
    calc_data_info_general(self);
}

void calc_data_info_general(py::object self) {
    py::module_ bins = bins_module();
    py::object counts = bins.attr("value_counts_weight");
    py::object x = self.attr("x"), weight = self.attr("weight"), spec_value = self.attr("spec_value");
    py::tuple all_rows = counts(x, weight);
    py::object cnt_isv = all_rows[0], distr_isv = all_rows[1];
    py::object events = self.attr("y").attr("__eq__")(1);
    py::object cnt_isvy = counts(x[events], weight[events]).cast<py::tuple>()[0];
    auto ordinary = [&](const py::object& s) -> py::object {
        py::object kept = bins.attr("_spec_del")(s.attr("index"), spec_value);
        return s.attr("loc")[kept.attr("index")];
    };
    self.attr("cnt_isv") = cnt_isv;
    self.attr("distr_isv") = distr_isv;
    self.attr("cnt_isvy") = cnt_isvy;
    self.attr("cnt_esv") = ordinary(cnt_isv);
    self.attr("cnt_esvy") = ordinary(cnt_isvy);
    py::object distr_esv = ordinary(distr_isv);
    self.attr("distr_esv") = distr_esv;
    self.attr("min_value") = distr_esv.attr("index").attr("min")();
    self.attr("max_value") = distr_esv.attr("index").attr("max")();
    py::object all_event = cnt_isvy.attr("sum")();
    self.attr("all_event") = all_event;
    self.attr("all_unevent") = cnt_isv.attr("sum")() - all_event;
}

py::list shrink(py::object self, py::object to_shrink_nodes, py::object nodes_cnt) {
    const std::vector<double> splits = thinning_splits(self, nodes_cnt);

    py::list nodes(to_shrink_nodes);
    std::vector<std::pair<double, py::ssize_t>> order;  // candidates by value, list order among equals
    for (py::ssize_t k = 0; k < static_cast<py::ssize_t>(nodes.size()); ++k) {
        const double v = as_number(nodes[k], "a candidate cut point");
        if (!std::isnan(v)) order.emplace_back(v, k);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    py::list out;
    if (order.empty()) return out;
    // Largest value, first of its equals: where a split above every candidate lands.
    auto largest = std::lower_bound(order.begin(), order.end(), order.back().first,
                                    [](const auto& a, double v) { return a.first < v; });
    for (double s : splits) {
        auto at = std::lower_bound(order.begin(), order.end(), s,
                                   [](const auto& a, double v) { return a.first < v; });
        out.append(nodes[(at == order.end() ? largest : at)->second]);
    }
    return out;
}

// The search nodes of a working list: the start, then the points beyond it
// in ascending order (a point listed twice is one node), with their objects.
struct WorkingNodes {
    core::SearchNodes nodes;
    std::vector<py::object> objects;
};

// Where values sit on the search's axis. Doubles are their own place, but
// integers beyond 2**53 are not all doubles: there the axis is the rank
// among the distinct values, so nearby integers never fall together.
class ValueAxis {
public:
    explicit ValueAxis(const py::object& index) {
        py::object dtype = index.attr("dtype");
        const std::string kind = py::hasattr(dtype, "kind") ? dtype.attr("kind").cast<std::string>() : "";
        if ((kind == "i" || kind == "u") && py::len(index) > 0) {
            py::object builtins = py::module_::import("builtins");
            const py::object most = builtins.attr("max")(builtins.attr("abs")(index.attr("min")()),
                                                         builtins.attr("abs")(index.attr("max")()));
            if (most > py::int_(std::int64_t{1} << 53)) index_ = index;
        }
    }
    bool by_rank() const { return static_cast<bool>(index_); }

    // Values of the summary, in ascending order.
    std::vector<double> values(const py::object& index) const {
        if (!by_rank()) return float_values(index);
        std::vector<double> ranks(py::len(index));
        std::iota(ranks.begin(), ranks.end(), 0.0);
        return ranks;
    }

    // A point of the path: its rank when it is a value, half a step below the
    // next value otherwise; the end sentinel lies beyond every value.
    double place(const py::object& point, bool sentinel, const char* what) const {
        if (!by_rank()) return as_number(point, what);
        const auto n = static_cast<double>(py::len(index_));
        if (sentinel) return n;
        const auto at = index_.attr("searchsorted")(point).cast<long long>();
        if (at < static_cast<long long>(n) && py::object(index_[py::int_(at)]).equal(point))
            return static_cast<double>(at);
        return static_cast<double>(at) - 0.5;
    }

private:
    py::object index_;
};

WorkingNodes working_nodes(const py::object& min_value, const py::list& ava, const std::vector<double>& values,
                           const ValueAxis& axis, const py::object& sentinel) {
    WorkingNodes w;
    const double start = axis.place(min_value, false, "min_value");
    w.nodes.value.push_back(start);
    w.nodes.pos.push_back(0);
    w.objects.push_back(min_value);
    std::vector<std::pair<double, py::object>> points;
    for (py::handle p : ava) {
        const double v = axis.place(py::reinterpret_borrow<py::object>(p), p.is(sentinel), "a cut point");
        if (v > start) points.emplace_back(v, py::reinterpret_borrow<py::object>(p));
    }
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [v, obj] : points) {
        if (w.nodes.value.size() > 1 && w.nodes.value.back() == v) continue;
        w.nodes.value.push_back(v);
        w.nodes.pos.push_back(static_cast<int>(std::lower_bound(values.begin(), values.end(), v) - values.begin()));
        w.objects.push_back(std::move(obj));
    }
    return w;
}

core::BinRules search_rules(const py::object& self, const ValueAxis& axis) {
    core::BinRules r;
    r.min_share = as_number(self.attr("distr_min"), "distr_min");
    py::object gain = self.attr("rate_gain_min");
    r.rate_gain = !gain.is_none();
    if (r.rate_gain) r.rate_gain_min = as_number(gain, "rate_gain_min");
    py::object most = self.attr("bin_cnt_max");
    if (!most.is_none()) {
        const double k = as_number(most, "bin_cnt_max");
        // A path may hold at most floor(k) bins, and the one-bin path is always open.
        if (!std::isnan(k) && k < 1e9) r.max_bins = std::max(1, static_cast<int>(std::floor(std::max(k, 0.0))));
    }
    py::object mono = self.attr("mono");
    if (py::isinstance<py::str>(mono)) {
        const std::string code = mono.cast<std::string>();
        if (code.starts_with("L")) {
            r.shape = core::Shape::linear;
            r.gradient = as_number(self.attr("gradient"), "gradient");
        } else if (code.starts_with("U")) {
            r.a_direction = as_number(self.attr("a_derict"), "a_derict");
            // A flat or undefined opening refuses nothing, whatever the vertex.
            if (r.a_direction != 0 && !std::isnan(r.a_direction)) {
                r.shape = core::Shape::u_shape;
                r.vertex = axis.place(self.attr("opt_point"), false, "opt_point");
            }
        }
    }
    return r;
}

core::BinSums search_sums(const py::object& self, const py::object& index, std::vector<double>& values,
                          const ValueAxis& axis) {
    values = axis.values(index);
    std::vector<double> cnt = float_values(self.attr("cnt_esv").attr("reindex")(index, "fill_value"_a = 0));
    std::vector<double> evt = float_values(self.attr("cnt_esvy").attr("reindex")(index, "fill_value"_a = 0));
    if (!std::is_sorted(values.begin(), values.end()))
        throw py::value_error("the value summary of the search must be in ascending order of value");
    core::BinSums s;
    const std::size_t n = values.size();
    s.count.assign(n + 1, 0.0L);
    s.event.assign(n + 1, 0.0L);
    s.unevent.assign(n + 1, 0.0L);
    for (std::size_t k = 0; k < n; ++k) {
        const double c = std::isnan(cnt[k]) ? 0.0 : cnt[k], e = std::isnan(evt[k]) ? 0.0 : evt[k];
        s.count[k + 1] = s.count[k] + c;
        s.event[k + 1] = s.event[k] + e;
        // Per value first: a value of events only adds an exact zero.
        s.unevent[k + 1] = s.unevent[k] + (c - e);
    }
    s.total_weight = as_number(self.attr("cnt_isv").attr("sum")(), "the total weight");
    s.all_event = as_number(self.attr("all_event"), "all_event");
    s.all_unevent = as_number(self.attr("all_unevent"), "all_unevent");
    return s;
}

void get_bins(py::object self) {
    py::module_ bins = bins_module();
    py::object distr_esv = self.attr("distr_esv");
    py::list full = bins.attr("trancate_by_distr")(distr_esv, self.attr("distr_min"));
    const long step = self.attr("shrink_step").cast<long>();
    const long most_leaves = self.attr("shrink_max_cnt").cast<long>();
    const double limit = as_number(bins.attr("_restart_seconds"), "_restart_seconds");

    py::object min_value = self.attr("min_value");
    const double max_value = as_number(self.attr("max_value"), "max_value");
    double end = max_value + as_number(bins.attr("offset"), "offset");
    // Beyond the largest value even where the offset is lost in its precision.
    if (!(end > max_value) && std::isfinite(max_value))
        end = std::nextafter(max_value, std::numeric_limits<double>::infinity());
    py::float_ sentinel(end);
    // Always a new list: the full candidate list stays untouched for every thinning.
    auto with_sentinel = [&sentinel](const py::object& points) {
        auto ava = py::reinterpret_steal<py::list>(PySequence_List(points.ptr()));
        if (!ava) throw py::error_already_set();
        ava.append(sentinel);
        return ava;
    };

    std::vector<double> values;
    const ValueAxis axis(distr_esv.attr("index"));
    const core::BinSums sums = search_sums(self, distr_esv.attr("index"), values, axis);
    const core::BinRules rules = search_rules(self, axis);
    py::list ava = with_sentinel(full);
    long nodes_cnt = std::min<long>(most_leaves + step, static_cast<long>(ava.size()));
    bool thinned = false;
    bool at_floor = false;
    core::BinPath best;
    WorkingNodes work;
    while (true) {
        work = working_nodes(min_value, ava, values, axis, sentinel);
        core::WholeSeconds clock;
        std::size_t expansions = 0;
        bool first = true;
        auto before_expansion = [&]() {
            if (++expansions % signal_every == 0) {
                py::gil_scoped_acquire gil;
                if (PyErr_CheckSignals() != 0) return core::Verdict::interrupt;
            }
            // A restarted pass always expands its start before the clock counts.
            const bool free = at_floor || (thinned && first);
            first = false;
            return !free && clock.exceeded(limit) ? core::Verdict::time_out : core::Verdict::go;
        };
        {
            py::gil_scoped_release nogil;
            best = core::best_bin_path(sums, work.nodes, rules, &calc_iv, before_expansion, max_search_states);
        }
        if (best.end == core::SearchEnd::interrupted) throw py::error_already_set();
        if (best.end == core::SearchEnd::done) break;
        nodes_cnt = std::max(least_leaves, nodes_cnt - step);
        ava = with_sentinel(self.attr("shrink")(full, nodes_cnt));
        thinned = true;
        at_floor = nodes_cnt <= least_leaves;
    }

    py::list path;
    if (best.nodes.empty()) path.append(min_value);
    for (int node : best.nodes) path.append(work.objects[node]);
    const bool has_specials = py::hasattr(self, "spec_value");
    self.attr("bins") =
        bins.attr("gen_bins")(path, distr_esv, has_specials ? py::object(self.attr("spec_value")) : py::object(py::none()));
    if (has_specials) self.attr("_spec_combine")();
}

}  // namespace

void register_xbin(py::module_& m) {
    // Seconds a search pass may run before its candidates are thinned; read
    // at every search, so it can be lowered for a run.
    m.attr("_restart_seconds") = 20;

    py::class_<SearchObject> cls(m, "_x1Bin", py::dynamic_attr());
    cls.def(
        "__init__",
        [](py::detail::value_and_holder& v_h, py::object x, py::object y, py::object y_label, py::object weight,
           py::object mono, py::object sgst_mono, py::object distr_min, py::object rate_gain_min,
           py::object bin_cnt_max, py::object spec_value, py::object spec_distr_min,
           py::object default_spec_distr_min, py::object spec_comb_policy, py::object default_spec_comb_policy,
           py::object cust_bin, py::object optBin_prcs) {
            v_h.value_ptr() = new SearchObject();
            v_h.set_holder_constructed();
            py::handle self(reinterpret_cast<PyObject*>(v_h.inst));
            if (!cust_bin.is_none()) {
                self.attr("bins") = cust_bin;
                return;
            }
            construct(self, x, y, y_label, weight, mono, sgst_mono, distr_min, rate_gain_min, bin_cnt_max,
                      spec_value, spec_distr_min, default_spec_distr_min, spec_comb_policy,
                      default_spec_comb_policy, optBin_prcs);
        },
        py::detail::is_new_style_constructor(), "x"_a, "y"_a, "y_label"_a = py::dict("unevent"_a = 0, "event"_a = 1),
        "weight"_a = py::none(), "mono"_a = "N", "sgst_mono"_a = py::none(), "distr_min"_a = 0.02,
        "rate_gain_min"_a = 0.001, "bin_cnt_max"_a = py::none(), "spec_value"_a = py::list(),
        "spec_distr_min"_a = py::none(), "default_spec_distr_min"_a = py::none(), "spec_comb_policy"_a = py::dict(),
        "default_spec_comb_policy"_a = "N", "cust_bin"_a = py::none(), "optBin_prcs"_a = 2,
        "Optimal bins of one numeric variable; the result is the attribute `bins`.");
    cls.def("_calc_data_info", &calc_data_info,
            "Weighted counts, shares and event counts per distinct value, with and without the special values.");
    cls.def("shrink", &shrink, "to_shrink_nodes"_a, "nodes_cnt"_a,
            "Candidates thinned by a decision tree of at most nodes_cnt leaves: each split snapped to the "
            "smallest candidate at or above it (the largest candidate when none is).");
    cls.def("get_bins", &get_bins, "The optimal-bin search; sets `bins`, then merges small special bins.");
    cls.def("_spec_combine", &spec_combine, "Merge special-value bins below their minimal share by policy.");
}

}  // namespace velka::bins
