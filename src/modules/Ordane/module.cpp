/*
 * Creates the Python module and leaves its bindings to `register_daglp`.
 */
#include <pybind11/pybind11.h>

#include "Ordane/daglp.hpp"

PYBIND11_MODULE(Ordane, m) {
    m.doc() = "Longest path through a directed acyclic graph of candidate cut points.";
    velka::ordane::register_daglp(m);
}
