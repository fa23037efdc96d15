#pragma once
// The workflow class CardFlow: each step a short sequence of calls into the
// binning, statistics and platform modules. The things every step needs live
// in one place each: the step gate and step files here (stepfiles.cpp), the
// catalogue and notes in host.
#include <pybind11/pybind11.h>

#include <functional>
#include <utility>
#include <vector>

namespace velka::tessary {

namespace py = pybind11;

inline constexpr int kLoadDatasStep = 1;
inline constexpr int kFreqBinsStep = 2;
inline constexpr int kForeFilterStep = 3;
inline constexpr int kMonoSuggestStep = 4;
inline constexpr int kOptBinsStep = 5;
inline constexpr int kWoeStep = 6;
inline constexpr int kFilterStep = 7;
inline constexpr int kModelStep = 8;
inline constexpr int kCardStep = 9;
inline constexpr int kReportStep = 10;
inline constexpr int kRejectStep = 11;

inline constexpr const char* kModelData = "modelData";
inline constexpr const char* kSynDataName = "__synData";
inline constexpr const char* kSynSampleWeightCol = "__synSampleWeight";
inline constexpr const char* kSynFitWeightCol = "__synFitWeight";
inline constexpr const char* kSynMeasureWeightCol = "__synMeasureWeight";

// What a step does under the bounds of the last `start`.
enum class Branch { skip, reload, run };

// Skip when end_step < step, reload when start_step > step, else run; the
// reload and run branches print their catalogue message with the step number.
Branch gate(py::handle self, int step, const char* reload_key, const char* run_key);

// Step files, through velka._files: written whole, read back only from the
// work space and checked against their layout.
py::str step_path(py::handle self, int step, const char* suffix);
void save_step(py::handle self, int step, const char* suffix, const py::object& value);
py::object load_step(py::handle self, int step, const char* suffix);
bool step_file_exists(py::handle self, int step, const char* suffix);
// A result that a call needs: held by the object or saved in its step file. Else
// prints the catalogue text `key` (when given) and raises the loader's
// FileNotFoundError, which names the file and the step that makes it.
void require_saved(py::handle self, const char* result, int step, const char* suffix, const char* key = nullptr);
// Sets the attributes `first` and `second` from the step file of a pair.
void load_pair(py::handle self, int step, const char* suffix, const char* first, const char* second);
// The results one step file holds: its attributes in the order of the stored tuple (one: the value alone).
struct SavedResult {
    int step;
    const char* suffix;
    std::vector<const char*> attrs;
};
// Reads the step file of every entry whose first attribute the object does not hold, where that file
// exists. Every file is read and checked before any attribute is set, so a file that cannot be read
// leaves the object as it was, and a call that reads its files first changes nothing when one is damaged.
void load_unheld(py::handle self, const std::vector<SavedResult>& results);

// A maintenance call ("redo_bins", or "dat_update" with its data uses): `body` runs under the work
// space's record, which refuses the call while another one is unfinished, and ends it once the body
// returns; `call_replaces` marks it unfinished before its first replacement, naming the step files.
void recorded_call(py::handle self, const char* kind, const py::object& uses, bool only_dat,
                   const std::function<void()>& body);
void call_replaces(py::handle self, const std::vector<std::pair<int, const char*>>& files);

// A result counts as held when the object's own attribute dictionary has it.
bool held(py::handle self, const char* name);

// Fills a new workbook at `path` through `fill(writer)`; the file replaces an
// older one only when every sheet is written, and the writer's sheet-name map
// keeps names unique.
void fill_workbook(const py::object& path, const std::function<void(const py::object&)>& fill);

// A name bound in velka.Tessary (looked up at call time, so tests and users
// see one binding).
py::object bound(const char* name);

// True when the object's core count asks for the single-process variants.
bool single_process(py::handle self);

// Non-empty mapping or sequence (None counts as empty).
bool has_entries(const py::handle& value);

// Pieces of the class, one topic file each.
void register_constants(py::module_& m);
void register_imports(py::module_& m);
void register_flow(py::module_& m);
void register_maintenance(py::module_& m);  // redo_bins and dat_update

// The columns of a table that are features: those not in not_X_cols, in table order.
py::object feature_columns(py::handle self, const py::object& table);

py::object get_xyw(py::object self, py::object data_use, py::object data_name, py::object cols, py::object ex_cols,
                   py::object var_type, py::object is_woe);
py::object ext_bins(py::object self, py::object bins);
py::dict gen_bins_stat(py::object self, py::object bins, py::object dat_uses, py::object dat_names);
void write_bins_stat(py::object self, py::object path, py::object bins_stat);
// The keywords that format a bins-statistics table: percent and colour-gradient columns.
py::dict bins_table_formats();

// One data set's statistics stacked under Vars and SN, combine bins as text.
py::object stacked_sheet(const py::object& stats);

void do_load_datas(py::object self);
// Step 1's checks of loaded data sets `datas` (data use -> data sets), made before anything is saved:
// the settings' data-set and column names against them, every data set holding the training set's
// variables, and the contents of the data sets of `uses`. A failing use's error is noted with the place
// its data sets came from: `source` (the step file they were reloaded from), else the use's directory.
void check_loaded_datas(py::handle self, const py::dict& datas, const py::list& uses,
                        const py::object& source = py::none());
void do_freq_bins(py::object self);
void do_fore_filter(py::object self);
void do_mono_suggest(py::object self);
void do_optim_bins(py::object self);
void do_woe(py::object self);
void do_filter(py::object self);
void do_model(py::object self);
void do_card(py::object self);
void do_report(py::object self);
void do_reject(py::object self);  // step 11, steps_reject.cpp

void dat_update(py::object self, py::object dat_uses, py::object only_dat);

}  // namespace velka::tessary
