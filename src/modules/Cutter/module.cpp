#include <pybind11/pybind11.h>

#include "Cutter/cutter.hpp"

namespace py = pybind11;

PYBIND11_MODULE(Cutter, m) {
    m.doc() = "Equal-frequency cutting, bin labels, cutting by given bins and automatic rounding.";

    // The names the module binds when it is loaded; a missing one fails the import.
    m.attr("pd") = py::module_::import("pandas");
    m.attr("DAGLP") = py::module_::import("velka.Ordane").attr("DAGLP");
    m.attr("np") = py::module_::import("numpy");
    m.attr("datetime") = py::module_::import("datetime");
    m.attr("glosso") = py::module_::import("velka.Glosso").attr("glosso");
    py::module_ tool = py::module_::import("velka.Tool");
    for (const char* name : {"value_counts_weight", "_spec_None", "_spec_del", "is_spec_value", "get_decimals"})
        m.attr(name) = tool.attr(name);

    // Time limit, in seconds, of the cut-point graph; read at every cut.
    m.attr("sec") = 60;

    velka::cutter::register_freq_cut(m);
    velka::cutter::register_labels(m);
    velka::cutter::register_cut_by_bins(m);
    velka::cutter::register_cut_array(m);
    velka::cutter::register_auto_round(m);
}
