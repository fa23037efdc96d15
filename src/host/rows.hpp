#pragma once
// A target or weights handed beside a table meet their rows by label: the
// estimators give statsmodels and the scorers plain positions, so a series in
// another row order than its table would otherwise weigh the wrong rows
// without a word. A sequence without labels must have one value per row.
#include <pybind11/pybind11.h>

#include <string>

#include "host/pyutil.hpp"

namespace velka::host {

namespace py = pybind11;

// `values` on the rows of `table`: itself when it already follows them (or is
// None), else a new series in the table's row order.
inline py::object on_rows(const py::object& values, const py::object& table, const char* what) {
    using namespace pybind11::literals;
    if (values.is_none()) return values;
    py::module_ pd = py::module_::import("pandas");
    py::object index = table.attr("index");
    if (!py::isinstance(values, pd.attr("Series"))) {
        if (py::len(values) != py::len(index))
            throw py::value_error(std::string(what) + " has " + std::to_string(py::len(values)) + " values for " +
                                  std::to_string(py::len(index)) + " rows");
        return pd.attr("Series")(values, "index"_a = index);
    }
    py::object labels = values.attr("index");
    if (labels.attr("equals")(index).cast<bool>()) return values;
    if (!labels.attr("is_unique").cast<bool>())
        throw py::value_error(std::string(what) +
                              " repeats row labels and is not in the rows' order, so its values cannot be paired "
                              "with the rows");
    py::object missing = index.attr("difference")(labels);
    if (py::len(missing) > 0)
        throw py::value_error(std::string(what) + " has no value for the rows " +
                              repr_text(py::list(missing)[py::slice(0, 10, 1)]));
    return values.attr("loc")[index];
}

}  // namespace velka::host
