// The special-value merge that ends the search of one variable: every
// special-value bin whose share of the weight falls below its minimum is
// merged into another bin chosen by its policy letter. The bins are measured
// once on the variable's own data; after that everything works on a small
// table with one row per bin, so clarity wins over speed here.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Bins/bins.hpp"
#include "core/numpy_sum.hpp"

#include "host/pyutil.hpp"

namespace velka::bins {

namespace {

using namespace pybind11::literals;

struct Row {
    py::object bin;  // a label text, or a combine bin once merged
    double quantity = 0;
    double event = 0;
    double rate = 0;
    double distr = 0;
    bool spec = false;
};

using Table = std::vector<Row>;

// Cutter's rules for bins, so a label means here what it means when cutting.
struct BinRules {
    py::object eq_bin, sort_label, is_spec_bin;

    BinRules() {
        py::module_ cutter = py::module_::import("velka.Cutter");
        eq_bin = cutter.attr("eq_bin");
        sort_label = cutter.attr("sort_label");
        is_spec_bin = cutter.attr("_is_spec_bin");
    }

    bool eq(py::handle a, py::handle b) const { return eq_bin(a, b).cast<bool>(); }
};


// A column of the search object as doubles on the rows of x (Tool's one rule
// for lining a second column up with the data), missing values nan.
std::vector<double> column_on_rows(py::handle self, const char* name, py::object index, std::size_t n) {
    py::module_ tool = py::module_::import("velka.Tool");
    py::object values = tool.attr("_line_up")(self.attr(name), index, n, name);
    auto arr = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
        tool.attr("_to_float")(values, name));
    if (!arr) throw py::error_already_set();
    return {arr.data(), arr.data() + arr.size()};
}

Table build_table(py::handle self, const BinRules& rules) {
    py::module_ cutter = py::module_::import("velka.Cutter");
    py::object x = py::module_::import("pandas").attr("Series")(self.attr("x"));
    py::object bins = self.attr("bins");
    const std::size_t n = py::len(x);
    const std::vector<double> y = column_on_rows(self, "y", x.attr("index"), n);
    const std::vector<double> w = column_on_rows(self, "weight", x.attr("index"), n);

    py::tuple cut = cutter.attr("_cut_codes")(x, bins);
    auto codes = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(cut[0]);
    if (!codes) throw py::error_already_set();
    const std::int64_t* code = codes.data();
    if (std::any_of(code, code + n, [](std::int64_t c) { return c < 0; })) {
        // A value no bin takes fails as cutting by bins fails, naming the value.
        cutter.attr("cut_by_bins")(x, bins);
        throw py::key_error("some values of x fall in no bin of " + host::repr_text(bins));
    }

    // Labels are those of the cut: outer bounds widened to the data, "{None}"
    // added for missing values no set names.
    py::list cut_bins = cut[2];
    const std::size_t k = py::len(cut_bins);
    std::vector<std::size_t> count(k, 0);
    std::vector<double> quantity(k, 0.0), event(k, 0.0);
    // nan weights and targets count as nothing, as pandas' sums skip them.
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<std::size_t>(code[i]);
        ++count[c];
        if (!std::isnan(w[i])) quantity[c] += w[i];
        if (!std::isnan(w[i] * y[i])) event[c] += w[i] * y[i];
    }
    std::vector<double> w_known(w);
    for (double& v : w_known)
        if (std::isnan(v)) v = 0.0;
    const double total = core::numpy_pairwise_sum(w_known.data(), w_known.size());

    // A bin no row falls in gets no row.
    std::vector<std::size_t> order;
    std::vector<std::string> text(k);
    std::vector<py::object> key(k);
    for (std::size_t c = 0; c < k; ++c) {
        if (count[c] == 0) continue;
        order.push_back(c);
        text[c] = label_text(cut_bins[c]);
        key[c] = rules.sort_label(cut_bins[c]);
    }
    // Label text first, so the special bins, which share one sort key, come
    // in text order; then by the sort key, keeping that order among equals.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return text[a] < text[b]; });
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int lt = PyObject_RichCompareBool(key[a].ptr(), key[b].ptr(), Py_LT);
        if (lt < 0) throw py::error_already_set();
        return lt == 1;
    });

    Table table;
    for (std::size_t c : order) {
        Row r;
        r.bin = cut_bins[c];
        r.quantity = quantity[c];
        r.event = event[c];
        r.rate = event[c] / quantity[c];
        r.distr = quantity[c] / total;
        r.spec = rules.is_spec_bin(r.bin).cast<bool>();
        table.push_back(std::move(r));
    }
    return table;
}

// Merges row `from` into row `into`; returns the new position of `into`.
std::size_t merge_rows(Table& table, std::size_t into, std::size_t from, const BinRules& rules) {
    Row& to = table[into];
    const Row& merged = table[from];
    // Always a fresh list: a combine bin handed in with the search's bins
    // stays as it was, whatever becomes of this merge.
    py::list members;
    if (py::isinstance<py::str>(to.bin))
        members.append(to.bin);
    else
        for (py::handle m : to.bin) members.append(m);
    if (py::isinstance<py::list>(merged.bin))
        for (py::handle m : merged.bin) members.append(m);
    else
        members.append(merged.bin);
    to.bin = members;
    to.quantity += merged.quantity;
    to.event += merged.event;
    to.distr += merged.distr;
    to.rate = to.event / to.quantity;
    to.spec = to.spec && merged.spec;

    // Every row holding the merged bin goes; the receiving row never does,
    // even where repeated labels would make it look equal.
    const py::object gone = merged.bin;
    Table kept;
    std::size_t at = 0;
    for (std::size_t r = 0; r < table.size(); ++r) {
        if (r != into && rules.eq(table[r].bin, gone)) continue;
        if (r == into) at = kept.size();
        kept.push_back(std::move(table[r]));
    }
    table = std::move(kept);
    return at;
}

// Nothing to merge into (a variable of special values only, or a chain that
// has taken every other bin): the set keeps the bin it has.
struct NoTarget {};

[[noreturn]] void no_target(py::handle, const std::string&, const std::string&) { throw NoTarget{}; }

// The candidate with the smallest (or largest) value, the first on ties;
// nan values take no part, as with pandas' idxmin and idxmax.
std::optional<std::size_t> pick_extreme(const std::vector<std::size_t>& candidates, const std::vector<double>& value,
                                        bool smallest) {
    std::optional<std::size_t> best;
    for (std::size_t r : candidates) {
        if (std::isnan(value[r])) continue;
        if (!best || (smallest ? value[r] < value[*best] : value[r] > value[*best])) best = r;
    }
    return best;
}

// The policies that look at every other row ("A", "a", "B", "S").
std::size_t target_by_rate(const Table& table, std::size_t combined, const std::string& policy, py::handle set,
                           const BinRules& rules) {
    const bool only_normal = policy == "a";
    std::vector<std::size_t> candidates;
    for (std::size_t r = 0; r < table.size(); ++r) {
        if (rules.eq(table[r].bin, table[combined].bin)) continue;
        if (only_normal && table[r].spec) continue;
        candidates.push_back(r);
    }
    if (candidates.empty())
        no_target(set, policy, only_normal ? "there is no non-special bin" : "there is no other bin left");

    std::vector<double> value(table.size());
    for (std::size_t r = 0; r < table.size(); ++r)
        value[r] = (policy == "A" || policy == "a") ? std::fabs(table[r].rate - table[combined].rate) : table[r].rate;
    const auto best = pick_extreme(candidates, value, policy != "B");
    if (!best) no_target(set, policy, "no bin has an event rate to compare (bins of zero weight)");
    return *best;
}

// The policies that pick among the non-special rows by position ("F", "L", "M", "m").
std::size_t target_by_place(const Table& table, std::size_t combined, const std::string& policy, py::handle set) {
    std::vector<std::size_t> normal;
    for (std::size_t r = 0; r < table.size(); ++r)
        if (!table[r].spec) normal.push_back(r);
    const std::size_t n = normal.size();
    if (n == 0) no_target(set, policy, "there is no non-special bin");
    std::size_t pos = 0;
    if (policy == "F") {
        pos = 0;
    } else if (policy == "L") {
        pos = n - 1;
    } else if (n % 2 == 1) {
        pos = (n + 1) / 2 - 1;
    } else {
        // Of the two middle bins, "M" goes to the riskier, "m" to the safer;
        // equal rates take the upper one.
        const std::size_t p = n / 2 - 1;
        const double r1 = table[normal[p]].rate, r2 = table[normal[p + 1]].rate;
        const bool lower = policy == "M" ? r1 > r2 : r1 < r2;
        pos = lower ? p : p + 1;
    }
    // Only a set text that is no special-value set can land on its own row.
    if (normal[pos] == combined)
        throw py::value_error("spec_value holds " + host::repr_text(set) +
                              ", which is not a special-value set such as '{-997}'; it cannot be merged");
    return normal[pos];
}

// The minimal share of a set, or nothing when it has none.
std::optional<double> minimal_share(py::handle self, py::handle set) {
    py::object table = self.attr("spec_distr_min");
    if (table.is_none() || !table.contains(set)) return std::nullopt;
    py::object entry = table[set];
    if (entry.is_none()) return std::nullopt;
    const double v = PyFloat_AsDouble(entry.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::type_error("spec_distr_min for " + host::repr_text(set) + " must be a number, got " + host::repr_text(entry));
    }
    return v;
}

bool _is_set_label(py::handle label) {
    const std::string text = host::utf8_text(label, "a bin label");
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    return first != std::string::npos && text[first] == '{';
}

bool merge_possible(py::handle self, const py::object& spec_value) {
    if (spec_value.is_none()) return false;
    for (py::handle set : spec_value) {
        py::object policies = self.attr("spec_comb_policy");
        if (!policies.contains(set)) return true;  // the table road raises the key error
        py::object policy_obj = policies[set];
        const std::string policy = py::isinstance<py::str>(policy_obj) ? policy_obj.cast<std::string>() : "";
        static const char* const letters[] = {"A", "a", "B", "S", "F", "L", "M", "m"};
        const bool merging = std::any_of(std::begin(letters), std::end(letters),
                                         [&](const char* l) { return policy == l; });
        if (merging && minimal_share(self, set)) return true;
    }
    return false;
}

// The bins less the special sets that hold no row, read off the distinct
// values of the summary (`cnt_isv`, missing values included). A value belongs
// to the first set that names it, as in the cut.
py::list without_empty_sets(py::handle self) {
    py::object tool = py::module_::import("velka.Tool");
    py::object is_spec_value = tool.attr("is_spec_value");
    py::object values = self.attr("cnt_isv").attr("index");
    py::set ordinary(self.attr("cnt_esv").attr("index"));
    py::list special_values;
    for (py::handle v : values)
        if (!ordinary.contains(v)) special_values.append(v);
    py::list bins = self.attr("bins");
    std::vector<bool> holds(py::len(bins), false);
    for (py::handle v : special_values) {
        for (std::size_t k = 0; k < holds.size(); ++k) {
            py::object bin = bins[k];
            if (!PyUnicode_Check(bin.ptr()) || !_is_set_label(bin)) continue;
            py::list one;
            one.append(bin);
            if (is_spec_value(v, one).cast<bool>()) {
                holds[k] = true;
                break;
            }
        }
    }
    py::list kept;
    for (std::size_t k = 0; k < holds.size(); ++k) {
        py::object bin = bins[k];
        if (!PyUnicode_Check(bin.ptr()) || !_is_set_label(bin) || holds[k]) kept.append(bin);
    }
    return kept;
}

}  // namespace

void spec_combine(py::object self) {
    const BinRules rules;
    py::object spec_value = self.attr("spec_value");
    if (PyUnicode_Check(spec_value.ptr()))
        throw py::type_error("spec_value must be a list of special-value set texts, got the text " + host::repr_text(spec_value));

    // The merge table cuts every row; without a set to merge it would only
    // drop the sets no row falls in (the search's own bins are in order and
    // span the data), which the value summary tells without cutting.
    const bool summarised = py::hasattr(self, "cnt_isv") && py::hasattr(self, "cnt_esv");
    if (summarised && !merge_possible(self, spec_value)) {
        self.attr("bins") = without_empty_sets(self);
        return;
    }

    Table table = build_table(self, rules);
    if (!spec_value.is_none()) {
        for (py::handle set : spec_value) {
            py::object policy_obj = self.attr("spec_comb_policy")[set];
            // Any letter outside the table (or no text at all) merges nothing.
            const std::string policy = py::isinstance<py::str>(policy_obj) ? policy_obj.cast<std::string>() : "";
            if (policy == "N") continue;

            // A set already inside a combine bin is not found: a text never equals a list.
            std::optional<std::size_t> combined;
            for (std::size_t r = 0; r < table.size() && !combined; ++r)
                if (rules.eq(table[r].bin, set)) combined = r;
            if (!combined) continue;

            const std::optional<double> minimum = minimal_share(self, set);
            if (!minimum || table[*combined].distr >= *minimum) continue;

            try {
                if (policy == "A" || policy == "B" || policy == "S") {
                    // The growing bin moves on until it is big enough; the
                    // minimum stays that of the set that started the chain.
                    std::size_t at = *combined;
                    do {
                        const std::size_t to = target_by_rate(table, at, policy, set, rules);
                        at = merge_rows(table, to, at, rules);
                    } while (table[at].distr < *minimum);
                } else if (policy == "a") {
                    const std::size_t to = target_by_rate(table, *combined, policy, set, rules);
                    merge_rows(table, to, *combined, rules);
                } else if (policy == "F" || policy == "L" || policy == "M" || policy == "m") {
                    const std::size_t to = target_by_place(table, *combined, policy, set);
                    merge_rows(table, to, *combined, rules);
                }
            } catch (const NoTarget&) {
            }
        }
    }

    py::list merged;
    for (const Row& r : table) merged.append(r.bin);
    self.attr("bins") = merged;
}

void register_spec_merge(py::module_& m) {
    m.def(
        "_spec_combine_of", [](py::object obj) { spec_combine(obj); }, "obj"_a,
        "The special-value merge on any object with the attributes x, y, weight, bins, spec_value,\n"
        "spec_distr_min and spec_comb_policy; replaces obj.bins.");
}

}  // namespace velka::bins
