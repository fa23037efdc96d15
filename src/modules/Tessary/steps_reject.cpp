// Step 11, the hand-over to reject inference: the workflow's model, its
// training set's optimal-bins statistics and its data sets (all three by
// reference) and its saved settings go to a new CardRej, kept as `dorvin`,
// which then runs its rounds or reloads an earlier run's results. Ombrel is
// imported here, at call time, so loading the workflow never loads it.
#include "Tessary/tessary.hpp"

namespace velka::tessary {

void do_reject(py::object self) {
    py::object card_rej = py::module_::import("velka.Ombrel").attr("CardRej");
    if (!(py::object(self.attr("end_step")) < py::int_(kRejectStep))) bound("Config").attr("check_reject")(self);
    const Branch branch = gate(self, kRejectStep, "0164", "0165");
    if (branch == Branch::skip) return;
    py::object clf = self.attr("clf");
    py::object train_stats = self.attr("optbins_stat")[kModelData][self.attr("train_data_name")];
    py::object datas = self.attr("datas");
    py::dict insts(self.attr("insts"));
    py::object rej = card_rej(clf, train_stats, datas, **insts);
    self.attr("dorvin") = rej;
    if (branch == Branch::reload)
        rej.attr("load")();
    else
        rej.attr("start")();
}

}  // namespace velka::tessary
