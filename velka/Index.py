"""Performance measures of a score against a 0/1 target."""

from __future__ import annotations

import numpy as np
import pandas as pd

__all__ = ["KS"]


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
