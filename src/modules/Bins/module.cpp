#include <pybind11/pybind11.h>

#include "Bins/bins.hpp"

namespace py = pybind11;

// Names are bound in the order the bin search expects to find them; a missing
// module or name fails the import. No warning filter is installed here: the
// entry points silence warnings only while they run, so the user's own
// warnings stay visible.
PYBIND11_MODULE(Bins, m) {
    m.doc() = "Optimal and frequency binning; bins statistics, WOE and IV, the WOE transform and the "
              "monotonicity suggestion.";

    py::module_ cutter = py::module_::import("velka.Cutter");
    for (const char* name : {"trancate_by_distr", "gen_bins", "sort_label", "cut_by_bins", "freq_cut", "eq_bin",
                             "_is_spec_bin", "auto_round_one"})
        m.attr(name) = cutter.attr(name);
    py::module_ tool = py::module_::import("velka.Tool");
    for (const char* name : {"_Bin_Path", "trans_y", "value_counts_weight", "_spec_del", "_spec_None"})
        m.attr(name) = tool.attr(name);
    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");
    m.attr("os") = py::module_::import("os");
    m.attr("Pool") = py::module_::import("multiprocessing").attr("Pool");
    // The candidate thinning of the search reads the tree and its leaf marker.
    m.attr("DecisionTreeClassifier") = py::module_::import("sklearn.tree").attr("DecisionTreeClassifier");
    m.attr("_tree") = py::module_::import("sklearn.tree._tree");
    m.attr("copy") = py::module_::import("copy");
    m.attr("warnings") = py::module_::import("warnings");

    py::module_ category = py::module_::import("velka.Category");
    for (const char* name : {"cate_to_num", "numInterval_to_cateBin", "cate_to_cateBin"})
        m.attr(name) = category.attr(name);
    m.attr("glosso") = py::module_::import("velka.Glosso").attr("glosso");

    // Added to a variable's largest value to close the search's last bin.
    m.attr("offset") = py::float_(0.0001);
    m.attr("to_series") = tool.attr("to_series");

    velka::bins::register_xbin(m);
    velka::bins::register_thin_tree(m);
    velka::bins::register_spec_merge(m);
    velka::bins::register_entry(m);
    velka::bins::register_stats(m);
    velka::bins::register_helpers(m);
    velka::bins::register_woe(m);
    velka::bins::register_mono(m);
}
