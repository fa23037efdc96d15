#pragma once
// What the topic files of module Sampling offer each other natively.
#include <pybind11/pybind11.h>

namespace velka::sampling {

namespace py = pybind11;

void register_split(py::module_& m);

}  // namespace velka::sampling
