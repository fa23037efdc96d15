// The admission checks of a candidate model and the performance measure.
//
// Each single check is written once on plain numbers (term names, parameters,
// p-values, a correlation block, a VIF table) and serves both the methods that
// take tables and the fast candidate path of `fit`, so the two cannot drift.
// `_check` runs them in the fixed order sign, p-value, group, performance,
// VIF, correlation and stops at the first failure unless asked for all.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Lumivar/fit.hpp"
#include "host/catalogue.hpp"
#include "host/notes.hpp"
#include "host/pyutil.hpp"
#include "host/tie_predict.hpp"

namespace velka::lumivar {

using namespace pybind11::literals;

namespace {

// Each item goes through Python's str(), so labels of another type compare as text: an integer
// column 3 becomes "3". Order and duplicates are kept.
std::vector<std::string> names_of(py::handle seq) {
    std::vector<std::string> out;
    for (py::handle item : seq) out.push_back(py::str(item).cast<std::string>());
    return out;
}

// An absent attribute and one set to None both read as an empty list, so an unset constraint or
// exemption names no variable.
std::vector<std::string> attr_names(py::object self, const char* name) {
    py::object value = py::getattr(self, name, py::none());
    return value.is_none() ? std::vector<std::string>{} : names_of(value);
}

// None becomes an empty optional, which the checks read as "no limit" and pass without comparing
// anything.
std::optional<double> optional_number(py::object value) {
    if (value.is_none()) return std::nullopt;
    return value.cast<double>();
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// Takes a snapshot of the estimator's options. The table methods below call it afresh each time,
// so an attribute changed between two calls takes effect at the next. Names read through
// attr_names may be absent; those read with self.attr raise when missing.
CheckSettings CheckSettings::read(py::object self) {
    CheckSettings s;
    s.coef_sign = self.attr("coef_sign");
    s.coef_pos = attr_names(self, "coef_pos");
    s.coef_neg = attr_names(self, "coef_neg");
    s.sign_exempt = attr_names(self, "coef_incorret_cols");
    s.pvalue_max = optional_number(self.attr("pvalue_max"));
    s.pvalue_exempt = attr_names(self, "given_large_pvalue_cols");
    py::object group_format = self.attr("X_group_format");
    s.cnt_in_group = self.attr("cnt_in_group");
    // The None test comes first, so the length of cnt_in_group is not asked for when grouping is
    // off. gsplit and gindex are read only when groups is set, and group_passes returns before
    // using them otherwise.
    if (!group_format.is_none() && py::len(s.cnt_in_group) > 0) {
        s.groups = true;
        s.gsplit = self.attr("gsplit");
        s.gindex = self.attr("gindex");
    }
    s.measure = self.attr("measure");
    py::object measure = s.measure;
    // True when the performance comes from the fitted model itself, so no validation rows are
    // needed; any other measure is looked up among the scorers.
    s.criterion = !measure.is_none() && (measure.equal(py::str("aic")) || measure.equal(py::str("bic")));
    s.measure_frac = self.attr("measure_frac");
    s.vif_max = optional_number(self.attr("vif_max"));
    s.vif_exempt = attr_names(self, "given_large_vif_cols");
    s.corr_max = optional_number(self.attr("corr_max"));
    s.forced = names_of(self.attr("user_save_cols"));
    return s;
}

// Names, params and pvalues are parallel: entry j of each describes the same term, and the sign
// and p-value checks index them together.
FittedTerms fitted_terms(py::object estimator) {
    FittedTerms t;
    py::object params = estimator.attr("params");
    py::object pvalues = estimator.attr("pvalues");
    // A pandas Series carries its labels in index; a plain numpy array has no such attribute, and
    // the names then come from the model.
    if (py::hasattr(params, "index")) {
        t.names = names_of(params.attr("index"));
    } else {
        // A design without labels: statsmodels names "const", then x1, x2...
        t.names = names_of(estimator.attr("model").attr("exog_names"));
    }
    py::object np = lv("np");
    t.params = np.attr("asarray")(params, "dtype"_a = "float64").cast<std::vector<double>>();
    t.pvalues = np.attr("asarray")(pvalues, "dtype"_a = "float64").cast<std::vector<double>>();
    return t;
}

// Walks the model's terms rather than the constraint lists, so a constrained variable outside the
// model is ignored. An empty coef_sign passes at once, whatever coef_pos and coef_neg hold.
bool sign_passes(const CheckSettings& s, const FittedTerms& t) {
    if (py::len(s.coef_sign) == 0) return true;
    auto all_of = [&](const std::vector<std::string>& wanted, bool positive) {
        for (std::size_t j = 0; j < t.names.size(); ++j) {
            if (!contains(wanted, t.names[j]) || contains(s.sign_exempt, t.names[j])) continue;
            // Written as a negated comparison so that a NaN coefficient fails. Zero fails under
            // either sign too, as both comparisons are strict.
            if (positive ? !(t.params[j] > 0) : !(t.params[j] < 0)) return false;
        }
        return true;
    };
    bool ok = true;
    if (!s.coef_pos.empty()) ok = all_of(s.coef_pos, true);
    if (ok && !s.coef_neg.empty()) ok = all_of(s.coef_neg, false);
    return ok;
}

// The limit is inclusive: with pvalue_max 0.05, a p-value of 0.05 passes and 0.051 fails. The
// negated comparison makes a NaN p-value fail as well.
bool pvalue_passes(const CheckSettings& s, const FittedTerms& t) {
    if (!s.pvalue_max) return true;
    for (std::size_t j = 0; j < t.names.size(); ++j) {
        if (t.names[j] == "const" || contains(s.pvalue_exempt, t.names[j])) continue;
        if (!(t.pvalues[j] <= *s.pvalue_max)) return false;
    }
    return true;
}

// Keeps a running count per group and fails at the first variable over the limit: with a limit of
// 2, the third variable of a group gives n = 3 and ends the loop. Groups are Python keys, so what
// parse returns must equal a key of cnt_in_group to be counted.
bool group_passes(const CheckSettings& s, const std::vector<std::string>& model_vars) {
    if (!s.groups) return true;
    py::object parse = lv("parse_x_group");
    py::dict counts;
    for (const std::string& name : model_vars) {
        py::object g = parse(name, s.gsplit, s.gindex);
        // A variable without a group, or whose group has no limit, never counts against the model.
        if (g.is_none() || !s.cnt_in_group.attr("__contains__")(g).cast<bool>()) continue;
        long n = counts.contains(g) ? counts[g].cast<long>() + 1 : 1;
        counts[g] = n;
        if (py::bool_(py::int_(n) > s.cnt_in_group[g])) return false;
    }
    return true;
}

// The criterion is negated so that larger is better: an AIC of 208 gives -208, above the -210 of
// an AIC of 210. Everything but "aic" takes the BIC branch, so callers test s.criterion first.
// Unlike a scorer's value, the result is not rounded.
double criterion_perf(const CheckSettings& s, py::object estimator) {
    if (s.measure.equal(py::str("aic"))) return -estimator.attr("aic").cast<double>();
    // GLM keeps the likelihood-based BIC under its own name; Logit's bic is that one.
    py::object bic = py::hasattr(estimator, "bic_llf") ? estimator.attr("bic_llf") : estimator.attr("bic");
    return -bic.cast<double>();
}

// Rows are matched by position: y_hat, y_true and weight must have the same order and length. The
// optional cut by measure_frac selects rows by their prediction before scoring.
double scored_perf(const CheckSettings& s, py::object y_hat, py::object y_true, py::object weight,
                   py::object val_args) {
    py::object np = lv("np");
    py::object scorer = lv("SCORERS")[s.measure];
    if (!PyDict_Check(val_args.ptr()))
        throw py::type_error("val_args must be a dictionary of scorer options, got " + host::type_name(val_args));
    py::array_t<double> pred = np.attr("asarray")(y_hat, "dtype"_a = "float64");
    const py::ssize_t n_rows = pred.size();
    py::object frac = s.measure_frac;
    // None and 1 both score every row, so a whole number 1 does not mean a single row. -1 does go
    // through the cut and keeps one row, the last in the order.
    if (!frac.is_none() && !frac.equal(py::int_(1))) {
        py::ssize_t n;
        if (std::abs(frac.cast<double>()) < 1) {
            // numpy rounds halves to even: a share of 0.25 of 10 rows gives 2.5 and keeps 2. A
            // negative share gives a negative n.
            n = py::int_(np.attr("around")(py::float_(double(n_rows)) * frac)).cast<py::ssize_t>();
        } else {
            // A size of 1 or more must be an integer type, so 5 is a row count while 5.0 and 2.5
            // raise.
            if (PyBool_Check(frac.ptr()) || (!py::isinstance(frac, np.attr("integer")) && !PyLong_Check(frac.ptr())))
                throw py::type_error("measure_frac " + host::repr_text(frac) +
                                     " must be a share between -1 and 1 or a whole number of rows");
            n = frac.cast<py::ssize_t>();
        }
        // Largest predictions first, missing ones last; equal ones keep their row order.
        py::object order = np.attr("argsort")(-pred, "kind"_a = "stable");
        py::object pick;
        // A non-negative n takes the head, the largest predictions; a negative one takes the tail,
        // where missing predictions also sit. With 10 rows, n = -3 gives rows 7 to 9 of the order.
        // Both ends are clipped, so n = 15 or n = -15 keeps all 10.
        if (n >= 0)
            pick = order[py::slice(0, std::min(n, n_rows), 1)];
        else
            pick = order[py::slice(std::max<py::ssize_t>(0, n_rows + n), n_rows, 1)];
        // The same pick is applied to predictions, targets and weights; cutting only some of them
        // would pair values of different rows.
        pred = np.attr("take")(pred, pick);
        y_true = np.attr("take")(y_true, pick);
        if (!weight.is_none()) weight = np.attr("take")(weight, pick);
    }
    // The entries of val_args become keyword arguments, so a sample_weight key among them clashes
    // with the one given here and raises.
    py::object value = scorer(y_true, pred, "sample_weight"_a = weight, **val_args.cast<py::dict>());
    // Rounding makes near-equal models tie: 0.81234 and 0.81231 both become 0.8123, and neither
    // then beats the other in a strict comparison.
    return around(value.cast<double>(), 4);
}

// Reads a k by k block from a matrix whose rows are stride apart, so a slice of a larger matrix
// works without a copy. The maximum is signed: a correlation of -0.95 does not outrank 0.1. NaN
// means that no pair was counted.
double corr_largest(const CheckSettings& s, const std::vector<std::string>& names, const double* corr,
                    std::size_t k, std::size_t stride) {
    double best = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t j = 0; j < k; ++j) {
        // A forced name is skipped only as column j. Its pair with an unforced variable is still
        // met when that variable is the column, so only pairs of two forced variables drop out.
        if (contains(s.forced, names[j])) continue;
        for (std::size_t i = 0; i < k; ++i) {
            if (i == j) continue;
            const double v = corr[i * stride + j];
            // A constant column has undefined correlations, and its NaN entries must not take part
            // in the maximum.
            if (std::isnan(v)) continue;
            if (std::isnan(best) || v > best) best = v;
        }
    }
    return std::isnan(best) ? best : around(best, 4);
}

// Unpacks the table into row labels and factors, then uses the overload on plain numbers.
double vif_largest(const CheckSettings& s, py::object vif_table) {
    return vif_largest(s, names_of(vif_table.attr("index")),
                       lv("np")
                           .attr("asarray")(vif_table[py::str("VIF Factor")], "dtype"_a = "float64")
                           .cast<std::vector<double>>());
}

// Exempt rows and NaN factors are skipped, while an infinite factor is kept and exceeds any finite
// limit. The result is NaN when no row counts.
double vif_largest(const CheckSettings& s, const std::vector<std::string>& rows, const std::vector<double>& factors) {
    double best = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (contains(s.vif_exempt, rows[i]) || std::isnan(factors[i])) continue;
        if (std::isnan(best) || factors[i] > best) best = factors[i];
    }
    return best;
}

// Records the outcome before deciding, so the failed check is present in the dictionary. Returns
// true when the caller should stop; with check_all set it never does.
bool CheckRun::put(const char* key, py::object passed) {
    out[key] = passed;
    return !check_all && is_false(passed);
}

bool CheckRun::put(const char* key, py::object passed, const char* value_key, py::object value) {
    out[key] = passed;
    out[value_key] = value;
    return !check_all && is_false(passed);
}

// Gives the performance of an admissible candidate, or None once a recorded check failed. Only
// keys starting with "check_" are tested, so measured values such as "perf" or "vif_max" are not
// taken for outcomes.
py::object verdict(const py::dict& dcheck) {
    for (auto [key, value] : dcheck) {
        if (py::str(key).cast<std::string>().rfind("check_", 0) == 0 && is_false(value)) return py::none();
    }
    // A run that stopped before the performance holds a failed check and has already returned
    // None, so "perf" is not looked up for it.
    return dcheck["perf"];
}

namespace {

// The performance of a fitted model on validation tables (labels line up the rows).
py::object perf_of_tables(py::object self, py::object estimator, py::object X_val, py::object y_val,
                          py::object sample_weight_val, py::object val_args) {
    CheckSettings s = CheckSettings::read(self);
    // Returns before the validation tables are touched; they matter only to a scorer.
    if (s.criterion) return py::float_(criterion_perf(s, estimator));
    py::object exog = py::module_::import("velka.Tool").attr("_exog_for")(estimator, X_val);
    // Targets and weights are fetched by X_val's labels, so they may be stored in another row
    // order. Predictions follow X_val's order, which is what scored_perf's matching by position
    // needs.
    py::object labels = X_val.attr("index");
    py::object y_hat = host::tie_exact_predict(estimator, exog);
    py::object y_true = lv("np").attr("asarray")(y_val.attr("loc")[labels]);
    py::object w = sample_weight_val.is_none()
                       ? py::object(py::none())
                       : lv("np").attr("asarray")(sample_weight_val.attr("loc")[labels], "dtype"_a = "float64");
    return py::float_(scored_perf(s, y_hat, y_true, w, val_args));
}

py::tuple check_vif_table(py::object self, py::object X) {
    CheckSettings s = CheckSettings::read(self);
    // Without a limit the VIF table is not computed, and None stands for the unmeasured value.
    if (!s.vif_max) return py::make_tuple(true, py::none());
    // A VIF compares a column with the others, so fewer than two columns pass with 0.
    if (py::len(X.attr("columns")) < 2) return py::make_tuple(true, 0);
    double m = vif_largest(s, lv("VIF")(X));
    return py::make_tuple(m <= *s.vif_max, m);
}

py::tuple check_corr_table(py::object self, py::object X) {
    CheckSettings s = CheckSettings::read(self);
    if (!s.corr_max) return py::make_tuple(true, py::none());
    const std::size_t k = py::len(X.attr("columns"));
    if (k < 2) return py::make_tuple(true, 0);
    // When the column count equals the number of forced names the check passes at once. With every
    // column forced, corr_largest would skip them all and return NaN, which fails the comparison
    // below.
    if (k == s.forced.size()) return py::make_tuple(true, 0);
    py::array_t<double> corr = lv("np").attr("ascontiguousarray")(X.attr("corr")().attr("to_numpy")(), "dtype"_a = "float64");
    double m = corr_largest(s, names_of(X.attr("columns")), corr.data(), k, k);
    // The rounded value is compared: with a limit of 0.8, 0.80004 becomes 0.8 and passes, while
    // 0.8001 fails.
    return py::make_tuple(m <= *s.corr_max, m);
}

}  // namespace

// Adds methods to the existing _Regression class, so that class must be registered in the module
// before this runs.
void register_checks(py::module_& m) {
    auto cls = py::reinterpret_borrow<py::class_<Regression>>(m.attr("_Regression"));

    cls.def("_perf", &perf_of_tables, "estimator_"_a, "X_val"_a, "y_val"_a, "sample_weight_val"_a, "val_args"_a,
            "Performance of a fitted model, larger is better: -AIC, -BIC, or the scorer rounded to 4 decimals.");
    cls.def(
        "_check_perf",
        [](py::object self, py::object curr_perf, py::object estimator, py::object X_val, py::object y_val,
           py::object sample_weight_val, py::object val_args) {
            // Called through the Python object, so a subclass that overrides _perf changes this
            // check too.
            py::object perf = self.attr("_perf")(estimator, X_val, y_val, sample_weight_val, val_args);
            // Strict, so a candidate that merely equals the current performance fails, and so does
            // a NaN performance.
            return py::make_tuple(perf > curr_perf, perf);
        },
        "curr_perf"_a, "estimator_"_a, "X_val"_a, "y_val"_a, "sample_weight_val"_a, "val_args"_a,
        "(performance strictly above curr_perf, performance).");
    cls.def(
        "_check_sign",
        [](py::object self, py::object estimator) {
            return sign_passes(CheckSettings::read(self), fitted_terms(estimator));
        },
        "estimator_"_a, "Whether every constrained coefficient has its required sign.");
    cls.def(
        "_check_pvalue",
        [](py::object self, py::object estimator) {
            return pvalue_passes(CheckSettings::read(self), fitted_terms(estimator));
        },
        "estimator_"_a, "Whether every p-value but the constant's and the exempt ones is at most pvalue_max.");
    cls.def(
        "_check_group",
        [](py::object self, py::object estimator) {
            return group_passes(CheckSettings::read(self), estimator_cols(estimator).cast<std::vector<std::string>>());
        },
        "estimator_"_a, "Whether no group holds more model variables than its limit.");
    cls.def("_check_vif", &check_vif_table, "X"_a, "(largest VIF at most vif_max, largest VIF).");
    cls.def("_check_corr", &check_corr_table, "X"_a,
            "(largest signed correlation at most corr_max, that correlation rounded to 4 decimals).");
    cls.def(
        "_check",
        [](py::object self, py::object curr_perf, py::object estimator, py::object X, py::object X_val,
           py::object y_val, py::object sample_weight_val, py::object val_args, bool check_all) {
            // Each step below is looked up on self, so overridden checks are honoured. An early
            // return hands back a partial dictionary whose last check is the failed one; later
            // keys are absent, not None.
            CheckRun run{py::dict(), check_all};
            if (run.put("check_sign", self.attr("_check_sign")(estimator))) return run.out;
            if (run.put("check_pvalue", self.attr("_check_pvalue")(estimator))) return run.out;
            if (run.put("check_group", self.attr("_check_group")(estimator))) return run.out;
            py::tuple perf = self.attr("_check_perf")(curr_perf, estimator, X_val, y_val, sample_weight_val, val_args);
            if (run.put("check_perf", perf[0], "perf", perf[1])) return run.out;
            py::tuple vif = self.attr("_check_vif")(X);
            // The "vif_max" entry holds the largest VIF found, not the limit of the same name;
            // "corr_max" below likewise holds the measured correlation.
            if (run.put("check_vif", vif[0], "vif_max", vif[1])) return run.out;
            py::tuple corr = self.attr("_check_corr")(X);
            // The stop signal is ignored here because no check follows.
            run.put("check_corr", corr[0], "corr_max", corr[1]);
            return run.out;
        },
        "curr_perf"_a, "estimator_"_a, "X"_a, "X_val"_a, "y_val"_a, "sample_weight_val"_a, "val_args"_a,
        "check_all"_a = false, "The check dictionary of one fitted candidate.");
}

}  // namespace velka::lumivar
