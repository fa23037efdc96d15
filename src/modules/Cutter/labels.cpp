// Bin labels: writing them from a path of cut points, their sort key, their
// equality, and the two questions every caller asks of a bin list (is this
// bin special, which way does the list run). The text rules live in
// core/bin_label; this file only walks Python objects.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Cutter/cutter.hpp"
#include "core/bin_label.hpp"
#include "host/value_text.hpp"

#include "host/pyutil.hpp"

namespace velka::cutter {

using host::type_name;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

py::object key_object(const core::SortKey& key) {
    if (const double* v = std::get_if<double>(&key)) return py::float_(*v);
    return py::str(std::get<std::string>(key));
}

// Members of a combine bin are label texts; a list inside one is refused by
// name rather than by an "unhashable" message.
std::string_view member_text(py::handle member) {
    if (PyList_Check(member.ptr()))
        throw py::type_error("a combine bin holds another list; its members must be label texts");
    return label_text(member, "a combine-bin member");
}

// Anything but a text or a list is refused by name.
[[noreturn]] void refuse_bin(py::handle one_bin, const char* who) {
    throw py::type_error(std::string(who) + " takes a bin label text or a combine bin (a list of label texts), got " +
                         type_name(one_bin));
}

// The items of any iterable as a list; a list itself is not copied.
py::list as_list(py::handle seq, const char* what) {
    if (PyUnicode_Check(seq.ptr()))
        throw py::type_error(std::string(what) + " must be a list, not the text '" +
                             host::display_text(seq) + "'");
    if (PyList_Check(seq.ptr())) return py::reinterpret_borrow<py::list>(seq);
    PyObject* it = PyObject_GetIter(seq.ptr());
    if (!it) {
        PyErr_Clear();
        throw py::type_error(std::string(what) + " must be a list, got " + type_name(seq));
    }
    Py_DECREF(it);
    return py::list(py::reinterpret_borrow<py::object>(seq));
}

}  // namespace

std::string_view label_text(py::handle text, const char* what) {
    if (!PyUnicode_Check(text.ptr()))
        throw py::type_error(std::string(what) + " must be a label text, got " + type_name(text) + " " +
                             py::repr(text).cast<std::string>());
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data) {
        PyErr_Clear();
        throw py::value_error(std::string(what) + " " + py::repr(text).cast<std::string>() +
                              " is not valid UTF-8 text");
    }
    return {data, static_cast<std::size_t>(size)};
}

py::object sort_label(py::handle one_bin) {
    if (one_bin.is_none()) return py::float_(kInf);
    if (PyList_Check(one_bin.ptr())) {
        // Like min() over the readable first bounds, +inf when there is none.
        std::optional<double> best;
        for (py::handle member : one_bin) {
            const auto bound = core::combine_member_bound(member_text(member));
            if (bound && (!best || *bound < *best)) best = bound;
        }
        return py::float_(best.value_or(kInf));
    }
    if (PyUnicode_Check(one_bin.ptr())) return key_object(core::label_sort_key(label_text(one_bin, "a bin label")));
    throw py::type_error("sort_label takes a bin label text, a combine bin (a list of label texts) or None, got " +
                         type_name(one_bin));
}

bool eq_bin(py::handle one_bin, py::handle compare) {
    const bool text_a = PyUnicode_Check(one_bin.ptr()), text_b = PyUnicode_Check(compare.ptr());
    if (text_a && text_b) return py::reinterpret_borrow<py::str>(one_bin).equal(compare);
    if (!PyList_Check(one_bin.ptr()) || !PyList_Check(compare.ptr())) return false;
    auto members = [](py::handle bin) {
        py::set set;
        for (py::handle m : bin) {
            if (PyList_Check(m.ptr()))
                throw py::type_error("a combine bin holds another list; its members must be label texts");
            set.add(m);
        }
        return set;
    };
    return members(one_bin).equal(members(compare));
}

bool is_spec_bin(py::handle one_bin) {
    if (PyUnicode_Check(one_bin.ptr())) return !core::is_interval_label(label_text(one_bin, "a bin label"));
    if (!PyList_Check(one_bin.ptr())) refuse_bin(one_bin, "_is_spec_bin");
    for (py::handle member : one_bin)
        if (core::is_interval_label(member_text(member))) return false;
    return true;
}

py::object is_ascending(py::handle bins) {
    for (py::handle one_bin : as_list(bins, "bins")) {
        if (PyUnicode_Check(one_bin.ptr())) {
            if (auto up = core::interval_ascending(label_text(one_bin, "a bin label"))) return py::bool_(*up);
        } else if (PyList_Check(one_bin.ptr())) {
            for (py::handle member : one_bin)
                if (auto up = core::interval_ascending(member_text(member))) return py::bool_(*up);
        } else {
            refuse_bin(one_bin, "_is_ascending");
        }
    }
    return py::none();
}

py::list gen_bins(py::object path, py::object distr, py::object spec_value) {
    py::module_ pd = py::module_::import("pandas");
    py::object index;
    if (py::isinstance(distr, pd.attr("Index"))) {
        index = distr;
    } else if (py::hasattr(distr, "index") && py::isinstance(distr.attr("index"), pd.attr("Index"))) {
        index = distr.attr("index");
    } else {
        throw py::type_error("distr must be a pandas Series from value to share, got " + type_name(distr));
    }
    // None stands for "no special values", as it does for Tool's helpers.
    py::list specials = spec_value.is_none() ? py::list() : as_list(spec_value, "spec_value");
    py::list points = as_list(path, "path");

    const bool ascending = index.attr("is_monotonic_increasing").cast<bool>();
    py::object present = index.attr("dropna")();
    const bool no_value = py::len(present) == 0;
    py::object min_value = no_value ? py::float_(std::nan("")) : present.attr("min")();
    py::object max_value = no_value ? py::float_(std::nan("")) : present.attr("max")();
    const std::string far_end = host::value_text(ascending ? max_value : min_value);

    std::vector<std::string> labels;
    const std::size_t n = points.size();
    if (n < 2) {
        // A fresh list even here: handing back the caller's (or the shared
        // default) list would let a later edit of the bins reach it.
        if (no_value) return py::reinterpret_steal<py::list>(PySequence_List(specials.ptr()));
        labels.push_back("[" + host::value_text(ascending ? min_value : max_value) + "," + far_end + "]");
    } else {
        std::vector<std::string> texts;
        texts.reserve(n - 1);
        for (std::size_t i = 0; i + 1 < n; ++i) texts.push_back(host::value_text(points[i]));
        for (std::size_t i = 0; i + 2 < n; ++i) labels.push_back("[" + texts[i] + "," + texts[i + 1] + ")");
        labels.push_back("[" + texts[n - 2] + "," + far_end + "]");
    }

    std::vector<core::SortKey> keys;
    keys.reserve(labels.size());
    for (const auto& label : labels) keys.push_back(core::label_sort_key(label));
    py::list result;
    for (std::size_t k : core::stable_key_order(keys, !ascending)) result.append(py::str(labels[k]));
    for (py::handle one : specials) result.append(one);
    return result;
}

void register_labels(py::module_& m) {
    // Label errors of the core keep the types a caller expects of them.
    py::register_local_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const core::MixedKeysError& e) {
            py::set_error(PyExc_TypeError, e.what());
        } catch (const core::LabelError& e) {
            py::set_error(PyExc_ValueError, e.what());
        }
    });

    m.def("gen_bins", &gen_bins, py::arg("path"), py::arg("distr"), py::arg("spec_value") = py::list(),
          "Bin labels from a path of cut points over a value distribution, then the special bins.");
    m.def("_is_ascending", &is_ascending, py::arg("bins"),
          "True or False by the first interval of the bin list, None when it holds none.");
    m.def("_is_spec_bin", &is_spec_bin, py::arg("one_bin"), "True unless the bin is or holds an interval.");
    m.def("sort_label", &sort_label, py::arg("one_bin"),
          "Sort key of a bin: its first bound (a number, or a text), +inf for special bins.");
    m.def("eq_bin", &eq_bin, py::arg("one_bin"), py::arg("compare"),
          "Texts equal character for character, combine bins holding the same labels.");
}

}  // namespace velka::cutter
