#pragma once
// Loops over variables, data sets and data uses name the failing item: the
// error keeps its type and message and gains a catalogue note. Interrupts and
// exit requests pass through untouched.
#include <pybind11/pybind11.h>

#include <utility>

namespace velka::host {

namespace py = pybind11;

// Adds `note` to the exception held by `err` when it is an ordinary Exception.
void add_note(py::error_already_set& err, const py::object& note);

// Runs `body`; on an ordinary Python error (or a pybind11 builtin exception
// raised by our own code) adds the note made by `make_note()` and rethrows
// the same exception object.
template <class Body, class MakeNote>
decltype(auto) with_note(Body&& body, MakeNote&& make_note) {
    try {
        return std::forward<Body>(body)();
    } catch (py::error_already_set& err) {
        if (err.matches(PyExc_Exception)) add_note(err, make_note());
        throw;
    } catch (py::builtin_exception& exc) {
        exc.set_error();
        py::error_already_set err;
        add_note(err, make_note());
        throw err;
    }
}

}  // namespace velka::host
