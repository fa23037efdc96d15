"""What the tests of both stepwise engines share: the kinds of singular column, combinations with a small share, and
a time limit for selections that must end."""
import contextlib
import signal

import numpy as np
import pandas as pd
import pytest

# Columns 0 on every row of positive weight or exact combinations of the constant and other columns, made of three
# columns a, b and c: each kind with the positions of the columns it is made of.
SINGULAR = {
    "zero column": ((), lambda a, b, c: 0.0 * a),
    "exact copy": ((0,), lambda a, b, c: a),
    "negated copy": ((1,), lambda a, b, c: -b),
    "2 columns": ((0, 1), lambda a, b, c: 2.5 * a - b),
    "2 columns and the constant": ((0, 2), lambda a, b, c: 0.5 * a + 1.2 * c + 0.3),
    "3 columns": ((0, 1, 2), lambda a, b, c: a - b + 2.0 * c),
    "3 columns and the constant": ((0, 1, 2), lambda a, b, c: a - 0.3 * b + c + 0.7),
}


def pytest_generate_tests(metafunc):
    if "singular_kind" in metafunc.fixturenames:
        metafunc.parametrize("singular_kind", list(SINGULAR))
    if "small_share_kind" in metafunc.fixturenames:
        metafunc.parametrize("small_share_kind", list(SMALL_SHARES))


@pytest.fixture
def with_singular(singular_kind):
    """make(X, columns, weights, fractional, first=False) -> (X with the column `bad` of the kind made of the three
    `columns`, first or last; the columns `bad` is made of; the fit weights or None). `weights` is "no weights",
    "weights of 1", "fractional weights" (`fractional`) or "some 0" (`fractional` with 0 on every seventh row, where
    `bad` is then no longer of its kind)."""
    parts, make_bad = SINGULAR[singular_kind]

    def make(X, columns, weights, fractional, first=False):
        bad = make_bad(*(X[c] for c in columns))
        w = {"no weights": None, "weights of 1": fractional * 0 + 1.0, "fractional weights": fractional,
             "some 0": fractional.where(np.arange(len(X)) % 7 > 0, 0.0)}[weights]
        if weights == "some 0":
            bad = bad.where(w > 0, bad + 1.0)
        X = X.assign(bad=bad)[["bad", *X.columns]] if first else X.assign(bad=bad)
        return X, [columns[i] for i in parts], w

    return make


def small_share(seed, rho, coefs=(1.0, 1.0, 0.5, 0.0), n=2000):
    """Columns a, b and c, standard normal to 3 decimals, and bad = a + b + rho * c + 0.3: an exact combination in
    which c carries a share of about rho**2 / 2 of bad's spread. With a 0/1 target and a continuous one, both
    drawn from coefs[3] + coefs[0] * a + coefs[1] * b + coefs[2] * c."""
    rng = np.random.default_rng(seed)
    a, b, c = np.round(rng.normal(size=(n, 3)), 3).T
    X = pd.DataFrame({"a": a, "b": b, "bad": a + b + rho * c + 0.3, "c": c})
    lin = coefs[3] + coefs[0] * a + coefs[1] * b + coefs[2] * c
    event = pd.Series((rng.random(n) < 1 / (1 + np.exp(-lin))).astype(int))
    amount = pd.Series(lin + rng.normal(size=n))
    return X, event, amount


def woe_combination(seed, n=2000):
    """WOE-like columns of 3 or 4 values and very different spreads (x2 within +-0.004) and their exact
    combination lin = 0.5 x0 - 1.2 x1 + 0.8 x2 + 0.3; a 0/1 target."""
    rng = np.random.default_rng(seed)
    z = rng.normal(size=(n, 3))
    x0 = np.round(np.digitize(z[:, 0], [-1, 0, 1]) * 0.41 - 0.6, 4)
    x1 = np.round(np.digitize(z[:, 1], [-0.5, 0.7]) * 0.83 - 0.7, 4)
    x2 = np.round(np.digitize(z[:, 2], [-0.8, 0.1, 0.9]) * 0.008 / 3 - 0.004, 6)
    X = pd.DataFrame({"x0": x0, "x1": x1, "x2": x2, "lin": 0.5 * x0 - 1.2 * x1 + 0.8 * x2 + 0.3})
    return X, pd.Series((rng.random(n) < 1 / (1 + np.exp(0.8 - x0 + x1))).astype(int))


# Exact combinations in which one column carries a small share: each kind with its data (seeds whose rounding hid
# the combination from a factor taken in the columns' order).
SMALL_SHARES = {
    **{f"small share {rho:g}, seed {seed}": (lambda rho=rho, seed=seed: small_share(seed, rho)[:2])
       for rho, seeds in ((1e-3, (0, 9, 11)), (1e-4, (0, 1, 3))) for seed in seeds},
    **{f"WOE columns, seed {seed}": (lambda seed=seed: woe_combination(seed)) for seed in (10, 33)},
}


@pytest.fixture
def small_share_combination(small_share_kind):
    """(X, y): four columns of which every three are independent and all four an exact combination."""
    return SMALL_SHARES[small_share_kind]()


@pytest.fixture
def make_small_share():
    return small_share


@contextlib.contextmanager
def _ends_within(seconds):
    def expire(signum, frame):
        raise TimeoutError(f"still running after {seconds} s")

    previous = signal.signal(signal.SIGALRM, expire)
    signal.alarm(seconds)
    try:
        yield
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


@pytest.fixture
def ends_within():
    """ends_within(seconds): a block that runs longer fails with TimeoutError, so a selection that never ends fails
    its test instead of holding the suite."""
    return _ends_within
