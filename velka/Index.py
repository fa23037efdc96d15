"""Performance measures of a score against a 0/1 target."""

from __future__ import annotations

import numpy as np
import pandas as pd

__all__ = ["KS", "SCORERS", "VIF", "roc_auc", "ks", "r2"]


def _column(values, what) -> np.ndarray:
    if isinstance(values, pd.DataFrame):
        raise TypeError(f"{what} must be one column, got a DataFrame")
    try:
        arr = pd.Series(values, copy=False).to_numpy(dtype=float, na_value=np.nan)
    except (TypeError, ValueError):
        raise TypeError(f"{what} must be numeric") from None
    if arr.ndim != 1:
        raise TypeError(f"{what} must be one-dimensional")
    return arr


def KS(target, score, weights=None) -> float:
    """Kolmogorov-Smirnov statistic of `score` against the 0/1 `target`.

    The largest gap, over the thresholds of the score, between the cumulative
    share of event weight and of non-event weight. Equal scores form one step,
    so the value does not depend on how ties are ordered. `weights` (one per
    row, not negative) default to 1. Rows line up by position; two pandas
    series must carry the same labels in the same order.
    """
    columns = [("target", target), ("score", score)]
    if weights is not None:
        columns.append(("weights", weights))
    series = [v for _, v in columns if isinstance(v, pd.Series)]
    if any(not s.index.equals(series[0].index) for s in series[1:]):
        raise ValueError("target, score and weights are series with different labels")
    t, s = _column(target, "target"), _column(score, "score")
    w = np.ones(len(t)) if weights is None else _column(weights, "weights")
    if not len(t) == len(s) == len(w):
        raise ValueError(f"target, score and weights differ in length: {len(t)}, {len(s)}, {len(w)}")
    if not np.isin(t, (0.0, 1.0)).all():
        raise ValueError("target must hold only 0 (non-event) and 1 (event)")
    if np.isnan(s).any():
        raise ValueError("score holds missing values")
    if np.isnan(w).any() or (w < 0).any():
        raise ValueError("weights must be non-negative numbers")

    order = np.argsort(s, kind="stable")
    s, t, w = s[order], t[order], w[order]
    event = np.cumsum(w * t)
    unevent = np.cumsum(w * (1.0 - t))
    if len(s) == 0 or event[-1] <= 0 or unevent[-1] <= 0:
        raise ValueError("KS needs weight on both events and non-events")
    # The last row of each run of equal scores closes that step.
    last = np.append(s[1:] != s[:-1], True)
    return float(np.max(np.abs(event[last] / event[-1] - unevent[last] / unevent[-1])))


def _scored(y_true, y_hat, sample_weight, kw, name):
    if kw:
        raise TypeError(f"scorer {name!r} takes no option {', '.join(map(repr, kw))}")
    t, s = _column(y_true, "y_true"), _column(y_hat, "y_hat")
    w = np.ones(len(t)) if sample_weight is None else _column(sample_weight, "sample_weight")
    if not len(t) == len(s) == len(w):
        raise ValueError(f"y_true, y_hat and sample_weight differ in length: {len(t)}, {len(s)}, {len(w)}")
    if len(t) == 0:
        raise ValueError(f"scorer {name!r} got no rows to score")
    if np.isnan(t).any() or np.isnan(s).any():
        raise ValueError(f"scorer {name!r} got missing targets or predictions")
    if np.isnan(w).any() or (w < 0).any():
        raise ValueError("sample_weight must hold non-negative numbers")
    return t, s, w


def _two_classes(t, w, name):
    if not np.isin(t, (0.0, 1.0)).all():
        raise ValueError(f"scorer {name!r} needs a target of 0 (non-event) and 1 (event)")
    if not (w[t == 1].sum() > 0 and w[t == 0].sum() > 0):
        raise ValueError(f"scorer {name!r} needs weight on both classes; the target holds one class")


def roc_auc(y_true, y_hat, sample_weight=None, **kw) -> float:
    """Weighted area under the ROC curve; equal predictions count half."""
    t, s, w = _scored(y_true, y_hat, sample_weight, kw, "roc_auc")
    _two_classes(t, w, "roc_auc")
    uniq, code = np.unique(s, return_inverse=True)
    pos = np.bincount(code, weights=w * t, minlength=len(uniq))
    neg = np.bincount(code, weights=w * (1.0 - t), minlength=len(uniq))
    below = np.cumsum(neg) - neg
    return float(np.sum(pos * (below + 0.5 * neg)) / (pos.sum() * neg.sum()))


def ks(y_true, y_hat, sample_weight=None, **kw) -> float:
    """The Kolmogorov-Smirnov statistic as a scorer."""
    t, s, w = _scored(y_true, y_hat, sample_weight, kw, "ks")
    _two_classes(t, w, "ks")
    return KS(t, s, w)


def r2(y_true, y_hat, sample_weight=None, **kw) -> float:
    """Weighted coefficient of determination."""
    t, s, w = _scored(y_true, y_hat, sample_weight, kw, "r2")
    total = w.sum()
    if not total > 0:
        raise ValueError("scorer 'r2' needs a positive total weight")
    mean = np.dot(w, t) / total
    ss_tot = np.dot(w, (t - mean) ** 2)
    ss_res = np.dot(w, (t - s) ** 2)
    if ss_tot == 0:
        raise ValueError("scorer 'r2' needs a target that varies")
    return float(1.0 - ss_res / ss_tot)


# Performance measures by name; larger is better.
SCORERS = {"roc_auc": roc_auc, "ks": ks, "r2": r2}


def VIF(X) -> pd.DataFrame:
    """Variance inflation factor of every column of `X`, largest first.

    The factor of a column is 1 / (1 - R^2) of its regression on the other
    columns and a constant. An exact linear dependence gives infinity; a
    constant column, which no regression explains, gives NaN. A one-column
    table gives 1.
    """
    if not isinstance(X, pd.DataFrame):
        X = pd.DataFrame(X)
    try:
        # One memory layout, so a table gives the same factors however it was built.
        a = np.ascontiguousarray(X.to_numpy(dtype=float, na_value=np.nan))
    except (TypeError, ValueError):
        raise TypeError("VIF needs numeric columns") from None
    if np.isnan(a).any():
        raise ValueError("VIF got missing values")
    p = a.shape[1]
    a = a - a.mean(axis=0) if len(a) else a
    gram = a.T @ a
    diag = np.diag(gram).copy()
    factors = np.full(p, np.nan)
    live = np.flatnonzero(diag > 0)
    if len(live):
        g = gram[np.ix_(live, live)]
        scale = np.sqrt(np.diag(g))
        corr = g / np.outer(scale, scale)
        try:
            factors[live] = np.diag(np.linalg.inv(corr))
            if not np.isfinite(factors[live]).all() or (factors[live] < 1 - 1e-9).any():
                raise np.linalg.LinAlgError
        except np.linalg.LinAlgError:
            factors[live] = [_vif_one(corr, j) for j in range(len(live))]
    out = pd.DataFrame({"VIF Factor": factors}, index=X.columns)
    return out.sort_values("VIF Factor", ascending=False, kind="stable")


def _vif_one(corr, j):
    # A singular correlation matrix: regress column j on the others by least squares.
    others = np.delete(np.arange(len(corr)), j)
    if not len(others):
        return 1.0
    b = np.linalg.lstsq(corr[np.ix_(others, others)], corr[others, j], rcond=None)[0]
    r2 = float(corr[j, others] @ b)
    return np.inf if r2 >= 1 - 1e-12 else 1.0 / (1.0 - r2)
