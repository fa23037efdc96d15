#pragma once
// Small pieces every module's bindings share.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace velka::host {

namespace py = pybind11;

// The name of a value's type, for error messages.
inline std::string type_name(py::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

// The interpreter's repr of a value, for error messages.
inline std::string repr_text(py::handle obj) { return py::repr(obj).cast<std::string>(); }

// Native passes over long columns release the GIL chunk by chunk and let
// Ctrl-C in between; short ones run in one go.
template <class Body>
void in_chunks(std::size_t n, Body&& body) {
    constexpr std::size_t kChunk = std::size_t{1} << 18;
    if (n < 4096) {
        body(std::size_t{0}, n);
        return;
    }
    for (std::size_t begin = 0; begin < n; begin += kChunk) {
        const std::size_t end = std::min(n, begin + kChunk);
        {
            py::gil_scoped_release nogil;
            body(begin, end);
        }
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
}

}  // namespace velka::host
