#pragma once
// Predictions of a fitted statistics-library model that keep ties.
#include <pybind11/pybind11.h>

namespace velka::host {

namespace py = pybind11;

// Predictions of a fitted Logit, binomial GLM with the logit link, OLS or WLS
// on a design in the model's column order, summed in a fixed order per row so
// equal rows predict equally (core/tie_predict.hpp), as the native fits do;
// the library's own product may split such rows by a unit in the last place,
// and a rank-based measure then moves. Other models predict themselves.
py::object tie_exact_predict(const py::object& results, const py::object& exog);

}  // namespace velka::host
