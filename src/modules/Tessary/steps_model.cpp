// Step 8, the stepwise logistic regression on the training WOE values, without
// the variables the filter step removed. Candidates are judged on the data
// set named by `measure_data_name` (the training set when None); a name found
// under several data uses takes the last of them in the order of `datas`.
//
// Lumivar is imported here, at call time, so loading the workflow never loads
// the regression. The model's decisions become reasons in the filter step's
// dictionaries on every run and every reload: neither step file holds them.
#include <cstddef>
#include <string>

#include "Tessary/tessary.hpp"
#include "host/catalogue.hpp"
#include "host/notes.hpp"
#include "host/workflow.hpp"

namespace velka::tessary {

namespace {

using namespace pybind11::literals;

// Columns of X that are not keys of `filtered_cols`, in X's order.
py::object without_filtered(py::handle self, const py::object& X) {
    py::object keep = ~X.attr("columns").attr("isin")(py::list(self.attr("filtered_cols")));
    return X.attr("loc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), keep)];
}

py::object at_rows(const py::object& table, const py::object& index) { return table.attr("loc")[index]; }

// A row without an outcome counts nowhere: neither fitted nor measured on.
py::object known_target(const py::object& table, const py::object& y_col) {
    py::object y = table[y_col];
    return y[y.attr("notna")()];
}

struct Validation {
    py::object X = py::none(), y = py::none(), weight = py::none();
};

Validation validation_set(py::handle self, const py::object& train_index) {
    Validation val;
    py::object name = self.attr("measure_data_name");
    py::object weight_col = self.attr("measure_weight_col");
    py::object train_name = self.attr("train_data_name");
    if (name.is_none()) {
        if (!weight_col.is_none())
            val.weight = host::with_note(
                [&] { return at_rows(self.attr("datas")[kModelData][train_name][weight_col], train_index); },
                [&] { return host::glosso_format("1026", py::make_tuple(train_name, weight_col)); });
        return val;
    }
    bool found = false;
    py::object woes = self.attr("woes");
    for (auto [use, sets] : py::dict(self.attr("datas"))) {
        for (auto [set_name, table] : py::reinterpret_borrow<py::dict>(sets)) {
            if (!set_name.equal(name)) continue;
            auto note = [&](const char* key, py::tuple values) {
                return [key, values] { return host::glosso_format(key, values); };
            };
            val.y = host::with_note([&] { return known_target(py::reinterpret_borrow<py::object>(table), self.attr("y")); },
                                    note("1027", py::make_tuple(use, set_name, self.attr("y"))));
            py::object X = host::with_note([&] { return py::object(woes[use][set_name]); },
                                           note("1028", py::make_tuple(use, set_name)));
            val.X = without_filtered(self, at_rows(X, val.y.attr("index")));
            if (!weight_col.is_none())
                val.weight = host::with_note([&] { return py::object(table[weight_col]); },
                                             note("1029", py::make_tuple(use, set_name, weight_col)));
            found = true;
            break;  // the next data use may hold the name again, and then wins
        }
    }
    if (!found) throw py::value_error(host::glosso_format("1030", name).cast<std::string>());
    return val;
}

// The model's decisions as reasons: "2022" for a variable it left out
// (unless the user fixed the model variables), "2023" for a model variable
// without a keep reason of its own.
void add_model_reasons(py::handle self, const py::object& left_out, const py::object& in_model) {
    py::object filtered = self.attr("filtered_cols");
    py::object used = self.attr("used_cols");
    if (!has_entries(self.attr("user_set"))) {
        py::str reason = host::glosso_text("2022");
        for (py::handle v : left_out) {
            if (filtered.attr("__contains__")(v).cast<bool>())
                filtered[v] = py::str("\n").attr("join")(py::make_tuple(filtered[v], reason));
            else
                filtered[v] = reason;
        }
    }
    py::str chosen = host::glosso_text("2023");
    for (py::handle v : in_model)
        if (!used.attr("__contains__")(v).cast<bool>()) used[v] = chosen;
}

// The usual least number of events per candidate variable of a logistic regression.
constexpr std::size_t kEventsPerVariable = 10;

// Why there is nothing to fit. When the training set holds fewer events than
// its candidate variables need, the filters judged noise, and that is the
// cause to name, with the weighted count beside the rows when weights are set.
std::string nothing_to_fit(py::handle self, const py::object& X, const py::object& y) {
    const std::size_t removed = py::len(self.attr("filtered_cols"));
    std::string text =
        host::glosso_format("1031", py::make_tuple(py::len(X), py::len(X.attr("columns")), removed)).cast<std::string>();
    // What each filter removed, and the data sets judged on too few events.
    std::string filters = py::module_::import("velka.Filter")
                              .attr("why_nothing_left")(self, host::measure_set(self, self.attr("datas")))
                              .cast<std::string>();
    if (!filters.empty()) filters.insert(0, "\n");
    py::object is_event = y.attr("__eq__")(self.attr("y_label")[py::str("event")]);
    const std::size_t events = is_event.attr("sum")().cast<std::size_t>();
    const std::size_t candidates = removed + py::len(X.attr("columns"));
    if (candidates == 0 || events >= kEventsPerVariable * candidates) return text + filters;
    py::object train_name = self.attr("train_data_name");
    py::object weight_col = self.attr("sample_weight_col");
    py::object weighted = py::str("");
    if (!weight_col.is_none()) {
        py::object weights = self.attr("datas")[kModelData][train_name][weight_col];
        py::object total = weights.attr("loc")[is_event].attr("sum")();
        weighted = host::glosso_format("1037", py::make_tuple(weight_col, py::str("{:g}").format(total)));
    }
    return text + " " +
           host::glosso_format("1036", py::make_tuple(train_name, events, weighted, kEventsPerVariable, candidates))
               .cast<std::string>() +
           filters;
}

void add_model_reasons(py::handle self, const py::object& clf) {
    add_model_reasons(self, py::list(clf.attr("del_reasons").attr("index")), clf.attr("in_vars"));
}

}  // namespace

void do_model(py::object self) {
    constexpr const char* suffix = "_model.pkl";
    switch (gate(self, kModelStep, "0128", "0024")) {
        case Branch::skip:
            return;
        case Branch::reload: {
            py::object clf = load_step(self, kModelStep, suffix);
            self.attr("clf") = clf;
            add_model_reasons(self, clf);
            return;
        }
        case Branch::run:
            break;
    }
    py::object train_name = self.attr("train_data_name");
    py::object train = self.attr("datas")[kModelData][train_name];
    py::object y = known_target(train, self.attr("y"));
    py::object X = at_rows(self.attr("woes")[kModelData][train_name], y.attr("index"));
    py::object fit_weight = py::none();
    py::object fit_weight_col = self.attr("fit_weight_col");
    if (!fit_weight_col.is_none())
        fit_weight = host::with_note([&] { return py::object(train[fit_weight_col]); },
                                     [&] { return host::glosso_format("1025", py::make_tuple(kModelData, fit_weight_col)); });

    py::object LogisticReg = py::module_::import("velka.Lumivar").attr("LogisticReg");
    X = without_filtered(self, X);
    // An empty table gives no model; refused here, before the regression
    // writes anything, rather than saved as a model every later step trips on.
    if (py::len(X.attr("columns")) == 0 || py::len(X) == 0) throw py::value_error(nothing_to_fit(self, X, y));
    Validation val = validation_set(self, y.attr("index"));

    // The regression takes its forced variables as a list; None means none.
    py::object lr = LogisticReg(
        "y_label"_a = self.attr("y_label"), "user_save_cols"_a = self.attr("user_save"),
        "user_set_cols"_a = self.attr("user_set"), "measure"_a = self.attr("measure_index"),
        "measure_frac"_a = self.attr("measure_frac"), "pvalue_max"_a = self.attr("pvalue_max"),
        "vif_max"_a = self.attr("vif_max"), "corr_max"_a = self.attr("corr_max"),
        "coef_sign"_a = self.attr("coef_sign"), "default_coef_sign"_a = self.attr("default_coef_sign"),
        "X_group_format"_a = self.attr("X_group_format"), "cnt_in_group"_a = self.attr("cnt_in_group"),
        "default_cnt_in_group"_a = self.attr("default_cnt_in_group"), "fea_cnt"_a = self.attr("fea_cnt"),
        "results_save"_a = step_path(self, kModelStep, "_reg_mstep.xlsx"));
    py::object clf = lr.attr("fit")(X, y, "sample_weight"_a = fit_weight, "X_val"_a = val.X, "y_val"_a = val.y,
                                    "sample_weight_val"_a = val.weight);
    if (clf.is_none())
        throw py::value_error(
            host::glosso_format("1181", py::make_tuple(py::len(X), py::len(X.attr("columns")))).cast<std::string>());
    // A model of no variable makes a card that scores every record alike.
    if (py::len(clf.attr("in_vars")) == 0)
        throw py::value_error(host::glosso_format("1182", py::int_(py::len(X.attr("columns")))).cast<std::string>());
    self.attr("clf") = clf;
    save_step(self, kModelStep, suffix, clf);
    add_model_reasons(self, clf);
}

}  // namespace velka::tessary
