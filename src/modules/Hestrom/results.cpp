// The closing stage of a fit: the final model, the reasons every other column
// stayed out, the step-process table, the model-information and coefficient
// tables of statsmodels' summary (with standardized coefficients), and the
// one-sheet workbook. The workbook is written to a temporary file and renamed,
// so a failed write leaves an earlier workbook as it was.
#include <algorithm>

#include "Hestrom/hestrom.hpp"
#include "Hestrom/judges.hpp"

namespace velka::hestrom {

namespace {

using namespace pybind11::literals;

py::object coefficient_table(const py::object& self, const py::object& in_vars, const py::object& summary_table) {
    py::module_ pd = py::module_::import("pandas");
    py::object standardized = regression(self, in_vars, true).attr("params");
    py::object table = pd.attr("concat")(py::make_tuple(summary_table, standardized), "axis"_a = 1);
    py::dict headers;
    headers[py::int_(0)] = "Standardized Coefficients";
    headers["z"] = "Wald";
    headers["P>|z|"] = "Wald P-Values";
    headers["P>|t|"] = "t P-Values";
    table = table.attr("rename")("columns"_a = headers);
    return table.attr("apply")(py::module_::import("numpy").attr("around"), "decimals"_a = 4);
}

py::object step_table(const py::list& records) {
    py::module_ pd = py::module_::import("pandas");
    // Columns in the order the records first name them.
    py::object table = pd.attr("DataFrame")(records);
    return table.attr("set_index")(text("Round"));
}

py::object reason_series(const py::list& pairs) {
    py::dict reasons;
    for (py::handle pair : pairs) {
        py::tuple p = py::tuple(py::reinterpret_borrow<py::object>(pair));
        if (p.size() != 2) throw py::value_error("a delete reason is (variable, reasons), got " + py::repr(pair).cast<std::string>());
        reasons[p[0]] = p[1];
    }
    py::module_ pd = py::module_::import("pandas");
    return pd.attr("Series")(reasons, "name"_a = text("0109"), "dtype"_a = "object");
}

// A reason list is one cell, in list notation.
py::object reason_cells(const py::object& del_reason) {
    return del_reason.attr("map")(py::module_::import("builtins").attr("repr"));
}

// Columns as wide as their longest text, within reason, so the sheet reads without resizing.
void fit_column_widths(const py::object& ws) {
    py::object letter = py::module_::import("openpyxl.utils").attr("get_column_letter");
    std::size_t k = 0;
    for (py::handle column : ws.attr("iter_cols")()) {
        ++k;
        std::size_t widest = 8;
        for (py::handle cell : column) {
            py::object value = cell.attr("value");
            if (!value.is_none()) widest = std::max(widest, py::len(py::str(value)));
        }
        ws.attr("column_dimensions")[letter(k)].attr("width") = std::min<std::size_t>(widest + 2, 40);
    }
}

void write_workbook(const py::object& path, const py::object& clf_perf, const py::object& clf_coef,
                    const py::object& del_reason, const py::object& step_proc) {
    py::module_ files = py::module_::import("velka._files");
    py::object workbook = files.attr("open_workbook")(path);
    py::object writer = workbook.attr("__enter__")();
    try {
        py::object sheet = files.attr("sheet_name")(writer, text("Model Info"));
        long long row = 2;
        clf_perf.attr("to_excel")(writer, "sheet_name"_a = sheet, "startrow"_a = row, "header"_a = false,
                                  "index"_a = false);
        row += py::len(clf_perf) + 4;
        clf_coef.attr("to_excel")(writer, "sheet_name"_a = sheet, "startrow"_a = row);
        row += py::len(clf_coef) + 4;
        reason_cells(del_reason).attr("to_excel")(writer, "sheet_name"_a = sheet, "startrow"_a = row);
        row += py::len(del_reason) + 4;
        step_proc.attr("to_excel")(writer, "sheet_name"_a = sheet, "startrow"_a = row);
        fit_column_widths(writer.attr("sheets")[sheet]);
    } catch (py::error_already_set& err) {
        // The workbook's scope sees the error and removes its temporary file.
        workbook.attr("__exit__")(err.type(), err.value(), err.trace());
        throw;
    }
    workbook.attr("__exit__")(py::none(), py::none(), py::none());
}

}  // namespace

py::tuple finish(const py::object& self, py::list in_vars, const py::list& records, const py::object& current_perf,
                 Judges& judges) {
    py::object clf_final = regression(self, in_vars);
    py::list out_vars = outside(self.attr("X"), in_vars);

    py::list pairs;
    if (!is_empty_list(self.attr("user_set_cols"))) {
        for (py::handle v : out_vars) pairs.append(py::make_tuple(v, py::list(py::make_tuple(text("0108")))));
    } else {
        pairs = judges.run("_del_reason", out_vars, in_vars, current_perf);
    }
    judges.shut();

    py::object del_reason = reason_series(pairs);
    if (in_vars.empty()) host::say_why_empty(del_reason);
    py::object step_proc = step_table(records);
    py::object summary = clf_final.attr("summary2")();
    py::object tables = summary.attr("tables");
    py::object clf_perf = tables[py::int_(0)];
    py::object clf_coef = coefficient_table(self, in_vars, tables[py::int_(1)]);

    py::object path = self.attr("results_save");
    if (!path.is_none()) write_workbook(path, clf_perf, clf_coef, del_reason, step_proc);
    return py::make_tuple(in_vars, clf_final, clf_perf, clf_coef, del_reason, step_proc);
}

}  // namespace velka::hestrom
