// The synthetic training set of one round: the training rows with their
// observed targets (a row without one is left out), then every rejected
// applicant twice, as a non-event weighted by 1 - p and as an event weighted
// by p, p being the event probability the previous round's model gives it.
// The rows are numbered in that block order and then shuffled with numpy's
// global generator, so a caller who seeds it gets the same order again.
//
// Each stacked weight carries the name of its training part (the configured
// column when the training set has it, else the synthetic default), and the
// rejected parts take that same name: the steps then find one weight column
// under one name whichever data set held the configured column.
#include <array>

#include "Ombrel/ombrel.hpp"

namespace velka::ombrel {

namespace {

using namespace pybind11::literals;

constexpr std::array kSynWeightCols{kSynSampleWeightCol, kSynFitWeightCol, kSynMeasureWeightCol};

py::object ones(const py::object& index, const py::object& name) {
    return bound("pd").attr("Series")(1.0, "index"_a = index, "name"_a = name, "dtype"_a = "float64");
}

py::object stacked(const py::list& parts, const py::object& name) {
    return bound("pd").attr("concat")(parts, "ignore_index"_a = true).attr("rename")(name);
}

}  // namespace

void syn_reject_train(py::object self) {
    py::object pd = bound("pd");
    py::object np = bound("np");
    py::object base_feas = self.attr("base_feas");

    py::tuple train = self.attr("_get_Xyw")(kModelData, self.attr("train_data_name"), "cols"_a = base_feas);
    py::object train_X = train[0], train_y = train[1];
    if (train_y.is_none())
        throw py::value_error("the training set " + py::repr(self.attr("train_data_name")).cast<std::string>() +
                              " has no target column " + py::repr(self.attr("y")).cast<std::string>() +
                              ": reject inference needs the accepted applicants' outcomes");
    // A training row without an outcome counts nowhere, here as in every statistic.
    py::object known = train_y.attr("notna")();
    train_X = train_X[known];
    train_y = train_y[known];
    std::array<py::object, 3> train_w;
    for (std::size_t k = 0; k < 3; ++k)
        train_w[k] = train[k + 2].is_none() ? ones(train_y.attr("index"), py::str(kSynWeightCols[k]))
                                            : py::object(train[k + 2][known]);

    py::tuple rej = self.attr("_get_Xyw")(kRejData, self.attr("reject_train_data_name"), "cols"_a = base_feas);
    py::object rej_X = rej[0];
    std::array<py::object, 3> rej_w;
    for (std::size_t k = 0; k < 3; ++k) {
        py::object name = train_w[k].attr("name");
        rej_w[k] = rej[k + 2].is_none() ? ones(rej_X.attr("index"), name) : rej[k + 2].attr("rename")(name);
    }

    // Variables the rejected set lacks are left out rather than failing the transform.
    py::dict stats;
    py::object rej_cols = rej_X.attr("columns");
    for (auto [v, table] : py::dict(self.attr("last_optbins_stat_train")))
        if (rej_cols.attr("__contains__")(v).cast<bool>()) stats[v] = table;
    py::list woe_args;
    woe_args.append(rej_X);
    woe_args.append(stats);
    woe_args.append(false);
    py::object rej_woe = call_single_or_pool(self, "trans_woe_value", "trans_woe_value_mp", woe_args);
    py::object p = bound("predict_proba")(self.attr("last_clf").attr("estimator_"),
                                          rej_woe.attr("loc")[rej_X.attr("index")])
                       .attr("to_numpy")("dtype"_a = "float64");
    py::object q = py::float_(1.0) - p;

    const py::ssize_t n_rej = py::len(rej_X);
    py::object y_label = self.attr("y_label");
    py::object y_name = train_y.attr("name");
    py::list features;
    features.append(train_X);
    features.append(rej_X);
    features.append(rej_X.attr("copy")());
    py::object table = pd.attr("concat")(features, "ignore_index"_a = true, "sort"_a = false);
    py::list targets;
    targets.append(train_y);
    targets.append(pd.attr("Series")(py::list(py::make_tuple(y_label["unevent"])) * py::int_(n_rej)));
    targets.append(pd.attr("Series")(py::list(py::make_tuple(y_label["event"])) * py::int_(n_rej)));
    table[y_name] = stacked(targets, y_name);
    for (std::size_t k = 0; k < 3; ++k) {
        py::object name = train_w[k].attr("name");
        if (table.attr("columns").attr("__contains__")(name).cast<bool>()) continue;
        py::list parts;
        parts.append(train_w[k]);
        parts.append(rej_w[k] * q);
        parts.append(rej_w[k] * p);
        table[name] = stacked(parts, name);
    }
    py::object order = np.attr("random").attr("permutation")(py::len(table));
    self.attr("datas")[kRejData][kSynDataName] = table.attr("iloc")[order];
}

}  // namespace velka::ombrel
