// The object's own data sets, and the feature access `_get_Xyw`, which takes a
// data set apart into features, target and the three weights: the workflow's
// own (host/workflow.cpp), since both objects hold the same settings.
#include <utility>

#include "Ombrel/ombrel.hpp"
#include "host/catalogue.hpp"
#include "host/notes.hpp"
#include "host/workflow.hpp"

namespace velka::ombrel {

py::object feature_columns(py::handle self, const py::object& table) { return host::feature_columns(self, table); }

py::object get_xyw(py::object self, py::object data_use, py::object data_name, py::object cols, py::object ex_cols,
                   py::object var_type, py::object is_woe) {
    return host::get_xyw(self, data_use, data_name, cols, ex_cols, var_type, is_woe);
}

void do_load_datas(py::object self) {
    py::dict datas;
    self.attr("datas") = datas;
    py::dict dirs;
    dirs[kModelData] = self.attr("model_data_file_path");
    dirs[kRejData] = self.attr("reject_data_file_path");
    for (auto [use, setting] : {std::pair{"perfData", "performance_data_file_path"},
                                std::pair{"psiData", "psi_data_file_path"}, std::pair{"ootData", "oot_data_file_path"}}) {
        py::object dir = self.attr(setting);
        if (!dir.is_none()) dirs[use] = dir;
    }
    self.attr("use_data_file_path") = dirs;
    py::object load_all_files = bound("load_all_files");
    for (auto [use, directory] : dirs) {
        datas[use] = host::with_note([&] { return load_all_files(directory); },
                                     [&] { return host::glosso_format("1004", py::make_tuple(use, directory)); });
    }
    // As the workflow's step 1: names in the settings, then the values, before anything is saved.
    bound("Config").attr("check_data")(self);
    for (auto [use, sets] : datas) host::check_data_sets(self, py::reinterpret_borrow<py::object>(use), datas, false);
    save_rej(self, "_datas.pkl", datas);
}

}  // namespace velka::ombrel
