// Step 1, loading the data sets, and the feature access `_get_Xyw`, which
// takes a data set apart into features, target and the three weights.
//
// Columns are selected with pandas' own indexing, so a missing name is the
// KeyError users know; the target and weights are lined up on the features'
// row labels and every returned table and series is a new object.
#include <array>

#include "Tessary/tessary.hpp"
#include "host/catalogue.hpp"
#include "host/notes.hpp"

namespace velka::tessary {

namespace {

using namespace pybind11::literals;

bool has_column(const py::object& table, const py::object& name) {
    return !name.is_none() && table.attr("columns").attr("__contains__")(name).cast<bool>();
}

py::list keys_of(const py::object& mapping) {
    py::list keys;
    if (!mapping.is_none())
        for (py::handle key : mapping) keys.append(key);
    return keys;
}

py::object select_by_type(py::handle self, py::object X, const py::object& var_type) {
    if (!py::isinstance<py::str>(var_type)) return X;
    const std::string kind = var_type.cast<std::string>();
    py::list order = keys_of(self.attr("order_cate_vars"));
    py::list unorder = keys_of(self.attr("unorder_cate_vars"));
    if (kind == "cate") return X[order + unorder];
    if (kind == "cate_order") return X[order];
    if (kind == "cate_unorder") return X[unorder];
    if (kind == "numberic") return X.attr("drop")("columns"_a = order + unorder, "errors"_a = "ignore");
    return X;
}

// Rows in X's order, by label; a new series either way.
py::object lined_up(const py::object& column, const py::object& X) {
    if (column.is_none()) return column;
    py::object index = X.attr("index");
    if (column.attr("index").attr("equals")(index).cast<bool>()) return column.attr("copy")();
    return column.attr("loc")[index];
}

py::tuple take_apart(py::handle self, const py::object& use, const py::object& name, const py::object& cols,
                     const py::object& ex_cols, const py::object& var_type, bool is_woe) {
    py::object data = self.attr("datas")[use][name];
    py::object y_col = self.attr("y");
    py::object y = has_column(data, y_col) ? py::object(data[y_col]) : py::object(py::none());

    constexpr std::array settings{"sample_weight_col", "fit_weight_col", "measure_weight_col"};
    constexpr std::array synthetic{kSynSampleWeightCol, kSynFitWeightCol, kSynMeasureWeightCol};
    const bool is_syn = name.equal(py::str(kSynDataName));
    std::array<py::object, 3> weights;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        py::object col = self.attr(settings[k]);
        weights[k] = has_column(data, col) ? py::object(data[col]) : py::object(py::none());
        if (weights[k].is_none() && is_syn) weights[k] = data[py::str(synthetic[k])];
    }

    py::object X = feature_columns(self, is_woe ? py::object(self.attr("woes")[use][name]) : data);
    if (has_entries(cols)) X = X[py::list(cols)];
    if (has_entries(ex_cols)) X = X.attr("drop")("columns"_a = py::list(ex_cols), "errors"_a = "ignore");
    X = select_by_type(self, X, var_type);

    return py::make_tuple(X, lined_up(y, X), lined_up(weights[0], X), lined_up(weights[1], X),
                          lined_up(weights[2], X));
}

}  // namespace

py::object feature_columns(py::handle self, const py::object& table) {
    py::object keep = ~table.attr("columns").attr("isin")(self.attr("not_X_cols"));
    return table.attr("loc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), keep)];
}

py::object get_xyw(py::object self, py::object data_use, py::object data_name, py::object cols, py::object ex_cols,
                   py::object var_type, py::object is_woe) {
    const bool woe = is_woe.cast<bool>();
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
    constexpr const char* suffix = "_datas.pkl";
    switch (gate(self, kLoadDatasStep, "0121", "0003")) {
        case Branch::skip:
            return;
        case Branch::reload:
            self.attr("datas") = load_step(self, kLoadDatasStep, suffix);
            return;
        case Branch::run:
            break;
    }
    py::dict datas;
    self.attr("datas") = datas;
    py::object load_all_files = bound("load_all_files");
    for (auto [use, directory] : py::dict(self.attr("use_data_file_path"))) {
        datas[use] = host::with_note([&] { return load_all_files(directory); },
                                     [&] { return host::glosso_format("1004", py::make_tuple(use, directory)); });
    }
    save_step(self, kLoadDatasStep, suffix, datas);
}

}  // namespace velka::tessary
