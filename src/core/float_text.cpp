/*
 * Takes the shortest round-trip digits from std::to_chars, separates sign, digits and exponent,
 * and sets them out again by the interpreter's rules. Non-finite values return first, since the
 * split relies on an 'e' being present.
 */
#include "core/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace velka::core {

std::string float_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";

    // Shortest digits in scientific form: "d[.ddd]e[+-]x".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);

    std::string out;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        out.push_back('-');
        pos = 1;
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (std::size_t i = pos; i < e_pos; ++i)
        if (sci[i] != '.') digits.push_back(sci[i]);
    const int exp10 = std::atoi(sci.c_str() + e_pos + 1);

    if (exp10 >= -4 && exp10 < 16) {
        if (exp10 < 0) {
            out += "0.";
            // "1.5e-04" has digits "15" and exponent -4, so three zeros go in: 0.00015.
            out.append(static_cast<std::size_t>(-exp10 - 1), '0');
            out += digits;
        } else {
            const std::size_t int_len = static_cast<std::size_t>(exp10) + 1;
            // With exponent 3, four digits stand before the point: "15" is padded to 1500.0, while
            // "12345" is split into 1234.5. The ".0" marks a whole value as a float.
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, int_len);
                out.push_back('.');
                out.append(digits, int_len, std::string::npos);
            }
        }
        return out;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(exp10 < 0 ? '-' : '+');
    const int mag = std::abs(exp10);
    // The exponent has at least two digits, as in 1e-05 and 1e+16.
    if (mag < 10) out.push_back('0');
    out += std::to_string(mag);
    return out;
}

std::string int_text(std::int64_t value) { return std::to_string(value); }

}  // namespace velka::core
