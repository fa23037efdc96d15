// The data uses, step numbers and synthetic-set names, as module constants.
// The class repeats them (register_flow) as separate copies: the steps read
// the numbers compiled in here, so changing a class attribute changes nothing.
#include "Tessary/tessary.hpp"

namespace velka::tessary {

void register_constants(py::module_& m) {
    m.attr("MODEL_DATA") = kModelData;
    m.attr("PERFORMANCE_DATA") = "perfData";
    m.attr("PSI_DATA") = "psiData";
    m.attr("OOT_DATA") = "ootData";
    m.attr("REJECT_MODEL_DATA") = "rejData";
    m.attr("LOAD_DATAS_STEP") = kLoadDatasStep;
    m.attr("FREQ_BINS_STEP") = kFreqBinsStep;
    m.attr("FORE_FILTER_STEP") = kForeFilterStep;
    m.attr("MONO_SUGGEST_STEP") = kMonoSuggestStep;
    m.attr("OPT_BINS_STEP") = kOptBinsStep;
    m.attr("WOE_STEP") = kWoeStep;
    m.attr("FILTER_STEP") = kFilterStep;
    m.attr("MODEL_STEP") = kModelStep;
    m.attr("CARD_STEP") = kCardStep;
    m.attr("REPORT_STEP") = kReportStep;
    m.attr("REJECT_STEP") = kRejectStep;
    m.attr("SYN_DATA_NAME") = kSynDataName;
    m.attr("SYN_SAMPLE_WEIGHT_COL_DEFAULT") = kSynSampleWeightCol;
    m.attr("SYN_FIT_WEIGHT_COL_DEFAULT") = kSynFitWeightCol;
    m.attr("SYN_MEASURE_WEIGHT_COL_DEFAULT") = kSynMeasureWeightCol;
}

}  // namespace velka::tessary
