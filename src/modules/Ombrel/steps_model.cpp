// The model of a round and, after the last round, its card.
//
// The stepwise logistic regression fits the synthetic set's WOE values with
// its fit weight and judges candidates with its measure weight (the synthetic
// columns unless weight columns are configured); its decisions become
// reasons beside the filters' ones. The card is the workflow's own card
// making, applied to the synthetic set's optimal-bins statistics.
#include <string>

#include "Ombrel/ombrel.hpp"
#include "host/catalogue.hpp"

namespace velka::ombrel {

namespace {

using namespace pybind11::literals;

py::object weight_column(py::handle self, const py::object& syn, const char* setting, const char* synthetic) {
    py::object col = self.attr(setting);
    return syn[col.is_none() ? py::object(py::str(synthetic)) : col];
}

}  // namespace

void do_model(py::object self) {
    py::object syn = self.attr("datas")[kRejData][kSynDataName];
    py::object y = syn[self.attr("y")];
    py::object X = self.attr("woes")[kRejData][kSynDataName].attr("loc")[y.attr("index")];
    py::object fit_weight = weight_column(self, syn, "fit_weight_col", kSynFitWeightCol);
    py::object measure_weight = weight_column(self, syn, "measure_weight_col", kSynMeasureWeightCol);
    py::object filtered = self.attr("filtered_cols");
    py::object used = self.attr("used_cols");
    py::list dropped;
    for (py::handle v : filtered) dropped.append(v);
    X = X.attr("drop")("columns"_a = dropped, "errors"_a = "ignore");

    // The regression takes its forced variables as a list; None means none.
    py::object estimator = py::module_::import("velka.Lumivar").attr("LogisticReg")(
        self.attr("y_label"), "user_save_cols"_a = self.attr("user_save"), "user_set_cols"_a = self.attr("user_set"),
        "measure"_a = self.attr("measure_index"), "measure_frac"_a = self.attr("measure_frac"),
        "pvalue_max"_a = self.attr("pvalue_max"), "vif_max"_a = self.attr("vif_max"),
        "corr_max"_a = self.attr("corr_max"), "coef_sign"_a = self.attr("coef_sign"),
        "default_coef_sign"_a = self.attr("default_coef_sign"), "X_group_format"_a = self.attr("X_group_format"),
        "cnt_in_group"_a = self.attr("cnt_in_group"), "default_cnt_in_group"_a = self.attr("default_cnt_in_group"),
        "fea_cnt"_a = self.attr("fea_cnt"), "results_save"_a = rej_path(self, "_reg_mstep.xlsx"));
    py::object clf = estimator.attr("fit")(X, y, "sample_weight"_a = fit_weight, "X_val"_a = py::none(),
                                           "y_val"_a = py::none(), "sample_weight_val"_a = measure_weight);
    // A round cannot go on without a model, nor score with a card of no variable.
    if (clf.is_none())
        throw py::value_error(
            host::glosso_format("1181", py::make_tuple(py::len(X), py::len(X.attr("columns")))).cast<std::string>());
    if (py::len(clf.attr("in_vars")) == 0)
        throw py::value_error(host::glosso_format("1182", py::int_(py::len(X.attr("columns")))).cast<std::string>());
    self.attr("clf") = clf;

    if (!has_entries(self.attr("user_set"))) {
        py::str left_out = host::glosso_text("2022");
        for (py::handle v : clf.attr("del_reasons").attr("index")) {
            if (filtered.attr("__contains__")(v).cast<bool>())
                filtered[v] = py::str("{}\n{}").format(filtered[v], left_out);
            else
                filtered[v] = left_out;
        }
    }
    py::str chosen = host::glosso_text("2023");
    for (py::handle v : clf.attr("in_vars"))
        if (!used.attr("__contains__")(v).cast<bool>()) used[v] = chosen;
}

void do_card(py::object self) {
    py::object make_card = py::module_::import("velka.Tessary").attr("make_card");
    py::object card = make_card(self.attr("base_points"), self.attr("base_event_rate"), self.attr("pdo"),
                                self.attr("clf"), syn_optbins_stat(self));
    self.attr("card") = card;
    save_rej(self, "_card.pkl", card);
}

}  // namespace velka::ombrel
