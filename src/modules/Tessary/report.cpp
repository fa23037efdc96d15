// Step 10: every data set scored with the card, and the report workbook
// `<work_space>/<model_name>_Report.xlsx`. The sheets come in the order of
// the calls: target statistics, the monotonicity comparison, variable
// selection, the card, performance by score band, the regression,
// correlations, VIF, then the frequency and optimal bins of every data set.
//
// The workbook is written whole or not at all (velka._files.open_workbook),
// so a failing writer leaves the earlier report in place. The scores' step
// file follows the finished workbook, as the binning steps' files follow
// theirs: a run killed while writing the report leaves no step file that a
// resumed run would reload in place of writing the report.
#include <string>

#include "Tessary/tessary.hpp"
#include "host/catalogue.hpp"
#include "host/workflow.hpp"

namespace velka::tessary {

namespace {

using namespace pybind11::literals;

py::str report_path(py::handle self) {
    py::object name = self.attr("model_name");
    host::check_model_name(name, true);
    return py::str("{}/{}_Report.xlsx").format(self.attr("work_space"), name);
}

py::object true_divide(int numerator, const py::object& denominator) {
    return py::module_::import("operator").attr("truediv")(numerator, denominator);
}

// (target, total score, sample weight) of every data set of `datas`, keyed "name(use)", in its order.
py::dict score_all(py::handle self, const py::object& datas) {
    py::dict preds;
    self.attr("preds") = preds;
    py::object get_X_score = bound("get_X_score");
    py::object card = self.attr("card");
    for (auto [use, sets] : py::dict(datas)) {
        for (py::handle name : sets) {
            py::tuple parts = self.attr("_get_Xyw")(use, name);
            py::object score = get_X_score(card, parts[0], "cores"_a = self.attr("no_cores"))[py::int_(1)];
            preds[host::data_set_key(name, use)] = py::make_tuple(parts[1], score, parts[2]);
        }
    }
    return preds;
}

// The key of the training set among the scores.
py::str train_key(py::handle self) { return host::data_set_key(self.attr("train_data_name"), py::str(kModelData)); }

// The data set the stepwise rounds judged their candidates on: the last data
// use holding `measure_data_name`, as the model step picks it, else the
// training set itself.
py::str measured_on(py::handle self) {
    py::object set = host::measure_set(self, self.attr("datas"));
    if (set.is_none()) return py::str(self.attr("measure_data_name"));
    return host::data_set_key(set[py::int_(1)], set[py::int_(0)]);
}

void write_performance(py::handle self, const py::dict& preds, const py::object& writer) {
    py::dict with_target;
    for (auto [key, entry] : preds)
        if (!py::reinterpret_borrow<py::tuple>(entry)[0].is_none()) with_target[key] = entry;
    py::object fine_cnt = self.attr("fine_score_interval_cnt");
    py::object fine = fine_cnt.is_none() ? py::object(py::none()) : true_divide(1, fine_cnt);
    bound("write_performance")(with_target, self.attr("y_label"), self.attr("score_interval_cut_by"),
                               true_divide(1, self.attr("score_interval_cnt")), fine, self.attr("fine_head"),
                               self.attr("show_lift"), "score_reverse"_a = self.attr("score_reverse"),
                               "writer"_a = writer, "preds"_a = preds, "psi_base"_a = train_key(self));
}

// The training WOE values of the model variables, in model order.
py::object model_woes(py::handle self) {
    py::object table = self.attr("woes")[kModelData][self.attr("train_data_name")];
    return table[py::list(self.attr("clf").attr("in_vars"))];
}

void write_correlation(py::handle self, const py::object& writer) {
    py::object glosso = bound("glosso");
    py::object sheet = glosso["Correlation coefficient"];
    py::object corr = model_woes(self).attr("corr")().attr("round")(4).attr("rename_axis")(sheet);
    bound("bfy_df_like_excel_one")(corr, writer, sheet, "row_num"_a = 2, "col_num"_a = 2,
                                   "color_gradient_sep"_a = false,
                                   "title"_a = glosso["Correlation title"].attr("__mod__")(train_key(self)),
                                   "data_set"_a = train_key(self));
}

void write_vif(py::handle self, const py::object& writer) {
    py::object glosso = bound("glosso");
    py::object VIF = py::module_::import("velka.Index").attr("VIF");
    py::object table = VIF(model_woes(self)).attr("rename_axis")(glosso["Vars"]);
    py::tuple described = bound("merge_desc")(table, self.attr("var_describe_file_path"));
    bound("bfy_df_like_excel_one")(described[0], writer, "VIF", "row_num"_a = 2, "col_num"_a = 2,
                                   "title"_a = glosso["VIF title"].attr("__mod__")(train_key(self)),
                                   "data_set"_a = train_key(self));
}

// One sheet per data set: its bins statistics stacked, the variables'
// descriptions, and a flag on the rows of the model variables.
void write_bins_sheets(py::handle self, const py::object& writer, const py::object& stats, const char* prefix_key) {
    py::object glosso = bound("glosso");
    py::object vars_h = glosso["Vars"];
    py::object prefix = glosso[prefix_key];
    py::object in_vars = py::list(self.attr("clf").attr("in_vars"));
    for (auto [use, sets] : py::dict(host::in_report_order(self, stats))) {
        for (auto [name, per_var] : py::reinterpret_borrow<py::dict>(sets)) {
            py::tuple described = bound("merge_desc")(stacked_sheet(py::reinterpret_borrow<py::object>(per_var)),
                                                      self.attr("var_describe_file_path"), "col"_a = vars_h);
            py::object table = described[0];
            table[glosso["In model or not"]] =
                bound("np").attr("where")(table[vars_h].attr("isin")(in_vars), "Y", "");
            // a long data-set name is cut in the sheet name: the title keeps it whole
            py::str data_set = host::data_set_key(name, use);
            py::str sheet = py::str("{} {}").format(prefix, data_set);
            bound("bfy_df_like_excel_one")(table, writer, "sheet_name"_a = sheet, "row_num"_a = 2, "col_num"_a = 2,
                                           "index"_a = false, "title"_a = sheet, "data_set"_a = data_set,
                                           **bins_table_formats());
        }
    }
}

}  // namespace

void do_report(py::object self) {
    constexpr const char* suffix = "_preds.pkl";
    switch (gate(self, kReportStep, "0161", "0032")) {
        case Branch::skip:
            return;
        case Branch::reload:
            self.attr("preds") = load_step(self, kReportStep, suffix);
            return;
        case Branch::run:
            break;
    }
    py::str path = report_path(self);
    py::object describe = self.attr("var_describe_file_path");
    py::dict preds;
    // every sheet lists the data sets in one order, the training set first
    py::object datas = host::in_report_order(self, self.attr("datas"));
    fill_workbook(path, [&](const py::object& writer) {
        bound("write_y_stat")(datas, "y_stat_group_cols"_a = self.attr("y_stat_group_cols"),
                              "weight_col"_a = self.attr("sample_weight_col"), "y_col"_a = self.attr("y"),
                              "y_label"_a = self.attr("y_label"), "writer"_a = writer);
        // With every variable pre-filtered there is nothing to compare.
        if (py::object(self.attr("mono_suggest")).equal(py::bool_(true)) &&
            has_entries(self.attr("mono_suggests_eventproba")))
            host::write_mono_sheet(self, kModelData, true, writer);
        bound("write_feature_select")(self.attr("col_indices"), self.attr("filtered_cols"), self.attr("used_cols"),
                                      self.attr("filters_middle_data"), "var_describe_file_path"_a = describe,
                                      "writer"_a = writer);
        py::object train_stats = self.attr("optbins_stat")[kModelData][self.attr("train_data_name")];
        bound("write_card")(self.attr("card"), self.attr("base_points"), self.attr("base_event_rate"),
                            self.attr("pdo"), train_stats,
                            self.attr("clf").attr("coef")[py::str("Standardized Coefficients")], describe, writer);

        preds = score_all(self, datas);
        write_performance(self, preds, writer);
        bound("write_reg")(self.attr("clf"), describe, "writer"_a = writer, "measured_on"_a = measured_on(self),
                           "fitted_on"_a = train_key(self));
        write_correlation(self, writer);
        write_vif(self, writer);
        write_bins_sheets(self, writer, self.attr("freqbins_stat"), "Freq bins");
        write_bins_sheets(self, writer, self.attr("optbins_stat"), "Optimal bins");
    });
    save_step(self, kReportStep, suffix, preds);
    host::print_text(host::glosso_format("0138", path));
}

}  // namespace velka::tessary
