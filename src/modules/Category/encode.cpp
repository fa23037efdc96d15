// Category encoding: one categorical column to whole-number codes, by a given
// or lexical order, or by weighted event rate, with the encoder that later
// turns the numeric bins found on the codes back into category bins.
//
// The work is a handful of vectorised pandas calls on a private copy of the
// column; it runs once per variable, so it stays close to the pandas it drives.
#include <pybind11/numpy.h>

#include <cmath>
#include <string>
#include <unordered_map>

#include "Category/category.hpp"
#include "host/catalogue.hpp"
#include "host/checks.hpp"
#include "host/notes.hpp"
#include "host/pyutil.hpp"
#include "host/value_text.hpp"

namespace velka::category {

namespace {

using namespace pybind11::literals;

// The names the module bound at load, looked up at each call like a Python
// module's globals.
py::module_ category_module() { return py::module_::import("velka.Category"); }

bool truth(const py::handle& value) {
    const int t = PyObject_IsTrue(value.ptr());
    if (t < 0) throw py::error_already_set();
    return t == 1;
}

bool contains(const py::handle& container, const py::handle& item) {
    const int found = PySequence_Contains(container.ptr(), item.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

std::string text_of(const py::handle& value) { return host::display_text(value); }

// The codes of a column whose every value is coded or missing, made as
// numbers at once: what inferring the types of the coded objects gives
// (whole numbers, or floats with NaN where None or NaN was missing), without
// looking at a million objects one by one. None where the codes are no whole
// numbers or another kind of missing value is present: inference decides there.
py::object numeric_codes(const py::object& np, const py::object& encoder, const py::object& position,
                         const py::object& hit, const py::object& working) {
    py::object table = encoder.attr("to_numpy")();
    if (table.attr("dtype").attr("kind").cast<std::string>() != "i") return py::none();
    py::object codes = table[np.attr("maximum")(position, 0)];
    if (truth(hit.attr("all")())) return codes;
    py::object missing_rows = np.attr("logical_not")(hit);
    auto missing = py::array::ensure(working.attr("to_numpy")("dtype"_a = "object")[missing_rows]);
    if (!missing) throw py::error_already_set();
    auto* const* objects = static_cast<PyObject* const*>(missing.data());
    for (py::ssize_t k = 0; k < missing.size(); ++k) {
        PyObject* o = objects[k];
        if (o != Py_None && !(PyFloat_CheckExact(o) && std::isnan(PyFloat_AS_DOUBLE(o)))) return py::none();
    }
    py::object out = codes.attr("astype")("float64");
    out[missing_rows] = np.attr("nan");
    return out;
}

// a < b as Python evaluates it: element-wise for a series.
py::object less(const py::handle& a, const py::handle& b) {
    PyObject* result = PyObject_RichCompare(a.ptr(), b.ptr(), Py_LT);
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// What the note on an error describes: the working series as it stands after
// any relabelling, and the special-value list in use once it is known.
struct Progress {
    py::object working;
    py::object spec;
};

std::string shares_text(const py::module_& cm, const py::object& series) {
    try {
        return text_of(cm.attr("value_counts_weight")(series)[py::int_(1)]);
    } catch (py::error_already_set& err) {
        // The note must not hide the error it explains.
        if (!err.matches(PyExc_Exception)) throw;
        return std::string("(the value shares could not be counted: ") + err.what() + ")";
    }
}

py::str encode_note(const Progress& progress, const py::object& is_order, const py::object& spec_value,
                    const py::object& wild, const py::module_& cm) {
    const bool built = static_cast<bool>(progress.working);
    const std::string name = built ? text_of(progress.working.attr("name")) : "__dat";
    const std::string shares = built ? shares_text(cm, progress.working) : "(the column could not be read)";
    const py::object& spec = progress.spec ? progress.spec : spec_value;
    return py::str("在做类别映射时出现错误，类别变量为：" + name + ",其分布为：" + shares + ",是否有序为：" +
                   text_of(is_order) + ",spec_value为：" + text_of(spec) + ",通配符为：" + text_of(wild));
}

// Categories as an index. Values of one Python type infer their own dtype;
// mixed ones stay objects, so that 1 beside 2.5 keeps its text "1".
py::object category_index(const py::object& pd, const py::list& values) {
    bool one_type = true;
    for (py::handle v : values)
        if (Py_TYPE(v.ptr()) != Py_TYPE(values[0].ptr())) one_type = false;
    if (one_type) return pd.attr("Index")(values);
    return pd.attr("Index")(values, "dtype"_a = "object");
}

// The codes 1, 2, ..., n in the order of `index`.
py::object numbered(const py::module_& cm, const py::object& index) {
    py::object codes = cm.attr("np").attr("arange")(1, py::len(index) + 1, "dtype"_a = "int64");
    return cm.attr("pd").attr("Series")(codes, "index"_a = index);
}

// The rows at the given (positional) labels take the wildcard text.
py::object relabel(const py::object& series, const py::object& rows, const py::object& wild) {
    return series.attr("mask")(series.attr("index").attr("isin")(rows), wild);
}

// Texts, numbers, and any other type on its own: kinds that may not compare.
std::string kind_of(const py::handle& value) {
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) return "text";
    if (PyNumber_Check(value.ptr())) return "number";
    return host::type_name(value);
}

// Values of kinds with no common order (texts beside numbers) are refused
// naming the column, one value of each kind and what orders them instead.
[[noreturn]] void refuse_unordered(py::error_already_set& err, const py::list& distinct, const py::object& column) {
    py::object a = distinct[0], b = distinct[0];
    for (py::handle v : distinct)
        if (kind_of(v) != kind_of(a)) {
            b = py::reinterpret_borrow<py::object>(v);
            break;
        }
    const std::string what = column.is_none() ? std::string("the column") : "column " + py::repr(column).cast<std::string>();
    const std::string message =
        "cate_to_num: " + what + " holds values with no common order, such as " + py::repr(a).cast<std::string>() +
        " and " + py::repr(b).cast<std::string>() + ", so it has no lexical order (is_order true without " +
        "order_list); give order_list with the categories in their order, or write them alike (all texts or all numbers)";
    py::raise_from(err, PyExc_TypeError, message.c_str());
    throw py::error_already_set();
}

py::object lexical_encoder(const py::module_& cm, const py::object& kept, bool ascending, const py::object& column) {
    py::list distinct = kept.attr("drop_duplicates")().attr("tolist")();
    // The interpreter's own ordering: texts by code points, numbers by size,
    // and a TypeError for texts beside numbers.
    py::list sorted;
    try {
        sorted = py::module_::import("builtins").attr("sorted")(distinct, "reverse"_a = !ascending);
    } catch (py::error_already_set& err) {
        if (!err.matches(PyExc_TypeError)) throw;
        refuse_unordered(err, distinct, column);
    }
    return numbered(cm, cm.attr("pd").attr("Index")(sorted, "dtype"_a = kept.attr("dtype")));
}

py::object listed_encoder(const py::module_& cm, const py::object& order_list) {
    if (py::isinstance<py::str>(order_list) || py::isinstance<py::bytes>(order_list))
        throw py::type_error("order_list must hold the categories in their order, such as ['A', 'B'], got the text " +
                             text_of(py::repr(order_list)));
    // A dict keeps the first place of a repeated entry and takes its last code.
    py::dict place;
    long long position = 0;
    for (py::handle entry : py::iter(order_list)) place[entry] = py::int_(++position);
    py::object pd = cm.attr("pd");
    return pd.attr("Series")(py::list(place.attr("values")()),
                             "index"_a = category_index(pd, py::list(place.attr("keys")())), "dtype"_a = "int64");
}

// Category bins name their members by text, so two categories that print
// alike (1 and "1") would share every bin; they are refused here.
void refuse_look_alikes(const py::object& encoder) {
    std::unordered_map<std::string, py::object> seen;
    for (py::handle category : encoder.attr("index")) {
        auto [at, fresh] = seen.try_emplace(host::value_text(category), py::reinterpret_borrow<py::object>(category));
        if (!fresh && !at->second.equal(category))
            throw py::value_error("the categories " + py::repr(at->second).cast<std::string>() + " and " +
                                  py::repr(category).cast<std::string>() + " print alike ('" + at->first +
                                  "'), so no category bin could tell them apart; make the column one type");
    }
}

}  // namespace

py::tuple cate_to_num(py::object dat, py::object is_order, py::object spec_value, py::object wild,
                      py::object no_wild_treat, py::object order_list, py::object letter_asc, py::object y,
                      py::object y_label, py::object weight, py::object unorder_combine_thv, py::object prob_asc) {
    py::module_ cm = category_module();
    Progress progress;
    return host::with_note(
        [&]() -> py::tuple {
            py::object pd = cm.attr("pd");
            py::object own = cm.attr("to_series")(dat, "__dat");  // a copy: the caller's column is never written
            py::object labels = own.attr("index");
            // Positional labels inside: rows are picked by label below, and the
            // caller's labels may repeat. They come back at the end.
            py::object& working = progress.working;
            working = own.attr("reset_index")("drop"_a = true);
            // A categorical dtype would refuse the wildcard text; categories compare by value anyway.
            host::non_negative_or_none(unorder_combine_thv, "unorder_combine_thv");
            if (py::isinstance(working.attr("dtype"), pd.attr("CategoricalDtype")))
                working = working.attr("astype")("object");
            // The missing values are found once: over a million texts each pass
            // is dear, and the coding below changes no missing value.
            py::object missing = working.attr("isna")().attr("to_numpy")("dtype"_a = "bool");
            progress.spec = cm.attr("_spec_None")(working, spec_value, "missing"_a = missing);
            py::object kept = cm.attr("_spec_del")(working, progress.spec, "missing"_a = missing);
            bool relabelled = false;

            py::object encoder;
            if (truth(is_order)) {
                encoder = order_list.is_none() ? lexical_encoder(cm, kept, truth(letter_asc),
                                                                 py::getattr(dat, "name", py::none()))
                                               : listed_encoder(cm, order_list);
                py::object unlisted = kept.attr("index")[~kept.attr("isin")(encoder.attr("index"))];
                if (py::len(unlisted) > 0) {
                    working = relabel(working, unlisted, wild);
                    relabelled = true;
                }
            } else {
                if (y.is_none())
                    throw py::type_error("unordered coding (is_order false) ranks the categories by event rate "
                                         "and needs the target y");
                py::object ys = cm.attr("to_series")(y, "__y", labels).attr("reset_index")("drop"_a = true);
                py::object ws = cm.attr("to_series")(weight, "__w", labels).attr("reset_index")("drop"_a = true);

                py::object merged_rows = py::list();
                if (!unorder_combine_thv.is_none()) {
                    py::object shares = cm.attr("value_counts_weight")(kept, ws)[py::int_(1)];
                    py::object small = shares.attr("index")[less(shares, unorder_combine_thv).attr("to_numpy")()];
                    if (py::len(small) > 0) {
                        merged_rows = kept.attr("index")[kept.attr("isin")(small).attr("to_numpy")()];
                        working = relabel(working, merged_rows, wild);
                        relabelled = true;
                        kept = relabel(kept, merged_rows, wild);
                    }
                }

                // Labels are positions here (all three were renumbered from 0), so
                // the rows are taken by position, without a lookup of a million labels.
                py::object kept_rows = kept.attr("index");
                py::object table = cm.attr("value_counts_weight_y")(
                    kept, "y"_a = ys.attr("take")(kept_rows), "y_label"_a = y_label,
                    "weight"_a = ws.attr("take")(kept_rows));
                py::object rates = table[host::glosso_text("Event rate")].attr("sort_values")(
                    "ascending"_a = truth(prob_asc), "kind"_a = "stable");
                encoder = numbered(cm, rates.attr("index"));

                // Merged categories that still weigh too little lose their own code
                // and share one by no_wild_treat below.
                if (!unorder_combine_thv.is_none()) {
                    const double total = ws.attr("sum")().cast<double>();
                    const double merged = ws.attr("loc")[merged_rows].attr("sum")().cast<double>();
                    const py::float_ share(merged / total);
                    if (share < unorder_combine_thv && contains(encoder.attr("index"), wild))
                        encoder = encoder.attr("drop")(wild);
                }
            }

            if (!contains(encoder.attr("index"), wild)) {
                const std::string treat =
                    py::isinstance<py::str>(no_wild_treat) ? no_wild_treat.cast<std::string>() : std::string();
                const auto n = static_cast<long long>(py::len(encoder));
                py::object code;
                if (treat == "L")
                    code = encoder.attr("min")();
                else if (treat == "H")
                    code = encoder.attr("max")();
                else if (treat == "m" && n % 2 == 0)
                    code = encoder.attr("iloc")[py::int_(n / 2 - 1)];  // n = 0: position -1 of nothing, an IndexError
                else if (treat == "M" || treat == "m")
                    code = encoder.attr("iloc")[py::int_(n / 2)];
                if (code) {
                    py::object entry =
                        pd.attr("Series")(py::make_tuple(code), "index"_a = pd.attr("Index")(py::make_tuple(wild)));
                    encoder = n == 0 ? entry : pd.attr("concat")(py::make_tuple(encoder, entry));
                }
            }
            encoder = encoder.attr("rename_axis")(py::none());
            refuse_look_alikes(encoder);

            // Every value with an entry takes its code; every other value is kept as it was.
            py::object np = cm.attr("np");
            py::object position = encoder.attr("index").attr("get_indexer")(working);
            py::object hit = np.attr("greater_equal")(position, 0);
            // A relabelled column may hold a missing wildcard: its flags anew.
            if (relabelled) missing = working.attr("isna")().attr("to_numpy")("dtype"_a = "bool");
            const bool all_coded = truth(np.attr("logical_or")(hit, missing).attr("all")());
            if (all_coded) {
                py::object codes = numeric_codes(np, encoder, position, hit, working);
                if (!codes.is_none())
                    return py::make_tuple(
                        pd.attr("Series")(codes, "index"_a = labels, "name"_a = working.attr("name")), encoder);
            }
            // An explicit copy: for some string arrays (one that went through pickle)
            // to_numpy hands out the array's own storage, which the codes would corrupt.
            py::object values = np.attr("array")(working.attr("to_numpy")("dtype"_a = "object"), "dtype"_a = "object");
            values[hit] = encoder.attr("to_numpy")("dtype"_a = "object")[position[hit]];
            py::object coded = pd.attr("Series")(values, "index"_a = labels, "name"_a = working.attr("name"));
            // A numeric column, or codes beside missing values only, gives a numeric
            // column; otherwise the uncoded values (special texts, the bare wildcard)
            // keep their own types.
            if (all_coded || truth(pd.attr("api").attr("types").attr("is_numeric_dtype")(working.attr("dtype"))))
                coded = coded.attr("infer_objects")();
            return py::make_tuple(coded, encoder);
        },
        [&] { return encode_note(progress, is_order, spec_value, wild, cm); });
}

void register_encode(py::module_& m) {
    // One object each, made here and shared by every call; nothing modifies them.
    py::dict y_label_default("event"_a = 1, "unevent"_a = 0);
    m.def("cate_to_num", &cate_to_num, "dat"_a, "is_order"_a = false, "spec_value"_a = py::list(), "wild"_a = "**",
          "no_wild_treat"_a = "M", "order_list"_a = py::none(), "letter_asc"_a = true, "y"_a = py::none(),
          "y_label"_a = y_label_default, "weight"_a = py::none(), "unorder_combine_thv"_a = py::none(),
          "prob_asc"_a = true,
          "Codes one categorical column as whole numbers from 1; returns (coded series, encoder).\n"
          "Ordered (is_order true): by order_list, or by the lexical order of the values (letter_asc);\n"
          "values missing from order_list become the wildcard `wild`. Unordered: by the weighted event\n"
          "rate against y (prob_asc), categories with a share below unorder_combine_thv merged into the\n"
          "wildcard. Without its own entry the wildcard takes a code by no_wild_treat: 'L' lowest,\n"
          "'H' highest, 'M'/'m' upper/lower middle entry; anything else none. Special and missing\n"
          "values are never coded. The caller's column is not changed.");
}

}  // namespace velka::category
