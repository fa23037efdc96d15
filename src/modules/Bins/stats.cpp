#include "Bins/bins.hpp"

namespace velka::bins {
void register_stats(py::module_&) {}
}  // namespace velka::bins
