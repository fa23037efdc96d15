#pragma once
// The rank test of core/design_rank.hpp on a table: its columns as one
// float64 design beside the constant that statsmodels' add_constant would
// give it (none beside a non-zero constant column), weighted by the fit
// weights on its rows. A table the test cannot read as numbers is left to its
// fit, which says what is wrong with it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "core/design_rank.hpp"

namespace velka::host {

namespace py = pybind11;

class TableRank {
public:
    // `weight`: one value per row of X, or None.
    TableRank(py::object X, py::object weight);

    // The first of `names` (columns of X, in model order) that is 0 on every
    // row of positive weight or a combination of the constant and those
    // before it, "const" when the constant itself is (no row has weight);
    // None when their design has a unique estimate or cannot be judged.
    py::object dependent(const py::list& names) const;
    // The same for all columns of X, in their order.
    py::object dependent() const;
    // The first column of X that holds one value, not 0, on every row; None when none does.
    py::object constant_column() const;

private:
    py::object judged(const std::vector<std::size_t>& columns, const py::list& names) const;

    py::array_t<double, py::array::f_style | py::array::forcecast> x_;  // X's columns
    py::array_t<double, py::array::c_style | py::array::forcecast> w_;
    py::list columns_;
    py::dict position_;                       // column name -> its column in X
    std::vector<char> nonzero_const_;
    std::unique_ptr<core::DesignRank> rank_;  // null: the table cannot be judged
};

// A forced or fixed variable set (`setting`: `names`, columns of X) whose
// design is singular with the fit weights has no model at all: a ValueError
// that names the column, rather than numbers without meaning or a failure in
// the standardized refit. So is a set holding a column of one value on every
// row: it only stands in for the constant, and its standardized coefficient
// (its spread is 0) is not defined. A name X lacks is left to the fit's own
// error.
void refuse_singular_set(const char* setting, py::object X, py::object names, py::object weight);

// After a stepwise fit that ends with no variable because every variable
// outside was singular or refused by a check: one printed line saying so,
// from the delete reasons (a series of reason lists). A fit capped at no
// variable prints nothing more: its stop message says why.
void say_why_empty(py::object del_reasons);

}  // namespace velka::host
