// The summary tables of the final model, its variables, and the hand-over to
// the workbook writer.
#include "host/catalogue.hpp"
#include "Lumivar/lumivar.hpp"

namespace velka::lumivar {

using namespace pybind11::literals;

// Handles both kinds of result. coef_ is taken whole, whereas params starts with the constant, so
// its first label is dropped: const, age, income gives age, income. A result whose constant is not
// first would lose a variable instead.
py::list estimator_cols(py::object estimator) {
    if (py::hasattr(estimator, "coef_")) return py::list(estimator.attr("coef_").attr("index"));
    py::list names(estimator.attr("params").attr("index"));
    return names[py::slice(1, static_cast<py::ssize_t>(py::len(names)), 1)];
}

namespace {

py::tuple estimator_summ(py::object estimator, py::object estimator_stand) {
    py::object pd = lv("pd");
    py::object tables = estimator.attr("summary2")().attr("tables");
    py::object perf = tables[py::int_(0)];
    py::object coef = tables[py::int_(1)];
    // The series name becomes the column header in the concat below, which matches rows by
    // variable name. Both fits must therefore have the same terms, or the table gets gaps.
    py::object standardized = estimator_stand.attr("params").attr("rename")("Standardized Coefficients");
    coef = pd.attr("concat")(py::make_tuple(coef, standardized), "axis"_a = 1, "sort"_a = false);
    // Covers the headers of both models, z for logistic and t for linear; rename ignores the keys
    // a table does not have.
    py::dict names("z"_a = "Wald", "P>|z|"_a = "Wald P-Values", "P>|t|"_a = "t P-Values");
    coef = coef.attr("rename")("columns"_a = names);
    // Rounded after the join, so the standardized column is rounded as well.
    coef = coef.attr("round")(4);
    return py::make_tuple(perf, coef);
}

}  // namespace

void register_summary(py::module_& m) {
    auto cls = py::reinterpret_borrow<py::class_<Regression>>(m.attr("_Regression"));
    cls.def_static("_estimator_summ", &estimator_summ, "estimator_"_a, "estimator_stand"_a,
                   "(perf, coef): the model-information table of summary2(), and its coefficient table with the "
                   "standardized refit's parameters, renamed headers, 4 decimals.");
    cls.def(
        "_report",
        [](py::object self) {
            py::object write_reg = py::module_::import("velka.Report").attr("write_reg");
            py::object path = self.attr("results_save");
            // Passes the whole estimator, so it has to be called after the fit has put its results
            // on self.
            if (!path.is_none()) write_reg(self, "filePath"_a = path);
        },
        "Write the fitted model's workbook to results_save, when it is set.");
    m.def("_estimator_cols", &estimator_cols, "estimator_"_a,
          "Model variables of a fitted estimator (its coef_ labels) or of a statsmodels result (its terms after "
          "the constant).");
}

}  // namespace velka::lumivar
