#pragma once
// The text of bin labels, read without the interpreter. A label's first
// character names its kind: "[" or "(" an interval such as "[1.0,4.0)",
// "{" a special-value set, "<" a category bin. Interval bounds sit between
// the first character and the first ",", and between that "," and the last
// character. Labels are matched as exact texts, so nothing here rewrites a
// label beyond the one bound a caller replaces.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velka::core {

// A label that cannot be read the way its kind demands (ValueError in Python).
struct LabelError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Sort keys of both kinds in one list cannot be ordered (TypeError in Python).
struct MixedKeysError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The text without surrounding blanks, as the label readers look at it.
std::string_view strip_blanks(std::string_view text);

// True when the stripped label opens with "[" or "("; LabelError when it is empty.
bool is_interval_label(std::string_view label);

// The bound texts of an interval, split at the first ","; LabelError without one.
std::string_view first_bound_text(std::string_view label);
std::string_view second_bound_text(std::string_view label);

// A bound text read as a number; LabelError naming the label when it is not one.
double read_bound(std::string_view bound, std::string_view label);

struct IntervalText {
    char opener;
    char closer;
    double first;
    double second;
};

// Opener, closer and both bounds of a label taken as it stands (no stripping).
IntervalText read_interval(std::string_view label);

// True (second bound above the first) or false for an interval label, nothing
// for a label of another kind; the label is stripped first. Bounds written as
// whole numbers compare exactly, whatever their size.
std::optional<bool> interval_ascending(std::string_view label);

// True when a bound is written as a whole number: an optional sign and digits.
bool is_integer_text(std::string_view bound);
// -1, 0 or 1 as whole number a is below, equal to or above b (both is_integer_text).
int compare_integer_texts(std::string_view a, std::string_view b);

// The sort key of one label: the first bound of an interval or the first
// category, as a number when it reads as one; +inf for every other label.
using SortKey = std::variant<double, std::string>;
SortKey label_sort_key(std::string_view label);

// What one member contributes to the key of a combine bin: the first bound
// of an interval opened with "[", when it reads as a number.
std::optional<double> combine_member_bound(std::string_view member);

// Positions in a stable order by key, largest first when `descending`;
// equal keys keep their order either way. MixedKeysError for numbers beside texts.
std::vector<std::size_t> stable_key_order(const std::vector<SortKey>& keys, bool descending);

// The label with its first (second) bound replaced; brackets and the other
// bound stay character for character.
std::string with_first_bound(std::string_view label, std::string_view bound);
std::string with_second_bound(std::string_view label, std::string_view bound);

}  // namespace velka::core
