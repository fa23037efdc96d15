// CardFlow.dat_update: after the data files of some data uses changed (files
// added, replaced or removed), their data sets are loaded again and, for
// those data uses only, the statistics of the frequency and optimal bins and
// the WOE tables are recomputed with the bins as they are. No cut point
// moves; a numeric bin list may still widen to a new data set's extremes, as
// in the binning steps. A result found neither on the object nor in its step
// file is left alone, except the optimal bins' statistics once there are WOE
// tables to map with them: their absence is refused before anything changes.
// Every data use is loaded (and every WOE table mapped) before any is stored,
// so a failure leaves the held results as they were.
#include <string>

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

void refresh_stats(py::object self, const py::list& uses, int step, const char* bins_name, const char* stat_name,
                   const char* suffix, const char* workbook) {
    if (!held(self, bins_name) && !load_pair_if_saved(self, step, suffix, bins_name, stat_name)) return;
    py::object fresh = self.attr("gen_bins_stat")(self.attr(bins_name), uses);
    self.attr(stat_name).attr("update")(fresh);
    self.attr("write_bins_stat")(step_path(self, step, workbook), self.attr(stat_name));
    save_step(self, step, suffix, py::make_tuple(self.attr(bins_name), self.attr(stat_name)));
}

void refresh_woes(py::object self, const py::list& uses) {
    if (!held(self, "woes")) {
        if (!step_file_exists(self, kWoeStep, "_woe.pkl")) return;
        self.attr("woes") = load_step(self, kWoeStep, "_woe.pkl");
    }
    const bool single = single_process(self);
    py::dict fresh;
    for (py::handle use : uses) {
        py::dict per_set;
        for (auto [name, table] : py::dict(self.attr("datas")[use])) {
            py::object features = feature_columns(self, py::reinterpret_borrow<py::object>(table));
            py::object train_stats = self.attr("optbins_stat")[kModelData][self.attr("train_data_name")];
            per_set[name] = single ? bound("trans_woe_value")(features, train_stats, false)
                                   : bound("trans_woe_value_mp")(features, train_stats, false, self.attr("no_cores"));
        }
        fresh[use] = per_set;
    }
    self.attr("woes").attr("update")(fresh);
    save_step(self, kWoeStep, "_woe.pkl", self.attr("woes"));
}

}  // namespace

void dat_update(py::object self, py::object dat_uses, py::object only_dat) {
    py::list uses = listed_uses(self, dat_uses);
    const bool data_only = only_dat.equal(py::bool_(true));
    if (!data_only && (held(self, "woes") || step_file_exists(self, kWoeStep, "_woe.pkl")))
        require_saved(self, "train_optbins", kOptBinsStep, "_optbins.pkl");
    host::print_text(host::glosso_text("0035"));

    if (!held(self, "datas"))
        self.attr("datas") = step_file_exists(self, kLoadDatasStep, "_datas.pkl")
                                 ? load_step(self, kLoadDatasStep, "_datas.pkl")
                                 : py::object(py::dict());
    py::object load_all_files = bound("load_all_files");
    py::dict loaded;
    for (py::handle use : uses) {
        py::object sets = load_all_files(self.attr("use_data_file_path")[use]);
        host::check_data_sets(self, py::reinterpret_borrow<py::object>(use), sets);
        loaded[use] = sets;
    }
    py::object datas = self.attr("datas");
    for (auto [use, sets] : loaded) datas[use] = sets;
    save_step(self, kLoadDatasStep, "_datas.pkl", datas);
    if (data_only) return;

    refresh_stats(self, uses, kFreqBinsStep, "train_freqbins", "freqbins_stat", "_freqbins.pkl", "_freqbins.xlsx");
    refresh_stats(self, uses, kOptBinsStep, "train_optbins", "optbins_stat", "_optbins.pkl", "_optbins.xlsx");
    refresh_woes(self, uses);
    host::print_text(host::glosso_text("0037"));
}

}  // namespace velka::tessary
