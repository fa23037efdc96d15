// The two candidate workers of a round: one variable that could join the
// model, one that could leave it. Each leaves out a candidate whose design is
// singular (rank.cpp), fits the others, runs the checks and reports either
// the change with the candidate's performance or no change with the current
// performance, so a step's reports sort with every admitted candidate above
// every rejected one. They read the estimator only; a step may
// run them in any order, in this process or in a pool.
#include "Hestrom/hestrom.hpp"
#include "host/notes.hpp"

namespace velka::hestrom {

namespace {

using namespace pybind11::literals;

struct Task {
    py::object col, in_vars, current_perf;
};

Task task_of(const py::object& args) {
    py::object state = args[py::int_(1)];
    return {args[py::int_(0)], state[py::int_(0)], state[py::int_(1)]};
}

bool admitted(const py::tuple& checks) {
    for (int i : {0, 1, 2, 4, 6, 8})
        if (!checks[i].cast<bool>()) return false;
    return true;
}

py::tuple add_var(py::object self, py::object args) {
    Task t = task_of(args);
    py::list tmp_cols;
    tmp_cols.append(t.col);
    for (py::handle v : as_list(t.in_vars)) tmp_cols.append(v);
    return host::with_note(
        [&]() -> py::tuple {
            if (cannot_enter(self, tmp_cols)) return py::make_tuple(py::none(), py::none(), t.current_perf);
            py::tuple checks = run_checks(self, candidate_fit(self, tmp_cols), tmp_cols, t.current_perf);
            if (admitted(checks)) return py::make_tuple(t.col, py::none(), checks[3]);
            return py::make_tuple(py::none(), py::none(), t.current_perf);
        },
        [&] { return py::object(text("1074", py::make_tuple(as_list(t.in_vars), t.col))); });
}

py::tuple rm_var(py::object self, py::object args) {
    Task t = task_of(args);
    return host::with_note(
        [&]() -> py::tuple {
            if (holds(self.attr("user_save_cols"), t.col)) return py::make_tuple(py::none(), t.current_perf);
            py::object kept = self.attr("X")[as_list(t.in_vars)];
            kept = kept.attr("drop")("columns"_a = py::list(py::make_tuple(t.col)));
            py::list tmp_cols = kept.attr("columns").attr("tolist")();
            if (cannot_enter(self, tmp_cols)) return py::make_tuple(py::none(), t.current_perf);
            py::tuple checks = run_checks(self, candidate_fit(self, tmp_cols), tmp_cols, t.current_perf);
            if (admitted(checks)) return py::make_tuple(t.col, checks[3]);
            return py::make_tuple(py::none(), t.current_perf);
        },
        [&] { return py::object(text("1075", py::make_tuple(as_list(t.in_vars), t.col))); });
}

}  // namespace

void register_candidates(py::module_& m) {
    auto base = py::reinterpret_borrow<py::class_<Regression>>(m.attr("Regression"));
    base.def("_add_var", &add_var, "args"_a);
    base.def("_rm_var", &rm_var, "args"_a);
}

}  // namespace velka::hestrom
