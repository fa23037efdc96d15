"""LogisticReg.fit against a plain statsmodels loop and mlxtend on 100,000 rows x 40 WOE variables.

The data are WOE values (3 to 8 distinct values per variable) of correlated
variables with a logistic target. Every selection stops at FEA_CNT variables.

- velka: LogisticReg(fea_cnt=FEA_CNT).fit, the rounds, the final fits and the
  deletion reasons of every variable left out.
- plain loop: the same selection written the obvious way: per candidate a
  column selection, sm.Logit on add_constant, the p-values, the AUC, Index's
  VIF and DataFrame.corr; the same rounds, final fits and deletion reasons. It
  must end with the same variables. It runs twice: with the numeric libraries'
  own thread count, and on one BLAS thread as velka's fit runs, which shows
  how much of the gain is the thread count and how much the design.
- the model step's default path against the plain path (`_fast = False`, one
  statsmodels fit per candidate through the table methods): the same selection
  on WOE data of a portfolio's shape, 20,000 rows x 30 variables by default,
  200,000 x 100 with --portfolio; run alternately, the same number of times.
  Measured with the candidates of a round fitted and scored natively on
  threads (8 cores, load average about 24): 20,000 x 30, default path 2.7 s,
  plain path 33.3 s, 12.1x, both 12 variables. With candidates of many
  distinct rows fitted on the rows a block at a time (8 cores, load average
  about 9): default path 1.4 s, plain path 18.3 s, 13.1x, both 12 variables;
  this small table leaves most rounds on patterns, so the gain shows in the
  portfolio bench's --model-step. LinearReg the same way, on a continuous
  target made from the same columns (8 cores, load 3.7): default path 1.0 s,
  plain path 10.0 s, 10.1x, both 15 variables.
- mlxtend's floating forward selection (scikit-learn LogisticRegression,
  training AUC) with the same cap of FEA_CNT variables: another selection, so
  only its time, variable count and AUC are shown.
- toad.selection.stepwise is left out, with the reason printed: it has no cap
  on the number of variables (its max_iter bounds the rounds, and it kept all
  40 variables), so it would solve a different task.
"""

import contextlib
import io
import os
import sys
import time

import numpy as np
import pandas as pd
import statsmodels.api as sm

from velka.Index import VIF, roc_auc
from velka.Lumivar import LinearReg, LogisticReg

N, P, FEA_CNT = 100_000, 40, 4
PVALUE_MAX, VIF_MAX, CORR_MAX = 0.05, 3, 0.7


def woe_data(n=N, p=P, seed=7):
    rng = np.random.default_rng(seed)
    latent = rng.normal(size=(n, 6))
    raw = latent @ rng.normal(scale=0.8, size=(6, p)) + rng.normal(size=(n, p))
    beta = np.zeros(p)
    beta[rng.choice(p, 12, replace=False)] = rng.normal(scale=0.5, size=12)
    y = (rng.random(n) < 1 / (1 + np.exp(2.0 - raw @ beta / np.sqrt(p / 6)))).astype(int)
    X = {}
    for j in range(p):
        k = int(rng.integers(3, 9))
        b = np.searchsorted(np.quantile(raw[:, j], np.linspace(0, 1, k + 1)[1:-1]), raw[:, j])
        event = np.bincount(b, weights=y, minlength=k) + 0.5
        unevent = np.bincount(b, weights=1 - y, minlength=k) + 0.5
        X[f"v{j:02d}"] = np.log((event / event.sum()) / (unevent / unevent.sum()))[b]
    return pd.DataFrame(X), pd.Series(y, name="target")


def plain_checks(X, y, cols, curr):
    """(performance or None, every check's verdict) of one candidate, the obvious way."""
    res = sm.Logit(y, sm.add_constant(X[cols])).fit(disp=False)
    checks = {"pvalue": bool((res.pvalues.drop("const") <= PVALUE_MAX).all())}
    perf = float(np.around(roc_auc(y, res.predict(sm.add_constant(X[cols]))), 4))
    checks["perf"] = perf > curr
    checks["vif"] = len(cols) < 2 or VIF(X[cols])["VIF Factor"].max() <= VIF_MAX
    if len(cols) >= 2:
        corr = X[cols].corr().to_numpy(copy=True)
        np.fill_diagonal(corr, np.nan)
        checks["corr"] = np.around(np.nanmax(corr), 4) <= CORR_MAX
    return perf, checks


def plain_loop(X, y):
    in_vars, curr = [], -np.inf
    while len(in_vars) < FEA_CNT:
        best = (None, None)
        for v in [c for c in X.columns if c not in in_vars]:
            perf, checks = plain_checks(X, y, in_vars + [v], curr)
            if all(checks.values()) and (best[1] is None or perf >= best[1]):
                best = (v, perf)
        if best[0] is None:
            break
        in_vars.append(best[0])
        curr = best[1]
        best = (None, None)
        for v in in_vars:
            perf, checks = plain_checks(X, y, [c for c in in_vars if c != v], curr)
            if all(checks.values()) and (best[1] is None or perf >= best[1]):
                best = (v, perf)
        if best[0] is not None:
            in_vars.remove(best[0])
            curr = best[1]
    final = sm.Logit(y, sm.add_constant(X[in_vars])).fit(disp=False)
    sm.Logit(y, sm.add_constant((X[in_vars] - X[in_vars].mean()) / X[in_vars].std(ddof=0))).fit(disp=False)
    for v in [c for c in X.columns if c not in in_vars]:
        plain_checks(X, y, [v] + in_vars, curr)
    return in_vars, final


def timed(fn):
    start = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        result = fn()
    return time.perf_counter() - start, result


def train_auc(X, y, cols):
    if not cols:
        return float("nan")
    res = sm.Logit(y, sm.add_constant(X[cols])).fit(disp=False)
    return roc_auc(y, res.predict(sm.add_constant(X[cols])))


def main():
    X, y = woe_data()
    print(f"{N:,} rows x {P} WOE variables, selection up to {FEA_CNT} variables")
    rows = []

    ours_t, model = timed(lambda: LogisticReg(fea_cnt=FEA_CNT, pvalue_max=PVALUE_MAX, vif_max=VIF_MAX,
                                              corr_max=CORR_MAX).fit(X, y))
    rows.append(("velka LogisticReg.fit", ours_t, model.in_vars))

    plain_t, (plain_vars, _) = timed(lambda: plain_loop(X, y))
    rows.append(("plain statsmodels loop", plain_t, plain_vars))
    try:
        from threadpoolctl import threadpool_limits
        with threadpool_limits(limits=1):
            one_t, (one_vars, _) = timed(lambda: plain_loop(X, y))
        rows.append(("plain loop, one BLAS thread", one_t, one_vars))
    except ImportError:
        print("threadpoolctl is not installed: no one-thread run of the plain loop")
    if plain_vars != model.in_vars:
        raise SystemExit(f"the plain loop chose {plain_vars}, velka {model.in_vars}: not the same selection")

    print("toad.selection.stepwise left out: it takes no cap on the number of variables (max_iter bounds its "
          f"rounds, and it kept all {P}), so it would not answer the same question as a selection of {FEA_CNT}")

    try:
        import mlxtend
        from mlxtend.feature_selection import SequentialFeatureSelector
        from sklearn.linear_model import LogisticRegression

        sffs = SequentialFeatureSelector(LogisticRegression(max_iter=1000), k_features=FEA_CNT, forward=True,
                                         floating=True, scoring="roc_auc", cv=0, n_jobs=1)
        sffs_t, fitted = timed(lambda: sffs.fit(X, y))
        rows.append((f"mlxtend {mlxtend.__version__} floating forward", sffs_t, list(fitted.k_feature_names_)))
    except ImportError:
        print("mlxtend is not installed here (pip install velka[bench]); skipped")

    print(f"{'':<34}{'seconds':>9}{'vs velka':>10}{'vars':>6}{'AUC':>8}")
    for name, seconds, cols in rows:
        print(f"{name:<34}{seconds:>9.1f}{seconds / ours_t:>9.2f}x{len(cols):>6}{train_auc(X, y, cols):>8.4f}")
    print(f"velka and the plain loop chose the same variables: {model.in_vars}")


def model_step(rows, variables, repeats, estimator=LogisticReg):
    """The default path against the plain path on one data set, alternately; the same in_vars asserted.
    A linear selection gets a continuous target made from the same WOE columns."""
    X, y = woe_data(rows, variables, seed=11)
    if estimator is LinearReg:
        rng = np.random.default_rng(12)
        y = pd.Series(X.to_numpy() @ rng.normal(scale=0.5, size=variables) + rng.normal(size=rows), index=X.index)
    times = {"default": [], "plain": []}
    chosen = {}
    for _ in range(repeats):
        for name in times:
            model = estimator()
            model._fast = name == "default"
            seconds, fitted = timed(lambda: model.fit(X, y))
            times[name].append(seconds)
            chosen[name] = fitted.in_vars
    if chosen["default"] != chosen["plain"]:
        raise SystemExit(f"the default path chose {chosen['default']}, the plain path {chosen['plain']}")
    default, plain = min(times["default"]), min(times["plain"])
    print(f"model step of {estimator.__name__}, {rows:,} rows x {variables} WOE variables, "
          f"{len(os.sched_getaffinity(0))} cores, load {os.getloadavg()[0]:.1f}, "
          f"best of {repeats}: default path {default:.1f} s, plain path {plain:.1f} s, "
          f"{plain / default:.2f}x; both chose {len(chosen['default'])} variables")


if __name__ == "__main__":
    if "--portfolio" in sys.argv[1:]:
        model_step(200_000, 100, 1)
    else:
        main()
        model_step(20_000, 30, 2)
        model_step(20_000, 30, 2, LinearReg)
