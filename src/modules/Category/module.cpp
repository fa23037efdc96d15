#include <pybind11/pybind11.h>

#include "Category/category.hpp"

namespace py = pybind11;

PYBIND11_MODULE(Category, m) {
    m.doc() = "Category encoding: categorical columns to whole-number codes, and category bins.";

    // The names the module binds when it is loaded; a missing one fails the import.
    m.attr("pd") = py::module_::import("pandas");
    m.attr("np") = py::module_::import("numpy");
    py::module_ tool = py::module_::import("velka.Tool");
    for (const char* name : {"to_series", "value_counts_weight", "value_counts_weight_y", "_spec_del", "_spec_None"})
        m.attr(name) = tool.attr(name);
    m.attr("glosso") = py::module_::import("velka.Glosso").attr("glosso");

    velka::category::register_encode(m);
    velka::category::register_cate_bins(m);
}
