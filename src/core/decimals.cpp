#include "core/decimals.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace velka::core {

namespace {

// numpy's power_of_ten: an exact table to 1e8, then repeated products.
double numpy_power_of_ten(int n) {
    static constexpr double table[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    if (n < 9) return table[n];
    double r = 1e9;
    while (n-- > 9) r *= 10.0;
    return r;
}

// The interpreter turns the whole number 10**k into the nearest double; the
// decimal reader rounds correctly as well.
double whole_power_of_ten(int k) {
    constexpr int kLast = std::numeric_limits<double>::max_exponent10;
    static const std::array<double, kLast + 1> table = [] {
        std::array<double, kLast + 1> t{};
        for (int i = 0; i <= kLast; ++i) {
            const std::string text = "1e" + std::to_string(i);
            std::from_chars(text.data(), text.data() + text.size(), t[static_cast<std::size_t>(i)]);
        }
        return t;
    }();
    if (k > kLast) return std::numeric_limits<double>::infinity();
    return table[static_cast<std::size_t>(k)];
}

template <class F>
int shortest_decimals(F v) {
    if (!std::isfinite(v)) return 0;
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* e = std::find(buf, res.ptr, 'e');
    int significant = 0, kept = 0;  // digits seen, digits up to the last non-zero
    for (const char* c = buf; c != e; ++c) {
        if (*c < '0' || *c > '9') continue;
        ++significant;
        if (*c != '0') kept = significant;
    }
    int exp10 = 0;
    std::from_chars(e + 1 + (e[1] == '+'), res.ptr, exp10);
    return std::max(0, std::max(kept, 1) - 1 - exp10);
}

}  // namespace

Rounding::Rounding(int p) : p_(p), scale_(1.0), whole_(1.0) {
    if (p > 0) {
        scale_ = numpy_power_of_ten(p);
    } else if (p < 0) {
        scale_ = std::pow(10.0, p);  // the C library's pow, as the interpreter's 10.0 ** p
        whole_ = whole_power_of_ten(-p);
    }
}

int decimals_of(double v) { return shortest_decimals(v); }
int decimals_of(float v) { return shortest_decimals(v); }

}  // namespace velka::core
