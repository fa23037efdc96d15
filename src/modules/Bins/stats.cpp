// The bins-statistics table of every binned variable of a data set: per bin
// the weight of the rows with a known target, the event weight, their shares,
// WOE and the variable's IV. Each variable is labelled once (Cutter's bin
// codes, or the category bin of every value) and summed per bin in one
// native pass over plain arrays.
//
// Quantity is the exact weight of the bin's rows with a known target, and the
// totals come from those same rows, so fractional weights (reject inference
// weighs rows by probabilities) keep every event rate within [0, 1] and the
// Distribution column summing to 1. With whole weights and no missing
// targets this is the whole-number count per bin.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "Bins/bins.hpp"
#include "core/numpy_sum.hpp"
#include "host/catalogue.hpp"

#include "host/pyutil.hpp"

namespace velka::bins {

using host::type_name;
using host::in_chunks;

namespace {

using namespace pybind11::literals;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// numpy's around(v, 4): scale, round half to even, scale back.
double round4(double v) { return std::rint(v * 10000.0) / 10000.0; }

// A caller's column (target or weight) on X's rows, by the one rule the
// package lines columns up with (Tool's _line_up): by label when a series'
// labels cover X's, else by position when the lengths match.
py::object on_rows(py::object other, py::object index, std::size_t n, const char* what) {
    py::object values = py::module_::import("velka.Tool").attr("_line_up")(other, index, n, what);
    return py::module_::import("pandas").attr("Series")(values, "copy"_a = false);
}

// Row weights as doubles, missing ones nan.
py::array_t<double> weights_of(py::object w) {
    py::object raw;
    try {
        raw = w.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = kNan);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        py::raise_from(e, PyExc_TypeError, "weight must hold numbers");
        throw py::error_already_set();
    }
    auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(raw);
    if (!values) throw py::error_already_set();
    py::module_::import("velka.Tool").attr("_refuse_bad_weights")(values);
    return values;
}

// The bins of one variable as groups of equal label text, the first bin of
// each text standing for it, and every row's group.
struct Groups {
    std::vector<py::object> bin;
    std::vector<std::string> text;
    const std::int32_t* row = nullptr;
    std::size_t rows = 0;
    std::vector<std::int32_t> own;  // `row` points here or into `codes`
    py::object codes;
};

// Numeric variables: Cutter's codes index the new bin list.
Groups numeric_groups(py::handle codes_obj, py::list new_bins) {
    Groups g;
    std::unordered_map<std::string, std::int32_t> by_text;
    std::vector<std::int32_t> group_of;
    bool merged = false;
    for (py::handle b : new_bins) {
        std::string text = label_text(b);
        auto [it, fresh] = by_text.emplace(text, static_cast<std::int32_t>(g.bin.size()));
        if (fresh) {
            g.bin.push_back(py::reinterpret_borrow<py::object>(b));
            g.text.push_back(std::move(text));
        } else {
            merged = true;
        }
        group_of.push_back(it->second);
    }
    auto codes = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(codes_obj);
    if (!codes) throw py::error_already_set();
    g.codes = codes;
    g.row = codes.data();
    g.rows = static_cast<std::size_t>(codes.size());
    // The sums index by these codes, so one out of range would write astray.
    const auto k = static_cast<std::int32_t>(group_of.size());
    if (std::any_of(g.row, g.row + g.rows, [k](std::int32_t r) { return r < 0 || r >= k; }))
        throw py::value_error("a bin code lies outside the bin list");
    if (merged) {
        g.own.resize(g.rows);
        for (std::size_t i = 0; i < g.rows; ++i) g.own[i] = group_of[static_cast<std::size_t>(g.row[i])];
        g.row = g.own.data();
    }
    return g;
}

// Category variables: the bin of every value, grouped by text.
Groups category_groups(py::handle row_bins) {
    Groups g;
    std::unordered_map<PyObject*, std::int32_t> by_object;  // `row_bins` keeps the objects alive
    std::unordered_map<std::string, std::int32_t> by_text;
    for (py::handle b : row_bins) {
        auto known = by_object.find(b.ptr());
        if (known != by_object.end()) {
            g.own.push_back(known->second);
            continue;
        }
        std::string text = label_text(b);
        auto [it, fresh] = by_text.emplace(text, static_cast<std::int32_t>(g.bin.size()));
        if (fresh) {
            g.bin.push_back(py::reinterpret_borrow<py::object>(b));
            g.text.push_back(std::move(text));
        }
        by_object.emplace(b.ptr(), it->second);
        g.own.push_back(it->second);
    }
    g.row = g.own.data();
    g.rows = g.own.size();
    return g;
}

// What a row adds to its bin, the same for every variable of a call. With a
// target: its weight to the quantity when the target is known, to the event
// weight when it is an event, and presence when the weight is known (rows of
// unknown target still give their bin a row). Without one: the weight (0 when
// missing), and every row is present.
struct RowParts {
    std::vector<double> quantity, event;
    std::vector<std::uint8_t> present;
};

struct Sums {
    std::vector<double> quantity, event;
    std::vector<std::uint8_t> present;
};

// Branch-free, since the target flips at random from row to row; sums run in
// row order.
Sums sum_by_group(const Groups& g, const RowParts& parts) {
    const std::size_t k = g.bin.size();
    Sums s{std::vector<double>(k, 0.0), std::vector<double>(k, 0.0), std::vector<std::uint8_t>(k, 0)};
    const std::int32_t* row = g.row;
    const double* wq = parts.quantity.data();
    const double* we = parts.event.data();
    const std::uint8_t* wp = parts.present.data();
    double* q = s.quantity.data();
    double* e = s.event.data();
    std::uint8_t* present = s.present.data();
    in_chunks(g.rows, [&](std::size_t b, std::size_t end) {
        for (std::size_t i = b; i < end; ++i) {
            const std::int32_t r = row[i];
            q[r] += wq[i];
            e[r] += we[i];
            present[r] |= wp[i];
        }
    });
    return s;
}

// Bins stay Python objects (texts and lists alike), never a string dtype.
py::object object_column(const std::vector<py::object>& items, const py::object& index) {
    py::array arr(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(items.size())});
    PyObject** slots = static_cast<PyObject**>(arr.mutable_data());
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* old = slots[i];
        slots[i] = items[i].inc_ref().ptr();
        Py_XDECREF(old);
    }
    return py::module_::import("pandas").attr("Series")(arr, "index"_a = index, "dtype"_a = "object",
                                                         "copy"_a = false);
}

template <class T>
py::array_t<T> number_column(const std::vector<T>& v) {
    py::array_t<T> arr(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), arr.mutable_data());
    return arr;
}

// What every table of one call shares: with a target, the weight of the rows
// with a known target and its event part; without one, the whole weight.
struct Totals {
    bool with_target = false;
    double all_cnt = 0, all_event = 0, all_unevent = 0;
    double all_weight = 0;
};

// Present groups in ascending label text; UTF-8 bytes compare as the code
// points they encode.
std::vector<std::size_t> label_text_order(const Groups& g, const Sums& s) {
    std::vector<std::size_t> rows;
    for (std::size_t k = 0; k < g.bin.size(); ++k)
        if (s.present[k]) rows.push_back(k);
    std::sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) { return g.text[a] < g.text[b]; });
    return rows;
}

// Positions 0..k-1 stably sorted by ascending sort_label of the bins, with
// Python's sort so that its comparison rules (and errors) hold.
std::vector<std::size_t> by_sort_label(const std::vector<py::object>& bins) {
    py::object sort_label = py::module_::import("velka.Cutter").attr("sort_label");
    py::list keys, positions;
    for (std::size_t j = 0; j < bins.size(); ++j) {
        keys.append(sort_label(bins[j]));
        positions.append(py::int_(j));
    }
    py::list sorted = py::module_::import("builtins").attr("sorted")(positions, "key"_a = keys.attr("__getitem__"));
    std::vector<std::size_t> out;
    out.reserve(bins.size());
    for (py::handle p : sorted) out.push_back(p.cast<std::size_t>());
    return out;
}

// Positions stably sorted by ascending event rate, not-a-number last.
std::vector<std::size_t> by_rate(const std::vector<double>& rate) {
    std::vector<std::size_t> order(rate.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (std::isnan(rate[a])) return false;
        return std::isnan(rate[b]) || rate[a] < rate[b];
    });
    return order;
}

template <class T>
std::vector<T> take(const std::vector<T>& v, const std::vector<std::size_t>& order) {
    std::vector<T> out;
    out.reserve(order.size());
    for (std::size_t j : order) out.push_back(v[j]);
    return out;
}

py::object one_table(const Groups& g, const Sums& s, const Totals& totals, bool category) {
    const std::vector<std::size_t> rows = label_text_order(g, s);
    const std::size_t k = rows.size();
    py::module_ pd = py::module_::import("pandas");
    py::object index = pd.attr("RangeIndex")(1, k + 1);
    std::vector<py::object> bins;
    bins.reserve(k);
    for (std::size_t r : rows) bins.push_back(g.bin[r]);

    py::dict columns;
    if (!totals.with_target) {
        std::vector<std::int64_t> quantity;
        std::vector<double> distribution;
        for (std::size_t r : rows) {
            quantity.push_back(static_cast<std::int64_t>(std::trunc(s.quantity[r])));
            distribution.push_back(totals.all_weight != 0 ? round4(s.quantity[r] / totals.all_weight) : kNan);
        }
        // Category rows keep the label-text order.
        std::vector<std::size_t> order(k);
        std::iota(order.begin(), order.end(), std::size_t{0});
        if (!category) order = by_sort_label(bins);
        columns[host::glosso_text("Bins")] = object_column(take(bins, order), index);
        columns[host::glosso_text("Quantity")] = number_column(take(quantity, order));
        columns[host::glosso_text("Distribution")] = number_column(take(distribution, order));
    } else {
        std::vector<double> quantity, distribution, unevent, event, rate, woe, finite_iv;
        for (std::size_t r : rows) {
            const double q = s.quantity[r], e = s.event[r], u = q - e;
            quantity.push_back(q);
            distribution.push_back(round4(q / totals.all_cnt));
            unevent.push_back(u);
            event.push_back(e);
            rate.push_back(round4(e / (q == 0 ? 0.0001 : q)));
            woe.push_back(round4(calc_woe(e, totals.all_event, u, totals.all_unevent)));
            const double bin_iv = calc_iv(e, totals.all_event, u, totals.all_unevent);
            if (std::isfinite(bin_iv)) finite_iv.push_back(bin_iv);
        }
        const double iv = round4(core::numpy_pairwise_sum(finite_iv.data(), finite_iv.size()));
        const std::vector<std::size_t> order = category ? by_rate(rate) : by_sort_label(bins);
        columns[host::glosso_text("Bins")] = object_column(take(bins, order), index);
        columns[host::glosso_text("Quantity")] = number_column(take(quantity, order));
        columns[host::glosso_text("Distribution")] = number_column(take(distribution, order));
        columns[host::glosso_text("Unevent")] = number_column(take(unevent, order));
        columns[host::glosso_text("Event")] = number_column(take(event, order));
        columns[host::glosso_text("Event rate")] = number_column(take(rate, order));
        columns[py::str("woe")] = number_column(take(woe, order));
        columns[py::str("IV")] = number_column(std::vector<double>(k, iv));
    }
    return pd.attr("DataFrame")(columns, "index"_a = index);
}

bool truth(py::handle v) {
    const int t = PyObject_IsTrue(v.ptr());
    if (t < 0) throw py::error_already_set();
    return t == 1;
}

}  // namespace

py::dict get_bins_stats(py::object X, py::object y, py::object bins, py::object weight, py::object sync_bins,
                        py::object y_label) {
    py::module_ pd = py::module_::import("pandas");
    if (!py::isinstance(X, pd.attr("DataFrame")))
        throw py::type_error("X must be a pandas DataFrame, got " + type_name(X));
    if (!py::isinstance(bins, py::module_::import("collections.abc").attr("Mapping")))
        throw py::type_error("bins must be a dictionary from variable name to bin list, got " + type_name(bins));
    const bool sync = truth(sync_bins);

    py::object index = X.attr("index");
    const std::size_t n = py::len(index);
    py::array_t<double> w;
    if (weight.is_none()) {
        w = py::array_t<double>(static_cast<py::ssize_t>(n));
        std::fill_n(w.mutable_data(), n, 1.0);
    } else {
        w = weights_of(on_rows(weight, index, n, "weight"));
    }
    const double* wp = w.data();

    Totals totals;
    RowParts parts{std::vector<double>(n), std::vector<double>(n), std::vector<std::uint8_t>(n)};
    if (!y.is_none()) {
        const std::vector<double> t = target_codes(on_rows(y, index, n, "y"), y_label);
        totals.with_target = true;
        for (std::size_t i = 0; i < n; ++i) {
            const bool weighed = wp[i] == wp[i], counted = weighed && t[i] == t[i];
            parts.quantity[i] = counted ? wp[i] : 0.0;
            parts.event[i] = counted && t[i] == 1.0 ? wp[i] : 0.0;
            parts.present[i] = weighed;
        }
        // Sums in numpy's order, as a pandas user would add the columns.
        totals.all_cnt = core::numpy_pairwise_sum(parts.quantity.data(), n);
        totals.all_event = core::numpy_pairwise_sum(parts.event.data(), n);
        totals.all_unevent = totals.all_cnt - totals.all_event;
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            parts.quantity[i] = wp[i] == wp[i] ? wp[i] : 0.0;
            parts.present[i] = 1;
        }
        totals.all_weight = core::numpy_pairwise_sum(parts.quantity.data(), n);
    }
    // Weights that are all 0 or missing leave every share 0/0.
    if (n > 0 && !weight.is_none() && std::none_of(wp, wp + n, [](double v) { return v > 0; }))
        throw py::value_error("the rows of X weigh nothing (every weight is 0 or missing): "
                              "the bin shares cannot be computed");

    py::dict result;
    py::object names = X.attr("columns");
    const std::size_t width = py::len(names);
    for (std::size_t j = 0; j < width; ++j) {
        py::object name = names[py::int_(j)];
        if (!bins.contains(name)) continue;
        py::object var_bins = bins[name];
        if (var_bins.is_none()) continue;
        if (result.contains(name))
            throw py::value_error("X has more than one column named " + py::repr(name).cast<std::string>());
        if (PyUnicode_Check(var_bins.ptr()) || !py::hasattr(var_bins, "__iter__"))
            throw py::type_error("the bins of " + py::repr(name).cast<std::string>() +
                                 " must be a list of bin labels and combine bins, got " + type_name(var_bins));

        py::object column = X.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))];
        Groups groups;
        if (truth(is_cate_bins(var_bins))) {
            py::object category = py::module_::import("velka.Category");
            groups = category_groups(category.attr("_cate_bins_of")(column, var_bins, "**"));
        } else {
            py::module_ cutter = py::module_::import("velka.Cutter");
            py::tuple cut = cutter.attr("_cut_codes")(column, var_bins, true);
            // A value no bin takes fails as cutting by bins fails, naming the value.
            if (truth(py::module_::import("numpy").attr("less")(cut[0], 0).attr("any")())) {
                try {
                    cutter.attr("cut_by_bins")(column, var_bins);
                } catch (py::error_already_set& err) {
                    if (!err.matches(PyExc_KeyError)) throw;
                    py::object args = err.value().attr("args");
                    const std::string text = py::len(args) > 0 ? py::str(args[py::int_(0)]).cast<std::string>() : "";
                    throw py::key_error("the bins of " + py::repr(name).cast<std::string>() + ": " + text +
                                        "; a bin list takes every value of its variable (no gap between two "
                                        "intervals)");
                }
            }
            if (sync && truth(cut[1])) bins[name] = cut[2];
            groups = numeric_groups(cut[0], cut[2]);
        }
        if (groups.rows != n)
            throw py::value_error("labelling " + py::repr(name).cast<std::string>() + " gave " +
                                  std::to_string(groups.rows) + " labels for " + std::to_string(n) + " rows");
        const Sums sums = sum_by_group(groups, parts);
        const bool category_rows = truth(is_cate_bins(bins[name]));
        result[name] = one_table(groups, sums, totals, category_rows);
    }
    return result;
}

void register_stats(py::module_& m) {
    py::dict default_y_label;
    default_y_label["unevent"] = 0;
    default_y_label["event"] = 1;
    m.def("get_bins_stats", &get_bins_stats, "X"_a, "y"_a = py::none(), "bins"_a = py::dict(),
          "weight"_a = py::none(), "sync_bins"_a = true, "y_label"_a = default_y_label,
          "Per variable of X with bins, the bins-statistics table: Bins, Quantity, Distribution and, with a "
          "target, Unevent, Event, Event rate, woe and IV.");
}

}  // namespace velka::bins
