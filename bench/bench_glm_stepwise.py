"""Hestrom's LogisticReg.fit with 1, 2 and 4 cores against a plain single-process GLM loop.

At each core count the loop is timed again right after our fit, so every
ratio compares two runs made under the same load of a shared machine.

The data: 100,000 rows of 40 numeric variables, some of them correlated, and a
0/1 target driven by eight of them. The peer is the loop an analyst writes by
hand: every round fits statsmodels' GLM (binomial, logit link) once per
candidate on the pandas columns, reads the p-values, takes VIF and the
correlation table of the candidate's columns, keeps the best AIC, then tries
each removal the same way, and at the end fits every left-out variable once
more for its delete reason. It follows the same rules, so it must end with the
same model; the benchmark checks that it does.

The loop runs its numeric libraries on one thread, as Hestrom's workers do:
on a shared machine a multi-threaded BLAS under a process that fits one small
model at a time mostly waits on its own threads. Set VELKA_BENCH_LOOP_THREADS=0
to time the loop with the libraries' default threads instead.
"""

import contextlib
import io
import math
import os
import time

import numpy as np
import pandas as pd
import statsmodels.api as sm
from statsmodels.genmod.families import Binomial
from statsmodels.genmod.families.links import Logit

from velka.Hestrom import LogisticReg
from velka.Index import VIF

N = 100_000
K = 40
ITER_NUM = 3
PVALUE_MAX, VIF_MAX, CORR_MAX = 0.05, 3.0, 0.8


def make_data(seed=0):
    rng = np.random.default_rng(seed)
    base = rng.normal(size=(N, K))
    # Pairs of related variables, so the VIF and correlation checks have work to refuse.
    for j in range(8, 24, 2):
        base[:, j + 1] = 0.9 * base[:, j] + 0.45 * base[:, j + 1]
    X = pd.DataFrame(base, columns=[f"x{j:02d}" for j in range(K)])
    lin = X.iloc[:, :8].to_numpy() @ np.linspace(0.6, 0.05, 8) + 0.3 * X["x08"] - 1.2
    y = pd.Series((rng.random(N) < 1 / (1 + np.exp(-lin))).astype(int), name="y")
    return X, y


def glm(X, y, cols):
    return sm.GLM(y, sm.add_constant(X[cols]), family=Binomial(Logit())).fit()


def judge(X, y, cols, current):
    """The candidate's AIC performance, or None when a check refuses it."""
    clf = glm(X, y, cols)
    perf = round(-clf.aic, 4)
    if not perf > current:
        return None
    if not (clf.pvalues.drop("const") <= PVALUE_MAX).all():
        return None
    if len(cols) > 1:
        if VIF(X[cols])["VIF Factor"].max() > VIF_MAX:
            return None
        corr = X[cols].corr().to_numpy(copy=True)
        np.fill_diagonal(corr, np.nan)
        if np.nanmax(corr) > CORR_MAX:
            return None
    return perf


def plain_loop(X, y):
    in_vars, current = [], -math.inf
    while len(in_vars) <= ITER_NUM:
        out_vars = [c for c in X.columns if c not in in_vars]
        if not out_vars:
            break
        best, best_perf = None, current
        for c in out_vars:
            perf = judge(X, y, [c, *in_vars], current)
            if perf is not None and perf >= best_perf:
                best, best_perf = c, perf
        if best is not None:
            in_vars.append(best)
            current = best_perf
        if not in_vars:
            break
        worst, worst_perf = None, current
        for c in in_vars:
            perf = judge(X, y, [v for v in in_vars if v != c], current)
            if perf is not None and perf >= worst_perf:
                worst, worst_perf = c, perf
        if worst is not None:
            in_vars.remove(worst)
            current = worst_perf
            if not in_vars:
                break
        if best is None and worst is None or len(in_vars) == ITER_NUM:
            break
    glm(X, y, in_vars)
    for c in X.columns:
        if c not in in_vars:
            judge(X, y, [c, *in_vars], current)
    return in_vars


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


def timed_loop(X, y):
    threads = os.environ.get("VELKA_BENCH_LOOP_THREADS", "1")
    if threads == "0":
        return timed(lambda: plain_loop(X, y))
    from threadpoolctl import threadpool_limits
    with threadpool_limits(limits=int(threads)):
        return timed(lambda: plain_loop(X, y))


def main():
    X, y = make_data()
    print(f"{len(os.sched_getaffinity(0))} cores available to this process")
    print(f"{'rows':>7} {'vars':>4} {'cores':>5} {'fit s':>8} {'loop s':>8} {'ratio':>7}  same model")
    for cores in (1, 2, 4):
        est = LogisticReg(X, y, iter_num=ITER_NUM, n_core=cores)
        with contextlib.redirect_stdout(io.StringIO()):
            fit_s, result = timed(est.fit)
        loop_s, loop_vars = timed_loop(X, y)
        same = result[0] == loop_vars
        print(f"{N:>7} {K:>4} {cores:>5} {fit_s:>8.2f} {loop_s:>8.2f} {loop_s / fit_s:>6.2f}x  {same}")


if __name__ == "__main__":
    main()
