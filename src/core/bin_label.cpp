/*
 * Splits bin labels at their first comma into views of the caller's text, reads the bounds as
 * numbers, and builds sort keys and edited labels from the pieces. The slicing counts characters
 * from both ends of the label, so surrounding blanks must be gone first: interval_ascending,
 * label_sort_key and combine_member_bound strip for themselves, while read_interval and the two
 * bound replacers take the text as given. The keys from label_sort_key have the type that
 * stable_key_order turns into positions.
 */
#include "core/bin_label.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

#include "core/float_read.hpp"

namespace velka::core {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::size_t comma_of(std::string_view label) {
    const std::size_t comma = label.find(',');
    if (comma == std::string_view::npos)
        throw LabelError("interval label " + quoted(label) + " has no ',' between its bounds");
    return comma;
}

// Number when the text reads as one, else the text itself.
SortKey number_or_text(std::string_view text) {
    if (auto v = read_float(text)) return *v;
    return std::string(text);
}

}  // namespace

std::string_view strip_blanks(std::string_view text) {
    // The ASCII blanks of Python's str.strip, which include 0x1c to 0x1f; std::isspace in the "C"
    // locale leaves those out.
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); };
    std::size_t b = 0, e = text.size();
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

bool is_interval_label(std::string_view label) {
    const std::string_view s = strip_blanks(label);
    if (s.empty()) throw LabelError("a bin label is empty");
    return s.front() == '[' || s.front() == '(';
}

std::string_view first_bound_text(std::string_view label) {
    const std::size_t comma = comma_of(label);
    // With the comma at 0, comma - 1 would wrap round and the slice would run to the end of the
    // label.
    return comma == 0 ? std::string_view() : label.substr(1, comma - 1);
}

std::string_view second_bound_text(std::string_view label) {
    const std::size_t comma = comma_of(label);
    // A label such as "[1," has nothing between the "," and its last character.
    if (comma + 1 >= label.size()) return {};
    // For "[1.0,4.0)" the size is 9 and the comma at 4, so 3 characters from place 5 give "4.0".
    return label.substr(comma + 1, label.size() - comma - 2);
}

double read_bound(std::string_view bound, std::string_view label) {
    if (auto v = read_float(bound)) return *v;
    throw LabelError("bound " + quoted(bound) + " of bin label " + quoted(label) + " is not a number");
}

IntervalText read_interval(std::string_view label) {
    const std::string_view first = first_bound_text(label);
    const std::string_view second = second_bound_text(label);
    // front() and back() need a non-empty label; the bound readers above have already thrown for
    // one without a comma.
    return {label.front(), label.back(), read_bound(first, label), read_bound(second, label)};
}

std::optional<bool> interval_ascending(std::string_view label) {
    if (!is_interval_label(label)) return std::nullopt;
    const std::string_view s = strip_blanks(label);
    const std::string_view first_text = first_bound_text(s), second_text = second_bound_text(s);
    const double first = read_bound(first_text, s);
    const double second = read_bound(second_text, s);
    // Doubles cannot tell 9007199254740992 from 9007199254740993, so whole numbers are compared by
    // their digits. Both bounds were read first, so one that is not a number has thrown by now.
    if (is_integer_text(first_text) && is_integer_text(second_text))
        return compare_integer_texts(second_text, first_text) > 0;
    return second > first;
}

bool is_integer_text(std::string_view bound) {
    if (!bound.empty() && (bound.front() == '+' || bound.front() == '-')) bound.remove_prefix(1);
    return !bound.empty() && std::all_of(bound.begin(), bound.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int compare_integer_texts(std::string_view a, std::string_view b) {
    auto split = [](std::string_view t) {
        const bool negative = !t.empty() && t.front() == '-';
        if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
        while (t.size() > 1 && t.front() == '0') t.remove_prefix(1);
        // Zero carries no sign, so "-0" equals "0"; "-007" becomes negative with digits "7".
        return std::pair{negative && t != "0", t};
    };
    const auto [neg_a, digits_a] = split(a);
    const auto [neg_b, digits_b] = split(b);
    if (neg_a != neg_b) return neg_a ? -1 : 1;
    // Without leading zeros the longer number is the larger, and at equal length character order
    // is numeric order. For -12 against -7 the magnitude is 1, negated below to -1.
    int magnitude = digits_a.size() != digits_b.size() ? (digits_a.size() < digits_b.size() ? -1 : 1)
                                                       : digits_a.compare(digits_b);
    magnitude = magnitude < 0 ? -1 : (magnitude > 0 ? 1 : 0);
    return neg_a ? -magnitude : magnitude;
}

SortKey label_sort_key(std::string_view label) {
    const std::string_view s = strip_blanks(label);
    // Infinity is a number key, so such a label sorts after finite bounds but cannot stand beside
    // category keys that are texts.
    if (s.empty() || (s.front() != '[' && s.front() != '<')) return kInf;
    const std::size_t comma = s.find(',');
    if (comma != std::string_view::npos) return number_or_text(s.substr(1, comma - 1));
    return number_or_text(s.size() < 2 ? std::string_view() : s.substr(1, s.size() - 2));
}

std::optional<double> combine_member_bound(std::string_view member) {
    const std::string_view s = strip_blanks(member);
    if (s.empty() || s.front() != '[') return std::nullopt;
    // Still throws LabelError when a member opened with "[" has no comma.
    return read_float(first_bound_text(s));
}

std::vector<std::size_t> stable_key_order(const std::vector<SortKey>& keys, bool descending) {
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (keys.size() < 2) return order;
    // A variant compares its alternative's index first, so mixed keys would sort silently without
    // this check.
    const bool numbers = std::holds_alternative<double>(keys.front());
    for (const auto& k : keys)
        if (std::holds_alternative<double>(k) != numbers)
            throw MixedKeysError("bins cannot be ordered: their sort keys mix numbers and texts "
                                 "(such as category bins beside intervals or special bins)");
    // Plain "<" as the interpreter's sort uses it, so nan keys behave alike.
    auto less = [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; };
    // Swapping the arguments, not reversing the result, keeps ties in place: keys 2, 5, 5 give 1,
    // 2, 0.
    if (descending)
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return less(b, a); });
    else
        std::stable_sort(order.begin(), order.end(), less);
    return order;
}

std::string with_first_bound(std::string_view label, std::string_view bound) {
    const std::size_t comma = comma_of(label);
    std::string out;
    out.reserve(label.size() + bound.size());
    out.push_back(label.front());
    out += bound;
    // The tail starts at the comma itself: "[1.0,4.0)" with bound "2" becomes "[2,4.0)".
    out += label.substr(comma);
    return out;
}

std::string with_second_bound(std::string_view label, std::string_view bound) {
    const std::size_t comma = comma_of(label);
    std::string out(label.substr(0, comma + 1));
    out += bound;
    out.push_back(label.back());
    return out;
}

}  // namespace velka::core
