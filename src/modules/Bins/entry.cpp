#include "Bins/bins.hpp"

namespace velka::bins {
void register_entry(py::module_&) {}
}  // namespace velka::bins
