// One model fit, and the predictions of a fitted estimator.
//
// Every model the selection looks at is fitted here: a logistic model by
// statsmodels Logit, or, with fit weights, by GLM with the binomial family
// and frequency weights (the reject inference weights each rejected applicant
// by p and 1 - p; its parameters are those of Logit on rows repeated by whole
// weights); a linear model by OLS, or WLS with weights. The fast path of the
// selection hands numpy designs to the same function.
#include "Lumivar/fit.hpp"

#include <cmath>

#include "host/design_rank.hpp"
#include "host/catalogue.hpp"
#include "host/notes.hpp"
#include "host/pyutil.hpp"

namespace velka::lumivar {

using namespace pybind11::literals;

// The caller's dictionary is only read. The entries go into a new one, so fit_design can add a
// start to it later, and the empty dictionary that register_fit binds as a default stays empty
// from call to call.
py::dict fit_options(py::object fit_args) {
    if (!PyDict_Check(fit_args.ptr()))
        throw py::type_error("fit_args must be a dictionary of fit options, got " + host::type_name(fit_args));
    py::dict options("disp"_a = false);
    for (auto [key, value] : fit_args.cast<py::dict>()) {
        // Keys of one dictionary are unique, so only the preset "disp" can collide: {"maxiter":
        // 50} passes through, while {"disp": True} raises instead of overriding the preset.
        if (options.contains(key))
            throw py::type_error("fit() got multiple values for keyword argument " + host::repr_text(key));
        options[key] = value;
    }
    return options;
}

namespace {

// The native fitter's estimate of a logistic design, when it finds one; empty
// when the design, the target or the weights are not what it takes (the
// library then starts from its own default and says what is wrong).
std::vector<double> native_start(py::object y, py::object exog, py::object sample_weight) {
    using Doubles = py::array_t<double, py::array::f_style | py::array::forcecast>;
    py::object np = lv("np");
    // Column-major storage is part of the call to native_logit below: its strides 1 and n hold
    // only for this layout.
    Doubles x, yy, w;
    try {
        x = np.attr("asarray")(exog, "dtype"_a = "float64");
        yy = np.attr("asarray")(y, "dtype"_a = "float64");
        if (!sample_weight.is_none()) w = np.attr("asarray")(sample_weight, "dtype"_a = "float64");
    } catch (py::error_already_set& err) {
        // Conversion errors mean no native estimate, but KeyboardInterrupt and SystemExit do not
        // derive from Exception and must go on to the caller.
        if (!err.matches(PyExc_Exception)) throw;
        return {};
    }
    // The dimension tests come first because asking for the shape of a missing axis throws. A
    // design without columns is turned down here, as an empty result already means that there is
    // no estimate.
    if (x.ndim() != 2 || yy.ndim() != 1 || yy.shape(0) != x.shape(0) || x.shape(1) == 0) return {};
    const auto n = static_cast<std::size_t>(x.shape(0)), k = static_cast<std::size_t>(x.shape(1));
    if (!sample_weight.is_none() && (w.ndim() != 1 || static_cast<std::size_t>(w.shape(0)) != n)) return {};
    for (std::size_t i = 0; i < n; ++i) {
        const double yi = yy.data()[i];
        // The target must be exactly 0 or 1. NaN differs from both, so it is turned down here too.
        if (yi != 0.0 && yi != 1.0) return {};
        // Written as a negation so that a NaN weight, for which every comparison is false, is
        // turned down along with negative and infinite ones.
        if (!sample_weight.is_none() && !(w.data()[i] >= 0 && std::isfinite(w.data()[i]))) return {};
    }
    for (std::size_t i = 0; i < n * k; ++i)
        if (!std::isfinite(x.data()[i])) return {};
    // Element (i, j) is read at i + j * n: with 100 rows, row 2 of column 1 is entry 102.
    NativeLogit r = native_logit(x.data(), n, k, 1, n, yy.data(), sample_weight.is_none() ? nullptr : w.data());
    return r.status == core::FitStatus::ok ? r.params : std::vector<double>{};
}

// Whether the library's iterative fit says it converged (least squares always do).
bool converged(const py::object& fitted) {
    // Logit results report convergence in the mle_retvals dictionary, GLM results in a converged
    // attribute. A result with neither, such as that of OLS, counts as converged.
    py::object retvals = py::getattr(fitted, "mle_retvals", py::none());
    if (PyDict_Check(retvals.ptr()) && retvals.contains("converged")) return py::bool_(retvals["converged"]);
    return py::bool_(py::getattr(fitted, "converged", py::bool_(true)));
}

}  // namespace

py::object fit_design(ModelKind kind, py::object y, py::object exog, py::object sample_weight, py::object fit_args) {
    py::dict options = fit_options(fit_args);
    py::object sm = lv("sm");
    py::object model;
    if (kind == ModelKind::logistic) {
        if (sample_weight.is_none())
            model = sm.attr("Logit")(y, exog);
        else
            model = sm.attr("GLM")(y, exog, "family"_a = sm.attr("families").attr("Binomial")(),
                                   "freq_weights"_a = lv("np").attr("asarray")(sample_weight, "dtype"_a = "float64"));
        // The first try uses the library's own start, or the caller's if fit_args names one. When
        // it stops short and no native estimate exists, that unconverged result is returned
        // without an error, so callers that need an estimate must ask finds_estimate.
        py::object fitted = model.attr("fit")(**options);
        if (options.contains("start_params") || converged(fitted)) return fitted;
        std::vector<double> from = native_start(y, exog, sample_weight);
        if (from.empty()) return fitted;
        options["start_params"] = py::array_t<double>(static_cast<py::ssize_t>(from.size()), from.data());
    } else if (sample_weight.is_none()) {
        model = sm.attr("OLS")(y, exog);
    } else {
        model = sm.attr("WLS")(y, exog, "weights"_a = lv("np").attr("asarray")(sample_weight, "dtype"_a = "float64"));
    }
    // Reached by both linear fits and by the logistic refit, which reuses the model built above
    // with start_params added. Whether the refit converged is not tested here.
    return model.attr("fit")(**options);
}

bool singular_design(py::error_already_set& err) {
    return err.matches(lv("np").attr("linalg").attr("LinAlgError"));
}

// The native fit runs only when the library did not converge. The design must be the one the
// estimator was fitted on, constant included, or the answer concerns another model.
bool finds_estimate(py::object estimator, py::object y, py::object exog, py::object sample_weight) {
    return converged(estimator) || !native_start(y, exog, sample_weight).empty();
}

Fitted fitted_or_none(py::object self, py::object X, py::object y, py::object sample_weight, py::object fit_args) {
    // The rank test precedes the fit and covers linear models too, since least squares would
    // return numbers for a singular design without raising.
    if (!host::TableRank(X, sample_weight).dependent().is_none()) return {py::none(), kSingularDesign};
    const bool logit = !py::isinstance(self, lv("LinearReg"));
    py::object estimator;
    try {
        estimator = self.attr("_fit")(X, y, sample_weight, fit_args);
    } catch (py::error_already_set& err) {
        // Only a logistic fit turns a singular matrix into a reason. Other errors, and those of a
        // linear fit, reach the caller.
        if (logit && singular_design(err)) return {py::none(), kNoEstimate};
        throw;
    }
    // The fit built its design internally, so the constant is added again here to hand the native
    // fitter the same columns.
    if (logit && !finds_estimate(estimator, y, lv("sm").attr("add_constant")(X), sample_weight))
        return {py::none(), kNoEstimate};
    return {estimator};
}

py::object column_list(py::object X) {
    return py::list(X.attr("columns"));
}

namespace {

py::object fit_table(ModelKind kind, py::object X, py::object y, py::object sample_weight, py::object fit_args,
                     bool standardized) {
    const char* note = kind == ModelKind::logistic ? "1111" : "1112";
    return host::with_note(
        [&]() {
            py::object table = X;
            // Scaling comes before the constant is added: a constant column has zero deviation,
            // and its z-score would be NaN. A column 1, 2, 3 becomes about -1.22, 0, 1.22. The
            // z-scores ignore the fit weights, and the target keeps its units.
            if (standardized && py::len(X.attr("columns")) > 0) table = X.attr("apply")(lv("stats").attr("zscore"));
            return fit_design(kind, y, lv("sm").attr("add_constant")(table), sample_weight, fit_args);
        },
        [&]() { return host::glosso_format(note, py::make_tuple(column_list(X))); });
}

py::object event_probability(py::object self, py::object X) {
    // Before a completed fit this lookup ends in the driver's __getattr__, which raises the "not
    // fitted" error.
    py::object estimator = self.attr("estimator_");
    py::object p = py::module_::import("velka.Tool").attr("predict_proba")(estimator, X);
    return lv("np").attr("asarray")(p, "dtype"_a = "float64");
}

}  // namespace

// Adds methods to classes that already exist in the module, so both must be registered before this
// runs.
void register_fit(py::module_& m) {
    auto logistic = py::reinterpret_borrow<py::class_<Logistic, Regression>>(m.attr("LogisticReg"));
    auto linear = py::reinterpret_borrow<py::class_<Linear, Regression>>(m.attr("LinearReg"));

    // The driver compares a class's _fit with this very object to choose the fast path, so a
    // subclass with its own _fit goes through the table methods.
    logistic.def_static(
        "_fit",
        [](py::object X, py::object y, py::object sample_weight, py::object fit_args, bool standardized) {
            return fit_table(ModelKind::logistic, X, y, sample_weight, fit_args, standardized);
        },
        "X"_a, "y"_a, "sample_weight"_a = py::none(), "fit_args"_a = py::dict(), "standardized"_a = false,
        "Fit Logit of y on X with a constant ('const' first); with weights, GLM binomial with freq_weights.");
    linear.def_static(
        "_fit",
        [](py::object X, py::object y, py::object sample_weight, py::object fit_args, bool standardized) {
            return fit_table(ModelKind::linear, X, y, sample_weight, fit_args, standardized);
        },
        "X"_a, "y"_a, "sample_weight"_a = py::none(), "fit_args"_a = py::dict(), "standardized"_a = false,
        "Fit OLS (WLS with weights) of y on X with a constant ('const' first).");

    logistic.def(
        "predict_proba",
        [](py::object self, py::object X) {
            py::object p = event_probability(self, X);
            // Column 0 is the non-event and column 1 the event: a probability of 0.2 gives the row
            // 0.8, 0.2.
            return lv("np").attr("column_stack")(py::make_tuple(py::float_(1.0) - p, p));
        },
        "X"_a, "Non-event and event probability of every row of X: an array of shape (rows, 2).");
    linear.def(
        "predict",
        [](py::object self, py::object X) {
            py::object estimator = self.attr("estimator_");
            py::object exog = py::module_::import("velka.Tool").attr("_exog_for")(estimator, X);
            // The result is a plain array in the row order of the design, without the table's
            // index.
            return lv("np").attr("asarray")(estimator.attr("predict")(exog), "dtype"_a = "float64");
        },
        "X"_a, "Predicted value of every row of X.");
}

}  // namespace velka::lumivar
