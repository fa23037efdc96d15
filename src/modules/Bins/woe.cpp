// The WOE transform: every value of a variable replaced by the "woe" of its
// bin's row in a bins-statistics table, for one column or a whole table, in
// this process or in a pool. Values are placed once (natively for numeric
// bins, by velka.Category for category bins) as integer codes, and the codes
// become WOE in one pass without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Bins/bins.hpp"
#include "host/catalogue.hpp"
#include "host/notes.hpp"
#include "host/value_text.hpp"

#include "host/pyutil.hpp"

#include "host/pool.hpp"

namespace velka::bins {

using host::type_name;

namespace {

using namespace pybind11::literals;

constexpr std::int64_t kNoBin = -1;


// A data value or row label in a message: texts quoted, numbers as Python writes them.
std::string value_shown(py::handle v) { return PyUnicode_Check(v.ptr()) ? host::repr_text(v) : host::value_text(v); }

// Tables put together by hand or by concatenation may hold nan where a bin
// is absent; both mean "no bin".
bool is_absent_bin(py::handle one_bin) {
    return one_bin.is_none() || (PyFloat_Check(one_bin.ptr()) && std::isnan(PyFloat_AS_DOUBLE(one_bin.ptr())));
}

// One row's bin as the transform works on it. Combine bins are copied so
// that widening (which cut_by_bins does in place) never reaches the caller's
// table.
struct RowBin {
    py::object bin;  // a text, a fresh list, or the absent cell as given
    bool absent = false;
    bool text = false;
};

std::vector<RowBin> row_bins_of(const py::list& cells, const py::object& index) {
    std::vector<RowBin> rows;
    rows.reserve(cells.size());
    // Distinct bins by eq_bin: texts by their text, combine bins by their set of members.
    std::unordered_map<std::string, std::size_t> seen;
    for (std::size_t r = 0; r < cells.size(); ++r) {
        py::handle cell = cells[r];
        RowBin row;
        std::string key;
        if (is_absent_bin(cell)) {
            row.bin = py::reinterpret_borrow<py::object>(cell);
            row.absent = true;
            key = "n";
        } else if (PyUnicode_Check(cell.ptr())) {
            row.bin = py::reinterpret_borrow<py::object>(cell);
            row.text = true;
            key = "s" + cell.cast<std::string>();
        } else if (PyList_Check(cell.ptr())) {
            py::list copy;
            std::vector<std::string> members;
            for (py::handle member : cell) {
                if (!PyUnicode_Check(member.ptr()))
                    throw py::type_error("the bin " + host::repr_text(cell) + " of the row " + value_shown(index[py::int_(r)]) +
                                         " holds " + host::repr_text(member) + ", which is not a label text");
                copy.append(member);
                members.push_back(member.cast<std::string>());
            }
            std::sort(members.begin(), members.end());
            members.erase(std::unique(members.begin(), members.end()), members.end());
            key = "l";
            for (const auto& m : members) key += m + '\x1f';
            row.bin = copy;
        } else {
            throw py::type_error("the row " + value_shown(index[py::int_(r)]) +
                                 " of the bins-statistics table has the bin " + host::repr_text(cell) + " (" + type_name(cell) +
                                 "); a bin is a label text or a combine bin (a list of label texts)");
        }
        auto [at, fresh] = seen.emplace(std::move(key), r);
        if (!fresh)
            throw py::value_error("the bins-statistics table holds the bin " + host::repr_text(cell) + " on two rows (" +
                                  value_shown(index[py::int_(at->second)]) + " and " + value_shown(index[py::int_(r)]) +
                                  "); each bin has one row");
        rows.push_back(std::move(row));
    }
    return rows;
}

// One column of the table; KeyError when the table lacks it.
py::object column_of(const py::object& table, const py::object& header) {
    py::object column = table[header];
    if (!py::isinstance(column, py::module_::import("pandas").attr("Series")))
        throw py::value_error("the bins-statistics table has more than one column named " + host::repr_text(header));
    return column;
}

// A numeric column of the table as doubles.
std::vector<double> numbers_of(const py::object& table, const py::object& header) {
    py::object column = column_of(table, header);
    try {
        auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
            column.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = std::nan("")));
        if (!values) throw py::error_already_set();
        return {values.data(), values.data() + values.size()};
    } catch (py::error_already_set& err) {
        if (!err.matches(PyExc_ValueError) && !err.matches(PyExc_TypeError)) throw;
        py::raise_from(err, PyExc_TypeError,
                       ("the column " + host::repr_text(header) + " of the bins-statistics table must hold numbers").c_str());
        throw py::error_already_set();
    }
}

// Every point's WOE from the position of its bin; returns the first point
// without a bin, or n when every point has one.
std::size_t woe_by_code(const std::int64_t* codes, std::size_t n, const std::vector<double>& woe_of_code,
                        double* out) {
    const auto k = static_cast<std::int64_t>(woe_of_code.size());
    const double* woe = woe_of_code.data();
    auto pass = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::int64_t c = codes[i];
            if (c < 0 || c >= k) return i;
            out[i] = woe[c];
        }
        return end;
    };
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    for (std::size_t begin = 0; begin < n; begin += kChunk) {
        const std::size_t end = std::min(n, begin + kChunk);
        std::size_t stop;
        if (n < 4096) {
            stop = pass(begin, end);
        } else {
            py::gil_scoped_release nogil;
            stop = pass(begin, end);
        }
        if (stop != end) return stop;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    return n;
}

// What placing the values gives: per point the position of its row's WOE.
struct Placed {
    py::array_t<std::int64_t> codes;
    std::vector<double> woe_of_code;
};

// Category table: rows keep their order and bins; an absent bin is the row of
// the values that no bin holds.
Placed place_categories(const py::object& x, const std::vector<RowBin>& rows, const std::vector<double>& woe) {
    py::list present;
    std::unordered_map<PyObject*, std::int64_t> row_of;
    std::unordered_map<std::string, std::int64_t> row_of_text;
    std::int64_t absent_row = kNoBin;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].absent) {
            if (absent_row == kNoBin) absent_row = static_cast<std::int64_t>(r);
            continue;
        }
        present.append(rows[r].bin);
        row_of.emplace(rows[r].bin.ptr(), static_cast<std::int64_t>(r));
        row_of_text.emplace(label_text(rows[r].bin), static_cast<std::int64_t>(r));
    }

    py::module_ category = py::module_::import("velka.Category");
    py::str wild("**");
    py::list placed = category.attr("_cate_bins_of")(x, present, wild);

    const std::size_t n = placed.size();
    py::array_t<std::int64_t> codes(static_cast<py::ssize_t>(n));
    std::int64_t* out = codes.mutable_data();
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* got = PyList_GET_ITEM(placed.ptr(), static_cast<Py_ssize_t>(i));
        std::int64_t row = kNoBin;
        if (got == Py_None) {
            row = absent_row;
        } else if (auto it = row_of.find(got); it != row_of.end()) {
            row = it->second;
        } else if (auto by_text = row_of_text.find(label_text(got)); by_text != row_of_text.end()) {
            row = by_text->second;
        }
        out[i] = row;
    }
    return {codes, woe};
}

// Numeric table: rows into bin order, bins widened to the data, and missing
// values no bin covers merged into the row of the highest event rate. `rows`
// comes back in the new order with the new bins; `order` says where each
// row came from.
Placed place_numbers(const py::object& x, std::vector<RowBin>& rows, std::vector<double>& woe,
                     std::vector<std::size_t>& order, const py::object& table, const py::object& index) {
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r].absent)
            throw py::type_error("the row " + value_shown(index[py::int_(r)]) +
                                 " of the bins-statistics table has no bin (None); only a table of category bins "
                                 "may hold such a row");

    py::module_ cutter = py::module_::import("velka.Cutter");
    py::object sort_label = cutter.attr("sort_label");
    py::list keys;
    for (const RowBin& row : rows) keys.append(sort_label(row.bin));
    py::module_ builtins = py::module_::import("builtins");
    py::list sorted = builtins.attr("sorted")(builtins.attr("range")(rows.size()), "key"_a = keys.attr("__getitem__"));
    order.clear();
    for (py::handle k : sorted) order.push_back(k.cast<std::size_t>());
    std::vector<RowBin> in_order;
    std::vector<double> woe_in_order;
    for (std::size_t k : order) {
        in_order.push_back(rows[k]);
        woe_in_order.push_back(woe[k]);
    }
    rows = std::move(in_order);
    woe = std::move(woe_in_order);

    // Every bin goes to the cut as a list of its own, so the new list hands
    // back the very objects given, widened in place: each row then finds the
    // new form of its own bin by identity, whatever order the list comes
    // back in (descending lists come back descending).
    py::list given;
    std::unordered_map<PyObject*, std::size_t> row_of;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        py::list wrapped = rows[r].text ? py::list() : py::reinterpret_borrow<py::list>(rows[r].bin);
        if (rows[r].text) wrapped.append(rows[r].bin);
        given.append(wrapped);
        row_of.emplace(wrapped.ptr(), r);
    }
    py::tuple cut = cutter.attr("_cut_codes")(x, given);
    py::array_t<std::int64_t> codes = cut[0].cast<py::array_t<std::int64_t>>();
    const bool changed = cut[1].cast<bool>();
    py::list fresh = cut[2];

    std::vector<std::int64_t> row_of_code(fresh.size(), kNoBin);
    std::int64_t none_code = kNoBin;
    for (std::size_t j = 0; j < fresh.size(); ++j) {
        py::handle bin = fresh[j];
        if (auto it = row_of.find(bin.ptr()); it != row_of.end())
            row_of_code[j] = static_cast<std::int64_t>(it->second);
        else if (PyUnicode_Check(bin.ptr()) && bin.cast<std::string>() == "{None}")
            none_code = static_cast<std::int64_t>(j);
    }
    if (changed)
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows[r].text) rows[r].bin = given[r].cast<py::list>()[0];

    std::vector<double> woe_of_code(fresh.size(), std::nan(""));
    for (std::size_t j = 0; j < fresh.size(); ++j)
        if (row_of_code[j] != kNoBin) woe_of_code[j] = woe[static_cast<std::size_t>(row_of_code[j])];

    if (none_code != kNoBin) {
        // Missing values no bin covers join the riskiest row; on a tie the earliest.
        const std::vector<double> rate_by_given = numbers_of(table, host::glosso_text("Event rate"));
        std::vector<double> rate;
        for (std::size_t k : order) rate.push_back(rate_by_given[k]);
        std::size_t chosen = rows.size();
        for (std::size_t r = 0; r < rate.size(); ++r)
            if (!std::isnan(rate[r]) && (chosen == rows.size() || rate[r] > rate[chosen])) chosen = r;
        if (chosen == rows.size())
            throw py::value_error(
                "the data hold missing values that no bin covers, and no row has an event rate to take them");
        // Held as a combine bin, so the returned table can be ordered and cut again;
        // its label text is the merged text.
        py::list merged;
        if (rows[chosen].text)
            merged.append(rows[chosen].bin);
        else
            for (py::handle member : rows[chosen].bin) merged.append(member);
        merged.append(py::str("{None}"));
        rows[chosen].bin = merged;
        rows[chosen].text = false;
        woe_of_code[static_cast<std::size_t>(none_code)] = woe[chosen];
    }
    for (std::size_t j = 0; j < fresh.size(); ++j)
        if (row_of_code[j] == kNoBin && static_cast<std::int64_t>(j) != none_code)
            throw py::value_error("cutting by the bins of the table gave the bin " + host::repr_text(fresh[j]) +
                                  ", which belongs to no row");
    return {codes, woe_of_code};
}

// The table with its rows in `order` (nothing moves when empty) and, when
// `write` is set, the bins of `rows` in the bin column: a string column
// stays one while it holds texts only; anything else holds objects.
py::object new_table(const py::object& table, const py::object& header, const std::vector<std::size_t>& order,
                     const std::vector<RowBin>& rows, bool write) {
    py::object result = order.empty() ? table.attr("copy")() : table.attr("take")(py::cast(order));
    if (!write) return result;
    py::array cells(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows.size())});
    PyObject** slots = static_cast<PyObject**>(cells.mutable_data());
    bool texts_only = true;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        PyObject* old = slots[r];
        slots[r] = py::object(rows[r].bin).release().ptr();
        Py_XDECREF(old);
        texts_only = texts_only && !PyList_Check(slots[r]);
    }
    py::module_ pd = py::module_::import("pandas");
    py::object dtype = table[header].attr("dtype");
    // A bare object array of texts would be inferred as strings; say which.
    if (texts_only && py::isinstance(dtype, pd.attr("StringDtype")))
        result[header] = pd.attr("array")(cells, "dtype"_a = dtype);
    else
        result[header] = pd.attr("Series")(cells, "index"_a = result.attr("index"), "dtype"_a = "object",
                                           "copy"_a = false);
    return result;
}

py::tuple x1_trans_woe_value(py::object x, py::object bins_stat) {
    py::module_ pd = py::module_::import("pandas");
    if (!py::isinstance(bins_stat, pd.attr("DataFrame")))
        throw py::type_error("bins_stat must be a bins-statistics table (a DataFrame), got " + type_name(bins_stat));
    if (py::isinstance(x, pd.attr("DataFrame")))
        throw py::type_error("x must be one column of values, got a DataFrame");
    if (!py::isinstance(x, pd.attr("Series"))) x = pd.attr("Series")(x);

    py::str header = host::glosso_text("Bins");
    py::object bin_column = column_of(bins_stat, header);
    py::object index = bins_stat.attr("index");
    std::vector<RowBin> rows = row_bins_of(bin_column.attr("tolist")(), index);

    py::list present;
    bool has_list = false;
    for (const RowBin& row : rows) {
        if (!row.absent) present.append(row.bin);
        has_list = has_list || (!row.absent && !row.text);
    }
    const bool category = PyObject_IsTrue(is_cate_bins(present).ptr()) == 1;
    if (!category && rows.empty())
        throw py::value_error("the bins-statistics table has no rows, so there is nothing to map values to");
    std::vector<double> woe = numbers_of(bins_stat, py::str("woe"));

    std::vector<std::size_t> order;
    Placed placed;
    bool write = has_list;
    if (category) {
        placed = place_categories(x, rows, woe);
    } else {
        placed = place_numbers(x, rows, woe, order, bins_stat, index);
        write = true;
    }

    const std::size_t n = static_cast<std::size_t>(placed.codes.size());
    py::array_t<double> out(static_cast<py::ssize_t>(n));
    const std::size_t bad = woe_by_code(placed.codes.data(), n, placed.woe_of_code, out.mutable_data());
    if (bad < n) {
        py::object value = x.attr("iloc")[py::int_(bad)];
        py::object label = x.attr("index")[py::int_(bad)];
        throw py::key_error("no bin of the table holds the value " + value_shown(value) + " (row " +
                            value_shown(label) + ")" +
                            (category ? ", and no bin lists the wildcard '**'" : ""));
    }
    py::object series = pd.attr("Series")(out, "index"_a = x.attr("index"), "name"_a = x.attr("name"),
                                          "copy"_a = false);
    return py::make_tuple(series, new_table(bins_stat, header, order, rows, write));
}

// ---------------------------------------------------------------------------
// Tables

struct Job {
    py::object X;
    py::object bins_stats;
    py::list keys;
    bool sync = true;
};

Job job_of(py::object X, py::object bins_stats, py::object sync_bins) {
    py::module_ pd = py::module_::import("pandas");
    if (!py::isinstance(X, pd.attr("DataFrame")))
        throw py::type_error("X must be a data table (a DataFrame), got " + type_name(X));
    if (!py::hasattr(bins_stats, "keys") || !py::hasattr(bins_stats, "__getitem__"))
        throw py::type_error("bins_stats must be a dictionary from variable to bins-statistics table, got " +
                             type_name(bins_stats));
    Job job{X, bins_stats, py::list(bins_stats.attr("keys")()), true};
    const int truth = PyObject_IsTrue(sync_bins.ptr());
    if (truth < 0) throw py::error_already_set();
    job.sync = truth == 1;
    if (job.keys.empty()) throw py::value_error("bins_stats is empty: there is no variable to transform");
    return job;
}

py::str note_for(py::handle key) { return host::glosso_format("1045", py::make_tuple(key)); }

// The WOE series side by side, in key order, on X's rows.
py::object joined(const Job& job, const std::vector<py::object>& series) {
    py::module_ pd = py::module_::import("pandas");
    const py::ssize_t n = py::len(job.X.attr("index"));
    const auto k = static_cast<py::ssize_t>(series.size());
    py::array_t<double, py::array::f_style> table({n, k});
    double* into = table.mutable_data();
    for (py::ssize_t j = 0; j < k; ++j) {
        auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
            series[static_cast<std::size_t>(j)].attr("to_numpy")("dtype"_a = "float64"));
        if (!values) throw py::error_already_set();
        if (values.size() != n) throw py::value_error("a WOE series does not have one value per row of X");
        std::copy(values.data(), values.data() + n, into + j * n);
    }
    py::object columns = pd.attr("Index")(job.keys, "tupleize_cols"_a = false);
    return pd.attr("DataFrame")(table, "index"_a = job.X.attr("index"), "columns"_a = columns, "copy"_a = false);
}

py::tuple as_pair(py::handle result) {
    if (!PyTuple_Check(result.ptr()) || PyTuple_GET_SIZE(result.ptr()) != 2)
        throw py::type_error("a WOE task gave " + type_name(result) + " instead of (series, table)");
    return py::reinterpret_borrow<py::tuple>(result);
}

py::object trans_woe_value(py::object X, py::object bins_stats, py::object sync_bins) {
    Job job = job_of(X, bins_stats, sync_bins);
    std::vector<py::object> series;
    for (py::handle key : job.keys) {
        py::tuple pair = host::with_note(
            [&] {
                py::object column = job.X[key];
                py::object table = job.bins_stats[key];
                return x1_trans_woe_value(column, table);
            },
            [&] { return note_for(key); });
        series.push_back(pair[0]);
        if (job.sync) job.bins_stats[key] = pair[1];
    }
    return joined(job, series);
}

py::object trans_woe_value_mp(py::object X, py::object bins_stats, py::object sync_bins, py::object cores) {
    Job job = job_of(X, bins_stats, sync_bins);
    if (!cores.is_none() && (PyBool_Check(cores.ptr()) || !PyIndex_Check(cores.ptr())))
        throw py::type_error("cores must be a whole number of processes or None, got " + type_name(cores));
    const int processes = pool_size(cores);
    py::object task = py::module_::import("velka.Bins").attr("_x1trans_woe_value");

    // The work of a task is the native labelling and mapping, which let go of
    // the interpreter; threads share the table instead of copying it to
    // processes, which cost more than the transform itself.
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(processes),
                                                      std::max<std::size_t>(1, py::len(job.keys)));
    py::object executor = py::module_::import("concurrent.futures")
                              .attr("ThreadPoolExecutor")("max_workers"_a = workers,
                                                          "thread_name_prefix"_a = "velka-woe");
    struct Shutdown {
        py::object executor;
        ~Shutdown() {
            try {
                executor.attr("shutdown")("wait"_a = true, "cancel_futures"_a = true);
            } catch (py::error_already_set& err) {
                err.discard_as_unraisable("shutting down the WOE threads");
            }
        }
    } shutdown{executor};
    std::vector<py::object> pending;
    for (py::handle key : job.keys) {
        py::object column = job.X[key];
        py::object table = job.bins_stats[key];
        pending.push_back(executor.attr("submit")(task, column, table));
    }
    std::vector<py::object> series;
    for (std::size_t k = 0; k < pending.size(); ++k) {
        py::handle key = job.keys[k];
        py::tuple pair = host::with_note([&] { return as_pair(pending[k].attr("result")()); },
                                         [&] { return note_for(key); });
        series.push_back(pair[0]);
        if (job.sync) job.bins_stats[key] = pair[1];
    }
    return joined(job, series);
}

}  // namespace

void register_woe(py::module_& m) {
    m.def("_x1trans_woe_value", &x1_trans_woe_value, "x"_a, "bins_stat"_a,
          "The WOE of every value of x by its bin's row of bins_stat, and the table as the mapping\n"
          "needed it: (WOE series on x's index, new table). The given table is not changed.");
    m.def("trans_woe_value", &trans_woe_value, "X"_a, "bins_stats"_a, "sync_bins"_a = true,
          "The WOE table of X: one column per key of bins_stats, in key order, on X's rows. With\n"
          "sync_bins, each entry of bins_stats is replaced by its variable's new table.");
    m.def("trans_woe_value_mp", &trans_woe_value_mp, "X"_a, "bins_stats"_a, "sync_bins"_a = true,
          "cores"_a = py::none(),
          "trans_woe_value with one task per variable on cores threads (None: the processors minus one;\n"
          "at least one, at most one per variable); the labelling and mapping run without the GIL.");
}

}  // namespace velka::bins
