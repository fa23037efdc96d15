// Automatic rounding: make a numeric column coarser, decimal by decimal and,
// when allowed, to tens and hundreds, until it no longer spreads over too many
// distinct values. Special and missing values are never touched.
//
// Numeric numpy columns (and pandas' nullable Int/Float columns) are worked on
// natively without the GIL; any other column takes the Python-level road with
// the same rules: Tool's set membership and decimals, numbers as doubles.
#include "Cutter/cutter.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/coarsen.hpp"
#include "core/decimals.hpp"
#include "host/catalogue.hpp"
#include "host/notes.hpp"

#include "host/pyutil.hpp"

namespace velka::cutter {

using host::type_name;

namespace {

template <class T>
using carray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Thrown from a native loop when Ctrl-C arrived; the Python error is set.
struct Interrupted {};

void check_signals_nogil() {
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw Interrupted{};
}

// The names the module bound at load, looked up at each call like a Python
// module's globals.
py::module_ cutter_module() { return py::module_::import("velka.Cutter"); }

bool truth(const py::handle& value) {
    const int t = PyObject_IsTrue(value.ptr());
    if (t < 0) throw py::error_already_set();
    return t == 1;
}

py::object rounding_note(const py::object& data, const py::object& name, const py::module_& cm) {
    py::object shares_text;
    try {
        shares_text = py::str(cm.attr("value_counts_weight")(data)[py::int_(1)]);
    } catch (py::error_already_set& err) {
        // The note must not hide the error it explains.
        if (!err.matches(PyExc_Exception)) throw;
        shares_text = py::str(std::string("(the value shares could not be counted: ") + err.what() + ")");
    }
    return host::glosso_format("1155", py::make_tuple(name, shares_text));
}

template <class Work>
int run_search(std::vector<Work>&& working, int start, bool trunc_int) {
    try {
        py::gil_scoped_release nogil;
        return core::search_precision(std::move(working), start, trunc_int, check_signals_nogil);
    } catch (const Interrupted&) {
        throw py::error_already_set();
    }
}

// ---------------------------------------------------------------------------
// Native road

enum class Storage { int64, uint64, float64, float32 };

struct NativeColumn {
    Storage storage;
    py::array values;   // contiguous, of the storage's C type
    py::object mask;    // missing flags of a nullable column, None for numpy columns
};

std::optional<Storage> storage_of(const py::dtype& dt) {
    switch (dt.kind()) {
        case 'i': return Storage::int64;
        case 'u': return Storage::uint64;
        case 'f':
            if (dt.itemsize() == 8) return Storage::float64;
            if (dt.itemsize() == 4) return Storage::float32;
            return std::nullopt;  // float16 and long double go the Python road
        default: return std::nullopt;
    }
}

py::array as_storage(const py::object& values, Storage s) {
    switch (s) {
        case Storage::int64: return carray<std::int64_t>(values);
        case Storage::uint64: return carray<std::uint64_t>(values);
        case Storage::float64: return carray<double>(values);
        case Storage::float32: return carray<float>(values);
    }
    return {};
}

std::optional<NativeColumn> native_column(const py::object& data, const py::module_& cm) {
    py::object dtype = data.attr("dtype");
    if (py::isinstance<py::dtype>(dtype)) {
        auto s = storage_of(dtype.cast<py::dtype>());
        if (!s) return std::nullopt;
        return NativeColumn{*s, as_storage(data.attr("to_numpy")(), *s), py::none()};
    }
    py::object arrays = cm.attr("pd").attr("arrays");
    py::object arr = data.attr("array");
    const bool is_int = py::isinstance(arr, arrays.attr("IntegerArray"));
    if (!is_int && !py::isinstance(arr, arrays.attr("FloatingArray"))) return std::nullopt;
    py::object np_dtype = dtype.attr("numpy_dtype");
    auto s = storage_of(py::dtype::from_args(np_dtype));
    if (!s) return std::nullopt;
    py::object filler = is_int ? py::object(py::int_(0)) : py::object(py::float_(NAN));
    py::object values = arr.attr("to_numpy")(py::arg("dtype") = np_dtype, py::arg("na_value") = filler);
    return NativeColumn{*s, as_storage(values, *s), carray<bool>(arr.attr("isna")())};
}

// Positions of a random tenth of `rows` rows, drawn with replacement: a draw
// without it permutes every row first, which costs more than the whole
// sample is worth. numpy's global seed governs both roads.
carray<std::int64_t> sample_positions(std::size_t rows, const py::module_& cm) {
    const double size = std::nearbyint(core::kRoundSampleFraction * static_cast<double>(rows));  // round half even
    py::object randint = cm.attr("np").attr("random").attr("randint");
    return carray<std::int64_t>(randint(0, rows, py::arg("size") = static_cast<std::int64_t>(size),
                                        py::arg("dtype") = "int64"));
}

// A row the rounding works on: neither missing nor in a special set. Asked
// again when writing the result instead of remembered in a flag per row.
template <class T>
struct UsableRow {
    const T* v;
    const bool* missing;
    const std::vector<double>& specials;
    bool operator()(std::size_t i) const {
        if (missing && missing[i]) return false;
        if constexpr (!std::is_integral_v<T>)
            if (std::isnan(v[i])) return false;
        return specials.empty() || !std::binary_search(specials.begin(), specials.end(), static_cast<double>(v[i]));
    }
};

template <class T>
py::object round_native(const py::object& data, const py::object& name, const NativeColumn& col,
                        const py::object& spec, bool trunc_int, const py::module_& cm) {
    constexpr bool is_int = std::is_integral_v<T>;
    using Work = std::conditional_t<is_int, T, double>;
    using Out = std::conditional_t<std::is_same_v<T, float>, float, double>;

    const std::vector<double> specials = host::special_numbers(spec);
    const T* v = static_cast<const T*>(col.values.data());
    const auto n = static_cast<std::size_t>(col.values.size());
    const bool* missing =
        col.mask.is_none() ? nullptr : static_cast<const bool*>(py::reinterpret_borrow<py::array>(col.mask).data());

    // The working rows: neither missing nor in a special set.
    const UsableRow<T> usable{v, missing, specials};
    std::vector<Work> working;
    {
        py::gil_scoped_release nogil;
        working.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            if (usable(i)) working.push_back(static_cast<Work>(v[i]));
    }
    if (working.empty()) return data;

    int start = 0;  // whole numbers have no decimals
    if constexpr (!is_int) {
        // Columns repeat their values: the decimals of the last values met are
        // kept by their bits, since each costs a shortest-text conversion.
        std::array<std::uint64_t, 256> memo_key;
        std::array<int, 256> memo_decimals{};
        memo_key.fill(0x7FF8DEADBEEF0001ULL);  // a nan's bits: no working value has them
        auto decimals = [&](double w) {
            std::uint64_t bits;
            std::memcpy(&bits, &w, sizeof bits);
            const auto at = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 56);
            if (memo_key[at] == bits) return memo_decimals[at];
            int d;
            if constexpr (std::is_same_v<T, float>) d = core::decimals_of(static_cast<float>(w));
            else d = core::decimals_of(w);
            memo_key[at] = bits;
            memo_decimals[at] = d;
            return d;
        };
        if (working.size() > core::kRoundSampleAbove) {
            const auto positions = sample_positions(working.size(), cm);
            const std::int64_t* pos = positions.data();
            const auto k = static_cast<std::size_t>(positions.size());
            py::gil_scoped_release nogil;
            // The largest decimals of the drawn rows, read in row order: drawn
            // one by one they cost a cache miss each, more than the rest of the
            // search. A row drawn twice counts once, which leaves the largest as it is.
            std::vector<std::uint8_t> drawn(working.size(), 0);
            for (std::size_t j = 0; j < k; ++j) drawn[static_cast<std::size_t>(pos[j])] = 1;
            for (std::size_t i = 0; i < working.size(); ++i)
                if (drawn[i]) start = std::max(start, decimals(working[i]));
        } else {
            py::gil_scoped_release nogil;
            for (double w : working) start = std::max(start, decimals(w));
        }
    }

    return host::with_note(
        [&]() -> py::object {
            const int p = run_search(std::move(working), start, trunc_int);
            // Whole numbers are their own rounding at p >= 0: keep them and their dtype.
            if (is_int && p >= 0) return data.attr("copy")();
            py::array_t<Out> out(static_cast<py::ssize_t>(n));
            Out* o = out.mutable_data();
            {
                py::gil_scoped_release nogil;
                const core::Rounding round(p);
                for (std::size_t i = 0; i < n; ++i)
                    o[i] = usable(i) ? static_cast<Out>(round(static_cast<double>(v[i]))) : static_cast<Out>(v[i]);
            }
            py::object pd = cm.attr("pd");
            py::object values = out;
            if (!col.mask.is_none())
                values = pd.attr("arrays").attr("FloatingArray")(out, col.mask.attr("copy")());
            return pd.attr("Series")(values, py::arg("index") = data.attr("index"), py::arg("name") = name,
                                     py::arg("copy") = false);
        },
        [&] { return rounding_note(data, name, cm); });
}

// ---------------------------------------------------------------------------
// Python-level road: object, bool, float16, categorical and other columns

py::object round_python_level(const py::object& data, const py::object& name, const py::object& spec,
                              bool trunc_int, const py::module_& cm) {
    py::object working_series = cm.attr("_spec_del")(data, spec);
    const auto rows = py::len(working_series);
    if (rows == 0) return data;

    py::object taken = rows > core::kRoundSampleAbove
                           ? working_series.attr("iloc")[sample_positions(rows, cm)]
                           : working_series;
    py::object get_decimals = cm.attr("get_decimals");
    int start = 0;
    for (py::handle v : taken) start = std::max(start, get_decimals(v).cast<int>());

    auto to_doubles = [&] {
        carray<double> a(working_series.attr("to_numpy")(py::arg("dtype") = "float64"));
        return std::vector<double>(a.data(), a.data() + a.size());
    };
    std::vector<double> working;
    // Above the cap the values are first rounded to it, outside the search.
    if (start > core::kRoundStartCap) working = to_doubles();

    return host::with_note(
        [&]() -> py::object {
            if (working.empty()) working = to_doubles();
            const int p = run_search(std::move(working), start, trunc_int);
            py::object is_spec_value = cm.attr("is_spec_value");
            py::object integral = py::module_::import("numbers").attr("Integral");
            const core::Rounding round(p);
            py::cpp_function mapper([is_spec_value, spec, integral, round](py::object v) -> py::object {
                if (truth(is_spec_value(v, spec))) return v;
                if (round.precision() >= 0 && py::isinstance(v, integral)) return v;  // numpy keeps integers at p >= 0
                return py::float_(round(py::float_(v).cast<double>()));
            });
            return data.attr("map")(mapper);
        },
        [&] { return rounding_note(data, name, cm); });
}

// ---------------------------------------------------------------------------

py::object auto_round(py::object dats, py::object ex_cols, py::object default_spec_value, py::object spec_values,
                      py::object default_trunc_int, py::object trunc_ints) {
    py::module_ cm = cutter_module();
    if (!py::isinstance(dats, cm.attr("pd").attr("DataFrame")))
        throw py::type_error("auto_round needs a pandas DataFrame, got " + type_name(dats));
    for (const auto& [what, mapping] : {std::pair{"spec_values", spec_values}, std::pair{"trunc_ints", trunc_ints}})
        if (!py::hasattr(mapping, "get"))
            throw py::type_error(std::string(what) + " must be a dictionary column name -> setting, got " +
                                 type_name(mapping));

    py::object columns = dats.attr("columns");
    py::object iloc = dats.attr("iloc");
    const auto count = py::len(columns);
    std::vector<std::pair<std::size_t, py::object>> results;
    for (std::size_t i = 0; i < count; ++i) {
        py::object name = columns[py::int_(i)];
        const int excluded = PySequence_Contains(ex_cols.ptr(), name.ptr());
        if (excluded < 0) throw py::error_already_set();
        if (excluded) continue;
        py::object column = iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), i)];
        py::object rounded = auto_round_one(column, spec_values.attr("get")(name, default_spec_value),
                                            truth(trunc_ints.attr("get")(name, default_trunc_int)));
        if (!rounded.is(column)) results.emplace_back(i, std::move(rounded));
    }
    // Written only now, so a failing column leaves the table as it was.
    for (auto& [i, rounded] : results) dats.attr("isetitem")(i, rounded);
    return dats;
}

// Native decimals per element, for checking them against Tool.get_decimals.
py::array_t<std::int64_t> decimals_per_value(const py::array& values) {
    const bool single = values.dtype().kind() == 'f' && values.dtype().itemsize() == 4;
    py::array_t<std::int64_t> out(values.size());
    auto* o = out.mutable_data();
    if (single) {
        carray<float> a(values);
        for (py::ssize_t i = 0; i < a.size(); ++i) o[i] = core::decimals_of(a.data()[i]);
    } else {
        carray<double> a(values);
        for (py::ssize_t i = 0; i < a.size(); ++i) o[i] = core::decimals_of(a.data()[i]);
    }
    return out;
}

}  // namespace

py::object auto_round_one(py::object data, py::object spec_value, bool trunc_int) {
    py::module_ cm = cutter_module();
    if (!py::isinstance(data, cm.attr("pd").attr("Series")))
        throw py::type_error("auto_round_one needs a pandas Series, got " + type_name(data));
    py::object name = data.attr("name");
    py::object spec = cm.attr("_spec_None")(data, spec_value);

    auto col = native_column(data, cm);
    if (!col) return round_python_level(data, name, spec, trunc_int, cm);
    switch (col->storage) {
        case Storage::int64: return round_native<std::int64_t>(data, name, *col, spec, trunc_int, cm);
        case Storage::uint64: return round_native<std::uint64_t>(data, name, *col, spec, trunc_int, cm);
        case Storage::float64: return round_native<double>(data, name, *col, spec, trunc_int, cm);
        case Storage::float32: return round_native<float>(data, name, *col, spec, trunc_int, cm);
    }
    return data;
}

void register_auto_round(py::module_& m) {
    m.def(
        "auto_round_one",
        [](py::object data, py::object spec_value, py::object trunc_int) {
            return auto_round_one(std::move(data), std::move(spec_value), truth(trunc_int));
        },
        py::arg("data"), py::arg("spec_value") = py::list(), py::arg("trunc_int") = true,
        "A copy of the series rounded as coarse as needed to hold at most 500 distinct values, or\n"
        "values whose ten largest shares exceed 0.05; starts at the values' decimals (at most 4).\n"
        "trunc_int=False stops at whole numbers, True goes on to tens, hundreds, ... . Special and\n"
        "missing values are kept; a series with nothing to round is returned itself.");
    m.def("auto_round", &auto_round, py::arg("dats"), py::arg("ex_cols") = py::list(),
          py::arg("default_spec_value") = py::list(), py::arg("spec_values") = py::dict(),
          py::arg("default_trunc_int") = true, py::arg("trunc_ints") = py::dict(),
          "auto_round_one on every column not in ex_cols, with per-column special values and\n"
          "trunc_int (defaults for columns without an entry). Changes dats in place, once every\n"
          "column has succeeded, and returns it.");
    m.def("_decimals", &decimals_per_value, py::arg("values"));
}

}  // namespace velka::cutter
