/*
 * Checks tables, targets and weights coming from Python, and turns what is wrong with them into
 * Python exceptions that name the value and its row. A cheap test on the dtype settles ordinary
 * numeric columns; only the others are converted or walked cell by cell. The refuse functions
 * return nothing and pass by not throwing, while the two numeric functions at the end also hand
 * back data, converted to doubles where the dtype was not numeric. Range and weight checks compare
 * doubles, so they need content that already reads as numbers.
 */
#include "host/checks.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <cstddef>
#include <limits>

namespace velka::host {

using namespace pybind11::literals;

namespace {

py::module_ pandas() { return py::module_::import("pandas"); }

// A Series keeps its own index, so messages show the caller's row labels; a plain list gets the
// labels 0, 1, 2.
py::object as_series(const py::object& values) {
    py::module_ pd = pandas();
    return py::isinstance(values, pd.attr("Series")) ? values : pd.attr("Series")(values);
}

// Numpy dtypes are decided by their kind letter without a call into pandas; extension dtypes,
// which are not numpy dtypes, go to pandas. An object column is not numeric here even if every
// cell is a number.
bool numeric_dtype(const py::handle& dtype) {
    if (py::isinstance<py::dtype>(dtype)) {
        const char kind = py::reinterpret_borrow<py::dtype>(dtype).kind();
        return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f';
    }
    py::object types = pandas().attr("api").attr("types");
    return types.attr("is_numeric_dtype")(dtype).cast<bool>();
}

// Judges one cell. With numeric_texts, a text counts if Python's float() parses it, so '1.5'
// passes and 'abc' does not.
bool reads_as_number(PyObject* o, bool numeric_texts) {
    if (PyUnicode_Check(o) || PyBytes_Check(o)) {
        if (!numeric_texts) return false;
        PyObject* parsed = PyNumber_Float(o);
        if (parsed) {
            Py_DECREF(parsed);
            return true;
        }
        PyErr_Clear();
        return false;
    }
    if (PyBool_Check(o)) return true;
    const double v = PyFloat_AsDouble(o);
    // -1.0 is both a legal value and the error signal, so only a pending exception tells them
    // apart. It is cleared because an exception left pending would disturb later Python calls.
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// Missing cells become nan, so callers can test for them with isnan; the result is contiguous and
// may be read through a plain pointer.
py::array_t<double> as_doubles(const py::object& series) {
    auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
        series.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = std::numeric_limits<double>::quiet_NaN()));
    if (!a) throw py::error_already_set();
    return a;
}

}  // namespace

// A count of 1 with label 7 gives "row 7"; a count of 3 gives "the first at row 7, 3 rows in all".
std::string rows_text(std::size_t count, const py::handle& label) {
    if (count == 1) return "row " + repr_text(label);
    return "the first at row " + repr_text(label) + ", " + std::to_string(count) + " rows in all";
}

// Truth values are turned away explicitly, since Python's bool is an int and True would otherwise
// pass as 1.0. A nan is a float and passes, so range checks are left to the caller.
double number(const py::handle& value, const std::string& what) {
    if (!PyBool_Check(value.ptr()) && !PyUnicode_Check(value.ptr())) {
        const double v = PyFloat_AsDouble(value.ptr());
        if (!(v == -1.0 && PyErr_Occurred())) return v;
        PyErr_Clear();
    }
    throw py::type_error(what + " must be a number, got " + type_name(value) + " " + repr_text(value));
}

// Stops at the first name not among the columns. The caller picks the exception type through
// error.
void refuse_unknown_columns(const py::object& table, const py::object& names, const std::string& what,
                            const std::string& where, PyObject* error) {
    py::object columns = table.attr("columns");
    for (py::handle name : names) {
        if (columns.attr("__contains__")(name).cast<bool>()) continue;
        py::object message = py::module_::import("velka.Config")
                                 .attr("_missing")(name, where, columns.attr("tolist")(), "a column");
        PyErr_SetString(error, (what + ": " + message.cast<std::string>()).c_str());
        throw py::error_already_set();
    }
}

void refuse_non_numeric(const py::object& values, const std::string& what, const std::string& accepted,
                        bool numeric_texts, PyObject* error) {
    py::object series = as_series(values);
    if (numeric_dtype(series.attr("dtype"))) return;
    // Converting the whole column at once is the quick way to accept numeric texts; the walk over
    // the cells is needed only when that fails, to find the culprit.
    if (numeric_texts) {
        try {
            series.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = std::numeric_limits<double>::quiet_NaN());
            return;
        } catch (py::error_already_set& err) {
            // Only these two errors speak about the content of the cells; anything else is passed
            // on rather than reported as a bad value.
            if (!err.matches(PyExc_TypeError) && !err.matches(PyExc_ValueError)) throw;
        }
    }
    py::module_ np = py::module_::import("numpy");
    // The walk below indexes raw object pointers, which needs a contiguous array; cells must
    // outlive slots, since the pointers are borrowed from it.
    py::array cells = np.attr("ascontiguousarray")(series.attr("to_numpy")("dtype"_a = "object"), "dtype"_a = "object");
    auto missing = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(
        series.attr("isna")().attr("to_numpy")("dtype"_a = "bool"));
    if (!missing) throw py::error_already_set();
    PyObject* const* slots = static_cast<PyObject* const*>(cells.data());
    const bool* gap = missing.data();
    std::size_t count = 0, first = 0;
    for (py::ssize_t i = 0; i < cells.size(); ++i) {
        if (gap[i] || reads_as_number(slots[i], numeric_texts)) continue;
        if (count++ == 0) first = static_cast<std::size_t>(i);
    }
    // Reached for an object column whose cells are all numbers or missing: it is accepted despite
    // its dtype.
    if (count == 0) return;
    // first is a position, and the index turns it into the row label the caller knows.
    py::object label = series.attr("index")[py::int_(first)];
    const std::string message =
        what + " holds the non-numeric value " + repr_text(slots[first]) + " (" + rows_text(count, label) + "); " + accepted;
    PyErr_SetString(error, message.c_str());
    throw py::error_already_set();
}

void refuse_non_numeric_columns(const py::object& table, const std::string& what, const std::string& accepted,
                                bool numeric_texts) {
    py::list dtypes = table.attr("dtypes").attr("tolist")();
    py::object columns = table.attr("columns");
    for (std::size_t j = 0; j < dtypes.size(); ++j) {
        if (numeric_dtype(dtypes[j])) continue;
        // Columns are taken by position, since a name that occurs twice would select a table
        // instead of one column.
        py::object column = table.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
        refuse_non_numeric(column, what + " column " + repr_text(columns[py::int_(j)]), accepted, numeric_texts);
    }
}

// Expects columns that convert to doubles. A nan compares false with largest and so passes, while
// an infinity is refused whenever largest is finite.
void refuse_out_of_range_columns(const py::object& table, const std::string& what, double largest,
                                 const std::string& accepted) {
    py::list dtypes = table.attr("dtypes").attr("tolist")();
    py::object columns = table.attr("columns");
    for (std::size_t j = 0; j < dtypes.size(); ++j) {
        if (py::isinstance<py::dtype>(dtypes[j])) {
            const char kind = py::reinterpret_borrow<py::dtype>(dtypes[j]).kind();
            // whole numbers and truth values never leave a float's range by much
            if (kind == 'b' || kind == 'i' || kind == 'u') continue;
        }
        py::object column = table.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
        const auto a = as_doubles(column);
        const double* v = a.data();
        std::size_t count = 0, first = 0;
        for (py::ssize_t i = 0; i < a.size(); ++i)
            if (std::fabs(v[i]) > largest && count++ == 0) first = static_cast<std::size_t>(i);
        if (count == 0) continue;
        throw py::value_error(what + " column " + repr_text(columns[py::int_(j)]) + " holds " +
                              repr_text(py::float_(v[first])) + " (" +
                              rows_text(count, column.attr("index")[py::int_(first)]) + "); " + accepted);
    }
}

void refuse_bad_weights(const py::object& weights, const std::string& what, bool missing_ok) {
    if (weights.is_none()) return;
    py::object series = as_series(weights);
    refuse_non_numeric(series, what, "weights are numbers", true);
    const auto a = as_doubles(series);
    const double* v = a.data();
    std::size_t count = 0, first = 0;
    for (py::ssize_t i = 0; i < a.size(); ++i) {
        // A nan is neither below 0 nor infinite, so it needs its own test. With weights 1, -2, inf
        // the count is 2 and first is 1; a weight of 0 passes.
        const bool bad = v[i] < 0 || std::isinf(v[i]) || (!missing_ok && std::isnan(v[i]));
        if (bad && count++ == 0) first = static_cast<std::size_t>(i);
    }
    if (count == 0) return;
    throw py::value_error(what + " holds " + repr_text(py::float_(v[first])) +
                          "; weights must be finite and not below 0" + (missing_ok ? "" : ", none missing") + " (" +
                          rows_text(count, series.attr("index")[py::int_(first)]) + ")");
}

// Columns outside the given selection are left as they are, whatever they hold; None selects all.
// If nothing needs converting, X itself is returned, not a copy.
py::object numeric_features(const py::object& X, const std::string& what, const py::object& columns) {
    py::list dtypes = X.attr("dtypes").attr("tolist")();
    py::object names = X.attr("columns");
    py::object converted = py::none();
    for (std::size_t j = 0; j < dtypes.size(); ++j) {
        if (numeric_dtype(dtypes[j])) continue;
        py::object name = names[py::int_(j)];
        if (!columns.is_none() && !columns.attr("__contains__")(name).cast<bool>()) continue;
        py::object column = X.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
        refuse_non_numeric(column, what + " column " + repr_text(name),
                           "the model fits numbers only: transform a text variable (to its WOE values, say) "
                           "before fitting",
                           true);
        // A shallow copy: its new columns replace, never write into, the caller's.
        if (converted.is_none()) converted = X.attr("copy")("deep"_a = false);
        // Set by position, so a repeated column name replaces just this one column.
        converted.attr("isetitem")(j, as_doubles(column));
    }
    return converted.is_none() ? X : converted;
}

// Numeric texts are refused here, unlike in features and weights: a target of '0' and '1' raises.
// linear only chooses the advice in the message. Weights are checked but not returned, and a
// converted target keeps its index and name, so it still lines up with the caller's rows.
py::object numeric_model_target(const py::object& y, const py::object& weights, bool linear, const std::string& y_what,
                                const std::string& w_what) {
    refuse_non_numeric(y, y_what,
                       linear ? "LinearReg fits a numeric target"
                              : "set y_label to the target's coding, such as {'event': 'bad', 'unevent': 'good'}, "
                                "so that it is fitted as 1 and 0",
                       false);
    refuse_bad_weights(weights, w_what);
    py::object series = as_series(y);
    if (numeric_dtype(series.attr("dtype"))) return y;
    return pandas().attr("Series")(as_doubles(series), "index"_a = series.attr("index"), "name"_a = series.attr("name"));
}

}  // namespace velka::host
