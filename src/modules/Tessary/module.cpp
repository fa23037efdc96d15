#include <pybind11/pybind11.h>

#include "Tessary/scoring.hpp"
#include "Tessary/tessary.hpp"

namespace py = pybind11;

// The workflow module: its bindings of the other modules, its constants, the
// class CardFlow, and the card with its scoring. Loading it loads neither
// Lumivar nor Ombrel.
PYBIND11_MODULE(Tessary, m) {
    m.doc() = "The CardFlow workflow (settings from an instruction file, steps run, reloaded or skipped, step "
              "files and workbooks in the work space) and the score card: making a card from a model and bins "
              "statistics, and scoring with it.";

    velka::tessary::register_imports(m);
    velka::tessary::register_constants(m);
    velka::tessary::register_flow(m);
    velka::tessary::register_card(m);
    velka::tessary::register_scoring(m);
    velka::tessary::register_maintenance(m);
}
