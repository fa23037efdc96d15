// The report of a reject-inference run: one workbook with the target
// statistics, the monotonicity comparison, the variable selection, the card,
// the performance of the scores, the regression, the correlation and VIF of
// the model variables, and the frequency and optimal bins of every data set.
// Every data set is scored with the new card on the way (rej_preds.pkl), and
// the bins statistics of every data set replace the synthetic set's own.
// The workbook names the synthetic set as analysts read it (`shown`), and
// counts it by its weights wherever it is counted.
//
// The workbook is written whole or not at all (velka._files), so a failing
// sheet never leaves a half report in place of an earlier one; the scores'
// file follows the finished workbook.
#include <string>
#include <utility>

#include "Ombrel/ombrel.hpp"
#include "host/catalogue.hpp"
#include "host/workflow.hpp"

namespace velka::ombrel {

namespace {

using namespace pybind11::literals;

py::object glosso_of(const char* key) { return bound("glosso")[key]; }

void put(const py::object& table, const py::object& writer, const py::object& sheet, bool index,
         const py::dict& formats = py::dict()) {
    bound("bfy_df_like_excel_one")(table, writer, "sheet_name"_a = sheet, "index"_a = index, "row_num"_a = 2,
                                   "col_num"_a = 2, **formats);
}

// One data set's bins statistics: the stacked tables, their descriptions, and whether each variable is in the model.
py::object bins_sheet(const py::object& stats, const py::object& in_vars, const py::object& describe) {
    py::object vars_h = glosso_of("Vars");
    py::object merge_desc = py::module_::import("velka.Report").attr("merge_desc");
    py::object table = merge_desc(stacked_sheet(stats), describe, "col"_a = vars_h)[py::int_(0)];
    py::list marks;
    for (py::handle v : table[vars_h]) marks.append(in_vars.attr("__contains__")(v).cast<bool>() ? "Y" : "");
    table[glosso_of("In model or not")] = marks;
    return table;
}

void put_bins_sheets(py::handle self, const py::object& writer, const char* prefix_key, const py::object& bins_stat,
                     const py::object& in_vars, const py::object& describe) {
    py::object prefix = glosso_of(prefix_key);
    py::dict formats = host::bins_table_formats();
    for (py::handle pair : in_report_order(self, bins_stat)) {
        py::object use = pair[py::int_(0)], name = pair[py::int_(1)];
        // a long data-set name is cut in the sheet name: the title keeps it whole
        py::str data_set = shown_key(name, use);
        py::str sheet = py::str("{} {}").format(prefix, data_set);
        py::dict titled(formats.attr("copy")());
        titled["title"] = sheet;
        titled["data_set"] = data_set;
        put(bins_sheet(bins_stat[use][name], in_vars, describe), writer, sheet, false, titled);
    }
}

py::object reciprocal(const py::object& count) { return py::float_(1.0) / count; }

// The data sets as the target statistics show them, and the weight column they are counted by: the synthetic set
// under its shown name, weighted by the sample weight its scores carry (its own synthetic weights where the
// configured column is absent), so its counts agree with the performance summary.
std::pair<py::dict, py::object> y_stat_input(py::object self, const py::object& datas) {
    py::object weight_col = self.attr("sample_weight_col");
    py::dict shown_datas;
    for (auto [use, sets] : py::dict(datas)) {
        py::dict shown_sets;
        for (auto [name, table] : py::reinterpret_borrow<py::dict>(sets)) {
            if (!is_synthetic(name, use)) {
                shown_sets[name] = table;
                continue;
            }
            py::object weight = py::tuple(self.attr("_get_Xyw")(use, name))[2];
            if (weight_col.is_none()) weight_col = host::glosso_text("Synthetic weight");
            py::dict column;
            column[weight_col] = weight;
            shown_sets[shown_key(name, use)] = table.attr("assign")(**column);
        }
        shown_datas[use] = shown_sets;
    }
    return {shown_datas, weight_col};
}

// Fills the workbook and returns the scores, which are saved once it is whole.
py::dict fill_report(py::object self, const py::object& writer, const py::module_& report,
                     const py::object& get_X_score) {
    py::object describe = self.attr("var_describe_file_path");
    py::object clf = self.attr("clf");
    py::object in_vars = clf.attr("in_vars");
    // every sheet lists the data sets in one order: the synthetic set, the training set of the card, first
    py::object datas = host::in_report_order(self, self.attr("datas"));
    py::str syn_shown = shown_key(py::str(kSynDataName), py::str(kRejData));
    auto [y_stat_datas, weight_col] = y_stat_input(self, datas);
    report.attr("write_y_stat")(y_stat_datas,
                                "y_stat_group_cols"_a = self.attr("y_stat_group_cols"), "weight_col"_a = weight_col,
                                "y_col"_a = self.attr("y"), "y_label"_a = self.attr("y_label"), "writer"_a = writer,
                                "train_data_name"_a = syn_shown, "train_data_use"_a = kRejData);
    if (py::object(self.attr("mono_suggest")).equal(py::bool_(true)) &&
        has_entries(self.attr("mono_suggests_eventproba")))
        host::write_mono_table(shown(host::mono_table(self, kRejData, true)), writer);
    report.attr("write_feature_select")(self.attr("col_indices"), shown(self.attr("filtered_cols")),
                                        shown(self.attr("used_cols")), shown(self.attr("filters_middle_data")),
                                        "var_describe_file_path"_a = describe, "writer"_a = writer,
                                        "training_set"_a = syn_shown);
    report.attr("write_card")(self.attr("card"), self.attr("base_points"), self.attr("base_event_rate"),
                              self.attr("pdo"), syn_optbins_stat(self),
                              clf.attr("coef")["Standardized Coefficients"], describe, writer);

    py::dict preds;
    self.attr("preds") = preds;
    for (py::handle pair : in_report_order(self, datas)) {
        py::object use = pair[py::int_(0)], name = pair[py::int_(1)];
        py::tuple parts = self.attr("_get_Xyw")(use, name);
        py::object score = get_X_score(self.attr("card"), parts[0], "cores"_a = self.attr("no_cores"))[py::int_(1)];
        preds[host::data_set_key(name, use)] = py::make_tuple(parts[1], score, parts[2]);
    }

    py::object fine_count = self.attr("fine_score_interval_cnt");
    py::object fine = fine_count.is_none() ? py::object(py::none()) : reciprocal(fine_count);
    py::dict with_target;
    for (auto [key, entry] : preds)
        if (!entry[py::int_(0)].is_none()) with_target[key] = entry;
    report.attr("write_performance")(shown(with_target), self.attr("y_label"), self.attr("score_interval_cut_by"),
                                     reciprocal(self.attr("score_interval_cnt")), fine, self.attr("fine_head"),
                                     self.attr("show_lift"), "score_reverse"_a = self.attr("score_reverse"),
                                     "writer"_a = writer, "preds"_a = shown(preds), "psi_base"_a = syn_shown);
    // the rounds judge their candidates on the synthetic training set itself
    report.attr("write_reg")(clf, describe, "writer"_a = writer, "measured_on"_a = syn_shown,
                             "fitted_on"_a = syn_shown);

    py::object model_woe = self.attr("woes")[kRejData][kSynDataName][py::list(in_vars)];
    py::object corr_sheet = glosso_of("Correlation coefficient");
    put(model_woe.attr("corr")().attr("round")(4).attr("rename_axis")(corr_sheet), writer, corr_sheet, true,
        py::dict("title"_a = glosso_of("Correlation title").attr("__mod__")(syn_shown), "data_set"_a = syn_shown));
    py::object vif = py::module_::import("velka.Index").attr("VIF")(model_woe).attr("rename_axis")(glosso_of("Vars"));
    put(report.attr("merge_desc")(vif, describe)[py::int_(0)], writer, py::str("VIF"), true,
        py::dict("title"_a = glosso_of("VIF title").attr("__mod__")(syn_shown), "data_set"_a = syn_shown));

    self.attr("freqbins_stat") = self.attr("gen_bins_stat")(self.attr("train_freqbins"));
    put_bins_sheets(self, writer, "Freq bins", self.attr("freqbins_stat"), in_vars, describe);
    self.attr("optbins_stat") = self.attr("gen_bins_stat")(self.attr("train_optbins"));
    put_bins_sheets(self, writer, "Optimal bins", self.attr("optbins_stat"), in_vars, describe);
    return preds;
}

}  // namespace

void do_report(py::object self) {
    py::module_ report = py::module_::import("velka.Report");
    py::object name = self.attr("model_name");
    host::check_model_name(name, false);
    py::str path = py::str("{}/Rej_{}_Report.xlsx").format(self.attr("work_space"), name);
    py::object get_X_score = py::module_::import("velka.Tessary").attr("get_X_score");
    py::object book = bound("open_workbook")(path);
    py::object writer = book.attr("__enter__")();
    py::dict preds;
    try {
        preds = fill_report(self, writer, report, get_X_score);
    } catch (py::error_already_set& err) {
        py::object trace = err.trace() ? py::reinterpret_borrow<py::object>(err.trace()) : py::none();
        book.attr("__exit__")(err.type(), err.value(), trace);
        throw;
    }
    book.attr("__exit__")(py::none(), py::none(), py::none());
    save_rej(self, "_preds.pkl", preds);
    host::print_text(host::glosso_format("0138", path));
}

}  // namespace velka::ombrel
