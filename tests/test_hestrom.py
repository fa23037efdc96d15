import itertools
import math
import os
import pickle
import subprocess
import sys

import numpy as np
import openpyxl
import pandas as pd
import pytest
import statsmodels.api as sm
from sklearn.datasets import load_breast_cancer, load_diabetes
from statsmodels.genmod.families import Binomial
from statsmodels.genmod.families.links import Logit
from threadpoolctl import threadpool_limits

import velka.Hestrom as H
import velka.Lumivar as lumivar
from velka.Glosso import glosso
from velka.Hestrom import LinearReg, LogisticReg, Regression, _clf_cols

NEG_INF = -math.inf


@pytest.fixture(scope="module")
def cancer():
    data = load_breast_cancer(as_frame=True)
    X = data.data.iloc[:, :12].copy()
    X.columns = [c.replace(" ", "_") for c in X.columns]
    return X, data.target


@pytest.fixture(scope="module")
def diabetes():
    data = load_diabetes(as_frame=True)
    return data.data, data.target


def small(seed=0, n=400):
    """Two informative columns, one noise column, a 0/1 target."""
    rng = np.random.default_rng(seed)
    X = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n), "c": rng.normal(size=n)})
    p = 1 / (1 + np.exp(-(1.5 * X["a"] - 1.0 * X["b"])))
    return X, pd.Series((rng.random(n) < p).astype(int), name="y")


def quiet_fit(est, capsys):
    out = est.fit()
    return out, capsys.readouterr().out.splitlines()


# ---------------------------------------------------------------------------
# construction


@pytest.mark.parametrize("cpu, given, stored", [
    (8, None, 7), (8, 1, 1), (8, 4, 4), (8, 0.5, 4), (8, 0.3, 3), (8, 0.01, 1), (8, -1, 9), (8, -3, 11),
    (1, None, 1), (None, None, 1), (None, 0.5, 1), (None, -2, 3),
])
def test_n_core_resolution(monkeypatch, cpu, given, stored):
    X, y = small()
    monkeypatch.setattr(os, "cpu_count", lambda: cpu)
    assert LogisticReg(X, y, n_core=given).n_core == stored


@pytest.mark.parametrize("given, error", [
    (0, ValueError), (float("nan"), ValueError), (2.5, ValueError), (-0.5, ValueError), (float("inf"), ValueError),
    ("4", TypeError), (True, TypeError), (1000000, ValueError), (-2000, ValueError),
])
def test_n_core_that_names_no_process_count_is_refused(monkeypatch, given, error):
    X, y = small()
    monkeypatch.setattr(os, "cpu_count", lambda: 8)
    with pytest.raises(error, match="n_core") as info:
        LogisticReg(X, y, n_core=given)
    assert "a whole number from 1 to 1024" in str(info.value)
    if given in (1000000, -2000):
        assert f"asks for {1000000 if given > 0 else 2008} processes" in str(info.value)


def test_construction_settings_and_fresh_defaults():
    X, y = small()
    w, w2 = pd.Series(1.0, index=X.index), pd.Series(2.0, index=X.index)
    first = LogisticReg(X, y, default_coef_sign="+", measure_weight=w)
    assert first.coef_sign == {"a": "+", "b": "+", "c": "+"}
    assert first.kw_measure_args == {"sample_weight": w}
    second = LogisticReg(X, y)
    assert second.coef_sign == {} and second.user_save_cols == [] and second.user_set_cols == []
    assert second.user_save_cols is not LogisticReg(X, y).user_save_cols
    assert second.measure_X is X and second.measure == "aic" and second.iter_num == 20

    mine = {"a": "-", "z": "+"}
    extra = {"sample_weight": w2, "k": 3}
    est = LogisticReg(X, y, coef_sign=mine, default_coef_sign="+", measure_weight=w, kw_measure_args=extra)
    assert mine == {"a": "-", "z": "+", "b": "+", "c": "+"} and est.coef_sign is mine
    assert est.kw_measure_args == {"sample_weight": w2, "k": 3} and extra == {"sample_weight": w2, "k": 3}
    assert LogisticReg(X, y, coef_sign=None).coef_sign == {}

    lin = LinearReg(X, y * 2.5)
    assert lin.measure == "r2" and lin.measure_frac is None and lin.iter_num == 20
    assert lin.y.tolist() == (y * 2.5).tolist()
    base = Regression(X, y)
    assert base.measure is None and base.iter_num == 15 and not hasattr(base, "_regression")


def test_target_coding_and_values_it_does_not_name():
    X, _ = small(n=4)
    y = pd.Series(["good", "bad", "good", "bad"], index=X.index, name="flag")
    est = LogisticReg(X, y, y_label={"unevent": "good", "event": "bad"})
    assert est.y.tolist() == [0, 1, 0, 1] and est.y.name == "flag" and est.y.index.equals(y.index)
    assert est.measure_y.tolist() == [0, 1, 0, 1]
    # the missing value prints as pandas keeps it: None in an object column, nan where text columns are str
    with pytest.raises(ValueError, match=r"y holds values .* \['maybe', (nan|None)\]"):
        LogisticReg(X, pd.Series(["good", "maybe", None, "bad"]), y_label={"unevent": "good", "event": "bad"})
    with pytest.raises(ValueError, match=r"y holds values .* \[2\]"):
        LogisticReg(X, pd.Series([0, 1, 2, 1]))


# ---------------------------------------------------------------------------
# one model


def test_logistic_fit_equals_statsmodels_glm(cancer):
    X, y = cancer
    cols = ["mean_texture", "mean_radius"]
    w = pd.Series(np.arange(len(y)) % 3 + 1.0, index=y.index)
    for weight in (None, w):
        clf = LogisticReg(X, y, fit_weight=weight)._regression(cols)
        kw = {} if weight is None else {"freq_weights": weight}
        want = sm.GLM(y, sm.add_constant(X[cols]), family=Binomial(Logit()), **kw).fit()
        pd.testing.assert_series_equal(clf.params, want.params)
        assert clf.aic == want.aic
        assert clf.intercept_ == [want.params["const"]]
        assert list(clf.coef_[0].index) == cols == _clf_cols(clf)


def test_linear_fit_equals_statsmodels_ols_and_wls(diabetes):
    X, y = diabetes
    cols = ["bmi", "s5", "bp"]
    w = pd.Series(np.linspace(0.5, 2.0, len(y)), index=y.index)
    ols = LinearReg(X, y, kw_algorithm_class_args={"ignored": 1})._regression(cols)
    pd.testing.assert_series_equal(ols.params, sm.OLS(y, sm.add_constant(X[cols])).fit().params)
    wls = LinearReg(X, y, fit_weight=w)._regression(cols)
    pd.testing.assert_series_equal(wls.params, sm.WLS(y, sm.add_constant(X[cols]), weights=w).fit().params)


def test_standardized_fit_and_empty_model(cancer):
    X, y = cancer
    est = LogisticReg(X, y)
    cols = ["mean_area", "mean_texture"]
    z = (X[cols] - X[cols].mean()) / X[cols].std(ddof=0)
    want = sm.GLM(y, sm.add_constant(z), family=Binomial(Logit())).fit()
    np.testing.assert_allclose(est._regression(cols, True).params, want.params, rtol=1e-10)
    empty = est._regression([])
    assert list(empty.params.index) == ["const"] and empty.coef_[0].empty
    assert list(est._regression([], True).params.index) == ["const"]


@pytest.mark.parametrize("cls, kw, cols, error, note", [
    (LogisticReg, {"kw_algorithm_class_args": {"family": None}}, ["a"], TypeError, "1111"),
    (LogisticReg, {}, ["a", "nope"], KeyError, "1111"),
    (LinearReg, {}, ["nope"], KeyError, "1112"),
])
def test_failed_fit_carries_its_note(cls, kw, cols, error, note):
    X, y = small()
    with pytest.raises(error) as info:
        cls(X, y, **kw)._regression(cols)
    assert info.value.__notes__ == [glosso[note] % (cols,)]


# ---------------------------------------------------------------------------
# checks


def record_scorer(monkeypatch):
    seen = []

    def scorer(y_true, y_hat, sample_weight=None):
        seen.append((y_true.copy(), y_hat.copy(), sample_weight))
        return 0.123456

    monkeypatch.setitem(H.SCORERS, "probe", scorer)
    return seen


@pytest.mark.parametrize("frac, count, top", [
    (None, 1000, True), (0.3, 300, True), (-0.3, 300, False), (50, 50, True), (-50, 50, False), (1, 1, True),
    (0.0004, 0, True),
])
def test_measure_frac_selects_rows(monkeypatch, frac, count, top):
    X, y = small(n=1000)
    seen = record_scorer(monkeypatch)
    est = LogisticReg(X, y, measure="probe", measure_frac=frac)
    clf = est._regression(["a"])
    checks = est._check(clf, ["a"], NEG_INF)
    assert checks[3] == 0.1235 and checks[2] is True
    y_true, y_hat, _ = seen[0]
    assert len(y_hat) == len(y_true) == count and y_hat.name == "score"
    assert y_true.index.equals(y_hat.index)
    if count:
        ranked = clf.predict(sm.add_constant(X[["a"]])).sort_values(ascending=False)
        assert y_hat.is_monotonic_decreasing
        # the fit scores with tie-keeping predictions, equal to the library's up to the last bit
        assert y_hat.iloc[0] == pytest.approx(ranked.iloc[0] if top else ranked.iloc[-count], rel=1e-12)


def test_measure_weight_follows_its_rows(monkeypatch):
    X, y = small(n=200)
    seen = record_scorer(monkeypatch)
    w = pd.Series(np.arange(200.0), index=X.index)
    est = LogisticReg(X, y, measure="probe", measure_frac=0.1, measure_weight=w)
    clf = est._regression(["a"])
    est._check(clf, ["a"], NEG_INF)
    est._check(clf, ["a"], NEG_INF)
    for _, y_hat, weight in seen:
        assert weight.tolist() == w[y_hat.index].tolist()
    assert est.kw_measure_args["sample_weight"] is w


def test_measure_on_rows_where_a_variable_is_constant(monkeypatch):
    X, y = small()
    seen = record_scorer(monkeypatch)
    measure_X = X.assign(a=1.0)
    est = LogisticReg(X, y, measure="probe", measure_X=measure_X, vif_max=None, corr_max=None)
    clf = est._regression(["a", "b"])
    est._check(clf, ["a", "b"], NEG_INF)
    want = clf.params["const"] + clf.params["a"] + clf.params["b"] * X["b"]
    np.testing.assert_allclose(seen[0][1].sort_index(), 1 / (1 + np.exp(-want)), rtol=1e-12)


def test_one_core_fit_runs_its_libraries_on_one_thread(monkeypatch, capsys):
    from threadpoolctl import threadpool_info

    threads = []

    def probe(y_true, y_hat, sample_weight=None):
        threads.append(max((p["num_threads"] for p in threadpool_info()), default=1))
        return float(len(threads))

    monkeypatch.setitem(H.SCORERS, "probe", probe)
    X, y = small()
    quiet_fit(LogisticReg(X, y, measure="probe", n_core=1), capsys)
    assert threads and set(threads) == {1}


@pytest.mark.parametrize("kw, error, match", [
    ({"measure": "roc_auc", "measure_frac": 2.5}, ValueError, "measure_frac 2.5"),
    ({"measure": "gini"}, KeyError, "measure 'gini'"),
    ({"pvalue_max": "low"}, TypeError, "pvalue_max"),
])
def test_settings_that_fail_where_they_are_used(kw, error, match):
    X, y = small()
    est = LogisticReg(X, y, **kw)
    with pytest.raises(error, match=match):
        est._check(est._regression(["a"]), ["a"], NEG_INF)


def fitted_check(X, y, in_vars, current_perf=NEG_INF, **kw):
    est = LogisticReg(X, y, **kw)
    est.given_large_vif_cols, est.given_large_pvalue_cols, est.coef_incorret_cols = [], [], []
    return est, est._check(est._regression(in_vars), in_vars, current_perf)


def test_checks_with_limits_off_and_single_variables():
    X, y = small()
    _, off = fitted_check(X, y, ["a", "b"], pvalue_max=None, vif_max=None, corr_max=None)
    assert off[1] is True and off[4:8] == (True, None, True, None) and off[8:] == (True, None)
    _, one = fitted_check(X, y, ["a"], vif_max=0, corr_max=0, exc_group="_g")
    assert one[4:8] == (True, 0.0, True, 0.0)
    _, aic = fitted_check(X, y, ["a"])
    clf = LogisticReg(X, y)._regression(["a"])
    assert aic[3] == round(-clf.aic, 4)
    _, same = fitted_check(X, y, ["a"], current_perf=aic[3])
    assert same[2] is False


def test_correlation_is_signed_and_ignores_pairs_of_forced_variables():
    rng = np.random.default_rng(3)
    n = 500
    base = rng.normal(size=n)
    X = pd.DataFrame({"f1": base, "f2": base + 0.2 * rng.normal(size=n), "c": rng.normal(size=n),
                      "neg": -base + 0.1 * rng.normal(size=n)})
    y = pd.Series((rng.random(n) < 0.4).astype(int))
    est = LogisticReg(X, y, user_save_cols=["f1", "f2"], pvalue_max=None)
    est.given_large_vif_cols, est.given_large_pvalue_cols, est.coef_incorret_cols = ["f1", "f2"], [], []
    checks = est._check(est._regression(["c", "f1", "f2"]), ["c", "f1", "f2"], NEG_INF)
    want = X[["c", "f1", "f2"]].corr().loc[["f1", "f2"], "c"].max()
    assert checks[7] == round(want, 4) and checks[6] is True
    assert checks[5] == H.VIF(X[["c", "f1", "f2"]]).loc["c", "VIF Factor"]  # f1 and f2 exempt
    forced_only = est._check(est._regression(["f1", "f2"]), ["f1", "f2"], NEG_INF)
    assert forced_only[7] == 0.0
    neg = LogisticReg(X, y, pvalue_max=None, vif_max=None)
    neg.given_large_vif_cols, neg.given_large_pvalue_cols, neg.coef_incorret_cols = [], [], []
    neg_checks = neg._check(neg._regression(["f1", "neg"]), ["f1", "neg"], NEG_INF)
    assert neg_checks[7] < 0 and neg_checks[6] is True


def test_vif_check_takes_the_largest_factor_not_exempt():
    rng = np.random.default_rng(5)
    n = 400
    a = rng.normal(size=n)
    X = pd.DataFrame({"c": rng.normal(size=n), "a": a, "a2": a + 0.3 * rng.normal(size=n)})
    y = pd.Series((rng.random(n) < 0.5).astype(int))
    est = LogisticReg(X, y, pvalue_max=None, corr_max=None)
    est.given_large_vif_cols, est.given_large_pvalue_cols, est.coef_incorret_cols = [], [], []
    cols = ["c", "a", "a2"]
    vif = H.VIF(X[cols])["VIF Factor"]
    assert est._check(est._regression(cols), cols, NEG_INF)[5] == vif.max()
    est.given_large_vif_cols = ["a", "a2"]
    assert est._check(est._regression(cols), cols, NEG_INF)[5] == vif["c"]
    est.given_large_vif_cols = cols
    assert est._check(est._regression(cols), cols, NEG_INF)[5] == 0.0


def test_sign_and_pvalue_checks_with_exemptions():
    X, y = small()
    est = LogisticReg(X, y, coef_sign={"b": "+", "a": "+"}, pvalue_max=1e-300)
    est.given_large_vif_cols, est.given_large_pvalue_cols, est.coef_incorret_cols = [], [], []
    clf = est._regression(["a", "b", "c"])
    assert est._check(clf, ["a", "b", "c"], NEG_INF)[:2] == (False, False)
    est.coef_incorret_cols = ["b"]
    est.given_large_pvalue_cols = ["c"]
    est.pvalue_max = float(clf.pvalues[["a", "b"]].max())  # equality passes; const is never looked at
    assert est._check(clf, ["a", "b", "c"], NEG_INF)[:2] == (True, True)


@pytest.mark.parametrize("fmt, names, forced, want", [
    ("_g", ["x1_a", "x3_b", "x2_a", "x4"], [], {"a": ["x1_a", "x2_a"]}),
    ("_g", ["x_1_a", "x2_a"], [], {"a": ["x_1_a", "x2_a"]}),
    ("g#", ["a#x1", "a#x2"], [], {"a": ["a#x1", "a#x2"]}),
    ("g#", ["a#x#1", "b#x1"], [], {}),
    ("_g", ["x1_a", "x2_a"], ["x1_a", "x2_a"], {}),
    ("_g", ["x3_a", "x1_a", "x2_a"], ["x1_a", "x2_a"], {"a": ["x3_a", "x1_a", "x2_a"]}),
    ("#", ["p#q", "p#r"], [], {"p": ["p#q", "p#r"]}),
])
def test_exclusive_groups(fmt, names, forced, want):
    rng = np.random.default_rng(1)
    X = pd.DataFrame(rng.normal(size=(300, len(names))), columns=names)
    y = pd.Series((rng.random(300) < 0.5).astype(int))
    est = LogisticReg(X, y, exc_group=fmt, user_save_cols=forced, pvalue_max=None, vif_max=None, corr_max=None)
    est.given_large_vif_cols, est.given_large_pvalue_cols, est.coef_incorret_cols = [], [], []
    checks = est._check(est._regression(names), names, NEG_INF)
    assert checks[9] == want and checks[8] is (not want)


def test_group_format_without_separator():
    X, y = small()
    est = LogisticReg(X, y, exc_group="gg")
    est.given_large_vif_cols, est.given_large_pvalue_cols, est.coef_incorret_cols = [], [], []
    with pytest.raises(ValueError, match="exc_group 'gg'"):
        est._check(est._regression(["a"]), ["a"], NEG_INF)


# ---------------------------------------------------------------------------
# candidates


def prepared(X, y, **kw):
    est = LogisticReg(X, y, n_core=1, **kw)
    est.given_large_vif_cols, est.given_large_pvalue_cols, est.coef_incorret_cols = [], [], []
    return est


def test_candidate_reports():
    X, y = small()
    est = prepared(X, y)
    add = est._add_var(["a", (["b"], NEG_INF)])
    assert add[0] == "a" and add[1] is None and add[2] > NEG_INF
    assert est._add_var(("a", (["b"], 1e9))) == (None, None, 1e9)
    in_vars = ["a", "b"]
    assert est._rm_var(("b", (in_vars, NEG_INF)))[0] == "b"
    assert est._rm_var(("b", (in_vars, 1e9))) == (None, 1e9)
    assert in_vars == ["a", "b"]
    forced = prepared(X, y, user_save_cols=["zz"])
    assert forced._rm_var(("zz", (["zz"], 5.0))) == (None, 5.0)  # no fit: zz is not even a column


def test_candidate_failure_notes_in_order():
    X, y = small()
    X = X.assign(bad=np.nan)
    est = prepared(X, y)
    with pytest.raises(Exception) as info:
        est._add_var(("bad", (["a", "b"], NEG_INF)))
    assert info.value.__notes__ == [glosso["1111"] % (["bad", "a", "b"],), glosso["1074"] % (["a", "b"], "bad")]
    with pytest.raises(Exception) as info:
        est._rm_var(("a", (["a", "bad"], NEG_INF)))
    assert info.value.__notes__ == [glosso["1111"] % (["bad"],), glosso["1075"] % (["a", "bad"], "a")]


# ---------------------------------------------------------------------------
# the stepwise fit


def descriptions(step_proc):
    return step_proc[glosso["Description of the round"]].tolist()


def test_fit_matches_statsmodels_and_is_the_same_on_four_cores(cancer, capsys):
    X, y = cancer
    one, lines_one = quiet_fit(LogisticReg(X, y, n_core=1), capsys)
    four, lines_four = quiet_fit(LogisticReg(X, y, n_core=4), capsys)
    assert lines_one == lines_four and len(lines_one) > 4
    assert one[0] == four[0]
    pd.testing.assert_series_equal(one[4], four[4])
    pd.testing.assert_frame_equal(one[5], four[5])
    pd.testing.assert_frame_equal(one[3], four[3])
    in_vars, clf = one[0], one[1]
    want = sm.GLM(y, sm.add_constant(X[in_vars]), family=Binomial(Logit())).fit()
    pd.testing.assert_series_equal(clf.params, want.params)
    assert list(one[4].index) == [c for c in X.columns if c not in in_vars]
    assert one[4].name == glosso["0109"]
    assert list(one[3].columns) == ["Coef.", "Std.Err.", "Wald", "Wald P-Values", "[0.025", "0.975]",
                                    "Standardized Coefficients"]
    assert list(one[3].index) == ["const", *in_vars]
    assert one[3]["Coef."].tolist() == np.around(want.params, 4).tolist()
    assert one[5].index.name == glosso["Round"] and one[5].index.tolist() == list(range(1, len(one[5]) + 1))
    # The fit takes its correlations from one table of the whole data; a reason judged alone recomputes them.
    est = LogisticReg(X, y, n_core=1)
    est.given_large_vif_cols, est.given_large_pvalue_cols, est.coef_incorret_cols = [], [], []
    perf = float(one[5][glosso["0099"]].dropna().iloc[-1].split(" = ")[1]) * -1
    # The fit judges on one BLAS thread; with more, some OpenBLAS builds move a VIF's last bit.
    with threadpool_limits(1):
        alone = dict(est._del_reason((v, (in_vars, perf))) for v in one[4].index)
    assert alone == one[4].to_dict()
    assert any("Correlation" in r for reasons in alone.values() for r in reasons)


@pytest.mark.parametrize("measure", ["roc_auc", "ks", "bic"])
def test_fit_with_other_measures(cancer, capsys, measure):
    X, y = cancer
    w = pd.Series(np.where(y == 1, 1.0, 2.0), index=y.index)
    one, lines_one = quiet_fit(LogisticReg(X, y, measure=measure, measure_weight=w, n_core=1), capsys)
    two, lines_two = quiet_fit(LogisticReg(X, y, measure=measure, measure_weight=w, n_core=2), capsys)
    assert lines_one == lines_two and one[0] == two[0] and len(one[0]) >= 2
    assert one[5][glosso["0099"]].iloc[0].startswith(f"{measure} = ")
    stand = LogisticReg(X, y)._regression(one[0], True).params
    assert one[3]["Standardized Coefficients"].tolist() == np.around(stand, 4).tolist()


def test_linear_fit_on_diabetes(diabetes, capsys):
    X, y = diabetes
    w = pd.Series(np.linspace(0.5, 2.0, len(y)), index=y.index)
    for weight in (None, w):
        (in_vars, clf, perf, coef, reasons, steps), _ = quiet_fit(
            LinearReg(X, y, fit_weight=weight, n_core=2, vif_max=None), capsys)
        model = sm.OLS if weight is None else sm.WLS
        kw = {} if weight is None else {"weights": w}
        want = model(y, sm.add_constant(X[in_vars]), **kw).fit()
        pd.testing.assert_series_equal(clf.params, want.params)
        assert "t" in coef.columns and "t P-Values" in coef.columns and "Wald" not in coef.columns
        assert len(in_vars) >= 3


def test_stop_when_forced_exceed_iter_num(capsys):
    X, y = small()
    (in_vars, *_, steps), lines = quiet_fit(LogisticReg(X, y, user_save_cols=["a", "b"], iter_num=1, n_core=1), capsys)
    assert in_vars == ["a", "b"] and lines == [glosso["0084"] % 1]
    assert descriptions(steps) == [glosso["0085"]] and list(steps.columns) == [glosso["Description of the round"]]
    assert type(descriptions(steps)[0]) is str


def test_stop_when_forced_use_every_column(capsys, tmp_path):
    X, y = small()
    path = tmp_path / "all.xlsx"
    (in_vars, _, perf, coef, reasons, steps), lines = quiet_fit(
        LogisticReg(X, y, user_save_cols=["c", "a", "b"], n_core=4, results_save=str(path)), capsys)
    assert in_vars == ["c", "a", "b"] and lines == [glosso["0086"] % 1]
    assert reasons.empty and reasons.name == glosso["0109"]
    ws = openpyxl.load_workbook(path)[glosso["Model Info"]]
    r3 = 2 + len(perf) + 4 + len(coef) + 4 + 1
    assert ws.cell(r3, 2).value == glosso["0109"] and ws.cell(r3 + 1, 1).value is None
    assert ws.cell(r3 + 4, 1).value == glosso["Round"] and ws.cell(r3 + 5, 1).value == 1


def test_stop_when_nothing_enters_an_empty_model(capsys):
    X, y = small()
    (in_vars, clf, *_, reasons, steps), lines = quiet_fit(LogisticReg(X, y, pvalue_max=0, n_core=1), capsys)
    assert in_vars == [] and list(clf.params.index) == ["const"]
    assert lines == [glosso["0092"] % 1, glosso["1180"] % (3, 0, 3)]
    assert list(reasons.index) == ["a", "b", "c"]
    assert all(glosso["0080"] % 0 in r for r in reasons)


def test_removal_that_empties_the_model_judges_reasons_against_the_empty_model(capsys):
    rng = np.random.default_rng(11)
    X = pd.DataFrame({"noise": rng.normal(size=300)})
    y = pd.Series((rng.random(300) < 0.3).astype(int))
    (in_vars, clf, *_, reasons, steps), lines = quiet_fit(LogisticReg(X, y, pvalue_max=None, n_core=1), capsys)
    assert in_vars == [] and lines == [glosso["0088"] % (1, "noise"), glosso["0094"] % (1, "noise"),
                                       glosso["0095"] % 1, glosso["1180"] % (1, 0, 1)]
    assert list(steps.columns) == [glosso["0089"], glosso["0091"], glosso["Description of the round"]]
    final_aic = clf.aic
    with_noise = sm.GLM(y, sm.add_constant(X), family=Binomial(Logit())).fit().aic
    assert reasons["noise"] == [glosso["0076"] % ("aic", round(with_noise, 4), round(final_aic, 4))]


def test_ordinary_rounds_then_no_improvement(cancer, capsys):
    X, y = cancer
    (in_vars, *_, steps), lines = quiet_fit(LogisticReg(X, y, n_core=1), capsys)
    n = len(steps)
    assert lines[-1] == glosso["0097"] % n and descriptions(steps)[-1] == glosso["0098"]
    assert descriptions(steps)[0] == glosso["0107"] % (1, 1)
    assert steps[glosso["0102"]].iloc[-2] == ",".join(in_vars)
    assert steps[glosso["0099"]].iloc[0].startswith("aic = ")


def test_stop_at_iter_num_and_when_every_column_is_in(capsys):
    X, y = small()
    (in_vars, *_, steps), lines = quiet_fit(LogisticReg(X[["a", "b", "c"]], y, iter_num=2, pvalue_max=None,
                                                         n_core=1), capsys)
    assert len(in_vars) == 2 and lines[-1] == glosso["0103"] % 2 and descriptions(steps)[-1] == glosso["0104"]
    (in_vars, *_, steps), lines = quiet_fit(LogisticReg(X[["a", "b"]], y, n_core=1), capsys)
    assert sorted(in_vars) == ["a", "b"] and lines[-1] == glosso["0105"] % 2
    assert descriptions(steps)[-1] == glosso["0106"]


def test_equal_candidates_go_to_the_later_column(capsys):
    X, y = small()
    X2 = pd.DataFrame({"first": X["a"], "second": X["a"]})
    (in_vars, *_), lines = quiet_fit(LogisticReg(X2, y, n_core=1), capsys)
    assert in_vars == ["second"]


def test_fixed_variables(capsys):
    X, y = small()
    (in_vars, clf, _, coef, reasons, steps), lines = quiet_fit(
        LogisticReg(X, y, user_set_cols=["b", "a"], user_save_cols=["c"], n_core=4), capsys)
    assert in_vars == ["b", "a"] and lines == []
    assert reasons.to_dict() == {"c": [glosso["0108"]]}
    assert steps.index.tolist() == [1] and descriptions(steps) == [glosso["0082"]]


def test_forced_variables_set_their_exemptions(capsys):
    rng = np.random.default_rng(2)
    n = 600
    a = rng.normal(size=n)
    X = pd.DataFrame({"f1": a, "f2": a + 0.05 * rng.normal(size=n), "f3": rng.normal(size=n),
                      "x": rng.normal(size=n)})
    y = pd.Series((rng.random(n) < 1 / (1 + np.exp(-a))).astype(int))
    est = LogisticReg(X, y, user_save_cols=["f1", "f2", "f3"], coef_sign={"f3": "+", "const": "-"}, n_core=1)
    quiet_fit(est, capsys)
    forced = sm.GLM(y, sm.add_constant(X[["f1", "f2", "f3"]]), family=Binomial(Logit())).fit()
    vif = H.VIF(X[["f1", "f2", "f3"]])["VIF Factor"]
    assert est.given_large_vif_cols == vif[vif > 3].index.tolist() and set(est.given_large_vif_cols) == {"f1", "f2"}
    assert est.given_large_pvalue_cols == [c for c in ["f1", "f2", "f3"] if forced.pvalues[c] > 0.05]
    want_sign = [c for c, s in (("const", "-"), ("f3", "+")) if (s == "+" and forced.params[c] < 0)
                 or (s == "-" and forced.params[c] > 0)]
    assert sorted(est.coef_incorret_cols) == sorted(want_sign)


def test_forced_fit_failure_carries_both_notes(capsys):
    X, y = small()
    with pytest.raises(TypeError) as info:  # every logistic fit is refused a second family
        LogisticReg(X, y, user_save_cols=["a"], kw_algorithm_class_args={"family": None}, n_core=1).fit()
    assert info.value.__notes__ == [glosso["1111"] % (["a"],), glosso["1083"] % (["a"],)]
    assert capsys.readouterr().out == ""


def test_candidate_error_in_a_worker_reaches_the_caller_with_its_notes():
    X, y = small()
    X = X.assign(bad=np.nan)
    with pytest.raises(Exception) as info:
        LogisticReg(X, y, n_core=2).fit()
    assert info.value.__notes__[-1] == glosso["1074"] % ([], "bad")


# ---------------------------------------------------------------------------
# delete reasons


def test_delete_reasons_in_check_order():
    X, y = small()
    X = X.assign(a_copy=X["a"] + 1e-3 * np.random.default_rng(1).normal(size=len(X)))  # near a, not a copy
    est = prepared(X, y, coef_sign={"c": "-"}, pvalue_max=1e-6, exc_group="_g")
    final = ["a", "b"]
    perf = est._check(est._regression(final), final, NEG_INF)[3]
    col, reasons = est._del_reason(("a_copy", (final, perf)))
    assert col == "a_copy"
    rank = {"Its": 0, "Variance": 1, "Correlation": 2, "A": 3}
    kinds = [rank[r.split(" ")[0]] for r in reasons]
    assert kinds == sorted(kinds) and {1, 2} <= set(kinds)
    _, passes = prepared(X, y, pvalue_max=None, vif_max=None, corr_max=None)._del_reason(("c", (final, NEG_INF)))
    assert passes == [glosso["0140"]]


def test_group_reason_names_the_final_model_members():
    rng = np.random.default_rng(4)
    X = pd.DataFrame(rng.normal(size=(300, 3)), columns=["x1_a", "x2_a", "x3_a"])
    y = pd.Series((rng.random(300) < 0.5).astype(int))
    est = prepared(X, y, user_save_cols=["x1_a", "x2_a"], exc_group="_g", pvalue_max=None)
    _, reasons = est._del_reason(("x3_a", (["x1_a", "x2_a"], NEG_INF)))
    assert reasons == ["与变量x1_a,x2_a存在组冲突"]


def test_delete_reason_failure_note():
    X, y = small()
    with pytest.raises(KeyError) as info:
        prepared(X, y)._del_reason(("nope", ([], NEG_INF)))
    assert info.value.__notes__[-1] == glosso["0110"] % ("nope", [])


# ---------------------------------------------------------------------------
# workbook and transfer


def test_workbook_blocks(tmp_path, cancer, capsys):
    X, y = cancer
    path = tmp_path / "model.xlsx"
    path.write_bytes(b"old")
    _, clf, perf, coef, reasons, steps = LogisticReg(X, y, n_core=1, results_save=str(path)).fit()
    ws = openpyxl.load_workbook(path)[glosso["Model Info"]]
    assert ws.cell(3, 1).value == perf.iloc[0, 0]  # block 1 at row 2 (from 0), no header
    r2 = 2 + len(perf) + 4 + 1
    assert ws.cell(r2, 1).value is None and ws.cell(r2, 2).value == "Coef."
    assert ws.cell(r2 + 1, 1).value == "const" and ws.cell(r2 + 1, 2).value == coef.iloc[0, 0]
    r3 = r2 + len(coef) + 4
    assert ws.cell(r3, 2).value == glosso["0109"]
    assert ws.cell(r3 + 1, 1).value == reasons.index[0]
    assert ws.cell(r3 + 1, 2).value == repr(reasons.iloc[0])
    r4 = r3 + len(reasons) + 4
    assert ws.cell(r4, 1).value == glosso["Round"] and ws.cell(r4 + 1, 1).value == 1
    assert ws.max_row == r4 + len(steps)
    assert [p.name for p in tmp_path.iterdir()] == ["model.xlsx"]


def test_failed_workbook_keeps_the_old_file(tmp_path, capsys):
    X, y = small()
    path = tmp_path / "model.xlsx"
    path.write_bytes(b"old")
    est = LogisticReg(X, y, n_core=1, results_save=str(path))
    est.X = X  # the same data; a table that cannot be written breaks the sheet
    orig = pd.DataFrame.to_excel

    def boom(self, *a, **k):
        if k.get("startrow", 0) > 10:
            raise RuntimeError("disk full")
        return orig(self, *a, **k)

    pd.DataFrame.to_excel = boom
    try:
        with pytest.raises(RuntimeError, match="disk full"):
            est.fit()
    finally:
        pd.DataFrame.to_excel = orig
    assert path.read_bytes() == b"old"
    assert [p.name for p in tmp_path.iterdir()] == ["model.xlsx"]


def test_estimator_pickles_into_a_fresh_process(tmp_path):
    X, y = small(n=100)
    est = LogisticReg(X, y, user_save_cols=["a"], coef_sign={"a": "+"})
    path = tmp_path / "est.pkl"
    path.write_bytes(pickle.dumps(est))
    code = ("import pickle, sys; e = pickle.load(open(sys.argv[1], 'rb')); "
            "print(type(e).__name__, e.user_save_cols, e.coef_sign, e.n_core == %r, len(e.X))" % est.n_core)
    out = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True, check=True,
                         cwd=tmp_path)
    assert out.stdout.split() == ["LogisticReg", "['a']", "{'a':", "'+'}", "True", "100"]


def test_pool_fit_under_spawn(tmp_path):
    # Workers that start from nothing receive the estimator and the tasks by pickle.
    code = """
import multiprocessing, contextlib, io
import numpy as np, pandas as pd
from velka.Hestrom import LogisticReg
if __name__ == "__main__":
    multiprocessing.set_start_method("spawn")
    rng = np.random.default_rng(0)
    X = pd.DataFrame(rng.normal(size=(300, 3)), columns=["a", "b", "c"])
    y = pd.Series((rng.random(300) < 1 / (1 + np.exp(-2 * X["a"]))).astype(int))
    with contextlib.redirect_stdout(io.StringIO()):
        two = LogisticReg(X, y, n_core=2).fit()
        one = LogisticReg(X, y, n_core=1).fit()
    print(two[0] == one[0], two[4].to_dict() == one[4].to_dict())
"""
    script = tmp_path / "spawned.py"
    script.write_text(code)
    out = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["True", "True"]


# ---------------------------------------------------------------------------
# what a fit is given


@pytest.mark.parametrize("moved", ["measure_weight", "fit_weight", "measure_y", "y"])
def test_series_meet_their_rows_by_label(moved):
    X, y = small(n=300)
    w = pd.Series(np.random.default_rng(1).random(300) + 0.5, index=X.index)
    given = dict(y=y, measure="roc_auc", fit_weight=w, measure_weight=w * 2, measure_y=y)
    shuffled = dict(given, **{moved: given[moved].sample(frac=1, random_state=2)})
    results = []
    for kw in (given, shuffled):
        est = LogisticReg(X, **kw)
        clf = est._regression(["a", "c"])
        results.append((est._check(clf, ["a", "c"], NEG_INF)[3], clf.params.tolist()))
    assert results[0] == results[1]


def test_a_series_that_misses_rows_is_refused():
    X, y = small(n=50)
    with pytest.raises(ValueError, match=r"measure_weight has no value for the rows \[0\]"):
        LogisticReg(X, y, measure_weight=pd.Series(1.0, index=X.index[1:]))


@pytest.mark.parametrize("cls, target, weight, match", [
    (LogisticReg, "zeros", None, r"holds no event \(1\)"),
    (LogisticReg, "ones", None, r"holds no non-event \(0\)"),
    (LogisticReg, None, "on non-events only", r"no event \(1\) of positive fit_weight"),
    (LogisticReg, None, "zeros", "fit_weight is 0 on every training row"),
    (LinearReg, None, "zeros", "fit_weight is 0 on every training row"),
])
def test_a_fit_with_nothing_to_learn_is_refused(capsys, cls, target, weight, match):
    X, y = small(n=100)
    if target is not None:
        y = pd.Series(0 if target == "zeros" else 1, index=X.index)
    w = None if weight is None else (y.eq(0) if weight == "on non-events only" else y * 0).astype(float)
    with pytest.raises(ValueError, match=match):
        cls(X, y, fit_weight=w, n_core=1).fit()
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("forced, workers", [([], 3), (["a"], 2), (["a", "b"], None)])
def test_the_pool_never_outnumbers_the_candidates(monkeypatch, capsys, forced, workers):
    import multiprocessing

    started, real = [], multiprocessing.Pool

    def counting(processes=None, *args, **kw):
        started.append(processes)
        return real(processes, *args, **kw)

    monkeypatch.setattr(multiprocessing, "Pool", counting)
    X, y = small()
    quiet_fit(LogisticReg(X, y, n_core=32, user_save_cols=forced, pvalue_max=None), capsys)
    assert started == ([] if workers is None else [workers])  # one candidate is judged in the calling process


# ---------------------------------------------------------------------------
# the native candidate fits against the library's (`_fast = False`)


def woe_like(n=3000, seed=5):
    """Six WOE-like columns of 3 to 6 values: rows repeat, so predictions tie."""
    rng = np.random.default_rng(seed)
    z = rng.normal(size=(n, 6))
    z[:, 4] += 0.7 * z[:, 0]
    X = pd.DataFrame({f"x{j}": np.round(np.digitize(z[:, j], np.linspace(-1.5, 1.5, 2 + j % 4)) * 0.37 - 0.6, 2)
                      for j in range(6)})
    y = pd.Series((rng.random(n) < 1 / (1 + np.exp(1.2 - X @ [0.9, 0.7, 0.5, 0.0, 0.4, 0.2]))).astype(int))
    return X, y, pd.Series(rng.integers(1, 5, n).astype(float))


def both_paths(make, capsys):
    fast, plain = make(), make()
    plain._fast = False
    got, lines = quiet_fit(fast, capsys)
    want, want_lines = quiet_fit(plain, capsys)
    assert lines == want_lines
    assert got[0] == want[0] and got[5].equals(want[5])
    assert got[4].to_dict() == want[4].to_dict()
    return got


@pytest.mark.parametrize("measure, measure_frac", [(m, f) for m in ("roc_auc", "ks") for f in (None, 0.5, -0.3)]
                         + [("aic", None), ("bic", None)])
@pytest.mark.parametrize("weighted", [False, True])
def test_native_candidates_select_as_the_library(measure, measure_frac, weighted, capsys):
    X, y, w = woe_like()
    weights = dict(fit_weight=w, measure_weight=w) if weighted else {}
    got = both_paths(lambda: LogisticReg(X, y, measure=measure, measure_frac=measure_frac, pvalue_max=0.5,
                                         corr_max=0.9, n_core=1, **weights), capsys)
    assert len(got[0]) >= 2


@pytest.mark.parametrize("weighted", [False, True])
def test_native_linear_candidates_select_as_the_library(diabetes, weighted, capsys):
    X, y = diabetes
    w = pd.Series(np.linspace(0.5, 2, len(X)), index=X.index) if weighted else None
    got = both_paths(lambda: LinearReg(X, y, fit_weight=w, vif_max=None, n_core=1), capsys)
    assert got[0]


QUIET = dict(pvalue_max=None, vif_max=None, corr_max=None)


# Least squares with weights of 0 find a likelihood of -inf, and say so.
@pytest.mark.filterwarnings("ignore:divide by zero encountered in log:RuntimeWarning")
@pytest.mark.parametrize("first", [False, True], ids=["last", "first"])
@pytest.mark.parametrize("weights", ["no weights", "fractional weights", "some 0"])
@pytest.mark.parametrize("cls", [LogisticReg, LinearReg])
def test_a_singular_candidate_stays_out_alike_on_both_paths(with_singular, cls, weights, first, capsys):
    # The library's GLM with weights, and its least squares, give numbers for a singular design.
    X, y, w = woe_like()
    X, parts, w = with_singular(X, ["x0", "x1", "x2"], weights, w * 0.37, first)
    if cls is LinearReg:
        y = X["x0"] - 0.5 * X["x1"] + 0.4 * X["x2"] + pd.Series(np.random.default_rng(1).normal(size=len(X)))
    # No check but the rank test keeps a column out: every column the kind is made of can enter.
    got = both_paths(lambda: cls(X, y, fit_weight=w, measure_weight=w, n_core=1, **QUIET), capsys)
    # Of a column and those it is made of, the one left outside the model cannot enter beside the others.
    left_out = [c for c in ["bad", *parts] if c not in got[0]]
    assert len(left_out) == 1 and got[4][left_out[0]] == [glosso["0155"]]


@pytest.mark.parametrize("weights", ["no weights", "fractional weights", "some 0"])
def test_a_singular_fixed_set_is_refused_in_every_column_order(with_singular, weights):
    X, y, w = woe_like(100_000)  # rows enough for the rounding of one sum over them to show
    X, parts, w = with_singular(X, ["x0", "x1", "x2"], weights, w * 0.37)
    est = LogisticReg(X, y, fit_weight=w, measure_weight=w, n_core=1)
    for order in itertools.permutations(["bad", *parts]):
        est.user_set_cols = list(order)
        # The last column of the order is the first that is a combination of those before it.
        with pytest.raises(ValueError, match=rf"^user_set_cols \[.*\]: column '{order[-1]}' is 0 on every row"):
            est.fit()


@pytest.mark.parametrize("column", ["x1", "twin", "lin"])
@pytest.mark.parametrize("change", ["times 1e-9", "times 1e9", "plus 1e5"])
@pytest.mark.parametrize("fast", [True, False], ids=["default", "plain"])
def test_a_rescaled_or_shifted_candidate_changes_no_choice_and_no_reason(column, change, fast, capsys):
    # The rank test judges shares of a column's own spread about its mean, whatever its units and offset. (The
    # library's logistic fit is not indifferent to a column of 1e-9: its Newton steps carry an absolute ridge.)
    X, _, _ = woe_like()
    X = X.assign(twin=-X["x1"], lin=X["x0"] + X["x2"] + 0.7)
    y = X["x0"] - 0.5 * X["x1"] + 0.4 * X["x2"] + pd.Series(np.random.default_rng(1).normal(size=len(X)))
    factor, shift = {"times 1e-9": (1e-9, 0.0), "times 1e9": (1e9, 0.0), "plus 1e5": (1.0, 1e5)}[change]
    fitted = []
    for table in (X, X.assign(**{column: X[column] * factor + shift})):
        model = LinearReg(table, y, n_core=1, **QUIET)
        model._fast = fast
        fitted.append(quiet_fit(model, capsys)[0])
    assert fitted[1][0] == fitted[0][0]
    assert fitted[1][4].to_dict() == fitted[0][4].to_dict()
    for group in (["x1", "twin"], ["lin", "x0", "x2"]):
        left_out = [c for c in group if c not in fitted[0][0]]
        assert len(left_out) == 1 and fitted[0][4][left_out[0]] == [glosso["0155"]]


@pytest.mark.parametrize("cls, target", [(LogisticReg, "event"), (LinearReg, "amount")])
def test_a_constant_column_stands_in_for_the_constant_and_stays_out_as_in_lumivar(cls, target, capsys):
    # add_constant adds no constant beside a non-zero constant column: that column then carries the intercept.
    X, y, _ = woe_like()
    X = X.assign(c=0.35)
    if target == "amount":
        y = X["x0"] - 0.5 * X["x1"] + pd.Series(np.random.default_rng(1).normal(size=len(X)))
    clf = cls(X, y)._regression(["c", "x0"])
    assert list(clf.params.index) == ["c", "x0"] and clf.intercept_ == [0.0]
    assert list(clf.coef_[0].index) == ["c", "x0"]
    got = both_paths(lambda: cls(X, y, measure="roc_auc" if target == "event" else "r2", n_core=1), capsys)
    theirs = getattr(lumivar, cls.__name__)().fit(X, y)
    capsys.readouterr()
    assert got[0] == theirs.in_vars and "c" not in got[0]
    assert got[4]["c"] == theirs.del_reasons["c"]


# Row counts off the library's block size: its own product splits a few of the
# repeated rows by a unit in the last place, which moves a tie-counting measure.
@pytest.mark.parametrize("cls, measure, n, seed", [
    (LogisticReg, "roc_auc", 2007, 1), (LogisticReg, "ks", 1003, 2),
    (LinearReg, "roc_auc", 2003, 4), (LinearReg, "ks", 2001, 2),
])
def test_both_paths_score_tied_predictions_alike(cls, measure, n, seed, capsys):
    X, y, _ = woe_like(n, seed)
    both_paths(lambda: cls(X, y, measure=measure, pvalue_max=None, vif_max=None, corr_max=None, n_core=1), capsys)


@pytest.mark.parametrize("setting", ["user_save_cols", "user_set_cols"])
def test_a_singular_forced_or_fixed_set_is_refused(setting, capsys):
    X, y = small()
    X = X.assign(zero=0.0)
    with pytest.raises(ValueError, match=rf"^{setting} \['a', 'zero'\]: column 'zero' is 0 on every row"):
        LogisticReg(X, y, n_core=1, **{setting: ["a", "zero"]}).fit()


def test_a_combination_with_a_small_share_is_refused_in_every_column_order(small_share_combination):
    X, y = small_share_combination
    est = LogisticReg(X, y, n_core=1)
    for order in itertools.permutations(X.columns):
        est.user_set_cols = list(order)
        with pytest.raises(ValueError, match=rf"^user_set_cols \[.*\]: column '{order[-1]}' is 0 on every row"):
            est.fit()


@pytest.mark.parametrize("fast", [True, False], ids=["default", "plain"])
@pytest.mark.parametrize("cls, coefs", [(LogisticReg, (1.5, 0.5, 0.1, -1.0)), (LinearReg, (1.0, -1.0, 0.2, 0.0))])
def test_a_selection_beside_a_small_share_combination_ends(make_small_share, ends_within, cls, coefs, fast, capsys):
    X, event, amount = make_small_share(0, 1e-4, coefs)
    model = cls(X, event if cls is LogisticReg else amount, measure="aic", iter_num=4, n_core=1, **QUIET)
    model._fast = fast
    with ends_within(60):
        got, _ = quiet_fit(model, capsys)
    # Any three of the four span one model: the fourth cannot enter beside them.
    assert len(got[0]) == 3 and got[5][glosso["Description of the round"]].iloc[-1] == glosso["0098"]
    (left_out,) = [c for c in X.columns if c not in got[0]]
    assert got[4][left_out] == [glosso["0155"]]


class Unsteady(LogisticReg):
    """Reports b's addition to a, and then b's removal, as better than the model each leaves: performances that
    disagree with themselves, as two fits of one model may in their last bits."""

    def _add_var(self, args):
        col, (in_vars, perf) = args
        new = perf + 1 if perf > NEG_INF else 0.0
        if col == ("b" if "a" in in_vars else "a"):
            return col, None, new
        return None, None, perf

    def _rm_var(self, args):
        col, (in_vars, perf) = args
        return (col, perf + 1) if col == "b" else (None, perf)


def test_a_selection_that_would_return_to_a_model_it_held_stops_there(ends_within, capsys):
    X, y = small()
    with ends_within(60):
        got, lines = quiet_fit(Unsteady(X, y, n_core=1, **QUIET), capsys)
    # b entered beside a, and its removal would have brought back the model of a alone: the rounds stop with b in.
    assert got[0] == ["a", "b"]
    assert lines[-2:] == [glosso["0101"] % (2, ["a", "b"]), glosso["0111"] % 2]
    assert glosso["0094"] % (2, "b") not in lines
    assert got[5][glosso["Description of the round"]].iloc[-1] == glosso["0112"]


@pytest.mark.parametrize("fast", [True, False], ids=["default", "plain"])
@pytest.mark.parametrize("setting", ["user_save_cols", "user_set_cols"])
def test_a_forced_or_fixed_column_of_one_value_is_refused_by_name(setting, fast):
    X, y = small()
    model = LogisticReg(X.assign(c=0.35), y, n_core=1, **{setting: ["a", "c"]})
    model._fast = fast
    with pytest.raises(ValueError, match=rf"^{setting} \['a', 'c'\]: column 'c' holds the one value 0.35 on every "
                                         rf"row, so it only stands in for the model's constant"):
        model.fit()
