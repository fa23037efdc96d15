from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

from velka.Lumivar import LogisticReg, _estimator_cols


def result(**terms):
    """A fitted-model stand-in: name -> (coefficient, p-value); 'const' first."""
    names = ["const", *terms]
    params = pd.Series([0.1] + [c for c, _ in terms.values()], index=names)
    pvalues = pd.Series([0.9] + [p for _, p in terms.values()], index=names)
    return SimpleNamespace(params=params, pvalues=pvalues)


def prepared(cols=("a", "b", "c"), **settings):
    model = LogisticReg(**settings)
    model._get_coef_pos_neg(list(cols))
    model._update_cnt_in_group(list(cols))
    model.given_large_vif_cols, model.given_large_pvalue_cols, model.coef_incorret_cols = [], [], []
    return model


@pytest.mark.parametrize("signs, exempt, coefs, passed", [
    ({}, [], dict(a=-1.0), True),                 # no constraint
    ({"a": "+"}, [], dict(a=0.0), False),         # exactly 0 is not positive
    ({"a": "+"}, ["a"], dict(a=-1.0), True),      # exempt forced variable
    ({"a": "+", "b": "-"}, [], dict(a=1.0, b=-2.0), True),
    ({"a": "+", "b": "-"}, [], dict(a=1.0, b=0.5), False),
    ({"zz": "-"}, [], dict(a=1.0), True),         # names outside the model are ignored
    ({"const": "-"}, [], dict(a=1.0), False),     # the constant only when named
])
def test_sign_check(signs, exempt, coefs, passed):
    model = prepared(coef_sign=signs)
    model.coef_incorret_cols = exempt
    assert model._check_sign(result(**{k: (v, 0.0) for k, v in coefs.items()})) is passed


@pytest.mark.parametrize("pvalue_max, exempt, pvalues, passed", [
    (None, [], dict(a=0.9), True),
    (0.05, [], dict(a=0.05), True),    # equal passes
    (0.05, [], dict(a=0.0501), False),
    (0.05, ["a"], dict(a=0.9, b=0.01), True),
    (0.05, [], dict(), True),          # the constant's p-value never counts
])
def test_pvalue_check(pvalue_max, exempt, pvalues, passed):
    model = prepared(pvalue_max=pvalue_max)
    model.given_large_pvalue_cols = exempt
    assert model._check_pvalue(result(**{k: (1.0, p) for k, p in pvalues.items()})) is passed


def pair(r, n=400, seed=1):
    rng = np.random.default_rng(seed)
    a = rng.normal(size=n)
    b = r * a + np.sqrt(1 - r * r) * rng.normal(size=n)
    b = (b - b.mean()) / b.std()
    a = (a - a.mean()) / a.std()
    # make the sample correlation exactly r
    b = r * a + np.sqrt(1 - r * r) * (b - np.dot(a, b) / len(a) * a) / np.std(b - np.dot(a, b) / len(a) * a)
    return pd.DataFrame({"a": a, "b": b})


@pytest.mark.parametrize("corr_max, forced, r, expected", [
    (None, [], 0.99, (True, None)),
    (0.7, [], -0.95, (True, -0.95)),        # signed: a strong negative correlation passes
    (0.7, [], 0.70004, (True, 0.7)),        # rounded to 4 decimals first
    (0.7, [], 0.71, (False, 0.71)),
    (0.7, ["a", "b"], 0.99, (True, 0)),     # forced variables only
])
def test_corr_check(corr_max, forced, r, expected):
    model = prepared(corr_max=corr_max, user_save_cols=forced)
    passed, largest = model._check_corr(pair(r))
    assert passed is expected[0] or passed == expected[0]
    assert largest == (pytest.approx(expected[1], abs=1e-9) if expected[1] is not None else None)


def test_corr_check_skips_pairs_of_forced_variables():
    X = pair(0.99)
    X["c"] = pair(0.3, seed=2)["b"]
    model = prepared(user_save_cols=["a", "b"])
    passed, largest = model._check_corr(X)
    assert passed and largest < 0.7


def test_vif_check():
    X = pair(0.9)
    assert prepared(vif_max=None)._check_vif(X) == (True, None)
    assert prepared()._check_vif(X[["a"]]) == (True, 0)
    passed, largest = prepared(vif_max=3)._check_vif(X)
    assert not passed and largest == pytest.approx(1 / (1 - 0.81))
    assert prepared(vif_max=largest)._check_vif(X)[0]          # equal passes
    exempt = prepared(vif_max=3)
    exempt.given_large_vif_cols = ["a", "b"]
    passed, largest = exempt._check_vif(X)
    assert not passed and np.isnan(largest)                      # nothing left to compare


def test_check_stops_at_the_first_failure_unless_asked_for_all(data):
    X, y = data
    model = prepared(cols=X.columns, coef_sign={"x1": "-"})
    est = model._fit(X[["x1", "x2"]], y)
    args = (-np.inf, est, X[["x1", "x2"]], X[["x1", "x2"]], y, None, {})
    assert model._check(*args) == {"check_sign": False}
    full = model._check(*args, check_all=True)
    assert list(full) == ["check_sign", "check_pvalue", "check_group", "check_perf", "perf", "check_vif", "vif_max",
                          "check_corr", "corr_max"]
    fine = prepared(cols=X.columns)
    perf = fine._check(*args)["perf"]
    same = fine._check(perf, *args[1:])
    assert list(same)[-2:] == ["check_perf", "perf"] and same["check_perf"] is False


@pytest.mark.parametrize("limits, default, cols, passed", [
    ({"g1": 1}, None, ["a_g1", "b_g1"], False),
    ({"g1": 1}, None, ["a_g1", "b_g2", "c_g2", "d_g2"], True),   # g2 has no limit
    ({"g1": 0}, None, ["a_g1"], False),
    ({"g1": 5}, 1, ["a_g2", "b_g2"], False),                     # the default limits g2
    ({}, None, ["a_g1", "b_g1"], True),
])
def test_group_check(limits, default, cols, passed):
    model = prepared(cols=cols, X_group_format="_g", cnt_in_group=limits, default_cnt_in_group=default)
    assert model._check_group(result(**{c: (1.0, 0.0) for c in cols})) is passed


def test_group_check_without_format_ignores_limits():
    model = prepared(cols=["a_g1", "b_g1"], cnt_in_group={"g1": 0})
    assert model._check_group(result(a_g1=(1, 0), b_g1=(1, 0)))


def test_completion_works_on_copies():
    signs, limits = {"x1": "-"}, {"g1": 1}
    model = LogisticReg(coef_sign=signs, default_coef_sign="+", X_group_format="_g", cnt_in_group=limits,
                        default_cnt_in_group=2)
    model._get_coef_pos_neg(["x1", "x2", "x3"])
    model._update_cnt_in_group(["a_g1", "b_g2", "nogroup"])
    assert model.coef_sign == {"x1": "-", "x2": "+", "x3": "+"}
    assert (model.coef_pos, model.coef_neg) == (["x2", "x3"], ["x1"])
    assert model.cnt_in_group == {"g1": 1, "g2": 2}
    assert signs == {"x1": "-"} and limits == {"g1": 1}
    odd = LogisticReg(coef_sign={"a": None, "c": "+"})
    odd.coef_sign["b"] = "?"  # changed after construction, where no rule looks: no constraint
    odd._get_coef_pos_neg([])
    assert (odd.coef_pos, odd.coef_neg) == (["c"], [])


def test_estimator_cols():
    assert _estimator_cols(result(a=(1, 0), b=(1, 0))) == ["a", "b"]
    assert _estimator_cols(result()) == []
    assert _estimator_cols(SimpleNamespace(coef_=pd.Series([1.0], index=["z"]))) == ["z"]


@pytest.mark.parametrize("frac, rows", [
    (1, [0, 1, 2, 3, 4]), (1.0, [0, 1, 2, 3, 4]), (None, [0, 1, 2, 3, 4]),
    (0.5, [4, 3]),            # 2.5 rounds to 2: the two highest
    (-0.5, [1, 0]),           # the two lowest
    (-1, [0]),                # only the lowest
    (1000, [4, 3, 2, 1, 0]),
    (3, [4, 3, 2]),
])
def test_measure_frac_selects_rows(frac, rows):
    seen = {}

    def scorer(y_true, y_hat, sample_weight=None):
        seen["y"], seen["w"] = list(y_true), list(sample_weight)
        return 0.123456

    from velka import Lumivar
    Lumivar.SCORERS["spy"] = scorer
    try:
        model = LogisticReg(measure="spy", measure_frac=frac)
        est = SimpleNamespace(params=pd.Series([0.0, 1.0], index=["const", "a"]),
                              predict=lambda exog: exog["a"].to_numpy())
        X_val = pd.DataFrame({"a": [0.1, 0.2, 0.3, 0.4, 0.5]}, index=list("vwxyz"))
        y_val = pd.Series([10, 11, 12, 13, 14], index=list("vwxyz"))
        w_val = pd.Series([0, 1, 2, 3, 4], index=list("vwxyz"), dtype=float)
        assert model._perf(est, X_val, y_val, w_val, {}) == 0.1235
        assert seen["y"] == [10 + r for r in rows] and seen["w"] == rows
    finally:
        del Lumivar.SCORERS["spy"]


def test_measure_frac_keeps_row_order_among_equal_predictions():
    seen = []
    from velka import Lumivar
    Lumivar.SCORERS["spy"] = lambda y_true, y_hat, sample_weight=None: seen.append(list(y_true)) or 0.5
    try:
        est = SimpleNamespace(params=pd.Series([0.0, 1.0], index=["const", "a"]),
                              predict=lambda exog: exog["a"].to_numpy())
        X_val = pd.DataFrame({"a": [0.2, 0.7, 0.7, 0.7, 0.1]})
        for frac in (2, -2):
            LogisticReg(measure="spy", measure_frac=frac)._perf(est, X_val, pd.Series(range(5)), None, {})
        assert seen == [[1, 2], [0, 4]]
    finally:
        del Lumivar.SCORERS["spy"]


def test_measure_frac_count_must_be_whole():
    model = LogisticReg(measure="roc_auc", measure_frac=2.5)
    est = SimpleNamespace(params=pd.Series([0.0, 1.0], index=["const", "a"]), predict=lambda e: e["a"].to_numpy())
    with pytest.raises(TypeError, match="measure_frac"):
        model._perf(est, pd.DataFrame({"a": [0.1, 0.2, 0.3]}), pd.Series([0, 1, 1]), None, {})


def test_criteria_are_negated_and_unrounded():
    est = SimpleNamespace(aic=812.43219, bic=830.1)
    assert LogisticReg(measure="aic")._perf(est, None, None, None, {}) == -812.43219
    assert LogisticReg(measure="bic")._perf(est, None, None, None, {}) == -830.1
