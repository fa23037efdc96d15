#pragma once
// The models (sets of variables) a stepwise selection has held. Every change
// must beat the current performance, but performances measured on different
// fits of one model need not agree to the last bit; a change that would bring
// back a held model ends the rounds instead, so both engines always end.
#include <pybind11/pybind11.h>

namespace velka::host {

namespace py = pybind11;

class HeldModels {
public:
    // `in_vars` as it stands now counts as held.
    void hold(const py::object& in_vars) { held_.add(frozen_(in_vars)); }

    // True when `in_vars` with `v` added (or, `add` false, taken out) was held before.
    bool held_before(const py::object& in_vars, const py::handle& v, bool add) const {
        py::set next(in_vars);
        if (add)
            next.add(v);
        else
            next.attr("discard")(v);
        return held_.contains(frozen_(next));
    }

private:
    py::object frozen_ = py::module_::import("builtins").attr("frozenset");
    py::set held_;
};

}  // namespace velka::host
