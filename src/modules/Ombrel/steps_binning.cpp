// The binning steps of a round, on the synthetic set alone: frequency bins,
// the monotonicity suggestion on a stratified 70/30 split, optimal bins, and
// the WOE transform; `do_all_woe` maps every data set with the synthetic
// set's bins, for users. Bins are widened over every data set before any
// statistics are counted, so the same lists serve the report later.
// `no_cores` 1 picks the single-process functions, any other value the pools.
#include "Ombrel/ombrel.hpp"
#include "host/catalogue.hpp"
#include "host/notes.hpp"

namespace velka::ombrel {

namespace {

using namespace pybind11::literals;

// Wraps one name in a fresh list; gen_bins_stat is handed one such list for the use and another
// for the set name.
py::list only_syn(const char* name) {
    py::list one;
    one.append(name);
    return one;
}

// Gives the keys of `fore_filtered_cols` as a list for `_get_Xyw`'s `ex_cols`, or None when the
// pre-filter dropped nothing. do_fore_filter has to run earlier in the round, or the previous
// round's drops would apply.
py::object pre_filtered(py::handle self) {
    py::object filtered = self.attr("fore_filtered_cols");
    if (!has_entries(filtered)) return py::none();
    py::list keys;
    for (py::handle key : filtered) keys.append(key);
    return keys;
}

// Transforms X with the synthetic set's current optimal bins, so do_optim_bins must have run for
// this round. The arguments are positional: data, statistics, flag.
py::object woe_table(py::handle self, const py::object& X) {
    py::list args;
    args.append(X);
    args.append(syn_optbins_stat(self));
    args.append(false);
    return call_single_or_pool(self, "trans_woe_value", "trans_woe_value_mp", args);
}

}  // namespace

// Bins every base feature, with no pre-filter exclusions, because the pre-filter judges its
// variables on the statistics made here.
void do_freq_bins(py::object self) {
    py::tuple syn = self.attr("_get_Xyw")(kRejData, kSynDataName, self.attr("base_feas"));
    py::list args;
    args.append(syn[0]);
    args.append(syn[1]);
    args.append(self.attr("y_label"));
    // Entries 2, 3 and 4 of the tuple are the sample, fit and measure weights, in the order
    // syn_reject_train uses; binning takes the sample weight.
    args.append(syn[2]);
    for (py::handle v : settings(self, {"freqBin_cnt", "spec_value", "default_spec_value", "order_cate_vars",
                                        "unorder_cate_vars", "no_wild_treat", "default_no_wild_treat"}))
        args.append(v);
    py::object bins = call_single_or_pool(self, "FreqBin", "FreqBin_mp", args);
    self.attr("train_freqbins") = self.attr("_ext_bins")(bins);
    self.attr("freqbins_stat") =
        self.attr("gen_bins_stat")(self.attr("train_freqbins"), only_syn(kRejData), only_syn(kSynDataName));
}

// Leaves two dictionaries behind in either case, since do_optim_bins reads `mono_suggests` whether
// or not suggestions are on. The empty ones also clear what an earlier round suggested.
void do_mono_suggest(py::object self) {
    // This is Python equality, so 1 switches the suggestions on as True does, while None or a
    // non-empty string does not.
    if (!py::object(self.attr("mono_suggest")).equal(py::bool_(true))) {
        self.attr("mono_suggests") = py::dict();
        self.attr("mono_suggests_eventproba") = py::dict();
        return;
    }
    py::tuple syn = self.attr("_get_Xyw")(kRejData, kSynDataName, "cols"_a = self.attr("base_feas"),
                                          "ex_cols"_a = pre_filtered(self));
    // The result alternates training and test parts: X, X, y, y, weight, weight. Of 1000 rows, 700
    // go to training and 300 to the test, with event shares kept close by the stratification; the
    // fixed seed repeats the split for the same rows.
    py::tuple split = py::module_::import("sklearn.model_selection")
                          .attr("train_test_split")(syn[0], syn[1], syn[2], "test_size"_a = 0.3,
                                                    "random_state"_a = 0, "stratify"_a = syn[1]);
    constexpr const char* kTestName = "__syn_test";
    py::list args;
    // Each even index is a training part and the next one its test part, so 2 gives the targets at
    // 2 and 3. The three dictionaries share the same two keys.
    for (int part : {0, 2, 4}) {
        py::dict dats;
        dats[kSynDataName] = split[part];
        dats[kTestName] = split[part + 1];
        args.append(dats);
    }
    args.append(kSynDataName);
    for (py::handle v : settings(self, {"spec_value", "default_spec_value", "order_cate_vars", "unorder_cate_vars",
                                        "no_wild_treat", "default_no_wild_treat", "y_label"}))
        args.append(v);
    self.attr("mono_suggests") = call_single_or_pool(self, "MonoSuggest", "MonoSuggest_mp", args);
    // The event probabilities come from the frequency-bin statistics, so do_freq_bins must precede
    // this step.
    self.attr("mono_suggests_eventproba") =
        bound("MonoSuggest_EventProba")(self.attr("mono_suggests"), self.attr("freqbins_stat")[kRejData]);
}

// Needs this round's `mono_suggests` and pre-filter result, and replaces the bins that the main
// filter and the WOE step work from.
void do_optim_bins(py::object self) {
    py::tuple syn = self.attr("_get_Xyw")(kRejData, kSynDataName, "cols"_a = self.attr("base_feas"),
                                          "ex_cols"_a = pre_filtered(self));
    py::list args;
    args.append(syn[0]);
    args.append(syn[1]);
    args.append(self.attr("y_label"));
    args.append(syn[2]);
    args.append(kSynDataName);
    // These values are passed by position, so their order is part of the call and a new setting
    // cannot be inserted freely.
    for (py::handle v : settings(self, {"mono", "default_mono", "mono_suggests", "distr_min", "default_distr_min",
                                        "rate_gain_min", "default_rate_gain_min", "bin_cnt_max",
                                        "default_bin_cnt_max", "spec_value", "default_spec_value", "spec_distr_min",
                                        "default_spec_distr_min", "spec_comb_policy", "default_spec_comb_policy",
                                        "order_cate_vars", "unorder_cate_vars", "no_wild_treat",
                                        "default_no_wild_treat", "cust_bins", "rej_optBin_prcs"}))
        args.append(v);
    // The pool variant takes its core count before the precision level.
    py::object bins = call_single_or_pool(self, "OptBin", "OptBin_mp", args, 25);
    self.attr("train_optbins") = self.attr("_ext_bins")(bins);
    self.attr("optbins_stat") =
        self.attr("gen_bins_stat")(self.attr("train_optbins"), only_syn(kRejData), only_syn(kSynDataName));
}

// Replaces `woes` whole with one use holding one set, the nesting do_model reads as use, then set
// name. Tables left by do_all_woe are gone afterwards.
void do_woe(py::object self) {
    py::object X = self.attr("_get_Xyw")(kRejData, kSynDataName)[py::int_(0)];
    py::object table = host::with_note([&] { return woe_table(self, X); },
                                       [] { return host::glosso_format("1020", py::str(kSynDataName)); });
    py::dict per_set;
    per_set[kSynDataName] = table;
    py::dict woes;
    woes[kRejData] = per_set;
    self.attr("woes") = woes;
}

void do_all_woe(py::object self) {
    py::dict woes;
    // The empty dictionary is attached before the loop fills it, so a failure midway leaves the
    // finished uses readable and the earlier tables dropped.
    self.attr("woes") = woes;
    for (auto [use, sets] : py::dict(self.attr("datas"))) {
        py::dict per_set;
        for (auto [name, data] : py::reinterpret_borrow<py::dict>(sets)) {
            per_set[name] = host::with_note(
                [&] { return woe_table(self, feature_columns(self, py::reinterpret_borrow<py::object>(data))); },
                [&] { return host::glosso_format("1020", py::reinterpret_borrow<py::object>(name)); });
        }
        // A use is entered once all its sets are transformed, so no use appears half filled.
        woes[use] = per_set;
    }
}

}  // namespace velka::ombrel
