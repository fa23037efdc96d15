#pragma once
// What the topic files of module Hestrom offer each other. The estimators keep
// their settings and data as plain attributes in their __dict__ (so a copy in
// a worker process is the estimator itself); the native object only carries
// what one fit caches for the checks, which is never pickled.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/design_rank.hpp"

namespace velka::hestrom {

namespace py = pybind11;

// Pairwise correlations of the training columns over the measure rows, taken
// once per fit: a pair's Pearson coefficient depends on that pair alone, so
// the checks read their candidate's table from it instead of recomputing it.
struct CorrCache {
    bool active = false;
    py::dict position;          // column name -> row of `values`
    std::size_t size = 0;
    std::vector<double> values;  // size x size, row-major
};

struct Regression {
    CorrCache corr;
    // The rank test on the whole training table for the length of a fit:
    // the candidates of a step share their model's entries (rank.cpp).
    std::unique_ptr<host::TableRank> rank;
};

// The most worker processes a fit starts; it never starts more than it has
// candidate variables either, so a larger count would only name a pool size
// no machine here runs.
inline constexpr int kMaxProcesses = 1024;
// What n_core may be, for the messages of construction and fit.
inline constexpr const char* kNCoreAccepted =
    "None, a whole number from 1 to 1024, a share between 0 and 1, or a negative count (the processors plus "
    "its size, 1024 at most)";
struct LogisticReg : Regression {};
struct LinearReg : Regression {};

Regression& native(const py::handle& self);

// A name of module Hestrom, looked up at the call, so a worker and the
// caller run the same binding.
py::object hestrom_name(const char* name);

// Lists formatted into catalogue texts read as the interpreter writes a list
// of names: ['x1', 'x2'].
py::list as_list(const py::handle& names);
// glosso[key] % values, values always a tuple (a tuple-valued name stays one value).
py::str text(const char* key, const py::tuple& values);
py::str text(const char* key);
void say(const char* key, const py::tuple& values);

// Whether `names` (a list, or None for none) holds `name`.
bool holds(const py::handle& names, const py::handle& name);
// The columns of X not in the model, in the column order of X.
py::list outside(const py::object& X, const py::list& in_vars);
// A list setting read as "None counts as empty".
bool is_empty_list(const py::handle& names);

// The exclusive-group format: separator and whether the group is the last part.
struct GroupFormat {
    std::string separator;
    bool last = false;
};
GroupFormat group_format(const py::handle& exc_group);
// The group of a variable, or None when its name holds no separator.
py::object group_of(const py::handle& name, const GroupFormat& format);

// numpy's around(value, 4): halves to even.
double round4(double value);
double limit_value(const py::handle& limit, const char* what);

// Whether a fitted model has its own constant term: none when a non-zero
// constant column stood for it (add_constant adds none beside one).
bool with_constant(const py::object& clf);

// Model fits and checks, called through the estimator so the class at hand decides.
py::object regression(const py::object& self, const py::object& in_vars, bool standardized = false);
// A candidate's model for the checks: the native solver's fit where it
// takes the candidate, else the library's (native_fit.cpp).
py::object candidate_fit(const py::object& self, const py::list& in_vars);
// The training data, target and weights hold what the fits take (check.cpp).
void refuse_bad_data(const py::object& self);
py::tuple run_checks(const py::object& self, const py::object& clf, const py::object& in_vars,
                     const py::object& current_perf);

// Whether the design of `in_vars` (beside the constant) is singular with the
// fit weights: such a candidate cannot enter, however it would be fitted.
bool cannot_enter(const py::object& self, const py::list& in_vars);
// The per-fit rank test: built from the estimator, dropped at the fit's end.
void build_rank_cache(const py::object& self);
void clear_rank_cache(const py::object& self);

// The per-fit correlation cache: built from the estimator, or taken from a table.
void build_corr_cache(const py::object& self);
void set_corr_cache(const py::object& self, const py::object& table);
py::object corr_cache_table(const py::object& self);
void clear_corr_cache(const py::object& self);

void register_estimator(py::module_& m);
void register_regression(py::module_& m);
void register_check(py::module_& m);
void register_candidates(py::module_& m);
void register_del_reason(py::module_& m);
void register_fit(py::module_& m);

}  // namespace velka::hestrom
