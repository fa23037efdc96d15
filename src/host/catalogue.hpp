#pragma once
// The message catalogue lives in the Python module velka.Glosso; every
// user-facing text and table header is looked up there by key.
#include <pybind11/pybind11.h>

namespace velka::host {

namespace py = pybind11;

// The catalogue dictionary itself (a missing key is a KeyError at the lookup).
py::dict glosso();

// glosso[key], unformatted.
py::str glosso_text(const char* key);

// glosso[key] % values: one value directly, several as a tuple.
py::str glosso_format(const char* key, const py::object& values);

// Print through Python's print, so callers can capture the output.
void print_text(const py::object& text);

}  // namespace velka::host
