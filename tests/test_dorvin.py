import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm

from velka.Dorvin import diff


class Stepwise:
    """A fitted model as the stepwise engine leaves it: its variables and a predict_proba."""

    def __init__(self, in_vars, params):
        self.in_vars, self.params = in_vars, params

    def predict_proba(self, X):
        p = 1 / (1 + np.exp(-(self.params[0] + X.to_numpy() @ np.asarray(self.params[1:]))))
        return np.column_stack([1 - p, p])


@pytest.fixture
def woe():
    rng = np.random.default_rng(0)
    return pd.DataFrame(rng.normal(size=(200, 3)), columns=["a", "b", "c"])


def test_distance_is_the_mean_gap_of_event_probabilities(woe):
    best, new = Stepwise(["a"], [0.1, 1.0]), Stepwise(["b", "a"], [0.0, 0.5, 1.0])
    p_best = 1 / (1 + np.exp(-(0.1 + woe["a"])))
    p_new = 1 / (1 + np.exp(-(0.5 * woe["b"] + woe["a"])))
    assert diff(best, new, woe, woe) == pytest.approx(np.mean(np.abs(p_best - p_new)))
    assert diff(best, best, woe, woe) == 0


def test_statsmodels_results_are_models_too(woe):
    y = (woe["a"] + np.random.default_rng(1).normal(size=200) > 0).astype(int)
    fit = sm.Logit(y, sm.add_constant(woe[["a"]])).fit(disp=0)
    assert diff(fit, fit, woe, woe) == 0


@pytest.mark.parametrize("left, right, error", [
    (slice(0, 200), slice(0, 100), "same rows"),
    (slice(0, 0), slice(0, 0), None),
])
def test_rows_must_match(woe, left, right, error):
    model = Stepwise(["a"], [0.0, 1.0])
    if error:
        with pytest.raises(ValueError, match=error):
            diff(model, model, woe.iloc[left], woe.iloc[right])
    else:
        assert np.isnan(diff(model, model, woe.iloc[left], woe.iloc[right]))


def test_missing_model_variable_is_named(woe):
    with pytest.raises(ValueError, match="'z'"):
        diff(Stepwise(["z"], [0, 1]), Stepwise(["a"], [0, 1]), woe, woe)
