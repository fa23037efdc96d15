#include "host/value_text.hpp"

#include "core/float_text.hpp"

namespace velka::host {

std::string value_text(py::handle value) {
    if (PyFloat_Check(value.ptr())) return core::float_text(PyFloat_AS_DOUBLE(value.ptr()));
    return py::str(value).cast<std::string>();
}

}  // namespace velka::host
