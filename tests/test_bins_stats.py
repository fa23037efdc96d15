import math

import numpy as np
import pandas as pd
import pytest

from velka.Bins import _calc_iv, _calc_woe, bins_stats_to_IV, get_bins_stats, is_cate_bins, repList
from velka.Cutter import cut_by_bins, freq_cut, sort_label

NAN = float("nan")
FULL = ["Bins", "Quantity", "Distribution", "Unevent", "Event", "Event rate", "woe", "IV"]


def frame(**columns):
    return pd.DataFrame(columns)


# ---------------------------------------------------------------------------
# A reference built with pandas from cut_by_bins' labels: the count per
# (bin, weight value) rounded, totals over every row. It is the rule the
# native table must match for whole weights and known targets.

def reference_stats(x, y, bins, weight):
    labels, _, new_bins = cut_by_bins(x, bins)
    texts = labels.map(lambda b: b if isinstance(b, str) else str(b))
    t = y.map({1: 1.0, 0: 0.0})
    df = pd.DataFrame({"text": texts, "w": weight, "t": t})
    rows = []
    for text, part in df.groupby("text", sort=True):
        q = sum(np.round(g["t"].notna().sum() * w) for w, g in part.groupby("w"))
        e = float((part["w"] * part["t"]).sum())
        rows.append((text, float(q), e))
    all_cnt = float(np.round(weight.sum()))
    all_event = float((weight * t).sum())
    all_unevent = all_cnt - all_event
    out = []
    for text, q, e in rows:
        u = q - e
        iv = _calc_iv(e, all_event, u, all_unevent)
        out.append({"Bins": next(b for b in new_bins if (b if isinstance(b, str) else str(b)) == text),
                    "Quantity": q, "Distribution": np.around(q / all_cnt, 4), "Unevent": u, "Event": e,
                    "Event rate": np.around(e / (q if q else 0.0001), 4),
                    "woe": np.around(_calc_woe(e, all_event, u, all_unevent), 4), "bin_iv": iv})
    table = pd.DataFrame(out)
    ivs = table.pop("bin_iv")
    table["IV"] = np.around(ivs[np.isfinite(ivs)].sum(), 4)
    keys = [sort_label(b) for b in table["Bins"]]
    table = table.iloc[sorted(range(len(table)), key=keys.__getitem__)].reset_index(drop=True)
    table.index = range(1, len(table) + 1)
    return table


def assert_same_table(got, expected):
    assert list(got.columns) == list(expected.columns)
    assert list(got.index) == list(expected.index)
    assert got["Bins"].tolist() == expected["Bins"].tolist()
    pd.testing.assert_frame_equal(got.drop(columns="Bins"), expected.drop(columns="Bins"), check_dtype=False,
                                  check_index_type=False, rtol=0, atol=0)


# ---------------------------------------------------------------------------
# The table

def test_small_weighted_fixture_by_hand():
    # bin [1,3): weights 2 (non-event) + 1 (event); [3,5): 1 (non-event) + 3 (event);
    # [5,6]: 1 + 1. Totals 9 = 5 events + 4 non-events.
    X = frame(x=[1, 2, 3, 4, 5, 6])
    y = pd.Series([0, 1, 0, 1, 1, 0])
    w = pd.Series([2, 1, 1, 3, 1, 1])
    table = get_bins_stats(X, y, {"x": ["[1,3)", "[3,5)", "[5,6]"]}, w)["x"]
    assert list(table.columns) == FULL
    assert list(table.index) == [1, 2, 3]
    assert table["Bins"].tolist() == ["[1,3)", "[3,5)", "[5,6]"]
    assert table["Quantity"].tolist() == [3, 4, 2]
    assert table["Event"].tolist() == [1, 3, 1]
    assert table["Unevent"].tolist() == [2, 1, 1]
    assert table["Distribution"].tolist() == [0.3333, 0.4444, 0.2222]
    assert table["Event rate"].tolist() == [0.3333, 0.75, 0.5]
    # ln((1/5)/(2/4)), ln((3/5)/(1/4)), ln((1/5)/(1/4))
    assert table["woe"].tolist() == [-0.9163, 0.8755, -0.2231]
    # 0.3*0.91629 + 0.35*0.87547 + 0.05*0.22314
    assert table["IV"].tolist() == [0.5925] * 3


def test_whole_weights_match_the_count_per_weight_value_rule():
    rng = np.random.default_rng(7)
    n = 3000
    x = np.round(rng.normal(50, 15, n), 1)
    x[rng.random(n) < 0.05] = -997
    x[rng.random(n) < 0.04] = NAN
    X = frame(x=x, k=rng.integers(0, 6, n))
    y = pd.Series((rng.random(n) < 0.2).astype(int))
    w = pd.Series(rng.integers(1, 5, n))
    bins = {"x": ["[20.0,40.0)", "[40.0,55.0)", ["[55.0,60.0)", "{-997}"], "[60.0,90.0]"],
            "k": ["[0,2)", "[2,3)", "[3,5]"]}
    expected = {name: reference_stats(X[name], y, b, w) for name, b in bins.items()}
    got = get_bins_stats(X, y, bins, w)
    assert list(got) == ["x", "k"]
    for name in bins:
        assert_same_table(got[name], expected[name])


@pytest.mark.parametrize("sync", [True, False])
def test_missing_values_and_widened_bounds_show_in_the_table_and_sync_back(sync):
    X = frame(x=[0.5, 2.0, 5.0, NAN, -997.0, 12.0])
    y = pd.Series([0, 1, 0, 1, 0, 1])
    given = ["[1.0,4.0)", "[4.0,10.0]", "{-997}"]
    bins = {"x": given}
    table = get_bins_stats(X, y, bins, sync_bins=sync)["x"]
    assert table["Bins"].tolist() == ["[0.5,4.0)", "[4.0,12.0]", "{-997}", "{None}"]
    assert table["Quantity"].tolist() == [2, 2, 1, 1]
    if sync:
        assert bins["x"] == ["[0.5,4.0)", "[4.0,12.0]", "{-997}", "{None}"] and bins["x"] is not given
    else:
        assert bins["x"] is given
    assert given == ["[1.0,4.0)", "[4.0,10.0]", "{-997}"]


def test_unchanged_bins_are_not_replaced():
    bins = {"x": ["[1,3)", "[3,5]"]}
    kept = bins["x"]
    get_bins_stats(frame(x=[1, 4]), pd.Series([0, 1]), bins)
    assert bins["x"] is kept


def test_a_bin_without_rows_has_no_row_and_rows_are_numbered_without_gaps():
    X = frame(x=[1.0, 2.0, 8.0, 9.0])
    table = get_bins_stats(X, pd.Series([0, 1, 0, 1]), {"x": ["[1.0,3.0)", "[3.0,7.0)", "[7.0,9.0]", "{-1}"]})["x"]
    assert table["Bins"].tolist() == ["[1.0,3.0)", "[7.0,9.0]"]
    assert list(table.index) == [1, 2]


def test_rows_follow_sort_label_for_descending_and_combine_bins():
    X = frame(x=[10, 9, 5, 1, -1, -2])
    bins = {"x": ["[10,9)", "[9,4)", "[4,1]", ["{-1}", "{-2}"]]}
    table = get_bins_stats(X, pd.Series([1, 0, 1, 0, 1, 0]), bins)["x"]
    # ascending first bound whatever the list's direction; special-only combine bin last
    assert table["Bins"].tolist() == ["[4,1]", "[9,4)", "[10,9)", ["{-1}", "{-2}"]]
    assert table["Bins"].iloc[3] is bins["x"][3]


def test_combine_bin_with_an_interval_sorts_by_its_bound():
    X = frame(x=[1.0, 5.0, -997.0, 9.0])
    bins = {"x": [["{-997}", "[4.0,6.0)"], "[1.0,4.0)", "[6.0,9.0]"]}
    table = get_bins_stats(X, pd.Series([1, 0, 1, 0]), bins)["x"]
    assert table["Bins"].tolist() == ["[1.0,4.0)", ["{-997}", "[4.0,6.0)"], "[6.0,9.0]"]
    assert table["Quantity"].tolist() == [1, 2, 1]


def test_without_a_target_three_columns_and_truncated_quantity():
    X = frame(x=[1.0, 1.5, 2.0, 5.0, NAN])
    w = pd.Series([1.4, 1.5, 0.3, 2.0, 0.8])
    table = get_bins_stats(X, None, {"x": ["[1.0,3.0)", "[3.0,5.0]"]}, w)["x"]
    assert list(table.columns) == ["Bins", "Quantity", "Distribution"]
    assert table["Bins"].tolist() == ["[1.0,3.0)", "[3.0,5.0]", "{None}"]
    assert table["Quantity"].tolist() == [3, 2, 0]  # 3.2, 2.0 and 0.8 cut to their whole part
    assert table["Distribution"].tolist() == [np.around(3.2 / 6, 4), np.around(2 / 6, 4), np.around(0.8 / 6, 4)]


def test_the_callers_objects_are_left_as_they_were():
    X = frame(x=[1.0, 2.0, NAN])
    y = pd.Series([0, 1, 1], name="bad")
    w = pd.Series([1.0, 2.0, 3.0], name="w")
    X0, y0, w0 = X.copy(), y.copy(), w.copy()
    get_bins_stats(X, y, {"x": ["[1.0,2.0]"]}, w)
    pd.testing.assert_frame_equal(X, X0)
    pd.testing.assert_series_equal(y, y0)
    pd.testing.assert_series_equal(w, w0)


def test_target_and_weight_are_matched_by_row_label():
    X = pd.DataFrame({"x": [1, 2, 3, 4]}, index=list("abcd"))
    y = pd.Series([1, 0, 0, 1], index=list("dcba"))  # a: 1, b: 0, c: 0, d: 1
    w = pd.Series([5, 1, 1, 1], index=list("abcd"))
    by_label = get_bins_stats(X, y, {"x": ["[1,3)", "[3,4]"]}, w)["x"]
    assert by_label["Event"].tolist() == [5, 1]
    by_position = get_bins_stats(X, [1, 0, 0, 1], {"x": ["[1,3)", "[3,4]"]}, np.array([5, 1, 1, 1]))["x"]
    pd.testing.assert_frame_equal(by_label, by_position)


def test_variables_without_bins_are_skipped():
    X = frame(a=[1, 2], b=[1, 2], c=[1, 2])
    stats = get_bins_stats(X, pd.Series([0, 1]), {"c": ["[1,2]"], "a": ["[1,2]"], "b": None, "zz": ["[1,2]"]})
    assert list(stats) == ["a", "c"]
    assert get_bins_stats(X) == {}


# ---------------------------------------------------------------------------
# Category variables

CATE_X = frame(c=["a", "b", "c", "z", "d", "d", None, "e", "a", "c"])
CATE_Y = pd.Series([1, 0, 1, 0, 1, 0, 1, 0, 0, 1])
CATE_BINS = ["<a,b>", ["<c>", "{None}"], "<d>", "<e,f>"]


def test_category_rows_by_event_rate_ties_keep_label_text_order():
    bins = {"c": list(CATE_BINS)}
    table = get_bins_stats(CATE_X, CATE_Y, bins)["c"]
    # z is held by no bin and no wildcard: one row whose bin is None
    assert table["Bins"].tolist() == ["<e,f>", None, "<a,b>", "<d>", ["<c>", "{None}"]]
    assert table["Event rate"].tolist() == [0, 0, 0.3333, 0.5, 1]
    assert table["Quantity"].tolist() == [1, 1, 3, 2, 3]
    assert list(table.index) == [1, 2, 3, 4, 5]
    assert table["Bins"].iloc[4] is bins["c"][1]
    assert bins["c"] == CATE_BINS  # category lists are never replaced


def test_category_rows_without_a_target_in_label_text_order():
    table = get_bins_stats(CATE_X, None, {"c": CATE_BINS})["c"]
    assert table["Bins"].tolist() == ["<a,b>", "<d>", "<e,f>", None, ["<c>", "{None}"]]
    assert table["Quantity"].tolist() == [3, 2, 1, 1, 3]


def test_category_bins_agree_with_the_bin_of_each_value():
    from velka.Category import cate_to_cateBin

    rng = np.random.default_rng(11)
    n = 2000
    values = rng.choice(["a", "b", "c", "d", "e", "f", "g", None], n)
    X = frame(c=values)
    y = pd.Series((rng.random(n) < 0.3).astype(int))
    w = pd.Series(rng.integers(1, 4, n))
    bins = ["<a,b>", "<c,**>", ["<d>", "{None}"], "<e>"]
    table = get_bins_stats(X, y, {"c": bins}, w)["c"]
    texts = pd.Series([str(cate_to_cateBin(v, bins)) for v in values])
    expected = pd.DataFrame({"t": texts, "q": w, "e": w * y}).groupby("t").sum()
    got = table.set_index(table["Bins"].map(str))
    assert got["Quantity"].sort_index().tolist() == expected["q"].tolist()
    assert got["Event"].sort_index().tolist() == expected["e"].tolist()
    assert table["Event rate"].is_monotonic_increasing


def test_a_failing_category_match_passes_its_error_on():
    with pytest.raises(TypeError) as info:
        get_bins_stats(frame(c=["q"]), pd.Series([1]), {"c": ["<a>", None]})
    assert any("category bin" in note for note in info.value.__notes__)


# ---------------------------------------------------------------------------
# Weights and targets

def test_fractional_weights_give_the_exact_weight_not_a_rounded_count():
    X = frame(x=[1.0, 1.0, 2.0, 2.0, 2.0, 3.0])
    y = pd.Series([0, 1, 0, 0, 1, 1])
    w = pd.Series([0.6, 0.7, 0.5, 0.5, 0.5, 0.5])
    table = get_bins_stats(X, y, {"x": ["[1.0,2.0)", "[2.0,3.0)", "[3.0,3.0]"]}, w)["x"]
    # counting per weight value would give 2, 2 and 0 (and an event rate of 5000 in the last bin)
    assert table["Quantity"].tolist() == pytest.approx([1.3, 1.5, 0.5])
    assert table["Event"].tolist() == pytest.approx([0.7, 0.5, 0.5])
    assert table["Event rate"].tolist() == [np.around(0.7 / 1.3, 4), 0.3333, 1.0]
    assert table["Distribution"].sum() == pytest.approx(1.0, abs=1e-4)


def test_fractional_weights_keep_event_rates_within_one_and_woe_finite():
    rng = np.random.default_rng(3)
    n = 5000
    X = frame(x=rng.uniform(0, 100, n))
    y = pd.Series((rng.random(n) < 0.3).astype(int))
    w = pd.Series(rng.uniform(0.01, 0.99, n))
    table = get_bins_stats(X, y, {"x": freq_cut(X["x"], 0.05, 0.02)}, w)["x"]
    assert ((table["Event rate"] >= 0) & (table["Event rate"] <= 1)).all()
    assert (table["Unevent"] >= 0).all() and np.isfinite(table["woe"]).all()
    assert table["Quantity"].sum() == pytest.approx(w.sum())
    # the IV is the sum over all bins: none is dropped as not-a-number
    woe_in = np.log((table["Event"] / table["Event"].sum()) / (table["Unevent"] / table["Unevent"].sum()))
    iv = ((table["Event"] / table["Event"].sum() - table["Unevent"] / table["Unevent"].sum()) * woe_in).sum()
    assert table["IV"].iloc[0] == np.around(iv, 4)


@pytest.mark.parametrize("unknown", [NAN, None])
def test_rows_with_an_unknown_target_count_nowhere(unknown):
    X = frame(x=[1.0, 1.0, 2.0, 2.0, 3.0, 3.0, 4.0])
    y = pd.Series([0, 1, unknown, 1, 0, 0, unknown], dtype=object)
    w = pd.Series([1, 2, 3, 1, 1, 1, 5])
    bins = {"x": ["[1.0,2.0)", "[2.0,3.0)", "[3.0,4.0)", "[4.0,4.0]"]}
    table = get_bins_stats(X, y, bins, w)["x"]
    known = y.notna() & y.isin([0, 1])
    alone = get_bins_stats(X[known], y[known].astype(int), bins, w[known])["x"]
    # a bin holding only rows of unknown target keeps a row of zeros
    assert table["Bins"].tolist() == ["[1.0,2.0)", "[2.0,3.0)", "[3.0,4.0)", "[4.0,4.0]"]
    assert table.iloc[3][["Quantity", "Event", "Distribution", "Event rate"]].tolist() == [0, 0, 0, 0]
    assert_same_table(table.iloc[:3], alone)
    assert table["Distribution"].sum() == 1.0


def test_rows_with_a_missing_weight_count_nowhere():
    X = frame(x=[1.0, 1.0, 2.0, 3.0])
    y = pd.Series([1, 0, 1, 0])
    w = pd.Series([1.0, NAN, 2.0, NAN])
    table = get_bins_stats(X, y, {"x": ["[1.0,2.0)", "[2.0,3.0)", "[3.0,3.0]"]}, w)["x"]
    assert table["Bins"].tolist() == ["[1.0,2.0)", "[2.0,3.0)"]
    assert table["Quantity"].tolist() == [1, 2] and table["Distribution"].tolist() == [0.3333, 0.6667]


@pytest.mark.parametrize("y, w", [
    (pd.Series([1, 0, 1]), pd.Series([0, 0, 0])),
    (None, pd.Series([0.0, NAN, 0.0])),
])
def test_rows_that_weigh_nothing_are_refused(y, w):
    X = frame(x=[1.0, 2.0, 3.0])
    with pytest.raises(ValueError, match="the rows of X weigh nothing"):
        get_bins_stats(X, y, {"x": ["[1.0,2.0)", "[2.0,3.0]"]}, w)


def test_target_coding_follows_y_label():
    X = frame(x=[1, 1, 2, 2])
    y = pd.Series(["bad", "good", "bad", "bad"])
    table = get_bins_stats(X, y, {"x": ["[1,2)", "[2,2]"]}, y_label={"event": "bad", "unevent": "good"})["x"]
    assert table["Event"].tolist() == [1, 2] and table["Unevent"].tolist() == [1, 0]


# ---------------------------------------------------------------------------
# Bad input

@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda X, y: get_bins_stats(X.to_dict(), y, {"x": ["[1,2]"]}), TypeError, "DataFrame"),
        (lambda X, y: get_bins_stats(X, y, [["[1,2]"]]), TypeError, "dictionary"),
        (lambda X, y: get_bins_stats(X, y, {"x": "[1,2]"}), TypeError, "list of bin labels"),
        (lambda X, y: get_bins_stats(X, y, {"x": ["[1,2]"]}, ["a", "b"]), TypeError, "numbers"),
        (lambda X, y: get_bins_stats(X, y, {"x": ["[1,2]"]}, [1.0, math.inf]), ValueError, "infinite"),
        (lambda X, y: get_bins_stats(X, [0, 1, 1], {"x": ["[1,2]"]}), ValueError, "3 values"),
        (lambda X, y: get_bins_stats(X, 1, {"x": ["[1,2]"]}), TypeError, "column of values"),
        (lambda X, y: get_bins_stats(X, X, {"x": ["[1,2]"]}), TypeError, "one column"),
        (lambda X, y: get_bins_stats(X, y, {"x": ["[1,2]"]}, y_label={"event": 1}), ValueError, "y_label"),
        (lambda X, y: get_bins_stats(X, y, {"x": ["[1,2)"]}), KeyError, "no bin takes"),
        (lambda X, y: get_bins_stats(X, y, {"x": ["[1,2]"]}, None, True, {}, 1), TypeError, None),
        (lambda X, y: get_bins_stats(X, y, bin={"x": ["[1,2]"]}), TypeError, None),
        (lambda X, y: get_bins_stats(), TypeError, None),
    ],
)
def test_bad_input_raises_clearly(call, error, words):
    X = frame(x=[1, 2])
    with pytest.raises(error, match=words):
        call(X, pd.Series([0, 1]))


def test_a_target_lined_up_neither_by_label_nor_by_position_is_refused():
    X = pd.DataFrame({"x": [1, 2, 3]}, index=["a", "b", "c"])
    with pytest.raises(ValueError, match=r"y has no value for 1 of the 3 rows of the data \(labels such as \['c'\]\)"):
        get_bins_stats(X, pd.Series([0, 1], index=["a", "b"]), {"x": ["[1,3]"]})


# ---------------------------------------------------------------------------
# Formulas and helpers

@pytest.mark.parametrize(
    "args, woe",
    [
        ((10, 100, 30, 900), math.log((10 / 100) / (30 / 900))),
        ((0, 100, 30, 900), math.log((0.001 / 100) / (30 / 900))),
        ((10, 100, -0.0, 900), math.log((10 / 100) / (0.001 / 900))),
        ((0, 0, 0, 0), 0.0),
        ((10, 100, -5, 900), NAN),  # a negative ratio
        ((NAN, 100, 30, 900), NAN),
    ],
)
def test_woe_and_iv_formulas(args, woe):
    got = _calc_woe(*args)
    assert (math.isnan(got) and math.isnan(woe)) or got == pytest.approx(woe, rel=1e-12)
    e, ae, u, au = (0.001 if a == 0 else a for a in args)
    iv = _calc_iv(*args)
    assert (math.isnan(iv) and math.isnan(woe)) or iv == pytest.approx((e / ae - u / au) * woe, rel=1e-12)


def test_formulas_take_four_arguments_by_name():
    assert _calc_woe(bin_event=1, all_event=2, bin_unevent=1, all_unevent=2) == 0.0
    with pytest.raises(TypeError):
        _calc_iv(1, 2, 3)


@pytest.mark.parametrize(
    "bins, expected",
    [
        (["[1.0,4.0)", "[4.0,9.0)", "{-997}"], None),
        (["<A,B,C>", "<a,b,c,**>", "{-997}"], True),
        ([["{-997}", "<A,B,C>"]], True),
        (["{-997}", "  <A>"], True),
        ([], None),
        (["<a>", None], True),  # the first category bin decides; the rest is not looked at
    ],
)
def test_is_cate_bins(bins, expected):
    assert is_cate_bins(bins) is expected
    assert is_cate_bins(pd.Series(bins, dtype=object)) is expected


def test_is_cate_bins_refuses_a_bin_that_is_not_a_text():
    with pytest.raises(TypeError, match="label text"):
        is_cate_bins([None, "<a>"])


def test_is_cate_bins_on_a_table_column_answers_as_on_its_list():
    bins = ["[1.0,4.0)", ["[4.0,9.0]", "{-997}"]]
    table = get_bins_stats(frame(x=[1.0, 5.0, -997.0]), pd.Series([0, 1, 1]), {"x": bins})["x"]
    assert is_cate_bins(table["Bins"]) is is_cate_bins(bins) is None


@pytest.mark.parametrize(
    "x, expected",
    [
        (["[1.0,3.0)", "{-997}"], "[1.0,3.0), {-997}"),
        (["{-997}"], "{-997}"),
        ([], ""),
        (["<A,B,C>", "{-997}"], "'<A,B,C>', {-997}"),
    ],
)
def test_replist(x, expected):
    assert repList(x) == expected


def test_replist_gives_other_values_back():
    text = "[1.0,3.0)"
    assert repList(text) is text


@pytest.mark.parametrize("asc, order", [(False, ["b", "c", "a"]), (True, ["a", "c", "b"])])
def test_bins_stats_to_iv(asc, order):
    stats = {name: pd.DataFrame({"IV": [iv, iv]}) for name, iv in [("a", 0.02), ("b", 0.31), ("c", 0.11)]}
    ivs = bins_stats_to_IV(stats, asc)
    assert ivs.index.tolist() == order
    assert ivs.tolist() == sorted([0.02, 0.31, 0.11], reverse=not asc)


def test_bins_stats_to_iv_edges():
    assert bins_stats_to_IV({}).empty
    no_target = get_bins_stats(frame(x=[1, 2]), None, {"x": ["[1,2]"]})
    with pytest.raises(KeyError):
        bins_stats_to_IV(no_target)


# ---------------------------------------------------------------------------
# Real data: WOE and IV against a plain pandas computation of the formula

def test_woe_and_iv_on_breast_cancer_agree_with_pandas():
    from sklearn.datasets import load_breast_cancer

    data = load_breast_cancer(as_frame=True)
    X, y = data.data, data.target
    bins = {c: freq_cut(X[c], 0.1, 0.05) for c in X.columns}
    stats = get_bins_stats(X, y, bins)
    assert list(stats) == list(X.columns)
    for name, table in stats.items():
        labels = bins[name]
        edges = [float(b[1:b.index(",")]) for b in labels] + [float(labels[-1][labels[-1].index(",") + 1:-1])]
        codes = np.searchsorted(edges[1:-1], X[name].to_numpy(), side="right")
        g = pd.DataFrame({"code": codes, "y": y}).groupby("code")["y"].agg(["size", "sum"])
        event = g["sum"].astype(float)
        unevent = (g["size"] - g["sum"]).astype(float)
        pe = event.replace(0, 0.001) / event.sum()
        pu = unevent.replace(0, 0.001) / unevent.sum()
        woe = np.log(pe / pu)
        iv = ((pe - pu) * woe).sum()
        assert table["Bins"].tolist() == [labels[c] for c in g.index]
        np.testing.assert_array_equal(table["woe"].to_numpy(), np.around(woe.to_numpy(), 4))
        assert table["IV"].iloc[0] == pytest.approx(np.around(iv, 4), abs=1e-12)
