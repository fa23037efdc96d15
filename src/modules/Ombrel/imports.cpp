// Names reject inference binds from other modules when it is loaded, in one
// list; the steps call them through the module, so there is one binding of
// each. A missing module or name fails the import.
#include <initializer_list>

#include "Ombrel/ombrel.hpp"

namespace velka::ombrel {

namespace {

// Each name is copied onto `m` under the spelling it has in `module`, so a name listed for two
// modules would keep the later one. The copy is taken once: rebinding a name in its source module
// afterwards does not reach the steps.
void bind_names(py::module_& m, const char* module, std::initializer_list<const char*> names) {
    py::module_ source = py::module_::import(module);
    for (const char* name : names) m.attr(name) = source.attr(name);
}

}  // namespace

// Once the module is loaded, Python's import hands back the same object, so a call costs a lookup,
// not a reload. An unknown name raises AttributeError in the step that asks for it.
py::object bound(const char* name) { return py::module_::import("velka.Ombrel").attr(name); }

void register_imports(py::module_& m) {
    m.attr("pd") = py::module_::import("pandas");
    m.attr("Config") = py::module_::import("velka.Config");
    bind_names(m, "configparser", {"ConfigParser", "ExtendedInterpolation"});
    m.attr("pickle") = py::module_::import("pickle");
    bind_names(m, "velka.Bins",
               {"OptBin", "OptBin_mp", "FreqBin", "FreqBin_mp", "get_bins_stats", "trans_woe_value",
                "trans_woe_value_mp", "repList", "MonoSuggest", "MonoSuggest_mp", "MonoSuggest_EventProba"});
    m.attr("os") = py::module_::import("os");
    bind_names(m, "velka.Cutter", {"cut_by_bins"});
    m.attr("np") = py::module_::import("numpy");
    bind_names(m, "velka.Filter", {"Filters", "user_save", "user_set", "user_del", "user_save_groups",
                                   "user_del_groups"});
    bind_names(m, "velka.Glosso", {"glosso"});
    m.attr("Lumivar") = py::module_::import("velka.Lumivar");
    bind_names(m, "velka.Dorvin", {"diff"});
    bind_names(m, "velka.Tool", {"load_all_files", "predict_proba"});
    m.attr("copy") = py::module_::import("copy");
    bind_names(m, "velka.Report", {"bfy_df_like_excel_one", "data_set_order"});
    // rej_path, save_rej and load_rej ask for these by string through bound(), so a name changed
    // here must change there too.
    bind_names(m, "velka._files",
               {"dump_step_file", "load_step_file", "step_file_path", "open_workbook", "check_card_fits_model"});
}

// Has to run before register_card_rej, which reads these attributes back from `m`. The three
// literals must stay equal to the keys do_load_datas writes into `datas`.
void register_constants(py::module_& m) {
    m.attr("MODEL_DATA") = kModelData;
    m.attr("PERF_DATA") = "perfData";
    m.attr("PSI_DATA") = "psiData";
    m.attr("OOT_DATA") = "ootData";
    m.attr("REJ_DATA") = kRejData;
    m.attr("SYN_DATA_NAME") = kSynDataName;
    m.attr("SYN_SAMPLE_WEIGHT_COL_DEFAULT") = kSynSampleWeightCol;
    m.attr("SYN_FIT_WEIGHT_COL_DEFAULT") = kSynFitWeightCol;
    m.attr("SYN_MEASURE_WEIGHT_COL_DEFAULT") = kSynMeasureWeightCol;
    m.attr("step") = kStep;
}

}  // namespace velka::ombrel
