#pragma once
// The candidate models of one stepwise round, fitted and scored on threads.
//
// Every column of the design is numbered once per fit by its distinct values
// (WOE columns take a few each). A candidate's rows then fall into patterns by
// combining the numbers of its columns, one pass over the rows, and the fit
// (core/glm_fit.hpp), the predictions and the scorers run on the patterns:
// the likelihood, its derivatives and the rank scorers depend only on each
// pattern's event and non-event weight. A prediction is made once per
// pattern from its own values in column order, so identical rows always get
// identical values and a tie in the data stays a tie in the scorer.
//
// Past a handful of columns nearly every row is a pattern of its own, and
// grouping would only add a pass and a copy: a logistic candidate whose
// columns can combine into more patterns than a share of the rows is fitted
// and scored on the rows themselves, read from the design block by block.
// Its predictions sum in the same column order, so ties hold there too.
//
// The scorers follow the rows they would see: the share of rows that
// `measure_frac` keeps is cut between predictions sorted largest first, and
// where the cut falls inside a run of equal predictions, the rows of that run
// are taken in row order, as a stable sort of the rows would take them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/glm_fit.hpp"

namespace velka::core {

// A column-major design (n rows, p columns, every value finite in the columns
// that are used) with each column's values numbered in order of appearance.
// It points into the caller's design, which must outlive it.
struct CodedDesign {
    std::size_t n = 0, p = 0;
    const double* x = nullptr;                      // column j at x + j * n
    // Per column, the number of each row's value: a byte where the column
    // has at most 256 values (a WOE column always), so that a fit on the rows
    // reads an eighth of the memory the values take.
    std::vector<std::vector<std::uint8_t>> small;
    std::vector<std::vector<std::uint32_t>> codes;
    std::vector<std::vector<double>> values;  // per column, the value of each number
    std::vector<char> usable;                 // every value of the column finite

    // f(pointer to column c's numbers), whichever width they have.
    template <class F>
    decltype(auto) with_codes(std::size_t c, F&& f) const {
        return small[c].empty() ? f(codes[c].data()) : f(small[c].data());
    }
};
CodedDesign code_design(const double* x, std::size_t n, std::size_t p);

// The rows' target (0/1 for a logistic fit) and weights (null: 1).
struct RowTargets {
    const double* y = nullptr;
    const double* w = nullptr;
};

enum class Scorer { none, roc_auc, ks };

struct ScoreRule {
    Scorer scorer = Scorer::none;
    bool all_rows = true;
    long long count = 0;  // rows kept from the top (from the bottom when negative)
};

struct CandidateFit {
    FitResult fit;
    // The scorer's value before rounding; `scored` false when the kept rows
    // lack weight on a class (the library's scorer then says why).
    double perf = 0.0;
    bool scored = false;
};

struct RoundInput {
    const CodedDesign* train = nullptr;
    RowTargets train_rows;
    const CodedDesign* val = nullptr;  // the rows scored; may be `train`
    RowTargets val_rows;
    bool logit = true;
    double nobs = 0.0, sum_log_weight = 0.0;  // the linear likelihood's counts
    ScoreRule score;
};

// Fits every candidate (its design columns, the constant among them when the
// model has one) on `threads` threads; results in candidate order. A
// logistic fit starts from `starts[c]` when it has the candidate's length
// (the current model's estimate saves most of Newton's steps).
std::vector<CandidateFit> fit_candidates(const RoundInput& in, const std::vector<std::vector<std::size_t>>& candidates,
                                         unsigned threads, const std::vector<std::vector<double>>& starts = {});

}  // namespace velka::core
