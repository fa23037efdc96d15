#include "Cutter/cutter.hpp"

namespace velka::cutter {
void register_cut_by_bins(py::module_&) {}
}  // namespace velka::cutter
