import numpy as np
import pandas as pd
import pytest

from velka.Cutter import _decimals, auto_round, auto_round_one
from velka.Glosso import glosso
from velka.Tool import _spec_del, _spec_None, get_decimals, is_spec_value, value_counts_weight

nan = np.nan


def reference(data, spec_value=(), trunc_int=True):
    """The rounding written plainly with pandas and numpy, for cross-checking."""

    def at(v, p):
        return np.around(v, p) if p >= 0 else np.around(v * 10.0 ** p, 0) * 10 ** (-p)

    spec = _spec_None(data, list(spec_value))
    x = _spec_del(data, spec)
    if len(x) == 0:
        return data
    if len(x) > 20000:
        taken = x.iloc[np.random.randint(0, len(x), size=round(0.1 * len(x)), dtype="int64")]
    else:
        taken = x
    p = max(get_decimals(v) for v in taken.to_numpy())
    if p > 4:
        # small magnitudes start where they stay apart, up to 500 values
        q, wanted = 4, min(x.nunique(), 500)
        if np.around(x, 4).nunique() < wanted and (x.max() - x.min()) * 1e4 < 500:
            while q < p and np.around(x, q).nunique() < wanted:
                q += 1
        x, p = np.around(x, q), q
    while True:
        shares = value_counts_weight(x)[1].sort_values(ascending=False)
        if (not trunc_int and p == 0) or len(shares) <= 500 or shares.iloc[:10].sum() > 0.05:
            break
        p -= 1
        x = at(x, p)
    return data.map(lambda v: v if is_spec_value(v, spec) else at(v, p))


def spread(groups, per_group, decimals):
    """groups * per_group distinct values that collapse to `groups` values one decimal lower."""
    scale = 10 ** decimals
    offsets = np.arange(per_group) - per_group // 2  # |offset| < 5: no ties one decimal lower
    return pd.Series([(10 * k + r) / scale for k in range(groups) for r in offsets], name="v")


def with_top_counts(counts, rows=None):
    """Values at 2 decimals: ten with the given row counts, the rest of the rows distinct.
    By default 20 * sum(counts) rows, so that the ten largest shares sum to exactly 0.05
    before floating point."""
    rows = rows or 20 * sum(counts)
    top = [k / 100 for k, c in enumerate(counts, start=1) for _ in range(c)]
    rest = [(1000 + j) / 100 for j in range(rows - len(top))]
    return pd.Series(top + rest, name="v")


# --- nothing to round ----------------------------------------------------------

@pytest.mark.parametrize("data, spec_value", [
    (pd.Series([nan, nan], name="v"), []),
    (pd.Series([-997.0, nan, -997.0], name="v"), ["{-997}"]),
    (pd.Series([-997, -999], name="v"), ["{-997}", "{-999}"]),
    (pd.Series([], dtype=float, name="v"), []),
    (pd.Series([None, "x"], dtype=object, name="v"), ["{'x'}"]),
])
def test_only_special_and_missing_returns_the_input_itself(data, spec_value):
    assert auto_round_one(data, spec_value) is data


# --- where the search stops ----------------------------------------------------

@pytest.mark.parametrize("data, expected", [
    # few distinct values: only rounded to the start precision, capped at 4
    (pd.Series([0.123456, 1.5, 0.123456, nan]), [0.1235, 1.5, 0.1235, nan]),
    (pd.Series([1e-05, 2.0]), [0.0, 2.0]),
    (pd.Series([0.25, 1.125]), [0.25, 1.125]),
    # exactly 500 distinct values after a round stop there, 501 go on to the share test
    (spread(500, 9, 3), np.around(spread(500, 9, 3), 2)),
    (spread(501, 9, 3), np.around(spread(501, 9, 3), 1)),
])
def test_stop_at_distinct_value_limit(data, expected):
    out = auto_round_one(data)
    np.testing.assert_array_equal(out.to_numpy(), np.asarray(expected, dtype=float))


@pytest.mark.parametrize("counts, rows, stops", [
    ([6, 6, 6, 3, 2, 1, 1, 1, 1, 1], None, False),  # numpy's sum is exactly 0.05: no stop
    ([11] + [10] * 9, 2000, True),  # 101 of 2000 rows do
    # numpy's pairwise order of the ten shares decides the last bit at the boundary;
    # adding them left to right would answer the other way in both cases
    ([38, 33, 26, 23, 13, 9, 9, 8, 4, 3], None, True),
    ([52, 46, 34, 23, 12, 7, 6, 5, 4, 3], None, False),
])
def test_share_test_is_strict_and_sums_as_numpy(counts, rows, stops):
    data = with_top_counts(counts, rows)
    top = np.sort(value_counts_weight(data)[1].to_numpy())[::-1][:10]
    assert (np.sum(top) > 0.05) == stops  # the fixture still means what it says
    out = auto_round_one(data)
    expected = data if stops else np.around(data, 1)
    np.testing.assert_array_equal(out.to_numpy(), expected.to_numpy())


def test_whole_numbers_without_trunc_int_keep_values_and_dtype():
    data = pd.Series(np.arange(10000, 20000, 7), name="n")
    out = auto_round_one(data, trunc_int=False)
    assert out is not data
    pd.testing.assert_series_equal(out, data)


def test_whole_numbers_with_trunc_int_go_to_hundreds():
    data = pd.Series(np.arange(10000, 20000, 7), name="n")
    out = auto_round_one(data)
    assert out.dtype == np.float64
    np.testing.assert_array_equal(out.to_numpy(), np.around(data.to_numpy() * 0.01) * 100)
    assert out.iloc[30] == 10200.0  # 10210


# --- rounding of single values -------------------------------------------------

@pytest.mark.parametrize("data, trunc_int, expected", [
    # ends at 0 decimals
    (pd.Series(np.arange(6000) / 10), False, {0.5: 0.0, 2.5: 2.0, 3.5: 4.0}),
    # ends at 2 decimals
    (pd.Series(np.arange(4990) / 1000), True, {0.125: 0.12, 0.375: 0.38, 0.625: 0.62}),
    # ends at tens
    (pd.Series(np.arange(4990)), True, {15: 20.0, 25: 20.0, 35: 40.0}),
])
def test_ties_round_half_to_even(data, trunc_int, expected):
    out = auto_round_one(data, trunc_int=trunc_int)
    got = {v: out[data == v].iloc[0] for v in expected}
    assert got == expected


def test_output_is_rounded_once_from_the_input():
    # the working values pass 0.149 -> 0.15 -> 0.2; the output rounds 0.149 itself
    data = pd.Series(np.append(np.arange(0, 49000, 7) / 1000, 0.149))
    out = auto_round_one(data)
    assert out.iloc[-1] == 0.1
    assert out.iloc[1] == 0.0  # 0.007: the search ended at 1 decimal


@pytest.mark.parametrize("spec_value", [[], ["{-997}"]])
def test_missing_and_special_values_come_out_unchanged(spec_value):
    values = np.round(np.random.default_rng(3).normal(size=3000) * 1000, 3)
    values[::10], values[5::10] = nan, -997.0
    data = pd.Series(values, index=np.arange(3000)[::-1], name="v")
    given = list(spec_value)
    out = auto_round_one(data, given)
    assert given == spec_value
    assert out.index.equals(data.index) and out.name == "v"
    assert out.iloc[::10].isna().all()
    if spec_value:
        assert (out.iloc[5::10] == -997.0).all()
    assert (out != data).any()


@pytest.mark.parametrize("data, trunc_int, dtype", [
    (pd.Series(np.arange(0, 30000, 7)), False, "int64"),
    (pd.Series(np.arange(0, 30000, 7)), True, "float64"),
    (pd.Series(np.arange(0, 30000, 7).astype(np.uint32)), True, "float64"),
    (pd.Series(list(range(0, 30000, 7)) + [None] * 50, dtype="Int64"), False, "Int64"),
    (pd.Series(list(range(0, 30000, 7)) + [None] * 50, dtype="Int64"), True, "Float64"),
    (pd.Series(list(np.arange(5000) / 100) + [None] * 50, dtype="Float64"), True, "Float64"),
    (pd.Series(np.arange(5000, dtype=np.float32) / 100), True, "float32"),
])
def test_result_dtype(data, trunc_int, dtype):
    out = auto_round_one(data, trunc_int=trunc_int)
    assert str(out.dtype) == dtype
    pd.testing.assert_series_equal(out.isna(), data.isna())
    rounded = out.dropna().to_numpy(dtype=float) != data.dropna().to_numpy(dtype=float)
    assert rounded.any() == trunc_int
    ref = reference(data if isinstance(data.dtype, np.dtype) else data.astype(float), trunc_int=trunc_int)
    if dtype == "float32":
        ref = ref.astype(np.float32)
    np.testing.assert_array_equal(out.to_numpy(dtype=float, na_value=nan), ref.to_numpy(dtype=float))


# --- against the plain reference -----------------------------------------------

def random_series(rng):
    n = int(rng.integers(1, 6000))
    kind = rng.integers(0, 5)
    if kind == 0:
        v = np.round(rng.normal(size=n) * 10.0 ** rng.integers(-2, 6), int(rng.integers(0, 7)))
    elif kind == 1:
        v = np.round(rng.lognormal(3, 2, size=n), int(rng.integers(0, 5)))
    elif kind == 2:
        v = rng.choice(np.round(rng.uniform(-50, 50, size=int(rng.integers(1, 2000))), 3), size=n)
    elif kind == 3:
        v = rng.integers(0, int(rng.integers(2, 100000)), size=n) / rng.choice([1, 4, 10, 1000])
    else:
        v = rng.normal(size=n) * rng.choice([1e-6, 1, 1e9])
    spec = []
    if rng.random() < 0.5:
        v[rng.random(n) < 0.1] = -997.0
        spec = ["{-997}"]
    if rng.random() < 0.3:
        return pd.Series(np.trunc(v).astype(np.int64), name="c"), spec
    if rng.random() < 0.5:
        v[rng.random(n) < 0.1] = nan
    if rng.random() < 0.2:
        return pd.Series(v.astype(np.float32), name="c"), spec
    return pd.Series(v, name="c"), spec


@pytest.mark.parametrize("seed", range(40))
def test_matches_the_reference_below_the_sample_threshold(seed):
    rng = np.random.default_rng(seed)
    data, spec = random_series(rng)
    trunc_int = bool(rng.random() < 0.5)
    out = auto_round_one(data, spec, trunc_int)
    ref = reference(data, spec, trunc_int)
    if data.dtype == np.float32:  # the reference maps through Python floats
        ref = ref.astype(np.float32)
    pd.testing.assert_series_equal(out, ref, check_exact=True)


def many_valued(kind, rng):
    n = 30000
    if kind == "two decimals":
        return pd.Series(np.round(rng.lognormal(6, 0.7, n), 2), name="v")
    if kind == "signed, with zeros":
        v = np.round(rng.normal(0, 50, n), 3)
        v[:300], v[300:600] = -0.0, 0.0
        return pd.Series(v, name="v")
    if kind == "a few with more decimals":
        v = np.round(rng.normal(0, 1000, n), 1)
        v[rng.choice(n, 5, replace=False)] += 1e-6
        return pd.Series(v, name="v")
    if kind == "wide range":
        return pd.Series(np.round(rng.normal(0, 1, n) * 10.0 ** rng.integers(0, 6, n), 2), name="v")
    if kind == "whole numbers":
        return pd.Series(rng.integers(-10**7, 10**7, n), name="v")
    return pd.Series(rng.integers(0, 10**4, n) + 2**60, name="v")  # past what a double holds exactly


@pytest.mark.parametrize("kind", ["two decimals", "signed, with zeros", "a few with more decimals", "wide range",
                                  "whole numbers", "whole numbers past 2**53"])
def test_many_valued_columns_match_the_reference(kind):
    data = many_valued(kind, np.random.default_rng(5))
    for trunc_int in (False, True):
        np.random.seed(1)
        out = auto_round_one(data, trunc_int=trunc_int)
        np.random.seed(1)
        pd.testing.assert_series_equal(out, reference(data, trunc_int=trunc_int), check_exact=True)


@pytest.mark.parametrize("seed", range(3))
def test_start_precision_sample_follows_numpys_global_seed(seed):
    # a few values carry 5 decimals: whether a 10% sample holds one decides the start
    rng = np.random.default_rng(seed)
    values = np.round(rng.normal(size=25000) * 100, 2)
    values[rng.choice(25000, 25, replace=False)] = np.round(rng.normal(size=25), 5)
    data = pd.Series(values, name="v")
    np.random.seed(seed)
    out = auto_round_one(data, trunc_int=False)
    np.random.seed(seed)
    pd.testing.assert_series_equal(out, reference(data, trunc_int=False), check_exact=True)


def test_object_column_takes_the_same_rules():
    values = np.round(np.random.default_rng(1).normal(size=3000) * 100, 3)
    data = pd.Series(list(values) + [None, -997], dtype=object, name="o")
    out = auto_round_one(data, ["{-997}"])
    expected = auto_round_one(pd.Series(list(values) + [nan, -997.0], name="o"), ["{-997}"])
    pd.testing.assert_series_equal(out.astype(float), expected)


def test_native_decimals_agree_with_tool():
    rng = np.random.default_rng(0)
    bits = rng.integers(0, 2 ** 64 - 1, size=20000, dtype=np.uint64, endpoint=True)
    rounded = [round(v, int(d)) for v, d in
               zip(rng.normal(size=20000) * 10.0 ** rng.integers(-8, 12, size=20000),
                   rng.integers(0, 12, size=20000))]
    edges = [0.0, -0.0, 5e-324, 1.7976931348623157e308, 1e-05, 1.5e-07, 1e16, 1e22, 1e23, 0.1 + 0.2,
             123.45, nan, np.inf, -np.inf]
    doubles = np.concatenate([bits.view(np.float64), rounded, edges])
    singles = np.concatenate([bits[:20000].astype(np.uint32).view(np.float32),
                              np.asarray(rounded, dtype=np.float32)])
    for values in (doubles, singles):
        assert _decimals(values).tolist() == [get_decimals(v) for v in values]


# --- errors --------------------------------------------------------------------

def test_error_of_the_search_gets_the_column_note():
    data = pd.Series([1, 2.5, 10 ** 400, None], dtype=object, name="big")
    with pytest.raises(OverflowError) as info:
        auto_round_one(data)
    shares = value_counts_weight(data)[1]
    assert info.value.__notes__ == [glosso["1155"] % ("big", shares)]


@pytest.mark.parametrize("call, error", [
    (lambda: auto_round_one([1.5, 2.5]), TypeError),
    (lambda: auto_round_one(pd.Series([1.5]), ["{-997"]), ValueError),
    (lambda: auto_round_one(pd.Series(["a", "b"], name="t")), TypeError),  # decimals of a text
    (lambda: auto_round(pd.Series([1.5])), TypeError),
    (lambda: auto_round(pd.DataFrame({"a": [1.5]}), spec_values=None), TypeError),
])
def test_bad_input_raises_without_note(call, error):
    with pytest.raises(error) as info:
        call()
    assert not getattr(info.value, "__notes__", None)


# --- auto_round ----------------------------------------------------------------

@pytest.fixture
def table():
    rng = np.random.default_rng(2)
    return pd.DataFrame({
        "a": np.round(rng.normal(size=3000) * 1000, 3),
        "b": rng.integers(0, 10 ** 6, size=3000),
        "c": np.round(rng.normal(size=3000) * 1000, 3),
        "d": np.where(rng.random(3000) < 0.2, -1.0, np.round(rng.normal(size=3000) * 1000, 3)),
    }, index=rng.permutation(3000))


def test_auto_round_changes_the_table_in_place(table):
    before = table.copy()
    out = auto_round(table, ex_cols=["c"], spec_values={"d": ["{-1}"]}, trunc_ints={"b": False})
    assert out is table
    pd.testing.assert_series_equal(table["a"], auto_round_one(before["a"]))
    pd.testing.assert_series_equal(table["b"], before["b"])
    pd.testing.assert_series_equal(table["c"], before["c"])
    pd.testing.assert_series_equal(table["d"], auto_round_one(before["d"], ["{-1}"]))
    assert (table["d"] == -1.0).sum() == (before["d"] == -1.0).sum()
    assert not table["a"].equals(before["a"])


def test_auto_round_leaves_the_table_unchanged_when_a_column_fails(table):
    table["e"] = ["x"] * len(table)
    before = table.copy()
    with pytest.raises(TypeError):
        auto_round(table)
    pd.testing.assert_frame_equal(table, before)


def test_auto_round_with_every_column_excluded(table):
    before = table.copy()
    assert auto_round(table, ex_cols=list(table.columns)) is table
    pd.testing.assert_frame_equal(table, before)


@pytest.mark.parametrize("scale, kept", [
    (1e-5, 200),   # four decimals would put every value on 0
    (1e-3, 200),   # ... or on a handful of points
])
def test_small_magnitudes_keep_their_values_apart(scale, kept):
    data = pd.Series(np.arange(1, 201) * scale / 7, name="s")
    out = auto_round_one(data, trunc_int=False)
    assert out.nunique() == kept
    assert out.is_monotonic_increasing


def test_ordinary_magnitudes_still_start_at_four_decimals():
    data = pd.Series(np.random.default_rng(3).uniform(0, 1, 400), name="u")
    out = auto_round_one(data, trunc_int=False)
    pd.testing.assert_series_equal(out, np.around(data, 4))
