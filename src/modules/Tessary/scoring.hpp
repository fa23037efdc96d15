#pragma once
// Card making and scoring, the module functions of Tessary: what their topic
// files register.
#include <pybind11/pybind11.h>

namespace velka::tessary {

namespace py = pybind11;

// card.cpp: make_card
void register_card(py::module_& m);

// score.cpp: get_X_score, _get_col_score, get_row_score
void register_scoring(py::module_& m);

}  // namespace velka::tessary
