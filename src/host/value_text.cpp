/*
 * Sends floats to the native formatter and other values through str(); utf8_text refuses text that
 * has no UTF-8 bytes.
 */
#include "host/value_text.hpp"

#include "core/float_text.hpp"
#include "host/pyutil.hpp"

namespace velka::host {

std::string value_text(py::handle value) {
    if (PyFloat_Check(value.ptr())) return core::float_text(PyFloat_AS_DOUBLE(value.ptr()));
    if (PyUnicode_Check(value.ptr())) return utf8_text(value, "the text");
    return utf8_text(py::str(value), "the text of the value");
}

}  // namespace velka::host
