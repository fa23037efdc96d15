// The pieces CardFlow and CardRej share (see workflow.hpp).
//
// Columns are selected with pandas' own indexing, so a missing name is the
// KeyError users know; the target and weights are lined up on the features'
// row labels and every returned table and series is a new object. Bins are
// widened in place, cumulatively over the data sets, never narrowed, and
// categorical bins are left as they are.
#include "host/workflow.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "host/catalogue.hpp"
#include "host/notes.hpp"
#include "host/pyutil.hpp"

namespace velka::host {

namespace {

using namespace pybind11::literals;

// In the order sample, fit, measure: take_apart pairs entry k here with entry k of its settings
// array, so the two must be reordered together.
constexpr std::array kSynWeightCols{"__synSampleWeight", "__synFitWeight", "__synMeasureWeight"};
constexpr const char* kSynDataName = "__synData";

py::object pandas() { return py::module_::import("pandas"); }

// None and an empty selection both count as no selection, so take_apart leaves the columns alone
// for either.
bool has_entries(const py::handle& value) { return !value.is_none() && py::len(value) > 0; }

bool has_column(const py::object& table, const py::object& name) {
    return !name.is_none() && table.attr("columns").attr("__contains__")(name).cast<bool>();
}

// A setting of None gives an empty list, so callers can join the results with + without checking
// each setting first.
py::list keys_of(const py::object& mapping) {
    py::list keys;
    if (!mapping.is_none())
        for (py::handle key : mapping) keys.append(key);
    return keys;
}

py::object select_by_type(py::handle self, py::object X, const py::object& var_type) {
    // A filter that is not a text, or a text that matches none of the kinds below, leaves X whole.
    if (!py::isinstance<py::str>(var_type)) return X;
    const std::string kind = var_type.cast<std::string>();
    py::list order = keys_of(self.attr("order_cate_vars"));
    py::list unorder = keys_of(self.attr("unorder_cate_vars"));
    if (kind == "cate") return X[order + unorder];
    if (kind == "cate_order") return X[order];
    if (kind == "cate_unorder") return X[unorder];
    // Here the categorical names are dropped rather than selected, so one that cols or ex_cols
    // already took out is ignored; in the selecting kinds above it is a KeyError.
    if (kind == "numberic") return X.attr("drop")("columns"_a = order + unorder, "errors"_a = "ignore");
    return X;
}

// Rows in X's order, by label; a new series either way.
py::object lined_up(const py::object& column, const py::object& X) {
    if (column.is_none()) return column;
    py::object index = X.attr("index");
    // The copy keeps a caller's changes out of the stored table. When the orders differ, loc pairs
    // by label: for X rows [3, 1] a column labelled [1, 3] returns its value for 3 first.
    if (column.attr("index").attr("equals")(index).cast<bool>()) return column.attr("copy")();
    return column.attr("loc")[index];
}

// Returns (X, y, sample weight, fit weight, measure weight), an order get_xyw relies on by index.
// Target and weights come from the raw table even when is_woe is set, since the woe table supplies
// the features alone. The feature filters apply in turn: non-features out, then cols, ex_cols and
// var_type.
py::tuple take_apart(py::handle self, const py::object& use, const py::object& name, const py::object& cols,
                     const py::object& ex_cols, const py::object& var_type, bool is_woe) {
    py::object data = self.attr("datas")[use][name];
    py::object y_col = self.attr("y");
    // A data set without the target column is allowed and gives None for y.
    py::object y = has_column(data, y_col) ? py::object(data[y_col]) : py::object(py::none());

    constexpr std::array settings{"sample_weight_col", "fit_weight_col", "measure_weight_col"};
    // The synthetic set carries its own weight columns, used wherever no configured one is present in it.
    const bool is_syn = name.equal(py::str(kSynDataName));
    std::array<py::object, 3> weights;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        py::object col = self.attr(settings[k]);
        weights[k] = has_column(data, col) ? py::object(data[col]) : py::object(py::none());
        if (weights[k].is_none() && is_syn) weights[k] = data[py::str(kSynWeightCols[k])];
    }

    py::object X = feature_columns(self, is_woe ? py::object(self.attr("woes")[use][name]) : data);
    if (has_entries(cols)) X = X[py::list(cols)];
    if (has_entries(ex_cols)) X = X.attr("drop")("columns"_a = py::list(ex_cols), "errors"_a = "ignore");
    X = select_by_type(self, X, var_type);

    // The lining up comes last, against the final X, so its row labels decide the order of all
    // four companions.
    return py::make_tuple(X, lined_up(y, X), lined_up(weights[0], X), lined_up(weights[1], X),
                          lined_up(weights[2], X));
}

bool is_categorical(py::handle self, const py::handle& variable) {
    for (const char* setting : {"order_cate_vars", "unorder_cate_vars"}) {
        py::object vars = self.attr(setting);
        if (!vars.is_none() && vars.attr("__contains__")(variable).cast<bool>()) return true;
    }
    return false;
}

bool member_or_all(const py::object& filter, const py::handle& key) {
    return filter.is_none() || filter.attr("__contains__")(key).cast<bool>();
}

// A suggestion as shown: its code, and for a U shape the vertex as well. A
// suggestion of None (no trend applies) shows empty.
py::object suggestion_text(const py::object& suggestion, bool with_vertex) {
    if (suggestion.is_none()) return py::str("");
    py::object code = suggestion[py::int_(0)];
    // The vertex is the third entry, so a shorter suggestion shows its bare code.
    if (!with_vertex || !py::isinstance<py::str>(code) || py::len(suggestion) < 3) return code;
    const std::string text = code.cast<std::string>();
    // "Unorder cate" also starts with U but is no U shape, so it is excluded both as written and
    // in its catalogue form. A suggestion whose code is "U" and third entry 0.256 reads "U[0.26]".
    if (text.rfind('U', 0) != 0 || text == "Unorder cate" || code.equal(glosso()["Unorder cate"])) return code;
    return py::str("{}[{:.2f}]").format(code, suggestion[py::int_(2)]);
}

}  // namespace

void read_instructions(py::handle self, const py::object& inst_file, const py::object& encoding) {
    py::module_ configparser = py::module_::import("configparser");
    // With ExtendedInterpolation an option can refer to another as ${section:option}, and a
    // percent sign stays an ordinary character.
    py::object parser = configparser.attr("ConfigParser")("interpolation"_a = configparser.attr("ExtendedInterpolation")());
    // An editor's byte-order mark would otherwise glue itself to the first section's name.
    py::object used = encoding;
    if (!encoding.is_none()) {
        // The codec lookup brings spellings such as "UTF8" and "utf_8" to the one name "utf-8".
        // The utf-8-sig codec reads files with or without the mark, so the swap is harmless for
        // files that lack it.
        py::object codec = py::module_::import("codecs").attr("lookup")(encoding).attr("name");
        if (codec.equal(py::str("utf-8"))) used = py::str("utf-8-sig");
    }
    py::object read = with_note([&] { return parser.attr("read")(inst_file, "encoding"_a = used); },
                                [&] { return glosso_format("1003", inst_file); });
    // ConfigParser.read skips a file it cannot open and returns the names it did read, so an empty
    // result is the only sign of failure. The error is built with errno 2 and the file name, as
    // the interpreter's own open would give it.
    if (py::len(read) == 0) {
        py::object error = py::module_::import("builtins").attr("FileNotFoundError")(
            2, "the instruction file " + repr_text(inst_file) + " cannot be opened", inst_file);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
    }
    py::module_ config = py::module_::import("velka.Config");
    // The readers run one after another on the same flow object and parser, so an error in one
    // leaves the settings of those before it in place.
    for (const char* reader : {"project_inst", "data_inst", "cate_data_inst", "bins_inst", "filter_inst", "model_inst",
                               "card_inst", "report_inst", "modify_inst", "reject_infer_inst"})
        config.attr(reader)(self, parser);
}

void check_model_name(const py::object& name, bool whole_stem) {
    const std::string text = py::str(name).cast<std::string>();
    // The explicit length 3 keeps the zero byte in the set of refused characters; a plain C string
    // would end before it.
    bool plain = text.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
    // None would otherwise pass as the text "None". "a/b" is refused in both modes, but "..", "."
    // and an empty name only when the name is the whole stem.
    if (whole_stem) plain = plain && !name.is_none() && !text.empty() && text != "." && text != "..";
    if (!plain) throw py::value_error(glosso_format("1032", py::make_tuple(name)).cast<std::string>());
}

py::object measure_set(py::handle self, const py::object& datas) {
    py::object name = py::getattr(self, "measure_data_name", py::none());
    // With no measure set named, the training set stands in, and its presence in datas is not
    // checked here.
    if (name.is_none()) return py::make_tuple("modelData", self.attr("train_data_name"));
    py::object found = py::none();
    // The search covers every data use and does not stop at a match, so if two uses hold the name
    // the later one in dict order is returned. None means that no use holds it.
    for (auto [use, sets] : py::dict(datas))
        if (sets.contains(name)) found = py::make_tuple(use, name);
    return found;
}

void check_data_sets(py::handle self, const py::object& use, const py::object& datas, bool with_measure_set) {
    using namespace pybind11::literals;
    py::dict weights;
    for (const char* setting : {"sample_weight_col", "fit_weight_col", "measure_weight_col"})
        weights[setting] = self.attr(setting);
    py::list categorical = keys_of(self.attr("order_cate_vars")) + keys_of(self.attr("unorder_cate_vars"));
    // The other data uses place their categories by the training set's.
    py::object model_sets = datas.attr("get")("modelData", py::dict());
    // Both lookups use get, so a missing modelData use or training set passes None as the train
    // table rather than raising here.
    py::object train = model_sets.attr("get")(self.attr("train_data_name"));
    // Settings read through getattr may be absent from self and then count as None; those read
    // through attr must exist.
    py::module_::import("velka.Tool").attr("check_data_sets")(
        datas[use], use, "target"_a = self.attr("y"), "weight_cols"_a = weights, "categorical"_a = categorical,
        "not_features"_a = self.attr("not_X_cols"), "y_label"_a = self.attr("y_label"),
        "order_cate_vars"_a = self.attr("order_cate_vars"), "spec_value"_a = py::getattr(self, "spec_value", py::none()),
        "default_spec_value"_a = py::getattr(self, "default_spec_value", py::none()),
        "train_name"_a = self.attr("train_data_name"),
        "no_wild_treat"_a = py::getattr(self, "no_wild_treat", py::none()),
        "default_no_wild_treat"_a = py::getattr(self, "default_no_wild_treat", py::none()),
        "measure"_a = with_measure_set ? measure_set(self, datas) : py::object(py::none()), "train_table"_a = train);
}

void check_text_columns(py::handle self, const py::object& datas, const py::list& uses) {
    // py::list copies not_X_cols first, so the joined list is a new object and the flow's own
    // setting is not extended.
    py::list not_variables = py::list(self.attr("not_X_cols")) + keys_of(self.attr("order_cate_vars")) +
                             keys_of(self.attr("unorder_cate_vars"));
    py::module_::import("velka.Tool").attr("refuse_undeclared_texts")(datas, uses, not_variables);
}

void report_filter_counts(const py::object& result, bool fore, const py::object& show_names) {
    // A result without counts has nothing to report, and then the check for an empty outcome below
    // does not run either.
    if (!py::hasattr(result, "counts")) return;
    py::list lines;
    std::size_t judged = 0, left = 0;
    for (py::handle count : result.attr("counts")) {
        py::tuple c = py::reinterpret_borrow<py::object>(count).cast<py::tuple>();
        py::object sets = py::str(", ").attr("join")(c[2]);
        if (!show_names.is_none()) sets = show_names(sets);
        py::str line = glosso_format("0044", py::make_tuple(c[0], py::str("{:g}").format(c[1]), sets, c[3], c[4], c[5]));
        print_text(line);
        lines.append(line);
        // judged keeps the largest c[4] of all steps, while left is overwritten and ends as the
        // last step's c[5]. Steps with (10, 4) and then (4, 0) give judged 10 and left 0.
        judged = std::max(judged, c[4].cast<std::size_t>());
        left = c[5].cast<std::size_t>();
    }
    // Raised only when there was something to judge and nothing remained. The lines are already
    // printed by then, and the error repeats them so that it can be read alone.
    if (fore && judged > 0 && left == 0)
        throw py::value_error(glosso_format("1013", py::str("\n").attr("join")(lines)).cast<std::string>());
}

py::object normalised_cores(const py::object& no_cores) {
    py::object cpus = py::module_::import("os").attr("cpu_count")();
    // os.cpu_count gives None when it cannot determine the number, and one core is then assumed.
    if (cpus.is_none()) cpus = py::int_(1);
    if (no_cores.is_none()) return cpus;
    if (no_cores < py::int_(0)) return cpus - no_cores;
    return no_cores;
}

// Collects the names that settings give to the target, the weights and other non-features. Unset
// settings are skipped, and a column named by two settings appears twice.
py::list non_feature_columns(py::handle self) {
    py::list cols;
    for (const char* name : {"y", "sample_weight_col", "fit_weight_col", "measure_weight_col"}) {
        py::object col = self.attr(name);
        if (!col.is_none()) cols.append(col);
    }
    for (const char* name : {"y_stat_group_cols", "exclude_cols"}) {
        py::object listed = self.attr(name);
        if (!listed.is_none())
            for (py::handle col : listed) cols.append(col);
    }
    // Added whether or not a synthetic set exists, so its weight columns are listed before any
    // such set is made.
    for (const char* col : kSynWeightCols) cols.append(col);
    return cols;
}

py::object feature_columns(py::handle self, const py::object& table) {
    // A mask over the columns keeps the table's own order and, unlike a drop by name, does not
    // fail on a listed name that the table lacks.
    py::object keep = ~table.attr("columns").attr("isin")(self.attr("not_X_cols"));
    return table.attr("loc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), keep)];
}

py::object get_xyw(py::handle self, const py::object& data_use, const py::object& data_name, const py::object& cols,
                   const py::object& ex_cols, const py::object& var_type, const py::object& is_woe) {
    const bool woe = py::bool_(is_woe);
    // Wraps the work on one set so that a failure names the data set, both for a single request
    // and inside the loop below.
    auto one = [&](const py::object& name) {
        return with_note([&] { return take_apart(self, data_use, name, cols, ex_cols, var_type, woe); },
                         [&] { return glosso_format("1006", name); });
    };
    // A named set returns its five parts directly; without a name each of the five places holds a
    // dict keyed by data set, or None for a weight no set has.
    if (!data_name.is_none()) return one(data_name);

    py::dict X_dats, y_dats;
    std::array<py::object, 3> weight_dats{py::none(), py::none(), py::none()};
    for (py::handle name_h : self.attr("datas")[data_use]) {
        py::object name = py::reinterpret_borrow<py::object>(name_h);
        py::tuple parts = one(name);
        X_dats[name] = parts[0];
        y_dats[name] = parts[1];
        for (std::size_t k = 0; k < weight_dats.size(); ++k) {
            // Sets without this weight are left out of its dict, and the dict is made at the first
            // set that has it. y_dats differs: it holds an entry for every set, None where the
            // target is absent.
            if (parts[k + 2].is_none()) continue;
            if (weight_dats[k].is_none()) weight_dats[k] = py::dict();
            weight_dats[k][name] = parts[k + 2];
        }
    }
    return py::make_tuple(X_dats, y_dats, weight_dats[0], weight_dats[1], weight_dats[2]);
}

py::object ext_bins(py::handle self, py::object bins, const py::object& cut_by_bins) {
    py::list variables;
    // The names are copied before the loops, which assign to bins while they run.
    for (py::handle v : bins) variables.append(v);
    // With no bin list there is nothing to widen (an empty selection would mean every column).
    if (py::len(variables) == 0) return bins;
    for (auto [use, sets] : py::dict(self.attr("datas"))) {
        for (py::handle name : sets) {
            // Goes through the Python method on self rather than calling get_xyw directly.
            // Selecting by variables means that a binned variable missing from any set is an
            // error.
            py::object X = self.attr("_get_Xyw")(use, name, variables)[py::int_(0)];
            for (py::handle v : X.attr("columns")) {
                if (is_categorical(self, v)) continue;
                // The third entry of the result replaces the variable's bins at once, so the next
                // data set starts from what this one produced. The caller's bins object is changed
                // and is also the one returned.
                with_note([&] { bins[v] = cut_by_bins(X[v], bins[v])[py::int_(2)]; },
                          [&] { return glosso_format("1007", py::reinterpret_borrow<py::object>(v)); });
            }
        }
    }
    return bins;
}

py::dict gen_bins_stat(py::handle self, const py::object& bins, const py::object& dat_uses,
                       const py::object& dat_names, const py::object& get_bins_stats) {
    py::object y_label = self.attr("y_label");
    py::dict result;
    for (auto [use, sets] : py::dict(self.attr("datas"))) {
        // A filter of None admits everything. A use that passes while none of its sets do still
        // gets an entry, an empty dict.
        if (!member_or_all(dat_uses, use)) continue;
        py::dict per_set;
        for (py::handle name : sets) {
            if (!member_or_all(dat_names, name)) continue;
            py::tuple parts = self.attr("_get_Xyw")(use, name);
            // parts[2] is the sample weight; the fit and measure weights play no part in these
            // statistics.
            per_set[name] = get_bins_stats(parts[0], parts[1], bins, parts[2], "y_label"_a = y_label);
        }
        result[use] = per_set;
    }
    return result;
}

py::object stacked_sheet(const py::object& stats, const py::object& rep_list) {
    py::object pd = pandas();
    py::dict catalogue = glosso();
    py::object vars = catalogue["Vars"], sn = catalogue["SN"], bins_col = catalogue["Bins"];
    // pandas' concat raises when given nothing to join, so an empty input returns a table with
    // just the three headings.
    if (py::len(stats) == 0) return pd.attr("DataFrame")("columns"_a = py::make_tuple(vars, sn, bins_col));
    // The keys of stats become the outer index level and each table's own index the inner one;
    // reset_index then turns both into ordinary columns.
    py::object table = pd.attr("concat")(stats, "names"_a = py::make_tuple(vars, sn)).attr("reset_index")();
    table[bins_col] = table[bins_col].attr("map")(rep_list);
    return table;
}

py::dict bins_table_formats() {
    py::dict catalogue = glosso();
    py::list percent_cols;
    percent_cols.append(catalogue["Distribution"]);
    percent_cols.append(catalogue["Event rate"]);
    py::list gradient_cols;
    // Copied entry by entry, since a second handle to the same list would also put woe and IV
    // among the percentages.
    for (py::handle col : percent_cols) gradient_cols.append(col);
    gradient_cols.append("woe");
    gradient_cols.append("IV");
    return py::dict("percent_cols"_a = percent_cols, "color_gradient_cols"_a = gradient_cols);
}

py::object in_report_order(py::handle self, const py::object& by_use) {
    return py::module_::import("velka.Report").attr("in_data_set_order")(by_use, self.attr("train_data_name"));
}

// The name "train" in the use "modelData" gives "train(modelData)".
py::str data_set_key(const py::handle& name, const py::handle& use) { return py::str("{}({})").format(name, use); }

py::object mono_table(py::handle self, const char* data_use, bool for_report) {
    py::object pd = pandas();
    py::dict catalogue = glosso();
    py::object suggests = self.attr("mono_suggests");
    py::object vars_h = catalogue["Vars"], sgst_h = catalogue["Suggested monotonicity"], bins_h = catalogue["Bins"];
    py::object user_h =
        catalogue[for_report ? "Monotonicity of user Settings (actual use)" : "Monotonicity of user Settings"];
    py::object table =
        pd.attr("concat")(self.attr("mono_suggests_eventproba"), "names"_a = py::make_tuple(vars_h, bins_h))
            .attr("reset_index")();

    py::dict shown;
    for (auto [code, key] : {std::pair{"N", "2015"}, std::pair{"A", "2016"}, std::pair{"L", "2017"},
                             std::pair{"U", "2018"}})
        shown[code] = catalogue[key];
    py::object mono = self.attr("mono"), default_mono = self.attr("default_mono");
    py::list suggested, user;
    // The variable column repeats each name once per bin, so the two lists built here get one
    // entry per table row and can be inserted as they are.
    for (py::handle v : table[vars_h]) {
        suggested.append(suggestion_text(suggests[v], for_report));
        // A variable's own setting wins over the default. A code that is not one of the four known
        // letters, or not a text, is shown unchanged.
        py::object code = (!mono.is_none() && mono.attr("__contains__")(v).cast<bool>()) ? py::object(mono[v])
                                                                                          : default_mono;
        user.append(py::isinstance<py::str>(code) && shown.contains(code) ? py::object(shown[code]) : code);
    }
    // Position 0 holds the variable, so the suggestion goes to 1 and the user's setting to 2,
    // which leaves the bins at 3.
    table.attr("insert")(1, sgst_h, suggested);
    table.attr("insert")(2, user_h, user);
    py::list index_cols;
    for (const py::object& col : {vars_h, sgst_h, user_h, bins_h}) index_cols.append(col);
    // Once these four are the index, the columns left are the data sets, which the steps below
    // count on when they order and rename them.
    table = table.attr("set_index")(index_cols);
    py::dict sets;
    // in_report_order takes data sets grouped by use, so the column names are wrapped as a dict
    // under one use; the keys that come back give the new column order.
    for (py::handle c : table.attr("columns")) sets[c] = c;
    py::dict by_use;
    by_use[data_use] = sets;
    table = table[py::list(in_report_order(self, by_use)[data_use])];
    py::list headers;
    // Puts the shared "Event rate" heading above the data set names. This must follow the
    // reordering, which still selects by the plain names.
    for (py::handle c : table.attr("columns")) headers.append(py::make_tuple(catalogue["Event rate"], c));
    table.attr("columns") = pd.attr("MultiIndex").attr("from_tuples")(headers);
    return table;
}

void write_mono_sheet(py::handle self, const char* data_use, bool for_report, const py::object& target) {
    write_mono_table(mono_table(self, data_use, for_report), target);
}

void write_mono_table(const py::object& table, const py::object& target) {
    py::dict catalogue = glosso();
    py::module_::import("velka.Report")
        .attr("bfy_df_like_excel_one")(table, target, "sheet_name"_a = catalogue["Suggested monotonicity"],
                                       "percent_cols"_a = py::list(table.attr("columns")), "row_num"_a = 2,
                                       "col_num"_a = 2, "title"_a = catalogue["Monotonicity title"]);
}

}  // namespace velka::host
