#include "Cutter/cutter.hpp"

namespace velka::cutter {
void register_labels(py::module_&) {}
}  // namespace velka::cutter
