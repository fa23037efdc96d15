#pragma once
// Who judges the candidates of a step: the estimator itself, one after the
// other, or a pool of worker processes opened once per fit. A worker receives
// the estimator (and the fit's correlation table) once, when it starts; a task
// carries only the candidate and the model state of its step, so every task
// sees the estimator as it was when the step began. Reports come back in
// candidate order, whatever the order of completion.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "Hestrom/hestrom.hpp"
#include "host/pool.hpp"

namespace velka::hestrom {

class Judges {
public:
    Judges(py::object self, int processes) : self_(std::move(self)), processes_(processes) {}

    // method(candidate, (in_vars, current_perf)) for every candidate, in order.
    py::list run(const char* method, const py::list& candidates, const py::object& in_vars,
                 const py::object& current_perf) {
        py::list reports;
        if (processes_ <= 1) {
            py::tuple state = py::make_tuple(py::list(in_vars), current_perf);
            py::object judge = self_.attr(method);
            for (py::handle candidate : candidates) {
                py::list args;
                args.append(candidate);
                args.append(state);
                reports.append(judge(args));
            }
            return reports;
        }
        if (candidates.empty()) return reports;
        if (!pool_)
            pool_ = std::make_unique<host::ProcessPool>(
                processes_, hestrom_name("_serve"), py::make_tuple(self_, corr_cache_table(self_)),
                "the stepwise pool");
        py::object task = hestrom_name("_judge");
        py::list snapshot(in_vars);
        py::list pending;
        for (py::handle candidate : candidates)
            pending.append(pool_->submit(task, py::make_tuple(method, candidate, snapshot, current_perf)));
        for (py::handle outcome : pending) reports.append(outcome.attr("get")());
        return reports;
    }

    void shut() {
        if (pool_) pool_->shut();
    }

private:
    py::object self_;
    int processes_;
    std::unique_ptr<host::ProcessPool> pool_;
};

// fit's closing stage: the final model, the reasons, the tables and the workbook.
py::tuple finish(const py::object& self, py::list in_vars, const py::list& records, const py::object& current_perf,
                 Judges& judges);

}  // namespace velka::hestrom
