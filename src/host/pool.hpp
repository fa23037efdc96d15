#pragma once
// A process pool lives for one call and is shut down on every way out;
// tasks still running are abandoned after a short grace.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <utility>

namespace velka::host {

namespace py = pybind11;

using namespace pybind11::literals;

class ProcessPool {
public:
    // `shared` goes to every worker once, at its start; a task names an entry
    // by `marker(key)` in its arguments.
    explicit ProcessPool(int processes, std::string what = "a process pool", py::dict shared = py::dict())
        : ProcessPool(processes, py::none(), py::tuple(), std::move(what), std::move(shared)) {}
    // Each worker also runs `setup(*setup_args)` once when it starts, so data
    // every task needs crosses into a worker once rather than with each task.
    ProcessPool(int processes, const py::object& setup, const py::tuple& setup_args,
                std::string what = "a process pool", py::dict shared = py::dict())
        : pool_((workers().attr("prepare")(), py::module_::import("multiprocessing"))
                    .attr("Pool")(processes, "initializer"_a = workers().attr("start"),
                                  "initargs"_a = py::make_tuple(shared, setup) + setup_args)),
          what_(std::move(what)) {}

    static py::object marker(const char* key) { return workers().attr("Shared")(key); }
    ProcessPool(const ProcessPool&) = delete;
    ProcessPool& operator=(const ProcessPool&) = delete;
    ~ProcessPool() {
        try {
            shut();
        } catch (py::error_already_set& err) {
            err.discard_as_unraisable(("shutting down " + what_).c_str());
        }
    }

    // One task, by its module-level name; the pending result.
    py::object submit(const py::object& task, const py::tuple& args) {
        return held(pool_.attr("apply_async")(workers().attr("run"), py::make_tuple(task, args)));
    }

    // One task whose arguments are the k-th tuple of the shared list `key`.
    py::object submit_listed(const py::object& task, const char* key, std::size_t k) {
        return held(pool_.attr("apply_async")(workers().attr("run_listed"), py::make_tuple(task, key, k)));
    }

    // Whether workers start as forks of this process: then `shared` reaches
    // them with the fork, unpickled, and holding every task's arguments
    // there costs nothing per worker.
    static bool workers_inherit() {
        return py::module_::import("multiprocessing").attr("get_start_method")().cast<std::string>() == "fork";
    }

    // A worker killed while it hands back a result leaves the result queue
    // locked, and multiprocessing's terminate then waits on that lock for
    // ever. So the tasks still held (after an error in one of them, say) get
    // a moment to finish before the workers are killed; on the usual way out
    // every task has finished and nothing waits.
    void shut() {
        if (!pool_) return;
        py::object pool = std::move(pool_);
        py::list pending = std::move(pending_);
        try {
            py::object clock = py::module_::import("time").attr("monotonic");
            const double until = clock().cast<double>() + kGraceSeconds;
            for (py::handle outcome : pending) {
                const double left = until - clock().cast<double>();
                if (left <= 0) break;
                outcome.attr("wait")(left);
            }
        } catch (py::error_already_set&) {
            pool.attr("terminate")();  // interrupted while waiting: the workers go at once
            throw;
        }
        pool.attr("terminate")();
        pool.attr("join")();
    }

private:
    static constexpr double kGraceSeconds = 2.0;
    static py::module_ workers() { return py::module_::import("velka._workers"); }

    py::object held(py::object outcome) {
        pending_.append(outcome);
        return outcome;
    }

    py::object pool_;
    py::list pending_;
    std::string what_;
};

// The calling process's numeric libraries on one thread for the scope's life,
// restored after. Many small model fits or binning calls gain nothing from
// library thread pools but their start-up and hand-over costs; inside a pool
// worker the limit is already in place.
class OneThread {
public:
    OneThread() : limits_(py::module_::import("velka._workers").attr("limited_threads")()) {
        limits_.attr("__enter__")();
    }
    OneThread(const OneThread&) = delete;
    OneThread& operator=(const OneThread&) = delete;
    ~OneThread() {
        try {
            limits_.attr("__exit__")(py::none(), py::none(), py::none());
        } catch (py::error_already_set& err) {
            err.discard_as_unraisable("restoring the library thread limits");
        }
    }

private:
    py::object limits_;
};

}  // namespace velka::host
