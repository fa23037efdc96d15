"""What the tests of both stepwise engines share: the kinds of singular column."""
import numpy as np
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
