// The estimators and their construction. Every setting and the data stay
// plain attributes under the names of the parameters; construction resolves
// the defaults, codes the target, gathers the scorer's arguments, completes the
// sign constraints and settles the worker count. It fits nothing.
//
// Four things are settled here rather than at fit time, because later they
// only show as a wrong result: a target value that `y_label` does not code
// (it would turn missing and let every candidate fail its checks), a worker
// count that names no whole number of processes, targets and weights in
// another row order than their table (the fits and the scorer take positions),
// and a sign constraint other than "+" and "-" (the checks would ignore it).
#include <cmath>
#include <string>
#include <utility>

#include "Hestrom/hestrom.hpp"
#include "host/pyutil.hpp"
#include "host/rows.hpp"

namespace velka::hestrom {

namespace {

using namespace pybind11::literals;

// A target coded by `y_label` through Tool's trans_y; a value the coding does
// not name is an error that lists the values.
py::object coded_target(const py::object& target, const py::object& y_label, const char* what) {
    // Pandas is needed for its Series: apply, isna and mask selection below all rest on it. A
    // target that is already a Series keeps its own index; anything else is wrapped and gets the
    // labels 0 to n-1.
    py::module_ pd = py::module_::import("pandas");
    py::object series = py::isinstance(target, pd.attr("Series")) ? target : pd.attr("Series")(target);
    // Series.apply hands the extra keyword on to trans_y, which is called once for each value. A
    // value it does not code comes back as missing, and that is the mark the next step looks for.
    py::object coded = series.attr("apply")(hestrom_name("trans_y"), "y_label"_a = y_label);
    py::object missing = coded.attr("isna")();
    if (missing.attr("any")().cast<bool>()) {
        // The mask is applied to the uncoded series, so the message shows the caller's own values,
        // each once. With y_label {'unevent': 0, 'event': 1} a target of 0, 1, 2, 2 is refused
        // with the list [2].
        py::list values = series[missing].attr("unique")().attr("tolist")();
        throw py::value_error(std::string(what) + " holds values that y_label " + host::repr_text(y_label) +
                              " codes neither as 'event' nor as 'unevent': " + host::repr_text(values));
    }
    // apply keeps the index, so construct can still match the coded target to the rows of
    // measure_X by label.
    return coded;
}

// None: the processors but one; 1 or more: that many; a share below 1: that
// share of the processors, rounded up; a negative count: the processors plus
// its size. Never fewer than one process, never a part of one, never more
// than the fit starts.
py::object worker_count(const py::object& n_core) {
    // os.cpu_count gives None where the number cannot be determined; that counts as one processor,
    // so the sums below always have a number to work with.
    py::object reported = py::module_::import("os").attr("cpu_count")();
    const long long cpu = reported.is_none() ? 1 : reported.cast<long long>();
    // Eight processors give 7 processes, and a single one gives 1 rather than 0.
    if (n_core.is_none()) return py::int_(std::max(cpu - 1, 1LL));
    const std::string accepted = std::string("; expected ") + kNCoreAccepted;
    // Python's bool is a kind of int, so True would otherwise pass as one process. A string fails
    // the number check here, even one such as "4".
    if (PyBool_Check(n_core.ptr()) || !PyNumber_Check(n_core.ptr()))
        throw py::type_error("n_core must be a number of processes or None, got " + host::repr_text(n_core) +
                             accepted);
    // Everything is judged as a double, so ints, floats and NumPy scalars go through the same
    // branches.
    const double v = py::float_(n_core).cast<double>();
    // The finiteness test is needed for infinity, which equals its own floor and would pass as
    // whole; NaN fails both tests.
    const bool whole = std::isfinite(v) && v == std::floor(v);
    // This must come before the check for whole numbers, which would refuse every share. On 8
    // processors 0.5 gives 4, and 0.3 gives 2.4 and so 3.
    if (v > 0 && v < 1) return py::int_(std::max(static_cast<long long>(std::ceil(cpu * v)), 1LL));
    // What is refused here is 0, NaN, the infinities and fractions outside the range of a share,
    // such as 1.5 or -0.5.
    if (!whole || v == 0)
        throw py::value_error("n_core " + host::repr_text(n_core) + " names no whole number of processes" +
                              accepted);
    // At this point v is a whole number, either at least 1 or at most -1. Subtracting a negative
    // adds its size: -2 on 8 processors gives 10. The count stays a double until it has been
    // compared with kMaxProcesses, so the cast in the return only meets a count within that limit.
    const double count = v >= 1 ? v : static_cast<double>(cpu) - v;
    if (count > kMaxProcesses)
        throw py::value_error("n_core " + host::repr_text(n_core) + " asks for " + std::to_string(static_cast<long long>(count)) + " processes, more than the fit starts" + accepted);
    // A positive count goes back as the object that was given, so 2.0 stays a float on the
    // estimator. process_count in the fit reads it through a double again and accepts it.
    return v >= 1 ? n_core : py::int_(static_cast<long long>(count));
}

// The common body of the constructors of Regression, LogisticReg and LinearReg. It writes its
// results as Python attributes on self, and the fit and the delete reasons read them back by name,
// so renaming one here breaks them at run time and not at compile time. The arguments are matched
// by position and nearly all have the type py::object: two swapped at a call compile without
// complaint, so a change to this list has to be carried to each of the calls in
// register_estimator.
void construct(py::handle self, py::object X, py::object y, py::object y_label, py::object user_save_cols,
               py::object user_set_cols, py::object fit_weight, py::object measure, py::object measure_weight,
               py::object measure_frac, py::object measure_X, py::object measure_y, py::object kw_measure_args,
               py::object pvalue_max, py::object vif_max, py::object corr_max, py::object coef_sign,
               py::object default_coef_sign, py::object iter_num, py::object kw_algorithm_class_args,
               py::object n_core, py::object results_save, py::object exc_group) {
    // Settled before anything is stored, so a refused value leaves no half-built estimator behind.
    py::object cores = worker_count(n_core);
    // A sign the instruction-file reader refuses would be ignored without a word: refused by its rule.
    py::object check = py::module_::import("velka.Config").attr("check_argument");
    // The type is taken from the instance, so a subclass written in Python is named by its own
    // name.
    py::object who = py::type::of(self).attr("__name__");
    // Both signs are checked before default_coef_sign is written into coef_sign further down, so a
    // refused sign leaves the caller's dictionary as it was.
    check(who, "coef_sign", coef_sign, "coef_sign", true);
    check(who, "default_coef_sign", default_coef_sign);
    // Targets and weights meet their table's rows by label; one already in
    // row order is kept as given.
    if (measure_X.is_none()) measure_X = X;
    // Rows are matched before the target is coded. Coding first would wrap a plain array in a
    // Series labelled 0 to n-1, and those labels need have nothing to do with the index of X.
    y = host::on_rows(y, X, "y");
    // The weights follow the rows of X, since they belong to the training data; the measure's
    // weights are matched to measure_X further down.
    fit_weight = host::on_rows(fit_weight, X, "fit_weight");
    // Without y_label the target is kept in its own values, which is the path LinearReg takes.
    py::object coded = y_label.is_none() ? y : coded_target(y, y_label, "y");
    py::object measure_target = measure_y.is_none() ? host::on_rows(coded, measure_X, "y, standing in for measure_y,")
                                                    : host::on_rows(measure_y, measure_X, "measure_y");
    // A measure_y that was given still holds raw values, so it needs the same coding as y;
    // otherwise predictions for a 0 and 1 target would be scored against other values.
    if (!measure_y.is_none() && !y_label.is_none()) measure_target = coded_target(measure_target, y_label, "measure_y");

    self.attr("X") = X;
    // What is stored is the coded target, and the raw one is not kept. refuse_empty_evidence
    // relies on this for a logistic model when it counts the rows equal to 1 and to 0.
    self.attr("y") = coded;
    self.attr("user_save_cols") = user_save_cols;
    self.attr("user_set_cols") = user_set_cols;
    self.attr("fit_weight") = fit_weight;
    self.attr("measure") = measure;
    self.attr("measure_frac") = measure_frac;
    // Without a measure_X of its own the estimator holds the same table object under both names,
    // not a second copy.
    self.attr("measure_X") = measure_X;
    self.attr("measure_y") = measure_target;

    // A new dictionary is built, so the caller's kw_measure_args is never written to.
    py::dict scorer_args("sample_weight"_a = measure_weight);
    // These entries go in after measure_weight, so a sample_weight among them replaces it. With
    // measure_weight w1 and kw_measure_args {'sample_weight': w2, 'k': 5} the scorer's arguments
    // hold w2 and k.
    if (!kw_measure_args.is_none())
        for (auto item : py::dict(kw_measure_args)) scorer_args[item.first] = item.second;
    // Matching the rows only after the merge covers whichever weight won. The rows are those of
    // measure_X, because the scorer sees the measure data and not the training data.
    scorer_args["sample_weight"] =
        host::on_rows(py::object(scorer_args["sample_weight"]), measure_X, "measure_weight");
    self.attr("kw_measure_args") = scorer_args;

    // The limits are stored unread. The fit turns them into numbers through limit_value when it
    // uses them, so a limit changed on the estimator between construction and fit takes effect.
    self.attr("pvalue_max") = pvalue_max;
    self.attr("vif_max") = vif_max;
    self.attr("corr_max") = corr_max;

    // An explicit None becomes an empty dictionary, so that the loop below has something to fill.
    if (coef_sign.is_none()) coef_sign = py::dict();
    // The test is for the key and not for its value, so a variable listed with None is left out of
    // the default and stays free of a sign check. Columns a, b, c with {'a': '-', 'b': None} and a
    // default of '+' give {'a': '-', 'b': None, 'c': '+'}. A dictionary reused for a second
    // estimator brings these added signs along.
    if (!default_coef_sign.is_none())
        for (py::handle column : X.attr("columns"))
            if (!coef_sign.contains(column)) coef_sign[column] = default_coef_sign;
    self.attr("coef_sign") = coef_sign;

    // The fit compares this with the number of variables in the model, not with the number of
    // rounds, so forced variables count towards it.
    self.attr("iter_num") = iter_num;
    self.attr("kw_algorithm_class_args") = kw_algorithm_class_args;
    // The resolved count is stored, not the argument. A pickled estimator therefore keeps the
    // number worked out on the machine that built it.
    self.attr("n_core") = cores;
    self.attr("results_save") = results_save;
    self.attr("exc_group") = exc_group;
}

// The mutable defaults are new for every construction: the marker objects
// below only say "not given" and never reach an estimator.
struct Defaults {
    // These objects serve both as the declared defaults and as what the arguments are compared
    // with. They must stay empty and must stay the same objects, because the comparison is by
    // identity.
    py::list save_cols, set_cols;
    py::dict coef_sign;
    // Identity and not emptiness decides: an empty list of the caller's own is kept and stored,
    // while an omitted argument gets a new list that no other estimator shares.
    py::object fresh_list(const py::object& given, const py::list& marker) const {
        return given.is(marker) ? py::list() : given;
    }
    // For the dictionary this matters most, since construct writes the default signs into it. With
    // one shared default, the columns of one estimator would turn up as sign constraints in the
    // next.
    py::object fresh_dict(const py::object& given) const { return given.is(coef_sign) ? py::dict() : given; }
};

// Pickling carries the instance's attribute dictionary and nothing else, as the settings and data
// all live there. Restoring does not run construct, so the coded target is not coded a second time
// and the worker count is not worked out anew.
template <class Native>
void bind_pickle(py::class_<Native, Regression>& cls) {
    // Given a pair, pybind11 builds the native object from the first part and sets the second as
    // the instance's __dict__; this works only for classes bound with dynamic_attr.
    cls.def(py::pickle([](py::object self) { return py::make_tuple(self.attr("__dict__")); },
                       [](py::tuple state) { return std::make_pair(Native{}, state[0].cast<py::dict>()); }));
}

// The defaults quoted in this text are set separately, in the argument list of the LogisticReg
// constructor; a change to one has to be made in both places.
const char* kLogisticDoc = R"(Bidirectional stepwise logistic regression on a binomial GLM (logit link).

Parameters
----------
X : DataFrame
    Training features; every column is a candidate variable.
y : Series
    Training target, rows aligned with X.
y_label : dict, default {'unevent': 0, 'event': 1}
    Target values of a non-event and an event; y (and a given measure_y) is coded
    1 for an event and 0 for a non-event. A value it does not name is a ValueError.
user_save_cols : list, default []
    Forced variables: always in the model, never removed.
user_set_cols : list, default []
    Fixed variables: when not empty, exactly these are fitted and no selection runs.
fit_weight : Series or None, default None
    Frequency weight of each training row.
measure : str, default 'aic'
    Performance measure: 'aic', 'bic', or a key of velka.Index.SCORERS ('roc_auc', 'ks').
measure_weight : Series or None, default None
    Weight of each measure row, handed to the scorer as sample_weight.
measure_frac : float, int or None, default None
    Rows the measure is taken on: None all; a share below 1 of the highest
    predictions (negative: the lowest); 1 or more that many rows.
measure_X, measure_y : default None
    Data the measure is taken on; X and the coded y when not given.
kw_measure_args : dict or None, default None
    Further keyword arguments of the scorer.
pvalue_max : float or None, default 0.05
    Largest p-value allowed (equality passes); None: no check.
vif_max : float or None, default 3
    Largest variance inflation factor allowed; None: no check.
corr_max : float or None, default 0.8
    Largest pairwise correlation allowed; None: no check.
coef_sign : dict, default {}
    Variable -> '+', '-' or None: the required sign of its coefficient; any
    other value is a ValueError. A dictionary given is completed in place by
    default_coef_sign.
default_coef_sign : str or None, default None
    The sign ('+' or '-') required of every column of X that coef_sign does
    not name.
iter_num : int, default 20
    Bound on the number of model variables.
kw_algorithm_class_args : dict or None, default None
    Further keyword arguments of statsmodels' GLM.
n_core : number or None, default None
    Worker processes: None the processors but one; 1 runs in this process; a
    share between 0 and 1 of the processors; a negative count adds to them.
results_save : str or None, default None
    Path of the results workbook (one sheet); None writes none.
exc_group : str or None, default None
    Exclusive-group format, 'g' and a separator: '_g' reads x1_grp as group grp,
    'g#' reads grp#x1 as grp. At most one variable of a group enters the model.
)";

// The text names neither y_label nor measure_frac because the LinearReg constructor takes neither.
// Its defaults are likewise repeated by hand in that constructor's argument list.
const char* kLinearDoc = R"(Bidirectional stepwise linear regression (OLS, or WLS with a fit weight).

Parameters
----------
X : DataFrame
    Training features; every column is a candidate variable.
y : Series
    Training target, rows aligned with X; never recoded.
user_save_cols : list, default []
    Forced variables: always in the model, never removed.
user_set_cols : list, default []
    Fixed variables: when not empty, exactly these are fitted and no selection runs.
fit_weight : Series or None, default None
    Regression weight of each training row (WLS).
measure : str, default 'r2'
    Performance measure: 'aic', 'bic', or a key of velka.Index.SCORERS.
measure_weight : Series or None, default None
    Weight of each measure row, handed to the scorer as sample_weight.
measure_X, measure_y : default None
    Data the measure is taken on; X and y when not given.
kw_measure_args : dict or None, default None
    Further keyword arguments of the scorer.
pvalue_max : float or None, default 0.05
    Largest p-value allowed (equality passes); None: no check.
vif_max : float or None, default 3
    Largest variance inflation factor allowed; None: no check.
corr_max : float or None, default 0.8
    Largest pairwise correlation allowed; None: no check.
coef_sign : dict, default {}
    Variable -> '+', '-' or None: the required sign of its coefficient; any
    other value is a ValueError. A dictionary given is completed in place by
    default_coef_sign.
default_coef_sign : str or None, default None
    The sign ('+' or '-') required of every column of X that coef_sign does
    not name.
iter_num : int, default 20
    Bound on the number of model variables.
kw_algorithm_class_args : dict or None, default None
    Accepted and kept; the least-squares models take no further arguments.
n_core : number or None, default None
    Worker processes: None the processors but one; 1 runs in this process; a
    share between 0 and 1 of the processors; a negative count adds to them.
results_save : str or None, default None
    Path of the results workbook (one sheet); None writes none.
exc_group : str or None, default None
    Exclusive-group format, 'g' and a separator, such as '_g' or 'g#'.
)";

}  // namespace

// This has to run before register_fit and register_del_reason, which look up Regression on the
// module and add their methods to it.
void register_estimator(py::module_& m) {
    // The constructors' lambdas each hold a share of the markers, so these outlive this function
    // and stay the very objects pybind11 passes for an omitted argument.
    auto defaults = std::make_shared<Defaults>();

    // dynamic_attr gives the instances a __dict__; without it construct could not set a single
    // attribute. The base is bound first because pybind11 must know it before a class that derives
    // from it.
    py::class_<Regression> base(m, "Regression", py::dynamic_attr());
    // __init__ is written by hand because construct needs the Python instance to set attributes
    // on, and a py::init factory would only return the native object. The base differs from its
    // subclasses in its defaults: no measure, no coding of the target, and an iter_num of 15
    // instead of 20.
    base.def(
        "__init__",
        [defaults](py::detail::value_and_holder& v_h, py::object X, py::object y, py::object y_label,
                   py::object user_save_cols, py::object user_set_cols, py::object fit_weight, py::object measure,
                   py::object measure_weight, py::object measure_frac, py::object measure_X, py::object measure_y,
                   py::object kw_measure_args, py::object pvalue_max, py::object vif_max, py::object corr_max,
                   py::object coef_sign, py::object default_coef_sign, py::object iter_num,
                   py::object kw_algorithm_class_args, py::object n_core, py::object results_save,
                   py::object exc_group) {
            v_h.value_ptr() = new Regression();
            v_h.set_holder_constructed();
            // A pybind11 instance begins with the Python object header, so the pointer can serve
            // as self. For a Python subclass it is the subclass instance.
            construct(py::handle(reinterpret_cast<PyObject*>(v_h.inst)), X, y, y_label,
                      defaults->fresh_list(user_save_cols, defaults->save_cols),
                      defaults->fresh_list(user_set_cols, defaults->set_cols), fit_weight, measure, measure_weight,
                      measure_frac, measure_X, measure_y, kw_measure_args, pvalue_max, vif_max, corr_max,
                      defaults->fresh_dict(coef_sign), default_coef_sign, iter_num, kw_algorithm_class_args, n_core,
                      results_save, exc_group);
        },
        py::detail::is_new_style_constructor(), "X"_a, "y"_a, "y_label"_a = py::none(),
        "user_save_cols"_a = defaults->save_cols, "user_set_cols"_a = defaults->set_cols,
        "fit_weight"_a = py::none(), "measure"_a = py::none(), "measure_weight"_a = py::none(),
        "measure_frac"_a = py::none(), "measure_X"_a = py::none(), "measure_y"_a = py::none(),
        "kw_measure_args"_a = py::none(), "pvalue_max"_a = 0.05, "vif_max"_a = 3, "corr_max"_a = 0.8,
        "coef_sign"_a = defaults->coef_sign, "default_coef_sign"_a = py::none(), "iter_num"_a = 15,
        "kw_algorithm_class_args"_a = py::none(), "n_core"_a = py::none(), "results_save"_a = py::none(),
        "exc_group"_a = py::none());
    // The same pickling as bind_pickle, written out because that template takes only classes bound
    // with Regression as their base.
    base.def(py::pickle([](py::object self) { return py::make_tuple(self.attr("__dict__")); },
                        [](py::tuple state) { return std::make_pair(Regression{}, state[0].cast<py::dict>()); }));

    // Naming Regression as the base is what gives this class fit and _del_reason, which are bound
    // on the base alone.
    py::class_<LogisticReg, Regression> logistic(m, "LogisticReg", py::dynamic_attr());
    // The default y_label is a dictionary and not None, so an omitted y_label still has the target
    // coded and checked; only an explicit None leaves it alone.
    logistic.def(
        "__init__",
        [defaults](py::detail::value_and_holder& v_h, py::object X, py::object y, py::object y_label,
                   py::object user_save_cols, py::object user_set_cols, py::object fit_weight, py::object measure,
                   py::object measure_weight, py::object measure_frac, py::object measure_X, py::object measure_y,
                   py::object kw_measure_args, py::object pvalue_max, py::object vif_max, py::object corr_max,
                   py::object coef_sign, py::object default_coef_sign, py::object iter_num,
                   py::object kw_algorithm_class_args, py::object n_core, py::object results_save,
                   py::object exc_group) {
            v_h.value_ptr() = new LogisticReg();
            v_h.set_holder_constructed();
            construct(py::handle(reinterpret_cast<PyObject*>(v_h.inst)), X, y, y_label,
                      defaults->fresh_list(user_save_cols, defaults->save_cols),
                      defaults->fresh_list(user_set_cols, defaults->set_cols), fit_weight, measure, measure_weight,
                      measure_frac, measure_X, measure_y, kw_measure_args, pvalue_max, vif_max, corr_max,
                      defaults->fresh_dict(coef_sign), default_coef_sign, iter_num, kw_algorithm_class_args, n_core,
                      results_save, exc_group);
        },
        py::detail::is_new_style_constructor(), "X"_a, "y"_a,
        "y_label"_a = py::dict("unevent"_a = 0, "event"_a = 1), "user_save_cols"_a = defaults->save_cols,
        "user_set_cols"_a = defaults->set_cols, "fit_weight"_a = py::none(), "measure"_a = "aic",
        "measure_weight"_a = py::none(), "measure_frac"_a = py::none(), "measure_X"_a = py::none(),
        "measure_y"_a = py::none(), "kw_measure_args"_a = py::none(), "pvalue_max"_a = 0.05, "vif_max"_a = 3,
        "corr_max"_a = 0.8, "coef_sign"_a = defaults->coef_sign, "default_coef_sign"_a = py::none(),
        "iter_num"_a = 20, "kw_algorithm_class_args"_a = py::none(), "n_core"_a = py::none(),
        "results_save"_a = py::none(), "exc_group"_a = py::none(), kLogisticDoc);
    bind_pickle(logistic);

    py::class_<LinearReg, Regression> linear(m, "LinearReg", py::dynamic_attr());
    // There is no y_label and no measure_frac here, so passing either to LinearReg is a TypeError
    // and not a setting silently ignored.
    linear.def(
        "__init__",
        [defaults](py::detail::value_and_holder& v_h, py::object X, py::object y, py::object user_save_cols,
                   py::object user_set_cols, py::object fit_weight, py::object measure, py::object measure_weight,
                   py::object measure_X, py::object measure_y, py::object kw_measure_args, py::object pvalue_max,
                   py::object vif_max, py::object corr_max, py::object coef_sign, py::object default_coef_sign,
                   py::object iter_num, py::object kw_algorithm_class_args, py::object n_core,
                   py::object results_save, py::object exc_group) {
            v_h.value_ptr() = new LinearReg();
            v_h.set_holder_constructed();
            // None stands in for y_label, which keeps y and measure_y in their own values, and a
            // second None further on fills the place of measure_frac.
            construct(py::handle(reinterpret_cast<PyObject*>(v_h.inst)), X, y, py::none(),
                      defaults->fresh_list(user_save_cols, defaults->save_cols),
                      defaults->fresh_list(user_set_cols, defaults->set_cols), fit_weight, measure, measure_weight,
                      py::none(), measure_X, measure_y, kw_measure_args, pvalue_max, vif_max, corr_max,
                      defaults->fresh_dict(coef_sign), default_coef_sign, iter_num, kw_algorithm_class_args, n_core,
                      results_save, exc_group);
        },
        py::detail::is_new_style_constructor(), "X"_a, "y"_a, "user_save_cols"_a = defaults->save_cols,
        "user_set_cols"_a = defaults->set_cols, "fit_weight"_a = py::none(), "measure"_a = "r2",
        "measure_weight"_a = py::none(), "measure_X"_a = py::none(), "measure_y"_a = py::none(),
        "kw_measure_args"_a = py::none(), "pvalue_max"_a = 0.05, "vif_max"_a = 3, "corr_max"_a = 0.8,
        "coef_sign"_a = defaults->coef_sign, "default_coef_sign"_a = py::none(), "iter_num"_a = 20,
        "kw_algorithm_class_args"_a = py::none(), "n_core"_a = py::none(), "results_save"_a = py::none(),
        "exc_group"_a = py::none(), kLinearDoc);
    bind_pickle(linear);

    // The names come from the index of the first entry of coef_, so the list follows the order of
    // the coefficients.
    m.def("_clf_cols", [](py::object clf) { return py::list(clf.attr("coef_")[py::int_(0)].attr("index")); },
          "clf"_a);
}

}  // namespace velka::hestrom
