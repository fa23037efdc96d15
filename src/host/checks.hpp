#pragma once
// Settings that are shares, thresholds, counts or seconds: a number that is
// not below 0 and not nan, refused by name otherwise. A nan compares false
// with everything, so unchecked it would silently switch a rule off.
#include <pybind11/pybind11.h>

#include <cmath>
#include <string>

#include "host/pyutil.hpp"

namespace velka::host {

namespace py = pybind11;

inline double non_negative(const py::handle& value, const std::string& what) {
    if (PyBool_Check(value.ptr()))
        throw py::type_error(what + " must be a number, got " + repr_text(value));
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::type_error(what + " must be a number, got " + type_name(value) + " " + repr_text(value));
    }
    if (std::isnan(v) || v < 0)
        throw py::value_error(what + " must be a number not below 0, got " + repr_text(value));
    return v;
}

// The same for an optional setting: None passes.
inline void non_negative_or_none(const py::handle& value, const std::string& what) {
    if (!value.is_none()) non_negative(value, what);
}

}  // namespace velka::host
