import numpy as np
import pandas as pd
import pytest


def credit_like(n=1500, seed=3):
    """Six WOE-like columns: three that carry the target, one near-copy of x1, two of noise."""
    rng = np.random.default_rng(seed)
    z = rng.normal(size=(n, 3))
    logit = -1.0 + 0.9 * z[:, 0] + 0.6 * z[:, 1] - 0.5 * z[:, 2]
    y = pd.Series((rng.random(n) < 1 / (1 + np.exp(-logit))).astype(int), name="target")
    X = pd.DataFrame({
        "x1": np.round(z[:, 0], 1),
        "x2": np.round(z[:, 1], 1),
        "x3": np.round(z[:, 2], 1),
        "x1_twin": np.round(z[:, 0] + rng.normal(scale=0.25, size=n), 1),
        "n1": np.round(rng.normal(size=n), 1),
        "n2": np.round(rng.normal(size=n), 1),
    })
    return X, y


@pytest.fixture(scope="session")
def data():
    return credit_like()


@pytest.fixture(scope="session")
def many_rows():
    """Rows enough for the rounding of one sum over them to show."""
    return credit_like(n=100_000)
