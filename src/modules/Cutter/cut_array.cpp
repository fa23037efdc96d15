/*
 * Cuts a series into equal-frequency bins, or takes a given bin list, and labels one or several
 * series with it. Both entry points hand the bins to cut_by_bins, which returns labels together
 * with a possibly changed list, so the bins passed back are those the labels refer to. With
 * several series, the list goes through all of them once before any labels are kept.
 */
#include "Cutter/cutter.hpp"

namespace velka::cutter {

namespace {

// Labels of one series by the bins of the equal-frequency cut of that series.
py::tuple freq_cut_data(py::object data, py::object threshold_distr, py::object min_distr, py::object weight,
                        py::object spec_value, bool ascending) {
    py::list bins = freq_cut(data, threshold_distr, min_distr, weight, spec_value, ascending);
    py::tuple cut = cut_by_bins(data, bins);
    // cut[2] replaces the list from freq_cut, since cut_by_bins may widen outer bounds or add a
    // {None} bin.
    return py::make_tuple(cut[0], cut[2]);
}

// Several series labelled with one bin list: widened over all of them first.
py::tuple cut_array(py::object datas, py::object threshold_distr, py::object min_distr, py::object cutby,
                    py::object weight, py::object spec_value, bool ascending) {
    py::object bins;
    // A list is taken as the bins themselves; anything else is a key or position in datas, and
    // weight then applies to that series alone.
    if (py::isinstance<py::list>(cutby)) {
        bins = cutby;
    } else {
        py::object base = datas[cutby];
        bins = freq_cut(base, threshold_distr, min_distr, weight, spec_value, ascending);
    }
    const bool is_dict = py::isinstance<py::dict>(datas);
    auto each_series = [&](auto&& visit) {
        if (is_dict) {
            for (auto item : py::reinterpret_borrow<py::dict>(datas)) visit(item.first, item.second);
        } else {
            for (auto series : datas) visit(py::none(), series);
        }
    };
    // Labels from this pass are dropped: with maxima 7 and 9 and an ascending last bin closed at
    // 5, the first series would be labelled with a bin ending at 7, the second at 9. A value no
    // bin takes raises here.
    each_series([&](py::handle, py::handle series) {
        bins = cut_by_bins(py::reinterpret_borrow<py::object>(series), bins)[2];
    });
    py::dict labels_by_key;
    py::list labels_in_order;
    each_series([&](py::handle key, py::handle series) {
        py::tuple cut = cut_by_bins(py::reinterpret_borrow<py::object>(series), bins);
        bins = cut[2];
        if (is_dict) labels_by_key[key] = cut[0];
        else labels_in_order.append(cut[0]);
    });
    if (is_dict) return py::make_tuple(labels_by_key, bins);
    return py::make_tuple(labels_in_order, bins);
}

}  // namespace

void register_cut_array(py::module_& m) {
    using namespace pybind11::literals;
    m.def("freq_cut_data", &freq_cut_data, "data"_a, "threshold_distr"_a, "min_distr"_a, "weight"_a = py::none(),
          "spec_value"_a = py::list(), "ascending"_a = true,
          "Equal-frequency cut of one series and its labels: (labels, bins).");
    m.def("cut_array", &cut_array, "datas"_a, "threshold_distr"_a, "min_distr"_a, "cutby"_a = 0,
          "weight"_a = py::none(), "spec_value"_a = py::list(), "ascending"_a = true,
          "Label several series with one bin list, cut from datas[cutby] or given as a list: (labels, bins).");
}

}  // namespace velka::cutter
