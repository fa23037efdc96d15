import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm
from sklearn.datasets import load_breast_cancer, load_diabetes

from velka.Glosso import glosso
from velka.Lumivar import LinearReg, LogisticReg, _Regression


@pytest.fixture(scope="module")
def cancer():
    d = load_breast_cancer(as_frame=True)
    X = d.data.iloc[:, [0, 1, 4, 7, 9]]
    return (X - X.mean()) / X.std(ddof=0), d.target


@pytest.fixture(scope="module")
def diabetes():
    d = load_diabetes(as_frame=True)
    return d.data.iloc[:, :5], d.target


def assert_same_fit(ours, theirs):
    assert list(ours.params.index) == list(theirs.params.index)
    np.testing.assert_allclose(ours.params, theirs.params, rtol=0, atol=1e-10)
    np.testing.assert_allclose(ours.pvalues, theirs.pvalues, rtol=0, atol=1e-10)
    assert ours.aic == pytest.approx(theirs.aic, abs=1e-10)


def test_logistic_fit_is_statsmodels_logit(cancer):
    X, y = cancer
    ours = LogisticReg._fit(X, y)
    assert ours.params.index[0] == "const"
    assert_same_fit(ours, sm.Logit(y, sm.add_constant(X)).fit(disp=False))


@pytest.mark.parametrize("weighted", [False, True])
def test_linear_fit_is_statsmodels_ols_or_wls(diabetes, weighted):
    X, y = diabetes
    w = pd.Series(np.linspace(0.5, 2.0, len(y)), index=y.index) if weighted else None
    ours = LinearReg._fit(X, y, w)
    theirs = (sm.WLS(y, sm.add_constant(X), weights=w) if weighted else sm.OLS(y, sm.add_constant(X))).fit()
    assert_same_fit(ours, theirs)


def test_weighted_logistic_fit_equals_logit_on_repeated_rows(cancer):
    X, y = cancer
    w = pd.Series(np.arange(len(y)) % 3 + 1, index=y.index)
    ours = LogisticReg._fit(X, y, w)
    rows = np.repeat(np.arange(len(y)), w.to_numpy())
    repeated = sm.Logit(y.iloc[rows].to_numpy(), sm.add_constant(X.iloc[rows]).to_numpy()).fit(disp=False)
    np.testing.assert_allclose(ours.params.to_numpy(), repeated.params, rtol=1e-7, atol=1e-9)
    assert ours.llf == pytest.approx(repeated.llf, rel=1e-9)


def test_standardized_fit_of_standard_columns_changes_nothing(cancer):
    X, y = cancer
    plain, standard = LogisticReg._fit(X, y), LogisticReg._fit(X, y, None, {}, True)
    np.testing.assert_allclose(plain.params, standard.params, atol=1e-10)


@pytest.mark.filterwarnings("ignore::statsmodels.tools.sm_exceptions.ConvergenceWarning")
def test_fit_args_reach_the_fit_and_a_second_disp_fails_with_the_note(cancer):
    X, y = cancer
    assert LogisticReg._fit(X, y, fit_args={"maxiter": 1}).mle_retvals["iterations"] == 1
    with pytest.raises(TypeError) as err:
        LogisticReg._fit(X, y, fit_args={"disp": True})
    assert err.value.__notes__ == [glosso["1111"] % (list(X.columns),)]
    with pytest.raises(TypeError) as err:
        LinearReg._fit(X, y, fit_args=None)
    assert err.value.__notes__ == [glosso["1112"] % (list(X.columns),)]


def test_predictions_select_the_model_columns_in_their_order(cancer):
    X, y = cancer
    model = LogisticReg(user_set_cols=["mean radius", "mean texture"])
    model.fit(X, y)
    shuffled = X[["mean texture", "mean smoothness", "mean radius"]]
    proba = model.predict_proba(shuffled)
    assert proba.shape == (len(X), 2)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0)
    np.testing.assert_allclose(proba[:, 1], model.estimator_.predict(sm.add_constant(X[model.in_vars])))
    np.testing.assert_array_equal(proba, model.predict_proba(X[model.in_vars]))
    linear = LinearReg(user_set_cols=["mean radius"]).fit(X, y.astype(float))
    assert linear.predict(X).shape == (len(X),)


@pytest.mark.parametrize("cls, ask", [
    (LogisticReg, lambda m, X: m.predict_proba(X)),
    (LinearReg, lambda m, X: m.predict(X)),
    (LogisticReg, lambda m, X: m.in_vars),
    (LogisticReg, lambda m, X: m.coef_),
])
def test_an_unfitted_model_says_it_is_unfitted(cancer, cls, ask):
    X, _ = cancer
    with pytest.raises(AttributeError, match="is not fitted"):
        ask(cls(), X)
    with pytest.raises(AttributeError, match="no attribute 'nosuch'"):
        cls().nosuch


def test_a_constant_validation_column_keeps_the_model_constant(cancer):
    X, y = cancer
    model = LogisticReg(user_set_cols=["mean radius"]).fit(X, y)
    alike = pd.DataFrame({"mean radius": [0.5] * 4})
    assert model._perf(model.estimator_, alike, pd.Series([0, 1, 0, 1]), None, {}) == 0.5
    assert model.predict_proba(alike).shape == (4, 2)


DEFAULTS = {
    _Regression: dict(y_label=None, measure=None, measure_frac=1, pvalue_max=0.01, vif_max=3, corr_max=0.6,
                      fea_cnt=15, results_save=None, default_coef_sign=None, X_group_format=None),
    LogisticReg: dict(y_label={"unevent": 0, "event": 1}, measure="roc_auc", measure_frac=1, pvalue_max=0.05,
                      vif_max=3, corr_max=0.7, fea_cnt=15, results_save=None),
    LinearReg: dict(y_label=None, measure="r2", pvalue_max=0.05, corr_max=0.7, vif_max=3),
}


@pytest.mark.parametrize("cls", DEFAULTS)
def test_constructor_defaults(cls):
    model = cls()
    for name, value in DEFAULTS[cls].items():
        assert getattr(model, name) == value, name
    assert model.user_save_cols == [] and model.user_set_cols == [] and model.coef_sign == {}
    assert not hasattr(model, "gsplit") and not hasattr(model, "estimator_")


def test_default_dictionaries_are_one_object_per_class():
    a, b = LogisticReg(), LogisticReg()
    assert a.coef_sign is b.coef_sign and a.cnt_in_group is b.cnt_in_group and a.y_label is b.y_label
    assert LinearReg().coef_sign is not a.coef_sign
    own = {}
    assert LogisticReg(coef_sign=own).coef_sign is own


def test_settings_by_position_and_group_format():
    model = LinearReg(["a"], [], "aic")
    assert model.user_save_cols == ["a"] and model.measure == "aic"
    grouped = LogisticReg(X_group_format="_g")
    assert (grouped.gsplit, grouped.gindex) == ("_", -1)
    with pytest.raises(TypeError):
        LinearReg(y_label={"event": 1, "unevent": 0})
    with pytest.raises(TypeError):
        LogisticReg(unknown=1)
