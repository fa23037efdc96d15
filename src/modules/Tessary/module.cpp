#include <pybind11/pybind11.h>

#include "Tessary/scoring.hpp"

namespace py = pybind11;

PYBIND11_MODULE(Tessary, m) {
    m.doc() = "The score card: making a card from a model and bins statistics, and scoring with it.";

    velka::tessary::register_card(m);
    velka::tessary::register_scoring(m);
}
