#pragma once
// The logistic and softplus of many linear predictors at once, for the trend
// fits, whose every Newton step passes over up to a million values: libm's
// exp and log1p one value at a time were most of a fit's cost.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace velka::core {
// p = 1 / (1 + exp(-z)) and softplus(z) = log(1 + exp(z)) for a block of z,
// in straight-line arithmetic the compiler turns into vector code (built with
// -fno-trapping-math, so the selects need no branches): exp by a power of two
// times a polynomial, log1p by atanh's series, each within an ulp or two of
// the library functions. Past |z| = 708, exp(-|z|) is taken as 0.
inline __attribute__((always_inline)) void logistic_terms_body(const double* z, std::size_t len, double* p,
                                                              double* softplus) {
    for (std::size_t i = 0; i < len; ++i) {
        const double zi = z[i];
        const double az = zi < 0 ? -zi : zi;
        // e = exp(-|z|), 0 < e <= 1; below exp(-700) it is as good as 0 here.
        const double a = -az < -708.0 ? -708.0 : -az;
        const double shifter = 0x1.8p52;
        double kd = a * 0x1.71547652b82fep0 + shifter;
        const std::uint64_t ki = std::bit_cast<std::uint64_t>(kd);
        kd -= shifter;
        const double r = (a - kd * 0x1.62e42fefa3800p-1) - kd * 0x1.ef35793c76730p-45;
        double q = 1.0 / 6227020800.0;
        q = q * r + 1.0 / 479001600.0;
        q = q * r + 1.0 / 39916800.0;
        q = q * r + 1.0 / 3628800.0;
        q = q * r + 1.0 / 362880.0;
        q = q * r + 1.0 / 40320.0;
        q = q * r + 1.0 / 5040.0;
        q = q * r + 1.0 / 720.0;
        q = q * r + 1.0 / 120.0;
        q = q * r + 1.0 / 24.0;
        q = q * r + 1.0 / 6.0;
        q = q * r + 0.5;
        q = q * r + 1.0;
        q = q * r + 1.0;
        const double e = -az < -708.0 ? 0.0 : q * std::bit_cast<double>((ki + 1023) << 52);
        const double d = 1.0 / (1.0 + e);
        const double ed = e * d;
        p[i] = zi >= 0 ? d : ed;
        // log1p(e) = 2 atanh(e / (2 + e)), or ln 2 + 2 atanh((e - 1) / (e + 3)) past sqrt(2) - 1.
        const bool big = e > 0x1.a827999fcef32p-2;
        const double s = (big ? e - 1.0 : e) / (big ? e + 3.0 : e + 2.0);
        const double s2 = s * s;
        double t = 1.0 / 23;
        t = t * s2 + 1.0 / 21;
        t = t * s2 + 1.0 / 19;
        t = t * s2 + 1.0 / 17;
        t = t * s2 + 1.0 / 15;
        t = t * s2 + 1.0 / 13;
        t = t * s2 + 1.0 / 11;
        t = t * s2 + 1.0 / 9;
        t = t * s2 + 1.0 / 7;
        t = t * s2 + 1.0 / 5;
        t = t * s2 + 1.0 / 3;
        t = t * s2 + 1.0;
        const double log1p_e = 2.0 * s * t + (big ? 0x1.62e42fefa39efp-1 : 0.0);
        softplus[i] = (zi > 0 ? zi : 0.0) + log1p_e;
    }
}
}

namespace velka::core {
// The body compiled for the processor at hand (AVX2 and FMA where present).
void logistic_terms(const double* z, std::size_t len, double* p, double* softplus);
}  // namespace velka::core
