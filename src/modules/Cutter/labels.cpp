#include "Cutter/cutter.hpp"
#include "host/value_text.hpp"

namespace velka::cutter {
// TEMPORARY stand-in until the label functions land.
py::list gen_bins(py::object path, py::object distr, py::object spec_value) {
    py::list p(path);
    py::object index = distr.attr("index");
    bool asc = index.attr("is_monotonic_increasing").cast<bool>();
    py::list out;
    py::object mx = index.attr("max")(), mn = index.attr("min")();
    if (py::len(p) < 2) {
        if (py::len(index) == 0) return py::list(spec_value);
        out.append(py::str("[" + host::value_text(asc ? mn : mx) + "," + host::value_text(asc ? mx : mn) + "]"));
    } else {
        for (size_t i = 0; i + 1 < py::len(p); ++i) {
            if (i + 2 < py::len(p)) out.append(py::str("[" + host::value_text(p[i]) + "," + host::value_text(p[i + 1]) + ")"));
            else out.append(py::str("[" + host::value_text(p[i]) + "," + host::value_text(asc ? mx : mn) + "]"));
        }
    }
    for (auto s : spec_value) out.append(s);
    return out;
}
void register_labels(py::module_& m) { m.def("gen_bins", &gen_bins); }
}  // namespace velka::cutter
