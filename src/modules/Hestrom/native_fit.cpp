// Candidate fits on the native solver (core/glm_fit.hpp). A round judges one
// model per candidate; the library's fit of each is most of its cost, while
// the checks read only the parameters, p-values, criteria and predictions of
// the fit. So a candidate is fitted on the distinct rows of its design and
// handed to the checks as a small result carrying just those, with the
// library's estimate to its convergence. The final model, its standardized
// refit and anything the native solver declines (fit options, a target other
// than 0/1, weights it cannot take, missing values, a design without its own
// constant or a singular one, on which the library still gives numbers) stay
// the library's fit. `_fast = False` sends every candidate to the library.
#include <cmath>
#include <vector>

#include <pybind11/numpy.h>

#include "Hestrom/hestrom.hpp"
#include "core/glm_fit.hpp"
#include "core/tie_predict.hpp"

namespace velka::hestrom {

namespace {

using namespace pybind11::literals;
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

bool all_finite(const Doubles& a) {
    for (py::ssize_t i = 0; i < a.size(); ++i)
        if (!std::isfinite(a.data()[i])) return false;
    return true;
}

// Predictions of a design (the constant first) in a fixed order per row.
py::object predictor(std::vector<double> params, bool logit) {
    return py::cpp_function([params = std::move(params), logit](py::object exog) {
        Doubles x = py::module_::import("numpy").attr("ascontiguousarray")(exog, "dtype"_a = "float64");
        if (x.ndim() != 2 || static_cast<std::size_t>(x.shape(1)) != params.size())
            throw py::value_error("the design has " + std::to_string(x.ndim() == 2 ? x.shape(1) : 0) +
                                  " columns for " + std::to_string(params.size()) + " parameters");
        const auto n = static_cast<std::size_t>(x.shape(0));
        py::array_t<double> out(static_cast<py::ssize_t>(n));
        core::predict_rows(x.data(), n, params.size(), params.size(), 1, params.data(), logit, out.mutable_data());
        return out;
    });
}

}  // namespace

py::object candidate_fit(const py::object& self, const py::list& in_vars) {
    if (!py::bool_(py::getattr(self, "_fast", py::bool_(true)))) return regression(self, in_vars);
    const bool logit = py::isinstance(self, hestrom_name("LogisticReg"));
    if (!logit && !py::isinstance(self, hestrom_name("LinearReg"))) return regression(self, in_vars);
    if (logit && !self.attr("kw_algorithm_class_args").is_none()) return regression(self, in_vars);
    py::module_ np = py::module_::import("numpy");
    py::object X = self.attr("X");
    // Only names the table holds once; anything else gets the library's error and note.
    py::object columns = X.attr("columns");
    if (columns.attr("has_duplicates").cast<bool>()) return regression(self, in_vars);
    for (py::handle name : in_vars)
        if (!columns.attr("__contains__")(name).cast<bool>()) return regression(self, in_vars);
    Doubles y;
    try {
        y = np.attr("asarray")(self.attr("y"), "dtype"_a = "float64");
    } catch (py::error_already_set& err) {
        if (!err.matches(PyExc_Exception)) throw;
        return regression(self, in_vars);
    }
    const auto n = static_cast<std::size_t>(y.size());
    if (!all_finite(y) || static_cast<std::size_t>(py::len(X)) != n) return regression(self, in_vars);
    if (logit)
        for (std::size_t i = 0; i < n; ++i)
            if (y.data()[i] != 0.0 && y.data()[i] != 1.0) return regression(self, in_vars);
    py::object fit_weight = self.attr("fit_weight");
    Doubles w;
    double sum_log = 0.0, weight_total = static_cast<double>(n);
    if (!fit_weight.is_none()) {
        w = np.attr("asarray")(fit_weight, "dtype"_a = "float64");
        if (static_cast<std::size_t>(w.size()) != n) return regression(self, in_vars);
        weight_total = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double wi = w.data()[i];
            // The weighted least-squares likelihood takes the log of every weight.
            if (!std::isfinite(wi) || wi < 0 || (!logit && wi <= 0)) return regression(self, in_vars);
            weight_total += wi;
            sum_log += std::log(wi);
        }
    }
    const std::size_t k = static_cast<std::size_t>(py::len(in_vars)) + 1;
    Doubles x;
    if (k > 1) {
        x = np.attr("ascontiguousarray")(X[in_vars].attr("to_numpy")("dtype"_a = "float64", "na_value"_a = np.attr("nan")));
        if (!all_finite(x)) return regression(self, in_vars);
        // add_constant adds none beside a non-zero constant column: the library's case.
        for (std::size_t j = 0; j + 1 < k && n > 0; ++j) {
            const double first = x.data()[j];
            bool same = first != 0.0;
            for (std::size_t i = 1; same && i < n; ++i) same = x.data()[i * (k - 1) + j] == first;
            if (same) return regression(self, in_vars);
        }
    }
    std::vector<double> design(n * k);
    for (std::size_t i = 0; i < n; ++i) {
        design[i * k] = 1.0;
        for (std::size_t j = 1; j < k; ++j) design[i * k + j] = x.data()[i * (k - 1) + j - 1];
    }
    core::FitResult r;
    {
        py::gil_scoped_release nogil;
        core::Patterns p = core::make_patterns(design.data(), n, k, k, 1, y.data(),
                                               fit_weight.is_none() ? nullptr : w.data(), logit);
        r = logit ? core::logit_fit(p) : core::linear_fit(p, static_cast<double>(n), sum_log);
    }
    if (r.status != core::FitStatus::ok) return regression(self, in_vars);

    py::module_ pd = py::module_::import("pandas");
    py::list index;
    index.append("const");
    for (py::handle name : in_vars) index.append(name);
    py::array_t<double> params(static_cast<py::ssize_t>(k)), z(static_cast<py::ssize_t>(k));
    for (std::size_t j = 0; j < k; ++j) {
        params.mutable_data()[j] = r.params[j];
        z.mutable_data()[j] = std::fabs(r.params[j] / r.bse[j]);
    }
    py::object pvalues;
    if (logit) {
        py::array_t<double> pv(static_cast<py::ssize_t>(k));
        for (std::size_t j = 0; j < k; ++j) pv.mutable_data()[j] = std::erfc(z.data()[j] / std::sqrt(2.0));
        pvalues = pv;
    } else {
        pvalues = hestrom_name("stats").attr("t").attr("sf")(z, static_cast<double>(n) - static_cast<double>(k)) *
                  py::int_(2);
    }
    // The criteria as the library counts them: its BIC of a weighted logistic
    // fit counts the total frequency weight.
    const double kk = static_cast<double>(k);
    const double bic_n = logit ? weight_total : static_cast<double>(n);
    py::object result = py::module_::import("types").attr("SimpleNamespace")(
        "params"_a = pd.attr("Series")(params, "index"_a = index),
        "pvalues"_a = pd.attr("Series")(pvalues, "index"_a = index), "llf"_a = r.llf,
        "aic"_a = -2.0 * r.llf + 2.0 * kk, "bic"_a = -2.0 * r.llf + kk * std::log(bic_n),
        "predict"_a = predictor(r.params, logit));
    return result;
}

}  // namespace velka::hestrom
