// The three estimator classes and their settings.
//
// Settings are stored as given, never copied: a default list or dictionary is
// one object per class, shared by every instance built without the argument.
// The values the instruction-file reader refuses (Config's rules) are refused
// here too; any other unusable value fails where it is used. The
// fit completes `coef_sign` and `cnt_in_group` on copies of its own, so what
// the caller handed in (or the class default) keeps its content.
#include "Lumivar/lumivar.hpp"

#include <cmath>
#include <string>
#include <utility>

namespace velka::lumivar {

using namespace pybind11::literals;

// The import hands back the loaded module from sys.modules, so a call costs little more than two
// lookups. Since the attribute is read anew each time, a value replaced on the module is seen by
// the next call. A name that is not there raises AttributeError.
py::object lv(const char* name) {
    return py::module_::import("velka.Lumivar").attr(name);
}

// Makes a new list even when the argument already is one, so appending to the result leaves the
// source alone. PySequence_List returns a new reference, hence the steal; null means a Python
// error is pending, for example on something that cannot be iterated.
py::list list_copy(py::handle sequence) {
    PyObject* out = PySequence_List(sequence.ptr());
    if (!out) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(out);
}

// Calls Python's dict() because the py::dict constructor would hand back the same object when
// given a dictionary, and additions would then reach the caller's. The copy is shallow: keys and
// values are shared.
py::dict dict_copy(py::handle mapping) {
    return py::module_::import("builtins").attr("dict")(mapping);
}

// Compares with == rather than by identity, so numpy's False and the number 0 count as false too.
// None does not, which keeps "no result" apart from "failed".
bool is_false(const py::handle& value) {
    return py::bool_(value.equal(py::bool_(false)));
}

// Follows numpy's rounding, which takes exact halves to the even neighbour: around(2.5, 0) gives
// 2, not 3.
double around(double value, int decimals) {
    return lv("np").attr("around")(value, decimals).cast<double>();
}

namespace {

// Shared by the three constructors. All checks come before the first attribute is set, so a
// refused value leaves none of the settings on the instance. The settings are plain Python
// attributes and can be changed after construction without passing these checks again.
void store_settings(py::handle self, py::object y_label, py::object user_save_cols, py::object user_set_cols,
                    py::object measure, py::object measure_frac, py::object pvalue_max, py::object vif_max,
                    py::object corr_max, py::object coef_sign, py::object default_coef_sign,
                    py::object X_group_format, py::object cnt_in_group, py::object default_cnt_in_group,
                    py::object fea_cnt, py::object results_save) {
    // A value the fit would trip over (or quietly ignore) is refused here, by the rules of the workflow's settings.
    py::object check = py::module_::import("velka.Config").attr("check_argument");
    // Holds addresses of the parameters, which stay valid for the whole call. The loop below
    // passes each name twice, as the argument to report and as the rule to apply; measure alone
    // goes by another rule name, measure_index.
    const std::pair<const char*, const py::object*> given[] = {
        {"measure", &measure}, {"pvalue_max", &pvalue_max}, {"vif_max", &vif_max}, {"corr_max", &corr_max},
    };
    py::object who = py::type::of(self).attr("__name__");
    for (const auto& [name, value] : given)
        check(who, name, *value, std::string(name) == "measure" ? "measure_index" : name);
    // A sign map of another kind, or a sign other than "+" and "-", would be ignored without a word.
    check(who, "coef_sign", coef_sign, "coef_sign", true);
    check(who, "default_coef_sign", default_coef_sign);
    self.attr("y_label") = y_label;
    // The workflows' setting `user_save` is None when nothing is forced.
    self.attr("user_save_cols") = user_save_cols.is_none() ? py::list() : user_save_cols;
    self.attr("user_set_cols") = user_set_cols;
    self.attr("measure") = measure;
    self.attr("measure_frac") = measure_frac;
    self.attr("pvalue_max") = pvalue_max;
    self.attr("vif_max") = vif_max;
    self.attr("corr_max") = corr_max;
    self.attr("coef_sign") = coef_sign;
    self.attr("default_coef_sign") = default_coef_sign;
    self.attr("X_group_format") = X_group_format;
    // gsplit and gindex exist only when a group format is given. Code that reads them must test
    // X_group_format first, as the group steps of the setup do, or it gets an AttributeError.
    if (!X_group_format.is_none()) {
        py::sequence pair = lv("get_gsplit_gindex")(X_group_format);
        // Tested before indexing, so that a wrong format is reported with the value received
        // instead of failing on pair[1] or silently dropping a third value.
        if (py::len(pair) != 2)
            throw py::value_error("get_gsplit_gindex must give two values (separator, position), got " +
                                  py::repr(pair).cast<std::string>());
        self.attr("gsplit") = pair[0];
        self.attr("gindex") = pair[1];
    }
    self.attr("cnt_in_group") = cnt_in_group;
    self.attr("default_cnt_in_group") = default_cnt_in_group;
    self.attr("fea_cnt") = fea_cnt;
    self.attr("results_save") = results_save;
}

// Attaches a C++ object to the instance under pybind11's new-style constructor protocol, where
// __init__ receives the value_and_holder in place of self. The settings live in the instance
// dictionary and not in T, so a default-constructed T is enough.
template <class T>
T* fresh(py::detail::value_and_holder& v_h) {
    auto* obj = new T();
    v_h.value_ptr() = obj;
    v_h.set_holder_constructed();
    return obj;
}

// Pickled as the instance dictionary; unpickled into a fresh instance of the same class.
template <class T, class Cls>
void picklable(Cls& cls) {
    // Restoring puts the saved dictionary straight onto the new instance. The constructor and its
    // checks are not run again, and whatever else was set on the instance, such as fit results,
    // travels along. Every value in the dictionary must therefore be picklable.
    cls.def(py::pickle([](py::object self) { return py::make_tuple(self.attr("__dict__")); },
                       [](const py::tuple& state) {
                           if (py::len(state) != 1) throw std::runtime_error("invalid estimator state");
                           return std::make_pair(T(), state[0].cast<py::dict>());
                       }));
}

}  // namespace

void register_settings(py::module_& m) {
    // dynamic_attr gives instances the __dict__ that the settings and the pickling rely on. The
    // base has to be bound before the two classes that name it as their parent.
    py::class_<Regression> base(m, "_Regression", py::dynamic_attr(),
                                "Stepwise regression: the settings and the selection machinery of both estimators.");
    base.def(
        "__init__",
        [](py::detail::value_and_holder& v_h, py::object y_label, py::object user_save_cols, py::object user_set_cols,
           py::object measure, py::object measure_frac, py::object pvalue_max, py::object vif_max, py::object corr_max,
           py::object coef_sign, py::object default_coef_sign, py::object X_group_format, py::object cnt_in_group,
           py::object default_cnt_in_group, py::object fea_cnt, py::object results_save) {
            fresh<Regression>(v_h);
            // v_h.inst is the Python instance itself, so wrapping its pointer gives the self on
            // which the attributes are set. fresh has to run first, so that the instance already
            // has its C++ value.
            store_settings(py::handle(reinterpret_cast<PyObject*>(v_h.inst)), y_label, user_save_cols, user_set_cols,
                           measure, measure_frac, pvalue_max, vif_max, corr_max, coef_sign, default_coef_sign,
                           X_group_format, cnt_in_group, default_cnt_in_group, fea_cnt, results_save);
        },
        py::detail::is_new_style_constructor(), "y_label"_a = py::none(), "user_save_cols"_a = py::list(),
        "user_set_cols"_a = py::list(), "measure"_a = py::none(), "measure_frac"_a = 1, "pvalue_max"_a = 0.01,
        "vif_max"_a = 3, "corr_max"_a = 0.6, "coef_sign"_a = py::dict(), "default_coef_sign"_a = py::none(),
        "X_group_format"_a = py::none(), "cnt_in_group"_a = py::dict(), "default_cnt_in_group"_a = py::none(),
        "fea_cnt"_a = 15, "results_save"_a = py::none());
    // Each class needs its own pair of pickling methods: those inherited from the base would
    // rebuild a Regression for an instance of a derived class.
    picklable<Regression>(base);

    // Naming Regression as the parent makes methods attached to _Regression later available here
    // as well, so they are bound only once.
    py::class_<Logistic, Regression> logistic(m, "LogisticReg", py::dynamic_attr(),
                                              "Bidirectional stepwise logistic regression (statsmodels Logit).");
    logistic.def(
        "__init__",
        [](py::detail::value_and_holder& v_h, py::object y_label, py::object user_save_cols, py::object user_set_cols,
           py::object measure, py::object measure_frac, py::object pvalue_max, py::object vif_max, py::object corr_max,
           py::object coef_sign, py::object default_coef_sign, py::object X_group_format, py::object cnt_in_group,
           py::object default_cnt_in_group, py::object fea_cnt, py::object results_save) {
            fresh<Logistic>(v_h);
            store_settings(py::handle(reinterpret_cast<PyObject*>(v_h.inst)), y_label, user_save_cols, user_set_cols,
                           measure, measure_frac, pvalue_max, vif_max, corr_max, coef_sign, default_coef_sign,
                           X_group_format, cnt_in_group, default_cnt_in_group, fea_cnt, results_save);
        },
        py::detail::is_new_style_constructor(), "y_label"_a = py::dict("unevent"_a = 0, "event"_a = 1),
        "user_save_cols"_a = py::list(), "user_set_cols"_a = py::list(), "measure"_a = "roc_auc",
        "measure_frac"_a = 1, "pvalue_max"_a = 0.05, "vif_max"_a = 3, "corr_max"_a = 0.7, "coef_sign"_a = py::dict(),
        "default_coef_sign"_a = py::none(), "X_group_format"_a = py::none(), "cnt_in_group"_a = py::dict(),
        "default_cnt_in_group"_a = py::none(), "fea_cnt"_a = 15, "results_save"_a = py::none());
    picklable<Logistic>(logistic);

    py::class_<Linear, Regression> linear(m, "LinearReg", py::dynamic_attr(),
                                          "Bidirectional stepwise linear regression (statsmodels OLS, or WLS with weights).");
    linear.def(
        "__init__",
        [](py::detail::value_and_holder& v_h, py::object user_save_cols, py::object user_set_cols, py::object measure,
           py::object measure_frac, py::object pvalue_max, py::object vif_max, py::object corr_max,
           py::object coef_sign, py::object default_coef_sign, py::object X_group_format, py::object cnt_in_group,
           py::object default_cnt_in_group, py::object fea_cnt, py::object results_save) {
            fresh<Linear>(v_h);
            // The linear class takes no y_label. It is stored as None, which recode_target reads
            // as "leave the target as it is".
            store_settings(py::handle(reinterpret_cast<PyObject*>(v_h.inst)), py::none(), user_save_cols,
                           user_set_cols, measure, measure_frac, pvalue_max, vif_max, corr_max, coef_sign,
                           default_coef_sign, X_group_format, cnt_in_group, default_cnt_in_group, fea_cnt,
                           results_save);
        },
        py::detail::is_new_style_constructor(), "user_save_cols"_a = py::list(), "user_set_cols"_a = py::list(),
        "measure"_a = "r2", "measure_frac"_a = 1, "pvalue_max"_a = 0.05, "vif_max"_a = 3, "corr_max"_a = 0.7,
        "coef_sign"_a = py::dict(), "default_coef_sign"_a = py::none(), "X_group_format"_a = py::none(),
        "cnt_in_group"_a = py::dict(), "default_cnt_in_group"_a = py::none(), "fea_cnt"_a = 15,
        "results_save"_a = py::none());
    picklable<Linear>(linear);
}

}  // namespace velka::lumivar
