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
    // In four stages over a chunk of values, each a loop of independent
    // iterations: a value's exp, division and log1p form one long chain of
    // dependent steps, and run one value after another the processor waited
    // on that chain; stage by stage it overlaps the chains of many values.
    // Every value sees the same operations in the same order as in one pass.
    constexpr std::size_t kChunk = 256;
    alignas(32) double r[kChunk], two[kChunk], e[kChunk], s[kChunk];
    for (std::size_t start = 0; start < len; start += kChunk) {
        const std::size_t m = len - start < kChunk ? len - start : kChunk;
        const double* zc = z + start;
        // e = exp(-|z|), 0 < e <= 1; below exp(-700) it is as good as 0 here.
        for (std::size_t i = 0; i < m; ++i) {
            const double zi = zc[i];
            const double az = zi < 0 ? -zi : zi;
            const double a = -az < -708.0 ? -708.0 : -az;
            const double shifter = 0x1.8p52;
            double kd = a * 0x1.71547652b82fep0 + shifter;
            const std::uint64_t ki = std::bit_cast<std::uint64_t>(kd);
            kd -= shifter;
            r[i] = (a - kd * 0x1.62e42fefa3800p-1) - kd * 0x1.ef35793c76730p-45;
            two[i] = std::bit_cast<double>((ki + 1023) << 52);
        }
        for (std::size_t i = 0; i < m; ++i) {
            const double zi = zc[i];
            const double az = zi < 0 ? -zi : zi;
            const double ri = r[i];
            double q = 1.0 / 6227020800.0;
            q = q * ri + 1.0 / 479001600.0;
            q = q * ri + 1.0 / 39916800.0;
            q = q * ri + 1.0 / 3628800.0;
            q = q * ri + 1.0 / 362880.0;
            q = q * ri + 1.0 / 40320.0;
            q = q * ri + 1.0 / 5040.0;
            q = q * ri + 1.0 / 720.0;
            q = q * ri + 1.0 / 120.0;
            q = q * ri + 1.0 / 24.0;
            q = q * ri + 1.0 / 6.0;
            q = q * ri + 0.5;
            q = q * ri + 1.0;
            q = q * ri + 1.0;
            e[i] = -az < -708.0 ? 0.0 : q * two[i];
        }
        // log1p(e) = 2 atanh(e / (2 + e)), or ln 2 + 2 atanh((e - 1) / (e + 3)) past sqrt(2) - 1.
        for (std::size_t i = 0; i < m; ++i) {
            const double ei = e[i];
            const double d = 1.0 / (1.0 + ei);
            const double ed = ei * d;
            p[start + i] = zc[i] >= 0 ? d : ed;
            const bool big = ei > 0x1.a827999fcef32p-2;
            s[i] = (big ? ei - 1.0 : ei) / (big ? ei + 3.0 : ei + 2.0);
        }
        for (std::size_t i = 0; i < m; ++i) {
            const double si = s[i];
            const double s2 = si * si;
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
            const bool big = e[i] > 0x1.a827999fcef32p-2;
            const double log1p_e = 2.0 * si * t + (big ? 0x1.62e42fefa39efp-1 : 0.0);
            softplus[start + i] = (zc[i] > 0 ? zc[i] : 0.0) + log1p_e;
        }
    }
}
}

namespace velka::core {
// The body compiled for the processor at hand (AVX2 and FMA where present).
void logistic_terms(const double* z, std::size_t len, double* p, double* softplus);
}  // namespace velka::core
