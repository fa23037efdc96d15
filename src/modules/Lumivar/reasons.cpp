// Why each left-out variable stayed out, and the fit of a fixed variable set.
//
// A left-out variable is put in front of the final model's variables and the
// model is checked with every check; each failed check gives one reason, in
// the order performance, p-value, sign, group, VIF, correlation.
#include "host/catalogue.hpp"
#include "host/notes.hpp"
#include "Lumivar/fit.hpp"

namespace velka::lumivar {

using namespace pybind11::literals;

// Turns the result of _check into texts. A key that is absent from dcheck gives no reason, so a
// check that was not made never counts as failed. curr_perf is the performance of the model
// without the extra variable.
py::list reasons_of(py::object self, const py::dict& dcheck, py::object curr_perf) {
    py::list reasons;
    auto failed = [&](const char* key) { return dcheck.contains(key) && is_false(dcheck[key]); };
    py::object measure = self.attr("measure");
    if (failed("check_perf")) {
        py::object perf = dcheck["perf"];
        // For aic and bic the performance is carried with its sign flipped, so that larger is
        // better as with the other measures. Both values are negated back for the text: a perf of
        // -210.5 is shown as 210.5.
        if (measure.equal(py::str("aic")) || measure.equal(py::str("bic")))
            reasons.append(host::glosso_format("0076", py::make_tuple(measure, -perf, -curr_perf)));
        else
            reasons.append(host::glosso_format("0077", py::make_tuple(measure, perf, curr_perf)));
    }
    if (failed("check_pvalue")) reasons.append(host::glosso_format("0080", py::make_tuple(self.attr("pvalue_max"))));
    if (failed("check_sign")) reasons.append(host::glosso_text("0081"));
    if (failed("check_group")) reasons.append(host::glosso_text("0154"));
    if (failed("check_vif"))
        reasons.append(host::glosso_format("0078", py::make_tuple(dcheck["vif_max"], self.attr("vif_max"))));
    if (failed("check_corr"))
        reasons.append(host::glosso_format("0079", py::make_tuple(dcheck["corr_max"], self.attr("corr_max"))));
    // A variable that fails no check still gets one text, so the list is never empty.
    if (py::len(reasons) == 0) reasons.append(host::glosso_text("0140"));
    return reasons;
}

// Wraps the text in a list, the same shape reasons_of returns, so callers need not tell a model
// that could not be fitted from one that failed its checks.
py::list cannot_enter_reasons(const char* why) {
    py::list reasons;
    reasons.append(host::glosso_text(why));
    return reasons;
}

namespace {

// Refits the model with to_col added, then has _check compare it with curr_perf. The fit uses X, y
// and their weights, while the check takes the validation target and weights.
py::list del_one_reasons(py::object self, py::object curr_perf, py::object to_col, py::object in_vars, py::object X,
                         py::object y, py::object sample_weight, py::object fit_args, py::object X_val,
                         py::object y_val, py::object sample_weight_val, py::object val_args) {
    // X and X_val are cut with the same list, so their columns agree in order. With to_col c and
    // in_vars a and b, both become c, a, b.
    py::list cols;
    cols.append(to_col);
    for (py::handle v : in_vars) cols.append(v);
    py::object X1 = X.attr("__getitem__")(cols);
    py::object X_val1 = X_val.attr("__getitem__")(cols);
    return host::with_note(
        [&]() {
            Fitted fitted = fitted_or_none(self, X1, y, sample_weight, fit_args);
            // Without an estimator there is nothing to check, so the text named by fitted.why
            // becomes the only reason.
            if (fitted.estimator.is_none()) return cannot_enter_reasons(fitted.why);
            py::object estimator = fitted.estimator;
            py::dict dcheck =
                self.attr("_check")(curr_perf, estimator, X1, X_val1, y_val, sample_weight_val, val_args, true);
            return reasons_of(self, dcheck, curr_perf);
        },
        [&]() { return host::glosso_format("0110", py::make_tuple(to_col, in_vars)); });
}

}  // namespace

void register_reasons(py::module_& m) {
    // Reopens the class already bound to m instead of declaring it again; methods added here also
    // reach LogisticReg and LinearReg through inheritance.
    auto cls = py::reinterpret_borrow<py::class_<Regression>>(m.attr("_Regression"));

    cls.def("_del_one_reasons", &del_one_reasons, "curr_perf"_a, "to_col"_a, "in_vars"_a, "X"_a, "y"_a,
            "sample_weight"_a, "fit_args"_a, "X_val"_a, "y_val"_a, "sample_weight_val"_a, "val_args"_a,
            "Reason texts of one left-out variable: one per check its model with in_vars fails.");
    cls.def(
        "_del_reasons",
        [](py::object self, py::object curr_perf, py::object in_vars, py::object X, py::object y,
           py::object sample_weight, py::object fit_args, py::object X_val, py::object y_val,
           py::object sample_weight_val, py::object val_args) {
            py::dict out;
            // A list of its own makes the membership test work for whatever iterable in_vars is;
            // names are compared with Python equality.
            py::list model(in_vars);
            for (py::handle v : X.attr("columns")) {
                if (model.attr("__contains__")(v).cast<bool>()) continue;
                // Called through the Python attribute, so an override in a subclass takes effect.
                // Each column outside the model costs one call and its refit: 40 columns with 10
                // in the model make 30 calls.
                out[v] = self.attr("_del_one_reasons")(curr_perf, v, in_vars, X, y, sample_weight, fit_args, X_val,
                                                       y_val, sample_weight_val, val_args);
            }
            return out;
        },
        "curr_perf"_a, "in_vars"_a, "X"_a, "y"_a, "sample_weight"_a, "fit_args"_a, "X_val"_a, "y_val"_a,
        "sample_weight_val"_a, "val_args"_a, "Variable -> reason texts, for every column of X outside in_vars.");
    cls.def(
        "_set_cols",
        [](py::object self, py::object X, py::object y, py::object sample_weight, py::object fit_args,
           py::object out_vars) {
            // No check and no selection happens here. in_vars is reported from user_set_cols while
            // both fits use X as it is, so X must already be cut to exactly those columns.
            py::object pd = lv("pd");
            py::dict record;
            record[host::glosso_text("Round")] = 1;
            record[host::glosso_text("Description of the round")] = host::glosso_text("0082");
            py::list records;
            records.append(record);
            py::object estimator = self.attr("_fit")(X, y, sample_weight, fit_args);
            // The second fit on the same data, with the last argument true, only supplies the
            // standardized coefficients for the summary; the estimator returned is the first one.
            py::object standardized = self.attr("_fit")(X, y, sample_weight, fit_args, true);
            py::object step_proc = pd.attr("DataFrame")(records).attr("set_index")(host::glosso_text("Round"));
            py::tuple summary = self.attr("_estimator_summ")(estimator, standardized);
            py::dict reasons;
            // Each left-out variable gets the same single text, in a list of its own, so the
            // values have the same shape as those of _del_reasons.
            for (py::handle v : out_vars) {
                py::list one;
                one.append(host::glosso_text("0108"));
                reasons[v] = one;
            }
            // The object dtype lets each cell hold a list, and keeps the dtype the same when
            // out_vars is empty.
            py::object del_reasons =
                pd.attr("Series")(reasons, "name"_a = host::glosso_text("0109"), "dtype"_a = "object");
            return py::make_tuple(self.attr("user_set_cols"), estimator, summary[0], summary[1], del_reasons,
                                  step_proc);
        },
        "X"_a, "y"_a, "sample_weight"_a, "fit_args"_a, "out_vars"_a,
        "The fit of the fixed variable set: (in_vars, estimator_, perf, coef, del_reasons, step_proc).");
}

}  // namespace velka::lumivar
