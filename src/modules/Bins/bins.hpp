#pragma once
// What the topic files of module Bins offer each other natively.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/trend_fit.hpp"

namespace velka::bins {

namespace py = pybind11;

// helpers.cpp
// The text by which a bin is grouped and looked up: a label is its own text,
// a combine bin the interpreter's text of its list, an absent bin "None".
std::string label_text(py::handle one_bin);
py::object is_cate_bins(py::handle bins);  // True or None
double calc_woe(double bin_event, double all_event, double bin_unevent, double all_unevent);
double calc_iv(double bin_event, double all_event, double bin_unevent, double all_unevent);
// Tool's trans_y on every target value (1 event, 0 non-event, nan otherwise),
// run once per distinct value: as an array, and as a float series on y's labels.
std::vector<double> target_codes(py::object y, py::object y_label);
py::object coded_target(py::object y, py::object y_label);
// A variable as the binning reads it: bools (plain or nullable) as 0 and 1,
// everything else as it is.
py::object plain_variable(py::object x);
// A text column that is not declared categorical cannot be binned as numbers.
void refuse_undeclared_text(const py::object& x, const py::object& spec_value);
// An infinite value outside the special-value sets is refused naming the
// variable: no bin and no trend fit can take it.
void refuse_infinite(const py::object& x, const py::object& spec_value);
// cate_to_num with its keywords, refusing a value the coding leaves without a
// code (an ordered variable's value its list lacks, in no special set, with no
// code for the wildcard) by the variable's name and the value: left in, it
// would reach the bin search or the fits as a text and fail there unnamed.
py::tuple code_categories(const py::object& x, const py::object& is_order, const py::object& spec_value,
                          const py::object& no_wild_treat, const py::object& order_list, const py::object& y,
                          const py::object& y_label, const py::object& weight,
                          const py::object& unorder_combine_thv);
// A name of module Bins, looked up at the call, so the module's own bindings decide.
py::object bins_name(const char* name);
// Per-variable settings: a variable's entry, else the fallback (the setting
// must be a mapping); whether a dictionary or list names the variable; the
// entry of a naming dictionary, or None.
bool is_mapping(const py::handle& value);
py::object entry_or(const py::object& setting, const py::object& name, const py::object& fallback, const char* what);
bool names(const py::object& collection, const py::object& name, const char* what);
py::object entry_of_names(const py::object& collection, const py::object& name);
// Processes for a pool: the given count, or the processors minus one; never below one.
int pool_size(py::object cores);

// mono.cpp: the trend fits on per-value sums; both refuse a target of one class.
void need_both_classes(const core::ValueSums& s);
double line_slope(const core::ValueSums& s);
std::pair<double, double> parabola_shape(const core::ValueSums& s);  // (square coefficient, vertex)

// stats.cpp
py::dict get_bins_stats(py::object X, py::object y, py::object bins, py::object weight, py::object sync_bins,
                        py::object y_label);

// spec_merge.cpp: the special-value merge of one search object, read from
// and written to its attributes (x, y, weight, bins, spec_value,
// spec_distr_min, spec_comb_policy); `_x1Bin._spec_combine`.
void spec_combine(py::object self);

// thin_tree.cpp: the thinning tree's splits, ascending. From the per-value
// sums when the rows and settings allow (nothing otherwise); the search
// object's own from its x_ava, y, weight and distr_min, by either road.
std::optional<std::vector<double>> tree_splits_from_sums(const py::object& x, const py::object& y,
                                                         const py::object& weight, const py::object& nodes_cnt,
                                                         const py::object& distr_min);
std::vector<double> thinning_splits(const py::object& self, const py::object& nodes_cnt);

void register_helpers(py::module_& m);
void register_spec_merge(py::module_& m);
void register_xbin(py::module_& m);
void register_thin_tree(py::module_& m);
void register_entry(py::module_& m);
void register_stats(py::module_& m);
void register_woe(py::module_& m);
void register_mono(py::module_& m);

}  // namespace velka::bins
