// CardFlow's construction and its step driver `start`.
//
// Construction gathers the settings as attributes (instruction file through
// the ten Config readers, then the keyword overrides), normalises the core
// count, creates the work space, saves a deep copy of the settings as step
// file 0 and derives the non-feature columns and the data-use directories.
// `start` only sets the step bounds and calls the step methods by name; each
// step decides for itself to skip, reload or run (stepfiles.cpp).
#include <array>
#include <cmath>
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

struct CardFlow {};

// Keys that reject inference takes as its own arguments: as settings they
// would only break step 11, long after the mistake.
constexpr std::array kReservedKeys{"init_clf", "init_optbins_stat_train", "datas", "inst_file", "encoding"};

void read_instructions(py::handle self, const py::object& inst_file, const py::object& encoding) {
    host::read_instructions(self, inst_file, encoding);
    host::print_text(host::glosso_format("0001", inst_file));
}

// The model data always has its entry, also without a directory; the other uses only with one.
py::dict data_directories(py::handle self) {
    py::dict dirs;
    for (auto [use, setting] : py::dict(bound("Config").attr("DATA_DIRECTORIES"))) {
        py::object dir = self.attr(setting);
        if (!dir.is_none() || use.equal(py::str(kModelData))) dirs[use] = dir;
    }
    return dirs;
}

void print_banner() {
    host::print_text(py::str(""));
    for (const char* key : {"0130", "0131"}) host::print_text(host::glosso_text(key));
    host::print_text(host::glosso_format("0136", bound("__version__")));
    for (const char* key : {"0141", "0142", "0137"}) host::print_text(host::glosso_text(key));
    host::print_text(py::str(""));
}

void construct(py::handle self, const py::object& inst_file, const py::object& encoding, const py::kwargs& cover) {
    for (const char* key : kReservedKeys)
        if (cover.contains(key))
            throw py::value_error(std::string("CardFlow: ") + key +
                                  " is not a setting (reject inference takes it as its own argument); "
                                  "remove it from the keyword arguments");
    if (!inst_file.is_none())
        read_instructions(self, inst_file, encoding);
    else
        host::print_text(host::glosso_text("0002"));

    for (auto [key, value] : cover) py::setattr(self, key, value);
    bound("Config").attr("check_overrides")(self, cover, "CardFlow");

    self.attr("no_cores") = host::normalised_cores(self.attr("no_cores"));
    // Never writable by every user, whatever the umask: loads refuse step files from such a directory.
    bound("os").attr("makedirs")(self.attr("work_space"), "mode"_a = 0775, "exist_ok"_a = true);

    py::object insts = bound("copy").attr("deepcopy")(self.attr("__dict__"));
    self.attr("insts") = insts;
    // Unchanged settings are not rewritten, so a read-only work space can still be reloaded.
    bound("dump_step_file")(self.attr("work_space"), 0, "_insts.pkl", insts, "skip_unchanged"_a = true);

    self.attr("not_X_cols") = host::non_feature_columns(self);
    self.attr("use_data_file_path") = data_directories(self);
    print_banner();
}

// Steps in the order `start` calls them.
constexpr std::array<std::pair<const char*, int>, 11> kSteps{{
    {"do_load_datas", kLoadDatasStep},
    {"do_freq_bins", kFreqBinsStep},
    {"do_fore_filter", kForeFilterStep},
    {"do_mono_suggest", kMonoSuggestStep},
    {"do_optim_bins", kOptBinsStep},
    {"do_woe", kWoeStep},
    {"do_filter", kFilterStep},
    {"do_model", kModelStep},
    {"do_card", kCardStep},
    {"do_report", kReportStep},
    {"do_reject", kRejectStep},
}};

// Every step compares the bounds with its number: a text would fail only in
// the first step, and NaN would compute every step whatever was asked.
void check_bound(const char* name, const py::object& value, bool load) {
    const bool number = !PyBool_Check(value.ptr()) &&
                        py::isinstance(value, py::module_::import("numbers").attr("Real"));
    const double v = number ? value.cast<double>() : 0.0;
    if (number && std::isfinite(v) && (!load || (v == std::floor(v) && v >= 0 && v <= kRejectStep))) return;
    const std::string expected = load ? "None, -1 or a whole number from 0 to 11 (steps 1 to it are reloaded)"
                                      : "a step number: a whole number from 1 to 11";
    const std::string message =
        std::string("start: ") + name + " " + host::repr_text(value) + " is not valid; expected " + expected;
    if (number) throw py::value_error(message);
    throw py::type_error(message);
}

void start(py::object self, py::object start_step, py::object end_step, py::object load_step) {
    if (!load_step.is_none() && load_step.equal(py::int_(-1))) load_step = py::none();
    if (load_step.is_none()) {
        check_bound("start_step", start_step, false);
        check_bound("end_step", end_step, false);
    } else {
        check_bound("load_step", load_step, true);
    }
    if (load_step.is_none()) {
        self.attr("start_step") = start_step;
        self.attr("end_step") = end_step;
    } else {
        py::object bound_ = load_step + py::float_(0.5);
        self.attr("start_step") = bound_;
        self.attr("end_step") = bound_;
    }
    if (!(py::object(self.attr("end_step")) < py::int_(kRejectStep))) bound("Config").attr("check_reject")(self);
    if (!(py::object(self.attr("start_step")) > py::int_(kLoadDatasStep)) &&
        !(py::object(self.attr("end_step")) < py::int_(kLoadDatasStep)))
        bound("Config").attr("check_directories")(self);
    bound("check_start")(self);
    for (auto [name, step] : kSteps) {
        if (!py::hasattr(self, name)) {
            // The later steps are not part of this version: say so, unless the run would skip them anyway.
            if (!(py::object(self.attr("end_step")) < py::int_(step)))
                host::print_text(host::glosso_format("0190", py::make_tuple(step, step - 1)));
            return;
        }
        self.attr(name)();
    }
}

}  // namespace

void register_flow(py::module_& m) {
    py::class_<CardFlow> cls(m, "CardFlow", py::dynamic_attr(),
                             "A scorecard workflow: CardFlow(inst_file=None, encoding='utf-8', **settings).\n\n"
                             "Settings come from the instruction file, then the keywords; start() runs the steps.");
    for (const char* name :
         {"MODEL_DATA", "PERFORMANCE_DATA", "PSI_DATA", "OOT_DATA", "REJECT_MODEL_DATA", "LOAD_DATAS_STEP",
          "FREQ_BINS_STEP", "FORE_FILTER_STEP", "MONO_SUGGEST_STEP", "OPT_BINS_STEP", "WOE_STEP", "FILTER_STEP",
          "MODEL_STEP", "CARD_STEP", "REPORT_STEP", "REJECT_STEP", "SYN_DATA_NAME", "SYN_SAMPLE_WEIGHT_COL_DEFAULT",
          "SYN_FIT_WEIGHT_COL_DEFAULT", "SYN_MEASURE_WEIGHT_COL_DEFAULT"})
        cls.attr(name) = m.attr(name);

    cls.def(
        "__init__",
        [](py::detail::value_and_holder& v_h, py::object inst_file, py::object encoding, py::kwargs cover) {
            v_h.value_ptr() = new CardFlow();
            v_h.set_holder_constructed();
            construct(py::handle(reinterpret_cast<PyObject*>(v_h.inst)), inst_file, encoding, cover);
        },
        py::detail::is_new_style_constructor(), "inst_file"_a = py::none(), "encoding"_a = "utf-8",
        "Read the settings, create the work space and save the settings there as 0_insts.pkl.");
    cls.def("do_load_datas", &do_load_datas, "Step 1: load every data set of every configured data use.");
    cls.def("_get_Xyw", &get_xyw, "data_use"_a, "data_name"_a = py::none(), "cols"_a = py::none(),
            "ex_cols"_a = py::none(), "varType"_a = py::none(), "is_woe"_a = false,
            "(features, target, sample weight, fit weight, measure weight) of one data set, or five "
            "dictionaries keyed by data-set name for a whole data use.");
    cls.def("_ext_bins", &ext_bins, "bins"_a,
            "Widen the numeric bins in place to the extremes of every data set; returns the same dictionary.");
    cls.def("do_freq_bins", &do_freq_bins, "Step 2: frequency bins of the training set and their statistics.");
    cls.def("do_fore_filter", &do_fore_filter, "Step 3: pre-filter variables on their frequency bins.");
    cls.def("do_mono_suggest", &do_mono_suggest, "Step 4: suggest a monotonicity per variable.");
    cls.def("do_optim_bins", &do_optim_bins, "Step 5: optimal bins of the training set and their statistics.");
    cls.def("do_woe", &do_woe, "Step 6: every data set in WOE values of the training set's optimal bins.");
    cls.def("do_filter", &do_filter, "Step 7: filter variables; merge the pre-filter; apply the user's keeps and deletions.");
    cls.def("do_model", &do_model, "Step 8: the stepwise logistic regression on the training WOE values.");
    cls.def("do_card", &do_card, "Step 9: the card, the points of every bin of every model variable.");
    cls.def("do_report", &do_report, "Step 10: score every data set and write the report workbook.");
    cls.def("do_reject", &do_reject, "Step 11: reject inference on the accepted and the rejected applicants.");
    cls.def("start", &start, "start_step"_a = kLoadDatasStep, "end_step"_a = kReportStep, "load_step"_a = py::none(),
            "Run the steps: those below start_step reload, those above end_step are skipped; load_step=k "
            "reloads steps 1 to k and does nothing else.");
    cls.def("gen_bins_stat", &gen_bins_stat, "bins"_a, "dat_uses"_a = py::none(), "dat_names"_a = py::none(),
            "Bins statistics of every data set: data use -> data-set name -> variable -> table.");
    cls.def("write_bins_stat", &write_bins_stat, "path"_a, "bins_stat"_a,
            "Write bins statistics of all data sets to one workbook, a sheet per data set.");
}

}  // namespace velka::tessary
