import copy
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

from velka.Cutter import _cut_codes, _ext_bins, _f1, cut_by_bins

NAN = float("nan")
BINS = ["[1.0,4.0)", "[4.0,6.0)", "[6.0,9.0)", "[9.0,10.0]", "{-997}", "{-1000,None}"]


def labels_of(data, bins):
    labels, _, _ = cut_by_bins(data, bins)
    return list(labels)


def test_points_specials_and_missing_values_take_their_bins():
    data = pd.Series([1.0, 4.0, 5.9, 6.0, 10.0, -997.0, NAN, -1000.0], index=list("abcdefgh"), name="x")
    labels, changed, bins = cut_by_bins(data, BINS)
    assert labels.tolist() == ["[1.0,4.0)", "[4.0,6.0)", "[4.0,6.0)", "[6.0,9.0)", "[9.0,10.0]",
                               "{-997}", "{-1000,None}", "{-1000,None}"]
    assert labels.index.equals(data.index) and labels.name is None and labels.dtype == object
    assert changed is False
    assert bins == BINS and bins is not BINS


@pytest.mark.parametrize(
    "data, first, last",
    [
        (pd.Series([0.5, 2.0, 12.0]), "[0.5,4.0)", "[9.0,12.0]"),
        (pd.Series([0, 5, 10]), "[0,4.0)", "[9.0,10.0]"),
        (pd.Series([0.5, -997.0, -1000.0]), "[0.5,4.0)", "[9.0,10.0]"),  # specials never widen
        (pd.Series(np.array([0.1, 12.3], dtype="float32")), "[0.1,4.0)", "[9.0,12.3]"),
    ],
)
def test_outer_closed_bounds_widen_to_the_values_as_the_data_hold_them(data, first, last):
    labels, changed, bins = cut_by_bins(data, BINS)
    assert changed is True
    assert bins == [first, "[4.0,6.0)", "[6.0,9.0)", last, "{-997}", "{-1000,None}"]
    assert set(labels) <= set(bins)


def test_missing_values_without_a_set_get_a_none_bin_at_the_end():
    labels, changed, bins = cut_by_bins([2.0, None, NAN], ["{-997}", "[1.0,4.0]"])
    assert labels == ["[1.0,4.0]", "{None}", "{None}"]
    assert changed is True and bins == ["[1.0,4.0]", "{-997}", "{None}"]


def test_descending_bins():
    bins = ["[10,9)", "[9,4)", "[4,1]"]
    assert labels_of([10, 9, 4, 1], bins) == ["[10,9)", "[9,4)", "[4,1]", "[4,1]"]
    labels, changed, widened = cut_by_bins(np.arange(13), bins)
    assert changed is True and widened == ["[12,9)", "[9,4)", "[4,0]"]
    assert labels[12] == "[12,9)" and labels[0] == "[4,0]"


def test_an_interval_with_equal_bounds_counts_as_descending():
    labels, changed, bins = cut_by_bins([2, 5, 8], ["[5,5]"])
    assert (labels, changed, bins) == (["[8,2]"] * 3, True, ["[8,2]"])


@pytest.mark.parametrize(
    "bins, data, expected",
    [
        # a value on an inner bound goes where the bracket includes it
        (["[1.0,4.0)", "[4.0,6.0]"], [4.0], ["[4.0,6.0]"]),
        (["(1.0,4.0]", "(4.0,6.0]"], [4.0], ["(1.0,4.0]"]),
        # special sets before intervals, and the earlier of two sets
        (["[1,9]", "{5}"], [5], ["{5}"]),
        (["{-1,5}", "{5}", "[1,9]"], [5, -1], ["{-1,5}", "{-1,5}"]),
        (["{None,-1}", "{None}"], [None, -1.0], ["{None,-1}", "{None,-1}"]),
        # numbers match set items by value
        (["{-997}"], [-997.0, np.int16(-997)], ["{-997}", "{-997}"]),
        # overlapping intervals: the earlier in sort order wins; an empty one takes nothing
        (["[3,8]", "[1,5)", "[5,5)"], [4, 6, 1], ["[1,5)", "[3,8]", "[1,5)"]),
        (["[1,2)", "[1,3]"], [1.5, 2.5], ["[1,2)", "[1,3]"]),
        # float32 values compare with the bounds in float32, as numpy compares them
        (["[0.1,0.2)", "[0.2,0.3]"], np.array([0.1, 0.2, 0.3], dtype="float32"),
         ["[0.1,0.2)", "[0.2,0.3]", "[0.2,0.3]"]),
        # infinite bounds
        (["[-inf,0)", "[0,inf)"], [-np.inf, 5.0], ["[-inf,0)", "[0,inf)"]),
    ],
)
def test_which_bin_takes_a_point(bins, data, expected):
    assert labels_of(data, bins) == expected


@pytest.mark.parametrize(
    "data, expected",
    [
        (["a", "b", 2, 2.5, Decimal("3"), None], ["{'a'}", '{"b"}', "[1,3]", "[1,3]", "[1,3]", "{None}"]),
        (pd.Series(["a", None, "b"]), ["{'a'}", "{None}", '{"b"}']),
    ],
    ids=["mixed-objects", "strings"],
)
def test_texts_match_quoted_set_items_and_other_numbers_compare_by_value(data, expected):
    assert labels_of(data, ["{'a'}", '{"b"}', "[1,3]"]) == expected


def test_integers_beyond_double_precision():
    # Python integers compare exactly: 2**53 + 1 would round to 2**53 as a double
    bins = ["(9007199254740992,9007199254740994]", "(9007199254740994,1e17]"]
    assert labels_of(pd.Series([2**53 + 1, 2**53 + 3], dtype=object), bins) == bins
    # an int64 column compares as doubles, as numpy does, so its own widened
    # bound still takes it
    labels, changed, widened = cut_by_bins(pd.Series([2**53 + 1]), ["[1,2]"])
    assert labels.tolist() == widened == ["[1,9007199254740993]"] and changed is True


HUGE = 2**62
HUGE_BINS = [f"[{HUGE},{HUGE + 1})", f"[{HUGE + 1},{HUGE + 2})", f"[{HUGE + 2},{HUGE + 3}]"]


@pytest.mark.parametrize("make", [
    lambda v: pd.Series(v, dtype="int64"),
    lambda v: pd.Series(v, dtype="uint64"),
    lambda v: pd.Series(v, dtype="Int64"),
    lambda v: pd.Series(v, dtype=object),
    list,
], ids=["int64", "uint64", "Int64", "object", "list"])
def test_integer_bounds_beyond_double_precision_are_read_exactly(make):
    labels, changed, bins = cut_by_bins(make([HUGE + 2, HUGE, HUGE + 1, HUGE + 3, 5]), ["[0,10)"] + HUGE_BINS)
    assert list(labels) == [HUGE_BINS[2], HUGE_BINS[0], HUGE_BINS[1], HUGE_BINS[2], "[0,10)"]
    assert not changed and bins == ["[0,10)"] + HUGE_BINS
    # the outer bound widens to the value itself, which then falls in that bin
    labels, changed, bins = cut_by_bins(make([HUGE + 9, HUGE + 1]), HUGE_BINS)
    assert bins[-1] == f"[{HUGE + 2},{HUGE + 9}]" and changed and list(labels) == [bins[-1], HUGE_BINS[1]]


def test_combine_bins_are_widened_in_place_and_shared():
    combine = ["[9.0,10.0]", "{-997}"]
    bins = ["[1.0,4.0)", "[4.0,9.0)", combine]
    labels, changed, result = cut_by_bins([2.0, 9.5, -997.0, 11.0], bins)
    assert combine == ["[9.0,11.0]", "{-997}"]
    assert bins == ["[1.0,4.0)", "[4.0,9.0)", combine] and bins[2] is combine
    assert labels[0] == "[1.0,4.0)" and all(label is combine for label in labels[1:])
    assert changed is True and result[2] is combine


def test_the_callers_bin_list_is_never_changed():
    bins = ["{-997}", "[4.0,9.0]", "[1.0,4.0)"]
    before = copy.deepcopy(bins)
    _, changed, result = cut_by_bins([0.0, 12.0, None], bins)
    assert bins == before
    assert changed is True and result == ["[0.0,4.0)", "[4.0,12.0]", "{-997}", "{None}"]


@pytest.mark.parametrize(
    "bins, expected",
    [
        (["{-997}", "[4.0,9.0]", "[1.0,4.0)"], ["[1.0,4.0)", "[4.0,9.0]", "{-997}"]),
        (["[4,1]", "{-997}", "[9,4)"], ["{-997}", "[9,4)", "[4,1]"]),
        (["{-1}", ["{-2}", "[1,2)"], "[2,3]"], [["{-2}", "[1,2)"], "[2,3]", "{-1}"]),
    ],
)
def test_bins_come_back_in_sort_order(bins, expected):
    assert cut_by_bins([2.0], bins)[1:] == (False, expected)


@pytest.mark.parametrize(
    "data, kind, index",
    [
        ([2.0, 3.0], list, None),
        ((2.0, 3.0), tuple, None),
        (np.array([2.0, 3.0]), pd.Series, [0, 1]),
        (2.0, pd.Series, [0]),
        (pd.Series([2.0, 3.0], index=[7, 3], name="v"), pd.Series, [7, 3]),
    ],
)
def test_the_result_container_follows_the_data(data, kind, index):
    labels, _, _ = cut_by_bins(data, ["[1.0,4.0]"])
    assert type(labels) is kind
    if kind is pd.Series:
        assert labels.index.tolist() == index and labels.name is None and labels.dtype == object


@pytest.mark.parametrize(
    "data, expected",
    [
        (pd.Series([NAN, NAN]), ((["{None}", "{None}"]), True, ["{None}"])),
        ([], ([], False, [])),
    ],
)
def test_empty_bin_list(data, expected):
    labels, changed, bins = cut_by_bins(data, [])
    assert (list(labels), changed, bins) == expected


@pytest.mark.parametrize("data", [[], (), np.array([]), pd.Series([], dtype=float)])
def test_empty_data(data):
    labels, changed, bins = cut_by_bins(data, ["[1,2)"])
    assert len(labels) == 0 and type(labels) in (list, tuple, pd.Series)
    assert changed is False and bins == ["[1,2)"]


def test_rows_sharing_an_index_label_are_labelled_one_by_one():
    data = pd.Series([1.5, 7.0, -997.0, NAN], index=[3, 3, 5, 5])
    labels, _, _ = cut_by_bins(data, ["[1,5)", "[5,9]", "{-997}"])
    assert labels.tolist() == ["[1,5)", "[5,9]", "{-997}", "{None}"]
    assert labels.index.tolist() == [3, 3, 5, 5]


@pytest.mark.parametrize(
    "data, bins, shown",
    [
        ([1.0, 3.0, 7.0], ["[1.0,2.0)", "[4.0,6.0]"], "3.0"),  # a gap between intervals
        ([0.5], ["(1.0,2.0]"], "0.5"),  # an open outer bracket is never widened
        ([1.0], ["(1.0,2.0]"], "1.0"),
        ([5], ["{-997}"], "5"),  # no interval at all
        (["x"], ["{'y'}"], "'x'"),
    ],
)
def test_a_point_no_bin_takes_is_a_key_error_naming_it(data, bins, shown):
    with pytest.raises(KeyError) as info:
        cut_by_bins(data, bins)
    assert f"value {shown} " in info.value.args[0]


@pytest.mark.parametrize(
    "bins, error",
    [
        ("[1,2)", TypeError),
        (None, TypeError),
        ([5], TypeError),
        ([["[1,2)", ["{-1}"]]], TypeError),
        (["<A,B>"], ValueError),
        (["<A,B>", "[1,2)"], TypeError),
        (["[1;2)"], ValueError),
        (["[1,2>"], ValueError),
        (["[a,2)"], ValueError),
        ([""], ValueError),
        (["{abc}"], ValueError),
    ],
)
def test_bad_bins(bins, error):
    with pytest.raises(error):
        cut_by_bins([1.5], bins)


def test_a_text_among_numeric_bins_is_a_type_error_naming_it():
    with pytest.raises(TypeError, match="'x'"):
        cut_by_bins([1.5, "x"], ["[1,2)"])


def test_ext_bins_sorts_and_widens_a_member_lookup():
    combine = ["[9.0,10.0]", "{-1}"]
    lookup = pd.Series({"{-2}": "{-2}", "[9.0,10.0]": combine, "{-1}": combine, "[1.0,4.0)": "[1.0,4.0)"})
    result, changed = _ext_bins(pd.Series([0.5, 3.0, 12.0]), lookup)
    assert changed is True
    assert result.index.tolist() == ["[0.5,4.0)", "[9.0,12.0]", "{-2}", "{-1}"]
    assert result.tolist() == ["[0.5,4.0)", combine, "{-2}", combine]
    assert result.iloc[1] is combine and combine == ["[9.0,12.0]", "{-1}"]
    assert lookup.index.tolist() == ["{-2}", "[9.0,10.0]", "{-1}", "[1.0,4.0)"]
    assert _ext_bins(pd.Series([NAN]), pd.Series({"[1,2]": "[1,2]"}))[1] is False


@pytest.mark.parametrize(
    "x, find, replace, expected",
    [
        ("[1,2]", "[1,2]", "[0,2]", "[0,2]"),
        ("[1,2]", "[1,3]", "[0,2]", "[1,2]"),
        (["a", "b", "a"], "a", "z", ["z", "b", "a"]),
        (["a"], "q", "z", ["a"]),
        (7, 7, 8, 7),
    ],
)
def test_f1(x, find, replace, expected):
    result = _f1(x, find=find, replace=replace)
    assert result == expected
    if isinstance(x, list):
        assert result is x


# --- cross-check against labelling by pandas masks, one interval at a time ---

def reference_cut(values, edges, ascending, spec):
    """Special sets by isin, outer bounds widened by min/max, then one mask per interval."""
    s = pd.Series(values)
    left = pd.Series(True, index=s.index)
    labels = pd.Series("", index=s.index, dtype=object)
    for text, members in spec:
        taken = left & (s.isin(members) | (s.isna() & ("None" in text)))
        labels[taken], left = text, left & ~taken
    work = s[left & s.notna()]
    edges, changed = list(edges), False
    if len(work):
        lo, hi = work.min(), work.max()
        far_lo, far_hi = (0, -1) if ascending else (-1, 0)
        if lo < edges[far_lo]:
            edges[far_lo], changed = lo, True
        if hi > edges[far_hi]:
            edges[far_hi], changed = hi, True
    text = [repr(e.item() if isinstance(e, np.generic) else e) for e in edges]
    intervals = [f"[{a},{b})" for a, b in zip(text[:-2], text[1:-1])] + [f"[{text[-2]},{text[-1]}]"]
    for k, label in enumerate(intervals):
        a, b = edges[k], edges[k + 1]
        last = k == len(intervals) - 1
        if ascending:
            inside = (s >= a) & ((s <= b) if last else (s < b))
        else:
            inside = (s <= a) & ((s >= b) if last else (s > b))
        taken = left & inside
        labels[taken], left = label, left & ~taken
    bins = intervals + [t for t, _ in spec] if ascending else [t for t, _ in spec] + intervals
    if not any("None" in t for t, _ in spec) and s.isna().any():
        labels[s.isna()], changed = "{None}", True
        bins.append("{None}")
    return labels.tolist(), changed, bins


def check_against_reference(rng, n, ascending, dtype):
    if dtype == "int":
        values = rng.integers(-50, 50, n).astype(np.int64)
    else:
        values = np.round(rng.normal(0, 20, n), 1)
    special = rng.random(n) < 0.1
    values[special] = -999
    if dtype != "int":
        values[rng.random(n) < 0.1] = np.nan
    spec = [("{-999}", [-999]), ("{-999,7,None}", [-999, 7])][: int(rng.integers(1, 3))]
    if rng.random() < 0.3:
        spec = [("{7,None}", [7])] + spec
    pool = np.unique(values[~special & ~np.isnan(values.astype(float))])
    if len(pool) < 2:
        pool = np.array([0, 1], dtype=values.dtype)
    edges = np.sort(rng.choice(pool, size=int(rng.integers(2, min(len(pool), 8) + 1)), replace=False))
    if rng.random() < 0.4:  # bins that already reach the extremes
        edges = np.unique(np.concatenate([edges, pool[[0, -1]]]))
    if not ascending:
        edges = edges[::-1]
    text = [repr(e.item()) for e in edges]
    bins = [f"[{a},{b})" for a, b in zip(text[:-2], text[1:-1])] + [f"[{text[-2]},{text[-1]}]"]
    bins = list(rng.permutation(bins)) + [t for t, _ in spec]

    data = pd.Series(values, dtype=object if dtype == "object" else None)
    expected_labels, expected_changed, expected_bins = reference_cut(data, edges, ascending, spec)
    labels, changed, result = cut_by_bins(data, bins)
    assert labels.tolist() == expected_labels
    assert (changed, result) == (expected_changed, expected_bins)


@pytest.mark.parametrize("seed", range(16))
@pytest.mark.parametrize("ascending", [True, False], ids=["ascending", "descending"])
@pytest.mark.parametrize("dtype", ["float", "int", "object"])
def test_labels_match_pandas_masks_on_random_data(seed, ascending, dtype):
    rng = np.random.default_rng(seed)
    check_against_reference(rng, int(rng.integers(1, 300)), ascending, dtype)


@pytest.mark.parametrize("ascending", [True, False], ids=["ascending", "descending"])
def test_long_data_spanning_several_native_chunks(ascending):
    check_against_reference(np.random.default_rng(99), 600_000, ascending, "float")


@pytest.mark.parametrize(
    "data, bins",
    [
        (pd.Series([1.0, 4.0, 10.0, -997.0, NAN, -1000.0, 0.5, 12.0]), BINS),
        ([2.0, None, 11.0], ["{-997}", "[1.0,4.0]"]),
        (np.arange(13), ["[10,9)", "[9,4)", "[4,1]"]),
        ([2.0, 9.5, -997.0, 11.0], ["[1.0,4.0)", "[4.0,9.0)", ["[9.0,10.0]", "{-997}"]]),
        (["a", "b", 2, None], ["{'a'}", '{"b"}', "[1,3]"]),
        ([], ["[1,2]"]),
    ],
)
def test_cut_codes_index_the_same_cut(data, bins):
    labels, changed, result = cut_by_bins(data, copy.deepcopy(bins))
    codes, codes_changed, codes_bins = _cut_codes(data, copy.deepcopy(bins))
    assert len(codes) == len(labels)
    assert [codes_bins[c] for c in codes] == list(labels)
    assert (codes_changed, codes_bins) == (changed, result)


def test_cut_codes_mark_points_no_bin_takes():
    codes, _, _ = _cut_codes([1, 5], ["[1,2)", "{9}"])
    assert list(codes) == [0, -1]

def test_many_labels_cost_about_their_number():
    # 20,000 bins: a pairwise pass over the labels would take minutes
    from velka.Bins import get_bins_stats
    from velka.Glosso import glosso

    k = 20_000
    labels = [f"[{i}.0,{i + 1}.0)" for i in range(k - 1)] + [f"[{k - 1}.0,{k}.0]"]
    x = pd.Series(np.arange(k, dtype=float) + 0.5)
    stats = get_bins_stats(pd.DataFrame({"x": x}), pd.Series(np.arange(k) % 2), {"x": labels})["x"]
    assert len(stats) == k and (stats[glosso["Quantity"]] == 1).all()
    assert stats[glosso["Bins"]].tolist() == labels
