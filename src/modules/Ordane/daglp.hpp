#pragma once
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "core/longest_path.hpp"

namespace velka::ordane {

namespace py = pybind11;

// Arbitrary Python numbers: the sweep does the interpreter's own arithmetic.
struct ObjectOps {
    py::object neg_inf_value;
    py::object neg_inf() const { return neg_inf_value; }
    bool is_neg_inf(const py::object& v) const;
    py::object plus_zero(const py::object& w) const;
    py::object add(const py::object& w, const py::object& v) const;
    bool greater(const py::object& a, const py::object& b) const;
    bool greater_than_neg_inf(const py::object& a) const { return greater(a, neg_inf_value); }
};

using DoubleSweep = core::LongestPathSweep<double, core::DoubleOps>;
using IntSweep = core::LongestPathSweep<std::int64_t, core::IntOps>;
using ObjectSweep = core::LongestPathSweep<py::object, ObjectOps>;

// The solver object: the graph is mapped to integer node ids once, solved
// natively, and the Python views of its state (sets and dictionaries of the
// caller's nodes) are built only when read.
class Daglp {
public:
    Daglp(py::object graph, py::object sec);

    bool calc_lp();
    void check_values(const std::vector<py::object>& values, bool all_float) const;
    void check_acyclic() const;

    py::object graph, sec;
    py::object done;            // None until solved
    py::object max_full_path;   // unset (null) unless done is true
    py::object max_full_value;

    py::object starts();
    py::object ends();
    py::object from_nodes();
    py::object to_nodes();
    py::object node_pv();

    py::object starts_view, ends_view, from_view, to_view, pv_view;

private:
    void choose_result();
    py::object value_object(int node) const;
    py::list path_object(int node) const;
    void drop_views();

    std::vector<py::object> nodes_;
    std::vector<int> from_, to_;
    std::vector<double> w_double_;
    std::vector<std::int64_t> w_int_;
    std::vector<py::object> w_object_;
    core::DagCsr csr_;
    std::variant<std::monostate, std::unique_ptr<DoubleSweep>, std::unique_ptr<IntSweep>,
                 std::unique_ptr<ObjectSweep>> sweep_;
    int chosen_ = -1;
    py::object chosen_path_;
};

void register_daglp(py::module_& m);

}  // namespace velka::ordane
