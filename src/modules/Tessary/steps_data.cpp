// Step 1, loading the data sets, and the feature access `_get_Xyw`, which
// takes a data set apart into features, target and the three weights (shared
// with reject inference, in host/workflow.cpp).

#include "Tessary/tessary.hpp"
#include "host/catalogue.hpp"
#include "host/notes.hpp"
#include "host/workflow.hpp"

namespace velka::tessary {

using namespace pybind11::literals;

py::object feature_columns(py::handle self, const py::object& table) { return host::feature_columns(self, table); }

py::object get_xyw(py::object self, py::object data_use, py::object data_name, py::object cols, py::object ex_cols,
                   py::object var_type, py::object is_woe) {
    return host::get_xyw(self, data_use, data_name, cols, ex_cols, var_type, is_woe);
}

void do_load_datas(py::object self) {
    constexpr const char* suffix = "_datas.pkl";
    switch (gate(self, kLoadDatasStep, "0121", "0003")) {
        case Branch::skip:
            return;
        case Branch::reload: {
            // The settings may have changed since the file was saved: the saved data sets pass the checks a
            // fresh run makes, against the settings as they are now, before a step uses them.
            py::dict datas = load_step(self, kLoadDatasStep, suffix);
            check_loaded_datas(self, datas, py::list(datas), step_path(self, kLoadDatasStep, suffix));
            self.attr("datas") = datas;
            return;
        }
        case Branch::run:
            break;
    }
    py::dict datas;
    self.attr("datas") = datas;
    py::object load_all_files = bound("load_all_files");
    py::dict directories = self.attr("use_data_file_path");
    for (auto [use, directory] : directories) {
        datas[use] = host::with_note([&] { return load_all_files(directory); },
                                     [&] { return host::glosso_format("1004", py::make_tuple(use, directory)); });
    }
    check_loaded_datas(self, datas, py::list(directories));
    save_step(self, kLoadDatasStep, suffix, datas);
}

void check_loaded_datas(py::handle self, const py::dict& datas, const py::list& uses, const py::object& source) {
    // Names of columns and data sets in the settings are checked before the data sets' contents: a
    // mistyped target name is the setting's fault, not every file's. Without model data sets there is
    // no training set to hold the others to.
    if (datas.contains(kModelData)) bound("Config").attr("check_data")(self, true, "datas"_a = datas);
    // Each undeclared text column would otherwise cost a run of its own.
    host::check_text_columns(self, datas, uses);
    py::object directories = self.attr("use_data_file_path");
    for (py::handle use : uses) {
        host::with_note(
            [&] {
                host::check_data_sets(self, py::reinterpret_borrow<py::object>(use), datas);
                return py::object(py::none());
            },
            [&] {
                py::object from = source.is_none() ? py::object(directories[use]) : source;
                return host::glosso_format("1004", py::make_tuple(use, from));
            });
    }
}

}  // namespace velka::tessary
