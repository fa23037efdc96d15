import numpy as np
import pandas as pd
import pytest

from velka.Glosso import glosso
from velka.Lumivar import LogisticReg


def ready(X, **settings):
    model = LogisticReg(**settings)
    model._get_coef_pos_neg(list(X.columns))
    model._update_cnt_in_group(list(X.columns))
    model.given_large_vif_cols, model.given_large_pvalue_cols, model.coef_incorret_cols = [], [], []
    return model


def bundle(X, y):
    return y, None, {}, X, y, None, {}


def test_ties_go_to_the_later_candidate(data):
    X, y = data
    X = X.assign(x1_copy=X["x1"])
    model = ready(X)
    assert model._add_var(-np.inf, [], ["x1", "x1_copy", "n1"], X, *bundle(X, y))[0] == "x1_copy"
    assert model._add_var(-np.inf, [], ["x1_copy", "x1"], X, *bundle(X, y))[0] == "x1"


def test_the_smallest_criterion_wins_and_none_passing_gives_nothing(data):
    X, y = data
    model = ready(X, measure="aic")
    name, perf = model._add_var(-np.inf, [], list(X.columns), X, *bundle(X, y))
    aics = {c: LogisticReg._fit(X[[c]], y).aic for c in X.columns}
    assert name == min(aics, key=aics.get) and perf == -aics[name]
    assert ready(X, pvalue_max=1e-300)._add_var(-np.inf, [], list(X.columns), X, *bundle(X, y)) == (None, None)
    assert model._add_var(-np.inf, [], [], X, *bundle(X, y)) == (None, None)


def test_forced_variables_are_never_removal_candidates(data):
    X, y = data
    model = ready(X, user_save_cols=["x1", "n1"])
    assert model._rm_var(-np.inf, X[["x1", "n1"]], *bundle(X[["x1", "n1"]], y)) == (None, None)


def test_a_candidate_scored_nan_never_passes(data):
    X, y = data
    model = ready(X)
    est = model._fit(X[["x1"]], y)
    assert model._check_perf(float("nan"), est, X[["x1"]], y, None, {})[0] is False
    passed, perf = model._check_perf(-np.inf, est, X[["x1"]], y, None, {})
    assert passed and perf == round(perf, 4)


def test_notes_name_the_failing_candidate(data):
    X, y = data
    bad = X.assign(gap=np.where(np.arange(len(X)) % 5, 1.0, np.nan))
    model = ready(bad)
    with pytest.raises(Exception) as err:
        model._rm_one_var(-np.inf, "x2", bad[["x1", "gap"]], *bundle(bad[["x1", "gap"]], y))
    assert err.value.__notes__ == [glosso["1111"] % (["x1", "gap"],), glosso["1075"] % (["x1", "gap"], "x2")]
    with pytest.raises(Exception) as err:
        model._del_one_reasons(-np.inf, "gap", ["x1"], bad, *bundle(bad, y))
    assert err.value.__notes__[-1] == glosso["0110"] % ("gap", ["x1"])
    forced = LogisticReg(user_save_cols=["gap"])
    with pytest.raises(Exception) as err:
        forced.fit(bad, y)
    assert err.value.__notes__ == [glosso["1111"] % (["gap"],), glosso["1083"] % (["gap"],)]


def test_searches_change_nothing_they_are_given(data):
    X, y = data
    model = ready(X)
    in_vars, out_vars, before = ["x1"], ["x2", "x3"], X.copy()
    model._add_var(-np.inf, in_vars, out_vars, X, *bundle(X, y))
    model._del_reasons(0.5, in_vars, X, *bundle(X, y))
    assert in_vars == ["x1"] and out_vars == ["x2", "x3"] and X.equals(before)
