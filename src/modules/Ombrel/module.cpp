#include <pybind11/pybind11.h>

#include "Ombrel/ombrel.hpp"

// Reject inference: its bindings of the other modules, its constants and the
// class CardRej. Loading it loads neither Tessary nor Lumivar's estimator
// classes into use; the steps that need them bind them when they run.
PYBIND11_MODULE(Ombrel, m) {
    m.doc() = "Reject inference: CardRej rebuilds the card on a synthetic training set of the accepted and the "
              "weighted rejected applicants, round after round, and keeps the round whose model moved least.";
    velka::ombrel::register_imports(m);
    velka::ombrel::register_constants(m);
    velka::ombrel::register_card_rej(m);
}
