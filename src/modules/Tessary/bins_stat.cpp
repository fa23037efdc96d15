// Bins of the training set turned into bins and statistics of every data set:
// `_ext_bins` widens the numeric bin lists to every data set's extremes (in
// place, cumulatively, never narrowing), `gen_bins_stat` counts each data set
// with the same cut points, and `write_bins_stat` lays the statistics out as
// one workbook, a sheet per data set.
#include "Tessary/tessary.hpp"
#include "host/catalogue.hpp"
#include "host/notes.hpp"
#include "host/workflow.hpp"

namespace velka::tessary {

using namespace pybind11::literals;

py::object stacked_sheet(const py::object& stats) { return host::stacked_sheet(stats, bound("repList")); }

py::object ext_bins(py::object self, py::object bins) { return host::ext_bins(self, bins, bound("cut_by_bins")); }

py::dict gen_bins_stat(py::object self, py::object bins, py::object dat_uses, py::object dat_names) {
    return host::gen_bins_stat(self, bins, dat_uses, dat_names, bound("get_bins_stats"));
}

py::dict bins_table_formats() { return host::bins_table_formats(); }

void write_bins_stat(py::object self, py::object path, py::object bins_stat) {
    py::dict formats = bins_table_formats();
    py::object write_table = bound("bfy_df_like_excel_one");
    py::object title = bound("glosso")["Bins statistics of"];
    // Replaced only once every sheet is written; the writer's sheet-name map keeps cut names unique.
    fill_workbook(path, [&](const py::object& writer) {
        for (auto [use, sets] : py::dict(host::in_report_order(self, bins_stat))) {
            for (auto [name, stats] : py::reinterpret_borrow<py::dict>(sets)) {
                // the title keeps a long data-set name whole where the sheet name is cut
                py::str sheet = host::data_set_key(name, use);
                write_table(stacked_sheet(py::reinterpret_borrow<py::object>(stats)), writer, "sheet_name"_a = sheet,
                            "row_num"_a = 2, "col_num"_a = 2, "index"_a = false,
                            "title"_a = title.attr("__mod__")(sheet), "data_set"_a = sheet, **formats);
            }
        }
    });
}

}  // namespace velka::tessary
