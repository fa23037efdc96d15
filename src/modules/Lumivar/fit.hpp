#pragma once
// The one place where the module builds a statistics-library model.
#include "Lumivar/lumivar.hpp"

namespace velka::lumivar {

enum class ModelKind { logistic, linear };

// {"disp": False} and the entries of fit_args; a second "disp" is a TypeError.
py::dict fit_options(py::object fit_args);

// Fits the model of `kind` on a ready design (constant included when wanted).
py::object fit_design(ModelKind kind, py::object y, py::object exog, py::object sample_weight, py::object fit_args);

// Predictions of a fitted Logit, binomial GLM, OLS or WLS on a design in
// the model's column order, summed in a fixed order per row so equal rows
// predict equally (core/tie_predict.hpp); other models predict themselves.
py::object tie_exact_predict(py::object estimator, py::object exog);

// Whether a failed fit was numpy's LinAlgError: a logistic design whose
// columns are linearly dependent (a WOE column of one bin is all zeros beside
// the constant) leaves a singular information matrix, so the model has no
// estimate and the candidate cannot enter.
bool singular_design(py::error_already_set& err);

// The candidate model `_fit` gives, or None when its logistic design is singular.
py::object fitted_or_none(py::object self, py::object X, py::object y, py::object sample_weight, py::object fit_args);

// The column names of a table as a plain list, for notes.
py::object column_list(py::object X);

}  // namespace velka::lumivar
