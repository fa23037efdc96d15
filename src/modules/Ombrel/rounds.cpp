// The rounds to the closest model. Each round rebuilds the synthetic set with
// the previous round's model, runs the binning, filter and model steps on it,
// and measures the new model against the best one so far (Dorvin's `diff`,
// rounded to 4 decimals). A round improves when its distance is strictly
// below the best; NaN never is. Two rounds in a row without improvement end
// the loop, so a run has at least three rounds when the first one improves.
//
// The best round is kept as a deep copy of every attribute and installed
// whole at the end: the card, the report and the saved results describe it.
// A run in which no round improves has nothing to install: it stops with an
// error and saves nothing.
#include <cmath>
#include <string>

#include "Ombrel/ombrel.hpp"
#include "host/catalogue.hpp"

namespace velka::ombrel {

namespace {

using namespace pybind11::literals;

constexpr const char* kRoundSteps[] = {"_syn_reject_train", "do_freq_bins",  "do_fore_filter", "do_mono_suggest",
                                       "do_optim_bins",     "do_woe",        "do_filter",      "do_model"};

// The real applicants, training rows first; built once per run.
py::object applicants(py::handle self) {
    py::object base_feas = self.attr("base_feas");
    py::list parts;
    parts.append(self.attr("_get_Xyw")(kModelData, self.attr("train_data_name"), base_feas)[py::int_(0)]);
    parts.append(self.attr("_get_Xyw")(kRejData, self.attr("reject_train_data_name"), base_feas)[py::int_(0)]);
    return bound("pd").attr("concat")(parts, "sort"_a = false);
}

py::object woe_of(py::handle self, const py::object& X, const py::object& stats) {
    py::dict chosen;
    py::object cols = X.attr("columns");
    for (auto [v, table] : py::dict(stats))
        if (cols.attr("__contains__")(v).cast<bool>()) chosen[v] = table;
    py::list args;
    args.append(X);
    args.append(chosen);
    args.append(false);
    return call_single_or_pool(self, "trans_woe_value", "trans_woe_value_mp", args);
}

}  // namespace

void start(py::object self) {
    double best = INFINITY;
    int without_gain = 1;
    py::object X = applicants(self);
    py::object snapshot = py::none();
    int best_round = 0;
    py::object round_half_even = bound("np").attr("round");
    for (int round = 1;; ++round) {
        for (const char* step : kRoundSteps) self.attr(step)();
        // Each model predicts on the WOE values of its own bins: the new model's coefficients mean
        // nothing on the previous round's bins, which may not even hold its variables.
        py::object X_new = woe_of(self, X, syn_optbins_stat(self));
        py::object X_best = woe_of(self, X, self.attr("rej_optbins_stat_train"));
        py::object distance = bound("diff")(self.attr("rej_clf"), self.attr("clf"), X_best, X_new);
        const double d = round_half_even(py::float_(distance), 4).cast<double>();
        host::print_text(host::glosso_format("0167", py::make_tuple(round, py::float_(d))));
        if (d < best) {
            best = d;
            self.attr("rej_clf") = self.attr("clf");
            self.attr("rej_optbins_stat_train") = syn_optbins_stat(self);
            snapshot = bound("copy").attr("deepcopy")(self.attr("__dict__"));
            best_round = round;
            without_gain = 1;
        } else if (++without_gain > 2) {
            break;
        }
        self.attr("last_clf") = self.attr("clf");
        self.attr("last_optbins_stat_train") = syn_optbins_stat(self);
    }
    if (snapshot.is_none())
        throw py::value_error(
            "reject inference found no round whose model distance is a number below +infinity, so there is no "
            "best round to keep; nothing was saved. Check that the model of every round predicts finite "
            "probabilities on the real applicants.");
    py::dict attrs = self.attr("__dict__");
    attrs.attr("clear")();
    attrs.attr("update")(snapshot);
    host::print_text(host::glosso_format("0168", py::make_tuple(best_round, py::float_(best))));
    self.attr("do_card")();
    self.attr("do_report")();
    self.attr("do_dump")();
}

}  // namespace velka::ombrel
