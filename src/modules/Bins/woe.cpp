#include "Bins/bins.hpp"

namespace velka::bins {
void register_woe(py::module_&) {}
}  // namespace velka::bins
