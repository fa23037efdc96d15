// CardFlow.dat_update: after the data files of some data uses changed (files
// added, replaced or removed), their data sets are loaded again and, for
// those data uses only, the statistics of the frequency and optimal bins and
// the WOE tables are recomputed with the bins as they are. No cut point
// moves; a numeric bin list may still widen to a new data set's extremes, as
// in the binning steps. A result found neither on the object nor in its step
// file is left alone, except the optimal bins' statistics once there are WOE
// tables to map with them, and the data sets of the uses not listed: their
// absence is refused before anything changes.
//
// Nothing is written until everything is known to fit: the step files the
// call needs are read first, the new data sets pass step 1's checks against
// the data sets they join, and the statistics and WOE tables are computed
// before the first file is replaced. A refusal leaves the held data sets and
// every file of the work space as they were; a failing computation leaves the
// files, the held statistics and the WOE tables. From the first replacement to
// the last the work space's record marks the call unfinished, so a load never
// takes its files half old, half new.
#include <string>
#include <utility>
#include <vector>

#include "Tessary/tessary.hpp"
#include "host/catalogue.hpp"
#include "host/pyutil.hpp"
#include "host/workflow.hpp"

namespace velka::tessary {

namespace {

py::list listed_uses(py::handle self, const py::object& dat_uses) {
    if (dat_uses.is_none() || py::isinstance<py::str>(dat_uses) || !py::hasattr(dat_uses, "__iter__"))
        throw py::type_error("dat_uses must be a list of data uses, such as ['ootData'], got " +
                             host::repr_text(dat_uses));
    py::list uses(dat_uses);
    py::object configured = self.attr("use_data_file_path");
    for (py::handle use : uses)
        if (!configured.contains(use))
            throw py::key_error("dat_uses: " + host::repr_text(use) +
                                " has no data directory configured; the configured data uses are " +
                                host::repr_text(py::list(configured)));
    return uses;
}

// The bins' statistics over the listed uses, or None when the bins are not held.
py::object fresh_stats(py::object self, const py::list& uses, const char* bins_name) {
    if (!held(self, bins_name)) return py::none();
    return self.attr("gen_bins_stat")(self.attr(bins_name), uses);
}

// The WOE tables of the listed uses, mapped with the training set's optimal-bins
// statistics as they will be once `fresh_opt` is merged in.
py::dict fresh_woes(py::object self, const py::list& uses, const py::object& fresh_opt) {
    py::dict opt_stats = self.attr("optbins_stat").attr("copy")();
    if (!fresh_opt.is_none()) opt_stats.attr("update")(fresh_opt);
    py::object train_stats = opt_stats[kModelData][self.attr("train_data_name")];
    const bool single = single_process(self);
    py::dict fresh;
    for (py::handle use : uses) {
        py::dict per_set;
        for (auto [name, table] : py::dict(self.attr("datas")[use])) {
            py::object features = feature_columns(self, py::reinterpret_borrow<py::object>(table));
            per_set[name] = single ? bound("trans_woe_value")(features, train_stats, false)
                                   : bound("trans_woe_value_mp")(features, train_stats, false, self.attr("no_cores"));
        }
        fresh[use] = per_set;
    }
    return fresh;
}

void store_stats(py::object self, const py::object& fresh, int step, const char* bins_name, const char* stat_name,
                 const char* suffix, const char* workbook) {
    if (fresh.is_none()) return;
    self.attr(stat_name).attr("update")(fresh);
    self.attr("write_bins_stat")(step_path(self, step, workbook), self.attr(stat_name));
    save_step(self, step, suffix, py::make_tuple(self.attr(bins_name), self.attr(stat_name)));
}

void update_data(py::object self, const py::list& uses, bool data_only) {
    // Without the data sets, held or saved, step 1's file would be written holding the listed uses alone, and
    // a later load would take them for all the data; a call that reloads every configured use makes it whole.
    bool every_use = true;
    for (py::handle use : self.attr("use_data_file_path")) every_use = every_use && uses.contains(use);
    if (!every_use) require_saved(self, "datas", kLoadDatasStep, "_datas.pkl", "0034");
    if (!data_only && (held(self, "woes") || step_file_exists(self, kWoeStep, "_woe.pkl")))
        require_saved(self, "train_optbins", kOptBinsStep, "_optbins.pkl");
    std::vector<SavedResult> saved{{kLoadDatasStep, "_datas.pkl", {"datas"}}};
    if (!data_only) {
        saved.push_back({kFreqBinsStep, "_freqbins.pkl", {"train_freqbins", "freqbins_stat"}});
        saved.push_back({kOptBinsStep, "_optbins.pkl", {"train_optbins", "optbins_stat"}});
        saved.push_back({kWoeStep, "_woe.pkl", {"woes"}});
    }
    load_unheld(self, saved);
    // The WOE tables are mapped with the optimal bins kept: a variable of them excluded since would fail there.
    if (!data_only && held(self, "woes")) bound("Config").attr("check_exclusions_kept")(self);
    host::print_text(host::glosso_text("0035"));

    if (!held(self, "datas")) self.attr("datas") = py::dict();
    py::object load_all_files = bound("load_all_files");
    py::dict loaded;
    for (py::handle use : uses) loaded[use] = load_all_files(self.attr("use_data_file_path")[use]);
    py::dict datas = self.attr("datas");
    py::dict joined = datas.attr("copy")();
    joined.attr("update")(loaded);
    check_loaded_datas(self, joined, uses);
    for (auto [use, sets] : loaded) datas[use] = sets;
    if (data_only) {
        call_replaces(self, {{kLoadDatasStep, "_datas.pkl"}});
        save_step(self, kLoadDatasStep, "_datas.pkl", datas);
        return;
    }

    py::object freq = fresh_stats(self, uses, "train_freqbins");
    py::object opt = fresh_stats(self, uses, "train_optbins");
    py::object woes = held(self, "woes") ? py::object(fresh_woes(self, uses, opt)) : py::object(py::none());
    std::vector<std::pair<int, const char*>> replaced{{kLoadDatasStep, "_datas.pkl"}};
    if (!freq.is_none()) replaced.emplace_back(kFreqBinsStep, "_freqbins.pkl");
    if (!opt.is_none()) replaced.emplace_back(kOptBinsStep, "_optbins.pkl");
    if (!woes.is_none()) replaced.emplace_back(kWoeStep, "_woe.pkl");
    call_replaces(self, replaced);
    save_step(self, kLoadDatasStep, "_datas.pkl", datas);
    store_stats(self, freq, kFreqBinsStep, "train_freqbins", "freqbins_stat", "_freqbins.pkl", "_freqbins.xlsx");
    store_stats(self, opt, kOptBinsStep, "train_optbins", "optbins_stat", "_optbins.pkl", "_optbins.xlsx");
    if (!woes.is_none()) {
        self.attr("woes").attr("update")(woes);
        save_step(self, kWoeStep, "_woe.pkl", self.attr("woes"));
    }
    host::print_text(host::glosso_text("0037"));
}

}  // namespace

void dat_update(py::object self, py::object dat_uses, py::object only_dat) {
    py::list uses = listed_uses(self, dat_uses);
    const bool data_only = only_dat.equal(py::bool_(true));
    recorded_call(self, "dat_update", uses, data_only, [&] { update_data(self, uses, data_only); });
}

}  // namespace velka::tessary
