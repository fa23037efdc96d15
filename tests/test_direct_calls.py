"""Bad input handed straight to a class or function is refused naming what is wrong.

Outside the workflow nothing has checked the data first, so each call must say
which argument, column or variable holds the fault, and the value, instead of
a library's message from deep inside.
"""

import re

import numpy as np
import pandas as pd
import pytest

from velka import Hestrom, Lumivar
from velka.Bins import FreqBin, MonoSuggest, OptBin, _x1OptBin
from velka.Category import cate_to_num
from velka.Glosso import glosso
from velka.Sampling import split_cls
from velka.Tessary import get_row_score, get_X_score, make_card

N = 200
_rng = np.random.default_rng(5)
X = pd.DataFrame({"a": _rng.normal(size=N), "b": _rng.normal(size=N)})
Y = pd.Series((_rng.random(N) < 1 / (1 + np.exp(-X["a"]))).astype(int))
DAT = X.assign(y=Y)
# an ordered category of numbers whose -999 has neither a place in the order nor a special-value set
GRADE = pd.DataFrame({"grade": np.where(np.arange(N) % 5 == 3, -999.0, 1.0 + np.arange(N) % 2)})
GRADE_ORDER = {"grade": [1.0, 2.0]}
UNCODED = ("variable 'grade' holds the value -999.0 (the first at row 3, 40 rows in all)", "order list [1.0, 2.0]",
           "spec_value", "no_wild_treat")


def weights(bad):
    w = pd.Series(1.0, index=X.index)
    w.iloc[7] = bad
    return w


def with_cell(table, col, value, row=5):
    table = table.copy()
    table.loc[row, col] = value
    return table


BINS, POINTS = glosso["Bins"], glosso["Points"]
CARD = {"a": pd.DataFrame({BINS: ["[-inf,0)", "[0,inf)"], POINTS: [10.0, 20.0]})}


class Fitted:
    intercept_ = 0.1
    coef_ = pd.Series({"a": 0.5})


CATE_NOTE = "在做类别映射时出现错误"


def case(id, call, error, *named, note=None):
    return pytest.param(call, error, named, note, id=id)


@pytest.mark.parametrize("call, error, named, note", [
    case("lumivar forced", lambda: Lumivar.LogisticReg(user_save_cols=["nosuch"]).fit(X, Y), KeyError,
         "user_save_cols", "'nosuch'"),
    case("lumivar fixed", lambda: Lumivar.LinearReg(user_set_cols=["a", "nosuch"]).fit(X, Y), KeyError,
         "user_set_cols", "'nosuch'"),
    case("lumivar text column", lambda: Lumivar.LogisticReg().fit(X.assign(t="a"), Y), TypeError, "X column 't'", "'a'"),
    case("hestrom text column", lambda: Hestrom.LinearReg(X.assign(t="a"), Y, n_core=1).fit(), TypeError,
         "X column 't'", "'a'"),
    case("hestrom forced", lambda: Hestrom.LogisticReg(X, Y, user_save_cols=["nosuch"], n_core=1).fit(), KeyError,
         "user_save_cols", "'nosuch'"),
    case("hestrom fixed", lambda: Hestrom.LinearReg(X, Y, user_set_cols=["a", "nosuch"], n_core=1).fit(), KeyError,
         "user_set_cols", "'nosuch'"),
    case("lumivar text validation column",
         lambda: Lumivar.LogisticReg(measure="roc_auc").fit(X, Y, X_val=X.assign(b="low"), y_val=Y), TypeError,
         "X_val column 'b'", "'low'"),
    case("hestrom text measure column",
         lambda: Hestrom.LogisticReg(X, Y, measure="roc_auc", measure_X=X.assign(b="low"), n_core=1).fit(), TypeError,
         "measure_X column 'b'", "'low'"),
    case("one-variable optbin share 0", lambda: _x1OptBin(X["a"], Y, distr_min=0), ValueError, "_x1OptBin",
         "distr_min", "0"),
    case("one-variable optbin no bins", lambda: _x1OptBin(X["a"], Y, bin_cnt_max=0), ValueError, "_x1OptBin",
         "bin_cnt_max", "0"),
    case("lumivar negative weight", lambda: Lumivar.LogisticReg().fit(X, Y, sample_weight=weights(-1.0)), ValueError,
         "sample_weight", "-1.0", "row 7"),
    case("lumivar missing weight", lambda: Lumivar.LinearReg().fit(X, Y, sample_weight=weights(np.nan)), ValueError,
         "sample_weight", "nan"),
    case("lumivar infinite validation weight",
         lambda: Lumivar.LogisticReg(measure="roc_auc").fit(X, Y, X_val=X, y_val=Y, sample_weight_val=weights(np.inf)),
         ValueError, "sample_weight_val", "inf"),
    case("hestrom infinite weight", lambda: Hestrom.LogisticReg(X, Y, fit_weight=weights(np.inf), n_core=1).fit(),
         ValueError, "fit_weight", "inf"),
    case("hestrom negative weight", lambda: Hestrom.LinearReg(X, Y, fit_weight=weights(-1.0), n_core=1).fit(),
         ValueError, "fit_weight", "-1.0"),
    case("hestrom missing measure weight",
         lambda: Hestrom.LogisticReg(X, Y, measure="roc_auc", measure_weight=weights(np.nan), n_core=1).fit(),
         ValueError, "measure_weight", "nan"),
    case("lumivar text target", lambda: Lumivar.LinearReg().fit(X, Y.map({0: "no", 1: "yes"})), TypeError,
         "y ", "'no'", "LinearReg"),
    case("hestrom text target", lambda: Hestrom.LinearReg(X, Y.map({0: "no", 1: "yes"}), n_core=1).fit(), TypeError,
         "y ", "'no'"),
    case("split text feature", lambda: split_cls(DAT.assign(t="a")), TypeError, "column 't'", "'a'"),
    case("split text share", lambda: split_cls(DAT, test_size="0.3"), TypeError, "test_size", "'0.3'"),
    case("split array", lambda: split_cls(DAT.to_numpy()), TypeError, "dat", "ndarray"),
    case("split target alone", lambda: split_cls(DAT[["y"]]), ValueError, "dat", "feature"),
    case("split infinite feature", lambda: split_cls(with_cell(DAT, "b", np.inf)), ValueError,
         "column 'b'", "inf", "row 5"),
    case("split negative infinite feature", lambda: split_cls(with_cell(DAT, "b", -np.inf)), ValueError,
         "column 'b'", "-inf", "row 5"),
    case("split feature beyond float32", lambda: split_cls(with_cell(DAT, "a", -1e39)), ValueError,
         "column 'a'", "-1e+39", "row 5"),
    case("text points", lambda: get_X_score({"a": CARD["a"].assign(**{POINTS: ["ten", 20.0]})}, X), ValueError,
         "'a'", POINTS, "'ten'"),
    case("text fallback", lambda: get_X_score(CARD, with_cell(X, "a", np.nan), err_handle=lambda points: "low"),
         TypeError, "err_handle", "'a'", "'low'"),
    case("row text value", lambda: get_row_score(CARD, {"a": "high"}), TypeError, "'a'", "'high'"),
    case("row list value", lambda: get_row_score(CARD, {"a": [1, 2]}), TypeError, "'a'", "[1, 2]"),
    case("row as a list", lambda: get_row_score(CARD, [1.0]), TypeError, "row", "list"),
    case("card without woe",
         lambda: make_card(600, 0.05, 20, Fitted(), {"a": CARD["a"].rename(columns={POINTS: "wo"})}), KeyError,
         "bins_stat['a']", "'woe'"),
    case("lexical order of mixed kinds", lambda: cate_to_num(pd.Series(["a", 1, "b", 2], name="grade"), is_order=True),
         TypeError, "column 'grade'", "'a'", "1", "order_list", note=CATE_NOTE),
    case("mono value without a code", lambda: MonoSuggest({"train": GRADE}, {"train": Y}, order_cate_vars=GRADE_ORDER),
         ValueError, *UNCODED),
    case("optbin value without a code", lambda: OptBin(GRADE, Y, order_cate_vars=GRADE_ORDER), ValueError, *UNCODED),
    case("optbin value without a code, mono A",
         lambda: OptBin({"train": GRADE}, {"train": Y}, train_name="train", order_cate_vars=GRADE_ORDER,
                        default_mono="A"), ValueError, *UNCODED),
    case("freqbin value without a code", lambda: FreqBin(GRADE, y=Y, order_cate_vars=GRADE_ORDER), ValueError,
         *UNCODED),
    case("mono infinite value",
         lambda: MonoSuggest({"train": pd.DataFrame({"v": with_cell(X, "a", np.inf)["a"]})}, {"train": Y}),
         ValueError, "'v'", "inf"),
])
def test_each_fault_names_its_argument(call, error, named, note, capsys):
    with pytest.raises(error) as info:
        call()
    message = str(info.value)
    for word in named:
        assert word in message, f"{word!r} not in {message!r}"
    if note is not None:
        assert any(n.startswith(note) for n in getattr(info.value, "__notes__", []))
    assert not re.search(r"could not convert|not supported between|has no attribute", message)


@pytest.mark.parametrize("call", [
    pytest.param(lambda: Lumivar.LogisticReg().fit(X.assign(b=X["b"].map(str)), Y), id="numbers written as text"),
    pytest.param(lambda: split_cls(with_cell(DAT, "b", np.nan)), id="a missing feature value"),
    pytest.param(lambda: Hestrom.LogisticReg(X, Y, fit_weight=weights(0.0), n_core=1).fit(), id="a weight of 0"),
])
def test_what_the_checks_let_through(call, capsys):
    call()


# The fits compute on numbers: columns and targets of objects, or texts, that read as numbers are fitted as the
# numbers they hold, on both engines, and the caller's table and target keep what they held.
Y_LINEAR = X["a"] - 0.5 * X["b"] + pd.Series(np.random.default_rng(6).normal(size=N))
AS_OBJECTS = X.astype(object).assign(b=X["b"].map(repr))


def final_params(engine, kind, X, y):
    if engine is Lumivar:
        return getattr(Lumivar, kind)().fit(X, y).estimator_.params
    return getattr(Hestrom, kind)(X, y, n_core=1).fit()[1].params


@pytest.mark.parametrize("engine", [Lumivar, Hestrom], ids=["lumivar", "hestrom"])
@pytest.mark.parametrize("kind", ["LogisticReg", "LinearReg"])
def test_numbers_held_as_objects_or_texts_are_fitted_as_numbers(engine, kind, capsys):
    y = Y if kind == "LogisticReg" else Y_LINEAR
    given_X, given_y = AS_OBJECTS.copy(), y.astype(object)
    got = final_params(engine, kind, given_X, given_y)
    want = final_params(engine, kind, X, y)
    assert "a" in want.index  # a fitted column goes through the standardized refit too
    pd.testing.assert_series_equal(got, want)
    assert given_X.equals(AS_OBJECTS) and given_y.dtype == object
