#pragma once
// What the topic files of module Lumivar offer each other.
//
// The estimators keep every setting and result in their instance dictionary,
// so a fitted model pickles as plain Python state. The C++ classes carry no
// data; they exist so the three Python classes form a tree.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

namespace velka::lumivar {

namespace py = pybind11;

struct Regression {};
struct Logistic : Regression {};
struct Linear : Regression {};

// A name bound in module Lumivar at import (numpy, pandas, statsmodels, Index, Tool...).
py::object lv(const char* name);

// New containers: pybind11's py::list(obj) / py::dict(obj) borrow an object
// that already is one, and the fit must never grow the caller's.
py::list list_copy(py::handle sequence);
py::dict dict_copy(py::handle mapping);

// The checks' verdict: a value that compares equal to False fails.
bool is_false(const py::handle& value);

// Rounding as numpy's around: halves to even.
double around(double value, int decimals);

// Reads the settings a candidate's checks need, once per fit or per call.
struct CheckSettings {
    py::object coef_sign;
    std::vector<std::string> coef_pos, coef_neg, sign_exempt;
    std::optional<double> pvalue_max;
    std::vector<std::string> pvalue_exempt;
    bool groups = false;                   // X_group_format set and cnt_in_group not empty
    py::object gsplit, gindex, cnt_in_group;
    py::object measure;
    bool criterion = false;                // measure is "aic" or "bic"
    py::object measure_frac, scorer;
    std::optional<double> vif_max, corr_max;
    std::vector<std::string> vif_exempt;
    std::vector<std::string> forced;

    static CheckSettings read(py::object self);
};

// One candidate model's fitted numbers, by position, with the term names.
struct FittedTerms {
    std::vector<std::string> names;  // "const" first when the model has one
    std::vector<double> params, pvalues;
};
FittedTerms fitted_terms(py::object estimator);

// The single checks on numbers: shared by the table methods and the fast path.
bool sign_passes(const CheckSettings& s, const FittedTerms& t);
bool pvalue_passes(const CheckSettings& s, const FittedTerms& t);
bool group_passes(const CheckSettings& s, const std::vector<std::string>& model_vars);
// Scorer value of predictions over the rows measure_frac selects, rounded to 4 decimals.
double scored_perf(const CheckSettings& s, py::object y_hat, py::object y_true, py::object weight, py::object val_args);
// Criterion of a fitted model with its sign reversed ("aic", "bic").
double criterion_perf(const CheckSettings& s, py::object estimator);
// Largest entry of a correlation matrix (k x k) without the diagonal and the
// forced variables' columns, rounded to 4 decimals; NaN when none is left.
double corr_largest(const CheckSettings& s, const std::vector<std::string>& names, const double* corr, std::size_t k,
                    std::size_t stride);
// Largest VIF of the candidate's variables that are not exempt; NaN when none is left.
double vif_largest(const CheckSettings& s, py::object vif_table);
double vif_largest(const CheckSettings& s, const std::vector<std::string>& rows, const std::vector<double>& factors);

// The check dictionary from the results of the six checks, built in the
// fixed order and cut after the first failure unless check_all.
struct CheckRun {
    py::dict out;
    bool check_all;
    // Set when the candidate cannot enter (no check ran): the catalogue key of why.
    const char* cannot_enter = nullptr;
    // Stores the entries; true when the run should stop here.
    bool put(const char* key, py::object passed);
    bool put(const char* key, py::object passed, const char* value_key, py::object value);
};

// The candidate's performance, or None when a "check_" entry is false.
py::object verdict(const py::dict& dcheck);

// The reason texts of one left-out variable from its full check dictionary.
py::list reasons_of(py::object self, const py::dict& dcheck, py::object curr_perf);

// The one reason of a variable whose model with the final variables cannot be
// judged: the catalogue key of why (Lumivar/fit.hpp).
py::list cannot_enter_reasons(const char* why);

// Model variables of a fitted estimator or a statsmodels result.
py::list estimator_cols(py::object estimator);

// The recoded target: 1 for the event, 0 for the non-event of y_label.
py::object recode_target(py::object y, py::object y_label, const char* what);
// The names of `setting` are columns of X, and the columns fitted (every one,
// or those named) hold numbers; X back with those columns as numbers.
py::object numeric_features(const py::object& X, const py::object& names, const char* setting, bool every_column);
// The target holds numbers, the weights finite numbers not below 0; the target back as numbers.
py::object numeric_target(const py::object& self, const py::object& y, const py::object& weights, const char* y_what,
                          const char* w_what);

void register_settings(py::module_& m);
void register_fit(py::module_& m);
void register_checks(py::module_& m);
void register_candidates(py::module_& m);
void register_reasons(py::module_& m);
void register_summary(py::module_& m);
void register_setup(py::module_& m);
void register_driver(py::module_& m);
void register_native_fit(py::module_& m);

}  // namespace velka::lumivar
