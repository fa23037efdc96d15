#include "Bins/bins.hpp"

namespace velka::bins {
// Stand-in until the special-value merge lands: bins stay as the search left them.
void spec_combine(py::object) {}
void register_spec_merge(py::module_&) {}
}  // namespace velka::bins
