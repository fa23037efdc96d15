// The splits of the candidate thinning's tree. One pass over the rows and a
// sort by value give the per-value sums, and the native tree (core/thin_tree) grows the library's
// tree from them. It takes every input the library's tree takes without
// complaint and reads as plain numbers: a numeric column without missing or
// infinite values, targets 0 and 1, finite non-negative weights not all 0,
// and a leaf limit and leaf share its parameter check accepts. Anything
// else is fitted by the library's tree on the shuffled rows, so its errors
// and its reading of unusual input stay its own.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Bins/bins.hpp"
#include "core/thin_tree.hpp"
#include "host/pyutil.hpp"

namespace velka::bins {

namespace {

using namespace pybind11::literals;

py::module_ numpy() { return py::module_::import("numpy"); }

bool is_whole_number(const py::object& v) {
    if (PyBool_Check(v.ptr())) return false;
    return PyLong_Check(v.ptr()) || py::isinstance(v, numpy().attr("integer"));
}

// The library's rows per leaf: a whole number as it is, a share of the rows
// rounded up. Capped at one more than the rows, which already forbids every split.
std::optional<std::int64_t> min_leaf_rows(const py::object& share, std::size_t n_rows) {
    const auto beyond = static_cast<std::int64_t>(n_rows) + 1;
    if (is_whole_number(share)) {
        py::int_ k(share);
        if (k < py::int_(1)) return std::nullopt;
        return k > py::int_(beyond) ? beyond : k.cast<std::int64_t>();
    }
    // A float32 share would be multiplied in float32; the library's tree takes that one.
    if (!PyFloat_Check(share.ptr())) return std::nullopt;
    const double s = share.cast<double>();
    if (!(s > 0.0 && s < 1.0)) return std::nullopt;
    return std::min(beyond, static_cast<std::int64_t>(std::ceil(s * static_cast<double>(n_rows))));
}

std::optional<long> leaf_limit(const py::object& nodes_cnt) {
    if (!is_whole_number(nodes_cnt)) return std::nullopt;
    py::int_ k(nodes_cnt);
    if (k < py::int_(2)) return std::nullopt;
    constexpr long most = std::numeric_limits<long>::max();
    return k > py::int_(most) ? most : k.cast<long>();
}

// A numeric numpy array of the column, or nothing.
std::optional<py::array> numeric_array(const py::object& values, const char* kinds) {
    py::object arr = numpy().attr("asarray")(values);
    if (!py::isinstance<py::array>(arr)) return std::nullopt;
    const char kind = arr.attr("dtype").attr("kind").cast<std::string>()[0];
    if (!std::strchr(kinds, kind)) return std::nullopt;
    return arr.cast<py::array>();
}

// A row by its value's float32 bits, turned so that unsigned order is the
// order of the values; 0 and -0 are one value.
struct KeyedRow {
    std::uint32_t key;
    std::uint32_t event;
    double weight;
};

std::uint32_t order_key(float v) {
    if (v == 0.0f) v = 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

double value_of(std::uint32_t key) {
    const std::uint32_t bits = key & 0x80000000u ? key & 0x7fffffffu : ~key;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A stable radix sort, three passes of 11 bits: the rows of one value keep
// their order, and a million rows sort in a few milliseconds, where grouping
// them through a hash table misses the cache at nearly every row.
void sort_by_key(std::vector<KeyedRow>& rows) {
    std::vector<KeyedRow> other(rows.size());
    for (int shift = 0; shift < 32; shift += 11) {
        std::vector<std::size_t> start(2049, 0);
        for (const KeyedRow& r : rows) ++start[((r.key >> shift) & 0x7ffu) + 1];
        for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        for (const KeyedRow& r : rows) other[start[(r.key >> shift) & 0x7ffu]++] = r;
        rows.swap(other);
    }
}

}  // namespace

std::optional<std::vector<double>> tree_splits_from_sums(const py::object& x, const py::object& y,
                                                         const py::object& weight, const py::object& nodes_cnt,
                                                         const py::object& distr_min) {
    const auto leaves = leaf_limit(nodes_cnt);
    const auto xs = numeric_array(x, "fiu");
    const auto ys = numeric_array(y, "fiub");
    const auto ws = numeric_array(weight, "fiu");
    if (!leaves || !xs || !ys || !ws) return std::nullopt;
    const auto n = static_cast<std::size_t>(xs->size());
    if (n == 0 || static_cast<std::size_t>(ys->size()) != n || static_cast<std::size_t>(ws->size()) != n ||
        xs->ndim() != 1 || ys->ndim() != 1 || ws->ndim() != 1)
        return std::nullopt;
    const auto min_leaf = min_leaf_rows(distr_min, n);
    if (!min_leaf) return std::nullopt;
    // The library's own casts: the column to float32, the weights to double.
    // A value beyond float32 becomes infinite and sends the rows to the
    // library, which says so; no warning of ours before that.
    py::object quiet = numpy().attr("errstate")("over"_a = "ignore");
    quiet.attr("__enter__")();
    py::object cast = xs->attr("astype")(numpy().attr("float32"));
    quiet.attr("__exit__")(py::none(), py::none(), py::none());
    auto x32 = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(cast);
    auto t = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(*ys);
    auto w = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
        ws->attr("astype")(numpy().attr("float64")));
    if (!x32 || !t || !w) throw py::error_already_set();

    const float* xv = x32.data();
    const double* tv = t.data();
    const double* wv = w.data();
    std::vector<KeyedRow> keyed(n);
    bool plain = true;
    double total = 0;
    host::in_chunks(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end && plain; ++i) {
            const double wi = wv[i];
            if (!std::isfinite(xv[i]) || !std::isfinite(wi) || wi < 0 || (tv[i] != 0.0 && tv[i] != 1.0)) {
                plain = false;
                break;
            }
            keyed[i] = {order_key(xv[i]), tv[i] == 1.0, wi};
            total += wi;
        }
    });
    if (!plain || total == 0) return std::nullopt;

    py::gil_scoped_release nogil;
    sort_by_key(keyed);
    core::ThinValues values;
    for (std::size_t i = 0; i < n;) {
        const std::uint32_t key = keyed[i].key;
        std::int64_t rows = 0, event_rows = 0;
        double unevent = 0, event = 0;
        for (; i < n && keyed[i].key == key; ++i) {
            const KeyedRow& r = keyed[i];
            if (r.weight != 0.0) ++rows, event_rows += r.event;
            (r.event ? event : unevent) += r.weight;
        }
        values.value.push_back(value_of(key));
        values.rows.push_back(rows);
        values.event_rows.push_back(event_rows);
        values.unevent.push_back(unevent);
        values.event.push_back(event);
    }
    return core::thin_tree_thresholds(values, *leaves, *min_leaf);
}

std::vector<double> thinning_splits(const py::object& self, const py::object& nodes_cnt) {
    py::object x_ava = self.attr("x_ava");
    py::object rows = x_ava.attr("index");
    py::object distr_min = self.attr("distr_min");
    if (auto splits = tree_splits_from_sums(x_ava, self.attr("y").attr("loc")[rows],
                                            self.attr("weight").attr("loc")[rows], nodes_cnt, distr_min))
        return *splits;

    py::object clf = py::module_::import("sklearn.tree")
                         .attr("DecisionTreeClassifier")("max_leaf_nodes"_a = nodes_cnt, "criterion"_a = "entropy",
                                                         "min_samples_leaf"_a = distr_min, "random_state"_a = 0);
    py::object shuffled = x_ava.attr("sample")("frac"_a = 1);
    py::object order = shuffled.attr("index");
    clf.attr("fit")(shuffled.attr("to_frame")(), self.attr("y").attr("loc")[order],
                    "sample_weight"_a = self.attr("weight").attr("loc")[order]);
    const double undefined = py::module_::import("sklearn.tree._tree").attr("TREE_UNDEFINED").cast<double>();
    auto thresholds = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
        clf.attr("tree_").attr("threshold"));
    if (!thresholds) throw py::error_already_set();
    std::vector<double> splits;
    for (py::ssize_t k = 0; k < thresholds.size(); ++k)
        if (thresholds.data()[k] != undefined) splits.push_back(thresholds.data()[k]);
    std::sort(splits.begin(), splits.end());
    return splits;
}

void register_thin_tree(py::module_& m) {
    m.def(
        "_thin_tree_splits",
        [](py::object x, py::object y, py::object weight, py::object max_leaf_nodes,
           py::object min_samples_leaf) -> py::object {
            auto splits = tree_splits_from_sums(x, y, weight, max_leaf_nodes, min_samples_leaf);
            if (!splits) return py::none();
            py::list out;
            for (double s : *splits) out.append(s);
            return out;
        },
        "x"_a, "y"_a, "weight"_a, "max_leaf_nodes"_a, "min_samples_leaf"_a,
        "The thresholds, ascending, of the thinning tree grown natively from the rows' per-value sums; None "
        "where the rows or settings are left to scikit-learn's tree.");
}

}  // namespace velka::bins
