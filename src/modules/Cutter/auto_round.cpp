#include "Cutter/cutter.hpp"

namespace velka::cutter {
// TEMPORARY stand-in until automatic rounding lands.
py::object auto_round_one(py::object data, py::object, bool) { return data; }
void register_auto_round(py::module_&) {}
}  // namespace velka::cutter
