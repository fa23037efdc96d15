// Making the card: the points of every bin of every model variable, from the
// fitted model's coefficients and the bins' WOE.
//
// The base points are spread evenly over the variables, so a record's score is
// the plain sum of its bins' points. The scaling constants take numpy's
// logarithm and every point is computed in the order the formula is written,
// then rounded with ties to even, so a card made here matches one made with
// numpy on the same inputs to the last bit.
#include <pybind11/numpy.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "Tessary/scoring.hpp"
#include "host/catalogue.hpp"
#include "host/checks.hpp"
#include "host/pyutil.hpp"

namespace velka::tessary {

namespace {

using namespace pybind11::literals;

struct Scaling {
    double factor;      // B: the points a doubling of the odds is worth
    double base_share;  // basepoints / n, each variable's part of the base points
};

double number_of(const py::handle& value, const char* what) {
    try {
        return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
    } catch (py::error_already_set& err) {
        if (!err.matches(PyExc_TypeError) && !err.matches(PyExc_ValueError)) throw;
        py::raise_from(err, PyExc_TypeError,
                       (std::string(what) + " must be a number, got " + host::type_name(value) + " " +
                        host::repr_text(value))
                           .c_str());
        throw py::error_already_set();
    }
}

// A rate of 0 or 1 puts the logarithm of 0 or a division by 0 into every point.
double checked_event_rate(const py::handle& base_event_rate) {
    const double rate = number_of(base_event_rate, "base_event_rate");
    if (!(rate > 0.0 && rate < 1.0))
        throw py::value_error("base_event_rate must lie strictly between 0 and 1, got " +
                              host::repr_text(base_event_rate));
    return rate;
}

double numpy_log(double x) {
    return py::module_::import("numpy").attr("log")(x).cast<double>();
}

// A fresh list for a combine bin, so scoring that widens the card's labels in
// place never reaches the statistics table; any other cell as it is.
py::object own_cell(const py::handle& cell) {
    if (PyList_Check(cell.ptr())) return py::reinterpret_steal<py::object>(PySequence_List(cell.ptr()));
    return py::reinterpret_borrow<py::object>(cell);
}

py::object bins_copy(const py::object& bins) {
    py::object dtype = bins.attr("dtype");
    if (!py::isinstance<py::dtype>(dtype) || dtype.attr("kind").cast<std::string>() != "O")
        return bins.attr("array").attr("copy")();  // texts only (a string column): nothing mutable in it
    py::list cells = bins.attr("tolist")();
    const std::size_t k = cells.size();
    py::array copied(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(k)});
    PyObject** slots = static_cast<PyObject**>(copied.mutable_data());
    for (std::size_t r = 0; r < k; ++r) {
        PyObject* old = slots[r];
        slots[r] = own_cell(cells[r]).release().ptr();
        Py_XDECREF(old);
    }
    // Kept an object column: read afresh, texts beside a None (a category no
    // bin holds) would become a text column and the None a missing value.
    return py::module_::import("pandas").attr("Series")(copied, "index"_a = bins.attr("index"), "dtype"_a = "object",
                                                        "copy"_a = false);
}

py::object card_table(const py::object& name, const py::object& stat, const Scaling& scale, double coef,
                      const py::str& bins_header, const py::str& points_header) {
    host::refuse_unknown_columns(stat, py::make_tuple(bins_header, "woe"),
                                 "bins_stat[" + host::repr_text(name) + "] (a bins-statistics table, read through "
                                 "its columns " + host::repr_text(bins_header) + " and 'woe')",
                                 "that table");
    py::object bins = stat[bins_header];
    auto woe = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
        stat[py::str("woe")].attr("to_numpy")("dtype"_a = "float64", "na_value"_a = std::nan("")));
    if (!woe) throw py::error_already_set();
    const std::size_t k = static_cast<std::size_t>(woe.size());
    py::array_t<double> points(static_cast<py::ssize_t>(k));
    const double* w = woe.data();
    double* p = points.mutable_data();
    for (std::size_t r = 0; r < k; ++r) p[r] = std::nearbyint(((-scale.factor) * w[r]) * coef + scale.base_share);

    py::dict columns;
    columns[bins_header] = bins_copy(bins);
    columns[points_header] = points;
    return py::module_::import("pandas").attr("DataFrame")(columns, "index"_a = stat.attr("index"));
}

py::dict make_card(py::object base_points, py::object base_event_rate, py::object pdo, py::object clf,
                   py::object bins_stat) {
    py::object check = py::module_::import("velka.Config").attr("check_argument");
    check("make_card", "base_points", base_points);
    check("make_card", "pdo", pdo);
    const double rate = checked_event_rate(base_event_rate);
    const double factor = number_of(pdo, "pdo") / numpy_log(2.0);
    const double anchor = number_of(base_points, "base_points") + factor * numpy_log(rate / (1.0 - rate));
    const double basepoints = anchor - factor * number_of(clf.attr("intercept_"), "intercept_");

    py::object coefs = clf.attr("coef_");
    const std::size_t n = py::len(coefs);
    py::dict card;
    if (n == 0) return card;
    py::list missing;
    for (py::handle name : coefs.attr("index"))
        if (!bins_stat.contains(name)) missing.append(name);
    if (py::len(missing) > 0)
        throw py::key_error("bins_stat has no bins statistics of the model variables " + host::repr_text(missing) +
                            "; it holds " + host::repr_text(py::list(bins_stat)));
    const Scaling scale{factor, basepoints / static_cast<double>(n)};
    const py::str bins_header = host::glosso_text("Bins");
    const py::str points_header = host::glosso_text("Points");
    for (py::handle item : coefs.attr("items")()) {
        py::object name = item[py::int_(0)];
        const double coef = number_of(item[py::int_(1)], "a coefficient of coef_");
        card[name] = card_table(name, bins_stat[name], scale, coef, bins_header, points_header);
    }
    return card;
}

}  // namespace

void register_card(py::module_& m) {
    m.def("make_card", &make_card, "base_points"_a, "base_event_rate"_a, "pdo"_a, "clf"_a, "bins_stat"_a,
          "The card of a fitted model: per model variable, in coef_ order, a table of its bins (rows and\n"
          "row labels of its bins-statistics table) and their points, -B*woe*coef + basepoints/n rounded\n"
          "with ties to even, where B = pdo/ln 2 and basepoints = base_points + B*ln(odds of\n"
          "base_event_rate) - B*intercept_.");
}

}  // namespace velka::tessary
