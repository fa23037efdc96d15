import copy
import warnings

import numpy as np
import pandas as pd
import pytest

from velka.Glosso import glosso
from velka.Tessary import _get_col_score, get_row_score, get_X_score

BINS, POINTS = glosso["Bins"], glosso["Points"]
NAN = float("nan")


def table(bins, points, index=None):
    cells = np.empty(len(bins), dtype=object)
    cells[:] = bins
    return pd.DataFrame({BINS: cells, POINTS: np.asarray(points, dtype=float)},
                        index=range(1, len(bins) + 1) if index is None else index)


def make():
    return {
        "num": table(["[1.0,4.0)", "[4.0,9.0)", "[9.0,10.0]", "{-997}", "{None}"], [10.0, 20.0, 30.0, 40.0, 50.0]),
        "comb": table([["[0,5)", "{-1}"], "[5,9]"], [7.0, 9.0]),
        "cat": table(["<a,b>", "<c,**>", ["<d>", "{None}"]], [3.0, 5.0, 8.0]),
        "bare": table(["[0,1)", "[1,2]", "{-997}"], [11.5, 12.0, 13.0]),  # no missing-value bin
    }


@pytest.fixture
def card():
    return make()


def frozen(card):
    return {k: (t.copy(), copy.deepcopy(t[BINS].tolist())) for k, t in card.items()}


def unchanged(card, before):
    return all(card[k].equals(t) and card[k][BINS].tolist() == b for k, (t, b) in before.items())


# --- tables ------------------------------------------------------------------------


def test_every_value_gets_its_bins_points_and_rows_sum_in_x_column_order(card):
    X = pd.DataFrame({
        "cat": ["a", "c", "zz", None, "d", "b"],
        "other": 1,  # not in the card: ignored
        "num": [2.0, 4.0, 9.5, -997, NAN, 12.0],  # 12 lies beyond the last bound
        "comb": [-1, 0, 9, 3, 5, 7],
    }, index=[10, 3, 7, 1, 2, 8])
    before = frozen(card)
    scores, total = get_X_score(without(card, "bare"), X)

    assert scores.columns.tolist() == ["cat", "num", "comb"]  # X's order
    assert scores.index.equals(X.index) and total.index.equals(X.index)
    assert (scores.dtypes == np.float64).all()
    assert scores["cat"].tolist() == [3, 5, 5, 8, 8, 3]  # "zz" takes the wildcard bin
    assert scores["num"].tolist() == [10, 20, 30, 40, 50, 30]
    assert scores["comb"].tolist() == [7, 7, 9, 7, 9, 9]
    assert total.tolist() == scores.sum(axis=1).tolist()
    assert unchanged(card, before)  # the outer bound was widened in a private copy only


def without(card, *names):
    return {k: t for k, t in card.items() if k not in names}


def test_cores_change_nothing(card):
    X = pd.DataFrame({"num": [2.0, 5.0, NAN], "cat": ["a", "x", "d"]})
    one = get_X_score(without(card, "comb", "bare"), X, cores=1)
    eight = get_X_score(without(card, "comb", "bare"), X, 8)
    assert one[0].equals(eight[0]) and one[1].equals(eight[1])


def test_an_empty_card_scores_nothing():
    X = pd.DataFrame({"q": [1, 2]}, index=["r", "s"])
    scores, total = get_X_score({}, X)
    assert scores.shape == (2, 0) and total.tolist() == [0.0, 0.0] and total.index.tolist() == ["r", "s"]
    assert get_row_score({}, {"q": 1}) == 0


@pytest.mark.parametrize("score", [
    lambda card, data: get_X_score(card, pd.DataFrame(data, index=[0])),
    lambda card, data: get_row_score(card, data),
    lambda card, data: get_row_score(card, pd.Series(data)),
])
def test_data_lacking_card_variables_is_refused_naming_them(card, score):
    # a total without them would pass for a score
    before = frozen(card)
    with pytest.raises(KeyError, match=r"\['comb', 'bare'\]"):
        score(card, {"num": 12.0, "cat": "a", "other": 1})
    assert unchanged(card, before)  # refused before any bin was widened


@pytest.mark.parametrize("values", [
    pd.Series([2, 5, 9, -997], dtype="int64"),
    pd.Series([2, 5, 9, -997], dtype="float32"),
    pd.Series([2, 5.0, 9, -997], dtype="object"),
    pd.Series([2, 5, 9, -997, None], dtype="Int64"),
])
def test_numeric_columns_of_any_dtype_score_alike(card, values):
    got = _get_col_score(card, values, "num")
    assert got.tolist() == [10, 20, 30, 40, 50][:len(values)]


@pytest.mark.parametrize("dtype", ["object", "str", "category"])
def test_category_columns_of_any_dtype_score_alike(card, dtype):
    values = pd.Series(["a", "c", "d", "new", None, "a"], dtype=dtype)
    assert _get_col_score(card, values, "cat").tolist() == [3, 5, 8, 5, 8, 3]


def test_category_values_of_one_text_but_different_types_stay_apart():
    card = {"v": table(["<1>", "<1.0>", "<True>", "<-0.0>", "<0.0>"], [1, 2, 3, 4, 5])}
    values = pd.Series([1, 1.0, True, -0.0, 0.0, 1], dtype=object)
    assert _get_col_score(card, values, "v").tolist() == [1, 2, 3, 4, 5, 1]


# --- values no bin matches ------------------------------------------------------------


def test_unmatched_values_take_the_rounded_fallback_while_the_rest_keep_their_points():
    card = {"cat": table(["<a,b>", "<c>"], [10.5, 20.0]), "num": table(["[0,1)", "[1,2]"], [10.5, 81.5])}
    X = pd.DataFrame({"cat": ["a", "zz", "c"], "num": [0.5, NAN, 2]})
    before = frozen(card)
    scores, _ = get_X_score(card, X)
    assert scores["cat"].tolist() == [10.5, 10.5, 20.0]  # no wildcard: the smallest points
    assert scores["num"].tolist() == [10.5, 10.5, 81.5]  # a missing value without a bin
    assert unchanged(card, before)  # no "{None}" row was added

    mean = get_X_score(card, X, err_handle=np.mean)[0]
    assert mean["cat"].tolist() == [10.5, 15.2, 20.0]  # mean 15.25, rounded to 1 decimal (ties to even)
    assert mean["num"].tolist() == [10.5, 46.0, 81.5]


def test_a_category_card_row_without_a_bin_takes_the_values_no_bin_holds():
    card = {"cat": table(["<a>", "<b>", None], [1, 2, 3])}
    assert _get_col_score(card, pd.Series(["b", "q", "a"]), "cat").tolist() == [2, 3, 1]
    assert get_row_score(card, {"cat": "q"}) == 3


def test_a_column_that_cannot_be_labelled_warns_and_takes_the_unrounded_fallback():
    card = {"num": table(["[0,1)", "[1,2]"], [10.5, 20.0]), "ok": table(["[0,9]"], [1.0])}
    X = pd.DataFrame({"num": [0.5, "text", 2], "ok": [1, 2, 3]}, index=[5, 6, 7])
    with pytest.warns(RuntimeWarning, match=r"num.*TypeError.*'text'"):
        scores, total = get_X_score(card, X, err_handle=np.mean)
    assert scores["num"].tolist() == [15.25] * 3 and scores["ok"].tolist() == [1.0] * 3
    assert total.tolist() == [16.25] * 3


def test_a_value_in_no_interval_sends_the_column_to_the_fallback_with_the_cutters_error():
    card = {"v": table(["[0,1)", "[3,4]"], [5.0, 7.0])}  # nothing between 1 and 3
    with pytest.warns(RuntimeWarning, match=r"KeyError.*no bin takes the value 2.0"):
        got = _get_col_score(card, pd.Series([3.5, 2.0]), "v")
    assert got.tolist() == [5.0, 5.0]


def test_interrupts_pass_through_the_column_fallback():
    class Stubborn:
        def __lt__(self, other):
            raise KeyboardInterrupt

        __gt__ = __le__ = __ge__ = __lt__

    card = {"v": table(["[0,1)", "[1,2]"], [5.0, 7.0])}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(KeyboardInterrupt):
            _get_col_score(card, pd.Series([0.5, Stubborn()], dtype=object), "v")


def test_failures_outside_labelling_reach_the_caller():
    card = {"v": table(["[0,1]"], [1.0]).assign(**{POINTS: ["x"]}), "w": table(["[0,1]"], [1.0])}
    with pytest.raises(ValueError):  # points that are no numbers
        get_X_score(card, pd.DataFrame({"w": [0.5], "v": [0.5]}))
    with pytest.raises(KeyError):
        _get_col_score(card, pd.Series([0.5], name="u"))


def test_a_failing_err_handle_reaches_the_caller():
    card = {"v": table(["[0,1]"], [1.0])}
    with pytest.raises(ZeroDivisionError):
        _get_col_score(card, pd.Series([NAN], name="v"), err_handle=lambda s: 1 / 0)


def test_a_column_is_named_by_the_key_it_was_scored_with(card):
    values = pd.Series([2.0, 5.0], name="num", index=[4, 2])
    by_own_name = _get_col_score(card, values)
    by_key = _get_col_score(card, values.rename("x"), "num")
    assert by_own_name.equals(by_key.rename("num")) and by_key.name == "num"
    assert by_own_name.index.tolist() == [4, 2]


# --- single records ---------------------------------------------------------------------


def test_a_record_scores_the_sum_of_its_bins_points(card, capsys):
    record = {"num": 5.0, "comb": -1, "cat": "new", "bare": 1.5, "unused": "x"}
    assert get_row_score(card, record) == 20 + 7 + 5 + 12
    assert get_row_score(card, pd.Series(record)) == 44
    assert capsys.readouterr().out == ""


def test_an_empty_card_scores_the_integer_zero(capsys):
    got = get_row_score({}, {"v": 1})
    assert got == 0 and type(got) is int and capsys.readouterr().out == ""


def test_a_value_beyond_the_bounds_widens_the_callers_card_in_place(card):
    num = card["num"]
    assert get_row_score({"num": num}, {"num": 15}) == 30
    assert num[BINS].tolist() == ["[1.0,4.0)", "[4.0,9.0)", "[9.0,15]", "{-997}", "{None}"]
    assert card["num"] is num and len(num) == 5
    # the widened card scores alike by table
    assert _get_col_score(card, pd.Series([12.0, 0.0]), "num").tolist() == [30.0, 10.0]


@pytest.mark.parametrize("dtype", ["string", "str"])
def test_a_combine_bin_and_a_string_column_are_widened_row_for_row(dtype):
    bins = pd.array(["[0,5)", "[5,9]"], dtype=dtype)
    if not isinstance(bins.dtype, pd.StringDtype):
        pytest.skip(f"pandas {pd.__version__} keeps 'str' columns as objects")
    card = {"v": pd.DataFrame({BINS: bins, POINTS: [1.0, 2.0]})}
    assert get_row_score(card, {"v": -2}) == 1
    assert card["v"][BINS].tolist() == ["[-2,5)", "[5,9]"] and isinstance(card["v"][BINS].dtype, pd.StringDtype)

    combined = {"v": table([["[0,5)", "{-1}"], "[5,9]"], [7.0, 9.0])}
    assert get_row_score(combined, {"v": 20}) == 9
    assert combined["v"][BINS].tolist() == [["[0,5)", "{-1}"], "[5,20]"]


@pytest.mark.parametrize("variable, value, label, expected", [
    ("bare", NAN, "{None}", 11.5),  # a missing value with no bin for it: the card keeps its rows
    ("cat", "zz", "None", 3.0),  # no wildcard below
])
def test_a_miss_is_reported_and_scores_the_rounded_fallback(variable, value, label, expected, capsys):
    card = make()
    card["cat"] = table(["<a,b>", "<c>"], [3.0, 5.0])
    before = frozen(card)
    got = get_row_score({variable: card[variable]}, {variable: value})
    assert got == expected
    out = capsys.readouterr().out
    assert f"Variable {variable}: the label {label} matches no bin" in out and str(card[variable]) in out
    assert unchanged(card, before)


def test_a_miss_with_a_mean_fallback_is_rounded_to_the_points_decimals():
    card = {"v": table(["<a>", "<b>"], [10.5, 20.0])}
    assert get_row_score(card, {"v": "zz"}, err_handle=np.mean) == 15.2
    assert get_row_score(card, {"v": "zz"}, np.max) == 20.0


def test_two_rows_of_one_bin_text_score_the_first():
    card = {"v": table(["[0,5)", "[5,9]", "[0,5)"], [1.0, 2.0, 3.0]), "c": table(["<a>", "<a>"], [4.0, 6.0])}
    assert get_row_score(card, {"v": 1, "c": "a"}) == 5.0
    assert get_X_score(card, pd.DataFrame({"v": [1], "c": ["a"]}))[1].tolist() == [5.0]


def test_a_one_row_table_gives_each_variable_as_a_one_value_series(card):
    X = pd.DataFrame({"num": [2.0], "comb": [9], "cat": ["b"], "bare": [0.5]}, index=[7])
    assert get_row_score(card, X) == get_X_score(card, X)[1].iloc[0] == 10 + 9 + 3 + 11.5


@pytest.mark.parametrize("row, error", [
    ({"num": "text", "comb": 1, "cat": "a", "bare": 1}, TypeError),  # row scoring has no guarded section
])
def test_row_scoring_failures_reach_the_caller(card, row, error):
    with pytest.raises(error):
        get_row_score(card, row)


def test_catalogue_texts_of_scoring_take_their_values():
    assert "%" not in glosso["1156"] % ("v", "{None}", "table", 1.5)
    assert "%" not in glosso["1157"] % ("v", "TypeError: x")
    with pytest.raises(TypeError):
        glosso["1156"] % ("v", "{None}", "table")
