import math

import numpy as np
import pandas as pd
import pytest

from velka.Glosso import glosso
from velka.Tool import (
    _Bin_Path,
    _spec_del,
    _spec_None,
    get_decimals,
    get_gsplit_gindex,
    is_spec_value,
    load_all_files,
    mean_weight,
    parse_spec_set,
    parse_x_group,
    predict_proba,
    to_series,
    trans_y,
    value_counts_weight,
    value_counts_weight_y,
)

nan = np.nan


# --- special-value sets ------------------------------------------------------

@pytest.mark.parametrize("text, has_none, numbers, texts", [
    ("{-997}", False, {-997.0}, set()),
    ("{-999,-888}", False, {-999.0, -888.0}, set()),
    ("{-1000,None}", True, {-1000.0}, set()),
    ("{None}", True, set(), set()),
    ("{}", False, set(), set()),
    (" { +1.5e3 , .5, -inf } ", False, {1500.0, 0.5, -math.inf}, set()),
    ("{'a', \"b c\", 7}", False, {7.0}, {"a", "b c"}),
])
def test_parse_spec_set_reads_members(text, has_none, numbers, texts):
    s = parse_spec_set(text)
    assert (s.has_none, set(s.numbers), set(s.texts)) == (has_none, numbers, texts)


@pytest.mark.parametrize("text", [
    "-997", "{-997", "{-997,}", "{,}", "{a}", "{nan}", "{1_000}", "{'a,b'}", "{'a\"}",
    "{none}", "{__import__('os').getcwd()}", "{[1]}",
])
def test_parse_spec_set_refuses_anything_but_literals(text):
    with pytest.raises(ValueError, match=r"special-value set"):
        parse_spec_set(text)


def test_parse_spec_set_needs_text():
    with pytest.raises(TypeError):
        parse_spec_set(-997)


@pytest.mark.parametrize("x, spec, expected", [
    ([1.0, nan], ["{-997}"], ["{-997}", "{None}"]),
    ([1.0, 2.0], ["{-997}"], ["{-997}"]),
    ([1.0, None], ["{-997,None}"], ["{-997,None}"]),
    (pd.Index([1.0, nan]), [], ["{None}"]),
    (pd.Series(["a", None]), [["[1,2)", "{-1,None}"]], [["[1,2)", "{-1,None}"]]),  # combine bin
    (pd.Series(["a", None]), [["[1,2)", "{-1}"]], [["[1,2)", "{-1}"], "{None}"]),
])
def test_spec_None(x, spec, expected):
    given = [list(s) if isinstance(s, list) else s for s in spec]
    got = _spec_None(x, given)
    assert got == expected
    assert got is not given and given == spec


@pytest.mark.parametrize("spec, error", [
    ("{-997}", TypeError),       # a bare text, not a list of sets
    (["[1,4)"], ValueError),     # an interval is not a special-value set
    (["{x}"], ValueError),
    ([5], TypeError),
])
def test_bad_special_value_lists(spec, error):
    with pytest.raises(error):
        _spec_del(pd.Series([1.0]), spec)


@pytest.mark.parametrize("x, spec, kept", [
    (pd.Series([5, -997, 3, -888], index=[10, 11, 12, 13]), ["{-997.0}", "{-888}"], [10, 12]),
    (pd.Series([1.5, nan, -997.0, 2.0]), ["{-997}"], [0, 3]),
    (pd.Series([1.5, nan, -1000.0]), ["{-1000,None}"], [0]),
    (pd.Series(["a", "b", None, "-997"]), ["{'b',-997}"], [0, 3]),       # text "-997" is no number
    (pd.Series(["a", -997, 2.0, None], dtype=object), ["{'a',-997}"], [2]),
    (pd.Series([1, None, -997], dtype="Int64"), ["{-997}"], [0]),
    (pd.Series(["x", "y", None], dtype="category"), ["{'y'}"], [0]),
])
def test_spec_del_keeps_ordinary_rows(x, spec, kept):
    before = x.copy()
    got = _spec_del(x, spec)
    assert list(got.index) == kept
    pd.testing.assert_series_equal(got, x.loc[kept])
    pd.testing.assert_series_equal(x, before)


def test_spec_del_of_an_index_selects_by_its_values():
    distr = pd.Series([0.2, 0.3, 0.1, 0.4], index=[-997.0, 1.0, 2.0, nan])
    kept = _spec_del(distr.index, ["{-997}"])
    assert list(distr[kept.index]) == [0.3, 0.1]


@pytest.mark.parametrize("v, spec, expected", [
    (-997, ["{-997.0}"], True),
    (np.float64(-888.0), ["{-997}", "{-999,-888}"], True),
    (np.int64(-888), ["{-999,-888}"], True),
    (-996, ["{-997}"], False),
    (nan, ["{-1000,None}"], True),
    (None, ["{-997}"], False),
    ("a", ["{'a'}"], True),
    ("-997", ["{-997}"], False),
    (-1000, [["[1,2)", "{-1000}"]], True),
    (5, [], False),
])
def test_is_spec_value(v, spec, expected):
    assert is_spec_value(v, spec) is expected


# --- numbers -----------------------------------------------------------------

@pytest.mark.parametrize("v, n", [
    (1.0, 0), (0.125, 3), (1e-05, 5), (1.5e-07, 8), (0.1 + 0.2, 17), (2.50, 1),
    (10, 0), (np.int64(-997), 0), (True, 0), (nan, 0), (-math.inf, 0), (1.5e16, 0),
    (np.float32(0.1), 1), (np.float64(-3.25), 2),
])
def test_get_decimals(v, n):
    assert get_decimals(v) == n


@pytest.mark.parametrize("v", ["1.5", [1.5], np.array([1.5])])
def test_get_decimals_needs_one_number(v):
    with pytest.raises(TypeError):
        get_decimals(v)


@pytest.mark.parametrize("values, weights, expected", [
    ([1, 0, 1], None, 2 / 3),
    ([1, 0, 1], [1, 1, 2], 0.75),
    (pd.Series([1.0, 0.0], index=["a", "b"]), pd.Series([3.0, 1.0], index=["b", "a"]), 0.25),
    ([1.0, nan, 0.0], [1, 5, 1], 0.5),
    ([], None, nan),
    ([], [], nan),
    ([1, 0], [0, 0], nan),
])
def test_mean_weight(values, weights, expected):
    assert mean_weight(values, weights) == pytest.approx(expected, nan_ok=True)


# --- counting ----------------------------------------------------------------

def test_value_counts_weight_ascending_with_missing_last():
    x = pd.Series([3.0, 1.0, nan, -997.0, 1.0, nan], name="v")
    sums, shares = value_counts_weight(x)
    assert list(sums.index[:-1]) == [-997.0, 1.0, 3.0] and math.isnan(sums.index[-1])
    assert list(sums) == [1.0, 2.0, 1.0, 2.0]
    assert shares.tolist() == pytest.approx([1 / 6, 2 / 6, 1 / 6, 2 / 6])  # missing rows in the total


def test_value_counts_weight_merges_every_kind_of_missing():
    x = pd.Series([None, 1, nan, pd.NA, 1], dtype=object)
    sums, _ = value_counts_weight(x)
    assert len(sums) == 2 and sums.iloc[-1] == 3 and pd.isna(sums.index[-1])
    assert str(sums.index[0]) == "1"  # the key keeps its type: labels are written from it


@pytest.mark.parametrize("x, values", [
    (pd.Series(["b", "a", "c", "a"]), ["a", "b", "c"]),
    (pd.Series([3, 1, 2], dtype="Int64"), [1, 2, 3]),
    (pd.Series(["b", "a"], dtype="category"), ["a", "b"]),
    (pd.Index([2.5, -1.0, 2.5]), [-1.0, 2.5]),
    ([10, 2, 10], [2, 10]),
    (pd.Series(["b", 2, "a", 1], dtype=object), ["b", 2, "a", 1]),  # not comparable: first seen
])
def test_value_counts_weight_order(x, values):
    sums, _ = value_counts_weight(x)
    assert list(sums.index) == values


@pytest.mark.parametrize("weight, expected", [
    ([1.0, 2.0, 4.0], {"a": 5.0, "b": 2.0}),                                     # by position
    (pd.Series([4.0, 1.0, 2.0], index=[12, 10, 11]), {"a": 5.0, "b": 2.0}),      # by label
    (pd.Series([9.0, 1.0, 2.0, 4.0], index=[9, 10, 11, 12]), {"a": 5.0, "b": 2.0}),  # covers x's rows
    ([1.0, nan, 4.0], {"a": 5.0, "b": 0.0}),                                     # missing weight counts 0
])
def test_value_counts_weight_lines_up_weights(weight, expected):
    x = pd.Series(["a", "b", "a"], index=[10, 11, 12])
    sums, shares = value_counts_weight(x, weight)
    assert sums.to_dict() == expected
    assert shares.sum() == pytest.approx(1.0)


@pytest.mark.parametrize("weight, error", [
    ([1.0, 2.0], ValueError),
    (pd.Series([1.0, 2.0], index=[0, 1]), ValueError),
    (pd.Series([1.0, 2.0, 4.0], index=[0, 1, 2]), ValueError),  # labels differ: never by position
    (pd.Series([1.0, 2.0, 4.0], index=[10, 10, 12]), ValueError),  # a label twice
    (["a", "b", "c"], TypeError),
    (pd.DataFrame({"w": [1, 2, 3]}), TypeError),
])
def test_value_counts_weight_bad_weights(weight, error):
    with pytest.raises(error):
        value_counts_weight(pd.Series([1, 2, 3], index=[10, 11, 12]), weight)


def test_value_counts_weight_of_nothing():
    sums, shares = value_counts_weight(pd.Series([], dtype=float))
    assert sums.empty and shares.empty


def test_value_counts_weight_y_rates():
    x = pd.Series(["b", "a", "a", "c", "a", None])
    y = pd.Series([1, 1, 0, None, None, 0])  # a missing target is neither event nor non-event
    w = [1.0, 1.0, 3.0, 1.0, 5.0, 2.0]
    got = value_counts_weight_y(x, y=y, y_label={"event": 1, "unevent": 0}, weight=w)
    assert list(got.columns) == [glosso["Quantity"], glosso["Event"], glosso["Event rate"]]
    assert list(got.index[:3]) == ["a", "b", "c"] and pd.isna(got.index[3])
    assert got[glosso["Quantity"]].tolist() == [4.0, 1.0, 0.0, 2.0]
    assert got[glosso["Event"]].tolist() == [1.0, 1.0, 0.0, 0.0]
    assert got[glosso["Event rate"]].tolist() == pytest.approx([0.25, 1.0, nan, 0.0], nan_ok=True)


def test_value_counts_weight_y_refuses_targets_outside_y_label():
    with pytest.raises(ValueError, match=r"neither y_label\['event'\] \(1\).*\[9\]"):
        value_counts_weight_y(["a", "b"], y=[1, 9], y_label={"event": 1, "unevent": 0})


def test_value_counts_weight_y_custom_labels():
    got = value_counts_weight_y(["x", "x", "y"], y=["bad", "good", "bad"],
                                y_label={"event": "bad", "unevent": "good"})
    assert got[glosso["Event rate"]].tolist() == [0.5, 1.0]


# --- targets and series ------------------------------------------------------

@pytest.mark.parametrize("v, y_label, expected", [
    (1, None, 1), (0, None, 0), (1.0, None, 1), (2, None, nan), (nan, None, nan), ("1", None, nan),
    ("bad", {"event": "bad", "unevent": "good"}, 1),
    ("good", {"event": "bad", "unevent": "good"}, 0),
])
def test_trans_y(v, y_label, expected):
    got = trans_y(v) if y_label is None else trans_y(v, y_label=y_label)
    assert got == pytest.approx(expected, nan_ok=True)


@pytest.mark.parametrize("y_label", [
    {"event": 1}, {"event": 1, "unevent": 1}, {"event": None, "unevent": 0}, "event",
])
def test_bad_y_label(y_label):
    with pytest.raises(ValueError, match="y_label"):
        trans_y(1, y_label=y_label)
    with pytest.raises(ValueError, match="y_label"):
        value_counts_weight_y([1], y=[1], y_label=y_label)


@pytest.mark.parametrize("make", [
    lambda: pd.Series([1.0, 2.0, 3.0], index=[5, 6, 7], name="col"),
    lambda: np.array([1.0, 2.0, 3.0]),
])
def test_to_series_never_shares_storage(make):
    data = make()
    before = data.copy()
    s = to_series(data, "__dat")
    s.iloc[0] = -1.0
    s.name = "changed"
    assert list(data) == list(before) and getattr(data, "name", None) == getattr(before, "name", None)


@pytest.mark.parametrize("data, index, expected", [
    (None, [3, 4], [1.0, 1.0]),
    ([7, 8], [3, 4], [7, 8]),
    (pd.Series([8, 7], index=[4, 3]), [3, 4], [7, 8]),        # by label
    (pd.Series([9, 7, 8], index=[2, 3, 4]), [3, 4], [7, 8]),  # a subset of the rows
    (0.5, [3, 4], [0.5, 0.5]),
])
def test_to_series_on_an_index(data, index, expected):
    s = to_series(data, "__w", index=pd.Index(index))
    assert list(s.index) == index and list(s) == expected and s.name == "__w"


def test_to_series_never_pairs_a_series_of_other_labels_by_position():
    with pytest.raises(ValueError, match=r"no value for 2 of the 2 rows"):
        to_series(pd.Series([7, 8], index=[0, 1]), "d", [3, 4])


@pytest.mark.parametrize("data, index, error", [
    (None, None, TypeError),
    ([1, 2, 3], [0, 1], ValueError),
    (pd.DataFrame({"a": [1]}), None, TypeError),
])
def test_to_series_errors(data, index, error):
    with pytest.raises(error):
        to_series(data, "x", index=index)


def test_bin_path_records_are_distinct_set_members():
    start = _Bin_Path([1.0])
    assert (start.path, start.sum_iv, start.last_y_mean) == ([1.0], 0, None)
    queue = {start, _Bin_Path([1.0]), _Bin_Path([1.0, 4.0], 0.3, 0.2)}
    assert len(queue) == 3
    assert "sum_iv=0.3" in repr(_Bin_Path([1.0, 4.0], 0.3, 0.2))
    with pytest.raises(AttributeError):
        start.other = 1


# --- models ------------------------------------------------------------------

@pytest.fixture(scope="module")
def logit_data():
    rng = np.random.default_rng(0)
    X = pd.DataFrame({"a": rng.normal(size=300), "b": rng.normal(size=300),
                      "unused": rng.normal(size=300)}, index=np.arange(300) + 1000)
    y = pd.Series((X["a"] - X["b"] + rng.normal(size=300) > 0).astype(int), index=X.index)
    return X, y


def test_predict_proba_statsmodels_adds_constant_and_ignores_extra_columns(logit_data):
    sm = pytest.importorskip("statsmodels.api")
    X, y = logit_data
    res = sm.Logit(y, sm.add_constant(X[["b", "a"]])).fit(disp=0)
    before = X.copy()
    p = predict_proba(res, X[["unused", "a", "b"]])
    expected = res.predict(sm.add_constant(X[["b", "a"]]))
    assert p.index.equals(X.index)
    np.testing.assert_allclose(p.to_numpy(), expected.to_numpy())
    pd.testing.assert_frame_equal(X, before)
    with pytest.raises(ValueError, match="b"):
        predict_proba(res, X[["a"]])


def test_predict_proba_sklearn(logit_data):
    linear_model = pytest.importorskip("sklearn.linear_model")
    X, y = logit_data
    clf = linear_model.LogisticRegression().fit(X, y)
    p = predict_proba(clf, X)
    assert p.index.equals(X.index)
    np.testing.assert_allclose(p.to_numpy(), clf.predict_proba(X)[:, 1])


@pytest.mark.parametrize("model, X, error", [
    (object(), pd.DataFrame({"a": [1.0]}), TypeError),
    (None, np.ones((2, 1)), TypeError),
])
def test_predict_proba_errors(model, X, error):
    with pytest.raises(error):
        predict_proba(model, X)


# --- files -------------------------------------------------------------------

def test_load_all_files_reads_data_files_in_name_order(tmp_path):
    # made out of name order, so that neither creation order nor its reverse is the sorted one
    for name in ["perf", "zeta", "alpha"]:
        pd.DataFrame({"x": [0]}).to_csv(tmp_path / f"{name}.csv", index=False)
    pd.DataFrame({"x": [1, 2], "y": [0, 1]}).to_csv(tmp_path / "train.csv", index=False)
    pd.DataFrame({"x": [3.5]}).to_excel(tmp_path / "oot.xlsx", index=False, sheet_name="first")
    pd.DataFrame({"x": [1]}).to_pickle(tmp_path / "old.pkl")   # never unpickled
    (tmp_path / ".hidden.csv").write_text("x\n1\n")
    (tmp_path / "~$oot.xlsx").write_bytes(b"lock")
    (tmp_path / "notes.txt").write_text("not data")
    (tmp_path / "sub.csv").mkdir()
    datas = load_all_files(str(tmp_path))
    assert list(datas) == ["alpha", "oot", "perf", "train", "zeta"]
    pd.testing.assert_frame_equal(datas["train"], pd.DataFrame({"x": [1, 2], "y": [0, 1]}))
    assert datas["oot"]["x"].tolist() == [3.5]


def test_load_all_files_empty_directory(tmp_path):
    assert load_all_files(tmp_path) == {}


def test_load_all_files_refuses_two_files_of_one_name(tmp_path):
    pd.DataFrame({"x": [1]}).to_csv(tmp_path / "train.csv", index=False)
    pd.DataFrame({"x": [1]}).to_excel(tmp_path / "train.xlsx", index=False)
    with pytest.raises(ValueError, match="train"):
        load_all_files(tmp_path)


@pytest.mark.parametrize("path, error", [
    (None, TypeError),
    ("/no/such/velka/dir", FileNotFoundError),
])
def test_load_all_files_bad_directory(path, error):
    with pytest.raises(error):
        load_all_files(path)


def test_load_all_files_names_the_failing_file(tmp_path):
    (tmp_path / "broken.xlsx").write_bytes(b"not a workbook")
    with pytest.raises(Exception) as info:
        load_all_files(tmp_path)
    assert any("broken.xlsx" in note for note in getattr(info.value, "__notes__", []))


# --- variable groups ---------------------------------------------------------

@pytest.mark.parametrize("fmt, name, group", [
    ("_g", "age_g1", "g1"),
    ("_g", "inc_3m_g2", "g2"),       # after the last separator
    ("_g", "age", None),
    ("g##", "g1##age", "g1"),
    ("g##", "g1##age##x", "g1"),     # before the first separator
    ("g__", "age", None),
    ("_g", 12, None),
])
def test_variable_groups(fmt, name, group):
    gsplit, gindex = get_gsplit_gindex(fmt)
    assert parse_x_group(name, gsplit, gindex) == group


@pytest.mark.parametrize("fmt, error", [
    ("g", ValueError), ("gg", ValueError), ("g_g", ValueError), ("_x_", ValueError),
    ("", ValueError), (None, TypeError),
])
def test_bad_group_formats(fmt, error):
    with pytest.raises(error):
        get_gsplit_gindex(fmt)


def test_parse_x_group_refuses_a_pair_it_did_not_make():
    with pytest.raises(ValueError):
        parse_x_group("age_g1", "_", 1)
    with pytest.raises(ValueError):
        parse_x_group("age_g1", "", 0)
