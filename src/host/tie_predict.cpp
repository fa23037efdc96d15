/*
 * Predicts through one native row kernel when the model is a plain logistic or linear one, and
 * otherwise hands over to the model's own predict. model_kind makes that choice, then the design's
 * shape is checked, and pointers and steps are taken after that. The kernel reads the design where
 * it lies unless its memory layout rules that out.
 */
#include "host/tie_predict.hpp"

#include <pybind11/numpy.h>

#include <cstddef>

#include "core/tie_predict.hpp"

namespace velka::host {

using namespace pybind11::literals;

namespace {

// 1 for a logistic model, 0 for a linear one, -1 for any other: a formula
// model transforms its design first, so it predicts itself.
int model_kind(const py::object& results) {
    py::object model = py::getattr(results, "model", py::none());
    if (model.is_none() || !py::getattr(model, "formula", py::none()).is_none()) return -1;
    py::module_ sm = py::module_::import("statsmodels.api");
    if (py::isinstance(model, sm.attr("Logit"))) return 1;
    if (py::isinstance(model, sm.attr("WLS"))) return 0;  // OLS too
    if (py::isinstance(model, sm.attr("GLM"))) {
        // Given a design, GLM predicts without the fit's offset or exposure.
        py::object families = sm.attr("families");
        // Looked up with a default, so a library without this link name sends its GLMs to their
        // own predict.
        py::object logit_link = py::getattr(families.attr("links"), "Logit", py::none());
        py::object family = model.attr("family");
        if (py::isinstance(family, families.attr("Binomial")) && !logit_link.is_none() &&
            py::isinstance(family.attr("link"), logit_link))
            return 1;
    }
    return -1;
}

}  // namespace

py::object tie_exact_predict(const py::object& results, const py::object& exog) {
    const int logit = model_kind(results);
    if (logit < 0) return results.attr("predict")(exog);
    py::module_ np = py::module_::import("numpy");
    auto params = np.attr("ascontiguousarray")(results.attr("params"), "dtype"_a = "float64")
                      .cast<py::array_t<double, py::array::c_style>>();
    py::array_t<double> x = np.attr("asarray")(exog, "dtype"_a = "float64");
    if (x.ndim() != 2 || x.shape(1) != params.size()) return results.attr("predict")(exog);
    // Negative strides, or ones that are not whole doubles, cannot be given as unsigned steps of
    // doubles, so such a view is copied first.
    if (x.strides(0) % sizeof(double) || x.strides(1) % sizeof(double) || x.strides(0) < 0 || x.strides(1) < 0)
        x = np.attr("ascontiguousarray")(x);
    const auto n = static_cast<std::size_t>(x.shape(0)), k = static_cast<std::size_t>(x.shape(1));
    py::array_t<double> out(static_cast<py::ssize_t>(n));
    const double* xd = x.data();
    const double* b = params.data();
    double* o = out.mutable_data();
    // Strides are in bytes and the kernel steps in doubles: a row-ordered 100 x 3 design has
    // strides 24 and 8, so rs is 3 and cs is 1.
    const std::size_t rs = static_cast<std::size_t>(x.strides(0)) / sizeof(double);
    const std::size_t cs = static_cast<std::size_t>(x.strides(1)) / sizeof(double);
    {
        py::gil_scoped_release nogil;
        core::predict_rows(xd, n, k, rs, cs, b, logit == 1, o);
    }
    return out;
}

}  // namespace velka::host
