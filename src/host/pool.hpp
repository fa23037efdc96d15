#pragma once
// A process pool lives for one call and is shut down on every way out;
// tasks still running are abandoned.
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

namespace velka::host {

namespace py = pybind11;

using namespace pybind11::literals;

class ProcessPool {
public:
    explicit ProcessPool(int processes, std::string what = "a process pool")
        : pool_(py::module_::import("multiprocessing")
                    .attr("Pool")(processes, "initializer"_a = py::module_::import("velka._workers").attr("one_thread_each"))),
          what_(std::move(what)) {}
    // Each worker also runs `setup(*setup_args)` once when it starts, so data
    // every task needs crosses into a worker once rather than with each task.
    ProcessPool(int processes, const py::object& setup, const py::tuple& setup_args,
                std::string what = "a process pool")
        : pool_(py::module_::import("multiprocessing")
                    .attr("Pool")(processes,
                                  "initializer"_a = py::module_::import("velka._workers").attr("one_thread_each_then"),
                                  "initargs"_a = py::make_tuple(setup) + setup_args)),
          what_(std::move(what)) {}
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
    py::object submit(const py::object& task, const py::tuple& args) const {
        return pool_.attr("apply_async")(task, args);
    }

    void shut() {
        if (!pool_) return;
        py::object pool = std::move(pool_);
        pool.attr("terminate")();
        pool.attr("join")();
    }

private:
    py::object pool_;
    std::string what_;
};

}  // namespace velka::host
