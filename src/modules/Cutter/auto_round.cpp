#include "Cutter/cutter.hpp"

namespace velka::cutter {
void register_auto_round(py::module_&) {}
}  // namespace velka::cutter
