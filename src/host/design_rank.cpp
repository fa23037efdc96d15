/*
 * Loads a table once into a float64 design, then answers which column makes the whole table or a
 * listed subset singular. The constructor leaves rank_ null when the input cannot be judged, and
 * each query then answers None instead of failing. Both dependent overloads turn their columns
 * into positions and meet in judged, which decides whether a constant joins the design.
 * refuse_singular_set turns the answers into errors, while say_why_empty works from the delete
 * reasons alone.
 */
#include "host/design_rank.hpp"

#include <string>

#include "host/catalogue.hpp"
#include "host/pyutil.hpp"

namespace velka::host {

using namespace pybind11::literals;

TableRank::TableRank(py::object X, py::object weight) {
    py::module_ np = py::module_::import("numpy");
    try {
        x_ = X.attr("to_numpy")("dtype"_a = "float64");
        if (!weight.is_none()) w_ = np.attr("asarray")(weight, "dtype"_a = "float64");
    } catch (py::error_already_set& err) {
        // Interrupts must get through; an ordinary conversion error only leaves rank_ null, which
        // the queries read as not judged.
        if (!err.matches(PyExc_Exception)) throw;
        return;
    }
    if (x_.ndim() != 2 || (!weight.is_none() && (w_.ndim() != 1 || w_.shape(0) != x_.shape(0)))) return;
    columns_ = py::list(X.attr("columns"));
    const py::list& columns = columns_;
    const auto n = static_cast<std::size_t>(x_.shape(0)), p = static_cast<std::size_t>(x_.shape(1));
    for (std::size_t j = 0; j < p; ++j) {
        if (position_.contains(columns[j])) return;  // a name that picks two columns
        position_[columns[j]] = j;
    }
    const double* d = x_.data();
    nonzero_const_.assign(p, 0);
    for (std::size_t j = 0; j < p; ++j) {
        // x_ is Fortran-ordered, so column j is the n values starting at d + j * n.
        const double* col = d + j * n;
        bool same = n > 0;
        // A nan differs from itself, so a column starting with one does not count as constant.
        for (std::size_t i = 0; same && i < n; ++i) same = col[i] == col[0] && col[i] != 0.0;
        nonzero_const_[j] = same;
    }
    rank_ = std::make_unique<core::DesignRank>(d, n, p, weight.is_none() ? nullptr : w_.data());
}

py::object TableRank::judged(const std::vector<std::size_t>& columns, const py::list& names) const {
    bool with_const = true;
    for (std::size_t j : columns)
        if (nonzero_const_[j]) with_const = false;
    const auto at = rank_->dependent(columns, with_const);
    if (!at) return py::none();
    if (with_const && *at == 0) return py::str("const");
    // The constant takes position 0 when it is present: an answer of 3 then means names[2], and
    // without the constant names[3].
    return names[*at - (with_const ? 1 : 0)];
}

py::object TableRank::dependent(const py::list& names) const {
    if (!rank_) return py::none();
    std::vector<std::size_t> columns;
    for (py::handle name : names) {
        if (!position_.contains(name)) return py::none();
        columns.push_back(position_[name].cast<std::size_t>());
    }
    return judged(columns, names);
}

py::object TableRank::dependent() const {
    if (!rank_) return py::none();
    std::vector<std::size_t> columns(nonzero_const_.size());
    for (std::size_t j = 0; j < columns.size(); ++j) columns[j] = j;
    return judged(columns, columns_);
}

py::object TableRank::constant_column() const {
    for (std::size_t j = 0; j < nonzero_const_.size(); ++j)
        if (nonzero_const_[j]) return columns_[j];
    return py::none();
}

void refuse_singular_set(const char* setting, py::object X, py::object names, py::object weight) {
    if (names.is_none() || py::len(names) == 0) return;
    py::object columns = X.attr("columns");
    for (py::handle name : names)
        if (!columns.attr("__contains__")(name).cast<bool>()) return;
    py::list listed(names);
    py::object table = X.attr("__getitem__")(listed);
    TableRank rank(table, weight);
    py::object column = rank.dependent();
    if (!column.is_none())
        throw py::value_error(std::string(setting) + " " + repr_text(listed) + ": column " + repr_text(column) +
                              " is 0 on every row of positive fit weight or a combination of the constant and the "
                              "columns before it, so no model of these variables has a unique estimate; leave it "
                              "out of " + setting);
    // A lone column of 5s on weighted rows passes the rank test, since the constant is dropped
    // beside it, so it needs this second check.
    column = rank.constant_column();
    if (!column.is_none()) {
        py::object value = table.attr("__getitem__")(column).attr("iloc")[py::int_(0)];
        throw py::value_error(std::string(setting) + " " + repr_text(listed) + ": column " + repr_text(column) +
                              " holds the one value " + py::str(value).cast<std::string>() +
                              " on every row, so it only stands in for the model's constant and has no "
                              "standardized coefficient (its spread is 0); leave it out of " + setting);
    }
}

void say_why_empty(py::object del_reasons) {
    py::str cannot_enter = glosso_text("0155"), passes = glosso_text("0140");
    std::size_t singular = 0, total = 0;
    for (py::handle reasons : del_reasons) {
        ++total;
        const bool one = py::len(reasons) == 1;
        // A variable that passes every check stayed out by a cap, which the stop message names.
        if (one && py::object(reasons[py::int_(0)]).equal(passes)) return;
        if (one && py::object(reasons[py::int_(0)]).equal(cannot_enter)) ++singular;
    }
    // With 5 variables, 3 of them having cannot_enter as their one reason, the line gets 5, 3 and
    // 2; a variable with several reasons falls in the last number.
    print_text(glosso_format("1180", py::make_tuple(total, singular, total - singular)));
}

}  // namespace velka::host
