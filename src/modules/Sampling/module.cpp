/*
 * Fills the module with the Python callables the split needs, then binds the split itself. `s1`
 * fetches them back as attributes of `velka.Sampling`, so rebinding one there changes the next
 * split.
 */
#include <pybind11/pybind11.h>

#include "Sampling/sampling.hpp"

namespace py = pybind11;

PYBIND11_MODULE(Sampling, m) {
    m.doc() =
        "Stratified train/test split of a table with a 0/1 target: the strata are random-forest score bands "
        "crossed with the target (and weight bands), so that every variable keeps its joint distribution "
        "with the target alike in both parts.";

    // The names the split looks up here at every call; a missing one fails the import.
    py::module_ tool = py::module_::import("velka.Tool");
    for (const char* name : {"predict_proba", "mean_weight"}) m.attr(name) = tool.attr(name);
    m.attr("freq_cut_data") = py::module_::import("velka.Cutter").attr("freq_cut_data");
    m.attr("pd") = py::module_::import("pandas");
    m.attr("np") = py::module_::import("numpy");
    // The shared module, so a caller's `random.seed` also governs the `randint(0, 9)` tie draws.
    m.attr("random") = py::module_::import("random");
    m.attr("ceil") = py::module_::import("math").attr("ceil");
    m.attr("RandomForestClassifier") = py::module_::import("sklearn.ensemble").attr("RandomForestClassifier");

    // Also binds `_s1`, which `split_cls` calls through the module, once per group.
    velka::sampling::register_split(m);
}
