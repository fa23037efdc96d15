import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm

from velka.Lumivar import _native_fit


def woe_design(n=3000, seed=4):
    rng = np.random.default_rng(seed)
    z = rng.normal(size=(n, 4))
    X = np.round(np.clip(z, -2, 2) * 1.5) * 0.3  # about seven values per column
    y = (rng.random(n) < 1 / (1 + np.exp(0.8 - X @ [0.9, -0.6, 0.4, 0.0]))).astype(float)
    return sm.add_constant(X), y, rng.integers(1, 5, n).astype(float), X @ [1.0, 0.5, -0.2, 0.3] + rng.normal(size=n)


def library(kind, exog, y, w, target):
    if kind == "logit":
        if w is None:
            return sm.Logit(y, exog).fit(disp=False)
        # GLM stops on the change of its deviance (tol 1e-8) and takes the covariance from the weights of
        # the iterate before its last, about 1e-7 short of the estimate in the standard errors; run to its
        # end it agrees with the native fit to 1e-13.
        return sm.GLM(y, exog, family=sm.families.Binomial(), freq_weights=w).fit(tol=1e-13)
    return sm.OLS(target, exog).fit() if w is None else sm.WLS(target, exog, weights=w).fit()


@pytest.mark.parametrize("kind", ["logit", "linear"])
@pytest.mark.parametrize("weighted", [False, True])
def test_native_fit_equals_the_library(kind, weighted):
    exog, y, w, target = woe_design()
    w = w if weighted else None
    ref = library(kind, exog, y, w, target)
    got = _native_fit(exog, y if kind == "logit" else target, w, kind)
    spread = 1e-8
    np.testing.assert_allclose(got["params"], np.asarray(ref.params), rtol=1e-8, atol=0)
    np.testing.assert_allclose(got["bse"], np.asarray(ref.bse), rtol=spread, atol=0)
    # p-values of 1e-192 magnify the last bits of z: they are compared on the log scale
    np.testing.assert_allclose(np.log(got["pvalues"]), np.log(np.asarray(ref.pvalues)), rtol=spread, atol=spread)
    bic = ref.bic_llf if hasattr(ref, "bic_llf") else ref.bic
    np.testing.assert_allclose([got["llf"], got["aic"], got["bic"]], [ref.llf, ref.aic, bic], rtol=1e-8)


@pytest.mark.parametrize("kind", ["logit", "linear"])
def test_a_singular_design_is_refused(kind):
    exog, y, _, target = woe_design()
    for bad in (np.column_stack([exog, np.zeros(len(exog))]), np.column_stack([exog, exog[:, 1] - exog[:, 2]])):
        with pytest.raises(np.linalg.LinAlgError):
            _native_fit(bad, y if kind == "logit" else target, None, kind)
