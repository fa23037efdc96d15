// Scoring with a card: every value gets the points of its bin's row, a record
// the sum over the card's variables.
//
// A column is labelled in one go, never value by value through pandas: a
// numeric column by Cutter's native row labelling, a categorical one by
// Category's parsed bins on its distinct values only. Each card row goes to
// the cutter as a list of its own, so the new bin list hands back the very
// lists with their widened texts and every row finds its own bin by identity,
// whatever the cutter appends ("{None}" for missing values no row covers) or
// reorders. The points then come from a small table per bin, filled into the
// rows without the GIL. Column scoring only reads the card; row scoring
// writes widened labels back into it, row for row.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Tessary/scoring.hpp"
#include "core/numpy_sum.hpp"
#include "host/catalogue.hpp"
#include "host/checks.hpp"
#include "host/pyutil.hpp"

namespace velka::tessary {

namespace {

using namespace pybind11::literals;
using host::repr_text;
using host::type_name;

constexpr std::int64_t kMiss = -1;

// The services scoring calls, imported once for the life of the process:
// scoring one record must not pay for imports per variable.
struct Services {
    py::object is_cate_bins, cate_to_cate_bin, cate_bins_of;
    py::object cut_codes, cut_one, cut_by_bins;
    py::object get_decimals, around, ascontiguousarray;
    py::object series, dataframe, string_dtype, pd_array, is_scalar;
};

const Services& services() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<Services> storage;
    return storage
        .call_once_and_store_result([] {
            py::module_ bins = py::module_::import("velka.Bins");
            py::module_ category = py::module_::import("velka.Category");
            py::module_ cutter = py::module_::import("velka.Cutter");
            py::module_ np = py::module_::import("numpy");
            py::module_ pd = py::module_::import("pandas");
            return Services{bins.attr("is_cate_bins"),
                            category.attr("cate_to_cateBin"),
                            category.attr("_cate_bins_of"),
                            cutter.attr("_cut_codes"),
                            cutter.attr("_cut_one"),
                            cutter.attr("cut_by_bins"),
                            py::module_::import("velka.Tool").attr("get_decimals"),
                            np.attr("around"),
                            np.attr("ascontiguousarray"),
                            pd.attr("Series"),
                            pd.attr("DataFrame"),
                            pd.attr("StringDtype"),
                            pd.attr("array"),
                            pd.attr("api").attr("types").attr("is_scalar")};
        })
        .get_stored();
}

bool truth(const py::handle& value) {
    const int t = PyObject_IsTrue(value.ptr());
    if (t < 0) throw py::error_already_set();
    return t == 1;
}

// ---------------------------------------------------------------------------
// A card table's rows as the scorers match them

// Bins cells compare by their text: a label is its own text, a combine bin
// the text of its list. A cell None or nan stands for "no bin": the row of
// the values no category bin holds.
struct CardRows {
    py::list cells;
    std::vector<std::string> texts;
    std::vector<std::int64_t> first_of;  // row -> the first row with its text
    std::vector<bool> absent;
    std::int64_t first_absent = kMiss;
    py::list present;                     // the cells that are bins, first of their text only
    std::vector<std::int64_t> present_row;

    std::size_t size() const { return texts.size(); }
};

bool is_absent(const py::handle& cell) {
    return cell.is_none() || (PyFloat_Check(cell.ptr()) && std::isnan(PyFloat_AS_DOUBLE(cell.ptr())));
}

std::string text_of(const py::handle& cell) {
    if (PyUnicode_Check(cell.ptr())) return cell.cast<std::string>();
    return py::str(cell).cast<std::string>();
}

CardRows card_rows(py::list cells) {
    CardRows rows;
    rows.cells = cells;
    const std::size_t k = cells.size();
    std::unordered_map<std::string, std::int64_t> seen;
    for (std::size_t r = 0; r < k; ++r) {
        py::handle cell = cells[r];
        const auto row = static_cast<std::int64_t>(r);
        rows.texts.push_back(text_of(cell));
        rows.absent.push_back(is_absent(cell));
        auto [at, fresh] = seen.emplace(rows.texts.back(), row);
        rows.first_of.push_back(at->second);
        if (rows.absent.back()) {
            if (rows.first_absent == kMiss) rows.first_absent = row;
        } else if (fresh) {
            rows.present.append(cell);
            rows.present_row.push_back(row);
        }
    }
    return rows;
}

CardRows card_rows_of(const py::object& table, const py::str& bins_header) {
    return card_rows(py::list(table[bins_header].attr("tolist")()));
}

// The row a label without a bin (None, text "None") matches.
std::int64_t row_of_no_bin(const CardRows& rows) {
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows.absent[r] || rows.texts[r] == "None") return static_cast<std::int64_t>(r);
    return kMiss;
}

bool category_bins(const CardRows& rows) { return truth(services().is_cate_bins(rows.present)); }

// ---------------------------------------------------------------------------
// Numeric labelling: the cutter on the card's own rows

struct Handed {
    py::list bins;                                   // one list per present row
    std::unordered_map<PyObject*, std::int64_t> row;  // list -> its card row
};

Handed handed_bins(const CardRows& rows) {
    Handed h;
    for (std::size_t j = 0; j < rows.present_row.size(); ++j) {
        py::handle cell = rows.present[j];
        py::list own;
        if (PyList_Check(cell.ptr()))
            own = py::reinterpret_steal<py::list>(PySequence_List(cell.ptr()));
        else
            own.append(cell);
        h.bins.append(own);
        h.row.emplace(own.ptr(), rows.present_row[j]);
    }
    return h;
}

// Card row (or kMiss) per entry of the cutter's new bin list.
std::vector<std::int64_t> rows_of_new_bins(const Handed& h, const py::list& fresh) {
    std::vector<std::int64_t> row_of(fresh.size(), kMiss);
    for (std::size_t j = 0; j < fresh.size(); ++j) {
        py::handle bin = fresh[j];
        if (auto it = h.row.find(bin.ptr()); it != h.row.end()) {
            row_of[j] = it->second;
        } else if (!(PyUnicode_Check(bin.ptr()) && bin.cast<std::string>() == "{None}")) {
            throw py::value_error("cutting by the card's bins gave the bin " + repr_text(bin) +
                                  ", which belongs to no row of the card");
        }
    }
    return row_of;
}

// A point no bin takes is the cutter's error, raised by the cutter itself so
// the message is the one cutting by bins always gives.
[[noreturn]] void raise_unplaced(const py::object& data, const Handed& h) {
    services().cut_by_bins(data, h.bins);
    throw py::key_error("a value falls in no bin of the card");
}

// ---------------------------------------------------------------------------
// Categorical labelling: the distinct values once through Category

struct Distinct {
    py::list values;                        // one per distinct value, as met first
    py::array_t<std::int64_t> of_point;     // point -> its distinct value
};

// Distinct by what decides a value's category bin (its type and text): exact
// texts and integers by value, floats by their bits (-0.0 writes apart from
// 0.0), anything else by identity. Values of one text but different types
// (1, 1.0, True) stay apart, since their texts differ.
Distinct distinct_values(const py::object& column) {
    const Services& s = services();
    py::array objects = s.ascontiguousarray(column.attr("to_numpy")("dtype"_a = "object"), "dtype"_a = "object");
    const auto n = static_cast<std::size_t>(objects.size());
    PyObject* const* slots = static_cast<PyObject* const*>(objects.data());
    Distinct d;
    d.of_point = py::array_t<std::int64_t>(static_cast<py::ssize_t>(n));
    std::int64_t* of_point = d.of_point.mutable_data();
    py::dict by_value;  // exact str and int: never equal across the two types
    std::unordered_map<std::uint64_t, std::int64_t> by_bits;
    std::unordered_map<PyObject*, std::int64_t> by_object;
    auto add = [&](PyObject* o) {
        d.values.append(py::handle(o));
        return static_cast<std::int64_t>(d.values.size()) - 1;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if ((i & 0xFFFF) == 0xFFFF && PyErr_CheckSignals() != 0) throw py::error_already_set();
        PyObject* o = slots[i];
        std::int64_t id;
        if (PyUnicode_CheckExact(o) || PyLong_CheckExact(o)) {
            PyObject* got = PyDict_GetItemWithError(by_value.ptr(), o);
            if (got) {
                id = PyLong_AsLongLong(got);
            } else {
                if (PyErr_Occurred()) throw py::error_already_set();
                id = add(o);
                by_value[py::handle(o)] = py::int_(id);
            }
        } else if (PyFloat_CheckExact(o)) {
            const double v = PyFloat_AS_DOUBLE(o);
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            if (std::isnan(v)) bits = 0x7FF8000000000000ULL;
            auto [at, fresh] = by_bits.emplace(bits, 0);
            if (fresh) at->second = add(o);
            id = at->second;
        } else {
            auto [at, fresh] = by_object.emplace(o, 0);
            if (fresh) at->second = add(o);
            id = at->second;
        }
        of_point[i] = id;
    }
    return d;
}

// Card row (or kMiss) of every value given, by the category service.
std::vector<std::int64_t> category_rows(const py::list& values, const CardRows& rows) {
    std::unordered_map<PyObject*, std::int64_t> row_of_bin;
    for (std::size_t j = 0; j < rows.present_row.size(); ++j)
        row_of_bin.emplace(py::handle(rows.present[j]).ptr(), rows.present_row[j]);
    const std::int64_t no_bin = row_of_no_bin(rows);
    py::list placed = services().cate_bins_of(values, rows.present, "**");
    std::vector<std::int64_t> row_of(placed.size(), kMiss);
    for (std::size_t u = 0; u < placed.size(); ++u) {
        py::handle bin = placed[u];
        if (bin.is_none()) {
            row_of[u] = no_bin;
        } else if (auto it = row_of_bin.find(bin.ptr()); it != row_of_bin.end()) {
            row_of[u] = it->second;
        }
    }
    return row_of;
}

// ---------------------------------------------------------------------------
// Column scoring

struct Labels {
    py::array_t<std::int64_t> code;    // point -> entry of row_of
    std::vector<std::int64_t> row_of;  // entry -> card row, kMiss where no row matches
};

Labels label_column(const py::object& column, const CardRows& rows) {
    if (category_bins(rows)) {
        Distinct d = distinct_values(column);
        return {d.of_point, category_rows(d.values, rows)};
    }
    const Handed h = handed_bins(rows);
    py::tuple cut = services().cut_codes(column, h.bins);
    auto code = cut[0].cast<py::array_t<std::int64_t>>();
    const std::int64_t* c = code.data();
    const auto n = static_cast<std::size_t>(code.size());
    bool unplaced = false;
    host::in_chunks(n, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e && !unplaced; ++i) unplaced = c[i] < 0;
    });
    if (unplaced) raise_unplaced(column, h);
    return {code, rows_of_new_bins(h, cut[2].cast<py::list>())};
}

// The table as the scorers read it: the Points column converted to floats,
// and the rows of its Bins column.
struct ScoringCard {
    py::object points;  // float Series on the card table's rows
    std::vector<double> point;
    CardRows rows;
};

ScoringCard scoring_card(const py::object& card, const py::object& name) {
    py::object table = card[name];
    const py::str points_header = host::glosso_text("Points");
    py::object points = table[points_header];
    if (!py::isinstance(points, services().series))
        throw py::value_error("the card table of " + repr_text(name) + " has more than one column " +
                              repr_text(points_header));
    host::refuse_non_numeric(points, "the card table of " + repr_text(name) + ", column " + repr_text(points_header),
                             "points are numbers", true, PyExc_ValueError);
    points = points.attr("astype")("float64");
    auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(points.attr("to_numpy")());
    if (!values) throw py::error_already_set();
    ScoringCard sc{points, std::vector<double>(values.data(), values.data() + values.size()),
                   card_rows_of(table, host::glosso_text("Bins"))};
    if (sc.point.size() != sc.rows.size())
        throw py::value_error("the card table of " + repr_text(name) + " has a different number of Points and Bins");
    return sc;
}

// What err_handle gives for a variable: one number (a text would reach the
// rounding or the sum and fail there without naming either).
[[noreturn]] void refuse_fallback(const py::object& value, const py::object& name) {
    throw py::type_error("err_handle must give one number, the points of a value of " + repr_text(name) +
                         " that no bin takes; it gave " + type_name(value) + " " + repr_text(value));
}

double fallback_points(const py::object& value, const py::object& name) {
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) refuse_fallback(value, name);
    try {
        return py::float_(value).cast<double>();
    } catch (py::error_already_set& err) {
        if (!err.matches(PyExc_TypeError) && !err.matches(PyExc_ValueError)) throw;
        refuse_fallback(value, name);
    }
}

// err_handle of the points, rounded to the decimals of the smallest of them.
py::object value_fallback(const py::object& points, const py::object& err_handle, const py::object& name) {
    const Services& s = services();
    py::object given = err_handle(points);
    if (PyUnicode_Check(given.ptr()) || PyBytes_Check(given.ptr())) refuse_fallback(given, name);
    return s.around(given, s.get_decimals(points.attr("min")()));
}

// Ordinary errors while labelling leave the whole column to the fallback,
// said aloud; interrupts and exit requests go through.
std::string error_text(const py::error_already_set& err) {
    return py::str(err.type().attr("__name__")).cast<std::string>() + ": " + py::str(err.value()).cast<std::string>();
}

template <class Body>
bool labelled_or_warned(const py::object& name, Body&& body) {
    std::string what;
    try {
        body();
        return true;
    } catch (py::error_already_set& err) {
        if (!err.matches(PyExc_Exception)) throw;
        what = error_text(err);
    } catch (py::builtin_exception& exc) {
        exc.set_error();
        what = error_text(py::error_already_set());
    }
    py::str message = host::glosso_format("1157", py::make_tuple(name, what));
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message.cast<std::string>().c_str(), 1) < 0) throw py::error_already_set();
    return false;
}

// The points of every value of `column` into `out`.
void score_column(const py::object& card, const py::object& column, const py::object& name,
                  const py::object& err_handle, double* out) {
    const ScoringCard sc = scoring_card(card, name);
    const auto n = static_cast<std::size_t>(py::len(column));
    Labels labels;
    if (!labelled_or_warned(name, [&] { labels = label_column(column, sc.rows); })) {
        const double fallback = fallback_points(err_handle(sc.points), name);
        host::in_chunks(n, [&](std::size_t b, std::size_t e) { std::fill(out + b, out + e, fallback); });
        return;
    }

    std::vector<double> point_of(labels.row_of.size());
    bool missed = false;
    for (std::size_t j = 0; j < labels.row_of.size(); ++j) {
        if (labels.row_of[j] == kMiss)
            missed = true;
        else
            point_of[j] = sc.point[static_cast<std::size_t>(labels.row_of[j])];
    }
    if (missed) {
        // The lookup series, bin text -> points, is what err_handle sees.
        py::list texts;
        for (const std::string& t : sc.rows.texts) texts.append(py::str(t));
        py::object lookup = services().series(sc.points.attr("to_numpy")(), "index"_a = texts);
        const double fallback = fallback_points(value_fallback(lookup, err_handle, name), name);
        for (std::size_t j = 0; j < labels.row_of.size(); ++j)
            if (labels.row_of[j] == kMiss) point_of[j] = fallback;
    }
    if (static_cast<std::size_t>(labels.code.size()) != n)
        throw py::value_error("labelling " + repr_text(name) + " did not give one label per value");
    const std::int64_t* code = labels.code.data();
    const double* points = point_of.data();
    host::in_chunks(n, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) out[i] = points[code[i]];
    });
}

py::object as_series(py::object column) {
    if (!py::isinstance(column, services().series)) column = services().series(column);
    return column;
}

py::object get_col_score(py::object card, py::object col_data, py::object name, py::object err_handle) {
    col_data = as_series(col_data);
    if (name.is_none()) name = col_data.attr("name");
    const auto n = static_cast<py::ssize_t>(py::len(col_data));
    py::array_t<double> out(n);
    score_column(card, col_data, name, err_handle, out.mutable_data());
    return services().series(out, "index"_a = col_data.attr("index"), "name"_a = name, "copy"_a = false);
}

// A total without one of the card's variables would pass for a score, so a
// record that lacks one is refused, naming every variable it lacks.
void refuse_missing_variables(const py::object& card, const py::object& data, const char* what) {
    py::list missing;
    for (py::handle name : card) {
        const int has = PySequence_Contains(data.ptr(), name.ptr());
        if (has < 0) throw py::error_already_set();
        if (!has) missing.append(name);
    }
    if (py::len(missing) > 0)
        throw py::key_error(std::string(what) + " lacks the card variables " + repr_text(missing) +
                            "; the card scores " + repr_text(py::list(card)));
}

py::tuple get_x_score(py::object card, py::object X, py::object /*cores*/, py::object err_handle) {
    const Services& s = services();
    if (!py::isinstance(X, s.dataframe)) throw py::type_error("X must be a data table (a DataFrame), got " + type_name(X));
    py::object columns = X.attr("columns");
    refuse_missing_variables(card, columns, "X");
    std::vector<py::ssize_t> scored;
    const auto width = static_cast<py::ssize_t>(py::len(columns));
    for (py::ssize_t j = 0; j < width; ++j) {
        py::object name = columns[py::int_(j)];
        const int known = PySequence_Contains(card.ptr(), name.ptr());
        if (known < 0) throw py::error_already_set();
        if (known) scored.push_back(j);
    }

    const auto n = static_cast<py::ssize_t>(py::len(X.attr("index")));
    const auto k = static_cast<py::ssize_t>(scored.size());
    py::array_t<double, py::array::f_style> table({n, k});
    double* into = table.mutable_data();
    for (py::ssize_t c = 0; c < k; ++c) {
        const py::ssize_t j = scored[static_cast<std::size_t>(c)];
        py::object column = X.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))];
        score_column(card, column, columns[py::int_(j)], err_handle, into + c * n);
    }

    // Each row summed as numpy sums one contiguous row.
    py::array_t<double> total(n);
    double* sum = total.mutable_data();
    host::in_chunks(static_cast<std::size_t>(n), [&](std::size_t b, std::size_t e) {
        std::vector<double> row(static_cast<std::size_t>(k));
        for (std::size_t i = b; i < e; ++i) {
            for (py::ssize_t c = 0; c < k; ++c) row[static_cast<std::size_t>(c)] = into[c * n + static_cast<py::ssize_t>(i)];
            sum[i] = core::numpy_pairwise_sum(row.data(), row.size());
        }
    });

    py::object index = X.attr("index");
    py::list positions;
    for (py::ssize_t j : scored) positions.append(j);
    py::object names = columns.attr("take")(positions);
    py::object scores = s.dataframe(table, "index"_a = index, "columns"_a = names, "copy"_a = false);
    return py::make_tuple(scores, s.series(total, "index"_a = index, "copy"_a = false));
}

// ---------------------------------------------------------------------------
// Row scoring

// A record given as a one-row table hands each variable as a one-element
// series; any other value must be a single one.
py::object one_value(py::object value, const py::object& name) {
    if (py::isinstance(value, services().series)) {
        if (py::len(value) != 1)
            throw py::type_error("the record's value of " + repr_text(name) + " must be one value, got a Series of " +
                                 std::to_string(py::len(value)) + " values");
        return value.attr("iloc")[py::int_(0)];
    }
    if (!truth(services().is_scalar(value)))
        throw py::type_error("the record's value of " + repr_text(name) +
                             " must be one value (a number, a text or missing), got " + type_name(value) + " " +
                             repr_text(value));
    return value;
}

// The card table's Bins column with each row's widened bin, in place; the
// added "{None}" has no row and stays out. A string column stays one.
void write_widened(py::object& table, const py::str& bins_header, const CardRows& rows, const Handed& h) {
    std::unordered_map<std::int64_t, py::list> handed_of_row;
    for (const auto& [list, row] : h.row) handed_of_row.emplace(row, py::reinterpret_borrow<py::list>(list));
    const std::size_t k = rows.size();
    py::array cells(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(k)});
    PyObject** slots = static_cast<PyObject**>(cells.mutable_data());
    bool moved = false, texts_only = true;
    for (std::size_t r = 0; r < k; ++r) {
        py::object cell = rows.cells[r];
        auto it = handed_of_row.find(rows.first_of[r]);
        if (!rows.absent[r] && it != handed_of_row.end()) {
            const py::list& widened = it->second;
            py::object now = PyList_Check(cell.ptr()) ? py::reinterpret_steal<py::object>(PySequence_List(widened.ptr()))
                                                      : py::object(widened[0]);
            if (text_of(now) != rows.texts[r]) {
                cell = now;
                moved = true;
            }
        }
        texts_only = texts_only && PyUnicode_Check(cell.ptr());
        PyObject* old = slots[r];
        slots[r] = cell.release().ptr();
        Py_XDECREF(old);
    }
    if (!moved) return;
    const Services& s = services();
    py::object dtype = table[bins_header].attr("dtype");
    if (texts_only && py::isinstance(dtype, s.string_dtype))
        table[bins_header] = s.pd_array(cells, "dtype"_a = dtype);
    else
        table[bins_header] = s.series(cells, "index"_a = table.attr("index"), "dtype"_a = "object", "copy"_a = false);
}

py::object stored_points(const py::object& table, const py::str& points_header, std::int64_t row) {
    py::object at = table.attr("columns").attr("get_loc")(points_header);
    if (PyLong_Check(at.ptr())) return table.attr("iat")[py::make_tuple(row, at)];
    return table[points_header].attr("iloc")[py::int_(row)];
}

// One value through the cutter; a value it cannot place among numeric bins
// (a text no special set takes) is refused naming the variable.
py::tuple labelled_value(const py::object& value, const Handed& h, const py::object& name) {
    try {
        return services().cut_one(value, h.bins);
    } catch (py::error_already_set& err) {
        if (!err.matches(PyExc_TypeError) && !err.matches(PyExc_ValueError)) throw;
        const std::string message = "the record's value of " + repr_text(name) + ": " + py::str(err.value()).cast<std::string>();
        py::raise_from(err, err.type().ptr(), message.c_str());
        throw py::error_already_set();
    }
}

py::object get_row_score(py::object card, py::object row, py::object err_handle) {
    const Services& s = services();
    const py::str bins_header = host::glosso_text("Bins");
    const py::str points_header = host::glosso_text("Points");
    py::object total = py::int_(0);
    if (!py::hasattr(row, "keys"))
        throw py::type_error("row must map each card variable to its value (a dict, a Series or a one-row "
                             "DataFrame), got " + type_name(row) + " " + repr_text(row));
    refuse_missing_variables(card, row, "the record");
    for (py::handle item : card.attr("items")()) {
        py::object name = item[py::int_(0)];
        py::object table = item[py::int_(1)];
        py::object given = row[name];
        py::object value = one_value(given, name);
        const CardRows rows = card_rows_of(table, bins_header);

        std::int64_t hit = kMiss;
        py::str label;
        if (category_bins(rows)) {
            py::object bin = s.cate_to_cate_bin(value, rows.present);
            label = py::str(bin);
            hit = bin.is_none() ? row_of_no_bin(rows) : kMiss;
            for (std::size_t j = 0; j < rows.present_row.size() && hit == kMiss && !bin.is_none(); ++j)
                if (py::handle(rows.present[j]).is(bin)) hit = rows.present_row[j];
        } else {
            const Handed h = handed_bins(rows);
            py::tuple cut = labelled_value(value, h, name);
            const auto at = cut[0].cast<std::int64_t>();
            if (at < 0) raise_unplaced(value, h);
            py::list fresh = cut[2];
            hit = rows_of_new_bins(h, fresh)[static_cast<std::size_t>(at)];
            label = py::str(fresh[static_cast<std::size_t>(at)]);
            if (truth(cut[1])) write_widened(table, bins_header, rows, h);
        }

        py::object points;
        if (hit != kMiss) {
            points = stored_points(table, points_header, hit);
        } else {
            py::object column = table[points_header];
            py::object shown = py::hasattr(given, "sort_index") ? given.attr("sort_index")() : given;
            host::print_text(host::glosso_format("1156", py::make_tuple(name, label, table, shown)));
            points = value_fallback(column, err_handle, name);
        }
        total = total + points;
    }
    return total;
}

}  // namespace

void register_scoring(py::module_& m) {
    // Bound once, here: the one default of all three scorers.
    py::object np_min = py::module_::import("numpy").attr("min");
    m.def("get_X_score", &get_x_score, "card"_a, "X"_a, "cores"_a = py::none(), "err_handle"_a = np_min,
          "The points of every card variable, in X's column order, and every row's total: (scores,\n"
          "total_scores); X lacking a card variable is a KeyError naming it. A value no bin matches scores err_handle of its variable's\n"
          "points, rounded; a column whose values cannot be labelled scores it unrounded, with a\n"
          "RuntimeWarning. cores is accepted and not used. The card is not changed.");
    m.def("_get_col_score", &get_col_score, "card"_a, "col_data"_a, "name"_a = py::none(), "err_handle"_a = np_min,
          "The points of one column by the card table of name (None: the column's own name).");
    m.def("get_row_score", &get_row_score, "card"_a, "row"_a, "err_handle"_a = np_min,
          "The total score of one record (a mapping from variable to value). A value no bin matches is\n"
          "reported and scores err_handle of its variable's points, rounded. Bins widened to a value are\n"
          "written back into the card.");
}

}  // namespace velka::tessary
