// Candidate evaluation and the choice of the winner.
//
// The table methods (`_add_one_var`, `_add_var`, `_rm_one_var`, `_rm_var`)
// cut the caller's tables for every candidate. `fit` instead evaluates its
// candidates on one design (class Design). The candidates of a step are
// fitted together on threads, each on the distinct rows of its design, and
// logistic ones scored there (AUC, KS, or the likelihood for a criterion;
// core/candidate_fits.hpp): the library's estimate to its convergence; a
// linear one's r2 is the library's scorer on its predictions. Any other
// candidate gets the same statsmodels fit on the same numbers. The same
// single checks follow; the VIF and correlation checks, which only decide
// between candidates that already beat the current model, run from the best
// performance down until one passes, which picks the winner checking every
// candidate would pick. A criterion is shown to the last digit, so the
// winner's value and the reasons' values are the library's own. Removal
// candidates keep the model's order, so the outcome never depends on the
// interpreter's hash seed.
//
// A candidate whose design is singular with the fit weights (a column 0 on
// every row, a copy of a model variable or its negation, a combination of
// them; core/design_rank.hpp) cannot enter: on both paths it is left out
// before any fit, since least squares and the weighted logistic fit of the
// library give numbers for it all the same.
#include "Lumivar/candidates.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "host/catalogue.hpp"
#include "host/notes.hpp"
#include "host/pyutil.hpp"
#include "host/tie_predict.hpp"

namespace velka::lumivar {

using namespace pybind11::literals;

namespace {

// The winner of a list of (variable, performance): the largest performance,
// the later candidate on ties; (None, None) when every candidate failed.
struct Best {
    py::object variable = py::none(), perf = py::none();
    bool offer(py::object v, py::object p) {
        if (p.is_none()) return false;
        if (perf.is_none() || py::bool_(p >= perf)) {
            variable = std::move(v);
            perf = std::move(p);
            return true;
        }
        return false;
    }
    py::tuple result() const { return py::make_tuple(variable, perf); }
};

bool zero_one(const py::array_t<double, py::array::c_style | py::array::forcecast>& a) {
    for (py::ssize_t i = 0; i < a.size(); ++i)
        if (a.data()[i] != 0.0 && a.data()[i] != 1.0) return false;
    return true;
}

// The processors this process may run on: the round's threads.
unsigned usable_cores() {
    return static_cast<unsigned>(std::max<py::ssize_t>(1, py::len(lv("os").attr("sched_getaffinity")(0))));
}

bool finite_values(const py::array_t<double, py::array::c_style | py::array::forcecast>& a) {
    for (py::ssize_t i = 0; i < a.size(); ++i)
        if (!std::isfinite(a.data()[i])) return false;
    return true;
}

bool no_negative(const py::array_t<double, py::array::c_style | py::array::forcecast>& a) {
    for (py::ssize_t i = 0; i < a.size(); ++i)
        if (!(a.data()[i] >= 0.0) || !std::isfinite(a.data()[i])) return false;
    return true;
}

bool listed(const py::list& list, const py::handle& name) {
    return list.attr("__contains__")(name).cast<bool>();
}

py::object one_candidate(py::object self, const char* note, py::object variable, py::object curr_perf, py::object X,
                         py::object y, py::object sample_weight, py::object fit_args, py::object X_val,
                         py::object y_val, py::object sample_weight_val, py::object val_args) {
    return host::with_note(
        [&]() -> py::object {
            py::object estimator = fitted_or_none(self, X, y, sample_weight, fit_args).estimator;
            if (estimator.is_none()) return py::none();
            py::dict dcheck =
                self.attr("_check")(curr_perf, estimator, X, X_val, y_val, sample_weight_val, val_args);
            return verdict(dcheck);
        },
        [&]() { return host::glosso_format(note, py::make_tuple(column_list(X), variable)); });
}

}  // namespace

Design::Design(py::object self, ModelKind kind, py::object X, py::object y, py::object sample_weight,
               py::object fit_args, py::object X_val, py::object y_val, py::object sample_weight_val,
               py::object val_args)
    : self_(self), kind_(kind), settings_(CheckSettings::read(self)), X_(X), fit_args_(fit_args),
      val_args_(val_args) {
    py::object np = lv("np");
    py::object columns = column_list(X);
    for (py::handle c : columns) names_.push_back(py::str(c).cast<std::string>());
    const std::size_t p = names_.size();
    auto design_of = [&](py::object table) {
        py::array_t<double> values = table.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = np.attr("nan"));
        const auto n = static_cast<std::size_t>(values.shape(0));
        py::array_t<double, py::array::f_style> out({n, p + 1});
        auto src = values.unchecked<2>();
        double* dst = out.mutable_data();
        for (std::size_t i = 0; i < n; ++i) dst[i] = 1.0;
        for (std::size_t j = 0; j < p; ++j)
            for (std::size_t i = 0; i < n; ++i) dst[(j + 1) * n + i] = src(i, j);
        return out;
    };
    train_ = design_of(X);
    // Validated on the training rows themselves (the usual case): one matrix serves both.
    same_rows_ = X_val.is(X);
    if (!same_rows_) {
        val_ = design_of(X_val.attr("__getitem__")(columns));
        // A copy of the training table (the workflow passes one) is validated
        // on as the table itself: the round fitter then scores on the rows it fitted.
        if (val_.shape(0) == train_.shape(0) &&
            std::memcmp(val_.data(), train_.data(), static_cast<std::size_t>(train_.size()) * sizeof(double)) == 0) {
            same_rows_ = true;
            val_ = py::array_t<double, py::array::f_style>();
        }
    }
    y_ = np.attr("asarray")(y);
    weight_ = sample_weight.is_none() ? py::object(py::none()) : np.attr("asarray")(sample_weight, "dtype"_a = "float64");
    y_val_ = np.attr("asarray")(y_val);
    weight_val_ = sample_weight_val.is_none() ? py::object(py::none())
                                              : np.attr("asarray")(sample_weight_val, "dtype"_a = "float64");

    // statsmodels adds no constant beside a non-zero constant column; nor do we.
    const auto n = static_cast<std::size_t>(train_.shape(0));
    const double* d = train_.data();
    nonzero_const_.assign(p, 0);
    for (std::size_t j = 0; j < p; ++j) {
        const double* col = d + (j + 1) * n;
        bool same = true, nonzero = true;
        for (std::size_t i = 0; i < n; ++i) {
            if (col[i] != col[0]) same = false;
            if (col[i] == 0.0) nonzero = false;
        }
        nonzero_const_[j] = n > 0 && same && nonzero;
    }
    if (!weight_.is_none()) rank_weight_ = weight_;
    rank_ = std::make_unique<core::DesignRank>(d + n, n, p, weight_.is_none() ? nullptr : rank_weight_.data());
    finite_.assign(p, 1);
    for (std::size_t j = 0; j < p; ++j)
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isfinite(d[(j + 1) * n + i])) finite_[j] = 0;
    // Logistic candidates go to the native fitter: it gives the library's
    // estimate, and a score rounded to 4 decimals does not see the last bits
    // in which the two differ. Fit options belong to the library, and a target
    // other than 0/1 or weights below 0 are the library's to judge: those
    // keep its fit. A criterion is shown to the last digit, so a single
    // candidate judged by one keeps the library's fit too.
    bool native = false;
    const bool no_fit_options = PyDict_Check(fit_args.ptr()) && py::len(fit_args) == 0;
    if (kind == ModelKind::logistic && no_fit_options) {
        y_f64_ = np.attr("asarray")(y, "dtype"_a = "float64");
        native = zero_one(y_f64_);
        bic_n_ = static_cast<double>(y_f64_.size());
        if (!weight_.is_none()) {
            w_f64_ = weight_.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
            native = native && no_negative(w_f64_);
            // The library's BIC of a weighted fit counts the total frequency weight.
            bic_n_ = 0.0;
            for (py::ssize_t i = 0; i < w_f64_.size(); ++i) bic_n_ += w_f64_.data()[i];
        }
    }
    // A linear candidate of a step goes to the round fitter where the target
    // is finite and every weight positive (the weighted likelihood takes the
    // log of each); one fitted alone keeps the library's fit.
    double sum_log_weight = 0.0;
    bool linear = false;
    if (kind == ModelKind::linear && no_fit_options &&
        np.attr("issubdtype")(y_.attr("dtype"), np.attr("number")).cast<bool>() &&
        !np.attr("issubdtype")(y_.attr("dtype"), np.attr("complexfloating")).cast<bool>()) {
        y_f64_ = np.attr("asarray")(y, "dtype"_a = "float64");
        linear = finite_values(y_f64_);
        bic_n_ = static_cast<double>(y_f64_.size());
        if (linear && !weight_.is_none()) {
            w_f64_ = weight_.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
            for (py::ssize_t i = 0; linear && i < w_f64_.size(); ++i) {
                const double wi = w_f64_.data()[i];
                linear = std::isfinite(wi) && wi > 0;
                if (linear) sum_log_weight += std::log(wi);
            }
        }
    }
    native_ = native && !settings_.criterion;

    // The round fitter also scores: AUC or KS on the distinct rows, which
    // needs a 0/1 target and weights of at least 0 on the scored rows too and
    // no scorer options (the scorers take none).
    py::object measure = settings_.measure;
    const bool no_scorer_options = PyDict_Check(val_args.ptr()) && py::len(val_args) == 0;
    const bool rank_scorer = measure.equal(py::str("roc_auc")) || measure.equal(py::str("ks"));
    core::ScoreRule rule;
    bool logistic_rounds = false;
    if (native && (settings_.criterion || (rank_scorer && no_scorer_options))) {
        logistic_rounds = true;
        if (!settings_.criterion) {
            rule.scorer = measure.equal(py::str("ks")) ? core::Scorer::ks : core::Scorer::roc_auc;
            y_val_f64_ = np.attr("asarray")(y_val_, "dtype"_a = "float64");
            logistic_rounds = zero_one(y_val_f64_);
            if (!weight_val_.is_none()) {
                w_val_f64_ = weight_val_.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
                logistic_rounds = logistic_rounds && no_negative(w_val_f64_);
            }
            // Rows kept by measure_frac, as the table methods count them.
            py::object frac = settings_.measure_frac;
            const double rows = static_cast<double>(y_val_f64_.size());
            if (!frac.is_none() && !frac.equal(py::int_(1))) {
                rule.all_rows = false;
                if (PyBool_Check(frac.ptr()) || !PyNumber_Check(frac.ptr())) {
                    logistic_rounds = false;
                } else if (std::abs(frac.cast<double>()) < 1) {
                    rule.count = py::int_(np.attr("around")(py::float_(rows) * frac)).cast<long long>();
                } else if (py::isinstance(frac, np.attr("integer")) || PyLong_Check(frac.ptr())) {
                    rule.count = frac.cast<long long>();
                } else {
                    logistic_rounds = false;  // the table method's error says what is wrong with it
                }
            }
        }
    }
    // Linear candidates are fitted in the round too; r2 is the library's
    // scorer on their predictions, a criterion comes from their likelihood.
    const bool linear_rounds = linear && (settings_.criterion || (measure.equal(py::str("r2")) && no_scorer_options));
    if (logistic_rounds || linear_rounds) {
        rounds_native_ = true;
        threads_ = usable_cores();
        const auto n = static_cast<std::size_t>(train_.shape(0));
        const bool scored_apart = logistic_rounds && !settings_.criterion;  // the round scores the validation rows
        const bool own_val_codes = scored_apart && !same_rows_;
        {
            py::gil_scoped_release nogil;
            train_codes_ = core::code_design(train_.data(), n, p + 1);
            if (own_val_codes)
                val_codes_ = core::code_design(val_.data(), static_cast<std::size_t>(val_.shape(0)), p + 1);
        }
        round_.train = &train_codes_;
        round_.train_rows = {y_f64_.data(), weight_.is_none() ? nullptr : w_f64_.data()};
        round_.val = own_val_codes ? &val_codes_ : &train_codes_;
        if (scored_apart) round_.val_rows = {y_val_f64_.data(), weight_val_.is_none() ? nullptr : w_val_f64_.data()};
        round_.logit = logistic_rounds;
        round_.nobs = static_cast<double>(n);  // read by the linear likelihood only
        round_.sum_log_weight = sum_log_weight;
        round_.score = rule;
    }
    corr_ = np.attr("ascontiguousarray")(X.attr("corr")().attr("to_numpy")(), "dtype"_a = "float64")
                .attr("ravel")()
                .cast<std::vector<double>>();
}

std::vector<std::size_t> Design::positions(const py::list& names) const {
    std::vector<std::size_t> out;
    for (py::handle name : names) {
        const std::string text = py::str(name).cast<std::string>();
        auto it = std::find(names_.begin(), names_.end(), text);
        if (it == names_.end()) throw py::key_error(host::repr_text(name));
        out.push_back(static_cast<std::size_t>(it - names_.begin()));
    }
    return out;
}

bool Design::with_const(const std::vector<std::size_t>& cols) const {
    for (std::size_t j : cols)
        if (nonzero_const_[j]) return false;
    return true;
}

bool Design::singular(const std::vector<std::size_t>& cols) const {
    return rank_->dependent(cols, with_const(cols)).has_value();
}

py::list Design::names_at(const std::vector<std::size_t>& cols) const {
    py::list out;
    py::list columns = column_list(X_);
    for (std::size_t j : cols) out.append(columns[j]);
    return out;
}

py::object Design::gather(const py::array_t<double, py::array::f_style>& from, const std::vector<std::size_t>& cols,
                          bool with_const) const {
    const auto n = static_cast<std::size_t>(from.shape(0));
    std::vector<std::size_t> picks;
    if (with_const) picks.push_back(0);
    for (std::size_t j : cols) picks.push_back(j + 1);
    py::array_t<double, py::array::f_style> out({n, picks.size()});
    const double* src = from.data();
    double* dst = out.mutable_data();
    {
        py::gil_scoped_release nogil;
        for (std::size_t k = 0; k < picks.size(); ++k)
            if (n) std::memcpy(dst + k * n, src + picks[k] * n, n * sizeof(double));
    }
    return out;
}

py::object Design::fit(const std::vector<std::size_t>& cols, py::object design) const {
    const char* note = kind_ == ModelKind::logistic ? "1111" : "1112";
    return host::with_note([&]() { return fit_design(kind_, y_, design, weight_, fit_args_); },
        [&]() { return host::glosso_format(note, py::make_tuple(names_at(cols))); });
}

bool Design::round_fits(const std::vector<std::size_t>& cols) const {
    if (!rounds_native_) return false;
    for (std::size_t j : cols)
        if (!finite_[j] || nonzero_const_[j] || (round_.val == &val_codes_ && !val_codes_.usable[j + 1])) return false;
    return true;
}

std::vector<std::unique_ptr<core::CandidateFit>> Design::fit_round(
    const std::vector<std::vector<std::size_t>>& candidates, const std::vector<std::size_t>& model) const {
    std::vector<std::unique_ptr<core::CandidateFit>> out(candidates.size());
    std::vector<std::vector<std::size_t>> designs;
    std::vector<std::size_t> at;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        if (!round_fits(candidates[c])) continue;
        std::vector<std::size_t> cols{0};
        for (std::size_t j : candidates[c]) cols.push_back(j + 1);
        designs.push_back(std::move(cols));
        at.push_back(c);
    }
    if (designs.empty()) return out;
    // The current model's estimate, where one was fitted: each candidate
    // starts from it, a new column from 0.
    std::vector<std::vector<double>> starts;
    std::vector<std::size_t> current{0};
    for (std::size_t j : model) current.push_back(j + 1);
    if (auto known = estimates_.find(current); known != estimates_.end()) {
        for (const auto& cols : designs) {
            std::vector<double> start(cols.size(), 0.0);
            for (std::size_t j = 0; j < cols.size(); ++j)
                for (std::size_t i = 0; i < current.size(); ++i)
                    if (current[i] == cols[j]) start[j] = known->second[i];
            starts.push_back(std::move(start));
        }
    }
    std::vector<core::CandidateFit> fits;
    {
        py::gil_scoped_release nogil;
        fits = core::fit_candidates(round_, designs, threads_, starts);
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (estimates_.size() > 4096) estimates_.clear();
    for (std::size_t i = 0; i < at.size(); ++i) {
        if (fits[i].fit.status == core::FitStatus::ok) estimates_[designs[i]] = fits[i].fit.params;
        out[at[i]] = std::make_unique<core::CandidateFit>(std::move(fits[i]));
    }
    return out;
}

bool Design::check_front(const std::vector<std::size_t>& cols, py::object curr_perf, CheckRun& run,
                         const core::CandidateFit* pre) const {
    const bool with_const = this->with_const(cols);
    py::object design;
    auto train_design = [&]() {
        if (!design) design = gather(train_, cols, with_const);
        return design;
    };
    FittedTerms terms;
    if (with_const) terms.names.push_back("const");
    for (std::size_t j : cols) terms.names.push_back(names_[j]);

    py::object estimator;
    std::vector<double> native_params;
    std::optional<double> native_perf;
    bool finite = true;
    for (std::size_t j : cols) finite = finite && finite_[j];
    const bool logit = kind_ == ModelKind::logistic;
    if (pre) {
        // A fit that finds no estimate (its information turned singular on the
        // way, on a design the rank test passed, or its steps did not settle)
        // leaves the candidate to the library's fit below, as the plain path
        // fits it: what that fit finds decides, on both paths.
        if (pre->fit.status == core::FitStatus::ok) {
            native_params = pre->fit.params;
            terms.params = pre->fit.params;
            terms.pvalues.resize(native_params.size());
            if (logit) {
                for (std::size_t j = 0; j < native_params.size(); ++j)
                    terms.pvalues[j] = std::erfc(std::fabs(native_params[j] / pre->fit.bse[j]) / std::sqrt(2.0));
            } else {
                // Student's t on the residual degrees of freedom, by the library's own function.
                py::array_t<double> t(static_cast<py::ssize_t>(native_params.size()));
                for (std::size_t j = 0; j < native_params.size(); ++j)
                    t.mutable_data()[j] = std::fabs(native_params[j] / pre->fit.bse[j]);
                const double df = round_.nobs - static_cast<double>(native_params.size());
                py::object two_sided = lv("stats").attr("t").attr("sf")(t, df) * py::int_(2);
                terms.pvalues = lv("np").attr("asarray")(two_sided, "dtype"_a = "float64").cast<std::vector<double>>();
            }
            const double k = static_cast<double>(native_params.size());
            if (settings_.criterion)
                native_perf = settings_.measure.equal(py::str("aic")) ? 2.0 * pre->fit.llf - 2.0 * k
                                                                      : 2.0 * pre->fit.llf - k * std::log(bic_n_);
            else if (pre->scored)
                native_perf = around(pre->perf, 4);
        }
    } else if (native_ && finite) {
        auto x = train_design().cast<py::array_t<double, py::array::f_style>>();
        const auto n = static_cast<std::size_t>(x.shape(0));
        NativeLogit r = native_logit(x.data(), n, terms.names.size(), 1, n, y_f64_.data(),
                                     weight_.is_none() ? nullptr : w_f64_.data());
        if (r.status == core::FitStatus::ok) {
            native_params = r.params;
            terms.params = std::move(r.params);
            terms.pvalues = std::move(r.pvalues);
        }
    }
    if (native_params.empty()) {
        try {
            estimator = fit(cols, train_design());
        } catch (py::error_already_set& err) {
            if (!logit || !singular_design(err)) throw;
            run.cannot_enter = kNoEstimate;
            return false;
        }
        if (logit && !finds_estimate(estimator, y_, train_design(), weight_)) {
            run.cannot_enter = kNoEstimate;
            return false;
        }
        py::object np = lv("np");
        terms.params = np.attr("asarray")(estimator.attr("params"), "dtype"_a = "float64").cast<std::vector<double>>();
        terms.pvalues = np.attr("asarray")(estimator.attr("pvalues"), "dtype"_a = "float64").cast<std::vector<double>>();
    }
    const CheckSettings& s = settings_;

    if (run.put("check_sign", py::bool_(sign_passes(s, terms)))) return false;
    if (run.put("check_pvalue", py::bool_(pvalue_passes(s, terms)))) return false;
    // As for any statsmodels result, the model's variables are its terms after the first.
    std::vector<std::string> model_vars(terms.names.begin() + (terms.names.empty() ? 0 : 1), terms.names.end());
    if (run.put("check_group", py::bool_(group_passes(s, model_vars)))) return false;

    double perf;
    if (native_perf) {
        perf = *native_perf;
    } else if (s.criterion) {
        perf = criterion_perf(s, estimator);
    } else {
        py::object rows = same_rows_ ? train_design() : gather(val_, cols, with_const);
        py::object y_hat = native_params.empty()
                               ? host::tie_exact_predict(estimator, rows)
                               : native_predict(rows.cast<py::array_t<double, py::array::f_style>>(), native_params,
                                                logit);
        perf = scored_perf(s, y_hat, y_val_, weight_val_, val_args_);
    }
    py::object perf_value = py::float_(perf);
    return !run.put("check_perf", py::bool_(perf_value > curr_perf), "perf", perf_value);
}

void Design::check_tail(const std::vector<std::size_t>& cols, CheckRun& run) const {
    const CheckSettings& s = settings_;
    const std::size_t k = cols.size();
    const std::size_t p = names_.size();
    std::vector<std::string> names;
    for (std::size_t j : cols) names.push_back(names_[j]);
    py::tuple vif;
    if (!s.vif_max) {
        vif = py::make_tuple(true, py::none());
    } else if (k < 2) {
        vif = py::make_tuple(true, 0);
    } else {
        // Index's VIF on the candidate's own columns: the same numbers as the table method.
        py::object gathered = gather(train_, cols, false);
        py::object table = lv("pd").attr("DataFrame")(gathered, "columns"_a = names_at(cols), "copy"_a = false);
        const double m = vif_largest(s, lv("VIF")(table));
        vif = py::make_tuple(m <= *s.vif_max, m);
    }
    if (run.put("check_vif", vif[0], "vif_max", vif[1])) return;

    py::tuple corr;
    if (!s.corr_max) {
        corr = py::make_tuple(true, py::none());
    } else if (k < 2 || k == s.forced.size()) {
        corr = py::make_tuple(true, 0);
    } else {
        std::vector<double> block(k * k);
        for (std::size_t r = 0; r < k; ++r)
            for (std::size_t c = 0; c < k; ++c) block[r * k + c] = corr_[cols[r] * p + cols[c]];
        const double m = corr_largest(s, names, block.data(), k, k);
        corr = py::make_tuple(m <= *s.corr_max, m);
    }
    run.put("check_corr", corr[0], "corr_max", corr[1]);
}

CheckRun Design::check(const std::vector<std::size_t>& cols, py::object curr_perf, bool check_all,
                       const core::CandidateFit* pre) const {
    CheckRun run{py::dict(), check_all};
    if (!check_front(cols, curr_perf, run, pre)) return run;
    check_tail(cols, run);
    return run;
}

py::object Design::evaluate(const std::vector<std::size_t>& cols, py::object curr_perf, const char* note,
                            const std::string& variable) const {
    return host::with_note(
        [&]() {
            CheckRun run = check(cols, curr_perf, false);
            return run.cannot_enter ? py::object(py::none()) : verdict(run.out);
        },
        [&]() { return host::glosso_format(note, py::make_tuple(names_at(cols), variable)); });
}

py::tuple Design::choose(const std::vector<std::vector<std::size_t>>& candidates,
                         const std::vector<py::object>& variables, py::object curr_perf, const char* note,
                         const std::vector<std::size_t>& model) const {
    auto fits = fit_round(candidates, model);
    // Candidates through the checks up to the performance; the VIF and
    // correlation checks, the costly ones, then run from the best performance
    // down until one passes: the same winner as checking every candidate.
    struct Passed {
        std::size_t at;
        double perf;
        bool pending;  // VIF and correlation still to check
    };
    std::vector<Passed> passed;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const std::vector<std::size_t>& cols = candidates[c];
        const std::string variable = py::str(variables[c]).cast<std::string>();
        auto noted = [&]() { return host::glosso_format(note, py::make_tuple(names_at(cols), variable)); };
        if (!fits[c]) {
            py::object perf = evaluate(cols, curr_perf, note, variable);
            if (!perf.is_none()) passed.push_back({c, perf.cast<double>(), false});
            continue;
        }
        CheckRun run{py::dict(), false};
        const bool through = host::with_note([&]() { return check_front(cols, curr_perf, run, fits[c].get()); }, noted);
        if (through) passed.push_back({c, run.out["perf"].cast<double>(), true});
    }
    std::stable_sort(passed.begin(), passed.end(), [](const Passed& a, const Passed& b) {
        return a.perf > b.perf || (a.perf == b.perf && a.at > b.at);
    });
    for (const Passed& p : passed) {
        const std::vector<std::size_t>& cols = candidates[p.at];
        py::object perf = py::float_(p.perf);
        if (p.pending) {
            const std::string variable = py::str(variables[p.at]).cast<std::string>();
            const bool admitted = host::with_note(
                [&]() {
                    CheckRun run{py::dict(), false};
                    check_tail(cols, run);
                    for (auto item : run.out)
                        if (py::str(item.first).cast<std::string>().rfind("check_", 0) == 0 && is_false(item.second))
                            return false;
                    // A criterion is shown to the last digit: the winner's is the library's own.
                    // Its fit starts where the table method's does, from the native estimate of the same
                    // design, so the last digit is the same too.
                    if (settings_.criterion) perf = py::float_(criterion_perf(settings_, fit(cols, gather(train_, cols, true))));
                    return true;
                },
                [&]() { return host::glosso_format(note, py::make_tuple(names_at(cols), variable)); });
            if (!admitted) continue;
        }
        return py::make_tuple(variables[p.at], perf);
    }
    return py::make_tuple(py::none(), py::none());
}

py::tuple Design::add_var(py::object curr_perf, const py::list& in_vars, const py::list& out_vars) const {
    const std::vector<std::size_t> model = positions(in_vars);
    std::vector<std::vector<std::size_t>> candidates;
    std::vector<py::object> variables;
    for (py::handle v : out_vars) {
        std::vector<std::size_t> cols = model;
        cols.push_back(positions(py::make_tuple(v).cast<py::list>())[0]);
        if (singular(cols)) continue;
        candidates.push_back(std::move(cols));
        variables.push_back(py::reinterpret_borrow<py::object>(v));
    }
    return choose(candidates, variables, curr_perf, "1074", model);
}

py::tuple Design::rm_var(py::object curr_perf, const py::list& in_vars) const {
    const std::vector<std::size_t> model = positions(in_vars);
    py::list forced = py::list(self_.attr("user_save_cols"));
    std::vector<std::vector<std::size_t>> candidates;
    std::vector<py::object> variables;
    for (std::size_t i = 0; i < model.size(); ++i) {
        py::object v = in_vars[i];
        if (listed(forced, v)) continue;
        std::vector<std::size_t> cols;
        for (std::size_t k = 0; k < model.size(); ++k)
            if (k != i) cols.push_back(model[k]);
        if (singular(cols)) continue;
        candidates.push_back(std::move(cols));
        variables.push_back(v);
    }
    return choose(candidates, variables, curr_perf, "1075", model);
}

py::dict Design::del_reasons(py::object curr_perf, const py::list& in_vars) const {
    const std::vector<std::size_t> model = positions(in_vars);
    py::dict out;
    py::list columns = column_list(X_);
    std::vector<std::size_t> left_out;
    std::vector<std::vector<std::size_t>> candidates;
    for (std::size_t j = 0; j < names_.size(); ++j) {
        if (listed(in_vars, columns[j])) continue;
        std::vector<std::size_t> cols{j};
        cols.insert(cols.end(), model.begin(), model.end());
        // Every entry in column order now; the fitted candidates' reasons follow.
        const bool cannot_enter = singular(cols);
        out[columns[j]] = cannot_enter ? py::object(cannot_enter_reasons(kSingularDesign)) : py::object(py::none());
        if (cannot_enter) continue;
        left_out.push_back(j);
        candidates.push_back(std::move(cols));
    }
    // The reasons of a criterion show each candidate's own value: the library's fit gives it.
    std::vector<std::unique_ptr<core::CandidateFit>> fits(candidates.size());
    if (!settings_.criterion) fits = fit_round(candidates, model);
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        py::object v = columns[left_out[c]];
        out[v] = host::with_note(
            [&]() {
                CheckRun run = check(candidates[c], curr_perf, true, fits[c].get());
                return run.cannot_enter ? cannot_enter_reasons(run.cannot_enter) : reasons_of(self_, run.out, curr_perf);
            },
            [&]() { return host::glosso_format("0110", py::make_tuple(v, in_vars)); });
    }
    return out;
}

void register_candidates(py::module_& m) {
    auto cls = py::reinterpret_borrow<py::class_<Regression>>(m.attr("_Regression"));

    cls.def(
        "_add_one_var",
        [](py::object self, py::object curr_perf, py::object X, py::object y, py::object sample_weight,
           py::object fit_args, py::object X_val, py::object y_val, py::object sample_weight_val, py::object val_args) {
            py::list columns = column_list(X);
            py::object added = py::len(columns) ? py::object(columns[py::len(columns) - 1]) : py::object(py::none());
            return one_candidate(self, "1074", added, curr_perf, X, y, sample_weight, fit_args, X_val, y_val,
                                 sample_weight_val, val_args);
        },
        "curr_perf"_a, "X"_a, "y"_a, "sample_weight"_a, "fit_args"_a, "X_val"_a, "y_val"_a, "sample_weight_val"_a,
        "val_args"_a, "Performance of the model of X's columns (the added one last), or None when a check fails.");
    cls.def(
        "_rm_one_var",
        [](py::object self, py::object curr_perf, py::object to_col, py::object X, py::object y,
           py::object sample_weight, py::object fit_args, py::object X_val, py::object y_val,
           py::object sample_weight_val, py::object val_args) {
            return one_candidate(self, "1075", to_col, curr_perf, X, y, sample_weight, fit_args, X_val, y_val,
                                 sample_weight_val, val_args);
        },
        "curr_perf"_a, "to_col"_a, "X"_a, "y"_a, "sample_weight"_a, "fit_args"_a, "X_val"_a, "y_val"_a,
        "sample_weight_val"_a, "val_args"_a,
        "Performance of the model of X's columns (to_col taken out), or None when a check fails.");
    cls.def(
        "_add_var",
        [](py::object self, py::object curr_perf, py::object in_vars, py::object out_vars, py::object X, py::object y,
           py::object sample_weight, py::object fit_args, py::object X_val, py::object y_val,
           py::object sample_weight_val, py::object val_args) {
            Best best;
            for (py::handle v : out_vars) {
                py::list cols = list_copy(in_vars);
                cols.append(v);
                py::object perf = self.attr("_add_one_var")(curr_perf, X.attr("__getitem__")(cols), y, sample_weight,
                                                            fit_args, X_val.attr("__getitem__")(cols), y_val,
                                                            sample_weight_val, val_args);
                best.offer(py::reinterpret_borrow<py::object>(v), perf);
            }
            return best.result();
        },
        "curr_perf"_a, "in_vars"_a, "out_vars"_a, "X"_a, "y"_a, "sample_weight"_a, "fit_args"_a, "X_val"_a, "y_val"_a,
        "sample_weight_val"_a, "val_args"_a,
        "(variable, performance) of the best admissible addition, the later one on ties; (None, None) if none.");
    cls.def(
        "_rm_var",
        [](py::object self, py::object curr_perf, py::object X, py::object y, py::object sample_weight,
           py::object fit_args, py::object X_val, py::object y_val, py::object sample_weight_val, py::object val_args) {
            py::list columns = column_list(X);
            py::list forced = py::list(self.attr("user_save_cols"));
            Best best;
            for (py::handle v : columns) {
                if (listed(forced, v)) continue;
                py::list cols;
                for (py::handle c : columns)
                    if (!c.equal(v)) cols.append(c);
                py::object perf = self.attr("_rm_one_var")(curr_perf, v, X.attr("__getitem__")(cols), y,
                                                           sample_weight, fit_args, X_val.attr("__getitem__")(cols),
                                                           y_val, sample_weight_val, val_args);
                best.offer(py::reinterpret_borrow<py::object>(v), perf);
            }
            return best.result();
        },
        "curr_perf"_a, "X"_a, "y"_a, "sample_weight"_a, "fit_args"_a, "X_val"_a, "y_val"_a, "sample_weight_val"_a,
        "val_args"_a,
        "(variable, performance) of the best admissible removal of a non-forced variable; (None, None) if none.");
}

}  // namespace velka::lumivar
