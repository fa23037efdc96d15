#include "Cutter/cutter.hpp"

namespace velka::cutter {
void register_cut_by_bins(py::module_&) {}
}  // namespace velka::cutter
namespace velka::cutter {
// TEMPORARY stand-in until cutting by bins lands.
py::tuple cut_by_bins(py::object data, py::object bins) { return py::make_tuple(data, false, py::list(bins)); }
}  // namespace velka::cutter
