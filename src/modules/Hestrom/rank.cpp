// Candidates whose design is singular with the fit weights (a column 0 on
// every row, a copy of a model variable or its negation, a combination of
// them) stay out of the model. The library's GLM with weights, and its least
// squares, give numbers for such a design, and the native solver declines
// it; so the test comes before either fit (host/design_rank.hpp), and both
// ways of fitting a candidate leave out the same ones.
#include "Hestrom/hestrom.hpp"

namespace velka::hestrom {

void build_rank_cache(const py::object& self) {
    native(self).rank = std::make_unique<host::TableRank>(self.attr("X"), self.attr("fit_weight"));
}

void clear_rank_cache(const py::object& self) { native(self).rank.reset(); }

bool cannot_enter(const py::object& self, const py::list& in_vars) {
    const auto& rank = native(self).rank;
    if (rank) return !rank->dependent(in_vars).is_none();
    return !host::TableRank(self.attr("X")[in_vars], self.attr("fit_weight")).dependent().is_none();
}

}  // namespace velka::hestrom
