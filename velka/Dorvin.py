"""How far apart two fitted scorecard models are.

Reject inference refits the model round after round and keeps the round whose
model moved least; `diff` is that distance.
"""

from __future__ import annotations

import numpy as np
import pandas as pd

from velka.Tool import predict_proba

__all__ = ["diff"]


def _event_proba(model, X: pd.DataFrame) -> np.ndarray:
    # A stepwise model predicts from its own variables only.
    in_vars = getattr(model, "in_vars", None)
    if in_vars is not None:
        missing = [c for c in in_vars if c not in X.columns]
        if missing:
            raise ValueError(f"the WOE table lacks the model variables {missing}")
        X = X[list(in_vars)]
    return predict_proba(model, X).to_numpy(dtype=float)


def diff(best_model, new_model, X_best, X_last) -> float:
    """Mean absolute difference of the two models' event probabilities.

    `best_model` predicts on `X_best`, `new_model` on `X_last`: the same
    applicants (same rows, in the same order) in the WOE values each model
    was built with. Smaller means closer; 0 is the same prediction for every
    applicant. An empty table gives NaN, which no distance improves on.
    """
    if len(X_best) != len(X_last):
        raise ValueError(f"X_best and X_last must hold the same rows, got {len(X_best)} and {len(X_last)}")
    if len(X_best) == 0:
        return float("nan")
    p_best, p_new = _event_proba(best_model, X_best), _event_proba(new_model, X_last)
    return float(np.mean(np.abs(p_best - p_new)))
