#include "Cutter/cutter.hpp"

namespace velka::cutter {
void register_freq_cut(py::module_&) {}
}  // namespace velka::cutter
