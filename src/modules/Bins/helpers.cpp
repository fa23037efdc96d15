/*
 * Prepares pandas targets and variables for binning, computes WOE and IV, and holds small helpers
 * for labels, settings and pool size. A target enters through coded_target, which returns a view
 * of it when it is its own coding and otherwise has target_codes translate each distinct value
 * once and spread the results over the rows. The refuse functions and code_categories raise Python
 * errors for values that cannot be binned, naming the variable where they build the message here.
 * The functions keep no state between calls; much of the work is delegated to pandas and to the
 * Python modules velka.Tool and velka.Bins. register_helpers exposes a few of the functions to
 * Python.
 */
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <vector>

#include <climits>
#include <algorithm>
#include <cmath>
#include <string>

#include "Bins/bins.hpp"

#include "host/checks.hpp"
#include "host/pyutil.hpp"

namespace velka::bins {

using namespace pybind11::literals;

namespace {

// A text of nothing but ASCII whitespace comes back empty, so callers must test for empty before
// reading the first character.
std::string strip(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\n\r\f\v");
    return s.substr(first, last - first + 1);
}

// Leading whitespace does not count: " <A>" is a category label, "[1, 2)" is not, and neither is a
// blank text. Anything but a str raises a TypeError that shows the offending value.
bool starts_category(py::handle label) {
    if (!py::isinstance<py::str>(label))
        throw py::type_error("a bin is a label text or a list of label texts, got " +
                             std::string(Py_TYPE(label.ptr())->tp_name) + " " + py::repr(label).cast<std::string>());
    const std::string text = strip(host::utf8_text(label, "a bin label"));
    return !text.empty() && text[0] == '<';
}

// Replaces an exact zero (-0.0 included) so that the ratios and the logarithm below stay defined;
// nan and negative numbers pass through unchanged.
double zero_as_small(double v) { return v == 0.0 ? 0.001 : v; }

// Replaces in place and resumes the search after the inserted text, so a replacement that contains
// the searched text is not replaced again. The searched text must not be empty, or the search
// would keep matching.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
}

// A combine bin shown on one line: its labels joined by ", ", the quotes
// beside the label brackets dropped.
py::object rep_list(py::object x) {
    if (!py::isinstance<py::list>(x)) return x;
    // Works on Python's own text of the list. ['[1,2)', '[3,4)'] first loses the quotes before the
    // opening brackets, then those after the closing ones, and last the outer list brackets,
    // leaving [1,2), [3,4). A label such as <A> has no bracket of these kinds and keeps its
    // quotes.
    std::string text = py::str(x).cast<std::string>();
    for (const char* open : {"[", "(", "{"}) replace_all(text, std::string("'") + open, open);
    for (const char* close : {"]", ")", "}"}) replace_all(text, std::string(close) + "'", close);
    return py::str(text.substr(1, text.size() - 2));
}

// Takes the IV from the first row of each variable's table, so a table must have at least one row;
// iloc raises on an empty one.
py::object bins_stats_to_iv(py::dict bins_stats, bool asc) {
    py::module_ pd = py::module_::import("pandas");
    py::list names, values;
    for (auto item : bins_stats) {
        names.append(item.first);
        values.append(item.second[py::str("IV")].attr("iloc")[py::int_(0)]);
    }
    using namespace pybind11::literals;
    // Both dtypes are fixed so that the result does not depend on the content: the variable names
    // stay plain objects, and an empty dictionary still gives a float64 series.
    py::object ivs = pd.attr("Series")(values, "index"_a = pd.attr("Index")(names, "dtype"_a = "object"),
                                       "dtype"_a = "float64");
    return ivs.attr("sort_values")("ascending"_a = asc);
}

}  // namespace

// Tool's trans_y on every target value: 1 event, 0 non-event, nan otherwise.
// It runs once per distinct value, so its rules hold for any kind of target.
namespace {

// factorize's codes and values of a series for a plain int64 or float64
// target of a few distinct values (a 0/1 target, mostly), from one pass with
// no hash table: values in order of first appearance as Python numbers (as
// its Index gives them), missing values coded -1. False for any other target.
bool few_codes(const py::object& y, py::object& codes_out, py::object& values_out) {
    // Each row is compared with the values seen so far, which is cheap only while they are few. A
    // ninth distinct value ends the attempt and leaves the work to the caller's fallback.
    constexpr std::size_t most = 8;
    if (!py::isinstance(y, py::module_::import("pandas").attr("Series"))) return false;
    const bool is_int = host::holds_numpy8(y, 'i'), is_float = host::holds_numpy8(y, 'f');
    if (!is_int && !is_float) return false;
    py::array raw = py::array::ensure(y.attr("to_numpy")());
    if (!raw || raw.ndim() != 1) return false;
    const std::size_t n = static_cast<std::size_t>(raw.size());
    py::array_t<std::int64_t> codes(static_cast<py::ssize_t>(n));
    std::int64_t* c = codes.mutable_data();
    if (is_int) {
        auto a = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(raw);
        if (!a) throw py::error_already_set();
        std::vector<std::int64_t> seen;
        const std::int64_t* v = a.data();
        // The position of a value in seen is its code: the rows 1, 0, 1 give the codes 0, 1, 0 and
        // the values [1, 0].
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t k = 0;
            while (k < seen.size() && seen[k] != v[i]) ++k;
            if (k == seen.size()) {
                if (seen.size() == most) return false;
                seen.push_back(v[i]);
            }
            c[i] = static_cast<std::int64_t>(k);
        }
        values_out = py::cast(seen);
    } else {
        auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(raw);
        if (!a) throw py::error_already_set();
        std::vector<double> seen;
        const double* v = a.data();
        for (std::size_t i = 0; i < n; ++i) {
            // Must come before the search: nan differs from itself, so each missing row would
            // otherwise be added as a new value.
            if (std::isnan(v[i])) {
                c[i] = -1;
                continue;
            }
            std::size_t k = 0;
            while (k < seen.size() && seen[k] != v[i]) ++k;  // 0.0 and -0.0 as one, as factorize has them
            if (k == seen.size()) {
                if (seen.size() == most) return false;
                seen.push_back(v[i]);
            }
            c[i] = static_cast<std::int64_t>(k);
        }
        values_out = py::cast(seen);
    }
    // Both outputs are set by the time true is returned; after false the caller must fill them
    // itself.
    codes_out = codes;
    return true;
}

}  // namespace

// Returns one number per row, in row order. trans_y is a Python call, so it runs on the distinct
// values and the rows are then filled by a plain lookup.
std::vector<double> target_codes(py::object y, py::object y_label) {
    py::object trans_y = py::module_::import("velka.Tool").attr("trans_y");
    trans_y(py::none(), "y_label"_a = y_label);  // a bad y_label fails even without rows
    py::object found_codes, found_values;
    if (!few_codes(y, found_codes, found_values)) {
        py::tuple found = py::module_::import("pandas").attr("factorize")(y, "use_na_sentinel"_a = true);
        found_codes = found[0];
        found_values = found[1];
    }
    auto codes = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(found_codes);
    if (!codes) throw py::error_already_set();
    std::vector<double> mapped;
    // Unmatched values are gathered first and passed to _refuse_targets in one call, so it gets
    // the whole list and not just the first.
    py::list strangers;
    for (py::handle u : found_values) {
        py::object t = trans_y(u, "y_label"_a = y_label);
        mapped.push_back(t.cast<double>());
        // factorize leaves missing values out, so every unmatched value here is a real one.
        if (std::isnan(mapped.back())) strangers.append(u);
    }
    if (py::len(strangers) > 0) py::module_::import("velka.Tool").attr("_refuse_targets")(strangers, y_label);
    std::vector<double> t(static_cast<std::size_t>(codes.size()));
    const std::int64_t* c = codes.data();
    // The sign is tested before the lookup because -1 cast to an unsigned index would point far
    // outside mapped. With mapped holding 1 and 0, the codes 0, 1, -1 become 1, 0, nan.
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = c[i] < 0 ? std::numeric_limits<double>::quiet_NaN() : mapped[static_cast<std::size_t>(c[i])];
    return t;
}

namespace {

// An int64 target of 0s and 1s that y_label reads as itself (the usual
// target) is its own coding: a read-only view of its values, so a million
// rows are checked once instead of coded, copied and cast.
py::object codes_itself(const py::object& y, const py::object& y_label) {
    // None means that the shortcut does not apply, and coded_target then takes the general way; it
    // is not an error.
    if (!host::holds_numpy8(y, 'i')) return py::none();
    py::object trans_y = py::module_::import("velka.Tool").attr("trans_y");
    // Both codes must translate to themselves. A y_label that swaps them fails here, and so does
    // one that leaves either unknown, since nan compares unequal to any code.
    for (int code : {0, 1}) {
        const double t = trans_y(code, "y_label"_a = y_label).cast<double>();
        if (t != code) return py::none();
    }
    auto a = py::array_t<std::int64_t, py::array::c_style>::ensure(y.attr("to_numpy")());
    if (!a) {
        PyErr_Clear();
        return py::none();
    }
    const std::int64_t* v = a.data();
    const auto n = static_cast<std::size_t>(a.size());
    // Gathers every bit above the lowest over all rows, without a branch in the loop. 0 and 1
    // contribute nothing, 2 leaves its second bit and a negative number its sign bit, so a
    // non-zero result means that some value is neither 0 nor 1.
    std::uint64_t other = 0;
    for (std::size_t i = 0; i < n; ++i) other |= static_cast<std::uint64_t>(v[i]) & ~std::uint64_t{1};
    if (other != 0) return py::none();
    py::array view = a.attr("view")();
    // The view may share memory with the caller's target, so writing through the coded series must
    // fail. The flag is cleared on the view alone, which leaves the caller's own array writable.
    view.attr("flags").attr("writeable") = false;
    return py::module_::import("pandas").attr("Series")(view, "index"_a = y.attr("index"), "name"_a = y.attr("name"),
                                                        "copy"_a = false);
}

}  // namespace

// The result keeps the index and name of the target, so it still lines up with the variable's
// rows. A target that is not a series is wrapped first and gets a default index.
py::object coded_target(py::object y, py::object y_label) {
    py::module_ pd = py::module_::import("pandas");
    if (!py::isinstance(y, pd.attr("Series"))) y = pd.attr("Series")(y);
    py::object itself = codes_itself(y, y_label);
    if (!itself.is_none()) return itself;
    std::vector<double> t = target_codes(y, y_label);
    // The array is built without an owner for the data, so it copies the numbers and does not
    // depend on the vector's lifetime.
    py::object coded = pd.attr("Series")(py::array_t<double>(static_cast<py::ssize_t>(t.size()), t.data()),
                                         "index"_a = y.attr("index"), "name"_a = y.attr("name"));
    // Whole-number codes, as mapping value by value gives, unless a target is unknown.
    const bool all_known = std::none_of(t.begin(), t.end(), [](double v) { return std::isnan(v); });
    // int64 cannot hold nan, so a single missing target keeps the whole series float64. An empty
    // target counts as all known and becomes int64.
    return all_known ? coded.attr("astype")("int64") : coded;
}

// Turns True and False into 1 and 0 so that they can be binned as numbers; other dtypes, and
// anything that is not a series, are returned as they came.
py::object plain_variable(py::object x) {
    py::module_ pd = py::module_::import("pandas");
    if (!py::isinstance(x, pd.attr("Series"))) return x;
    py::object types = pd.attr("api").attr("types");
    py::object dtype = x.attr("dtype");
    // Tested before the general bool case, which would match this dtype too: a nullable boolean
    // may hold missing values, which Int64 keeps and the conversion to int64 would reject.
    if (py::isinstance(dtype, pd.attr("BooleanDtype"))) return x.attr("astype")("Int64");
    if (types.attr("is_bool_dtype")(dtype).cast<bool>() && !types.attr("is_object_dtype")(dtype).cast<bool>())
        return x.attr("astype")("int64");
    return x;
}

void refuse_undeclared_text(const py::object& x, const py::object& spec_value) {
    py::module_ pd = py::module_::import("pandas");
    if (!py::isinstance(x, pd.attr("Series"))) return;
    py::object types = pd.attr("api").attr("types");
    py::object dtype = x.attr("dtype");
    // Numeric and boolean dtypes cannot hold texts, so the value-by-value search below is skipped
    // for them.
    if (types.attr("is_numeric_dtype")(dtype).cast<bool>() || types.attr("is_bool_dtype")(dtype).cast<bool>())
        return;
    py::module_ tool = py::module_::import("velka.Tool");
    // Values taken out by _spec_del are not searched, so a text removed there does not cause the
    // refusal.
    py::object kept = tool.attr("_spec_del")(x, tool.attr("_spec_None")(x, spec_value));
    if (py::isinstance(dtype, pd.attr("CategoricalDtype"))) kept = kept.attr("astype")("object");
    for (py::handle v : kept.attr("tolist")()) {
        // One text or bytes value among numbers is enough to refuse the variable; the first one
        // found is quoted in the message.
        if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()))
            throw py::value_error("variable " + host::repr_text(x.attr("name")) + " holds texts such as " +
                                  host::repr_text(v) +
                                  "; a categorical variable must be listed in order_cate_vars or unorder_cate_vars");
    }
}

namespace {

// A float64 or int64 series without an infinite value: nothing for the
// check of infinite values to find, whatever the special values.
bool surely_finite(const py::object& x) {
    // False means only that the full check has to run: another dtype, or anything but a series,
    // gives false even when its values are finite.
    if (!py::isinstance(x, py::module_::import("pandas").attr("Series"))) return false;
    if (host::holds_numpy8(x, 'i')) return true;
    if (!host::holds_numpy8(x, 'f')) return false;
    auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(x.attr("to_numpy")());
    if (!a) throw py::error_already_set();
    const double* v = a.data();
    // isinf is false for nan, so missing values do not force the full check.
    for (py::ssize_t i = 0; i < a.size(); ++i)
        if (std::isinf(v[i])) return false;
    return true;
}

}  // namespace

// An infinite value is not refused here directly: _refuse_infinite gets the special values as well
// and makes the decision.
void refuse_infinite(const py::object& x, const py::object& spec_value) {
    if (!surely_finite(x)) py::module_::import("velka.Tool").attr("_refuse_infinite")(x, spec_value);
}

// Returns what cate_to_num gave, unchanged, once it is clear that each value left after removing
// the special ones has a numeric code. Otherwise it raises an error that names the first such
// value, how it came to have no code and what the caller can change.
py::tuple code_categories(const py::object& x, const py::object& is_order, const py::object& spec_value,
                          const py::object& no_wild_treat, const py::object& order_list, const py::object& y,
                          const py::object& y_label, const py::object& weight,
                          const py::object& unorder_combine_thv) {
    py::tuple coded = bins_name("cate_to_num")("dat"_a = x, "is_order"_a = is_order, "spec_value"_a = spec_value,
                                               "no_wild_treat"_a = no_wild_treat, "order_list"_a = order_list,
                                               "y"_a = y, "y_label"_a = y_label, "weight"_a = weight,
                                               "unorder_combine_thv"_a = unorder_combine_thv);
    py::module_ pd = py::module_::import("pandas");
    py::object codes = coded[0];
    if (pd.attr("api").attr("types").attr("is_numeric_dtype")(codes.attr("dtype")).cast<bool>()) return coded;
    // Positions as labels: the caller's labels may repeat.
    py::object kept = py::module_::import("velka.Tool")
                          .attr("_spec_del")(codes.attr("reset_index")("drop"_a = true), spec_value);
    // Text that is not a number becomes missing under coerce, so one test finds both texts and
    // missing codes. Codes 1, "b", 2 give false, true, false, and at then holds the single
    // position 1.
    py::object uncoded = pd.attr("to_numeric")(kept, "errors"_a = "coerce").attr("isna")().attr("to_numpy")();
    py::object at = kept.attr("index")[uncoded];
    const std::size_t count = py::len(at);
    if (count == 0) return coded;
    py::object values = pd.attr("Series")(x);
    // A row position, not a caller's label: it is used below to fetch both the original value and
    // the row's own label.
    py::object first = at[py::int_(0)];
    // The value as the interpreter writes it (-999.0), not numpy's scalar text.
    py::object value = values.attr("iloc")[py::slice(first.cast<py::ssize_t>(), first.cast<py::ssize_t>() + 1, 1)]
                           .attr("tolist")()[py::int_(0)];
    // Selects the explanation and the advice. The order list is blamed only when the variable is
    // ordered and a list was given; in the other cases the message points to the weight threshold.
    const bool ordered = is_order.equal(py::bool_(true));
    const std::string why = ordered && !order_list.is_none()
                                ? "its order list " + host::repr_text(order_list) + " lacks it"
                                : "its category weighs less than unorder_combine_thv " +
                                      host::repr_text(unorder_combine_thv) + ", so it joins the wildcard '**'";
    throw py::value_error("variable " + host::repr_text(values.attr("name")) + " holds the value " +
                          host::repr_text(value) + " (" +
                          host::rows_text(count, values.attr("index")[first]) + "), which has no code: " + why +
                          ", no special-value set of spec_value " + host::repr_text(spec_value) +
                          " names it, and no_wild_treat " + host::repr_text(no_wild_treat) +
                          " gives the wildcard no code; " + (ordered ? "list it in the order, " : "") +
                          "declare it special, or set no_wild_treat to 'L', 'H', 'M' or 'm'");
}

// Looks the function up in the Python module at each call, so the current attribute is used and an
// unknown name raises an AttributeError.
py::object bins_name(const char* name) { return py::module_::import("velka.Bins").attr(name); }

// A plain dict is recognised without importing collections.abc; other mapping types are accepted
// through the second test.
bool is_mapping(const py::handle& value) {
    return py::isinstance<py::dict>(value) ||
           py::isinstance(value, py::module_::import("collections.abc").attr("Mapping"));
}

// The fallback is for an absent name only: an entry whose value is None is returned as None.
py::object entry_or(const py::object& setting, const py::object& name, const py::object& fallback, const char* what) {
    if (!is_mapping(setting))
        throw py::type_error(std::string(what) + " must be a dictionary variable -> value, got " +
                             host::type_name(setting));
    return setting.contains(name) ? py::object(setting[name]) : fallback;
}

// A single text is refused because Python's "in" searches for substrings there: "age" would count
// as listed in "wage".
bool names(const py::object& collection, const py::object& name, const char* what) {
    if (py::isinstance<py::str>(collection) || !py::hasattr(collection, "__contains__"))
        throw py::type_error(std::string(what) + " must be a dictionary or a list of variable names, got " +
                             host::type_name(collection));
    return collection.contains(name);
}

// A plain list of names carries no values, so it gives None, just as a mapping without the name
// does.
py::object entry_of_names(const py::object& collection, const py::object& name) {
    return is_mapping(collection) && collection.contains(name) ? py::object(collection[name]) : py::none();
}

// A combine bin is a list and not a text, so it is represented by Python's text of the whole list.
std::string label_text(py::handle one_bin) {
    if (py::isinstance<py::str>(one_bin)) return host::utf8_text(one_bin, "a bin label");
    return host::utf8_text(py::str(one_bin), "a bin");
}

// Stops at the first category label, so later labels are not checked for their type. The negative
// answer is None and not False, which matters to a caller that compares the result with False.
py::object is_cate_bins(py::handle bins) {
    for (py::handle one : bins) {
        if (py::isinstance<py::list>(one)) {
            for (py::handle member : one)
                if (starts_category(member)) return py::bool_(true);
        } else if (starts_category(one)) {
            return py::bool_(true);
        }
    }
    return py::none();
}

// Compares the bin's share of events with its share of non-events. With 20 of 100 events and 40 of
// 400 non-events the shares are 0.2 and 0.1, giving ln 2, about 0.693. With no events in the bin,
// 0.001 stands in and the result is about -9.21 instead of minus infinity.
double calc_woe(double bin_event, double all_event, double bin_unevent, double all_unevent) {
    bin_event = zero_as_small(bin_event);
    all_event = zero_as_small(all_event);
    bin_unevent = zero_as_small(bin_unevent);
    all_unevent = zero_as_small(all_unevent);
    const double ratio = (bin_event / all_event) / (bin_unevent / all_unevent);
    // Written as a negation so that nan, which fails every comparison, is caught together with
    // negative ratios before the logarithm.
    if (!(ratio >= 0)) return std::nan("");
    return std::log(ratio);
}

double calc_iv(double bin_event, double all_event, double bin_unevent, double all_unevent) {
    bin_event = zero_as_small(bin_event);
    all_event = zero_as_small(all_event);
    bin_unevent = zero_as_small(bin_unevent);
    all_unevent = zero_as_small(all_unevent);
    return (bin_event / all_event - bin_unevent / all_unevent) *
           calc_woe(bin_event, all_event, bin_unevent, all_unevent);
}

// With None, one processor is left free: 8 give 7 workers, and an unknown count is taken as 1. A
// number from the caller is used as given, except that zero and negative values become 1.
int pool_size(py::object cores) {
    py::object wanted;
    if (cores.is_none()) {
        py::object count = py::module_::import("os").attr("cpu_count")();
        wanted = (count.is_none() ? py::int_(1) : count) - py::int_(1);
    } else {
        // Accepts integers and objects that act as one, such as numpy integers, but not floats:
        // 2.0 is refused rather than rounded. The pending Python error is cleared so that the
        // clearer message replaces it.
        PyObject* whole = PyNumber_Index(cores.ptr());
        if (!whole) {
            PyErr_Clear();
            throw py::type_error("cores must be a whole number of processes or None, got " +
                                 py::repr(cores).cast<std::string>());
        }
        // PyNumber_Index returns a new reference, so it is taken over here without being counted
        // again.
        wanted = py::reinterpret_steal<py::object>(whole);
    }
    // A one-processor machine spares none, and a pool needs one worker at least.
    // Compared as Python ints: a huge count must not wrap round to zero.
    if (wanted < py::int_(1)) return 1;
    if (wanted > py::int_(INT_MAX))
        throw py::value_error("cores=" + py::repr(cores).cast<std::string>() +
                              " is more processes than a pool can hold");
    return wanted.cast<int>();
}

void register_helpers(py::module_& m) {
    using namespace pybind11::literals;
    m.def("_calc_woe", &calc_woe, "bin_event"_a, "all_event"_a, "bin_unevent"_a, "all_unevent"_a,
          "ln((bin_event/all_event) / (bin_unevent/all_unevent)), each zero replaced by 0.001.");
    m.def("_calc_iv", &calc_iv, "bin_event"_a, "all_event"_a, "bin_unevent"_a, "all_unevent"_a,
          "(bin_event/all_event - bin_unevent/all_unevent) * WOE, each zero replaced by 0.001.");
    m.def("is_cate_bins", [](py::object bins) { return is_cate_bins(bins); }, "bins"_a,
          "True when some bin (or combine-bin member) is a category bin \"<...>\"; None otherwise.");
    m.def("repList", &rep_list, "x"_a, "A combine bin as one line of text; any other value unchanged.");
    // asc defaults to false, so the variables with the highest IV come first.
    m.def("bins_stats_to_IV", &bins_stats_to_iv, "bins_stats"_a, "asc"_a = false,
          "The IV of every variable of a bins-statistics dictionary, sorted.");
}

}  // namespace velka::bins
