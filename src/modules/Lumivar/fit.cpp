// One model fit, and the predictions of a fitted estimator.
//
// Every model the selection looks at is fitted here: a logistic model by
// statsmodels Logit, or, with fit weights, by GLM with the binomial family
// and frequency weights (the reject inference weights each rejected applicant
// by p and 1 - p; its parameters are those of Logit on rows repeated by whole
// weights); a linear model by OLS, or WLS with weights. The fast path of the
// selection hands numpy designs to the same function.
#include "Lumivar/fit.hpp"

#include "host/design_rank.hpp"
#include "host/catalogue.hpp"
#include "host/notes.hpp"
#include "host/pyutil.hpp"

namespace velka::lumivar {

using namespace pybind11::literals;

py::dict fit_options(py::object fit_args) {
    if (!PyDict_Check(fit_args.ptr()))
        throw py::type_error("fit_args must be a dictionary of fit options, got " + host::type_name(fit_args));
    py::dict options("disp"_a = false);
    for (auto [key, value] : fit_args.cast<py::dict>()) {
        if (options.contains(key))
            throw py::type_error("fit() got multiple values for keyword argument " + host::repr_text(key));
        options[key] = value;
    }
    return options;
}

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
    } else if (sample_weight.is_none()) {
        model = sm.attr("OLS")(y, exog);
    } else {
        model = sm.attr("WLS")(y, exog, "weights"_a = lv("np").attr("asarray")(sample_weight, "dtype"_a = "float64"));
    }
    return model.attr("fit")(**options);
}

bool singular_design(py::error_already_set& err) {
    return err.matches(lv("np").attr("linalg").attr("LinAlgError"));
}

py::object fitted_or_none(py::object self, py::object X, py::object y, py::object sample_weight,
                          py::object fit_args) {
    if (!host::TableRank(X, sample_weight).dependent().is_none()) return py::none();
    try {
        return self.attr("_fit")(X, y, sample_weight, fit_args);
    } catch (py::error_already_set& err) {
        if (!py::isinstance(self, lv("LinearReg")) && singular_design(err)) return py::none();
        throw;
    }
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
            if (standardized && py::len(X.attr("columns")) > 0) table = X.attr("apply")(lv("stats").attr("zscore"));
            return fit_design(kind, y, lv("sm").attr("add_constant")(table), sample_weight, fit_args);
        },
        [&]() { return host::glosso_format(note, py::make_tuple(column_list(X))); });
}

py::object event_probability(py::object self, py::object X) {
    py::object estimator = self.attr("estimator_");
    py::object p = py::module_::import("velka.Tool").attr("predict_proba")(estimator, X);
    return lv("np").attr("asarray")(p, "dtype"_a = "float64");
}

}  // namespace

void register_fit(py::module_& m) {
    auto logistic = py::reinterpret_borrow<py::class_<Logistic, Regression>>(m.attr("LogisticReg"));
    auto linear = py::reinterpret_borrow<py::class_<Linear, Regression>>(m.attr("LinearReg"));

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
            return lv("np").attr("column_stack")(py::make_tuple(py::float_(1.0) - p, p));
        },
        "X"_a, "Non-event and event probability of every row of X: an array of shape (rows, 2).");
    linear.def(
        "predict",
        [](py::object self, py::object X) {
            py::object estimator = self.attr("estimator_");
            py::object exog = py::module_::import("velka.Tool").attr("_exog_for")(estimator, X);
            return lv("np").attr("asarray")(estimator.attr("predict")(exog), "dtype"_a = "float64");
        },
        "X"_a, "Predicted value of every row of X.");
}

}  // namespace velka::lumivar
