/*
 * Builds the extension module in two steps. Python helpers are first stored as module attributes,
 * where lv() finds them by name whenever native code needs one. The register functions then add
 * the estimator classes, their methods and the free functions.
 */
#include <pybind11/pybind11.h>

#include "Lumivar/lumivar.hpp"

namespace py = pybind11;

// Bound at import, in the order the estimators look for them; a missing
// module or name fails the import.
PYBIND11_MODULE(Lumivar, m) {
    m.doc() = "Bidirectional stepwise logistic and linear regression with sign, p-value, group, performance, "
              "variance-inflation and correlation checks.";

    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");
    py::module_ index = py::module_::import("velka.Index");
    for (const char* name : {"KS", "VIF", "SCORERS"}) m.attr(name) = index.attr(name);
    m.attr("sm") = py::module_::import("statsmodels.api");
    py::module_ tool = py::module_::import("velka.Tool");
    for (const char* name : {"parse_x_group", "get_gsplit_gindex"}) m.attr(name) = tool.attr(name);
    m.attr("glosso") = py::module_::import("velka.Glosso").attr("glosso");
    m.attr("stats") = py::module_::import("scipy.stats");
    m.attr("os") = py::module_::import("os");
    m.attr("Pool") = py::module_::import("multiprocessing").attr("Pool");

    // Has to come before the other register calls: it creates _Regression, which register_reasons,
    // register_summary and register_setup fetch back from m to attach their methods.
    velka::lumivar::register_settings(m);
    velka::lumivar::register_fit(m);
    velka::lumivar::register_checks(m);
    velka::lumivar::register_candidates(m);
    velka::lumivar::register_reasons(m);
    velka::lumivar::register_summary(m);
    velka::lumivar::register_setup(m);
    velka::lumivar::register_driver(m);
    velka::lumivar::register_native_fit(m);
}
