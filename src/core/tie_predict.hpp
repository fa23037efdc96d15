#pragma once
// Predictions of a linear or logistic model that keep ties.
//
// A matrix-vector product from a BLAS library may sum the terms of two rows
// in different orders (blocks, vector lanes, the tail of the rows), so two
// identical rows can get predictions one unit in the last place apart, and a
// rank-based scorer (AUC, KS) then splits a tie the data does not have. Here
// every row sums x[j] * b[j] in column order, so identical rows always get
// identical values, wherever they stand and however the design is laid out.
#include <cmath>
#include <cstddef>

namespace velka::core {

// statsmodels' logistic cdf, 1 / (1 + exp(-eta)).
inline double logistic(double eta) { return 1.0 / (1.0 + std::exp(-eta)); }

// Predictions of n rows of a design with k columns; element (i, j) at
// x[i * row_stride + j * col_stride]. `logit` applies the logistic cdf.
inline void predict_rows(const double* x, std::size_t n, std::size_t k, std::size_t row_stride,
                         std::size_t col_stride, const double* b, bool logit, double* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double* row = x + i * row_stride;
        double s = 0.0;
        for (std::size_t j = 0; j < k; ++j) s += row[j * col_stride] * b[j];
        out[i] = logit ? logistic(s) : s;
    }
}

}  // namespace velka::core
