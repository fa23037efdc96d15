#pragma once
// What the topic files of module Category offer each other natively, and the
// category-bin matcher that labels whole columns in one pass.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velka::category {

namespace py = pybind11;

// encode.cpp: the pair (coded series, encoder).
py::tuple cate_to_num(py::object dat, py::object is_order, py::object spec_value, py::object wild,
                      py::object no_wild_treat, py::object order_list, py::object letter_asc, py::object y,
                      py::object y_label, py::object weight, py::object unorder_combine_thv, py::object prob_asc);

// cate_bins.cpp: the category form of a numeric label (text) or of a list of labels.
py::object num_interval_to_cate_bin(py::object encoder, py::object numer_interval);

// A parsed bins list of one categorical variable. Building it never fails on a
// bad element: a walk over the list only fails when it reaches one, so the
// failure is kept and raised by `bin_of` exactly when the walk would reach it.
class CategoryBins {
public:
    explicit CategoryBins(py::handle cate_bins);

    // The element of the list that holds x (a combine bin whole), else the
    // first element listing `wild`, else None. Raises TypeError at a bad element.
    py::object bin_of(py::handle x, py::handle wild) const;

    // True while the list still holds the very objects it was parsed from;
    // texts are immutable, so then the parse is still right.
    bool same_as(py::handle cate_bins) const;

    const py::object& source() const { return source_; }

private:
    // (element, member) in walk order; the walk meets smaller positions first.
    using Position = std::pair<std::size_t, std::size_t>;
    static constexpr Position nowhere{std::numeric_limits<std::size_t>::max(), 0};

    void index_label(const py::handle& label, Position at);
    void index_special_members(const py::str& label, Position at);
    Position first_position(const std::string& member) const;

    py::object source_;                                  // the list, kept alive for `same_as`
    std::vector<py::object> elements_;                    // what `bin_of` returns
    std::vector<std::vector<py::object>> members_;        // list members, compared by identity
    std::unordered_map<std::string, Position> first_of_;  // member text -> first position
    Position first_none_ = nowhere;                       // first member standing for missing values
    Position first_bad_ = nowhere;                        // first element or member that is not a text
    std::string bad_message_;
};

// The parse of a bins list, from a small cache keyed by the list and checked
// against its contents, so per-value callers do not parse the list again.
std::shared_ptr<const CategoryBins> category_bins(py::handle cate_bins);

// cate_to_cateBin: the bin of one value; errors gain the catalogue note "1153".
py::object cate_to_cate_bin(py::handle x, py::handle cate_bins, py::handle wild);

// The bin of every value, in order, with cate_to_cateBin's rules and note.
py::list cate_bins_of(py::handle values, py::handle cate_bins, py::handle wild);

void register_encode(py::module_& m);
void register_cate_bins(py::module_& m);

}  // namespace velka::category
