// Steps 2 to 6: frequency bins, pre-filter, monotonicity suggestion, optimal
// bins and the WOE transform. Each is the step gate, a few calls into Bins
// and Filter with the workflow's settings, the results kept as attributes,
// then the workbook (steps 2, 4 and 5) and the step file, in that order.
// `no_cores` 1 picks the single-process functions, any other value the pools.
#include <initializer_list>
#include <string>
#include <utility>

#include "Tessary/tessary.hpp"
#include "host/catalogue.hpp"
#include "host/notes.hpp"
#include "host/pyutil.hpp"
#include "host/workflow.hpp"

namespace velka::tessary {

namespace {

using namespace pybind11::literals;

// The settings handed on unchanged, in the order of the callee's parameters.
py::list settings(py::handle self, std::initializer_list<const char*> names) {
    py::list values;
    for (const char* name : names) values.append(self.attr(name));
    return values;
}

py::object call_positional(const char* single, const char* pooled, py::handle self, py::list args,
                           int cores_position = -1) {
    if (single_process(self)) return bound(single)(*py::tuple(args));
    if (cores_position < 0)
        args.append(self.attr("no_cores"));
    else
        args.insert(cores_position, self.attr("no_cores"));
    return bound(pooled)(*py::tuple(args));
}

py::object excluded_columns(py::handle self) {
    py::object filtered = self.attr("fore_filtered_cols");
    if (!has_entries(filtered)) return py::none();
    py::list keys;
    for (py::handle key : filtered) keys.append(key);
    return keys;
}

// True when a later step of this `start` takes its run branch (the comparisons of the gate).
bool computes_after(py::handle self, int step) {
    py::object first = self.attr("start_step"), last = self.attr("end_step");
    for (int n = step + 1; n <= kRejectStep; ++n)
        if (!(first > py::int_(n)) && !(last < py::int_(n))) return true;
    return false;
}

// "column 'a' is" or "columns ['a', 'b'] are".
std::string columns_are(const py::list& names) {
    return py::len(names) == 1 ? "column " + host::repr_text(names[0]) + " is"
                               : "columns " + host::repr_text(names) + " are";
}

// A resume computes its steps on the data loaded now with the results saved
// since step 2, whose variables are the training set's features of that run.
// When the column settings (or the data) changed in between, the two disagree
// and the later steps fail on a lost column or silently leave a new one out:
// say so here, once, with the step to start again from.
void check_resumed_features(py::handle self) {
    if (!computes_after(self, kFreqBinsStep)) return;  // only restored (load_step, or start above end)
    py::object train_name = self.attr("train_data_name");
    py::object features = feature_columns(self, self.attr("datas")[kModelData][train_name]).attr("columns");
    py::object binned = self.attr("train_freqbins");
    py::list lost, added;
    for (py::handle var : binned)
        if (!features.attr("__contains__")(var).cast<bool>()) lost.append(var);
    for (py::handle var : features)
        if (!binned.attr("__contains__")(var).cast<bool>()) added.append(var);
    if (py::len(lost) == 0 && py::len(added) == 0) return;

    const std::string file = py::str(step_path(self, kFreqBinsStep, "_freqbins.pkl")).cast<std::string>() + " (step 2)";
    const std::string features_now = "the features of the training set " + host::repr_text(train_name) +
                                     " as loaded now";
    std::string text;
    if (py::len(lost) > 0) text = columns_are(lost) + " in " + file + " but not among " + features_now;
    if (py::len(added) > 0)
        text += (text.empty() ? "" : "; ") + columns_are(added) + " among " + features_now + " but not in " + file;
    // A column that has become a feature was never checked when the data were loaded.
    const bool reload_data = py::len(added) > 0;
    throw py::value_error(text +
                          ": exclude_cols, y_stat_group_cols, the target or a weight column (or the data) changed "
                          "since step 2 ran; start again from " +
                          (reload_data ? "step 1, so the data checks cover the new features: start(start_step=1)"
                                       : "step 2: start(start_step=2)"));
}

// The variables the user forces into the model keep their place whatever the
// pre-filter says: the model step needs their optimal bins and WOE values.
// True when the user forces any variable, so the binning has something left.
bool keep_forced(py::handle self, const py::object& filtered) {
    bool forced = false;
    for (const char* setting : {"user_save", "user_set"}) {
        py::object names = py::getattr(self, setting, py::none());
        if (names.is_none()) continue;
        for (py::handle v : names) {
            filtered.attr("pop")(v, py::none());
            forced = true;
        }
    }
    return forced;
}

}  // namespace

void do_freq_bins(py::object self) {
    constexpr const char* suffix = "_freqbins.pkl";
    switch (gate(self, kFreqBinsStep, "0122", "0008")) {
        case Branch::skip:
            return;
        case Branch::reload:
            load_pair(self, kFreqBinsStep, suffix, "train_freqbins", "freqbins_stat");
            check_resumed_features(self);
            return;
        case Branch::run:
            break;
    }
    // None would ask the feature access for every model data set at once.
    if (py::object(self.attr("train_data_name")).is_none())
        throw py::value_error("train_data_name is None: name the training set among the model data sets " +
                              py::str(py::list(self.attr("datas")[kModelData])).cast<std::string>());
    py::tuple train = self.attr("_get_Xyw")(kModelData, self.attr("train_data_name"));
    py::list args;
    for (int k : {0, 1}) args.append(train[k]);
    args.append(self.attr("y_label"));
    args.append(train[2]);
    for (py::handle v : settings(self, {"freqBin_cnt", "spec_value", "default_spec_value", "order_cate_vars",
                                        "unorder_cate_vars", "no_wild_treat", "default_no_wild_treat"}))
        args.append(v);
    py::object bins = call_positional("FreqBin", "FreqBin_mp", self, args);

    self.attr("train_freqbins") = self.attr("_ext_bins")(bins);
    self.attr("freqbins_stat") = self.attr("gen_bins_stat")(self.attr("train_freqbins"));
    self.attr("write_bins_stat")(step_path(self, kFreqBinsStep, "_freqbins.xlsx"), self.attr("freqbins_stat"));
    save_step(self, kFreqBinsStep, suffix, py::make_tuple(self.attr("train_freqbins"), self.attr("freqbins_stat")));
}

void do_fore_filter(py::object self) {
    constexpr const char* suffix = "_fore_filter.pkl";
    const Branch branch = gate(self, kForeFilterStep, "0123", "0036");
    if (branch == Branch::skip) return;
    const bool configured = has_entries(self.attr("fore_filters"));
    if (branch == Branch::reload) {
        py::object saved = configured ? load_step(self, kForeFilterStep, suffix) : py::make_tuple(py::none(), py::none());
        self.attr("fore_col_indices") = saved[py::int_(0)];
        self.attr("fore_filtered_cols") = saved[py::int_(1)];
        return;
    }
    if (configured) {
        host::with_note(
            [&] {
                for (py::handle name : self.attr("fore_filters")) {
                    bool known = false;
                    for (const char* allowed : {"big_homogeneity", "small_iv", "big_miss"})
                        known = known || (py::isinstance<py::str>(name) && name.cast<std::string>() == allowed);
                    if (!known) throw py::value_error(host::glosso_format("1009", py::reinterpret_borrow<py::object>(name)));
                }
                py::object result = bound("Filters")(self, true);
                py::object indices = result.attr("col_indices");
                py::object filtered = result.attr("filtered_cols");
                // A pre-filter that leaves nothing stops here, unless forced variables remain.
                host::report_filter_counts(result, !keep_forced(self, filtered));
                self.attr("fore_col_indices") = indices;
                self.attr("fore_filtered_cols") = filtered;
            },
            [] { return host::glosso_text("1010"); });
    } else {
        self.attr("fore_col_indices") = py::none();
        self.attr("fore_filtered_cols") = py::none();
    }
    save_step(self, kForeFilterStep, suffix,
              py::make_tuple(self.attr("fore_col_indices"), self.attr("fore_filtered_cols")));
}

void do_mono_suggest(py::object self) {
    constexpr const char* suffix = "_mono_suggest.pkl";
    const Branch branch = gate(self, kMonoSuggestStep, "0124", "0011");
    if (branch == Branch::skip) return;
    const bool switched_on = py::object(self.attr("mono_suggest")).equal(py::bool_(true));
    if (branch == Branch::reload) {
        py::object saved = switched_on ? load_step(self, kMonoSuggestStep, suffix) : py::make_tuple(py::dict(), py::dict());
        self.attr("mono_suggests") = saved[py::int_(0)];
        self.attr("mono_suggests_eventproba") = saved[py::int_(1)];
        return;
    }
    if (switched_on) {
        py::tuple model = self.attr("_get_Xyw")(kModelData, "ex_cols"_a = excluded_columns(self));
        py::list args;
        for (int k : {0, 1, 2}) args.append(model[k]);
        for (py::handle v : settings(self, {"train_data_name", "spec_value", "default_spec_value", "order_cate_vars",
                                            "unorder_cate_vars", "no_wild_treat", "default_no_wild_treat", "y_label"}))
            args.append(v);
        self.attr("mono_suggests") = call_positional("MonoSuggest", "MonoSuggest_mp", self, args);
        self.attr("mono_suggests_eventproba") = bound("MonoSuggest_EventProba")(
            self.attr("mono_suggests"), self.attr("freqbins_stat")[kModelData]);
        // Every variable pre-filtered: nothing to compare, so no workbook.
        if (py::len(self.attr("mono_suggests_eventproba")) > 0)
            host::write_mono_sheet(self, kModelData, false, step_path(self, kMonoSuggestStep, "_mono_suggest.xlsx"));
    } else {
        self.attr("mono_suggests") = py::dict();
        self.attr("mono_suggests_eventproba") = py::dict();
    }
    save_step(self, kMonoSuggestStep, suffix,
              py::make_tuple(self.attr("mono_suggests"), self.attr("mono_suggests_eventproba")));
}

void do_optim_bins(py::object self) {
    constexpr const char* suffix = "_optbins.pkl";
    switch (gate(self, kOptBinsStep, "0125", "0012")) {
        case Branch::skip:
            return;
        case Branch::reload:
            load_pair(self, kOptBinsStep, suffix, "train_optbins", "optbins_stat");
            return;
        case Branch::run:
            break;
    }
    py::tuple model = self.attr("_get_Xyw")(kModelData, "ex_cols"_a = excluded_columns(self));
    py::list args;
    for (int k : {0, 1}) args.append(model[k]);
    args.append(self.attr("y_label"));
    args.append(model[2]);
    for (py::handle v : settings(self, {"train_data_name", "mono", "default_mono", "mono_suggests", "distr_min",
                                        "default_distr_min", "rate_gain_min", "default_rate_gain_min", "bin_cnt_max",
                                        "default_bin_cnt_max", "spec_value", "default_spec_value", "spec_distr_min",
                                        "default_spec_distr_min", "spec_comb_policy", "default_spec_comb_policy",
                                        "order_cate_vars", "unorder_cate_vars", "no_wild_treat",
                                        "default_no_wild_treat", "cust_bins", "optBin_prcs"}))
        args.append(v);
    // The pool variant takes its core count before the precision level.
    py::object bins = call_positional("OptBin", "OptBin_mp", self, args, 25);

    self.attr("train_optbins") = self.attr("_ext_bins")(bins);
    self.attr("optbins_stat") = self.attr("gen_bins_stat")(self.attr("train_optbins"));
    self.attr("write_bins_stat")(step_path(self, kOptBinsStep, "_optbins.xlsx"), self.attr("optbins_stat"));
    save_step(self, kOptBinsStep, suffix, py::make_tuple(self.attr("train_optbins"), self.attr("optbins_stat")));
}

void do_woe(py::object self) {
    constexpr const char* suffix = "_woe.pkl";
    switch (gate(self, kWoeStep, "0126", "0019")) {
        case Branch::skip:
            return;
        case Branch::reload:
            self.attr("woes") = load_step(self, kWoeStep, suffix);
            return;
        case Branch::run:
            break;
    }
    py::dict woes;
    self.attr("woes") = woes;
    const bool single = single_process(self);
    for (auto [use, sets] : py::dict(self.attr("datas"))) {
        py::dict per_set;
        for (auto [name, data] : py::reinterpret_borrow<py::dict>(sets)) {
            per_set[name] = host::with_note(
                [&] {
                    py::object features = feature_columns(self, py::reinterpret_borrow<py::object>(data));
                    py::object train_stats = self.attr("optbins_stat")[kModelData][self.attr("train_data_name")];
                    if (single) return bound("trans_woe_value")(features, train_stats, false);
                    return bound("trans_woe_value_mp")(features, train_stats, false, self.attr("no_cores"));
                },
                [&] { return host::glosso_format("1020", py::reinterpret_borrow<py::object>(name)); });
        }
        woes[use] = per_set;
    }
    save_step(self, kWoeStep, suffix, woes);
}

}  // namespace velka::tessary
