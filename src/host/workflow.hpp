#pragma once
// What the two workflow objects, CardFlow and CardRej, share: the feature
// access, the widening of bins over every data set, the statistics of chosen
// data sets and the tables their workbooks show. Both keep their settings and
// results as attributes of the same names, so one implementation serves
// both; the functions of other modules they call come from the caller's own
// bindings (`cut_by_bins`, `get_bins_stats`, `repList`).
#include <pybind11/pybind11.h>

namespace velka::host {

namespace py = pybind11;

// The instruction file read with extended interpolation and handed to the ten
// Config section readers, in their order. A file that cannot be opened is a
// FileNotFoundError (configparser would skip it and leave every default in
// place, maybe another work space); a parse error carries a note naming it.
// UTF-8 is read with or without a byte-order mark.
void read_instructions(py::handle self, const py::object& inst_file, const py::object& encoding);

// The report goes into the work space under the model's name: a name holding a
// directory part (or a NUL) would put it, and replace a file, elsewhere; a
// ValueError ("1032") says so. `whole_stem`: the name is the report's whole
// file stem, so None, "", "." and ".." are refused as well.
void check_model_name(const py::object& name, bool whole_stem);

// The data set the workflow's model step measures its candidates on, as
// (use, name): the set named measure_data_name, of the last data use of
// `datas` holding it; the training set when none is named; None when no data
// use holds the name.
py::object measure_set(py::handle self, const py::object& datas);

// Checks every data set of data use `use` of `datas` (data use -> data sets,
// every use as it will be held: its training set places the other uses'
// categories) with velka.Tool.check_data_sets: a clear ValueError for what
// the steps would trip on later. `with_measure_set`: the object's model
// measures its candidates on a loaded data set (the workflow's, not reject
// inference's, which measures on its synthetic set).
void check_data_sets(py::handle self, const py::object& use, const py::object& datas, bool with_measure_set = true);

// Every column of texts that is a variable but not declared categorical, in any data set of the data uses
// `uses` of `datas`, refused in one ValueError naming them all (velka.Tool.refuse_undeclared_texts).
void check_text_columns(py::handle self, const py::object& datas, const py::list& uses);

// Prints one line per filter of a Filter.Filters result (its `counts`): what
// the filter removed of the variables it judged and how many are left. A
// stand-in Filter module without counts prints nothing. `fore`: the
// pre-filter, which may not remove every variable, since the optimal binning
// would then have nothing to bin; a ValueError ("1013") shows the counts.
// `show_names`, when given, turns the joined data-set names into the text shown.
void report_filter_counts(const py::object& result, bool fore, const py::object& show_names = py::none());

// Core counts: None the processor count, below 0 the count minus the value.
py::object normalised_cores(const py::object& no_cores);

// The target, the configured weights, the grouping and excluded columns, and the synthetic weights.
py::list non_feature_columns(py::handle self);

// The columns of a table that are features: those not in not_X_cols, in table order.
py::object feature_columns(py::handle self, const py::object& table);

// `_get_Xyw`: (features, target, sample weight, fit weight, measure weight) of one data set, or five
// dictionaries keyed by data-set name for a whole data use.
py::object get_xyw(py::handle self, const py::object& data_use, const py::object& data_name, const py::object& cols,
                   const py::object& ex_cols, const py::object& var_type, const py::object& is_woe);

// `_ext_bins`: the numeric bin lists widened in place to every data set's extremes; the same dictionary.
py::object ext_bins(py::handle self, py::object bins, const py::object& cut_by_bins);

// `gen_bins_stat`: data use -> data-set name -> variable -> bins-statistics table of the chosen data sets.
py::dict gen_bins_stat(py::handle self, const py::object& bins, const py::object& dat_uses,
                       const py::object& dat_names, const py::object& get_bins_stats);

// One data set's statistics stacked under Vars and SN, combine bins as text.
py::object stacked_sheet(const py::object& stats, const py::object& rep_list);

// The keywords that format a bins-statistics table: percent and colour-gradient columns.
py::dict bins_table_formats();

// The event-rate tables of the monotonicity suggestion as one table indexed by
// variable, suggestion, the user's code and bin, a column per data set of
// `data_use` in report order. The report's version shows a U shape's vertex
// and heads the user's code as the one actually used.
py::object mono_table(py::handle self, const char* data_use, bool for_report);

// The monotonicity table as its titled sheet, event rates as percentages, into
// an open workbook writer or a new workbook at a path.
void write_mono_sheet(py::handle self, const char* data_use, bool for_report, const py::object& target);
// The same sheet of a monotonicity table already made (reject inference renames its data sets first).
void write_mono_table(const py::object& table, const py::object& target);

// Statistics or data by data use and data-set name, as a new dictionary in the
// order every sheet lists data sets (velka.Report.in_data_set_order).
py::object in_report_order(py::handle self, const py::object& by_use);

// A data set as sheets and keys name it: its name, then its data use in parentheses.
py::str data_set_key(const py::handle& name, const py::handle& use);

}  // namespace velka::host
