// CardRej's construction, the helpers every step shares, and the class's
// registration.
//
// Construction gathers the settings as attributes (instruction file through
// the ten Config readers, then a deep copy of the keyword settings), starts
// the round state at the workflow's model and training statistics (held, not
// copied), normalises the core count, creates the work space, and derives the
// non-feature columns, the base features and the data sets.
#include <array>
#include <stdexcept>
#include <string>

#include "Ombrel/ombrel.hpp"
#include "host/catalogue.hpp"
#include "host/pyutil.hpp"
#include "host/workflow.hpp"

namespace velka::ombrel {

namespace {

using namespace pybind11::literals;

// Empty on purpose: settings, round state and results all live in the Python instance's attribute
// dictionary, which is why the functions here take `self` as a Python object.
struct CardRej {};

void construct(py::handle self, py::object init_clf, py::object init_optbins_stat_train, py::object datas,
               py::object inst_file, py::object encoding, const py::kwargs& cover) {
    if (!inst_file.is_none()) host::read_instructions(self, inst_file, encoding);
    // Deep-copied so that a list or dictionary the caller changes later does not alter this
    // object's settings.
    py::dict settings_copy = bound("copy").attr("deepcopy")(cover);
    // Set after the instruction file is read, so a keyword wins over the file: with no_cores 4 in
    // the file and no_cores=1 as keyword, 1 remains.
    for (auto [key, value] : settings_copy) py::setattr(self, key, value);
    // Checked before any round runs, not when the report is due after all of them.
    if (py::hasattr(self, "model_name")) host::check_model_name(self.attr("model_name"), false);
    // The flag is true when no data sets were passed and they must be loaded from directories. The
    // check precedes makedirs, so settings it refuses leave no new work space behind.
    bound("Config").attr("check_reject")(self, datas.is_none());

    // The `last_` and `rej_` names start as the same two objects the caller passed; changing one
    // in place would show under both names and in the caller's own object.
    self.attr("last_clf") = init_clf;
    self.attr("rej_clf") = init_clf;
    self.attr("last_optbins_stat_train") = init_optbins_stat_train;
    self.attr("rej_optbins_stat_train") = init_optbins_stat_train;

    // single_process compares this attribute with 1, and the pooled functions receive it, so it
    // must be normalised before any step runs.
    self.attr("no_cores") = host::normalised_cores(self.attr("no_cores"));
    // Never writable by every user, whatever the umask: loads refuse step files from such a directory.
    bound("os").attr("makedirs")(self.attr("work_space"), "mode"_a = 0775, "exist_ok"_a = true);
    self.attr("not_X_cols") = host::non_feature_columns(self);
    // A comparison with Python's True, not a truth test: True and 1 select the features of the
    // starting model, while a text such as "True" leaves base_feas at None.
    if (py::object(self.attr("only_base_feas")).equal(py::bool_(true)))
        self.attr("base_feas") = bound("Lumivar").attr("_estimator_cols")(self.attr("last_clf"));
    else
        self.attr("base_feas") = py::none();
    // Called through the attribute, so a subclass may override the loading. Data sets passed in
    // skip that method's checks and its rej_datas.pkl, and the dictionary stays the caller's: a
    // synthetic set stored in it later appears there as well.
    if (datas.is_none())
        self.attr("do_load_datas")();
    else
        self.attr("datas") = datas;
}

}  // namespace

py::str rej_path(py::handle self, const char* suffix) {
    return bound("step_file_path")(self.attr("work_space"), kStep, suffix);
}

void save_rej(py::handle self, const char* suffix, const py::object& value) {
    bound("dump_step_file")(self.attr("work_space"), kStep, suffix, value);
}

py::object load_rej(py::handle self, const char* suffix) {
    return bound("load_step_file")(self.attr("work_space"), kStep, suffix);
}

bool single_process(py::handle self) { return py::object(self.attr("no_cores")).equal(py::int_(1)); }

// None is tested first because Python's len() raises on it; None and an empty container both give
// false.
bool has_entries(const py::handle& value) { return !value.is_none() && py::len(value) > 0; }

py::list settings(py::handle self, std::initializer_list<const char*> names) {
    py::list values;
    for (const char* name : names) values.append(self.attr(name));
    return values;
}

// With args (a, b, c) and 4 cores, position 1 calls the pooled function as (a, 4, b, c), and any
// negative position as (a, b, c, 4). The list is shared with the caller, not copied, so the pooled
// branch leaves the core count in it: build a fresh list for each call.
py::object call_single_or_pool(py::handle self, const char* single, const char* pooled, py::list args,
                               int cores_position) {
    if (single_process(self)) return bound(single)(*py::tuple(args));
    if (cores_position < 0)
        args.append(self.attr("no_cores"));
    else
        args.insert(cores_position, self.attr("no_cores"));
    return bound(pooled)(*py::tuple(args));
}

// Raises KeyError when optbins_stat has no entry for the synthetic set, so the statistics must
// have been computed or loaded first.
py::object syn_optbins_stat(py::handle self) { return self.attr("optbins_stat")[kRejData][kSynDataName]; }

// Both parts must match: a data set called "__synData" under another data use counts as an
// ordinary one. Converting to text first lets names of other types be compared.
bool is_synthetic(const py::handle& name, const py::handle& use) {
    return py::str(name).equal(py::str(kSynDataName)) && py::str(use).equal(py::str(kRejData));
}

py::str shown_key(const py::handle& name, const py::handle& use) {
    if (is_synthetic(name, use)) return host::glosso_text("Synthetic set");
    return host::data_set_key(name, use);
}

namespace {

// Replaces the internal name wherever it occurs within a text, not only when it is the whole
// label. Labels that are not text, such as numbers, pass through unchanged.
py::object shown_label(const py::object& label) {
    if (!py::isinstance<py::str>(label)) return label;
    py::str name = shown_key(py::str(kSynDataName), py::str(kRejData));
    // The longer form goes first. If the bare name were replaced first, "__synData(rejData)" would
    // become the shown name followed by a stray "(rejData)", and the second replacement would find
    // nothing.
    return label.attr("replace")(host::data_set_key(py::str(kSynDataName), py::str(kRejData)), name)
        .attr("replace")(kSynDataName, name);
}

}  // namespace

// Builds new dictionaries and renamed tables, so the object's own results keep the internal name
// as their key. Lists and tuples are returned as they are, texts inside them included: for the
// scores only the dictionary keys change, not the tuples they lead to.
py::object shown(const py::handle& value) {
    py::object item = py::reinterpret_borrow<py::object>(value);
    if (py::isinstance<py::dict>(item)) {
        py::dict out;
        // Keys and values both recurse, so nested dictionaries are covered at every depth; two
        // keys that end up with the same shown text would collapse into one entry.
        for (auto [key, entry] : py::reinterpret_borrow<py::dict>(item)) out[shown(key)] = shown(entry);
        return out;
    }
    py::object pd = bound("pd");
    py::object relabel = py::cpp_function(&shown_label);
    // Only row and column labels are renamed; an internal name held in a cell stays.
    if (py::isinstance(item, pd.attr("DataFrame")))
        return item.attr("rename")("index"_a = relabel, "columns"_a = relabel);
    if (py::isinstance(item, pd.attr("Series"))) return item.attr("rename")("index"_a = relabel);
    return shown_label(item);
}

// Returns a flat list because the synthetic set shares the data use rejData with other reject
// sets: a dictionary grouped by use could bring it to the front only by moving that whole use.
py::list in_report_order(py::handle self, const py::object& by_use) {
    py::list pairs;
    for (auto [use, sets] : py::dict(host::in_report_order(self, by_use)))
        for (py::handle name : sets) pairs.append(py::make_tuple(use, name));
    return bound("data_set_order")(pairs, kSynDataName, kRejData);
}

void register_card_rej(py::module_& m) {
    // dynamic_attr gives each instance a `__dict__`; without it, setting any attribute on the
    // object would fail.
    py::class_<CardRej> cls(m, "CardRej", py::dynamic_attr(),
                            "Reject inference: CardRej(init_clf, init_optbins_stat_train, datas=None, inst_file=None, "
                            "encoding='utf-8', **settings).\n\n"
                            "start() runs the rounds to the closest model, then the card, the report and the "
                            "saved results; load() takes the results of an earlier run from the work space.");
    // Copied once at registration, so rebinding a constant on the module later does not change the
    // class.
    for (const char* name : {"MODEL_DATA", "PERF_DATA", "PSI_DATA", "OOT_DATA", "REJ_DATA", "SYN_DATA_NAME",
                             "SYN_SAMPLE_WEIGHT_COL_DEFAULT", "SYN_FIT_WEIGHT_COL_DEFAULT",
                             "SYN_MEASURE_WEIGHT_COL_DEFAULT", "step"})
        cls.attr(name) = m.attr(name);

    cls.def(
        "__init__",
        [](py::detail::value_and_holder& v_h, py::object init_clf, py::object init_optbins_stat_train,
           py::object datas, py::object inst_file, py::object encoding, py::kwargs cover) {
            v_h.value_ptr() = new CardRej();
            v_h.set_holder_constructed();
            // Passes the Python instance rather than the C++ value, since construct works by
            // setting attributes. Its exceptions, such as a refused setting or a failed load,
            // reach the caller of CardRej().
            construct(py::handle(reinterpret_cast<PyObject*>(v_h.inst)), init_clf, init_optbins_stat_train, datas,
                      inst_file, encoding, cover);
        },
        py::detail::is_new_style_constructor(), "init_clf"_a, "init_optbins_stat_train"_a, "datas"_a = py::none(),
        "inst_file"_a = py::none(), "encoding"_a = "utf-8",
        "Take the workflow's fitted model, its training optimal-bins statistics and data sets (all three held, "
        "not copied) and the settings; create the work space.");
    // Copied and pickled as the attribute dictionary: the rounds snapshot the whole object.
    cls.def(py::pickle([](py::object self) { return py::make_tuple(self.attr("__dict__")); },
                       [](const py::tuple& state) {
                           if (py::len(state) != 1) throw std::runtime_error("invalid CardRej state");
                           // pybind11 installs the second member as the new object's `__dict__`.
                           // construct does not run, so a restored object has its settings neither
                           // checked nor normalised again, and no work space is created for it.
                           return std::make_pair(CardRej(), state[0].cast<py::dict>());
                       }));
    cls.def("do_load_datas", &do_load_datas,
            "Load the data sets of the model and reject directories (and of the performance, PSI and "
            "out-of-time ones when set); save them as rej_datas.pkl.");
    cls.def("start", &start,
            "Rounds of synthetic set, binning, filters and model until two rounds in a row bring the model no "
            "closer; then the best round's card, report and saved results.");
    cls.def("_syn_reject_train", &syn_reject_train,
            "Build the synthetic training set into datas['rejData']['__synData'].");
    // The report picks features, target and sample weight from this tuple by positions 0, 1 and 2,
    // so the order is part of the contract.
    cls.def("_get_Xyw", &get_xyw, "data_use"_a, "data_name"_a = py::none(), "cols"_a = py::none(),
            "ex_cols"_a = py::none(), "varType"_a = py::none(), "is_woe"_a = false,
            "(features, target, sample weight, fit weight, measure weight) of one data set, or five "
            "dictionaries keyed by data-set name for a whole data use.");
    cls.def("_ext_bins", &ext_bins, "bins"_a,
            "Widen the numeric bins in place to the extremes of every data set; returns the same dictionary.");
    cls.def("do_freq_bins", &do_freq_bins, "Frequency bins of the synthetic set and their statistics.");
    cls.def("do_fore_filter", &do_fore_filter, "Pre-filter the synthetic set's variables on their frequency bins.");
    cls.def("do_mono_suggest", &do_mono_suggest, "Suggest a monotonicity per variable on a 70/30 split.");
    cls.def("do_optim_bins", &do_optim_bins, "Optimal bins of the synthetic set and their statistics.");
    cls.def("do_woe", &do_woe, "The synthetic set in WOE values of its optimal bins.");
    cls.def("do_all_woe", &do_all_woe, "Every data set in WOE values of the synthetic set's optimal bins.");
    cls.def("do_filter", &do_filter, "Filter the synthetic set's variables; merge the pre-filter; user settings.");
    cls.def("do_model", &do_model, "The stepwise logistic regression on the synthetic WOE values.");
    cls.def("do_card", &do_card, "The reject-inference card; saved as rej_card.pkl.");
    // Needs the card and the model, and belongs before do_dump: it replaces freqbins_stat and
    // optbins_stat with statistics over the data sets, which do_dump then saves, and it writes the
    // scores file.
    cls.def("do_report", &do_report, "Score every data set and write the Rej_<model_name>_Report.xlsx workbook.");
    cls.def("do_dump", &do_dump, "Save the results in the work space: two workbooks and eight rej_*.pkl files.");
    // Also reads the card and scores files, so it fails for a run in which do_card or do_report
    // never finished, even if do_dump did.
    cls.def("load", &load, "Reload the results of an earlier run: what do_dump saved, the card and the scores.");
    // do_report and do_dump call this method and write_bins_stat by name on the object, so
    // renaming either breaks them at run time, not at build time.
    cls.def("gen_bins_stat", &gen_bins_stat, "bins"_a, "dat_uses"_a = py::none(), "dat_names"_a = py::none(),
            "Bins statistics of the chosen data sets: data use -> data-set name -> variable -> table.");
    cls.def("write_bins_stat", &write_bins_stat, "path"_a, "bins_stat"_a,
            "Write bins statistics of several data sets to one workbook, a sheet per data set.");
}

}  // namespace velka::ombrel
