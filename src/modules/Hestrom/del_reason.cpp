// Why one variable stayed out of the final model: the final model with that
// variable added goes through the same checks as a candidate, against the
// final model's performance, and every failed check gives one reason, in the
// order performance, variance inflation, correlation, p-values, signs, group.
// A variable whose design with the final model is singular cannot enter: its
// one reason says so, and no fit is made.
#include "Hestrom/hestrom.hpp"
#include "host/notes.hpp"

namespace velka::hestrom {

namespace {

using namespace pybind11::literals;

bool failed(const py::handle& flag) {
    const int is = PyObject_IsTrue(flag.ptr());
    if (is < 0) throw py::error_already_set();
    return is == 0;
}

py::tuple del_reason(py::object self, py::object args) {
    py::object col = args[py::int_(0)];
    py::object state = args[py::int_(1)];
    if (py::len(state) != 2)
        throw py::value_error("a delete-reason task is (variable, (model variables, performance)), got " +
                              py::repr(args).cast<std::string>());
    py::object in_vars = state[py::int_(0)];
    py::object current_perf = state[py::int_(1)];
    py::list tmp_cols;
    tmp_cols.append(col);
    for (py::handle v : as_list(in_vars)) tmp_cols.append(v);

    bool singular = false;
    py::tuple checks = host::with_note(
        [&] {
            singular = cannot_enter(self, tmp_cols);
            if (singular) return py::tuple();
            py::tuple out = run_checks(self, candidate_fit(self, tmp_cols), tmp_cols, current_perf);
            if (out.size() != 10) throw py::value_error("the checks gave " + std::to_string(out.size()) + " values, not 10");
            return out;
        },
        [&] { return py::object(text("0110", py::make_tuple(col, as_list(in_vars)))); });

    py::list reasons;
    if (singular) {
        reasons.append(text("0155"));
        return py::make_tuple(col, reasons);
    }
    py::object measure = self.attr("measure");
    if (failed(checks[2])) {
        if (measure.equal(py::str("aic")) || measure.equal(py::str("bic")))
            reasons.append(text("0076", py::make_tuple(measure, -checks[3].cast<double>(), -current_perf.cast<double>())));
        else
            reasons.append(text("0077", py::make_tuple(measure, checks[3], current_perf)));
    }
    if (failed(checks[4])) reasons.append(text("0078", py::make_tuple(checks[5], self.attr("vif_max"))));
    if (failed(checks[6])) reasons.append(text("0079", py::make_tuple(checks[7], self.attr("corr_max"))));
    if (failed(checks[1])) reasons.append(text("0080", py::make_tuple(self.attr("pvalue_max"))));
    if (failed(checks[0])) reasons.append(text("0081"));
    if (failed(checks[8])) {
        py::object group = group_of(col, group_format(self.attr("exc_group")));
        py::list members = checks[9][group].attr("copy")();
        members.attr("remove")(col);
        py::str joined = py::str(",").attr("join")(members);
        reasons.append(py::str("与变量%s存在组冲突").attr("__mod__")(joined));
    }
    if (reasons.empty()) reasons.append(text("0140"));
    return py::make_tuple(col, reasons);
}

}  // namespace

void register_del_reason(py::module_& m) {
    auto base = py::reinterpret_borrow<py::class_<Regression>>(m.attr("Regression"));
    base.def("_del_reason", &del_reason, "args"_a);
}

}  // namespace velka::hestrom
