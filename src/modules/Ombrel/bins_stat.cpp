// Bins found on the synthetic set, made to serve every data set:
// `_ext_bins` widens the numeric bin lists to every data set's extremes (in
// place, cumulatively, never moving an inner cut point) and `gen_bins_stat`
// counts chosen data sets with them, both as the workflow does
// (host/workflow.cpp); `write_bins_stat` lays statistics out as one
// workbook, a sheet per data set.
#include "Ombrel/ombrel.hpp"
#include "host/workflow.hpp"

namespace velka::ombrel {

using namespace pybind11::literals;

py::object stacked_sheet(const py::object& stats) { return host::stacked_sheet(stats, bound("repList")); }

py::object ext_bins(py::object self, py::object bins) { return host::ext_bins(self, bins, bound("cut_by_bins")); }

py::dict gen_bins_stat(py::object self, py::object bins, py::object dat_uses, py::object dat_names) {
    return host::gen_bins_stat(self, bins, dat_uses, dat_names, bound("get_bins_stats"));
}

void write_bins_stat(py::object self, py::object path, py::object bins_stat) {
    py::object write_table = bound("bfy_df_like_excel_one");
    // The workbook replaces an older one only once every sheet is written; cut sheet names stay unique.
    py::object book = bound("open_workbook")(path);
    py::object writer = book.attr("__enter__")();
    try {
        for (py::handle pair : in_report_order(self, bins_stat)) {
            py::object use = pair[py::int_(0)], name = pair[py::int_(1)];
            py::str sheet = shown_key(name, use);
            write_table(stacked_sheet(bins_stat[use][name]), writer, "sheet_name"_a = sheet, "index"_a = false,
                        "data_set"_a = sheet, **host::bins_table_formats());
        }
    } catch (py::error_already_set& err) {
        py::object trace = err.trace() ? py::reinterpret_borrow<py::object>(err.trace()) : py::none();
        book.attr("__exit__")(err.type(), err.value(), trace);
        throw;
    }
    book.attr("__exit__")(py::none(), py::none(), py::none());
}

}  // namespace velka::ombrel
