#pragma once
// The one place where the module builds a statistics-library model.
#include "Lumivar/lumivar.hpp"
#include "core/glm_fit.hpp"

namespace velka::lumivar {

enum class ModelKind { logistic, linear };

// {"disp": False} and the entries of fit_args; a second "disp" is a TypeError.
py::dict fit_options(py::object fit_args);

// Fits the model of `kind` on a ready design (constant included when wanted).
// A logistic fit that stops unconverged from the library's own start is
// fitted again from the native fitter's estimate of the same design, when it
// finds one: the library's Newton steps carry an absolute ridge and stop at
// their limit on a column of tiny units (x 1e-9) or a large offset (1e5),
// whereas the native fit, like Newton's method itself, does not depend on a
// column's units or offset. From there the library settles on its own
// estimate in a step or two. Both paths fit a design here, so they agree to
// the last digit. Fit options that name their own start keep it.
py::object fit_design(ModelKind kind, py::object y, py::object exog, py::object sample_weight, py::object fit_args);

// Whether a failed fit was numpy's LinAlgError: a logistic fit whose
// information matrix turned singular on its way (rows its estimate leaves no
// weight), so the model has no estimate and the candidate cannot enter.
bool singular_design(py::error_already_set& err);

// Whether a logistic model has an estimate: the library's fit of the design
// `exog` converged, or the native fit of it did. On a column far from 0 the
// library's Newton steps can keep moving by rounding at the estimate and
// stop at their limit, the estimate in hand; a fit that neither finds
// (a separation, say) has numbers that judge nothing.
bool finds_estimate(py::object estimator, py::object y, py::object exog, py::object sample_weight);

// Why a candidate cannot enter, as the catalogue key of its one reason: its
// design is singular with the fit weights ("0155"), or its fit finds no
// estimate ("0113").
inline constexpr const char* kSingularDesign = "0155";
inline constexpr const char* kNoEstimate = "0113";

// The candidate model `_fit` gives, or None with why it cannot enter: its
// design is singular with the fit weights (host/design_rank.hpp, the test the
// default path puts to every candidate before its fit; a WOE column of one bin
// is all zeros beside the constant), or its logistic fit finds no estimate
// (the information turned singular on the way, or the iterations stopped at
// their limit).
struct Fitted {
    py::object estimator;            // None when the candidate cannot enter
    const char* why = nullptr;       // then the key of its reason
};
Fitted fitted_or_none(py::object self, py::object X, py::object y, py::object sample_weight, py::object fit_args);

// A logistic fit by the native fitter (core/glm_fit.hpp) on a design whose
// element (i, j) is x[i * rs + j * cs]: the parameters and their p-values.
struct NativeLogit {
    core::FitStatus status = core::FitStatus::ok;
    std::vector<double> params, pvalues;
};
NativeLogit native_logit(const double* x, std::size_t n, std::size_t k, std::size_t rs, std::size_t cs,
                         const double* y, const double* w);

// Event probabilities of a column-major design's rows, summed in a fixed order per row.
py::object native_predict(const py::array_t<double, py::array::f_style>& design, const std::vector<double>& params,
                          bool logit = true);

// The column names of a table as a plain list, for notes.
py::object column_list(py::object X);

}  // namespace velka::lumivar
