#pragma once
// numpy's float64 sum of a contiguous array (add.reduce): pairwise in blocks
// of eight. Where a share total meets a threshold exactly, summing in numpy's
// order gives the answer a pandas user would compute.
#include <cstddef>

namespace velka::core {

inline double numpy_pairwise_sum(const double* a, std::size_t n) {
    constexpr std::size_t kBlock = 128;  // numpy's PW_BLOCKSIZE
    if (n < 8) {
        double res = 0.0;
        for (std::size_t i = 0; i < n; ++i) res += a[i];
        return res;
    }
    if (n <= kBlock) {
        double r[8];
        for (std::size_t j = 0; j < 8; ++j) r[j] = a[j];
        std::size_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (std::size_t j = 0; j < 8; ++j) r[j] += a[i + j];
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    std::size_t half = n / 2;
    half -= half % 8;
    return numpy_pairwise_sum(a, half) + numpy_pairwise_sum(a + half, n - half);
}

}  // namespace velka::core
