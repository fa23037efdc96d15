// Names the workflow binds from other modules when it is loaded, in one
// list; the steps call them through the module, so there is one binding of
// each. A missing module or name fails the import.
#include <initializer_list>

#include "Tessary/tessary.hpp"

namespace velka::tessary {

namespace {

void bind_names(py::module_& m, const char* module, std::initializer_list<const char*> names) {
    py::module_ source = py::module_::import(module);
    for (const char* name : names) m.attr(name) = source.attr(name);
}

}  // namespace

void register_imports(py::module_& m) {
    m.attr("pd") = py::module_::import("pandas");
    m.attr("Config") = py::module_::import("velka.Config");
    bind_names(m, "configparser", {"ConfigParser", "ExtendedInterpolation"});
    m.attr("pickle") = py::module_::import("pickle");
    bind_names(m, "velka.Bins",
               {"OptBin", "OptBin_mp", "FreqBin", "FreqBin_mp", "get_bins_stats", "trans_woe_value",
                "trans_woe_value_mp", "is_cate_bins", "repList", "MonoSuggest", "MonoSuggest_mp",
                "MonoSuggest_EventProba"});
    bind_names(m, "velka.Category", {"cate_to_cateBin"});
    m.attr("os") = py::module_::import("os");
    bind_names(m, "velka.Cutter", {"cut_by_bins"});
    m.attr("np") = py::module_::import("numpy");
    bind_names(m, "velka.Tool", {"load_all_files", "get_decimals"});
    bind_names(m, "velka.Filter", {"Filters", "user_save", "user_set", "user_del", "user_save_groups",
                                   "user_del_groups"});
    bind_names(m, "velka.Glosso", {"glosso"});
    m.attr("copy") = py::module_::import("copy");
    bind_names(m, "velka", {"__version__"});
    bind_names(m, "velka.Report", {"merge_desc", "bfy_df_like_excel_one"});
    // the report step's writers
    bind_names(m, "velka.Report", {"write_y_stat", "write_feature_select", "write_card", "write_performance", "write_reg"});
    bind_names(m, "velka._files", {"dump_step_file", "load_step_file", "require_step_file", "step_file_path",
                                   "open_workbook", "check_card_fits_model"});
    bind_names(m, "velka._record", {"save_step_file", "read_step_file", "check_start", "begin_call",
                                    "call_replaces", "end_call", "abandon_call"});
}

}  // namespace velka::tessary
