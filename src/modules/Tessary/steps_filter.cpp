// Step 7, the variable filter. The Filter module judges the variables on
// their optimal bins, and what each filter removed is printed; the
// pre-filter's indicator values and reasons of step 3 are merged into its
// results (in place: the series and dictionaries are those Filters
// returned), then the user's forced deletions and keeps apply.
// The step file holds the four results as the user functions left them; the
// model step's reasons are added in memory on every run and reload.
#include "Tessary/tessary.hpp"
#include "host/workflow.hpp"

namespace velka::tessary {

namespace {

// Pre-filter values of the variables the main run did not evaluate are
// appended to its series; a variable both evaluated keeps the main value.
void merge_indices(py::object indices, const py::object& fore_indices) {
    for (auto [indicator, fore_series] : py::dict(fore_indices)) {
        py::object series = indices[indicator];
        for (py::handle v : fore_series.attr("index")) {
            if (series.attr("index").attr("__contains__")(v).cast<bool>()) continue;
            series.attr("loc")[v] = fore_series[v];
        }
    }
}

// A variable removed by both runs keeps the pre-filter reason first.
void merge_reasons(py::object filtered, const py::object& fore_filtered) {
    for (auto [v, fore_reason] : py::dict(fore_filtered)) {
        if (!filtered.attr("__contains__")(v).cast<bool>()) {
            filtered[v] = fore_reason;
            continue;
        }
        filtered[v] = py::str("\n").attr("join")(py::make_tuple(fore_reason, filtered[v]));
    }
}

}  // namespace

void do_filter(py::object self) {
    constexpr const char* suffix = "_filter.pkl";
    switch (gate(self, kFilterStep, "0127", "0021")) {
        case Branch::skip:
            return;
        case Branch::reload: {
            py::tuple saved = load_step(self, kFilterStep, suffix);
            self.attr("col_indices") = saved[0];
            self.attr("filtered_cols") = saved[1];
            self.attr("filters_middle_data") = saved[2];
            self.attr("used_cols") = saved[3];
            return;
        }
        case Branch::run:
            break;
    }
    const bool fore = has_entries(self.attr("fore_filters"));
    py::object result = bound("Filters")(self);
    host::report_filter_counts(result, false);
    self.attr("col_indices") = result.attr("col_indices");
    if (fore) merge_indices(self.attr("col_indices"), self.attr("fore_col_indices"));
    self.attr("filtered_cols") = result.attr("filtered_cols");
    if (fore) merge_reasons(self.attr("filtered_cols"), self.attr("fore_filtered_cols"));
    self.attr("filters_middle_data") = result.attr("filters_middle_data");

    bound("user_del")(self);
    self.attr("used_cols") = py::dict();
    for (const char* keep : {"user_save", "user_set", "user_del_groups", "user_save_groups"}) bound(keep)(self);

    save_step(self, kFilterStep, suffix,
              py::make_tuple(self.attr("col_indices"), self.attr("filtered_cols"), self.attr("filters_middle_data"),
                             self.attr("used_cols")));
}

}  // namespace velka::tessary
