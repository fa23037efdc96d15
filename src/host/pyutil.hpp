#pragma once
// Small pieces every module's bindings share.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace velka::host {

namespace py = pybind11;

// The numbers of a spec_value list's sets, ascending; Tool reads the set texts.
inline std::vector<double> special_numbers(const py::object& spec_value) {
    py::object summary = py::module_::import("velka.Tool").attr("_spec_summary")(spec_value);
    std::vector<double> numbers;
    for (py::handle v : summary.attr("numbers")) numbers.push_back(v.cast<double>());
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// Whether a series or array holds numpy values of `kind` ('f' float, 'i'
// signed whole number) in 8 bytes of this machine's order: the float64 and
// int64 columns the native loops read where they lie.
inline bool holds_numpy8(const py::object& data, char kind) {
    py::object dtype = data.attr("dtype");
    if (!py::isinstance<py::dtype>(dtype)) return false;
    const auto dt = dtype.cast<py::dtype>();
    return dt.kind() == kind && dt.itemsize() == 8 && dt.byteorder() != '>';
}

// The name of a value's type, for error messages.
inline std::string type_name(py::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

// The interpreter's repr of a value, for error messages.
inline std::string repr_text(py::handle obj) { return py::repr(obj).cast<std::string>(); }

// The UTF-8 bytes of a text. A text that has none (a lone surrogate, as a
// file read with errors='surrogateescape' gives) is a ValueError naming it,
// not an encoding error from deep inside.
inline std::string utf8_text(py::handle text, const std::string& what) {
    if (!PyUnicode_Check(text.ptr()))
        throw py::type_error(what + " must be a text, got " + type_name(text) + " " + repr_text(text));
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data) {
        PyErr_Clear();
        throw py::value_error(what + " " + repr_text(text) + " is not valid UTF-8 text");
    }
    return {data, static_cast<std::size_t>(size)};
}

// str() of a value for a message; characters that have no UTF-8 form are
// shown escaped rather than failing the message.
inline std::string display_text(py::handle value) {
    py::object text = py::str(value);
    return text.attr("encode")("utf-8", "backslashreplace").attr("decode")("utf-8").cast<std::string>();
}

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
