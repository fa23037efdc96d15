// Cutting by given bins: every point gets the bin whose member label takes
// it, special-value sets before intervals, and the bin list comes back with
// its outer bounds widened to the data. Numeric columns are labelled
// natively without the GIL; in object columns only the values a double
// cannot stand for exactly (texts, big integers, decimals) are compared by
// the interpreter.
#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Cutter/cutter.hpp"
#include "core/bin_label.hpp"
#include "core/interval_cut.hpp"
#include "host/value_text.hpp"

#include "host/pyutil.hpp"

namespace velka::cutter {

using host::type_name;
using host::in_chunks;

namespace {

using core::kWorking;
using namespace pybind11::literals;

// Python integers below 2**53 in magnitude convert to doubles exactly, so a
// double comparison answers as the interpreter's would.
constexpr double kExactInt = 9007199254740992.0;

// An object array whose slots start empty (null); every slot must be set
// before the array reaches Python.
py::array object_array(std::size_t n) {
    return py::array(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
}

void set_slot(py::array& arr, std::size_t i, PyObject* value) {
    PyObject** slots = static_cast<PyObject**>(arr.mutable_data());
    Py_INCREF(value);
    PyObject* old = slots[i];
    slots[i] = value;
    Py_XDECREF(old);
}

// The interpreter's comparison of a data value; a TypeError says which value
// could not be compared, since a text in a numeric bin list is the usual cause.
bool compare_value(PyObject* value, PyObject* other, int op) {
    const int r = PyObject_RichCompareBool(value, other, op);
    if (r >= 0) return r == 1;
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        py::error_already_set cause;
        const std::string msg = "the value " + py::repr(value).cast<std::string>() +
                                " cannot be compared with interval bounds or with the other values of the data"
                                " (only special-value sets take texts)";
        py::raise_from(cause, PyExc_TypeError, msg.c_str());
    }
    throw py::error_already_set();
}

// ---------------------------------------------------------------------------
// The points

// Moved, never copied: `x` may point into `own`.
struct Column {
    Column() = default;
    Column(Column&&) = default;
    Column(const Column&) = delete;

    py::object series;
    py::object owner;             // keeps the buffer behind `x` alive
    std::vector<double> own;      // numbers of an object column, nan elsewhere
    const double* x = nullptr;
    std::size_t n = 0;
    std::vector<std::uint8_t> kind;  // empty for a purely numeric column
    // A float32 column compares with a Python float in float32, so bounds
    // and set members are rounded to it first: the label "0.1" then holds
    // the float32 0.1 that printed it.
    bool single = false;
    py::object objects;              // the values of an object column, as held
    PyObject* const* slots = nullptr;
    std::vector<std::size_t> object_rows;

    const std::uint8_t* kinds() const { return kind.empty() ? nullptr : kind.data(); }

    PyObject* object_at(std::size_t row) const { return slots[row]; }

    double as_column(double number) const { return single ? core::to_float32(number) : number; }

    // The value as the data hold it: an integer column gives 0, a float column 0.5.
    py::object element(std::size_t row) const {
        if (slots) return py::reinterpret_borrow<py::object>(object_at(row));
        return series.attr("iloc")[py::int_(row)];
    }
};

// The numbers, kinds and interpreter-compared rows of a column read value by
// value from its slots, given which values are missing.
void read_objects(Column& c, const bool* miss);

Column column_of(py::object series) {
    py::module_ pd = py::module_::import("pandas");
    py::object types = pd.attr("api").attr("types");
    Column c;
    c.series = series;
    c.n = py::len(series);
    py::object dtype = series.attr("dtype");
    py::object np_dtype = py::isinstance<py::dtype>(dtype) ? dtype : py::getattr(dtype, "numpy_dtype", py::none());
    const bool floating = !np_dtype.is_none() && np_dtype.attr("kind").cast<std::string>() == "f";
    const int width = np_dtype.is_none() ? 0 : np_dtype.attr("itemsize").cast<int>();
    // float16 has no C++ type to round to; its values take the object road.
    const bool numeric = types.attr("is_numeric_dtype")(dtype).cast<bool>() &&
                         !types.attr("is_bool_dtype")(dtype).cast<bool>() &&
                         !types.attr("is_complex_dtype")(dtype).cast<bool>() && !(floating && width < 4);
    c.single = floating && width == 4;
    // Integers a double cannot hold exactly compare as the interpreter's ints.
    const bool whole = !np_dtype.is_none() && np_dtype.attr("kind").cast<std::string>().find_first_of("iu") == 0;
    const bool beyond_double = whole && width == 8 &&
                               series.attr("__ge__")(py::int_(1LL << 53))
                                   .attr("__or__")(series.attr("__le__")(py::int_(-(1LL << 53))))
                                   .attr("any")()
                                   .cast<bool>();
    if (numeric && !beyond_double) {
        // A numpy column already marks its missing values with nan (or has
        // none); asking pandas for a fill value would copy it.
        py::object raw = py::isinstance<py::dtype>(dtype)
                             ? series.attr("to_numpy")()
                             : series.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = std::nan(""));
        auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(raw);
        if (!values) throw py::error_already_set();
        // Integer columns compare as doubles, as numpy compares them with a
        // float bound; a widened bound then reads back to what it was tested as.
        c.x = values.data();
        c.owner = values;
        return c;
    }
    // Everything else is read value by value; numbers a double holds exactly
    // still take the native road.
    py::module_ np = py::module_::import("numpy");
    py::array objects =
        np.attr("ascontiguousarray")(series.attr("to_numpy")("dtype"_a = "object"), "dtype"_a = "object");
    c.objects = objects;
    c.slots = static_cast<PyObject* const*>(objects.data());
    auto missing = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(
        series.attr("isna")().attr("to_numpy")("dtype"_a = "bool"));
    if (!missing) throw py::error_already_set();
    read_objects(c, missing.data());
    return c;
}

// Whether pandas counts one value as missing, asking pandas only for values
// that are not plain numbers, texts or None.
bool value_missing(py::handle value) {
    PyObject* o = value.ptr();
    if (o == Py_None) return true;
    if (PyFloat_Check(o)) return std::isnan(PyFloat_AS_DOUBLE(o));
    if (PyLong_Check(o) || PyUnicode_Check(o)) return false;
    py::object answer = py::module_::import("pandas").attr("isna")(value);
    const bool scalar = PyBool_Check(answer.ptr()) || py::isinstance(answer, py::module_::import("numpy").attr("bool_"));
    return scalar && answer.cast<bool>();
}

// One value as a column of one point, without building a pandas object: the
// road of scoring one record at a time.
Column column_of_value(py::handle value) {
    Column c;
    c.n = 1;
    py::tuple holder = py::make_tuple(value);
    c.objects = holder;
    c.slots = PySequence_Fast_ITEMS(holder.ptr());
    const bool miss = value_missing(value);
    read_objects(c, &miss);
    return c;
}

void read_objects(Column& c, const bool* miss) {
    c.own.assign(c.n, std::nan(""));
    c.kind.assign(c.n, core::kObject);
    for (std::size_t i = 0; i < c.n; ++i) {
        PyObject* o = c.object_at(i);
        if (miss[i]) {
            c.kind[i] = core::kMissing;
        } else if (PyFloat_Check(o)) {
            c.own[i] = PyFloat_AS_DOUBLE(o);
            c.kind[i] = core::kNumber;
        } else if (PyLong_Check(o) && !PyBool_Check(o)) {
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
            if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (!overflow && std::fabs(static_cast<double>(v)) < kExactInt) {
                c.own[i] = static_cast<double>(v);
                c.kind[i] = core::kNumber;
            }
        }
        if (c.kind[i] == core::kObject) c.object_rows.push_back(i);
    }
    c.x = c.own.data();
}

// ---------------------------------------------------------------------------
// The member lookup: member label -> bin, in the order labels were first met

struct Member {
    py::object text;
    std::string utf8;
    py::object bin;
};

struct Lookup {
    std::vector<Member> members;  // by id
    std::vector<int> order;       // ids in lookup order

    int add(py::handle text, py::handle bin) {
        members.push_back({py::reinterpret_borrow<py::object>(text), std::string(label_text(text, "a bin label")),
                           py::reinterpret_borrow<py::object>(bin)});
        order.push_back(static_cast<int>(members.size()) - 1);
        return order.back();
    }
};

// A label met again keeps its first place and takes its later bin.
Lookup lookup_of_bins(py::handle bins) {
    if (PyUnicode_Check(bins.ptr()) || bins.is_none() || !py::hasattr(bins, "__iter__"))
        throw py::type_error("bins must be a list of bin labels and combine bins, got " + type_name(bins));
    Lookup lk;
    std::unordered_map<std::string, int> seen;
    auto put = [&](py::handle text, py::handle bin) {
        auto it = seen.find(std::string(label_text(text, "a bin label")));
        if (it != seen.end())
            lk.members[it->second].bin = py::reinterpret_borrow<py::object>(bin);
        else
            seen.emplace(std::string(label_text(text, "a bin label")), lk.add(text, bin));
    };
    for (py::handle one_bin : bins) {
        if (PyList_Check(one_bin.ptr())) {
            for (py::handle member : one_bin) {
                if (PyList_Check(member.ptr()))
                    throw py::type_error("a combine bin holds another list; its members must be label texts");
                put(member, one_bin);
            }
        } else if (PyUnicode_Check(one_bin.ptr())) {
            put(one_bin, one_bin);
        } else {
            throw py::type_error("a bin is a label text or a combine bin (a list of label texts), got " +
                                 type_name(one_bin) + " " + py::repr(one_bin).cast<std::string>());
        }
    }
    return lk;
}

Lookup lookup_of_series(py::handle ser_bin) {
    py::module_ pd = py::module_::import("pandas");
    if (!py::isinstance(ser_bin, pd.attr("Series")))
        throw py::type_error("ser_bin must be a pandas Series from member label to bin, got " + type_name(ser_bin));
    py::object texts = ser_bin.attr("index").attr("to_numpy")("dtype"_a = "object");
    py::object bins = ser_bin.attr("to_numpy")("dtype"_a = "object");
    Lookup lk;
    const std::size_t k = py::len(texts);
    for (std::size_t i = 0; i < k; ++i) lk.add(texts[py::int_(i)], bins[py::int_(i)]);
    return lk;
}

py::object lookup_series(const Lookup& lk) {
    py::module_ pd = py::module_::import("pandas");
    py::array texts = object_array(lk.order.size()), bins = object_array(lk.order.size());
    for (std::size_t i = 0; i < lk.order.size(); ++i) {
        const Member& m = lk.members[static_cast<std::size_t>(lk.order[i])];
        set_slot(texts, i, m.text.ptr());
        set_slot(bins, i, m.bin.ptr());
    }
    return pd.attr("Series")(bins, "index"_a = pd.attr("Index")(texts, "dtype"_a = "object"), "dtype"_a = "object");
}

// ---------------------------------------------------------------------------
// Widening the outer bounds

// An extreme of the working set; `exact` when `number` stands for it exactly.
struct Extreme {
    bool found = false;
    bool exact = false;
    double number = 0;
    py::object value;
};

struct Extremes {
    Extreme lo, hi;
    bool single = false;  // bounds compare in float32
};

Extremes extremes_of(const Column& c, const std::int32_t* code) {
    core::NumberExtremes numbers;
    in_chunks(c.n, [&](std::size_t b, std::size_t e) { core::scan_extremes(c.x, code, b, e, numbers); });
    Extremes ext;
    ext.single = c.single;
    if (numbers.found) {
        ext.lo = {true, true, numbers.lo, c.element(numbers.lo_row)};
        ext.hi = {true, true, numbers.hi, c.element(numbers.hi_row)};
    }
    auto fold = [](Extreme& into, PyObject* o, int op) {
        if (into.found && !compare_value(o, into.value.ptr(), op)) return;
        into = {true, false, 0.0, py::reinterpret_borrow<py::object>(o)};
    };
    for (std::size_t row : c.object_rows) {
        if (code[row] != kWorking) continue;
        fold(ext.lo, c.object_at(row), Py_LT);
        fold(ext.hi, c.object_at(row), Py_GT);
    }
    return ext;
}

// A bound as the interpreter compares it with a data value: a bound written
// as a whole number is an int (exact at any size), any other a float.
py::object bound_object(std::string_view text, double bound) {
    if (core::is_integer_text(text)) {
        py::object whole = py::reinterpret_steal<py::object>(PyLong_FromString(std::string(text).c_str(), nullptr, 10));
        if (whole) return whole;
        PyErr_Clear();
    }
    return py::float_(bound);
}

// bound `op` value, as the interpreter compares the bound with the value.
bool compare_bound(double bound, std::string_view text, const Extreme& v, int op, bool single) {
    if (single) bound = core::to_float32(bound);
    if (v.exact) return op == Py_GT ? bound > v.number : bound < v.number;
    // bound > v is v < bound, asked of the data value so an error names it.
    py::object b = single ? py::object(py::float_(bound)) : bound_object(text, bound);
    return compare_value(v.value.ptr(), b.ptr(), op == Py_GT ? Py_LT : Py_GT);
}

void replace_member(Lookup& lk, int id, const std::string& fresh_text) {
    Member& m = lk.members[static_cast<std::size_t>(id)];
    py::object old = m.text;
    py::str fresh(fresh_text);
    m.text = fresh;
    m.utf8 = fresh_text;
    for (int other : lk.order) {
        Member& o = lk.members[static_cast<std::size_t>(other)];
        o.bin = f1(o.bin, old, fresh);
    }
}

// The one widening routine: sorts the lookup and pushes its outer closed
// bounds out to the extremes of the working set. True when a bound moved.
bool widen(Lookup& lk, const Extremes& ext) {
    bool ascending = false;
    for (int id : lk.order)
        if (auto up = core::interval_ascending(lk.members[static_cast<std::size_t>(id)].utf8)) {
            ascending = *up;
            break;
        }

    std::vector<core::SortKey> keys;
    keys.reserve(lk.order.size());
    for (int id : lk.order) keys.push_back(core::label_sort_key(lk.members[static_cast<std::size_t>(id)].utf8));
    std::vector<int> sorted;
    sorted.reserve(lk.order.size());
    for (std::size_t k : core::stable_key_order(keys, !ascending)) sorted.push_back(lk.order[k]);
    lk.order = std::move(sorted);

    std::vector<int> intervals;
    for (int id : lk.order)
        if (core::is_interval_label(lk.members[static_cast<std::size_t>(id)].utf8)) intervals.push_back(id);
    if (intervals.empty()) return false;

    bool changed = false;
    {
        const std::string first = lk.members[static_cast<std::size_t>(intervals.front())].utf8;
        if (first.front() == '[') {
            const double bound = core::read_bound(core::first_bound_text(first), first);
            const Extreme& v = ascending ? ext.lo : ext.hi;
            if (v.found && compare_bound(bound, core::first_bound_text(first), v, ascending ? Py_GT : Py_LT, ext.single)) {
                replace_member(lk, intervals.front(), core::with_first_bound(first, host::value_text(v.value)));
                changed = true;
            }
        }
    }
    const std::string last = lk.members[static_cast<std::size_t>(intervals.back())].utf8;
    if (last.back() == ']') {
        const double bound = core::read_bound(core::second_bound_text(last), last);
        const Extreme& v = ascending ? ext.hi : ext.lo;
        if (v.found && compare_bound(bound, core::second_bound_text(last), v, ascending ? Py_LT : Py_GT, ext.single)) {
            replace_member(lk, intervals.back(), core::with_second_bound(last, host::value_text(v.value)));
            changed = true;
        }
    }
    return changed;
}

bool starts_set(const std::string& text) { return !text.empty() && text.front() == '{'; }

}  // namespace

py::object f1(py::handle x, py::handle find, py::handle replace) {
    if (PyList_Check(x.ptr())) {
        // In place, first match only; a failing comparison leaves the list be.
        const Py_ssize_t at = PySequence_Index(x.ptr(), find.ptr());
        if (at < 0) {
            PyErr_Clear();
        } else if (PyList_SetItem(x.ptr(), at, py::reinterpret_borrow<py::object>(replace).release().ptr()) < 0) {
            PyErr_Clear();
        }
        return py::reinterpret_borrow<py::object>(x);
    }
    if (PyUnicode_Check(x.ptr())) {
        const int eq = PyObject_RichCompareBool(x.ptr(), find.ptr(), Py_EQ);
        if (eq < 0) throw py::error_already_set();
        if (eq) return py::reinterpret_borrow<py::object>(replace);
    }
    return py::reinterpret_borrow<py::object>(x);
}

py::tuple ext_bins(py::object data, py::object ser_bin) {
    py::object series = py::module_::import("pandas").attr("Series")(data);
    Lookup lk = lookup_of_series(ser_bin);
    const Column col = column_of(series);
    const std::vector<std::int32_t> code(col.n, kWorking);
    const bool changed = widen(lk, extremes_of(col, code.data()));
    return py::make_tuple(lookup_series(lk), py::bool_(changed));
}

namespace {

// What cutting by bins knows once every point has been looked at: the member
// that took each point (kWorking for none), the new bin list, and where each
// member's bin stands in it. Both entry points build their result from this.
struct Labelled {
    py::object series;
    Column col;
    Lookup lk;
    std::vector<std::int32_t> code;
    bool changed = false;
    py::list result;
    std::vector<std::int64_t> slot;  // member id -> position of its bin in `result`
};

Labelled label_column(py::object series, Column col, py::object bins, bool refuse_infinite = false) {
    Lookup lk = lookup_of_bins(bins);
    const std::size_t n = col.n;
    std::vector<std::int32_t> code(n, kWorking);

    // Special-value sets first, the earlier set in the lookup keeping a value
    // two of them name.
    core::SpecialNumbers numbers;
    py::dict object_members;  // the interpreter's equality for object values
    int none_id = kWorking;
    py::object parse = py::module_::import("velka.Tool").attr("parse_spec_set");
    for (int id : lk.order) {
        const Member& m = lk.members[static_cast<std::size_t>(id)];
        if (!starts_set(m.utf8)) continue;
        py::object spec = parse(m.text);
        if (none_id == kWorking && spec.attr("has_none").cast<bool>()) none_id = id;
        for (py::handle v : spec.attr("numbers")) numbers.add(col.as_column(v.cast<double>()), id);
        for (py::handle v : spec.attr("members"))
            if (!object_members.contains(v)) object_members[v] = id;
    }
    std::size_t missing_left = 0;
    in_chunks(n, [&](std::size_t b, std::size_t e) {
        missing_left += core::take_special(col.x, col.kinds(), b, e, code.data(), numbers, none_id);
    });
    for (std::size_t row : col.object_rows) {
        PyObject* found = PyDict_GetItemWithError(object_members.ptr(), col.object_at(row));
        if (found)
            code[row] = static_cast<std::int32_t>(PyLong_AsLong(found));
        else if (PyErr_Occurred())
            throw py::error_already_set();
    }

    std::vector<std::string> given;
    if (refuse_infinite)
        for (const Member& m : lk.members) given.push_back(m.utf8);
    bool changed = widen(lk, extremes_of(col, code.data()));
    // An infinite value no bin holds as given must not become an outer bound.
    if (refuse_infinite && changed)
        for (std::size_t id = 0; id < given.size(); ++id) {
            const std::string& now = lk.members[id].utf8;
            if (now == given[id] || now.find("inf") == std::string::npos || given[id].find("inf") != std::string::npos)
                continue;
            for (std::size_t i = 0; i < n; ++i)
                if (code[i] == kWorking && std::isinf(col.x[i]))
                    py::module_::import("velka.Tool").attr("_infinite_found")(
                        series.is_none() ? py::none() : py::object(series.attr("name")), py::float_(col.x[i]),
                        series.is_none() ? py::object(py::int_(i)) : py::object(series.attr("index")[py::int_(i)]));
        }

    // Missing values no set names get a bin of their own.
    int missing_id = kWorking;
    if (none_id == kWorking && missing_left > 0) {
        missing_id = lk.add(py::str("{None}"), py::str("{None}"));
        changed = true;
    }

    // Equal bins (a combine bin listed by each of its members) are kept once;
    // a dictionary finds the equal one, so long lists cost no pairwise scan.
    py::list result;
    py::dict place_of;
    std::vector<std::int64_t> slot(lk.members.size(), -1);
    for (int id : lk.order) {
        py::handle bin = lk.members[static_cast<std::size_t>(id)].bin;
        py::object key = PyList_Check(bin.ptr()) ? py::object(py::tuple(py::reinterpret_borrow<py::list>(bin)))
                                                 : py::reinterpret_borrow<py::object>(bin);
        if (PyObject_Hash(key.ptr()) == -1) {  // a list inside a combine bin: its text stands for it
            PyErr_Clear();
            key = py::make_tuple(py::str("unhashable"), py::repr(bin));
        }
        PyObject* known = PyDict_GetItemWithError(place_of.ptr(), key.ptr());
        if (!known && PyErr_Occurred()) throw py::error_already_set();
        std::int64_t at;
        if (known) {
            at = PyLong_AsLongLong(known);
        } else {
            at = static_cast<std::int64_t>(py::len(result));
            result.append(bin);
            place_of[key] = py::int_(at);
        }
        slot[static_cast<std::size_t>(id)] = at;
    }

    const bool ascending = PyObject_IsTrue(is_ascending(result).ptr()) == 1;
    std::vector<core::Range> ranges;
    std::vector<std::string_view> lo_texts, hi_texts;
    for (int id : lk.order) {
        const std::string& text = lk.members[static_cast<std::size_t>(id)].utf8;
        if (starts_set(text)) continue;
        core::IntervalText interval = core::read_interval(text);
        interval.first = col.as_column(interval.first);
        interval.second = col.as_column(interval.second);
        ranges.push_back(core::canonical_range(interval, ascending, id, text));
        lo_texts.push_back(ascending ? core::first_bound_text(text) : core::second_bound_text(text));
        hi_texts.push_back(ascending ? core::second_bound_text(text) : core::first_bound_text(text));
    }
    const core::RangeFinder finder(ranges);
    in_chunks(n, [&](std::size_t b, std::size_t e) {
        finder.take(col.x, col.kinds(), b, e, code.data(), missing_id);
    });
    std::vector<py::object> lo_objects, hi_objects;
    if (!col.object_rows.empty())
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            lo_objects.push_back(col.single ? py::object(py::float_(ranges[k].lo)) : bound_object(lo_texts[k], ranges[k].lo));
            hi_objects.push_back(col.single ? py::object(py::float_(ranges[k].hi)) : bound_object(hi_texts[k], ranges[k].hi));
        }
    for (std::size_t row : col.object_rows) {
        if (code[row] != kWorking) continue;
        PyObject* o = col.object_at(row);
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            const core::Range& r = ranges[k];
            // Exact bounds: ranges that are empty as doubles may still hold big integers.
            if (!compare_value(o, lo_objects[k].ptr(), r.lo_closed ? Py_GE : Py_GT)) continue;
            if (compare_value(o, hi_objects[k].ptr(), r.hi_closed ? Py_LE : Py_LT)) {
                code[row] = r.id;
                break;
            }
        }
    }

    return {series, std::move(col), std::move(lk), std::move(code), changed, result, std::move(slot)};
}

Labelled label_points(py::object data, py::object bins, bool refuse_infinite = false) {
    py::object series = py::module_::import("pandas").attr("Series")(data);
    Column col = column_of(series);
    return label_column(series, std::move(col), bins, refuse_infinite);
}

// For callers that only need to know which bin each point fell in: the
// position of its bin in the new list, -1 where no bin takes the point
// (no error; the caller decides what that means).
py::tuple cut_codes(py::object data, py::object bins, bool finite) {
    Labelled cut = label_points(data, bins, finite);
    const std::size_t n = cut.col.n;
    py::array_t<std::int64_t> codes(static_cast<py::ssize_t>(n));
    std::int64_t* out = codes.mutable_data();
    const std::int32_t* code = cut.code.data();
    const std::int64_t* slot = cut.slot.data();
    in_chunks(n, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) out[i] = code[i] == kWorking ? -1 : slot[code[i]];
    });
    return py::make_tuple(codes, py::bool_(cut.changed), cut.result);
}

// _cut_codes of one value, read without pandas: (position or -1, changed, bins).
py::tuple cut_one(py::object value, py::object bins) {
    Labelled cut = label_column(py::none(), column_of_value(value), bins);
    const std::int32_t code = cut.code[0];
    const std::int64_t at = code == kWorking ? -1 : cut.slot[static_cast<std::size_t>(code)];
    return py::make_tuple(at, py::bool_(cut.changed), cut.result);
}

}  // namespace

py::tuple cut_by_bins(py::object data, py::object bins) {
    Labelled cut = label_points(data, bins, true);
    const Column& col = cut.col;
    const Lookup& lk = cut.lk;
    const std::vector<std::int32_t>& code = cut.code;
    const std::size_t n = col.n;

    std::size_t untaken = 0, first_untaken = 0;
    for (std::size_t i = n; i-- > 0;)
        if (code[i] == kWorking) {
            ++untaken;
            first_untaken = i;
        }
    if (untaken > 0) {
        py::object v = col.element(first_untaken);
        const std::string shown =
            PyUnicode_Check(v.ptr()) ? py::repr(v).cast<std::string>() : host::value_text(v);
        throw py::key_error("no bin takes the value " + shown + " at position " + std::to_string(first_untaken) +
                            (untaken > 1 ? " (" + std::to_string(untaken) + " values fall in no bin)" : "") +
                            "; bins: " + py::repr(cut.result).cast<std::string>());
    }

    auto bin_of = [&](std::size_t i) { return lk.members[static_cast<std::size_t>(code[i])].bin.ptr(); };
    py::object labels;
    if (PyList_Check(data.ptr()) || PyTuple_Check(data.ptr())) {
        const bool as_list = PyList_Check(data.ptr());
        PyObject* seq = as_list ? PyList_New(static_cast<Py_ssize_t>(n)) : PyTuple_New(static_cast<Py_ssize_t>(n));
        if (!seq) throw py::error_already_set();
        labels = py::reinterpret_steal<py::object>(seq);
        for (std::size_t i = 0; i < n; ++i) {
            PyObject* bin = bin_of(i);
            Py_INCREF(bin);
            if (as_list)
                PyList_SET_ITEM(seq, static_cast<Py_ssize_t>(i), bin);
            else
                PyTuple_SET_ITEM(seq, static_cast<Py_ssize_t>(i), bin);
        }
    } else {
        py::array out = object_array(n);
        PyObject** slots = static_cast<PyObject**>(out.mutable_data());
        for (std::size_t i = 0; i < n; ++i) {
            PyObject* bin = bin_of(i);
            Py_INCREF(bin);
            PyObject* old = slots[i];
            slots[i] = bin;
            Py_XDECREF(old);
        }
        labels = py::module_::import("pandas").attr("Series")(out, "index"_a = cut.series.attr("index"),
                                                              "dtype"_a = "object", "copy"_a = false);
    }
    return py::make_tuple(labels, py::bool_(cut.changed), cut.result);
}

void register_cut_by_bins(py::module_& m) {
    m.def("cut_by_bins", &cut_by_bins, py::arg("data"), py::arg("bins"),
          "The bin of every point and the bin list widened to the data: (labels, changed, bins).");
    m.def(
        "_ext_bins", [](py::object data, py::object ser_bin) { return ext_bins(data, ser_bin); }, py::arg("data"),
        py::arg("ser_bin"), "The member lookup sorted, its outer closed bounds widened to data: (lookup, changed).");
    m.def(
        "_f1", [](py::object x, py::object find, py::object replace) { return f1(x, find, replace); }, py::arg("x"),
        py::arg("find"), py::arg("replace"),
        "replace for a text equal to find; a list has its first find replaced in place; anything else as it is.");
    m.def("_cut_codes", &cut_codes, py::arg("data"), py::arg("bins"), py::arg("finite") = false,
          "cut_by_bins as bin positions: (codes, changed, bins), codes an int64 array indexing the new\n"
          "bins, -1 for a point no bin takes; finite=True refuses infinite values as cut_by_bins does.");
    m.def("_cut_one", &cut_one, py::arg("value"), py::arg("bins"),
          "_cut_codes of a single value, without building pandas objects: (position in the new bins or -1,\n"
          "changed, bins).");
}

}  // namespace velka::cutter
