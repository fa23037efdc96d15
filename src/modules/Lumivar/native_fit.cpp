// The native candidate fitter seen from Python, for checking it against the
// library: one logistic or linear fit of a design on its patterns.
#include <cmath>
#include <string>

#include <pybind11/numpy.h>

#include "Lumivar/fit.hpp"
#include "core/tie_predict.hpp"

namespace velka::lumivar {

using namespace pybind11::literals;

// rs and cs are the steps, counted in doubles, from one row to the next and from one column to the
// next; native_fit passes k and 1 for a row-major design. Unless the status is ok, the result
// comes back with params and pvalues unfilled, so callers must test status before reading either.
NativeLogit native_logit(const double* x, std::size_t n, std::size_t k, std::size_t rs, std::size_t cs,
                         const double* y, const double* w) {
    NativeLogit out;
    core::FitResult r;
    {
        // Nothing in this block may touch a Python object, since the interpreter lock is released.
        // The caller has to keep the buffers behind x, y and w alive and unchanged until it ends.
        py::gil_scoped_release nogil;
        core::Patterns p = core::make_patterns(x, n, k, rs, cs, y, w, true);
        r = core::logit_fit(p);
    }
    out.status = r.status;
    if (r.status != core::FitStatus::ok) return out;
    out.params = r.params;
    out.pvalues.resize(k);
    // Two-sided normal p-value of the Wald ratio z = coefficient / standard error, as erfc(|z| /
    // sqrt(2)). With params 0.98 and bse 0.5, z is 1.96 and the p-value about 0.05.
    for (std::size_t j = 0; j < k; ++j) out.pvalues[j] = std::erfc(std::fabs(r.params[j] / r.bse[j]) / std::sqrt(2.0));
    return out;
}

// The length of params sets how many columns are read, so the design needs at least that many, in
// the order of the fit. Its storage is column-major: the next row is 1 double away and the next
// column n doubles.
py::object native_predict(const py::array_t<double, py::array::f_style>& design, const std::vector<double>& params,
                          bool logit) {
    const auto n = static_cast<std::size_t>(design.shape(0));
    py::array_t<double> out(static_cast<py::ssize_t>(n));
    const double* x = design.data();
    double* o = out.mutable_data();
    {
        py::gil_scoped_release nogil;
        core::predict_rows(x, n, params.size(), 1, n, params.data(), logit, o);
    }
    return out;
}

namespace {

// Takes the exception class from numpy at run time, so that Python callers can catch it as
// numpy.linalg.LinAlgError. The error must be set before the throw, because error_already_set
// picks up the pending Python error.
[[noreturn]] void raise_singular(const char* what) {
    py::object error = lv("np").attr("linalg").attr("LinAlgError");
    PyErr_SetString(error.ptr(), what);
    throw py::error_already_set();
}

// The c_style and forcecast flags turn other layouts and number types into contiguous row-major
// doubles, which the flat index and the strides k and 1 below depend on.
py::dict native_fit(py::array_t<double, py::array::c_style | py::array::forcecast> exog,
                    py::array_t<double, py::array::c_style | py::array::forcecast> endog, py::object weights,
                    const std::string& kind) {
    if (kind != "logit" && kind != "linear")
        throw py::value_error("kind must be 'logit' or 'linear', got " + kind);
    const bool logit = kind == "logit";
    if (exog.ndim() != 2 || endog.ndim() != 1 || endog.shape(0) != exog.shape(0))
        throw py::value_error("exog must be rows x columns and endog one value per row");
    const auto n = static_cast<std::size_t>(exog.shape(0)), k = static_cast<std::size_t>(exog.shape(1));
    // Declared outside the branch so that the converted array outlives it; wd points into its
    // buffer during the fit.
    py::array_t<double, py::array::c_style | py::array::forcecast> w;
    if (!weights.is_none()) {
        w = weights.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
        if (w.ndim() != 1 || static_cast<std::size_t>(w.shape(0)) != n)
            throw py::value_error("weights must hold one value per row");
    }
    const double* x = exog.data();
    const double* y = endog.data();
    const double* wd = weights.is_none() ? nullptr : w.data();
    for (std::size_t i = 0; i < n * k; ++i)
        if (!std::isfinite(x[i])) throw py::value_error("exog holds missing or infinite values");
    core::FitResult r;
    double nobs = static_cast<double>(n), sum_log = 0.0, weight_total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double wi = wd ? wd[i] : 1.0;
        weight_total += wi;
        if (wd) sum_log += std::log(wi);
    }
    {
        py::gil_scoped_release nogil;
        core::Patterns p = core::make_patterns(x, n, k, k, 1, y, wd, logit);
        r = logit ? core::logit_fit(p) : core::linear_fit(p, nobs, sum_log);
    }
    // A singular design is the one status that raises. Any other status that is not ok still
    // returns its numbers, with converged set to False.
    if (r.status == core::FitStatus::singular) raise_singular("Singular matrix: the design's columns are dependent");
    py::object np = lv("np");
    py::array_t<double> params(static_cast<py::ssize_t>(k)), bse(static_cast<py::ssize_t>(k)),
        pvalues(static_cast<py::ssize_t>(k));
    for (std::size_t j = 0; j < k; ++j) {
        params.mutable_data()[j] = r.params[j];
        bse.mutable_data()[j] = r.bse[j];
    }
    py::object t = np.attr("abs")(params.attr("__truediv__")(bse));
    if (logit) {
        for (std::size_t j = 0; j < k; ++j)
            pvalues.mutable_data()[j] = std::erfc(std::fabs(r.params[j] / r.bse[j]) / std::sqrt(2.0));
    } else {
        // The linear fit uses Student's t with n - k degrees of freedom, k counting the constant:
        // 100 rows and 3 columns give 97. The upper tail is doubled for a two-sided test.
        pvalues = lv("stats").attr("t").attr("sf")(t, nobs - static_cast<double>(k)).attr("__mul__")(2);
    }
    // The library's BIC counts the rows, or the total frequency weight of a weighted logistic fit.
    const double bic_n = logit && wd ? weight_total : nobs;
    // The penalty counts each design column, the constant included. With llf -50, k 3 and 100
    // unweighted rows, aic is 100 + 6 = 106 and bic is 100 + 3 * log(100), about 113.8.
    const double kk = static_cast<double>(k);
    return py::dict("params"_a = params, "bse"_a = bse, "pvalues"_a = pvalues, "llf"_a = r.llf,
                    "aic"_a = -2.0 * r.llf + 2.0 * kk, "bic"_a = -2.0 * r.llf + kk * std::log(bic_n),
                    "converged"_a = r.status == core::FitStatus::ok, "iterations"_a = r.iterations);
}

}  // namespace

void register_native_fit(py::module_& m) {
    m.def("_native_fit", &native_fit, "exog"_a, "endog"_a, "weights"_a = py::none(), "kind"_a = "logit",
          "Logistic ('logit') or linear fit of endog on exog (constant included), on the distinct rows: "
          "params, bse, pvalues, llf, aic, bic. A singular design raises numpy's LinAlgError.");
}

}  // namespace velka::lumivar
