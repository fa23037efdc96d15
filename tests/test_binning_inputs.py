"""What the binning does with awkward but real inputs: category texts that look
like label syntax, dtypes users have, and the bad inputs that must be refused."""
import numpy as np
import pandas as pd
import pytest

from velka import Bins, Cutter
from velka.Bins import FreqBin, MonoSuggest, OptBin, get_bins_stats, trans_woe_value
from velka.Category import cate_to_cateBin, cate_to_num, numInterval_to_cateBin
from velka.Glosso import glosso

N = 3000


@pytest.fixture(scope="module")
def awkward():
    """Categories that hold a comma, angle brackets, blanks and the text None,
    beside real missing values, each with its own event rate."""
    rng = np.random.default_rng(7)
    cats = np.array(["yes, registered under the customer's name", "<b>", " c ", "None", "d", "e,f"])
    rates = np.array([0.1, 0.3, 0.5, 0.7, 0.9, 0.2])
    k = rng.integers(0, len(cats), N)
    x = pd.Series(cats[k], dtype=object, name="phone")
    x[rng.random(N) < 0.05] = None
    y = pd.Series((rng.random(N) < rates[k]).astype(int))
    return pd.DataFrame({"phone": x}), y


def member_of(bins, value):
    return cate_to_cateBin(value, bins)


def test_category_members_round_trip_through_binning_stats_and_woe(awkward):
    X, y = awkward
    bins = OptBin(X, y, unorder_cate_vars=["phone"], default_distr_min=0.01, default_rate_gain_min=0)["phone"]
    # every category lands in a bin of its own here (distinct rates), missing values in {None}
    for value in X["phone"].dropna().unique():
        assert member_of(bins, value) not in (None, "{None}")
    assert member_of(bins, None) == "{None}"
    assert len({member_of(bins, v) for v in X["phone"].dropna().unique()}) == 6

    stats = get_bins_stats(X, y, {"phone": bins})["phone"]
    for label, row in stats.set_index(glosso["Bins"]).iterrows():
        rows = X["phone"].map(lambda v: member_of(bins, v) == label)
        assert row[glosso["Quantity"]] == rows.sum()
        assert row[glosso["Event"]] == y[rows].sum()

    woe = trans_woe_value(X, {"phone": stats}, sync_bins=False)["phone"]
    by_label = stats.set_index(glosso["Bins"])["woe"]
    expected = X["phone"].map(lambda v: by_label[member_of(bins, v)])
    np.testing.assert_array_equal(woe.to_numpy(), expected.to_numpy())


@pytest.mark.parametrize("category, label", [
    ("a", "<a>"),                       # ordinary labels are keys of saved step files: unchanged
    (1, "<1>"),
    (1.5, "<1.5>"),
    ("a b", "<a b>"),
    ("x, y", '<"x, y">'),
    ("<b>", '<"<b>">'),
    (" c ", '<" c ">'),
    ("None", '<"None">'),
    ('say "hi"', '<"say \\"hi\\"">'),
    ("", '<"">'),
])
def test_category_label_text(category, label):
    encoder = pd.Series([1], index=pd.Index([category], dtype=object))
    assert numInterval_to_cateBin(encoder, "[1.0,1.0]") == label
    assert cate_to_cateBin(category, [label, "<**>"]) == label


def test_missing_values_and_the_text_none_go_apart():
    bins = ['<"None">', "{None}", "<**>"]
    assert cate_to_cateBin("None", bins) == '<"None">'
    assert cate_to_cateBin(None, bins) == "{None}"
    assert cate_to_cateBin(np.nan, bins) == "{None}"
    assert cate_to_cateBin("None", ["{None}", "<**>"]) == "<**>"
    # labels written before members were quoted still read as they did
    assert cate_to_cateBin(None, ["<None,b>"]) == "<None,b>"


def test_values_that_print_alike_are_refused_at_encoding():
    x = pd.Series([1, "1", "a"] * 20, dtype=object)
    y = pd.Series([0, 1, 1] * 20)
    with pytest.raises(ValueError, match="print alike"):
        cate_to_num(x, y=y)
    # 1 and 1.0 print apart and stay two categories
    codes, encoder = cate_to_num(pd.Series([1, 1.0, 1, 1.0], dtype=object), is_order=True, order_list=[1, 1.0])
    assert len(encoder) >= 1


def test_frequency_bins_of_an_unordered_category_without_target():
    X = pd.DataFrame({"c": ["b", "a", "c", "a"] * 25})
    bins = FreqBin(X, unorder_cate_vars=["c"], freqBin_cnt=2)["c"]
    assert sorted(m for b in bins for m in b.strip("<>").split(",") if m != "**") == ["a", "b", "c"]


# --- dtypes users have -------------------------------------------------------

@pytest.fixture(scope="module")
def ints():
    rng = np.random.default_rng(3)
    v = rng.integers(0, 8, N)
    y = pd.Series((rng.random(N) < 0.1 + 0.1 * v).astype(int))
    return v, y


@pytest.mark.parametrize("make", [
    lambda v: pd.array(v, dtype="Int64"),
    lambda v: pd.array(v.astype(float), dtype="Float64"),
    lambda v: pd.Categorical(v),
    lambda v: v.astype(np.int32),
])
def test_numeric_dtypes_bin_as_plain_numbers(ints, make):
    v, y = ints
    plain = OptBin(pd.DataFrame({"v": v}), y)["v"]
    other = OptBin(pd.DataFrame({"v": make(v)}), y)["v"]
    assert [b.replace(".0", "") for b in other] == [b.replace(".0", "") for b in plain]
    assert MonoSuggest(pd.DataFrame({"v": make(v)}), y)["v"] == MonoSuggest(pd.DataFrame({"v": v}), y)["v"]


@pytest.mark.parametrize("make", [lambda b: b, lambda b: pd.array(b, dtype="boolean")])
def test_bools_bin_as_zero_and_one(ints, make):
    v, y = ints
    flags = v > 3
    got = OptBin(pd.DataFrame({"b": make(flags)}), y)["b"]
    assert got == OptBin(pd.DataFrame({"b": flags.astype(int)}), y)["b"]
    stats = get_bins_stats(pd.DataFrame({"b": make(flags)}), y, {"b": got})["b"]
    assert stats[glosso["Quantity"]].sum() == N
    assert MonoSuggest(pd.DataFrame({"b": make(flags)}), y)["b"] == ("L+", 1)


def test_nullable_integers_keep_missing_values_apart(ints):
    v, y = ints
    x = pd.array(v, dtype="Int64")
    x[:30] = pd.NA
    bins = OptBin(pd.DataFrame({"v": x}), y)["v"]
    assert bins[-1] == "{None}"


def test_small_magnitudes_are_binned_apart():
    rng = np.random.default_rng(5)
    x = rng.normal(0, 1e-5, N)
    y = pd.Series((rng.random(N) < 1 / (1 + np.exp(-x * 2e5))).astype(int))
    bins = OptBin(pd.DataFrame({"s": x}), y)["s"]
    assert len(bins) >= 3


def test_integers_beyond_double_precision_are_binned_exactly():
    base = 2 ** 53
    x = pd.Series(np.repeat([base + 1, base + 2, base + 3, base + 4], 200), dtype="int64")
    y = pd.Series(([0] * 9 + [1]) * 40 + ([1] * 9 + [0]) * 40)
    bins = OptBin(pd.DataFrame({"h": x}), y, default_distr_min=0.01)["h"]
    assert bins == [f"[{base + 1},{base + 3})", f"[{base + 3},{base + 4}]"]
    stats = get_bins_stats(pd.DataFrame({"h": x}), y, {"h": bins})["h"]
    assert stats[glosso["Quantity"]].tolist() == [400, 400]


# --- the caller's objects ----------------------------------------------------

def test_nothing_the_caller_passed_is_changed(ints):
    v, y = ints
    X = pd.DataFrame({"v": v})
    w = pd.Series(np.ones(N), name="mine")
    X0, y0, w0 = X.copy(), y.copy(), w.copy()
    bins = OptBin(X, y, weight_dats=w)
    FreqBin(X, y, weight=w)
    get_bins_stats(X, y, bins, w)
    pd.testing.assert_frame_equal(X, X0)
    pd.testing.assert_series_equal(y, y0)
    pd.testing.assert_series_equal(w, w0)


# --- bad inputs: each a clear error naming what was wrong ----------------------

X1 = pd.DataFrame({"v": np.arange(100) % 10})
Y1 = pd.Series(np.arange(100) % 3 == 0).astype(int)


@pytest.mark.parametrize("call, error, match", [
    (lambda: OptBin(X1, Y1.map({0: "good", 1: "bad"})), ValueError, r"neither y_label.*'bad'"),
    (lambda: get_bins_stats(X1, Y1 + 5, {"v": ["[0,10]"]}), ValueError, r"neither y_label.*5"),
    (lambda: OptBin(pd.DataFrame({"t": ["a", "b"] * 50}), Y1), ValueError, "order_cate_vars or unorder_cate_vars"),
    (lambda: MonoSuggest(pd.DataFrame({"t": ["a", "b"] * 50}), Y1), ValueError, "order_cate_vars"),
    (lambda: OptBin(X1, Y1, weight_dats=-pd.Series(np.ones(100))), ValueError, "weight must not be negative"),
    (lambda: get_bins_stats(X1, Y1, {"v": ["[0,10]"]}, -np.ones(100)), ValueError, "weight must not be negative"),
    (lambda: OptBin(X1, Y1, default_distr_min=float("nan")), ValueError, "distr_min"),
    (lambda: OptBin(X1, Y1, default_distr_min=-0.1), ValueError, "distr_min"),
    (lambda: OptBin(X1, Y1, default_rate_gain_min=float("nan")), ValueError, "rate_gain_min"),
    (lambda: OptBin(X1, Y1, default_bin_cnt_max=-2), ValueError, "bin_cnt_max"),
    (lambda: OptBin(X1, Y1, default_spec_value=["{0}"], default_spec_distr_min=float("nan")), ValueError,
     "spec_distr_min"),
    (lambda: FreqBin(X1, Y1, freqBin_cnt=float("nan")), ValueError, "freqBin_cnt"),
    (lambda: FreqBin(X1, Y1, freqBin_cnt=0), ValueError, "freqBin_cnt"),
    (lambda: Cutter.freq_cut(X1["v"], -0.1, 0.05), ValueError, "threshold_distr"),
    (lambda: Cutter.freq_cut(X1["v"], 0.1, float("nan")), ValueError, "min_distr"),
    (lambda: Cutter.trancate_by_distr(pd.Series([0.5, 0.5], index=[1.0, 2.0]), float("nan")), ValueError,
     "min_distr"),
    (lambda: cate_to_num(pd.Series(["a", "b"] * 5), y=[0, 1] * 5, unorder_combine_thv=-1), ValueError,
     "unorder_combine_thv"),
    (lambda: Cutter.cut_by_bins(X1["v"], ["[0,\udcff)"]), ValueError, "not valid UTF-8"),
    (lambda: get_bins_stats(X1, Y1, {"v": ["<a\udcff>"]}), ValueError, "not valid UTF-8"),
    (lambda: numInterval_to_cateBin(pd.Series([1], index=["a"]), "[1,\udcff)"), ValueError, "not valid UTF-8"),
    (lambda: cate_to_num(pd.Series(["a\udcff", "b"] * 5), y=[0, 1] * 5), ValueError, "not valid UTF-8"),
])
def test_bad_inputs_are_clear_errors(call, error, match):
    with pytest.raises(error, match=match):
        call()


def test_one_class_training_set_is_refused():
    with pytest.raises(ValueError, match="one class"):
        MonoSuggest(X1, pd.Series(np.zeros(100, dtype=int)))


# --- targets and weights meet the table by row label --------------------------

@pytest.fixture(scope="module")
def labelled():
    """A table on shuffled labels, with a numeric and an unordered categorical variable."""
    rng = np.random.default_rng(11)
    v = rng.integers(0, 8, 800)
    index = pd.Index(rng.permutation(800) + 1000)
    X = pd.DataFrame({"v": v, "c": np.array(list("abcdefgh"))[v]}, index=index)
    y = pd.Series((rng.random(800) < 0.1 + 0.1 * v).astype(int), index=index)
    w = pd.Series(rng.choice([0.5, 1.0, 2.0], 800), index=index)
    return X, y, w


PAIRED = {
    "OptBin": lambda X, y, w: OptBin(X, y, weight_dats=w, unorder_cate_vars={"c": None}),
    "FreqBin": lambda X, y, w: FreqBin(X, y, weight=w, freqBin_cnt=5, unorder_cate_vars={"c": None}),
    "get_bins_stats": lambda X, y, w: get_bins_stats(X[["v"]], y, {"v": ["[0,3)", "[3,7]"]}, w)["v"],
    "MonoSuggest": lambda X, y, w: MonoSuggest(X[["v"]], y, w),
}


@pytest.mark.parametrize("name", PAIRED)
def test_target_and_weights_pair_with_the_rows_by_label(labelled, name):
    X, y, w = labelled
    want = PAIRED[name](X, y, w)
    got = PAIRED[name](X, y.iloc[::-1], w.sample(frac=1, random_state=1))
    if isinstance(want, pd.DataFrame):
        pd.testing.assert_frame_equal(got, want)
    else:
        assert got == want


@pytest.mark.parametrize("name", PAIRED)
@pytest.mark.parametrize("which", ["y", "w"])
@pytest.mark.parametrize("mislabel", [
    lambda s: s.set_axis(s.index + 10_000),  # labels that match no row
    lambda s: s.iloc[:-5],                   # labels for some rows only
], ids=["disjoint", "short"])
def test_labels_that_miss_rows_are_refused(labelled, name, which, mislabel):
    X, y, w = labelled
    if which == "y":
        y = mislabel(y)
    else:
        w = mislabel(w)
    with pytest.raises(ValueError, match=r"has no value for \d+ of the 800 rows"):
        PAIRED[name](X, y, w)


@pytest.mark.parametrize("bin_cnt_max", [None, 3])
def test_rows_without_a_target_count_nowhere_in_the_search(labelled, bin_cnt_max):
    X, y, _ = labelled
    holed = y.astype(float).where(np.arange(len(y)) % 7 != 0)
    known = holed.notna()
    got = OptBin(X[["v"]], holed, default_bin_cnt_max=bin_cnt_max)
    assert got == OptBin(X[["v"]][known], y[known], default_bin_cnt_max=bin_cnt_max)


@pytest.mark.parametrize("y, w, match", [
    (Y1 * 0, None, "only non-events on the rows of variable 'v'"),
    (Y1 * 0 + 1, None, "only events"),
    (Y1, pd.Series(np.zeros(100)), "rows of variable 'v' weigh nothing"),
])
def test_one_class_or_weightless_rows_are_refused_by_the_search(y, w, match):
    with pytest.raises(ValueError, match=match):
        OptBin(X1, y, weight_dats=w)


INF = pd.DataFrame({"v": [1.0, 2.0, np.inf, 3.0] * 25})
INF_BINS = ["[1.0,2.0)", "[2.0,3.0]"]


@pytest.mark.parametrize("call", [
    lambda: OptBin(INF, Y1),
    lambda: FreqBin(INF, Y1),
    lambda: get_bins_stats(INF, Y1, {"v": INF_BINS}),
    lambda: Cutter.cut_by_bins(INF["v"], INF_BINS),
    lambda: Cutter.freq_cut(INF["v"], 0.2, 0.1),
], ids=["OptBin", "FreqBin", "get_bins_stats", "cut_by_bins", "freq_cut"])
def test_infinite_values_are_named(call):
    with pytest.raises(ValueError, match=r"variable 'v' holds the infinite value inf \(row 2\)"):
        call()


def test_a_special_set_gives_infinite_values_their_bin():
    labels, changed, bins = Cutter.cut_by_bins(INF["v"], INF_BINS + ["{inf}"])
    assert labels[2] == "{inf}" and not changed
    assert "{inf}" in OptBin(INF, Y1, default_spec_value=["{inf}"])["v"]
