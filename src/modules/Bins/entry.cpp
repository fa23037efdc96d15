// The many-variable faces of the binning: optimal bins (`_x1OptBin`, `OptBin`,
// `OptBin_mp`) and frequency bins (`_x1FreqBin`, `FreqBin`, `FreqBin_mp`).
// They pick the training data, resolve every variable's settings, code
// categorical variables and turn their numeric labels back into category bins;
// the search and the cut themselves live elsewhere and are called by their
// module-level names, so a pool worker and a caller meet the same code.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tuple>

#include <pybind11/numpy.h>

#include "Bins/bins.hpp"
#include "host/catalogue.hpp"
#include "host/checks.hpp"
#include "host/notes.hpp"
#include "host/pyutil.hpp"

#include "host/pool.hpp"
#include "core/value_groups.hpp"

namespace velka::bins {

namespace {

using namespace pybind11::literals;


// The default target coding, 0 for a non-event and 1 for an event. Python evaluates a default
// once, at registration, and OptBin and OptBin_mp even share one dictionary through opt_params, so
// a callee that changed it would change the coding of later calls.
py::dict default_y_label() { return py::dict("unevent"_a = 0, "event"_a = 1); }

// Python's own truth test. PyObject_IsTrue gives -1 with an error set when the object has no
// single truth value, as a pandas series of several rows does not; the pending error is thrown on
// rather than read as true.
bool truth(const py::handle& value) {
    const int t = PyObject_IsTrue(value.ptr());
    if (t < 0) throw py::error_already_set();
    return t == 1;
}

// The fits and pandas behind the binning warn freely; the user's own code
// keeps its warning filters, so they are switched off only while we work.
class QuietWarnings {
public:
    // Enters the catch_warnings context before it sets the ignore filter, since entering is what
    // saves the caller's filters; in the other order the ignore rule itself would be saved and
    // later restored.
    QuietWarnings() {
        py::module_ warnings = py::module_::import("warnings");
        guard_ = warnings.attr("catch_warnings")();
        guard_.attr("__enter__")();
        // A constructor that throws gets no destructor call, so the context already entered has to
        // be left by hand before the error goes on.
        try {
            warnings.attr("simplefilter")("ignore");
        } catch (...) {
            restore();
            throw;
        }
    }
    QuietWarnings(const QuietWarnings&) = delete;
    QuietWarnings& operator=(const QuietWarnings&) = delete;
    ~QuietWarnings() { restore(); }

private:
    // Leaves the warnings context once. It also runs from the destructor, perhaps while another
    // exception unwinds, so a Python error raised here is reported as unraisable instead of
    // thrown, which would end the process.
    void restore() {
        if (!guard_) return;
        // The move empties guard_, so a second call returns at the test above and the context is
        // not left twice.
        py::object guard = std::move(guard_);
        try {
            guard.attr("__exit__")(py::none(), py::none(), py::none());
        } catch (py::error_already_set& err) {
            err.discard_as_unraisable("restoring the warning filters");
        }
    }
    // The entered catch_warnings object; null once restore has taken it.
    py::object guard_;
};

// Runs body with both guards alive and hands back its result. The result is built before the
// guards are destroyed, and they go in reverse order whether body returns or throws. The bindings
// wrap their whole computation in it, so the functions below need no warning handling of their
// own.
template <class Body>
decltype(auto) quietly(Body&& body) {
    QuietWarnings quiet;
    host::OneThread one_thread;
    return std::forward<Body>(body)();
}

// In Python a bool is an int, so True would otherwise pass as one process and False as zero. None
// goes through to pool_size, which takes it as the processors minus one.
int checked_pool_size(const py::object& cores) {
    if (PyBool_Check(cores.ptr()))
        throw py::type_error("cores must be a whole number of processes or None, got bool");
    return pool_size(cores);
}

// The columns to bin, in table order; a repeated name would lose a variable in the result.
py::list variables_of(const py::object& table, const char* what) {
    // Tests for the two things used here and later, a columns attribute and lookup by name, so a
    // list or a bare array fails with its type named instead of with an attribute error further
    // on.
    if (!py::hasattr(table, "columns") || !py::hasattr(table, "__getitem__"))
        throw py::type_error(std::string(what) + " must be a pandas DataFrame, got " + host::type_name(table));
    py::object columns = table.attr("columns");
    // The result is a dictionary keyed by column name, and table[name] would return a table
    // instead of a series for a repeated name. The message lists the second and later occurrences:
    // columns a, b, a, a are reported as ['a', 'a'].
    if (columns.attr("has_duplicates").cast<bool>())
        throw py::value_error(std::string("the columns of ") + what + " must be unique; repeated: " +
                              py::str(columns[columns.attr("duplicated")()].attr("tolist")()).cast<std::string>());
    return columns.attr("tolist")();
}

// The distinct values (nan left out) of every stride-th row of a float64 or
// int64 numpy column, counted without pandas; nothing for other columns.
std::optional<std::size_t> sampled_distinct(const py::object& column, std::size_t stride) {
    // Gives the count only for columns whose memory can be read directly as 8-byte numbers; for
    // the rest costliest_first falls back on pandas.
    const bool is_float = host::holds_numpy8(column, 'f');
    if (!is_float && !host::holds_numpy8(column, 'i')) return std::nullopt;
    const py::array values = column.attr("to_numpy")();
    // The walk below counts in whole 8-byte elements going forward. A reversed view has a negative
    // stride and a field of a packed record may have one that is no multiple of 8; both are left
    // to the fallback.
    if (values.ndim() != 1 || values.strides(0) <= 0 || values.strides(0) % 8 != 0) return std::nullopt;
    const auto n = static_cast<std::size_t>(values.size());
    // A column may be a view into a wider row-major block. With five float64 columns side by side
    // the stride is 40 bytes, so apart is 5 and row i lies at v[i * 5].
    const auto apart = static_cast<std::size_t>(values.strides(0) / 8);  // elements from one row to the next
    core::ValueGroups groups;
    if (is_float) {
        const auto* v = static_cast<const double*>(values.data());
        // Leaving nan out matches nunique in the fallback, so the costs of columns counted by
        // either road can be compared.
        for (std::size_t i = 0; i < n; i += stride)
            if (!std::isnan(v[i * apart])) groups.group_of(v[i * apart]);
    } else {
        // Whole numbers past 2^53 may share a double; the count only orders the tasks.
        const auto* v = static_cast<const std::int64_t*>(values.data());
        for (std::size_t i = 0; i < n; i += stride) groups.group_of(static_cast<double>(v[i * apart]));
    }
    return groups.values().size();
}

// Variables by their expected cost, highest first: the distinct values of a
// sample of the rows, which the rounding, the search and the fits grow with.
// A column of texts or other objects is coded row by row before its search,
// which costs as much as the most varied numeric column: it counts as one.
std::vector<std::size_t> costliest_first(const py::object& table, const py::list& variables) {
    // Returns positions into variables, not names. The costs decide the starting order alone: a
    // poor estimate makes the pool less even but changes no bins.
    const std::size_t count = py::len(variables);
    std::vector<double> cost(count, 0.0);
    const auto rows = static_cast<long>(py::len(table.attr("index")));
    // Integer division, with 1 as the floor because a step of 0 would never advance. 50,000 rows
    // give a stride of 2 and a sample of 25,000; below 40,000 rows the stride is 1 and every row
    // is read.
    const long stride = std::max(1L, rows / 20000);
    py::object is_numeric = py::module_::import("pandas").attr("api").attr("types").attr("is_numeric_dtype");
    for (std::size_t k = 0; k < count; ++k) {
        try {
            py::object column = table[variables[k]];
            if (auto distinct = sampled_distinct(column, static_cast<std::size_t>(stride))) {
                cost[k] = static_cast<double>(*distinct);
                continue;
            }
            // The road for columns sampled_distinct declines, such as nullable or 4-byte numbers
            // and texts. The same stride keeps the sample sizes equal, so a text column's length
            // plus one exceeds any numeric count: with 20,000 sampled rows a numeric column costs
            // at most 20,000 and a text column 20,001.
            py::object sample = column.attr("iloc")[py::slice(py::none(), py::none(), py::int_(stride))];
            cost[k] = is_numeric(column).cast<bool>() ? sample.attr("nunique")().cast<double>()
                                                      : static_cast<double>(py::len(sample)) + 1;
        } catch (py::error_already_set& err) {
            // A keyboard interrupt or a system exit does not derive from Exception and has to stop
            // the run, so it is passed on; ordinary errors are put off until the variable's own
            // task.
            if (!err.matches(PyExc_Exception)) throw;
            // The task itself meets the error and notes it; here it just goes first.
            cost[k] = std::numeric_limits<double>::infinity();
        }
    }
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The sort is stable, so variables of equal cost keep their table order and the same data give
    // the same schedule. Infinite costs compare normally and come first.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cost[a] > cost[b]; });
    return order;
}

// Turns the interval labels found on the category codes back into bins of categories, one for each
// label and in the same order. The encoder must be the one code_categories returned with those
// codes, since the codes mean nothing without it.
py::list category_bins(const py::object& encoder, const py::object& labels) {
    py::object to_cate = bins_name("numInterval_to_cateBin");
    py::list out;
    for (py::handle label : labels) out.append(to_cate(encoder, label));
    return out;
}

// ---------------------------------------------------------------------------
// Optimal bins

py::object x1_opt_bin(py::object x_dats, py::object y_dats, py::object y_label, py::object weight_dats,
                      py::object train_name, py::object mono, py::object sgst_mono, py::object distr_min,
                      py::object rate_gain_min, py::object bin_cnt_max, py::object spec_value,
                      py::object spec_distr_min, py::object default_spec_distr_min, py::object spec_comb_policy,
                      py::object default_spec_comb_policy, py::object is_cate, py::object is_order,
                      py::object no_wild_treat, py::object order_list, py::object unorder_combine_thv,
                      py::object cust_bin, py::object optBin_prcs) {
    // Only mono "A" without a ready suggestion calls for one to be worked out here; a caller that
    // passes sgst_mono skips that step. The suggestion compares named data sets, so it needs
    // train_name even when the data are not dictionaries.
    const bool wants_suggestion = mono.equal(py::str("A")) && sgst_mono.is_none();
    if (wants_suggestion && train_name.is_none()) throw py::value_error(host::glosso_text("1040"));
    if (train_name.is_none() && py::isinstance<py::dict>(x_dats)) throw py::value_error(host::glosso_text("1041"));

    py::object x = x_dats, y = y_dats;
    if (py::isinstance<py::dict>(x_dats)) {
        // Only x_dats is tested for being a dictionary: y_dats must then be one too and hold the
        // same training name.
        x = x_dats[train_name];
        y = y_dats[train_name];
    }
    // The weight is judged by its own type, so None or a single series may stand beside
    // dictionaries of data.
    py::object weight = py::isinstance<py::dict>(weight_dats) ? py::object(weight_dats[train_name]) : weight_dats;

    // Any true value counts as categorical here, while x1_freq_bin asks for equality with True.
    const bool cate = py::bool_(is_cate);
    py::object encoder = py::none();
    if (cate) {
        // From here on x holds numeric codes, so the search treats a categorical variable like any
        // other. The encoder is kept because the labels must be translated back at the end.
        py::tuple coded = code_categories(x, is_order, spec_value, no_wild_treat, order_list, y, y_label, weight,
                                          unorder_combine_thv);
        x = coded[0];
        encoder = coded[1];
    } else if (cust_bin.is_none()) {
        // Reached when the search has to find numeric bins itself. With custom bins neither this
        // check nor the bool conversion runs, and the values go on as they came.
        refuse_undeclared_text(x, spec_value);
        x = plain_variable(x);
    }

    // The suggestion sees every data set as given: it picks and codes the training set itself.
    if (wants_suggestion)
        sgst_mono = bins_name("_x1MonoSuggest")(x_dats, y_dats, weight_dats, train_name, spec_value, is_cate,
                                                is_order, no_wild_treat, order_list, y_label);

    // The search gets the training data alone, coded where categorical, while the suggestion above
    // was given the untouched inputs. By now sgst_mono holds the caller's suggestion, the one just
    // made, or None. The arguments are positional, so their order has to follow _x1Bin's.
    py::object search = bins_name("_x1Bin")(x, y, y_label, weight, mono, sgst_mono, distr_min, rate_gain_min,
                                            bin_cnt_max, spec_value, spec_distr_min, default_spec_distr_min,
                                            spec_comb_policy, default_spec_comb_policy, cust_bin, optBin_prcs);
    py::object bins = search.attr("bins");
    // Only labels the search made on codes need translating. Custom bins are returned as the
    // search object holds them, even for a categorical variable whose values were coded above.
    if (cate && cust_bin.is_none()) return category_bins(encoder, bins);
    return bins;
}

// Unpacks the tuple opt_args builds. The serial loop calls this directly and so skips the argument
// check of the registered _x1OptBin, its settings having been checked at OptBin's entry. The
// positions must agree between opt_args, x1_opt_bin and the registered signature.
py::object run_x1_opt_bin(const py::tuple& a) {
    return x1_opt_bin(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14],
                      a[15], a[16], a[17], a[18], a[19], a[20], a[21]);
}

// The settings of one OptBin or OptBin_mp call. Every member is a reference to a Python object, so
// copying the struct copies no data. The bindings fill it by position, and since all members have
// one type, a changed order here would compile and silently swap settings.
struct OptSettings {
    py::object X_dats, y_dats, y_label, weight_dats, train_name, mono, default_mono, sgst_monos, distr_min,
        default_distr_min, rate_gain_min, default_rate_gain_min, bin_cnt_max, default_bin_cnt_max, spec_value,
        default_spec_value, spec_distr_min, default_spec_distr_min, spec_comb_policy, default_spec_comb_policy,
        order_cate_vars, unorder_cate_vars, no_wild_treat, default_no_wild_treat, cust_bins, optBin_prcs;
};

// A setting the search would trip over deep inside (or quietly misread) is refused at the entry, by the same
// rules that check the workflow's settings.
void check_opt_settings(const char* func, const OptSettings& s) {
    // Looked up through velka.Config at each call, so the rules live in one place. The data,
    // labels, weights, training name, sgst_monos and the two categorical settings are not part of
    // this list.
    py::object check = py::module_::import("velka.Config").attr("check_argument");
    // Each entry pairs the argument's Python name, which also selects its rule, with a pointer
    // into s. A new setting needs a line here to be checked at the entry.
    const std::pair<const char*, const py::object*> given[] = {
        {"mono", &s.mono},
        {"default_mono", &s.default_mono},
        {"distr_min", &s.distr_min},
        {"default_distr_min", &s.default_distr_min},
        {"rate_gain_min", &s.rate_gain_min},
        {"default_rate_gain_min", &s.default_rate_gain_min},
        {"bin_cnt_max", &s.bin_cnt_max},
        {"default_bin_cnt_max", &s.default_bin_cnt_max},
        {"spec_value", &s.spec_value},
        {"default_spec_value", &s.default_spec_value},
        {"spec_distr_min", &s.spec_distr_min},
        {"default_spec_distr_min", &s.default_spec_distr_min},
        {"spec_comb_policy", &s.spec_comb_policy},
        {"default_spec_comb_policy", &s.default_spec_comb_policy},
        {"no_wild_treat", &s.no_wild_treat},
        {"default_no_wild_treat", &s.default_no_wild_treat},
        {"cust_bins", &s.cust_bins},
        {"optBin_prcs", &s.optBin_prcs},
    };
    // An exception from the check leaves the loop, so the first refused setting in the order of
    // the list is the one reported.
    for (const auto& [name, value] : given) check(func, name, *value);
}

// `_x1OptBin` called directly: one variable's values of the settings OptBin
// checks, each by the rule of the default that stands for it there.
void check_x1_opt_settings(const py::object& mono, const py::object& distr_min, const py::object& rate_gain_min,
                           const py::object& bin_cnt_max, const py::object& spec_value,
                           const py::object& spec_distr_min, const py::object& default_spec_distr_min,
                           const py::object& spec_comb_policy, const py::object& default_spec_comb_policy,
                           const py::object& no_wild_treat, const py::object& optBin_prcs) {
    py::object check = py::module_::import("velka.Config").attr("check_argument");
    // The third column names the rule. Here mono is one variable's value such as "N", while
    // OptBin's mono maps variables to values, so the plain value has to be checked as
    // default_mono. Settings that are already defaults, and optBin_prcs, keep the rule of their
    // own name.
    const std::tuple<const char*, const py::object*, const char*> given[] = {
        {"mono", &mono, "default_mono"},
        {"distr_min", &distr_min, "default_distr_min"},
        {"rate_gain_min", &rate_gain_min, "default_rate_gain_min"},
        {"bin_cnt_max", &bin_cnt_max, "default_bin_cnt_max"},
        {"spec_value", &spec_value, "default_spec_value"},
        {"spec_distr_min", &spec_distr_min, "default_spec_distr_min"},
        {"default_spec_distr_min", &default_spec_distr_min, "default_spec_distr_min"},
        {"spec_comb_policy", &spec_comb_policy, "default_spec_comb_policy"},
        {"default_spec_comb_policy", &default_spec_comb_policy, "default_spec_comb_policy"},
        {"no_wild_treat", &no_wild_treat, "default_no_wild_treat"},
        {"optBin_prcs", &optBin_prcs, "optBin_prcs"},
    };
    for (const auto& [name, value, rule] : given) check("_x1OptBin", name, *value, rule);
}

// The 22 values of one variable's `_x1OptBin`, in its own order.
py::tuple opt_args(const OptSettings& s, const py::object& v) {
    // The ordered setting is asked first and wins: a variable named in both goes on with is_cate
    // and is_order true, though the entries of both settings are still passed along.
    const bool is_order = names(s.order_cate_vars, v, "order_cate_vars");
    const bool is_cate = is_order || names(s.unorder_cate_vars, v, "unorder_cate_vars");
    py::object none = py::none();
    // Picks out this variable's data, so a task carries one column for each data set and not whole
    // tables.
    py::object columns = bins_name("__i_dats")(s.X_dats, v);
    // Most settings are resolved here: with distr_min {"age": 0.05} and a default of 0.02, age
    // gets 0.05 and every other variable 0.02. For spec_distr_min and spec_comb_policy the
    // variable's own entry, or None, travels beside the default, so the search can still tell
    // which of the two was given.
    return py::make_tuple(
        columns, s.y_dats, s.y_label, s.weight_dats, s.train_name, entry_or(s.mono, v, s.default_mono, "mono"),
        entry_or(s.sgst_monos, v, none, "sgst_monos"), entry_or(s.distr_min, v, s.default_distr_min, "distr_min"),
        entry_or(s.rate_gain_min, v, s.default_rate_gain_min, "rate_gain_min"),
        entry_or(s.bin_cnt_max, v, s.default_bin_cnt_max, "bin_cnt_max"),
        entry_or(s.spec_value, v, s.default_spec_value, "spec_value"),
        entry_or(s.spec_distr_min, v, none, "spec_distr_min"), s.default_spec_distr_min,
        entry_or(s.spec_comb_policy, v, none, "spec_comb_policy"), s.default_spec_comb_policy, is_cate, is_order,
        entry_or(s.no_wild_treat, v, s.default_no_wild_treat, "no_wild_treat"),
        entry_of_names(s.order_cate_vars, v), entry_of_names(s.unorder_cate_vars, v),
        entry_or(s.cust_bins, v, none, "cust_bins"), s.optBin_prcs);
}

// The table whose columns decide what is binned. A column found only in another data set gets no
// bins.
py::object training_table(const OptSettings& s) {
    return py::isinstance<py::dict>(s.X_dats) ? py::object(s.X_dats[s.train_name]) : s.X_dats;
}

// The note tying an error to its variable. The serial loop and the pool both use it, so a failure
// reads the same from either twin.
py::str opt_note(const py::object& v) { return host::glosso_format("1043", py::make_tuple(v)); }

py::dict opt_bin(const OptSettings& s) {
    // Has to come before training_table, which would otherwise look None up in the dictionary and
    // fail with a bare key error.
    if (s.train_name.is_none() && py::isinstance<py::dict>(s.X_dats)) throw py::value_error(host::glosso_text("1041"));
    py::dict result;
    for (py::handle column : variables_of(training_table(s), "the training table")) {
        py::object v = py::reinterpret_borrow<py::object>(column);
        // Picking the settings happens inside the noted call as well, so a malformed per-variable
        // setting is reported with the variable it was read for, not just a failure of the search.
        host::with_note([&] { result[v] = run_x1_opt_bin(opt_args(s, v)); }, [&] { return opt_note(v); });
    }
    return result;
}

// One task per variable, run by its module-level name; results and notes in
// variable order whatever the order of completion. The costliest variables
// start first, so no worker is left with a long one at the end; the pool has
// no more processes than tasks; `shared` reaches each worker once. Forked
// workers inherit every task's arguments, so a column crosses no pipe and
// a task message is its number alone.
template <class ArgsOf, class NoteOf>
py::dict run_in_pool(int processes, const py::list& variables, const py::object& task, ArgsOf&& args_of,
                     NoteOf&& note_of, const py::object& table, py::dict shared) {
    py::dict result;
    const std::size_t count = py::len(variables);
    // Without columns there is nothing to run, and the size computed below would be 0, so no pool
    // is started.
    if (count == 0) return result;
    const std::vector<std::size_t> order = costliest_first(table, variables);
    // Eight processes asked for and three variables to bin give a pool of three.
    const int size = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(processes), count));
    // Indexed by table position, not by starting order, so results can be collected without
    // undoing the sort.
    std::vector<py::object> pending(count);
    // Empty at first because the two branches must build the pool at different moments: where
    // workers inherit, the task list has to exist beforehand.
    std::optional<host::ProcessPool> pool;
    if (host::ProcessPool::workers_inherit()) {
        py::list listed;
        for (std::size_t k : order) listed.append(args_of(py::object(variables[k])));
        // Must be set before the pool is built: a forked worker sees memory as it was at the fork
        // and would miss a later entry. The dictionary is the caller's own object, so both callers
        // build a fresh one for each run.
        shared["tasks"] = listed;
        pool.emplace(size, "the binning pool", shared);
        // j is the place in the starting order and order[j] the variable. With order {2, 0, 1},
        // task 0 bins variable 2 and its pending result is stored in pending[2].
        for (std::size_t j = 0; j < count; ++j) pending[order[j]] = pool->submit_listed(task, "tasks", j);
    } else {
        pool.emplace(size, "the binning pool", shared);
        // Without inheritance each task's arguments are sent with it, which is why the callers
        // replace the large shared objects by markers first.
        for (std::size_t k : order) pending[k] = pool->submit(task, args_of(py::object(variables[k])));
    }
    for (std::size_t k = 0; k < count; ++k) {
        py::object v = variables[k];
        py::object outcome = pending[k];
        // Waits for this variable even if later ones are finished. Filling the dictionary in table
        // order gives the same key order as the serial twin.
        host::with_note([&] { result[v] = outcome.attr("get")(); }, [&] { return note_of(v); });
    }
    // Reached when every result has been collected; an exception on the way leaves the pool to its
    // destructor.
    pool->shut();
    return result;
}

py::dict opt_bin_mp(const OptSettings& s, const py::object& cores) {
    // Done first, so a wrong cores value is refused before the table is read or a process started.
    const int processes = checked_pool_size(cores);
    py::list variables = variables_of(training_table(s), "the training table");
    // The target and weights travel once per worker, not once per variable.
    py::dict shared;
    // The keys must match the marker names below, since a marker carries nothing but its key.
    shared["y"] = s.y_dats;
    shared["w"] = s.weight_dats;
    // A copy of references, so the markers replace the target and weights in light alone and s
    // still holds the real objects. X_dats stays real in both, because opt_args takes each column
    // from it.
    OptSettings light = s;
    light.y_dats = host::ProcessPool::marker("y");
    light.weight_dats = host::ProcessPool::marker("w");
    // The task is the registered _x1OptBin, so unlike the serial loop each pool task passes its
    // argument check and sets up its own quiet section in the worker.
    return run_in_pool(processes, variables, bins_name("_x1OptBin"),
                       [&](const py::object& v) { return opt_args(light, v); }, opt_note, training_table(s), shared);
}

// ---------------------------------------------------------------------------
// Frequency bins

py::object x1_freq_bin(py::object x, py::object weight, py::object freqBin_cnt, py::object spec_value,
                       py::object is_cate, py::object is_order, py::object no_wild_treat, py::object order_list,
                       py::object y, py::object y_label, py::object unorder_combine_thv) {
    py::module_ pd = py::module_::import("pandas");
    // A plain array or list becomes a series with the row labels 0, 1, 2 and so on. This has to
    // precede the weight step, where a missing weight becomes a series of ones on x's labels.
    if (!py::isinstance(x, pd.attr("Series"))) x = pd.attr("Series")(x);
    // A renamed copy: the caller's weight series keeps its name.
    if (weight.is_none())
        weight = pd.attr("Series")(1, "index"_a = x.attr("index"), "name"_a = "__weight");
    else if (py::isinstance(weight, pd.attr("Series")))
        weight = weight.attr("rename")("__weight");

    // Equality with True, so 1 counts and a non-empty text does not.
    const bool cate = is_cate.equal(py::bool_(true));
    py::object encoder = py::none();
    // An ordered variable takes its order from order_list, so a target is made up only for an
    // unordered one that has none.
    if (cate && y.is_none() && !truth(is_order)) {
        // Without a target every row counts as an event, so the categories
        // keep the order of their values.
        py::object event = py::module_::import("velka.Tool").attr("_event_values")(y_label)[py::int_(0)];
        // The constant sits on x's labels, so the coding finds a target value for every row. As
        // all categories then have the same event rate, the target cannot reorder them.
        y = pd.attr("Series")(event, "index"_a = x.attr("index"));
    }
    if (!cate) {
        // The check comes before the conversion, so it judges the column as the caller gave it.
        refuse_undeclared_text(x, spec_value);
        x = plain_variable(x);
    }
    if (cate) {
        // The same coding as in x1_opt_bin, but on all rows of x, since frequency bins know no
        // training set.
        py::tuple coded = code_categories(x, is_order, spec_value, no_wild_treat, order_list, y, y_label, weight,
                                          unorder_combine_thv);
        x = coded[0];
        encoder = coded[1];
    }
    // A count of 0 would divide by zero below. The test is written as a negation so that a nan,
    // for which every comparison is false, would be refused too.
    if (!(host::non_negative(freqBin_cnt, "freqBin_cnt") > 0))
        throw py::value_error("freqBin_cnt must be a number of bins above 0, got " + host::repr_text(freqBin_cnt));
    // Both shares come from one setting: the default of 20 gives a target share of 0.05 for each
    // bin and a least share of 0.035. Python's true division keeps whole-number counts from
    // rounding to 0.
    py::object share = py::int_(1) / freqBin_cnt;
    py::object least_share = py::float_(0.7) / freqBin_cnt;
    py::object bins = bins_name("freq_cut")(x, share, least_share, "weight"_a = weight, "spec_value"_a = spec_value);
    // For a categorical variable the cut ran on codes, so its labels are translated as in
    // x1_opt_bin.
    if (cate) return category_bins(encoder, bins);
    return bins;
}

// The frequency counterpart of OptSettings, with one table instead of data sets by name. It too is
// filled by position with members of one type, so the order here and in freq_settings must change
// together.
struct FreqSettings {
    py::object X, y, y_label, weight, freqBin_cnt, spec_value, default_spec_value, order_cate_vars,
        unorder_cate_vars, no_wild_treat, default_no_wild_treat;
};

// The 11 values of one column's `_x1FreqBin`, in its own order.
py::tuple freq_args(const FreqSettings& s, const py::object& v) {
    // Read from the single table X, so X can be neither a dictionary of tables nor an array
    // without column names.
    py::object column = s.X[v];
    py::object spec = entry_or(s.spec_value, v, s.default_spec_value, "spec_value");
    // As in opt_args, a variable named in both categorical settings is treated as ordered.
    const bool is_order = names(s.order_cate_vars, v, "order_cate_vars");
    const bool is_cate = is_order || names(s.unorder_cate_vars, v, "unorder_cate_vars");
    // The order is x1_freq_bin's, which differs from the struct's: the weight comes second, while
    // the target and its labels come ninth and tenth.
    return py::make_tuple(column, s.weight, s.freqBin_cnt, spec, is_cate, is_order,
                          entry_or(s.no_wild_treat, v, s.default_no_wild_treat, "no_wild_treat"),
                          entry_of_names(s.order_cate_vars, v), s.y, s.y_label,
                          entry_of_names(s.unorder_cate_vars, v));
}

// Unpacks what freq_args built for the serial loop; the pool passes the same tuple to the
// registered _x1FreqBin.
py::object run_x1_freq_bin(const py::tuple& a) {
    return x1_freq_bin(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]);
}

// The frequency twin of opt_note, with its own message text.
py::str freq_note(const py::object& v) { return host::glosso_format("1044", py::make_tuple(v)); }

py::dict freq_bin(const FreqSettings& s) {
    py::dict result;
    for (py::handle column : variables_of(s.X, "X")) {
        py::object v = py::reinterpret_borrow<py::object>(column);
        // As in opt_bin, the settings are picked inside the noted call, so their errors name the
        // column too.
        host::with_note([&] { result[v] = run_x1_freq_bin(freq_args(s, v)); }, [&] { return freq_note(v); });
    }
    return result;
}

py::dict freq_bin_mp(const FreqSettings& s, const py::object& cores) {
    int processes;
    if (cores.is_none()) {
        // The frequency cut keeps no processor back for the caller.
        py::object count = py::module_::import("os").attr("cpu_count")();
        // os.cpu_count returns None where the number cannot be found, which becomes one process.
        // Passing an explicit count avoids pool_size's own reading of None: on eight processors
        // this asks for eight where OptBin_mp asks for seven, before either is limited to the
        // number of columns.
        processes = pool_size(count.is_none() ? py::int_(1) : count);
    } else {
        // A given count, by contrast, follows the same rule as in OptBin_mp, bools refused.
        processes = checked_pool_size(cores);
    }
    py::list variables = variables_of(s.X, "X");
    py::dict shared;
    // The target may be None here, the default of FreqBin_mp; it is shared under its key like any
    // other value.
    shared["y"] = s.y;
    shared["w"] = s.weight;
    // As in opt_bin_mp, light carries the markers into the tasks while s keeps the real objects.
    // Both marker names must match the keys just set.
    FreqSettings light = s;
    light.y = host::ProcessPool::marker("y");
    light.weight = host::ProcessPool::marker("w");
    // The whole table goes along for the cost estimate alone; the tasks get their single columns
    // through freq_args.
    return run_in_pool(processes, variables, bins_name("_x1FreqBin"),
                       [&](const py::object& v) { return freq_args(light, v); }, freq_note, s.X, shared);
}

}  // namespace

// Binds the six Python functions. pybind11 pairs names and defaults with a lambda's parameters by
// position, so a parameter added to a lambda needs its argument at the same place in the list, and
// for the many-variable functions in the shared tuple, the settings lambda and the struct as well.
void register_entry(py::module_& m) {
    py::object none = py::none();

    m.def(
        "_x1OptBin",
        [](py::object x_dats, py::object y_dats, py::object y_label, py::object weight_dats, py::object train_name,
           py::object mono, py::object sgst_mono, py::object distr_min, py::object rate_gain_min,
           py::object bin_cnt_max, py::object spec_value, py::object spec_distr_min,
           py::object default_spec_distr_min, py::object spec_comb_policy, py::object default_spec_comb_policy,
           py::object is_cate, py::object is_order, py::object no_wild_treat, py::object order_list,
           py::object unorder_combine_thv, py::object cust_bin, py::object optBin_prcs) {
            // Runs outside the quiet section, so a warning raised by the check still reaches the
            // caller. Pool tasks come through here too, with settings already resolved to single
            // values, which is why the check uses the rules of the defaults.
            check_x1_opt_settings(mono, distr_min, rate_gain_min, bin_cnt_max, spec_value, spec_distr_min,
                                  default_spec_distr_min, spec_comb_policy, default_spec_comb_policy, no_wild_treat,
                                  optBin_prcs);
            return quietly([&] {
                return x1_opt_bin(x_dats, y_dats, y_label, weight_dats, train_name, mono, sgst_mono, distr_min,
                                  rate_gain_min, bin_cnt_max, spec_value, spec_distr_min, default_spec_distr_min,
                                  spec_comb_policy, default_spec_comb_policy, is_cate, is_order, no_wild_treat,
                                  order_list, unorder_combine_thv, cust_bin, optBin_prcs);
            });
        },
        "x_dats"_a, "y_dats"_a, "y_label"_a = default_y_label(), "weight_dats"_a = none, "train_name"_a = none,
        "mono"_a = "N", "sgst_mono"_a = none, "distr_min"_a = 0.02, "rate_gain_min"_a = 0.001,
        "bin_cnt_max"_a = none, "spec_value"_a = py::list(), "spec_distr_min"_a = none,
        "default_spec_distr_min"_a = none, "spec_comb_policy"_a = py::dict(), "default_spec_comb_policy"_a = "N",
        "is_cate"_a = false, "is_order"_a = false, "no_wild_treat"_a = "M", "order_list"_a = none,
        "unorder_combine_thv"_a = none, "cust_bin"_a = none, "optBin_prcs"_a = 2,
        "Optimal bins of one variable (a series, or a dictionary data-set name -> series): the bin-label list of\n"
        "the search on the training data; a categorical variable comes back as category bins, custom bins as "
        "given.");

    // Gathers the arguments the two twins share, so the long positional list that fills the struct
    // is written once. It captures nothing, and each binding keeps its own copy.
    auto opt_settings = [](py::object X_dats, py::object y_dats, py::object y_label, py::object weight_dats,
                           py::object train_name, py::object mono, py::object default_mono, py::object sgst_monos,
                           py::object distr_min, py::object default_distr_min, py::object rate_gain_min,
                           py::object default_rate_gain_min, py::object bin_cnt_max, py::object default_bin_cnt_max,
                           py::object spec_value, py::object default_spec_value, py::object spec_distr_min,
                           py::object default_spec_distr_min, py::object spec_comb_policy,
                           py::object default_spec_comb_policy, py::object order_cate_vars,
                           py::object unorder_cate_vars, py::object no_wild_treat, py::object default_no_wild_treat,
                           py::object cust_bins, py::object optBin_prcs) {
        // Filled by position in the member order of OptSettings. The pairs on a line are layout
        // only; the values are read left to right, line by line.
        return OptSettings{X_dats,           y_dats,
                           y_label,          weight_dats,
                           train_name,       mono,
                           default_mono,     sgst_monos,
                           distr_min,        default_distr_min,
                           rate_gain_min,    default_rate_gain_min,
                           bin_cnt_max,      default_bin_cnt_max,
                           spec_value,       default_spec_value,
                           spec_distr_min,   default_spec_distr_min,
                           spec_comb_policy, default_spec_comb_policy,
                           order_cate_vars,  unorder_cate_vars,
                           no_wild_treat,    default_no_wild_treat,
                           cust_bins,        optBin_prcs};
    };

    // The parameters the serial and pool twins share, in their order.
    const auto opt_params = std::make_tuple(
        "X_dats"_a, "y_dats"_a, "y_label"_a = default_y_label(), "weight_dats"_a = none, "train_name"_a = none,
        "mono"_a = py::dict(), "default_mono"_a = "N", "sgst_monos"_a = py::dict(), "distr_min"_a = py::dict(),
        "default_distr_min"_a = 0.02, "rate_gain_min"_a = py::dict(), "default_rate_gain_min"_a = 0.001,
        "bin_cnt_max"_a = py::dict(), "default_bin_cnt_max"_a = none, "spec_value"_a = py::dict(),
        "default_spec_value"_a = py::list(), "spec_distr_min"_a = py::dict(), "default_spec_distr_min"_a = none,
        "spec_comb_policy"_a = py::dict(), "default_spec_comb_policy"_a = "N", "order_cate_vars"_a = py::dict(),
        "unorder_cate_vars"_a = py::dict(), "no_wild_treat"_a = py::dict(), "default_no_wild_treat"_a = none,
        "cust_bins"_a = py::dict());

    // std::apply spreads the shared tuple into single arguments of m.def, and the twin's own
    // arguments follow. optBin_prcs is outside the tuple because OptBin_mp puts cores before it.
    std::apply([&](const auto&... params) { m.def(
        "OptBin",
        [opt_settings](py::object X_dats, py::object y_dats, py::object y_label, py::object weight_dats,
                       py::object train_name, py::object mono, py::object default_mono, py::object sgst_monos,
                       py::object distr_min, py::object default_distr_min, py::object rate_gain_min,
                       py::object default_rate_gain_min, py::object bin_cnt_max, py::object default_bin_cnt_max,
                       py::object spec_value, py::object default_spec_value, py::object spec_distr_min,
                       py::object default_spec_distr_min, py::object spec_comb_policy,
                       py::object default_spec_comb_policy, py::object order_cate_vars, py::object unorder_cate_vars,
                       py::object no_wild_treat, py::object default_no_wild_treat, py::object cust_bins,
                       py::object optBin_prcs) {
            OptSettings s = opt_settings(X_dats, y_dats, y_label, weight_dats, train_name, mono, default_mono,
                                         sgst_monos, distr_min, default_distr_min, rate_gain_min,
                                         default_rate_gain_min, bin_cnt_max, default_bin_cnt_max, spec_value,
                                         default_spec_value, spec_distr_min, default_spec_distr_min, spec_comb_policy,
                                         default_spec_comb_policy, order_cate_vars, unorder_cate_vars, no_wild_treat,
                                         default_no_wild_treat, cust_bins, optBin_prcs);
            // Checks all settings once, before any column is read, so a bad one fails at once
            // instead of after part of the variables have been binned.
            check_opt_settings("OptBin", s);
            // One quiet section spans the whole loop, since the serial road does not pass through
            // the registered _x1OptBin.
            return quietly([&] { return opt_bin(s); });
        },
        params..., "optBin_prcs"_a = 2,
        "Optimal bins of every column of the training table, in column order: variable -> bin-label list.\n"
        "Each per-variable setting is the variable's entry, else its default."); }, opt_params);

    // The pool twin takes the same shared arguments and defaults, then cores, then optBin_prcs;
    // its lambda must list them in that order. A caller passing everything by position therefore
    // cannot swap one twin for the other unchanged.
    std::apply([&](const auto&... params) { m.def(
        "OptBin_mp",
        [opt_settings](py::object X_dats, py::object y_dats, py::object y_label, py::object weight_dats,
                       py::object train_name, py::object mono, py::object default_mono, py::object sgst_monos,
                       py::object distr_min, py::object default_distr_min, py::object rate_gain_min,
                       py::object default_rate_gain_min, py::object bin_cnt_max, py::object default_bin_cnt_max,
                       py::object spec_value, py::object default_spec_value, py::object spec_distr_min,
                       py::object default_spec_distr_min, py::object spec_comb_policy,
                       py::object default_spec_comb_policy, py::object order_cate_vars, py::object unorder_cate_vars,
                       py::object no_wild_treat, py::object default_no_wild_treat, py::object cust_bins,
                       py::object cores, py::object optBin_prcs) {
            OptSettings s = opt_settings(X_dats, y_dats, y_label, weight_dats, train_name, mono, default_mono,
                                         sgst_monos, distr_min, default_distr_min, rate_gain_min,
                                         default_rate_gain_min, bin_cnt_max, default_bin_cnt_max, spec_value,
                                         default_spec_value, spec_distr_min, default_spec_distr_min, spec_comb_policy,
                                         default_spec_comb_policy, order_cate_vars, unorder_cate_vars, no_wild_treat,
                                         default_no_wild_treat, cust_bins, optBin_prcs);
            // The same check as OptBin's, under this function's own name, and made in the calling
            // process before any worker starts.
            check_opt_settings("OptBin_mp", s);
            // The quiet section here covers the calling process while it estimates costs and waits
            // for results; the tasks open their own.
            return quietly([&] { return opt_bin_mp(s, cores); });
        },
        params..., "cores"_a = none, "optBin_prcs"_a = 2,
        "OptBin with one pool task per variable; cores None means the processors minus one (at least one)."); },
               opt_params);

    m.def(
        "_x1FreqBin",
        [](py::object x, py::object weight, py::object freqBin_cnt, py::object spec_value, py::object is_cate,
           py::object is_order, py::object no_wild_treat, py::object order_list, py::object y, py::object y_label,
           py::object unorder_combine_thv) {
            // Unlike _x1OptBin, this binding makes no separate settings check; freqBin_cnt is
            // tested inside x1_freq_bin, after a categorical variable has been coded.
            return quietly([&] {
                return x1_freq_bin(x, weight, freqBin_cnt, spec_value, is_cate, is_order, no_wild_treat, order_list,
                                   y, y_label, unorder_combine_thv);
            });
        },
        "x"_a, "weight"_a = none, "freqBin_cnt"_a = 20, "spec_value"_a = py::list(), "is_cate"_a = false,
        "is_order"_a = false, "no_wild_treat"_a = "M", "order_list"_a = none, "y"_a = none,
        "y_label"_a = default_y_label(), "unorder_combine_thv"_a = none,
        "Equal-frequency bins of one variable: share 1/freqBin_cnt per bin, none below 0.7/freqBin_cnt;\n"
        "a categorical variable comes back as category bins.");

    auto freq_settings = [](py::object X, py::object y, py::object y_label, py::object weight,
                            py::object freqBin_cnt, py::object spec_value, py::object default_spec_value,
                            py::object order_cate_vars, py::object unorder_cate_vars, py::object no_wild_treat,
                            py::object default_no_wild_treat) {
        // Positional again, in the member order of FreqSettings.
        return FreqSettings{X,           y,
                            y_label,     weight,
                            freqBin_cnt, spec_value,
                            default_spec_value, order_cate_vars,
                            unorder_cate_vars, no_wild_treat,
                            default_no_wild_treat};
    };

    // The target defaults to None, unlike OptBin's required y_dats, because an equal-frequency cut
    // needs none. For an unordered categorical variable x1_freq_bin then makes up a constant one.
    const auto freq_params = std::make_tuple(
        "X"_a, "y"_a = none, "y_label"_a = default_y_label(), "weight"_a = none, "freqBin_cnt"_a = 20,
        "spec_value"_a = py::dict(), "default_spec_value"_a = py::list(), "order_cate_vars"_a = py::dict(),
        "unorder_cate_vars"_a = py::dict(), "no_wild_treat"_a = py::dict(), "default_no_wild_treat"_a = none);

    std::apply([&](const auto&... params) { m.def(
        "FreqBin",
        [freq_settings](py::object X, py::object y, py::object y_label, py::object weight, py::object freqBin_cnt,
                        py::object spec_value, py::object default_spec_value, py::object order_cate_vars,
                        py::object unorder_cate_vars, py::object no_wild_treat, py::object default_no_wild_treat) {
            FreqSettings s = freq_settings(X, y, y_label, weight, freqBin_cnt, spec_value, default_spec_value,
                                           order_cate_vars, unorder_cate_vars, no_wild_treat, default_no_wild_treat);
            // The loop calls x1_freq_bin directly, so this single quiet section serves all
            // columns.
            return quietly([&] { return freq_bin(s); });
        },
        params...,
        "Frequency bins of every column of X, in column order: variable -> bin-label list."); }, freq_params);

    // cores is appended after the shared arguments, so a positional call of FreqBin means the same
    // here.
    std::apply([&](const auto&... params) { m.def(
        "FreqBin_mp",
        [freq_settings](py::object X, py::object y, py::object y_label, py::object weight, py::object freqBin_cnt,
                        py::object spec_value, py::object default_spec_value, py::object order_cate_vars,
                        py::object unorder_cate_vars, py::object no_wild_treat, py::object default_no_wild_treat,
                        py::object cores) {
            FreqSettings s = freq_settings(X, y, y_label, weight, freqBin_cnt, spec_value, default_spec_value,
                                           order_cate_vars, unorder_cate_vars, no_wild_treat, default_no_wild_treat);
            // cores is judged inside, by freq_bin_mp, because None means something else there than
            // in opt_bin_mp.
            return quietly([&] { return freq_bin_mp(s, cores); });
        },
        params..., "cores"_a = none,
        "FreqBin with one pool task per column; cores None means every processor (at least one)."); },
               freq_params);
}

}  // namespace velka::bins
