#include "Bins/bins.hpp"

namespace velka::bins {

namespace {

struct SearchObject {};

}  // namespace

// Stand-in until the search lands: custom bins as given, otherwise five
// equal-frequency bins, so the entry points can be built against the class.
void register_xbin(py::module_& m) {
    using namespace pybind11::literals;
    py::class_<SearchObject> cls(m, "_x1Bin", py::dynamic_attr());
    cls.def(
        "__init__",
        [](py::detail::value_and_holder& v_h, py::object x, py::object, py::object, py::object weight, py::object,
           py::object, py::object distr_min, py::object, py::object, py::object spec_value, py::object, py::object,
           py::object, py::object, py::object cust_bin, py::object) {
            v_h.value_ptr() = new SearchObject();
            v_h.set_holder_constructed();
            py::handle self(reinterpret_cast<PyObject*>(v_h.inst));
            if (!cust_bin.is_none()) {
                self.attr("bins") = cust_bin;
                return;
            }
            self.attr("bins") = py::module_::import("velka.Cutter").attr("freq_cut")(x, 5, distr_min, weight, spec_value);
        },
        py::detail::is_new_style_constructor(), "x"_a, "y"_a, "y_label"_a = py::none(), "weight"_a = py::none(),
        "mono"_a = "N", "sgst_mono"_a = py::none(), "distr_min"_a = 0.02, "rate_gain_min"_a = 0.001,
        "bin_cnt_max"_a = py::none(), "spec_value"_a = py::list(), "spec_distr_min"_a = py::none(),
        "default_spec_distr_min"_a = py::none(), "spec_comb_policy"_a = py::dict(), "default_spec_comb_policy"_a = "N",
        "cust_bin"_a = py::none(), "optBin_prcs"_a = 2);
}

}  // namespace velka::bins
