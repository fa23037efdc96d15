#include "Bins/bins.hpp"

namespace velka::bins {
void register_mono(py::module_&) {}
}  // namespace velka::bins
