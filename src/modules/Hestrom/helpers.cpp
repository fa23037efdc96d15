// Small pieces every step of the stepwise engine shares: catalogue texts,
// list notation, name lists where None means none, the exclusive-group format.
#include <cmath>

#include "Hestrom/hestrom.hpp"
#include "host/catalogue.hpp"
#include "host/pyutil.hpp"

namespace velka::hestrom {

// Turns loosely typed Python values into forms the engine's C++ code can use, raising Python
// errors for unusable settings. Name lists go through the None-tolerant helpers, while
// group_format parses its setting into a GroupFormat that group_of then applies to variable names.
// No state is kept here; native only reaches the Regression held by the Python object.
Regression& native(const py::handle& self) { return self.cast<Regression&>(); }

py::object hestrom_name(const char* name) { return py::module_::import("velka.Hestrom").attr(name); }

py::list as_list(const py::handle& names) {
    if (names.is_none()) return py::list();
    // A value that is already a list comes back as the same object, not a copy, so appending to
    // the result would change the caller's list.
    return py::list(py::reinterpret_borrow<py::object>(names));
}

py::str text(const char* key, const py::tuple& values) { return host::glosso_format(key, values); }

// A plain str: a text shared with the other stepwise engine is a str subclass in the catalogue.
py::str text(const char* key) {
    PyObject* plain = PyObject_Str(host::glosso_text(key).ptr());
    if (!plain) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(plain);
}

void say(const char* key, const py::tuple& values) { host::print_text(text(key, values)); }

bool holds(const py::handle& names, const py::handle& name) {
    if (names.is_none()) return false;
    const int found = PySequence_Contains(names.ptr(), name.ptr());
    // A negative result means the comparison raised and the Python error is already set; returning
    // false would leave it pending for a later call.
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

py::list outside(const py::object& X, const py::list& in_vars) {
    py::list out;
    for (py::handle column : X.attr("columns"))
        if (!holds(in_vars, column)) out.append(column);
    return out;
}

bool is_empty_list(const py::handle& names) { return names.is_none() || py::len(names) == 0; }

bool with_constant(const py::object& clf) {
    return clf.attr("params").attr("index").attr("__contains__")(py::str("const")).cast<bool>();
}

GroupFormat group_format(const py::handle& exc_group) {
    if (!py::isinstance<py::str>(exc_group))
        throw py::type_error("exc_group must be a text such as '_g' or 'g#', got " + host::type_name(exc_group));
    const std::string format = exc_group.cast<std::string>();
    GroupFormat out;
    // '_g' and 'g_' both reduce to '_'; only the ends of the format tell them apart.
    for (char ch : format)
        if (ch != 'g') out.separator += ch;
    if (out.separator.empty())
        throw py::value_error("exc_group " + host::repr_text(exc_group) +
                              " has no separator: it must be the letter 'g' and a separator, such as '_g' or 'g#'");
    // A format with "g" at neither end reads the group before the first separator.
    out.last = format.front() != 'g' && format.back() == 'g';
    return out;
}

py::object group_of(const py::handle& name, const GroupFormat& format) {
    if (!py::isinstance<py::str>(name)) return py::none();
    const std::string text = name.cast<std::string>();
    // With separator '_', 'a_b_1' gives '1' when the group is last and 'a' when it is first.
    const std::size_t at = format.last ? text.rfind(format.separator) : text.find(format.separator);
    if (at == std::string::npos) return py::none();
    return py::str(format.last ? text.substr(at + format.separator.size()) : text.substr(0, at));
}

double round4(double value) { return std::nearbyint(value * 1e4) / 1e4; }

double limit_value(const py::handle& limit, const char* what) {
    // bool is a subclass of int and passes the number check, so True needs its own refusal or it
    // would read as 1.0.
    if (PyBool_Check(limit.ptr()) || !PyNumber_Check(limit.ptr()))
        throw py::type_error(std::string(what) + " must be a number, got " + host::repr_text(limit));
    return py::float_(py::reinterpret_borrow<py::object>(limit)).cast<double>();
}

}  // namespace velka::hestrom
