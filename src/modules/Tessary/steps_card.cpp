// Step 9, the card: `make_card` on the fitted model and the training set's
// optimal-bins statistics, so the workflow's card and a card made by hand
// from the same inputs are one and the same computation. The card is kept
// only once it is whole, and a reloaded card must fit the model it scores with.
#include "Tessary/tessary.hpp"

namespace velka::tessary {

void do_card(py::object self) {
    constexpr const char* suffix = "_card.pkl";
    switch (gate(self, kCardStep, "0129", "0031")) {
        case Branch::skip:
            return;
        case Branch::reload: {
            py::object card = load_step(self, kCardStep, suffix);
            bound("check_card_fits_model")(card, self.attr("clf"), step_path(self, kCardStep, suffix),
                                           step_path(self, kModelStep, "_model.pkl"),
                                           "Make the card again from this model: start(start_step=9).");
            self.attr("card") = card;
            return;
        }
        case Branch::run:
            break;
    }
    py::object train_stats = self.attr("optbins_stat")[kModelData][self.attr("train_data_name")];
    py::object card = bound("make_card")(self.attr("base_points"), self.attr("base_event_rate"), self.attr("pdo"),
                                         self.attr("clf"), train_stats);
    self.attr("card") = card;
    save_step(self, kCardStep, suffix, card);
}

}  // namespace velka::tessary
