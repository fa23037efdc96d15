// What a stepwise fit prepares before its first round: the completed sign
// constraints, the completed group limits, and the forced variables with the
// rules they alone already break.
//
// The sign map and the group limits are completed on copies: the dictionary
// the caller handed in, or the class default, keeps its content.
#include "host/catalogue.hpp"
#include "host/checks.hpp"
#include "host/notes.hpp"
#include "host/pyutil.hpp"
#include "Lumivar/fit.hpp"

#include <limits>

namespace velka::lumivar {

using namespace pybind11::literals;

namespace {

// Sorts the variables by required sign. With coef_sign {"age": "+"}, default "-" and the columns
// age and income, coef_pos becomes [age] and coef_neg [income]. Both lists are put on self while
// still empty and filled in place, which works because the attributes refer to the same list
// objects.
void get_coef_pos_neg(py::object self, py::object cols) {
    py::list pos, neg;
    self.attr("coef_pos") = pos;
    self.attr("coef_neg") = neg;
    py::object given = self.attr("coef_sign");
    // No sign map at all means no constraint.
    py::dict signs = given.is_none() ? py::dict() : dict_copy(given);
    self.attr("coef_sign") = signs;
    py::object fallback = self.attr("default_coef_sign");
    if (!fallback.is_none())
        for (py::handle name : cols)
            if (!signs.contains(name)) signs[name] = fallback;
    // Goes over the whole map and not just cols, so a sign given for another name is listed too. A
    // name with neither code is left unconstrained.
    for (auto [name, code] : signs) {
        if (code.equal(py::str("+"))) pos.append(name);
        else if (code.equal(py::str("-"))) neg.append(name);
    }
}

// Does nothing without a group format, since gsplit and gindex are then not set. Otherwise the
// limits are replaced by a copy even when there is no default, because save_cols_conflict later
// raises limits in place.
void update_cnt_in_group(py::object self, py::object cols) {
    if (self.attr("X_group_format").is_none()) return;
    py::dict limits = dict_copy(self.attr("cnt_in_group"));
    self.attr("cnt_in_group") = limits;
    py::object fallback = self.attr("default_cnt_in_group");
    if (fallback.is_none()) return;
    py::object parse = lv("parse_x_group");
    for (py::handle name : cols) {
        py::object g = parse(name, self.attr("gsplit"), self.attr("gindex"));
        // A limit given for a group wins over the default, and a column for which parse gives None
        // gets no limit at all.
        if (!g.is_none() && !limits.contains(g)) limits[g] = fallback;
    }
}

// Records what the forced variables break on their own. It reads coef_sign and cnt_in_group from
// self, so get_coef_pos_neg and update_cnt_in_group must run first. The fit, the VIF table and the
// column order all come from X, which therefore has to hold just the forced variables.
py::tuple save_cols_conflict(py::object self, py::object X, py::object y, py::object sample_weight,
                             py::object fit_args, py::object X_val, py::object y_val, py::object sample_weight_val,
                             py::object val_args) {
    // Fresh lists are set before the early return, so nothing from an earlier fit remains when no
    // variable is forced.
    py::list vif_cols, pvalue_cols, sign_cols;
    self.attr("given_large_vif_cols") = vif_cols;
    self.attr("given_large_pvalue_cols") = pvalue_cols;
    self.attr("coef_incorret_cols") = sign_cols;
    py::object forced = self.attr("user_save_cols");
    // With nothing forced the selection starts from an empty model, and minus infinity lets any
    // finite performance count as an improvement.
    if (py::len(forced) == 0) return py::make_tuple(py::list(), -std::numeric_limits<double>::infinity());

    py::object estimator = host::with_note(
        [&]() {
            py::object est = self.attr("_fit")(X, y, sample_weight, fit_args);
            py::object vif_max = self.attr("vif_max");
            if (!vif_max.is_none()) {
                py::object table = lv("VIF")(X);
                // Factors are rounded before the comparison: with a limit of 3, a factor of
                // 3.00004 becomes 3.0 and passes, while 3.00006 becomes 3.0001 and is listed.
                py::object factors = table[py::str("VIF Factor")].attr("round")(4);
                for (auto [name, value] : py::dict(factors.attr("to_dict")()))
                    if (py::bool_(value > vif_max)) vif_cols.append(name);
                // the VIF table comes largest first; keep the order of the forced variables
                py::list ordered;
                for (py::handle name : X.attr("columns"))
                    if (vif_cols.attr("__contains__")(name).cast<bool>()) ordered.append(name);
                // Emptied and refilled in place because given_large_vif_cols on self is this same
                // list; rebinding the local variable would leave the attribute in the table's
                // order.
                vif_cols.attr("clear")();
                vif_cols.attr("extend")(ordered);
            }
            py::object pvalue_max = self.attr("pvalue_max");
            if (!pvalue_max.is_none()) {
                py::object pvalues = est.attr("pvalues");
                for (auto [name, value] : py::dict(pvalues.attr("to_dict")()))
                    if (!py::str(name).equal(py::str("const")) && py::bool_(value > pvalue_max))
                        pvalue_cols.append(name);
            }
            py::object signs = self.attr("coef_sign");
            if (!signs.is_none() && py::len(signs) > 0) {
                py::object params = est.attr("params");
                for (auto [name, value] : py::dict(params.attr("to_dict")())) {
                    py::object code = signs.attr("get")(name);
                    if (code.is_none()) continue;
                    const double coef = value.cast<double>();
                    // A coefficient of exactly 0 breaks neither sign.
                    if ((code.equal(py::str("+")) && coef < 0) || (code.equal(py::str("-")) && coef > 0))
                        sign_cols.append(name);
                }
            }
            py::object limits = self.attr("cnt_in_group");
            if (!self.attr("X_group_format").is_none() && py::len(limits) > 0) {
                py::object parse = lv("parse_x_group");
                py::dict counts;
                for (py::handle name : forced) {
                    py::object g = parse(name, self.attr("gsplit"), self.attr("gindex"));
                    if (g.is_none() || !limits.attr("__contains__")(g).cast<bool>()) continue;
                    py::int_ n = counts.contains(g) ? py::int_(counts[g].cast<long>() + 1) : py::int_(1);
                    counts[g] = n;
                    // Raises the limit to the number of forced variables, so that they do not
                    // break it themselves. With a limit of 1 and three forced variables of one
                    // group, the count goes 1, 2, 3 and the limit ends at 3. A limit that is
                    // already large enough stays.
                    if (py::bool_(n > limits[g])) limits[g] = n;
                }
            }
            return est;
        },
        [&]() { return host::glosso_format("1083", py::make_tuple(forced)); });
    py::object perf = self.attr("_perf")(estimator, X_val, y_val, sample_weight_val, val_args);
    // The variables are returned as a new list, so a caller that adds or removes names does not
    // alter user_save_cols.
    return py::make_tuple(list_copy(forced), perf);
}

}  // namespace

// Maps the event value to 1 and the unevent value to 0: with event "bad" and unevent "good", the
// series bad, good becomes 1, 0. Any other value is refused, and so is NaN, which equals neither.
// what opens the error message, to tell which target was at fault.
py::object recode_target(py::object y, py::object y_label, const char* what) {
    if (y_label.is_none()) return y;
    py::object event = y_label[py::str("event")];
    py::object unevent = y_label[py::str("unevent")];
    py::object is_event = y.attr("eq")(event);
    py::object is_unevent = y.attr("eq")(unevent);
    py::object other = (is_event | is_unevent).attr("__invert__")();
    if (other.attr("any")().cast<bool>()) {
        // Distinct values are collected first and then cut to ten, which keeps the message short
        // however many rows are wrong.
        py::list values = lv("pd").attr("unique")(y.attr("__getitem__")(other)).attr("tolist")();
        throw py::value_error(std::string(what) + ": " +
                              host::glosso_format("1179", py::make_tuple(values[py::slice(0, 10, 1)], event, unevent))
                                  .cast<std::string>());
    }
    return is_event.attr("astype")("int64");
}

// What fit is handed, refused by name before any model is fitted: statsmodels
// and the native fit would only say that some value could not be converted,
// or fail in the middle of the rounds without naming the argument.
py::object numeric_features(const py::object& X, const py::object& names, const char* setting, bool every_column) {
    // Names are checked before values, so a misspelt variable is reported under its setting. With
    // every_column the second check gets None in place of the names.
    host::refuse_unknown_columns(X, names, setting, "X");
    return host::numeric_features(X, "X", every_column ? py::none() : names);
}

py::object numeric_target(const py::object& self, const py::object& y, const py::object& weights, const char* y_what,
                          const char* w_what) {
    // The flag tells whether self is a LinearReg, subclasses included, so the target is checked
    // for the kind of model being fitted.
    return host::numeric_model_target(y, weights, py::isinstance(self, lv("LinearReg")), y_what, w_what);
}

void register_setup(py::module_& m) {
    auto cls = py::reinterpret_borrow<py::class_<Regression>>(m.attr("_Regression"));
    cls.def("_get_coef_pos_neg", &get_coef_pos_neg, "cols"_a,
            "Complete a copy of coef_sign with default_coef_sign for cols; set coef_pos and coef_neg.");
    cls.def("_update_cnt_in_group", &update_cnt_in_group, "cols"_a,
            "Complete a copy of cnt_in_group with default_cnt_in_group for the groups of cols.");
    cls.def("_save_cols_conflict", &save_cols_conflict, "X"_a, "y"_a, "sample_weight"_a, "fit_args"_a, "X_val"_a,
            "y_val"_a, "sample_weight_val"_a, "val_args"_a,
            "Fit the forced variables alone: exemption lists, raised group limits; (in_vars, performance).");
}

}  // namespace velka::lumivar
