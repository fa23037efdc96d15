// Bins of the training set turned into bins and statistics of every data set:
// `_ext_bins` widens the numeric bin lists to every data set's extremes (in
// place, cumulatively, never narrowing), `gen_bins_stat` counts each data set
// with the same cut points, and `write_bins_stat` lays the statistics out as
// one workbook, a sheet per data set.
#include "Tessary/tessary.hpp"
#include "host/catalogue.hpp"
#include "host/notes.hpp"

namespace velka::tessary {

namespace {

using namespace pybind11::literals;

bool is_categorical(py::handle self, const py::handle& variable) {
    for (const char* setting : {"order_cate_vars", "unorder_cate_vars"}) {
        py::object vars = self.attr(setting);
        if (!vars.is_none() && vars.attr("__contains__")(variable).cast<bool>()) return true;
    }
    return false;
}

bool member_or_all(const py::object& filter, const py::handle& key) {
    return filter.is_none() || filter.attr("__contains__")(key).cast<bool>();
}

}  // namespace

py::object stacked_sheet(const py::object& stats) {
    py::object pd = bound("pd");
    py::object glosso = bound("glosso");
    py::object vars = glosso["Vars"], sn = glosso["SN"], bins_col = glosso["Bins"];
    if (py::len(stats) == 0) return pd.attr("DataFrame")("columns"_a = py::make_tuple(vars, sn, bins_col));
    py::object table = pd.attr("concat")(stats, "names"_a = py::make_tuple(vars, sn)).attr("reset_index")();
    table[bins_col] = table[bins_col].attr("map")(bound("repList"));
    return table;
}

py::object ext_bins(py::object self, py::object bins) {
    py::list variables;
    for (py::handle v : bins) variables.append(v);
    // With no bin list there is nothing to widen (an empty selection would mean every column).
    if (py::len(variables) == 0) return bins;
    py::object cut_by_bins = bound("cut_by_bins");
    for (auto [use, sets] : py::dict(self.attr("datas"))) {
        for (py::handle name : sets) {
            py::object X = self.attr("_get_Xyw")(use, name, variables)[py::int_(0)];
            for (py::handle v : X.attr("columns")) {
                if (is_categorical(self, v)) continue;
                host::with_note([&] { bins[v] = cut_by_bins(X[v], bins[v])[py::int_(2)]; },
                                [&] { return host::glosso_format("1007", py::reinterpret_borrow<py::object>(v)); });
            }
        }
    }
    return bins;
}

py::dict gen_bins_stat(py::object self, py::object bins, py::object dat_uses, py::object dat_names) {
    py::object get_bins_stats = bound("get_bins_stats");
    py::object y_label = self.attr("y_label");
    py::dict result;
    for (auto [use, sets] : py::dict(self.attr("datas"))) {
        if (!member_or_all(dat_uses, use)) continue;
        py::dict per_set;
        for (py::handle name : sets) {
            if (!member_or_all(dat_names, name)) continue;
            py::tuple parts = self.attr("_get_Xyw")(use, name);
            per_set[name] = get_bins_stats(parts[0], parts[1], bins, parts[2], "y_label"_a = y_label);
        }
        result[use] = per_set;
    }
    return result;
}

py::dict bins_table_formats() {
    py::object glosso = bound("glosso");
    py::list percent_cols;
    percent_cols.append(glosso["Distribution"]);
    percent_cols.append(glosso["Event rate"]);
    py::list gradient_cols;
    for (py::handle col : percent_cols) gradient_cols.append(col);
    gradient_cols.append("woe");
    gradient_cols.append("IV");
    return py::dict("percent_cols"_a = percent_cols, "color_gradient_cols"_a = gradient_cols);
}

void write_bins_stat(py::object self, py::object path, py::object bins_stat) {
    (void)self;
    py::dict formats = bins_table_formats();
    py::object write_table = bound("bfy_df_like_excel_one");
    // Replaced only once every sheet is written; the writer's sheet-name map keeps cut names unique.
    fill_workbook(path, [&](const py::object& writer) {
        for (auto [use, sets] : py::dict(bins_stat)) {
            for (auto [name, stats] : py::reinterpret_borrow<py::dict>(sets)) {
                py::str sheet = py::str("{}({})").format(name, use);
                write_table(stacked_sheet(py::reinterpret_borrow<py::object>(stats)), writer, "sheet_name"_a = sheet,
                            "row_num"_a = 2, "col_num"_a = 2, "index"_a = false, **formats);
            }
        }
    });
}

}  // namespace velka::tessary
