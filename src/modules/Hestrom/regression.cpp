// One model fit, the only place a model is built: the candidates of every
// round, the forced variables, the final model, its standardized refit and the
// explanation of every variable left out all come here through the estimator,
// so the class at hand decides the model. The two classes share the frame
// (select, standardize on request, add the constant, build, fit with the
// library's defaults, attach intercept_ and coef_) and differ in the model and
// the note a failure carries.
#include "Hestrom/hestrom.hpp"
#include "host/notes.hpp"

namespace velka::hestrom {

namespace {

using namespace pybind11::literals;

enum class Kind { logistic, linear };

bool truth(const py::object& value) {
    const int is = PyObject_IsTrue(value.ptr());
    if (is < 0) throw py::error_already_set();
    return is == 1;
}

py::object statsmodels_api() { return hestrom_name("sm"); }

py::object build_model(Kind kind, const py::object& self, const py::object& design) {
    py::object api = statsmodels_api();
    py::object y = self.attr("y");
    py::object weight = self.attr("fit_weight");
    if (kind == Kind::linear) {
        if (weight.is_none()) return api.attr("OLS")(y, design);
        return api.attr("WLS")(y, design, "weights"_a = weight);
    }
    py::dict args;
    args["family"] = hestrom_name("Binomial")("link"_a = hestrom_name("logit")());
    if (!weight.is_none()) args["freq_weights"] = weight;
    py::object extra = self.attr("kw_algorithm_class_args");
    if (!extra.is_none()) {
        for (auto item : py::dict(extra)) {
            if (args.contains(item.first))
                throw py::type_error("GLM() got multiple values for keyword argument " +
                                     py::repr(item.first).cast<std::string>() + " (from kw_algorithm_class_args)");
            args[item.first] = item.second;
        }
    }
    return hestrom_name("GLM")(y, design, **args);
}

py::object fit_one(Kind kind, const py::object& self, const py::object& in_vars, bool standardized) {
    py::list names = as_list(in_vars);
    return host::with_note(
        [&]() -> py::object {
            py::object table = self.attr("X")[names];
            // An empty table standardizes to itself: the refit of an empty model is the constant alone.
            if (standardized && py::len(names) > 0)
                table = table.attr("apply")(hestrom_name("stats").attr("zscore"));
            py::object design = statsmodels_api().attr("add_constant")(table);
            py::object clf = build_model(kind, self, design).attr("fit")();
            py::object params = clf.attr("params");
            // Beside a non-zero constant column add_constant adds none: that
            // column carries the intercept among the coefficients, and the
            // model has no term of its own for it.
            const bool with_const = with_constant(clf);
            clf.attr("intercept_") = py::list(py::make_tuple(with_const ? params[py::str("const")] : py::float_(0.0)));
            py::slice variables(py::int_(with_const ? 1 : 0), py::none(), py::none());
            clf.attr("coef_") = py::list(py::make_tuple(params.attr("iloc")[variables]));
            return clf;
        },
        [&] { return py::object(text(kind == Kind::logistic ? "1111" : "1112", py::make_tuple(names))); });
}

const char* kResultsDoc = R"(Fit one model on the columns `in_vars` of X (z-scores when `standardized`).

Returns the statsmodels results object with `intercept_` (a one-element list:
the constant) and `coef_` (a one-element list: the coefficients by variable).

fit() returns six results: (in_vars, clf_final, clf_perf, clf_coef, del_reason, step_proc):
  in_vars     the model variables, in model order;
  clf_final   the statsmodels results of the final model, with intercept_ and coef_;
  clf_perf    the model-information table of statsmodels' summary2();
  clf_coef    the coefficient table, its test and p-value columns relabelled, with a last
              column "Standardized Coefficients", every value rounded to 4 decimals;
  del_reason  a series: every variable left out -> the list of reasons it stayed out;
  step_proc   a table of the rounds, indexed by the round number.
)";

}  // namespace

py::object regression(const py::object& self, const py::object& in_vars, bool standardized) {
    return self.attr("_regression")(in_vars, standardized);
}

void register_regression(py::module_& m) {
    auto logistic = py::reinterpret_borrow<py::class_<LogisticReg, Regression>>(m.attr("LogisticReg"));
    logistic.def(
        "_regression",
        [](py::object self, py::object in_vars, py::object standardized) {
            return fit_one(Kind::logistic, self, in_vars, truth(standardized));
        },
        "in_vars"_a, "standardized"_a = false, kResultsDoc);
    auto linear = py::reinterpret_borrow<py::class_<LinearReg, Regression>>(m.attr("LinearReg"));
    linear.def(
        "_regression",
        [](py::object self, py::object in_vars, py::object standardized) {
            return fit_one(Kind::linear, self, in_vars, truth(standardized));
        },
        "in_vars"_a, "standardized"_a = false, kResultsDoc);
}

}  // namespace velka::hestrom
