// Saving the results of a run in the work space and reading them back.
//
// `do_dump` takes every value before it writes anything, so a result the
// object does not hold fails before any file changes; each file is then
// written whole (temporary file, rename). `load` reads and checks every file
// before it sets any attribute, so a missing or damaged file, or a card that
// does not fit the model, leaves the object as it was; it reads the card and
// the scores too, which their own steps saved, so a reloaded run holds what a
// finished one does.
#include <array>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Ombrel/ombrel.hpp"

namespace velka::ombrel {

namespace {

struct SavedFile {
    const char* suffix;
    std::vector<const char*> attrs;  // one: the value alone; more: a tuple in this order
};

// In the order they are written and read; the synthetic set comes last, from datas.
const std::array<SavedFile, 7> kSaved{{
    {"_freqbins.pkl", {"train_freqbins", "freqbins_stat"}},
    {"_fore_filter.pkl", {"fore_col_indices", "fore_filtered_cols"}},
    {"_mono_suggest.pkl", {"mono_suggests", "mono_suggests_eventproba"}},
    {"_optbins.pkl", {"train_optbins", "optbins_stat"}},
    {"_woe.pkl", {"woes"}},
    {"_filter.pkl", {"col_indices", "filtered_cols", "filters_middle_data", "used_cols"}},
    {"_model.pkl", {"clf"}},
}};
// Saved by the card and report steps, read back with the rest.
const std::array<SavedFile, 2> kSavedBySteps{{
    {"_card.pkl", {"card"}},
    {"_preds.pkl", {"preds"}},
}};
constexpr const char* kSynSuffix = "_syn_data.pkl";

py::object fetch(py::handle self, const SavedFile& file) {
    if (file.attrs.size() == 1) return self.attr(file.attrs[0]);
    py::tuple values(file.attrs.size());
    for (std::size_t k = 0; k < file.attrs.size(); ++k) values[k] = self.attr(file.attrs[k]);
    return values;
}

[[noreturn]] void wrong_layout(py::handle self, const char* suffix, std::size_t expected) {
    throw py::value_error("the reject-inference file " + py::str(rej_path(self, suffix)).cast<std::string>() +
                          " does not hold a tuple of " + std::to_string(expected) + " results");
}

}  // namespace

void do_dump(py::object self) {
    py::object freqbins_stat = self.attr("freqbins_stat");
    py::object optbins_stat = self.attr("optbins_stat");
    std::vector<py::object> values;
    for (const SavedFile& file : kSaved) values.push_back(fetch(self, file));
    py::object syn = self.attr("datas")[kRejData][kSynDataName];

    self.attr("write_bins_stat")(rej_path(self, "_freqbins.xlsx"), freqbins_stat);
    self.attr("write_bins_stat")(rej_path(self, "_optbins.xlsx"), optbins_stat);
    for (std::size_t k = 0; k < kSaved.size(); ++k) save_rej(self, kSaved[k].suffix, values[k]);
    save_rej(self, kSynSuffix, syn);
}

void load(py::object self) {
    std::vector<const SavedFile*> files;
    for (const SavedFile& file : kSaved) files.push_back(&file);
    for (const SavedFile& file : kSavedBySteps) files.push_back(&file);
    std::vector<py::object> values;
    for (const SavedFile* file : files) {
        py::object value = load_rej(self, file->suffix);
        const std::size_t n = file->attrs.size();
        if (n > 1 && !(py::isinstance<py::tuple>(value) && py::len(value) == n)) wrong_layout(self, file->suffix, n);
        values.push_back(value);
    }
    py::object syn = load_rej(self, kSynSuffix);
    auto read = [&](const std::string& suffix) {
        for (std::size_t k = 0; k < files.size(); ++k)
            if (files[k]->suffix == suffix) return values[k];
        throw std::logic_error("no saved file " + suffix);
    };
    bound("check_card_fits_model")(read("_card.pkl"), read("_model.pkl"), rej_path(self, "_card.pkl"),
                                   rej_path(self, "_model.pkl"),
                                   "Run reject inference again (CardRej.start, or step 11 of CardFlow.start).");

    for (std::size_t k = 0; k < files.size(); ++k) {
        const SavedFile& file = *files[k];
        if (file.attrs.size() == 1) {
            py::setattr(self, file.attrs[0], values[k]);
            continue;
        }
        for (std::size_t j = 0; j < file.attrs.size(); ++j) py::setattr(self, file.attrs[j], values[k][py::int_(j)]);
    }
    py::dict attrs = self.attr("__dict__");
    if (!attrs.contains("datas")) self.attr("datas") = py::dict();
    py::object datas = self.attr("datas");
    if (!datas.attr("__contains__")(kRejData).cast<bool>()) datas[kRejData] = py::dict();
    datas[kRejData][kSynDataName] = syn;
}

}  // namespace velka::ombrel
