#pragma once
// Reject inference, the class CardRej: the workflow's binning, filter and
// model steps run on a synthetic training set (the accepted applicants, and
// every rejected applicant twice, as an event and as a non-event weighted by
// the current model's event probability), round after round until the model
// stops moving. Each step is a short sequence of calls; the steps take their
// settings and leave their results as attributes of the object, under the
// workflow's names. Files go through velka._files, as the workflow's do.
#include <pybind11/pybind11.h>

namespace velka::ombrel {

namespace py = pybind11;

inline constexpr const char* kModelData = "modelData";
inline constexpr const char* kRejData = "rejData";
inline constexpr const char* kSynDataName = "__synData";
inline constexpr const char* kSynSampleWeightCol = "__synSampleWeight";
inline constexpr const char* kSynFitWeightCol = "__synFitWeight";
inline constexpr const char* kSynMeasureWeightCol = "__synMeasureWeight";
inline constexpr const char* kStep = "rej";

// A name bound in velka.Ombrel (looked up at call time: one binding, which tests may replace).
py::object bound(const char* name);

// work_space + "/rej" + suffix.
py::str rej_path(py::handle self, const char* suffix);
// One value written whole to a "rej" file (temporary file, then rename).
void save_rej(py::handle self, const char* suffix, const py::object& value);
// One "rej" file read back from the work space and checked against its layout.
py::object load_rej(py::handle self, const char* suffix);

bool single_process(py::handle self);
bool has_entries(const py::handle& value);
// Settings read by name, in the order given.
py::list settings(py::handle self, std::initializer_list<const char*> names);
// The single-process function with `args`, or its pool twin with no_cores inserted at `cores_position` (-1: last).
py::object call_single_or_pool(py::handle self, const char* single, const char* pooled, py::list args,
                               int cores_position = -1);
// The synthetic set's optimal-bins statistics, variable -> table.
py::object syn_optbins_stat(py::handle self);

// Workbooks show the synthetic set under its catalogue name ("Synthetic set"); its internal name stays the key in
// datas, preds, the statistics and the saved files. A data set as a sheet or row shows it: "name(use)".
bool is_synthetic(const py::handle& name, const py::handle& use);
py::str shown_key(const py::handle& name, const py::handle& use);
// A text, a dictionary (keys and values) or a table (labels) with the synthetic set's internal name, alone or as
// "name(use)", replaced by the shown one; anything else as it is.
py::object shown(const py::handle& value);
// The (data use, data-set name) pairs of a dictionary data use -> data-set name -> value, in the order every
// reject workbook lists them: the synthetic set, the training set of the card, first, then as the workflow's.
py::list in_report_order(py::handle self, const py::object& by_use);

void register_imports(py::module_& m);
void register_constants(py::module_& m);
void register_card_rej(py::module_& m);

// construction and data (rej.cpp, data.cpp)
void do_load_datas(py::object self);
py::object get_xyw(py::object self, py::object data_use, py::object data_name, py::object cols, py::object ex_cols,
                   py::object var_type, py::object is_woe);
py::object feature_columns(py::handle self, const py::object& table);

// the synthetic set and the rounds (synthetic.cpp, rounds.cpp)
void syn_reject_train(py::object self);
void start(py::object self);

// bins over every data set (bins_stat.cpp)
py::object ext_bins(py::object self, py::object bins);
py::dict gen_bins_stat(py::object self, py::object bins, py::object dat_uses, py::object dat_names);
void write_bins_stat(py::object self, py::object path, py::object bins_stat);
py::object stacked_sheet(const py::object& stats);

// the steps of a round (steps_binning.cpp, steps_filter.cpp, steps_model.cpp)
void do_freq_bins(py::object self);
void do_fore_filter(py::object self);
void do_mono_suggest(py::object self);
void do_optim_bins(py::object self);
void do_woe(py::object self);
void do_all_woe(py::object self);
void do_filter(py::object self);
void do_model(py::object self);
void do_card(py::object self);

// after the last round (report.cpp, results.cpp)
void do_report(py::object self);
void do_dump(py::object self);
void load(py::object self);

}  // namespace velka::ombrel
