#include <pybind11/pybind11.h>

#include "Bins/bins.hpp"

namespace py = pybind11;

PYBIND11_MODULE(Bins, m) {
    m.doc() = "Bins statistics, WOE and IV, the WOE transform and the monotonicity suggestion.";

    py::module_ cutter = py::module_::import("velka.Cutter");
    for (const char* name : {"trancate_by_distr", "gen_bins", "sort_label", "cut_by_bins", "freq_cut", "eq_bin",
                             "_is_spec_bin", "auto_round_one"})
        m.attr(name) = cutter.attr(name);
    py::module_ tool = py::module_::import("velka.Tool");
    for (const char* name : {"_Bin_Path", "trans_y", "value_counts_weight", "_spec_del", "_spec_None", "to_series"})
        m.attr(name) = tool.attr(name);
    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");
    m.attr("glosso") = py::module_::import("velka.Glosso").attr("glosso");

    velka::bins::register_helpers(m);
    velka::bins::register_stats(m);
    velka::bins::register_woe(m);
    velka::bins::register_mono(m);
    velka::bins::register_spec_merge(m);
    velka::bins::register_xbin(m);
    velka::bins::register_entry(m);
}
