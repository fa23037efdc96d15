/*
 * Sets up the Python module in two stages: library objects are bound as module attributes, then
 * the register functions add the engine's own parts. C++ code reaches these attributes by name
 * through hestrom_name while it runs, so renaming one here breaks its lookups without a compile
 * error.
 */
#include <pybind11/pybind11.h>

#include "Hestrom/hestrom.hpp"

namespace py = pybind11;

// The library names the engine works with are bound at import; a missing
// module or name fails the import.
PYBIND11_MODULE(Hestrom, m) {
    m.doc() = "Bidirectional stepwise regression on statsmodels' GLM (logistic) and OLS/WLS (linear), the "
              "candidates of each step judged in a process pool.";

    py::module_ families = py::module_::import("statsmodels.genmod.families");
    m.attr("GLM") = py::module_::import("statsmodels.genmod.generalized_linear_model").attr("GLM");
    m.attr("Binomial") = families.attr("Binomial");
    // This holds the link class itself, not an instance of it.
    m.attr("logit") = families.attr("links").attr("Logit");
    m.attr("sm") = py::module_::import("statsmodels.api");
    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");
    // candidate_fit takes the t distribution from this attribute for the p-values of linear fits;
    // logistic ones use erfc and don't need it.
    m.attr("stats") = py::module_::import("scipy.stats");
    m.attr("Pool") = py::module_::import("multiprocessing").attr("Pool");
    m.attr("repeat") = py::module_::import("itertools").attr("repeat");
    m.attr("math") = py::module_::import("math");
    m.attr("os") = py::module_::import("os");
    py::module_ index = py::module_::import("velka.Index");
    m.attr("SCORERS") = index.attr("SCORERS");
    m.attr("VIF") = index.attr("VIF");
    m.attr("trans_y") = py::module_::import("velka.Tool").attr("trans_y");
    m.attr("glosso") = py::module_::import("velka.Glosso").attr("glosso");

    velka::hestrom::register_estimator(m);
    velka::hestrom::register_regression(m);
    velka::hestrom::register_check(m);
    velka::hestrom::register_candidates(m);
    velka::hestrom::register_del_reason(m);
    velka::hestrom::register_fit(m);
}
