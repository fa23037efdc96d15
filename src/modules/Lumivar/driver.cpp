// The stepwise fit: set-up, the rounds with their stop rules and records,
// the final model, the deletion reasons and the summary.
//
// Each round adds the best admissible variable and then, after an addition,
// removes the best admissible non-forced one; every accepted change must beat
// the current performance strictly. Performances measured on different fits
// of one model need not agree to the last bit, so the rounds also keep every
// model (set of variables) they have held, and a change that would bring one
// back ends the selection: the loop ends whatever the numbers say. The rounds run on one design (class Design) unless the class's
// `_fast` is false, when they go through the table methods; both give the
// same models.
#include <limits>

#include "host/pool.hpp"
#include "host/catalogue.hpp"
#include "host/held_models.hpp"
#include "host/checks.hpp"
#include "host/design_rank.hpp"
#include "host/pyutil.hpp"
#include "host/rows.hpp"
#include "Lumivar/candidates.hpp"

namespace velka::lumivar {

using namespace pybind11::literals;

namespace {

using host::on_rows;

// The rounds' two searches and the reasons, through the table methods.
struct TableSearch {
    py::object self, X, y, w, fit_args, X_val, y_val, w_val, val_args;
    py::tuple add_var(py::object curr_perf, const py::list& in_vars, const py::list& out_vars) const {
        return self.attr("_add_var")(curr_perf, in_vars, out_vars, X, y, w, fit_args, X_val, y_val, w_val, val_args);
    }
    py::tuple rm_var(py::object curr_perf, const py::list& in_vars) const {
        return self.attr("_rm_var")(curr_perf, X.attr("__getitem__")(in_vars), y, w, fit_args,
                                    X_val.attr("__getitem__")(in_vars), y_val, w_val, val_args);
    }
    py::dict del_reasons(py::object curr_perf, const py::list& in_vars) const {
        return self.attr("_del_reasons")(curr_perf, in_vars, X, y, w, fit_args, X_val, y_val, w_val, val_args);
    }
};

// Numeric libraries on one thread while the fit runs: its products are tall
// and narrow (rows x model variables), where BLAS threads cost more than they
// give, and on a machine with fewer cores than it reports they slow every
// fit several times over.
using host::OneThread;

bool fast_path(py::object self) {
    if (!py::bool_(py::getattr(self, "_fast", py::bool_(true)))) return false;
    py::object fit = py::type::of(self).attr("_fit");
    py::module_ m = py::module_::import("velka.Lumivar");
    return fit.is(m.attr("LogisticReg").attr("_fit")) || fit.is(m.attr("LinearReg").attr("_fit"));
}

ModelKind kind_of(py::object self) {
    return py::isinstance(self, lv("LinearReg")) ? ModelKind::linear : ModelKind::logistic;
}

template <class Search>
py::object rounds(py::object self, const Search& search, py::object X, py::list in_vars, py::object curr_perf) {
    py::object glosso_round = host::glosso_text("Round");
    py::object description = host::glosso_text("Description of the round");
    py::object fea_cnt = self.attr("fea_cnt");
    py::object measure = self.attr("measure");
    const bool criterion = measure.equal(py::str("aic")) || measure.equal(py::str("bic"));
    py::list columns(X.attr("columns"));
    py::list records;
    long c = 0;
    // The models the rounds have held: the starting one only when its
    // performance was measured (the forced variables), since the first round
    // measures the empty model against minus infinity.
    host::HeldModels held;
    if (py::float_(curr_perf).cast<double>() > -std::numeric_limits<double>::infinity()) held.hold(in_vars);
    auto outside = [&]() {
        py::list out;
        for (py::handle col : columns)
            if (!in_vars.attr("__contains__")(col).cast<bool>()) out.append(col);
        return out;
    };
    for (;;) {
        py::dict record;
        ++c;
        record[glosso_round] = c;
        auto stop = [&](const char* printed, const char* recorded) {
            const auto n = py::len(in_vars);
            host::print_text(host::glosso_format(printed, py::make_tuple(c, n)));
            record[description] = host::glosso_format(recorded, py::make_tuple(n));
            records.append(record);
        };
        if (py::bool_(py::int_(py::len(in_vars)) >= fea_cnt)) {
            stop("0084", "0085");
            break;
        }
        py::list out_vars = outside();
        if (py::len(out_vars) == 0) {
            stop("0086", "0087");
            break;
        }
        py::tuple added = search.add_var(curr_perf, in_vars, out_vars);
        if (added[0].is_none()) {
            if (py::len(in_vars) == 0) stop("0092", "0093");
            else stop("0097", "0098");
            break;
        }
        if (held.held_before(in_vars, added[0], true)) {
            stop("0111", "0112");
            break;
        }
        in_vars.append(added[0]);
        held.hold(in_vars);
        curr_perf = added[1];
        host::print_text(host::glosso_format("0088", py::make_tuple(c, added[0])));
        record[host::glosso_text("0089")] = added[0];

        py::tuple removed = search.rm_var(curr_perf, in_vars);
        const bool returns = !removed[0].is_none() && held.held_before(in_vars, removed[0], false);
        if (!removed[0].is_none() && !returns) {
            in_vars.attr("remove")(removed[0]);
            held.hold(in_vars);
            curr_perf = removed[1];
            record[host::glosso_text("0091")] = removed[0];
            host::print_text(host::glosso_format("0094", py::make_tuple(c, removed[0])));
        }
        py::object shown = criterion ? py::object(-curr_perf) : curr_perf;
        py::str text(py::str(measure).cast<std::string>() + " = " + py::str(shown).cast<std::string>());
        record[host::glosso_text("0099")] = text;
        host::print_text(host::glosso_format("0100", py::make_tuple(c, text)));
        host::print_text(host::glosso_format("0101", py::make_tuple(c, in_vars)));
        record[host::glosso_text("0102")] = py::str(",").attr("join")(in_vars);

        if (returns) {
            stop("0111", "0112");
            break;
        }
        if (py::int_(py::len(in_vars)).equal(fea_cnt)) {
            stop("0103", "0104");
            break;
        }
        if (py::len(outside()) == 0) {
            stop("0105", "0106");
            break;
        }
        py::object text_end = host::glosso_format("0107", py::make_tuple(c, py::len(in_vars)));
        host::print_text(text_end);
        record[description] = text_end;
        records.append(record);
    }
    return lv("pd").attr("DataFrame")(records).attr("set_index")(glosso_round);
}

template <class Search>
void finish(py::object self, const Search& search, py::object step_proc, py::list in_vars, py::object X,
            py::object y, py::object w, py::object fit_args, py::object X_val, py::object y_val, py::object w_val,
            py::object val_args) {
    self.attr("step_proc") = step_proc;
    py::object X_in = X.attr("__getitem__")(in_vars);
    py::object estimator = self.attr("_fit")(X_in, y, w, fit_args, false);
    self.attr("estimator_") = estimator;
    py::object standardized = self.attr("_fit")(X_in, y, w, fit_args, true);
    self.attr("in_vars") = in_vars;
    py::object perf = self.attr("_perf")(estimator, X_val.attr("__getitem__")(in_vars), y_val, w_val, val_args);
    py::dict reasons = search.del_reasons(perf, in_vars);
    self.attr("del_reasons") =
        lv("pd").attr("Series")(reasons, "name"_a = host::glosso_text("0109"), "dtype"_a = "object");
    if (py::len(in_vars) == 0) host::say_why_empty(self.attr("del_reasons"));
    py::tuple summary = self.attr("_estimator_summ")(estimator, standardized);
    self.attr("perf") = summary[0];
    self.attr("coef") = summary[1];
}

void set_params(py::object self) {
    py::object params = self.attr("estimator_").attr("params");
    self.attr("intercept_") = params[py::str("const")];
    self.attr("coef_") = params.attr("iloc")[py::slice(1, static_cast<py::ssize_t>(py::len(params)), 1)];
}

py::object fit(py::object self, py::object X, py::object y, py::object sample_weight, py::object fit_args,
               py::object X_val, py::object y_val, py::object sample_weight_val, py::object val_args) {
    py::tuple shape = X.attr("shape");
    // An empty table is refused: a None in place of the model only fails later, far from its cause.
    if (shape[0].cast<long>() == 0 || shape[1].cast<long>() == 0)
        throw py::value_error(host::glosso_format("1178", shape).cast<std::string>());
    if (y.is_none()) throw py::value_error("y, the target of the rows of X, is required");
    py::object y_label = self.attr("y_label");
    y = recode_target(on_rows(y, X, "y"), y_label, "y");
    sample_weight = on_rows(sample_weight, X, "sample_weight");
    y = numeric_target(self, y, sample_weight, "y", "sample_weight");

    py::object set_cols = self.attr("user_set_cols");
    if (!set_cols.is_none() && py::len(set_cols) > 0) {
        py::list fixed(set_cols), out_vars;
        X = numeric_features(X, fixed, "user_set_cols", false);
        host::refuse_singular_set("user_set_cols", X, fixed, sample_weight);
        for (py::handle col : X.attr("columns"))
            if (!fixed.attr("__contains__")(col).cast<bool>()) out_vars.append(col);
        py::tuple result = self.attr("_set_cols")(X.attr("__getitem__")(fixed), y, sample_weight, fit_args, out_vars);
        const char* names[] = {"in_vars", "estimator_", "perf", "coef", "del_reasons", "step_proc"};
        for (std::size_t i = 0; i < 6; ++i) self.attr(names[i]) = result[i];
        set_params(self);
        self.attr("_report")();
        return self;
    }

    py::list forced(self.attr("user_save_cols"));
    X = numeric_features(X, forced, "user_save_cols", true);
    if (X_val.is_none()) {
        X_val = X;
        y_val = y;
    } else {
        if (y_val.is_none()) throw py::value_error("X_val was given without y_val, its target");
        y_val = recode_target(on_rows(y_val, X_val, "y_val"), y_label, "y_val");
        y_val = numeric_target(self, y_val, py::none(), "y_val", "");
        X_val = host::numeric_features(X_val, "X_val", X.attr("columns"));
    }
    // Training weights stand in for the validation weights only on the training rows.
    if (sample_weight_val.is_none()) {
        if (X_val.is(X) || X_val.attr("index").attr("equals")(X.attr("index")).cast<bool>())
            sample_weight_val = sample_weight;
    } else {
        sample_weight_val = on_rows(sample_weight_val, X_val, "sample_weight_val");
        host::refuse_bad_weights(sample_weight_val, "sample_weight_val");
    }

    OneThread one_thread;
    py::list columns(X.attr("columns"));
    self.attr("_get_coef_pos_neg")(columns);
    self.attr("_update_cnt_in_group")(columns);
    host::refuse_singular_set("user_save_cols", X, forced, sample_weight);
    py::tuple start = self.attr("_save_cols_conflict")(X.attr("__getitem__")(forced), y, sample_weight, fit_args,
                                                       X_val.attr("__getitem__")(forced), y_val, sample_weight_val,
                                                       val_args);
    py::list in_vars = start[0];
    py::object curr_perf = start[1];

    if (fast_path(self)) {
        Design design(self, kind_of(self), X, y, sample_weight, fit_args, X_val, y_val, sample_weight_val, val_args);
        py::object step_proc = rounds(self, design, X, in_vars, curr_perf);
        finish(self, design, step_proc, in_vars, X, y, sample_weight, fit_args, X_val, y_val, sample_weight_val,
               val_args);
    } else {
        TableSearch search{self, X, y, sample_weight, fit_args, X_val, y_val, sample_weight_val, val_args};
        py::object step_proc = rounds(self, search, X, in_vars, curr_perf);
        finish(self, search, step_proc, in_vars, X, y, sample_weight, fit_args, X_val, y_val, sample_weight_val,
               val_args);
    }
    set_params(self);
    self.attr("_report")();
    return self;
}

}  // namespace

void register_driver(py::module_& m) {
    auto cls = py::reinterpret_borrow<py::class_<Regression>>(m.attr("_Regression"));
    // False sends the rounds through the table methods, one candidate table at a time.
    cls.attr("_fast") = true;
    // Asked of an estimator no fit has completed on, a result says so instead
    // of naming a missing attribute.
    cls.def("__getattr__", [](py::object self, const std::string& name) -> py::object {
        static const char* const results[] = {"in_vars", "estimator_", "intercept_", "coef_",
                                              "perf",    "coef",       "del_reasons", "step_proc"};
        const std::string type = py::str(py::type::of(self).attr("__name__"));
        for (const char* result : results)
            if (name == result)
                throw py::attribute_error("this " + type + " is not fitted: " + name +
                                          " is set by fit(X, y); call fit first");
        throw py::attribute_error("'" + type + "' object has no attribute '" + name + "'");
    });
    cls.def("fit", &fit, "X"_a, "y"_a, "sample_weight"_a = py::none(), "fit_args"_a = py::dict(),
            "X_val"_a = py::none(), "y_val"_a = py::none(), "sample_weight_val"_a = py::none(),
            "val_args"_a = py::dict(),
            "Bidirectional stepwise selection (or the fit of user_set_cols); returns the estimator. An X "
            "without rows or columns is a ValueError.");
}

}  // namespace velka::lumivar
