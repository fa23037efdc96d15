#pragma once
// The candidate search of one fit, on one float64 design.
#include "Lumivar/fit.hpp"
#include "core/candidate_fits.hpp"
#include "core/design_rank.hpp"

#include <map>
#include <memory>

namespace velka::lumivar {

// The training and validation rows as column-major float64 matrices, the
// constant in column 0, built once per fit; a candidate's design is its
// columns gathered by position. The pairwise correlations of all columns are
// computed once: any candidate's block is a slice of them. Every fit starts
// where the table methods' fit starts: a warm start ends a few units in the
// last place away, enough to split rows of equal values in the measure and
// change the chosen variable. Evaluation follows the table methods check for
// check.
class Design {
public:
    Design(py::object self, ModelKind kind, py::object X, py::object y, py::object sample_weight,
           py::object fit_args, py::object X_val, py::object y_val, py::object sample_weight_val,
           py::object val_args);

    // The best admissible addition / removal: (variable, performance) or (None, None).
    py::tuple add_var(py::object curr_perf, const py::list& in_vars, const py::list& out_vars) const;
    py::tuple rm_var(py::object curr_perf, const py::list& in_vars) const;
    // Reason texts of every column outside the model, in column order.
    py::dict del_reasons(py::object curr_perf, const py::list& in_vars) const;

private:
    std::vector<std::size_t> positions(const py::list& names) const;
    // Whether the candidate's design has a constant: none beside a non-zero constant column.
    bool with_const(const std::vector<std::size_t>& cols) const;
    // Whether the candidate's design is singular: it cannot enter, whatever its fit would say.
    bool singular(const std::vector<std::size_t>& cols) const;
    py::list names_at(const std::vector<std::size_t>& cols) const;
    py::object gather(const py::array_t<double, py::array::f_style>& from, const std::vector<std::size_t>& cols,
                      bool with_const) const;
    // The library's fit, as the table methods' `_fit` makes it (Lumivar/fit.hpp).
    py::object fit(const std::vector<std::size_t>& cols, py::object design) const;
    // The checks of one candidate; `pre` is its native fit when the round has
    // one. No check runs on a candidate that cannot enter: the run says why.
    CheckRun check(const std::vector<std::size_t>& cols, py::object curr_perf, bool check_all,
                   const core::CandidateFit* pre = nullptr) const;
    // The checks up to and including the performance; false when the run stops there.
    bool check_front(const std::vector<std::size_t>& cols, py::object curr_perf, CheckRun& run,
                     const core::CandidateFit* pre) const;
    // The VIF and correlation checks.
    void check_tail(const std::vector<std::size_t>& cols, CheckRun& run) const;
    py::object evaluate(const std::vector<std::size_t>& cols, py::object curr_perf, const char* note,
                        const std::string& variable) const;
    // The best admissible candidate of a step: (variable, performance) or (None, None).
    py::tuple choose(const std::vector<std::vector<std::size_t>>& candidates, const std::vector<py::object>& variables,
                     py::object curr_perf, const char* note, const std::vector<std::size_t>& model) const;
    // Native fits of the candidates the round fitter takes (null for the others).
    std::vector<std::unique_ptr<core::CandidateFit>> fit_round(
        const std::vector<std::vector<std::size_t>>& candidates, const std::vector<std::size_t>& model = {}) const;
    bool round_fits(const std::vector<std::size_t>& cols) const;

    py::object self_;
    ModelKind kind_;
    CheckSettings settings_;
    std::vector<std::string> names_;
    py::object X_;
    py::array_t<double, py::array::f_style> train_, val_;
    std::vector<char> nonzero_const_;
    py::array_t<double, py::array::c_style | py::array::forcecast> rank_weight_;
    std::unique_ptr<core::DesignRank> rank_;
    py::object y_, weight_, y_val_, weight_val_, fit_args_, val_args_;
    std::vector<double> corr_;
    bool same_rows_ = false;
    // Candidates on the native fitter: see the constructor.
    bool native_ = false;
    std::vector<char> finite_;
    py::array_t<double, py::array::c_style | py::array::forcecast> y_f64_, w_f64_, y_val_f64_, w_val_f64_;
    // The round fitter: every candidate of a step fitted and scored on the
    // distinct rows of its design, on threads. Off where the table methods'
    // numbers are the library's to give (see the constructor).
    bool rounds_native_ = false;
    unsigned threads_ = 1;
    double bic_n_ = 0.0;  // the rows, or the total weight, the library's BIC counts
    core::CodedDesign train_codes_, val_codes_;
    core::RoundInput round_;
    // Estimates of the models fitted so far, by design columns: a step's
    // candidates start from their current model's.
    mutable std::map<std::vector<std::size_t>, std::vector<double>> estimates_;
};

}  // namespace velka::lumivar
