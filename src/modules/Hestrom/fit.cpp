// The stepwise fit: set-up, the fixed-list path, the forced-variable checks
// and the rounds. A round adds the best admitted variable, then removes the
// best admitted one, prints its progress and keeps a record; it ends the
// rounds by one of eight stops. Every change must beat the current
// performance, but performances measured on different fits of one model need
// not agree to the last bit: a change that would bring back a model (set of
// variables) the rounds have held ends them, so they always end. Ties go to the candidate latest in order:
// the reports are sorted stably by performance and the last one is taken.
//
// With more than one core the candidates of every step go to one pool that
// lives for the whole fit; the estimator does not change between steps once
// the set-up is done, so a worker's copy is the estimator of every step. With
// one core the calling process is the one worker, and its numeric libraries
// run one thread while the fit lasts, as a pool worker's do.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "Hestrom/hestrom.hpp"
#include "Hestrom/judges.hpp"
#include "core/float_text.hpp"
#include "host/pool.hpp"
#include "host/catalogue.hpp"
#include "host/held_models.hpp"
#include "host/notes.hpp"
#include "host/pyutil.hpp"

namespace velka::hestrom {

namespace {

using namespace pybind11::literals;

// The fit's correlation table and rank test live as long as the fit.
class FitCaches {
public:
    explicit FitCaches(py::object self) : self_(std::move(self)) {
        build_corr_cache(self_);
        build_rank_cache(self_);
    }
    FitCaches(const FitCaches&) = delete;
    FitCaches& operator=(const FitCaches&) = delete;
    ~FitCaches() {
        clear_corr_cache(self_);
        clear_rank_cache(self_);
    }

private:
    py::object self_;
};

// Construction resolved n_core; this sees a value set on the estimator afterwards.
int process_count(const py::object& n_core) {
    if (!PyBool_Check(n_core.ptr()) && PyNumber_Check(n_core.ptr())) {
        const double v = py::float_(n_core).cast<double>();
        if (v >= 1 && v <= kMaxProcesses && v == std::floor(v)) return static_cast<int>(v);
    }
    throw py::value_error("n_core " + host::repr_text(n_core) + " is no number of processes the fit can start; " +
                          "expected a whole number from 1 to " + std::to_string(kMaxProcesses));
}

// The report of highest performance, the latest among equals.
py::object best(const py::list& reports, int perf_at) {
    py::object chosen;
    double top = -std::numeric_limits<double>::infinity();
    for (py::handle report : reports) {
        const double perf = py::float_(report[py::int_(perf_at)]).cast<double>();
        if (!chosen || perf >= top) {
            chosen = py::reinterpret_borrow<py::object>(report);
            top = perf;
        }
    }
    return chosen;
}

std::string perf_text(const py::object& measure, double current_perf) {
    const bool criterion = measure.equal(py::str("aic")) || measure.equal(py::str("bic"));
    return py::str(measure).cast<std::string>() + " = " + core::float_text(criterion ? -current_perf : current_perf);
}

// Forced variables: their own model says which of them are already in breach,
// so that only a breach a candidate causes blocks it.
void examine_forced(const py::object& self) {
    py::object forced = self.attr("user_save_cols");
    host::with_note(
        [&] {
            py::object clf = regression(self, forced);
            py::object vif_max = self.attr("vif_max");
            if (!vif_max.is_none()) {
                const double most = limit_value(vif_max, "vif_max");
                py::object table = hestrom_name("VIF")(self.attr("X")[as_list(forced)]);
                py::list names = table.attr("index").attr("tolist")();
                py::list factors = table["VIF Factor"].attr("tolist")();
                py::list listed = self.attr("given_large_vif_cols");
                for (std::size_t i = 0; i < names.size(); ++i)
                    if (factors[i].cast<double>() > most) listed.append(names[i]);
            }
            py::object pvalue_max = self.attr("pvalue_max");
            if (!pvalue_max.is_none()) {
                const double most = limit_value(pvalue_max, "pvalue_max");
                py::object pvalues = clf.attr("pvalues");
                py::list listed = self.attr("given_large_pvalue_cols");
                for (auto item : pvalues.attr("items")()) {
                    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
                    if (py::object(pair[0]).equal(py::str("const"))) continue;
                    if (pair[1].cast<double>() > most) listed.append(pair[0]);
                }
            }
            py::object coef_sign = self.attr("coef_sign");
            if (!coef_sign.is_none() && py::len(coef_sign) > 0) {
                py::list listed = self.attr("coef_incorret_cols");
                for (auto item : clf.attr("params").attr("items")()) {
                    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
                    py::object sign = coef_sign.attr("get")(pair[0]);
                    if (sign.is_none()) continue;
                    const double value = pair[1].cast<double>();
                    if ((sign.equal(py::str("+")) && value < 0) || (sign.equal(py::str("-")) && value > 0))
                        listed.append(pair[0]);
                }
            }
        },
        [&] { return py::object(text("1083", py::make_tuple(as_list(forced)))); });
}

// Every model of the fit would learn nothing from these rows; statsmodels
// would only warn, and the rounds end with no variable as if none helped.
void refuse_empty_evidence(const py::object& self) {
    py::module_ np = py::module_::import("numpy");
    py::object y = self.attr("y");
    py::object fit_weight = self.attr("fit_weight");
    py::object weights = fit_weight.is_none() ? np.attr("ones")(py::len(y))
                                              : np.attr("asarray")(fit_weight, "dtype"_a = "float64");
    if (!fit_weight.is_none() && !(np.attr("nansum")(weights).cast<double>() > 0))
        throw py::value_error("fit_weight is 0 on every training row: there are no rows to fit the models on");
    if (!py::isinstance(self, hestrom_name("LogisticReg"))) return;
    for (int cls : {1, 0}) {
        py::object rows = np.attr("asarray")(y.attr("eq")(cls), "dtype"_a = "bool");
        if (np.attr("nansum")(weights[rows]).cast<double>() > 0) continue;
        throw py::value_error(std::string("the training target y holds no ") + (cls == 1 ? "event" : "non-event") +
                              " (" + std::to_string(cls) + ")" + (fit_weight.is_none() ? "" : " of positive fit_weight") +
                              ": a logistic model needs rows of both classes");
    }
}

py::tuple fit(py::object self) {
    refuse_bad_data(self);
    refuse_empty_evidence(self);
    long long c = 0;
    py::list in_vars, records;
    double current_perf = -std::numeric_limits<double>::infinity();
    self.attr("given_large_vif_cols") = py::list();
    self.attr("given_large_pvalue_cols") = py::list();
    self.attr("coef_incorret_cols") = py::list();

    // No step has more candidates than the columns outside the forced ones:
    // workers beyond that would only start, copy the data and wait.
    const int processes = std::min<int>(process_count(self.attr("n_core")), std::max<int>(
        1, static_cast<int>(py::len(outside(self.attr("X"), as_list(self.attr("user_save_cols")))))));
    std::optional<host::OneThread> one_thread;
    if (processes == 1) one_thread.emplace();

    py::object user_set_cols = self.attr("user_set_cols");
    py::object forced = self.attr("user_save_cols");
    Judges judges(self, processes);
    if (!is_empty_list(user_set_cols)) {
        host::refuse_singular_set("user_set_cols", self.attr("X"), user_set_cols, self.attr("fit_weight"));
        for (py::handle v : user_set_cols) in_vars.append(v);
        py::dict record;
        record[text("Round")] = 1;
        record[text("Description of the round")] = text("0082");
        records.append(record);
        return finish(self, in_vars, records, py::float_(current_perf), judges);
    }
    if (!is_empty_list(forced)) {
        host::refuse_singular_set("user_save_cols", self.attr("X"), forced, self.attr("fit_weight"));
        examine_forced(self);
        for (py::handle v : forced) in_vars.append(v);
    }

    FitCaches caches(self);
    py::object X = self.attr("X");
    py::object measure = self.attr("measure");
    const double iter_num = limit_value(self.attr("iter_num"), "iter_num");
    py::str description = text("Description of the round");

    // The models held, each once its performance was measured: the forced
    // variables' start is measured by no round.
    host::HeldModels held;

    while (true) {
        py::dict record;
        ++c;
        record[text("Round")] = c;
        py::tuple round_no = py::make_tuple(c);
        auto stop = [&](const char* printed, const char* described) {
            say(printed, round_no);
            record[description] = text(described);
            records.append(record);
        };

        if (static_cast<double>(in_vars.size()) > iter_num) {
            stop("0084", "0085");
            break;
        }
        py::list out_vars = outside(X, in_vars);
        if (out_vars.empty()) {
            stop("0086", "0087");
            break;
        }

        py::object added = best(judges.run("_add_var", out_vars, in_vars, py::float_(current_perf)), 2);
        py::object add_var = added[py::int_(0)];
        if (!add_var.is_none() && held.held_before(in_vars, add_var, true)) {
            stop("0111", "0112");
            break;
        }
        if (!add_var.is_none()) {
            say("0088", py::make_tuple(c, add_var));
            record[text("0089")] = add_var;
            in_vars.append(add_var);
            held.hold(in_vars);
            current_perf = py::float_(added[py::int_(2)]).cast<double>();
        }
        if (in_vars.empty()) {
            stop("0092", "0093");
            break;
        }

        py::object removed = best(judges.run("_rm_var", in_vars, in_vars, py::float_(current_perf)), 1);
        py::object rm_var = removed[py::int_(0)];
        const bool returns = !rm_var.is_none() && held.held_before(in_vars, rm_var, false);
        if (returns && add_var.is_none()) {
            stop("0111", "0112");
            break;
        }
        if (!rm_var.is_none() && !returns) {
            record[text("0091")] = rm_var;
            say("0094", py::make_tuple(c, rm_var));
            in_vars.attr("remove")(rm_var);
            held.hold(in_vars);
            // The emptied model is the final one: its reasons are judged against its own performance.
            current_perf = py::float_(removed[py::int_(1)]).cast<double>();
            if (in_vars.empty()) {
                stop("0095", "0096");
                break;
            }
        }
        if (add_var.is_none() && rm_var.is_none()) {
            stop("0097", "0098");
            break;
        }

        py::str perf = py::str(perf_text(measure, current_perf));
        record[text("0099")] = perf;
        say("0100", py::make_tuple(c, perf));
        say("0101", py::make_tuple(c, py::list(in_vars)));
        record[text("0102")] = py::str(",").attr("join")(in_vars);

        if (returns) {
            stop("0111", "0112");
            break;
        }
        const long long n = static_cast<long long>(in_vars.size());
        if (static_cast<double>(n) == iter_num) {
            stop("0103", "0104");
            break;
        }
        if (outside(X, in_vars).empty()) {
            stop("0105", "0106");
            break;
        }
        py::str ended = text("0107", py::make_tuple(c, n));
        host::print_text(ended);
        record[description] = ended;
        records.append(record);
    }
    return finish(self, in_vars, records, py::float_(current_perf), judges);
}

}  // namespace

void register_fit(py::module_& m) {
    auto base = py::reinterpret_borrow<py::class_<Regression>>(m.attr("Regression"));
    base.def("fit", &fit);
    // False sends every candidate to the library's fit: the reference the native solver is held to.
    base.attr("_fast") = true;

    // Pool workers: the estimator arrives once, then every task names a method and its step's state.
    m.def("_serve", [](py::object estimator, py::object corr_table) {
        set_corr_cache(estimator, corr_table);
        build_rank_cache(estimator);
        py::module_::import("velka.Hestrom").attr("_served") = estimator;
    });
    m.def("_judge", [](const char* method, py::object candidate, py::object in_vars, py::object current_perf) {
        py::object estimator = py::module_::import("velka.Hestrom").attr("_served");
        return estimator.attr(method)(py::make_tuple(candidate, py::make_tuple(in_vars, current_perf)));
    });
}

}  // namespace velka::hestrom
