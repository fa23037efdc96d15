// The two variable filters of a round, both judging the synthetic set alone:
// the pre-filter on the frequency bins, whose dropped variables skip the
// suggestion and the optimal binning, and the main filter on the optimal
// bins, whose dropped variables stay out of the model. The main filter's
// results take in the pre-filter's, and the user's keeps and deletions come
// last. The comparisons across data sets (IV variation, PSI) have no place on
// a set that exists only for this run, so they are dropped from the settings.
#include <string>

#include "Ombrel/ombrel.hpp"
#include "host/catalogue.hpp"
#include "host/notes.hpp"
#include "host/workflow.hpp"

namespace velka::ombrel {

namespace {

using namespace pybind11::literals;

// The object's own data-set choice per filter; None (nothing configured) starts an empty one.
py::object filter_data_names(py::handle self) {
    if (py::object(self.attr("filter_data_names")).is_none()) self.attr("filter_data_names") = py::dict();
    return self.attr("filter_data_names");
}

// The filter lines name the synthetic set as the report does.
py::object shown_names() {
    return py::cpp_function([](const py::object& text) { return shown(text); });
}

py::list only_syn() {
    py::list one;
    one.append(kSynDataName);
    return one;
}

}  // namespace

void do_fore_filter(py::object self) {
    py::object fore_filters = self.attr("fore_filters");
    if (!has_entries(fore_filters)) {
        self.attr("fore_col_indices") = py::none();
        self.attr("fore_filtered_cols") = py::none();
        return;
    }
    host::with_note(
        [&] {
            py::object data_names = filter_data_names(self);
            for (py::handle name : fore_filters) {
                bool known = false;
                for (const char* allowed : {"big_homogeneity", "small_iv", "big_miss"})
                    known = known || (py::isinstance<py::str>(name) && name.cast<std::string>() == allowed);
                if (!known)
                    throw py::value_error(host::glosso_format("1009", py::reinterpret_borrow<py::object>(name)));
                data_names[name] = only_syn();
            }
            py::object result = bound("Filters")(self, true, true);
            host::report_filter_counts(result, true, shown_names());
            py::object indices = result.attr("col_indices");
            py::object filtered = result.attr("filtered_cols");
            self.attr("fore_col_indices") = indices;
            self.attr("fore_filtered_cols") = filtered;
        },
        [] { return host::glosso_text("1010"); });
}

void do_filter(py::object self) {
    if (py::object(self.attr("filters")).is_none()) self.attr("filters") = py::dict();
    py::object filters = self.attr("filters");
    py::object data_names = filter_data_names(self);
    for (const char* across : {"big_ivCoV", "big_psi"}) {
        if (filters.attr("__contains__")(across).cast<bool>()) filters.attr("pop")(across);
        if (data_names.attr("__contains__")(across).cast<bool>()) data_names.attr("pop")(across);
    }
    for (py::handle name : filters) data_names[name] = only_syn();

    py::object result = bound("Filters")(self, false, true);
    host::report_filter_counts(result, false, shown_names());
    py::object col_indices = result.attr("col_indices");
    self.attr("col_indices") = col_indices;
    const bool fore = has_entries(self.attr("fore_filters"));
    // Variables the main run never judged keep their pre-filter values.
    if (fore)
        for (auto [indicator, series] : py::dict(self.attr("fore_col_indices"))) {
            py::object main = col_indices[indicator];
            for (py::handle item : series.attr("items")()) {
                py::object v = item[py::int_(0)];
                if (!main.attr("index").attr("__contains__")(v).cast<bool>())
                    main.attr("loc")[v] = item[py::int_(1)];
            }
        }
    py::object filtered = result.attr("filtered_cols");
    self.attr("filtered_cols") = filtered;
    if (fore)
        for (auto [v, reason] : py::dict(self.attr("fore_filtered_cols"))) {
            if (filtered.attr("__contains__")(v).cast<bool>())
                filtered[v] = py::str("{}\n{}").format(reason, filtered[v]);
            else
                filtered[v] = reason;
        }
    self.attr("filters_middle_data") = result.attr("filters_middle_data");

    bound("user_del")(self);
    self.attr("used_cols") = py::dict();
    bound("user_save")(self);
    for (const char* user : {"user_set", "user_del_groups", "user_save_groups"}) bound(user)(self, "is_rej"_a = true);
}

}  // namespace velka::ombrel
