/*
 * Calls the exception object's own add_note, so its type and message survive.
 */
#include "host/notes.hpp"

namespace velka::host {

void add_note(py::error_already_set& err, const py::object& note) {
    if (!err.matches(PyExc_Exception)) return;
    err.value().attr("add_note")(note);
}

}  // namespace velka::host
