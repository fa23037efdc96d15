#pragma once
// The interpreter's plain text of a value, as bin labels write bounds: one
// value always yields one text.
#include <pybind11/pybind11.h>

#include <string>

namespace velka::host {

namespace py = pybind11;

// str(value); floats (numpy float64 included) take the native shortest form.
std::string value_text(py::handle value);

}  // namespace velka::host
