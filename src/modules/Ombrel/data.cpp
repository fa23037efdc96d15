// The object's own data sets and the feature access `_get_Xyw`, which takes a
// data set apart into features, target and the three weights.
//
// Columns are selected with pandas' own indexing, so a missing name is the
// KeyError users know. The synthetic set carries its own weight columns, used
// wherever no configured weight column is present in it.
#include <array>
#include <string>
#include <utility>

#include "Ombrel/ombrel.hpp"
#include "host/catalogue.hpp"
#include "host/notes.hpp"

namespace velka::ombrel {

namespace {

using namespace pybind11::literals;

bool has_column(const py::object& table, const py::object& name) {
    return !name.is_none() && table.attr("columns").attr("__contains__")(name).cast<bool>();
}

py::list keys_of(const py::object& mapping) {
    py::list keys;
    for (py::handle key : mapping) keys.append(key);
    return keys;
}

py::object select_by_type(py::handle self, py::object X, const py::object& var_type) {
    if (!py::isinstance<py::str>(var_type)) return X;
    const std::string kind = var_type.cast<std::string>();
    if (kind == "cate") return X[keys_of(self.attr("order_cate_vars")) + keys_of(self.attr("unorder_cate_vars"))];
    if (kind == "cate_order") return X[keys_of(self.attr("order_cate_vars"))];
    if (kind == "cate_unorder") return X[keys_of(self.attr("unorder_cate_vars"))];
    if (kind == "numberic")
        return X.attr("drop")("columns"_a = keys_of(self.attr("order_cate_vars")) +
                                            keys_of(self.attr("unorder_cate_vars")),
                              "errors"_a = "ignore");
    return X;
}

py::tuple take_apart(py::handle self, const py::object& use, const py::object& name, const py::object& cols,
                     const py::object& ex_cols, const py::object& var_type, bool is_woe) {
    py::object data = self.attr("datas")[use][name];
    py::object y_col = self.attr("y");
    py::object y = has_column(data, y_col) ? py::object(data[y_col]) : py::object(py::none());

    constexpr std::array settings_{"sample_weight_col", "fit_weight_col", "measure_weight_col"};
    constexpr std::array synthetic{kSynSampleWeightCol, kSynFitWeightCol, kSynMeasureWeightCol};
    const bool is_syn = name.equal(py::str(kSynDataName));
    std::array<py::object, 3> weights;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        py::object col = self.attr(settings_[k]);
        weights[k] = has_column(data, col) ? py::object(data[col]) : py::object(py::none());
        if (weights[k].is_none() && is_syn) weights[k] = data[py::str(synthetic[k])];
    }

    py::object X = feature_columns(self, is_woe ? py::object(self.attr("woes")[use][name]) : data);
    if (has_entries(cols)) X = X[py::list(cols)];
    if (has_entries(ex_cols)) X = X.attr("drop")("columns"_a = py::list(ex_cols), "errors"_a = "ignore");
    X = select_by_type(self, X, var_type);
    return py::make_tuple(X, y, weights[0], weights[1], weights[2]);
}

}  // namespace

py::object feature_columns(py::handle self, const py::object& table) {
    py::object keep = ~table.attr("columns").attr("isin")(self.attr("not_X_cols"));
    return table.attr("loc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), keep)];
}

py::object get_xyw(py::object self, py::object data_use, py::object data_name, py::object cols, py::object ex_cols,
                   py::object var_type, py::object is_woe) {
    const bool woe = py::bool_(is_woe);
    auto one = [&](const py::object& name) {
        return host::with_note([&] { return take_apart(self, data_use, name, cols, ex_cols, var_type, woe); },
                               [&] { return host::glosso_format("1006", name); });
    };
    if (!data_name.is_none()) return one(data_name);

    py::dict X_dats, y_dats;
    std::array<py::object, 3> weight_dats{py::none(), py::none(), py::none()};
    for (py::handle name_h : self.attr("datas")[data_use]) {
        py::object name = py::reinterpret_borrow<py::object>(name_h);
        py::tuple parts = one(name);
        X_dats[name] = parts[0];
        y_dats[name] = parts[1];
        for (std::size_t k = 0; k < weight_dats.size(); ++k) {
            if (parts[k + 2].is_none()) continue;
            if (weight_dats[k].is_none()) weight_dats[k] = py::dict();
            weight_dats[k][name] = parts[k + 2];
        }
    }
    return py::make_tuple(X_dats, y_dats, weight_dats[0], weight_dats[1], weight_dats[2]);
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
    save_rej(self, "_datas.pkl", datas);
}

}  // namespace velka::ombrel
