/*
 * Looks texts up in the Python catalogue at call time and formats them with Python's own %
 * operator.
 */
#include "host/catalogue.hpp"

namespace velka::host {

py::dict glosso() {
    return py::module_::import("velka.Glosso").attr("glosso").cast<py::dict>();
}

py::str glosso_text(const char* key) {
    return py::str(glosso()[py::str(key)]);
}

py::str glosso_format(const char* key, const py::object& values) {
    py::object text = glosso()[py::str(key)];
    // PyNumber_Remainder hands back a new reference, so it is stolen below; borrowing it would
    // leak one string per call.
    PyObject* formatted = PyNumber_Remainder(text.ptr(), values.ptr());
    if (!formatted) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(formatted);
}

void print_text(const py::object& text) {
    py::module_::import("builtins").attr("print")(text);
}

}  // namespace velka::host
