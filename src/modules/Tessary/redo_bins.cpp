// CardFlow.redo_bins: new bins for the variables of `redo_bins_cols`, under
// the settings the object holds now, by frequency ("freq" in `redo_type`),
// optimally ("opt"), or both in that order.
//
// Only the re-binned variables change. Their bins, their statistics in every
// data set and their WOE columns are patched into the dictionaries and tables
// the object already holds, so every holder of those objects sees the new
// values; the step files of steps 2, 5 and 6 and their workbooks are then
// rewritten whole. A comparison workbook per kind shows, per data set, the
// new statistics with the old ones beside them. A result the object does not
// hold is read from its step file; every file the call needs is read and
// checked before anything is computed or written, and when one is missing
// the call raises before anything changes, naming the file and the step that
// makes it, except for the monotonicity suggestion and the WOE tables, whose
// absence only means steps 4 or 6 have not run. The settings both searches
// read and the variables named are checked, and both searches run, before
// the first file is written.
// Nothing of steps 3, 4 and 7 onwards is recomputed. From the first replacement
// to the last the work space's record marks the call unfinished, so a load
// never takes its files half old, half new.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "Tessary/tessary.hpp"
#include "host/catalogue.hpp"
#include "host/pyutil.hpp"
#include "host/workflow.hpp"

namespace velka::tessary {

namespace {

using namespace pybind11::literals;

// Positions of the comparison sheets: the old table to the right of the new one, both under their titles.
constexpr int kNewTableCol = 2;
constexpr int kOldTableCol = 16;
constexpr int kTableRow = 2;

struct Training {
    py::object X, y, w;  // of every model data set, features restricted to the re-binned variables
};

py::list variables_to_rebin(const py::object& setting) {
    if (setting.is_none()) return py::list();
    if (py::isinstance<py::str>(setting) || !py::hasattr(setting, "__iter__"))
        throw py::value_error("redo_bins_cols must be a list of the variables to re-bin, got " +
                              host::repr_text(setting));
    return py::list(setting);
}

bool asks_for(const py::object& redo_type, const char* kind) {
    return redo_type.attr("__contains__")(kind).cast<bool>();
}

py::object training_part(const py::object& dats, const py::object& train_name) {
    if (dats.is_none()) return py::none();
    return dats.attr("get")(train_name);
}

py::dict only_rebinned(const py::object& stats, const py::list& re_cols) {
    py::dict kept;
    for (auto [var, table] : py::dict(stats))
        if (re_cols.contains(var)) kept[var] = table;
    return kept;
}

// A data set's tables as one, rows keyed by (variable, bin number) in ascending order.
py::object stacked_by_variable(const py::dict& stats) {
    py::object glosso = bound("glosso");
    return bound("pd")
        .attr("concat")(stats, "names"_a = py::make_tuple(glosso["Vars"], glosso["SN"]))
        .attr("sort_index")();
}

// One sheet per data set of every configured data use: the new statistics
// of the re-binned variables, their old ones beside them, each under a title
// that says which it is (the two share their headers); each data set's
// stored statistics are patched right after its sheet is written, so the
// old table always shows the state before the call.
void compare_and_patch(py::handle self, const py::list& re_cols, const py::object& new_bins,
                       const py::object& bins_stat, const char* workbook) {
    py::object get_bins_stats = bound("get_bins_stats");
    py::object write_table = bound("bfy_df_like_excel_one");
    py::object y_label = self.attr("y_label");
    py::dict formats = bins_table_formats();
    py::object glosso = bound("glosso");
    py::object new_title = glosso["New bins"], old_title = glosso["Old bins"];
    py::object path = bound("step_file_path")(self.attr("work_space"), "redo", workbook);
    py::dict configured;
    for (py::handle use : self.attr("use_data_file_path")) configured[use] = self.attr("datas")[use];
    fill_workbook(path, [&](const py::object& writer) {
        for (auto [use, sets] : py::dict(host::in_report_order(self, configured))) {
            for (py::handle name : sets) {
                py::tuple parts = self.attr("_get_Xyw")(use, name, re_cols);
                py::dict stat1 = get_bins_stats(parts[0], parts[1], new_bins, parts[2], "y_label"_a = y_label);
                py::object stored = bins_stat[use][name];
                py::dict stat0 = only_rebinned(stored, re_cols);
                py::str sheet = host::data_set_key(name, use);
                if (py::len(stat1) > 0)
                    write_table(stacked_by_variable(stat1), writer, "sheet_name"_a = sheet, "row_num"_a = kTableRow,
                                "col_num"_a = kNewTableCol, "title"_a = new_title, "data_set"_a = sheet, **formats);
                if (py::len(stat0) > 0)
                    write_table(stacked_by_variable(stat0), writer, "sheet_name"_a = sheet, "row_num"_a = kTableRow,
                                "col_num"_a = kOldTableCol, "title"_a = old_title, "data_set"_a = sheet, **formats);
                stored.attr("update")(stat1);
            }
        }
    });
}

// What each kind's bin search takes after the data, in its order: the settings among them are checked,
// with the target coding (and the optimal search's precision), before the first search.
constexpr std::array kFreqArgs{"freqBin_cnt", "spec_value", "default_spec_value", "order_cate_vars",
                               "unorder_cate_vars", "no_wild_treat", "default_no_wild_treat"};
constexpr std::array kOptArgs{"train_data_name", "mono", "default_mono", "mono_suggests", "distr_min",
                              "default_distr_min", "rate_gain_min", "default_rate_gain_min", "bin_cnt_max",
                              "default_bin_cnt_max", "spec_value", "default_spec_value", "spec_distr_min",
                              "default_spec_distr_min", "spec_comb_policy", "default_spec_comb_policy",
                              "order_cate_vars", "unorder_cate_vars", "no_wild_treat", "default_no_wild_treat",
                              "cust_bins"};

// The new frequency bins of the training set, widened over every data set.
py::object search_freq_bins(py::object self, const Training& train) {
    py::object train_name = self.attr("train_data_name");
    py::list args;
    args.append(train.X[train_name]);
    args.append(train.y[train_name]);
    args.append(self.attr("y_label"));
    args.append(training_part(train.w, train_name));
    for (const char* name : kFreqArgs) args.append(self.attr(name));
    const bool single = single_process(self);
    if (!single) args.append(self.attr("no_cores"));
    py::object freqbins = bound(single ? "FreqBin" : "FreqBin_mp")(*py::tuple(args));
    return self.attr("_ext_bins")(freqbins);
}

void redo_freq_bins(py::object self, const py::list& re_cols, const py::object& modify_train_freqbins) {
    compare_and_patch(self, re_cols, modify_train_freqbins, self.attr("freqbins_stat"), "_freqbins_Compare.xlsx");
    self.attr("train_freqbins").attr("update")(modify_train_freqbins);
    self.attr("write_bins_stat")(step_path(self, kFreqBinsStep, "_freqbins.xlsx"), self.attr("freqbins_stat"));
    save_step(self, kFreqBinsStep, "_freqbins.pkl",
              py::make_tuple(self.attr("train_freqbins"), self.attr("freqbins_stat")));
}

// The new WOE columns of the re-binned variables, written over the old ones
// in every WOE table; columns a table lacks are not added.
void refresh_woes(py::object self, const py::list& re_cols, bool single) {
    py::object stats = only_rebinned(self.attr("optbins_stat")[kModelData][self.attr("train_data_name")], re_cols);
    py::object woes = self.attr("woes");
    for (auto [use, sets] : py::dict(self.attr("datas"))) {
        for (auto [name, table] : py::reinterpret_borrow<py::dict>(sets)) {
            py::object data = feature_columns(self, table[re_cols]);
            py::object tmp = single ? bound("trans_woe_value")(data, stats, false)
                                    : bound("trans_woe_value_mp")(data, stats, false, self.attr("no_cores"));
            woes[use][name].attr("update")(tmp);
        }
    }
}

// One variable gains nothing from a process pool.
bool single_for(py::handle self, const py::list& re_cols) { return single_process(self) || py::len(re_cols) == 1; }

// The new optimal bins of the training set, widened over every data set. Without a held suggestion
// (step 4 has not run) the search takes none.
py::object search_opt_bins(py::object self, const py::list& re_cols, const Training& train) {
    const bool single = single_for(self, re_cols);
    py::list args;
    args.append(train.X);
    args.append(train.y);
    args.append(self.attr("y_label"));
    args.append(train.w);
    for (const char* name : kOptArgs) {
        const bool unheld = std::string(name) == "mono_suggests" && !held(self, name);
        args.append(unheld ? py::object(py::dict()) : py::object(self.attr(name)));
    }
    if (!single) args.append(self.attr("no_cores"));
    args.append(self.attr("optBin_prcs"));
    py::object optbins = bound(single ? "OptBin" : "OptBin_mp")(*py::tuple(args));
    return self.attr("_ext_bins")(optbins);
}

void redo_opt_bins(py::object self, const py::list& re_cols, const py::object& modify_train_optbins) {
    if (!held(self, "mono_suggests")) {
        self.attr("mono_suggests") = py::dict();
        self.attr("mono_suggests_eventproba") = py::dict();
    }
    compare_and_patch(self, re_cols, modify_train_optbins, self.attr("optbins_stat"), "_optbins_Compare.xlsx");
    self.attr("write_bins_stat")(step_path(self, kOptBinsStep, "_optbins.xlsx"), self.attr("optbins_stat"));
    self.attr("train_optbins").attr("update")(modify_train_optbins);
    save_step(self, kOptBinsStep, "_optbins.pkl", py::make_tuple(self.attr("train_optbins"), self.attr("optbins_stat")));

    // Without WOE tables step 6 has not run: nothing more to refresh.
    if (!held(self, "woes")) return;
    refresh_woes(self, re_cols, single_for(self, re_cols));
    save_step(self, kWoeStep, "_woe.pkl", self.attr("woes"));
}

void rebin(py::object self) {
    py::list re_cols = variables_to_rebin(self.attr("redo_bins_cols"));
    py::object redo_type = self.attr("redo_type");
    if (redo_type.is_none() || !py::hasattr(redo_type, "__contains__"))
        throw py::value_error("redo_type must hold 'freq', 'opt' or both, as a list or a text, got " +
                              host::repr_text(redo_type));
    const bool freq = asks_for(redo_type, "freq");
    const bool opt = asks_for(redo_type, "opt");
    // An empty list re-bins every variable yet selects no WOE column to refresh:
    // the optimal results and the WOE tables would disagree. Refuse before anything changes.
    if (opt && py::len(re_cols) == 0)
        throw py::value_error(
            "redo_bins_cols is empty: name the variables to re-bin optimally (an empty list would re-bin "
            "every variable and leave their WOE columns behind), or leave 'opt' out of redo_type (now " +
            host::repr_text(redo_type) + ")");

    // What the asked kinds need, before anything is read or changed.
    require_saved(self, "datas", kLoadDatasStep, "_datas.pkl", "0034");
    if (freq) require_saved(self, "train_freqbins", kFreqBinsStep, "_freqbins.pkl", "0033");
    if (opt) require_saved(self, "train_optbins", kOptBinsStep, "_optbins.pkl", "0033");
    std::vector<SavedResult> saved{{kLoadDatasStep, "_datas.pkl", {"datas"}}};
    if (freq) saved.push_back({kFreqBinsStep, "_freqbins.pkl", {"train_freqbins", "freqbins_stat"}});
    if (opt) {
        saved.push_back({kMonoSuggestStep, "_mono_suggest.pkl", {"mono_suggests", "mono_suggests_eventproba"}});
        saved.push_back({kOptBinsStep, "_optbins.pkl", {"train_optbins", "optbins_stat"}});
        saved.push_back({kWoeStep, "_woe.pkl", {"woes"}});
    }
    load_unheld(self, saved);

    // Every setting either search reads, and the variables named, are checked, and both searches run,
    // before the first file is written: a refusal of the optimal half leaves the frequency files as well.
    py::list settings;
    settings.append("y_label");
    if (freq) for (const char* name : kFreqArgs) settings.append(name);
    if (opt) for (const char* name : kOptArgs) settings.append(name);
    if (opt) settings.append("optBin_prcs");
    bound("Config").attr("check_settings")(self, settings, "redo_bins");
    bound("Config").attr("check_data")(self);

    py::tuple model = self.attr("_get_Xyw")(kModelData, "cols"_a = re_cols);
    const Training train{model[0], model[1], model[2]};
    py::object freqbins = freq ? search_freq_bins(self, train) : py::object(py::none());
    py::object optbins = opt ? search_opt_bins(self, re_cols, train) : py::object(py::none());

    std::vector<std::pair<int, const char*>> replaced;
    if (freq) replaced.emplace_back(kFreqBinsStep, "_freqbins.pkl");
    if (opt) replaced.emplace_back(kOptBinsStep, "_optbins.pkl");
    if (opt && held(self, "woes")) replaced.emplace_back(kWoeStep, "_woe.pkl");
    call_replaces(self, replaced);
    if (freq) redo_freq_bins(self, re_cols, freqbins);
    if (opt) redo_opt_bins(self, re_cols, optbins);
}

void redo_bins(py::object self) {
    recorded_call(self, "redo_bins", py::none(), false, [&] { rebin(self); });
}

}  // namespace

void register_maintenance(py::module_& m) {
    py::object cls = m.attr("CardFlow");
    cls.attr("redo_bins") = py::cpp_function(
        &redo_bins, py::name("redo_bins"), py::is_method(cls), py::sibling(py::getattr(cls, "redo_bins", py::none())),
        "Re-bin the variables of redo_bins_cols by frequency and/or optimally (redo_type) with the current "
        "settings; patch their bins, statistics and WOE columns, rewrite the step files and write "
        "redo_freqbins_Compare.xlsx / redo_optbins_Compare.xlsx.");
    cls.attr("dat_update") = py::cpp_function(
        &dat_update, py::name("dat_update"), py::is_method(cls),
        py::sibling(py::getattr(cls, "dat_update", py::none())), "dat_uses"_a, "only_dat"_a = false,
        "Reload the data sets of the data uses listed, refresh their bins statistics and WOE tables with the "
        "bins unchanged and rewrite the step files; only_dat=True stops after the data sets.");
}

}  // namespace velka::tessary
