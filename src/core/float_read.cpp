/*
 * Strips blanks and a sign, tries the word forms, then splits a number into whole, fraction and
 * exponent digits and rebuilds it as plain text for std::from_chars. An index shared with
 * digit_part moves through the text once, so the parts are read in written order and the index
 * must finish at the end of the text. When from_chars reports a value out of range, the decimal
 * exponent alone decides the result.
 */
#include "core/float_read.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace velka::core {

namespace {

// 0x1c to 0x1f are the ASCII separators, which Python strips as whitespace too. The unsigned type
// keeps bytes from 0x80 up positive, so they fail each test.
bool is_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool same_word(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

// Digits with single underscores between them, as float() allows; appends
// the digits to `out` and returns how many were read (0: none, or a bad "_").
std::size_t digit_part(std::string_view s, std::size_t& i, std::string& out) {
    std::size_t count = 0;
    while (i < s.size()) {
        if (is_digit(s[i])) {
            out.push_back(s[i++]);
            ++count;
        } else if (s[i] == '_' && count > 0 && i + 1 < s.size() && is_digit(s[i + 1])) {
            // An underscore is skipped only between two digits: "1_000" gives 1000, while "1__0"
            // stops at the first underscore and read_float refuses the leftover text.
            ++i;
        } else {
            break;
        }
    }
    return count;
}

}  // namespace

std::optional<double> read_float(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_blank(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && is_blank(static_cast<unsigned char>(text[e - 1]))) --e;
    std::string_view s = text.substr(b, e - b);
    if (s.empty()) return std::nullopt;

    bool negative = false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    const std::string_view word = s.substr(i);
    if (same_word(word, "inf") || same_word(word, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (same_word(word, "nan")) return std::numeric_limits<double>::quiet_NaN();

    std::string whole, fraction, exponent;
    const std::size_t whole_digits = digit_part(s, i, whole);
    std::size_t fraction_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        fraction_digits = digit_part(s, i, fraction);
    }
    // One side of the point may be empty, so "5." and ".5" pass, while "." or a lone sign is
    // refused.
    if (whole_digits + fraction_digits == 0) return std::nullopt;
    bool exponent_negative = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
        if (digit_part(s, i, exponent) == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;

    std::string clean;
    clean.reserve(whole.size() + fraction.size() + exponent.size() + 4);
    if (negative) clean.push_back('-');
    clean += whole.empty() ? "0" : whole;
    if (!fraction.empty()) clean += "." + fraction;
    if (!exponent.empty()) {
        clean.push_back('e');
        if (exponent_negative) clean.push_back('-');
        clean += exponent;
    }
    double value = 0.0;
    const auto res = std::from_chars(clean.data(), clean.data() + clean.size(), value, std::chars_format::general);
    if (res.ec == std::errc() && res.ptr == clean.data() + clean.size()) return value;
    if (res.ec != std::errc::result_out_of_range) return std::nullopt;

    // Beyond the doubles: float() gives an infinity or a zero, by the decimal
    // exponent of the leading digit.
    long long lead = 0;
    // lead is the power of ten of the first non-zero digit: 3 for "1234", -3 for "0.001".
    const std::size_t nonzero = whole.find_first_not_of('0');
    if (nonzero != std::string::npos) {
        lead = static_cast<long long>(whole.size() - nonzero) - 1;
    } else {
        const std::size_t f = fraction.find_first_not_of('0');
        lead = -static_cast<long long>(f) - 1;  // a zero mantissa never overflows
    }
    long long exp10 = 0;
    for (char c : exponent) {
        exp10 = exp10 * 10 + (c - '0');
        // Stops before a long run of exponent digits can overflow the integer; only the sign of
        // lead + exp10 is used.
        if (exp10 > 1'000'000'000) break;
    }
    if (exponent_negative) exp10 = -exp10;
    // "1e400" gives 400 and so infinity, "1e-400" gives -400 and so 0.0; with a minus sign the
    // latter becomes -0.0.
    const double magnitude = lead + exp10 > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

}  // namespace velka::core
