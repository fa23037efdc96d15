import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer
from sklearn.metrics import r2_score, roc_auc_score
from statsmodels.stats.outliers_influence import variance_inflation_factor
from statsmodels.tools import add_constant

from velka.Index import KS, SCORERS, VIF


@pytest.fixture(scope="module")
def cancer():
    data = load_breast_cancer(as_frame=True)
    return data.data.iloc[:, :6], data.target


def test_vif_equals_the_regression_on_the_others(cancer):
    X, _ = cancer
    got = VIF(X)
    exog = add_constant(X).to_numpy()
    want = [variance_inflation_factor(exog, j + 1) for j in range(X.shape[1])]
    assert list(got.columns) == ["VIF Factor"]
    assert got["VIF Factor"].is_monotonic_decreasing
    np.testing.assert_allclose(got.loc[X.columns, "VIF Factor"], want, rtol=1e-8)


@pytest.mark.parametrize("table, want", [
    (pd.DataFrame({"a": [1.0, 2.0, 4.0]}), {"a": 1.0}),
    (pd.DataFrame({"a": [1.0, 2.0, 4.0, 3.0], "b": [2.0, 4.0, 8.0, 6.0], "c": [1.0, 0.0, 1.0, 5.0]}),
     {"a": np.inf, "b": np.inf}),
    (pd.DataFrame({"a": [1.0, 2.0, 4.0], "k": [3.0, 3.0, 3.0]}), {"a": 1.0, "k": np.nan}),
])
def test_vif_edge_tables(table, want):
    got = VIF(table)["VIF Factor"]
    for name, value in want.items():
        np.testing.assert_allclose(got[name], value)


def test_scorers_match_the_reference_measures(cancer):
    X, y = cancer
    rng = np.random.default_rng(3)
    score = np.round(X.iloc[:, 0].to_numpy(), 0)  # ties on purpose
    w = rng.uniform(0.2, 3, len(y))
    assert SCORERS["roc_auc"](y, score, sample_weight=w) == pytest.approx(
        roc_auc_score(y, score, sample_weight=w), abs=1e-12)
    assert SCORERS["roc_auc"](y, score) == pytest.approx(roc_auc_score(y, score), abs=1e-12)
    assert SCORERS["ks"](y, score, sample_weight=w) == KS(y, score, w)
    target = X.iloc[:, 1]
    assert SCORERS["r2"](target, score, sample_weight=w) == pytest.approx(
        r2_score(target, score, sample_weight=w), abs=1e-12)


@pytest.mark.parametrize("name, y, s, kw, error", [
    ("roc_auc", [1, 1], [0.2, 0.3], {}, "one class"),
    ("ks", [0, 0], [0.2, 0.3], {}, "one class"),
    ("roc_auc", [], [], {}, "no rows"),
    ("r2", [], [], {}, "no rows"),
    ("r2", [1.0, 1.0], [0.5, 1.0], {}, "varies"),
    ("roc_auc", [0, 1], [0.2, np.nan], {}, "missing"),
    ("roc_auc", [0, 1], [0.2, 0.3], {"average": "macro"}, "takes no option"),
])
def test_scorers_refuse_what_they_cannot_score(name, y, s, kw, error):
    with pytest.raises((ValueError, TypeError), match=error):
        SCORERS[name](y, s, **kw)


def test_vif_does_not_depend_on_the_memory_layout():
    X = load_breast_cancer(as_frame=True).data.iloc[:, :12]
    X = (X - X.mean()) / X.std(ddof=0)  # arithmetic leaves the values in row order
    picked = X.iloc[:, [2, 7, 1, 9, 11, 10]]
    by_column = pd.DataFrame(np.asfortranarray(picked.to_numpy()), columns=picked.columns, copy=False)
    assert VIF(picked).equals(VIF(by_column))
