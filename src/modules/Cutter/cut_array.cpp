#include "Cutter/cutter.hpp"

namespace velka::cutter {
void register_cut_array(py::module_&) {}
}  // namespace velka::cutter
