#pragma once
// Rounding at a signed precision and counting decimals. Cut points are built
// from these values and compared with what users compute in numpy, so the
// arithmetic follows numpy's `around` and the interpreter's float text
// operation for operation rather than being "mathematically" nicer.
#include <cmath>

namespace velka::core {

// Rounding half to even at precision p, its factors worked out once.
//   p >= 0: p decimals, as numpy's around: rint(v * 10^p) / 10^p (rint alone at 0).
//   p <  0: multiples of 10^-p: rint(v * 10.0**p) times the whole number 10**-p
//           turned into a double, so 10212 gives 10210.0 at -1 and 10200.0 at -2.
class Rounding {
public:
    explicit Rounding(int p);
    double operator()(double v) const {  // inline: it runs once per row
        if (p_ == 0) return std::rint(v);
        if (p_ > 0) return std::rint(v * scale_) / scale_;
        return std::rint(v * scale_) * whole_;
    }
    int precision() const { return p_; }

private:
    int p_;
    double scale_;  // 10^p for p > 0, 10.0**p for p < 0
    double whole_;  // 10**-p for p < 0
};

// Digits after the point in the shortest text that reads back as v, trailing
// zeros dropped and exponent forms read out (1e-05 -> 5, 1.5e-07 -> 8); 0 for
// whole numbers, nan and inf. The float overload reads a float32 by its own
// shortest text, as numpy prints it (0.1f -> 1, not the 17 of its double).
int decimals_of(double v);
int decimals_of(float v);

}  // namespace velka::core
