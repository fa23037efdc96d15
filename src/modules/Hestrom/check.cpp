// The admission checks of one fitted candidate: signs, p-values, performance,
// variance inflation, correlation and exclusive groups, all run on every call,
// returned as ten values in a fixed order. Nothing here decides; the callers
// admit a candidate only when all six flags hold.
//
// Forced variables are judged leniently: those already in breach on their own
// model are exempt from the sign, p-value and VIF checks, a correlation between
// two forced variables never counts, and neither does a group of forced ones.
//
// The measure is taken on the rows kept after sorting the predictions, and the
// scorer's "sample_weight" follows the rows it weighs: it is reordered and cut
// with them, so a weight always meets its own row.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "Hestrom/hestrom.hpp"
#include "host/checks.hpp"
#include "host/pyutil.hpp"
#include "host/tie_predict.hpp"

namespace velka::hestrom {

namespace {

using namespace pybind11::literals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double as_double(const py::handle& value) { return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>(); }

std::vector<double> doubles_of(const py::object& values) {
    py::object arr = py::module_::import("numpy").attr("asarray")(values, "dtype"_a = "float64");
    auto a = arr.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
    return std::vector<double>(a.data(), a.data() + a.size());
}

// Every constrained coefficient of the candidate has its sign; the negative
// constraints are looked at only while the positive ones hold.
bool signs_hold(const py::object& self, const py::object& params) {
    py::object coef_sign = self.attr("coef_sign");
    py::object exempt = py::getattr(self, "coef_incorret_cols", py::none());  // set by fit
    py::list names = params.attr("index").attr("tolist")();
    std::vector<double> values = doubles_of(params);
    for (const char* sign : {"+", "-"}) {
        py::str wanted(sign);
        for (std::size_t i = 0; i < values.size(); ++i) {
            py::object name = names[i];
            if (!coef_sign.contains(name) || !py::object(coef_sign[name]).equal(wanted) || holds(exempt, name)) continue;
            const bool ok = sign[0] == '+' ? values[i] > 0 : values[i] < 0;
            if (!ok) return false;
        }
    }
    return true;
}

bool pvalues_hold(const py::object& self, const py::object& pvalues) {
    py::object limit = self.attr("pvalue_max");
    if (limit.is_none()) return true;
    const double most = limit_value(limit, "pvalue_max");
    py::object exempt = py::getattr(self, "given_large_pvalue_cols", py::none());
    py::list names = pvalues.attr("index").attr("tolist")();
    std::vector<double> values = doubles_of(pvalues);
    py::str constant("const");
    for (std::size_t i = 0; i < values.size(); ++i) {
        py::object name = names[i];
        if (name.equal(constant) || holds(exempt, name)) continue;
        if (!(values[i] <= most)) return false;
    }
    return true;
}

// How many of the sorted predictions the measure keeps: all, a share (halves
// to even) from the top or, negative, from the bottom, or a count of rows.
long long kept_count(const py::object& measure_frac, std::size_t rows) {
    if (measure_frac.is_none()) return static_cast<long long>(rows);
    if (PyBool_Check(measure_frac.ptr()) || !PyNumber_Check(measure_frac.ptr()))
        throw py::type_error("measure_frac must be a share, a number of rows or None, got " +
                             host::repr_text(measure_frac));
    const double v = as_double(measure_frac);
    if (std::fabs(v) < 1) return static_cast<long long>(std::nearbyint(static_cast<double>(rows) * v));
    if (!std::isfinite(v) || v != std::floor(v))
        throw py::value_error("measure_frac " + host::repr_text(measure_frac) +
                              " is neither a share below 1 nor a whole number of rows");
    return static_cast<long long>(v);
}

double measured_perf(const py::object& self, const py::object& clf, const py::object& X) {
    py::object measure = self.attr("measure");
    if (measure.equal(py::str("aic"))) return round4(-as_double(clf.attr("aic")));
    // The likelihood-based BIC, as Logit gives it: GLM's `bic` was deviance-based before
    // statsmodels 0.15, which would make the logged criterion depend on the version.
    if (measure.equal(py::str("bic")))
        return round4(-as_double(py::hasattr(clf, "bic_llf") ? clf.attr("bic_llf") : clf.attr("bic")));

    py::object scorers = hestrom_name("SCORERS");
    if (!scorers.contains(measure))
        throw py::key_error("measure " + host::repr_text(measure) + " is neither 'aic', 'bic' nor one of the scorers " +
                            host::repr_text(py::list(scorers)));
    py::module_ pd = py::module_::import("pandas");
    py::module_ np = py::module_::import("numpy");
    py::object measure_y = self.attr("measure_y");
    // A model fitted with its constant keeps it: a variable constant over the
    // measure rows must not take its place.
    py::object design = with_constant(clf) ? hestrom_name("sm").attr("add_constant")(X, "has_constant"_a = "add") : X;
    // Equal rows predict equally whichever fitter gave the model, so the
    // rank-based measures count the same ties on both.
    py::object predictions = np.attr("asarray")(host::tie_exact_predict(clf, design), "dtype"_a = "float64");
    std::vector<double> predicted = doubles_of(predictions);
    const std::size_t rows = predicted.size();

    // Largest first, missing last; equal predictions keep their row order.
    std::vector<std::size_t> order(rows);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const double x = predicted[a], y = predicted[b];
        if (std::isnan(x)) return false;
        if (std::isnan(y)) return true;
        return x > y;
    });
    const long long n = kept_count(self.attr("measure_frac"), rows);
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n < 0 ? -n : n), rows);
    py::array_t<long long> positions(static_cast<py::ssize_t>(take));
    auto pos = positions.mutable_unchecked<1>();
    const std::size_t first = n >= 0 ? 0 : rows - take;
    for (std::size_t k = 0; k < take; ++k) pos(static_cast<py::ssize_t>(k)) = static_cast<long long>(order[first + k]);

    py::object y_hat = pd.attr("Series")(predictions, "index"_a = measure_y.attr("index"),
                                         "name"_a = "score");
    y_hat = y_hat.attr("iloc")[positions];
    py::object y_true = measure_y.attr("iloc")[positions];

    // A copy: the estimator's own arguments stay as the user gave them.
    py::dict kw = py::module_::import("builtins").attr("dict")(self.attr("kw_measure_args"));
    py::object weight = kw.contains("sample_weight") ? py::object(kw["sample_weight"]) : py::object(py::none());
    if (!weight.is_none() && py::len(weight) == rows) {
        py::object rows_of = py::hasattr(weight, "iloc") ? py::object(weight.attr("iloc")) : np.attr("asarray")(weight);
        py::object followed = rows_of[positions];
        kw["sample_weight"] = followed;
    }
    return round4(as_double(scorers[measure](y_true, y_hat, **kw)));
}

// The largest VIF of the variables not exempt; 0 when none applies.
double largest_vif(const py::object& self, const py::object& X) {
    if (py::len(X.attr("columns")) < 2) return 0.0;
    py::object table = hestrom_name("VIF")(X);
    py::object exempt = py::getattr(self, "given_large_vif_cols", py::none());
    py::list names = table.attr("index").attr("tolist")();
    std::vector<double> factors = doubles_of(table.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)]);
    bool any = false;
    double most = kNaN;
    for (std::size_t i = 0; i < factors.size(); ++i) {
        if (holds(exempt, names[i])) continue;
        any = true;
        if (!std::isnan(factors[i]) && (std::isnan(most) || factors[i] > most)) most = factors[i];
    }
    return any ? most : 0.0;
}

// The correlation table of the candidate's columns over the measure rows.
std::vector<double> correlations(const py::object& self, const py::list& names, const py::object& X) {
    const std::size_t k = names.size();
    const CorrCache& cache = native(self).corr;
    bool cached = cache.active;
    std::vector<std::size_t> at(k);
    for (std::size_t i = 0; cached && i < k; ++i) {
        if (!cache.position.contains(names[i])) {
            cached = false;
            break;
        }
        at[i] = cache.position[names[i]].cast<std::size_t>();
    }
    if (!cached) return doubles_of(X.attr("corr")());
    std::vector<double> out(k * k);
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j < k; ++j) out[i * k + j] = cache.values[at[i] * cache.size + at[j]];
    return out;
}

// The largest signed correlation that counts: off the diagonal, in a column
// of a variable that is not forced. 0 when none applies.
double largest_corr(const py::object& self, const py::list& names, const py::object& X) {
    const std::size_t k = names.size();
    if (k < 2) return 0.0;
    std::vector<double> r = correlations(self, names, X);
    py::object forced = self.attr("user_save_cols");
    bool any = false;
    double most = kNaN;
    for (std::size_t j = 0; j < k; ++j) {
        if (holds(forced, names[j])) continue;
        any = true;
        for (std::size_t i = 0; i < k; ++i) {
            const double v = r[i * k + j];
            if (i != j && !std::isnan(v) && (std::isnan(most) || v > most)) most = v;
        }
    }
    return any ? round4(most) : 0.0;
}

// Groups holding two or more of the candidate's variables, one of them not forced.
py::dict group_conflicts(const py::object& self, const py::list& names, const py::object& exc_group) {
    py::dict conflicts;
    if (names.empty()) return conflicts;
    const GroupFormat format = group_format(exc_group);
    py::dict groups;
    for (py::handle name : names) {
        py::object group = group_of(name, format);
        if (group.is_none()) continue;
        if (!groups.contains(group)) groups[group] = py::list();
        groups[group].cast<py::list>().append(name);
    }
    py::object forced = self.attr("user_save_cols");
    for (auto item : groups) {
        py::list members = py::reinterpret_borrow<py::list>(item.second);
        if (members.size() < 2) continue;
        bool free_member = false;
        for (py::handle v : members) free_member = free_member || !holds(forced, v);
        if (free_member) conflicts[item.first] = members;
    }
    return conflicts;
}

}  // namespace

namespace {

py::tuple check(const py::object& self, const py::object& clf, const py::object& in_vars,
                const py::object& current_perf) {
    py::list names = as_list(in_vars);
    py::object measure_y = self.attr("measure_y");
    py::object X = self.attr("measure_X").attr("loc")[py::make_tuple(measure_y.attr("index"), names)];

    const bool check_param = signs_hold(self, clf.attr("params"));
    const bool check_pvalue = pvalues_hold(self, clf.attr("pvalues"));
    const double perf = measured_perf(self, clf, X);
    const bool check_perf = perf > as_double(current_perf);

    py::object vif_limit = self.attr("vif_max");
    py::object vif = py::none();
    bool check_vif = true;
    if (!vif_limit.is_none()) {
        const double most = limit_value(vif_limit, "vif_max");
        const double v = largest_vif(self, X);
        vif = py::float_(v);
        check_vif = v <= most;
    }

    py::object corr_limit = self.attr("corr_max");
    py::object corr = py::none();
    bool check_corr = true;
    if (!corr_limit.is_none()) {
        const double most = limit_value(corr_limit, "corr_max");
        const double v = largest_corr(self, names, X);
        corr = py::float_(v);
        check_corr = v <= most;
    }

    py::object exc_group = self.attr("exc_group");
    py::object ex_group = py::none();
    bool check_excgr = true;
    if (!exc_group.is_none()) {
        py::dict conflicts = group_conflicts(self, names, exc_group);
        check_excgr = conflicts.empty();
        ex_group = conflicts;
    }
    return py::make_tuple(check_param, check_pvalue, check_perf, perf, check_vif, vif, check_corr, corr,
                          check_excgr, ex_group);
}

}  // namespace

// The data the estimator holds, refused by name before the first model:
// statsmodels would only say that some value could not be converted, or fail
// inside a candidate's fit, and a bad measure weight would quietly fail every
// candidate's measure. Columns and targets of objects or texts that read as
// numbers are held as numbers from here on, as the fits compute on them.
void refuse_bad_data(const py::object& self) {
    py::object X = self.attr("X");
    for (const char* setting : {"user_save_cols", "user_set_cols"}) {
        py::object names = self.attr(setting);
        if (!names.is_none()) host::refuse_unknown_columns(X, names, setting, "X");
    }
    py::object measure_X = self.attr("measure_X");
    py::object numeric_X = host::numeric_features(X, "X");
    self.attr("measure_X") = measure_X.is(X) ? numeric_X
                                             : host::numeric_features(measure_X, "measure_X", X.attr("columns"));
    self.attr("X") = numeric_X;
    const bool linear = py::isinstance(self, hestrom_name("LinearReg"));
    self.attr("y") = host::numeric_model_target(self.attr("y"), self.attr("fit_weight"), linear, "y", "fit_weight");
    host::refuse_bad_weights(self.attr("kw_measure_args").attr("get")("sample_weight"), "measure_weight");
    // The measure target of a linear model is scored as numbers too.
    if (linear)
        self.attr("measure_y") = host::numeric_model_target(self.attr("measure_y"), py::none(), true, "measure_y", "");
}

py::tuple run_checks(const py::object& self, const py::object& clf, const py::object& in_vars,
                     const py::object& current_perf) {
    return py::tuple(self.attr("_check")(clf, in_vars, current_perf));
}

void build_corr_cache(const py::object& self) {
    CorrCache& cache = native(self).corr;
    cache = CorrCache{};
    if (self.attr("corr_max").is_none()) return;
    try {
        py::object measure_X = self.attr("measure_X");
        py::object columns = self.attr("X").attr("columns");
        py::object present = columns[columns.attr("isin")(measure_X.attr("columns"))];
        if (present.attr("has_duplicates").cast<bool>() ||
            measure_X.attr("columns").attr("has_duplicates").cast<bool>())
            return;
        py::object measure_y = self.attr("measure_y");
        set_corr_cache(self, measure_X.attr("loc")[py::make_tuple(measure_y.attr("index"), present)].attr("corr")());
    } catch (py::error_already_set& err) {
        // Data the table cannot be taken on fail in the candidates' own checks, with their notes.
        if (!err.matches(PyExc_Exception)) throw;
        cache = CorrCache{};
    }
}

void set_corr_cache(const py::object& self, const py::object& table) {
    CorrCache& cache = native(self).corr;
    cache = CorrCache{};
    if (table.is_none()) return;
    py::list names = table.attr("columns").attr("tolist")();
    CorrCache built;
    built.size = names.size();
    for (std::size_t i = 0; i < built.size; ++i) built.position[names[i]] = py::int_(i);
    built.values = doubles_of(table);
    if (built.values.size() != built.size * built.size) return;
    built.active = true;
    cache = std::move(built);
}

py::object corr_cache_table(const py::object& self) {
    const CorrCache& cache = native(self).corr;
    if (!cache.active) return py::none();
    py::list names(cache.size);
    for (auto item : cache.position) names[item.second.cast<std::size_t>()] = item.first;
    py::array_t<double> values({cache.size, cache.size});
    std::copy(cache.values.begin(), cache.values.end(), values.mutable_data());
    return py::module_::import("pandas").attr("DataFrame")(values, "index"_a = names, "columns"_a = names);
}

void clear_corr_cache(const py::object& self) { native(self).corr = CorrCache{}; }

void register_check(py::module_& m) {
    auto base = py::reinterpret_borrow<py::class_<Regression>>(m.attr("Regression"));
    base.def(
        "_check",
        [](py::object self, py::object clf, py::object in_vars, py::object current_perf) {
            return check(self, clf, in_vars, current_perf);
        },
        "clf"_a, "in_vars"_a, "current_perf"_a);
}

}  // namespace velka::hestrom
