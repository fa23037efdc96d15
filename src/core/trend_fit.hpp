#pragma once
// The trend fits of the monotonicity rules, on the distinct values of a
// variable with their weighted event and non-event sums. The row-wise
// likelihood only depends on those sums, so Newton's method on them finds the
// same optimum as a fit on every row, in time proportional to the distinct
// values.
//
// - the line: logistic regression of the event on the value, L2 penalty
//   1/(2C) on the slope only, the intercept free (the library default, C = 1);
// - the parabola: binomial GLM with logit link on the value and its square,
//   no penalty. With values c and -c only the square is constant and stands
//   in for the intercept.
//
// Both work on the values shifted and scaled to unit spread, which leaves
// the optimum unchanged (the slope penalty is rescaled to match).
#include <cstddef>
#include <vector>

namespace velka::core {

struct ValueSums {
    std::vector<double> value;    // distinct, ascending
    std::vector<double> event;    // weighted events per value
    std::vector<double> unevent;  // weighted non-events per value
};

struct LineFit {
    double intercept = 0, slope = 0;
    int iterations = 0;
    bool converged = false;
};

struct ParabolaFit {
    bool has_constant = true;  // false: values c and -c only
    double constant = 0, square = 0, linear = 0;
    int iterations = 0;
    bool converged = false;
};

// Both classes must carry weight; the caller checks and says so.
LineFit fit_line(const ValueSums& s, double C = 1.0);
ParabolaFit fit_parabola(const ValueSums& s);

}  // namespace velka::core
