#pragma once
// Checks of what a caller hands a function directly, one per kind of fault,
// each refusing by name: the argument (or its column), the bad value, where it
// lies and what is accepted. Each runs once per call and looks at the values
// only when their dtype leaves a doubt.
//
// Settings that are shares, thresholds, counts or seconds: a number that is
// not below 0 and not nan. A nan compares false with everything, so unchecked
// it would silently switch a rule off.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

#include "host/pyutil.hpp"

namespace velka::host {

namespace py = pybind11;

// Where a fault lies: "row 7" for one row, "the first at row 7, 30 rows in
// all" for more.
std::string rows_text(std::size_t count, const py::handle& label);

// A number (a Python or numpy number, not a truth value or a text); a
// TypeError naming `what` otherwise.
double number(const py::handle& value, const std::string& what);

inline double non_negative(const py::handle& value, const std::string& what) {
    const double v = number(value, what);
    if (v != v || v < 0)
        throw py::value_error(what + " must be a number not below 0, got " + repr_text(value));
    return v;
}

// The same for an optional setting: None passes.
inline void non_negative_or_none(const py::handle& value, const std::string& what) {
    if (!value.is_none()) non_negative(value, what);
}

// Every name of `names` is a column of `table`; otherwise an error of type
// `error` (KeyError, as a table's own lookup gives, unless the caller's
// contract says otherwise) naming `what`, the name and the columns there are.
void refuse_unknown_columns(const py::object& table, const py::object& names, const std::string& what,
                            const std::string& where, PyObject* error = PyExc_KeyError);

// `values` (a series, or anything one becomes) hold numbers or missing
// values only; otherwise an error of type `error` naming `what`, the first
// other value and its row, then `accepted`. With `numeric_texts` a text that
// reads as a number ("1.5") passes, as numpy's conversion to floats takes it.
void refuse_non_numeric(const py::object& values, const std::string& what, const std::string& accepted,
                        bool numeric_texts, PyObject* error = PyExc_TypeError);
// The same for every column of a table, each named "`what` column 'name'".
void refuse_non_numeric_columns(const py::object& table, const std::string& what, const std::string& accepted,
                                bool numeric_texts);

// No value of a numeric table's columns beyond +-`largest` (infinite ones
// included); otherwise a ValueError naming the column, the value and its row,
// then `accepted`. Missing values pass.
void refuse_out_of_range_columns(const py::object& table, const std::string& what, double largest,
                                 const std::string& accepted);

// Weights (None passes): finite numbers not below 0, and not missing unless
// `missing_ok`; otherwise a ValueError naming `what`, the first bad value and
// its row.
void refuse_bad_weights(const py::object& weights, const std::string& what, bool missing_ok = false);

// What the two stepwise engines fit: a table of numbers, and a numeric target
// with its weights. Texts and objects that read as numbers pass and come back
// as float64 columns, since the fits (the standardized refit above all)
// compute on them as numbers: the table or target itself when it is numeric
// already, else a copy; the caller's is never changed. `columns`: the
// columns of X to check and convert (None: all). `linear` says which engine
// class asks, for what its target takes.
py::object numeric_features(const py::object& X, const std::string& what, const py::object& columns = py::none());
py::object numeric_model_target(const py::object& y, const py::object& weights, bool linear, const std::string& y_what,
                                const std::string& w_what);

}  // namespace velka::host
