#pragma once
// What the topic files of module Cutter offer each other natively.
#include <pybind11/pybind11.h>

#include <string_view>

namespace velka::cutter {

namespace py = pybind11;

// labels.cpp
py::list gen_bins(py::object path, py::object distr, py::object spec_value);
py::object sort_label(py::handle one_bin);
bool eq_bin(py::handle one_bin, py::handle compare);
bool is_spec_bin(py::handle one_bin);
py::object is_ascending(py::handle bins);  // True, False or None

// cut_by_bins.cpp: (labels, changed, bins)
py::tuple cut_by_bins(py::object data, py::object bins);

// auto_round.cpp
py::object auto_round_one(py::object data, py::object spec_value, bool trunc_int);

// freq_cut.cpp
py::list freq_cut(py::object data, py::object threshold_distr, py::object min_distr, py::object weight,
                  py::object spec_value, bool ascending);

// labels.cpp: the UTF-8 text of a label, TypeError naming `what` for a
// non-text; valid while `text` lives.
std::string_view label_text(py::handle text, const char* what);

// cut_by_bins.cpp: the outer-bound widening and its replacement step.
py::tuple ext_bins(py::object data, py::object ser_bin);  // (member lookup, changed)
py::object f1(py::handle x, py::handle find, py::handle replace);

void register_labels(py::module_& m);
void register_freq_cut(py::module_& m);
void register_cut_by_bins(py::module_& m);
void register_auto_round(py::module_& m);
void register_cut_array(py::module_& m);

}  // namespace velka::cutter
