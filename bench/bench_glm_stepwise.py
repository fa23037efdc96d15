"""Hestrom's LogisticReg.fit with 1, 2 and 4 cores against a plain GLM loop on as many processes.

The data: 100,000 rows of 40 numeric variables, some of them correlated, and a
0/1 target driven by eight of them. The peer is the loop an analyst writes by
hand: every round fits statsmodels' GLM (binomial, logit link) once per
candidate on the pandas columns, reads the p-values, takes VIF and the
correlation table of the candidate's columns, keeps the best AIC, then tries
each removal the same way, and at the end fits every left-out variable once
more for its delete reason. It follows the same rules, so it must end with the
same model; the benchmark checks that it does. At every core count the loop
judges the candidates of a round in a process pool of that size (started for
the fit and timed with it, as Hestrom's is), and the two run in turns, once
each.

Then Hestrom's default path, whose candidates are fitted by the native solver,
against its plain path (`_fast = False`, statsmodels' GLM per candidate) on
the same pool of 4 processes, in turns: the same model asserted. Measured on
8 cores at load average 30: default 19.4 s, plain 37.4 s, 1.92x; on these
many-valued columns every row is a pattern of its own, and the checks' table
work, which both paths share, is most of what is left.

The loop runs its numeric libraries on one thread, as Hestrom's workers do:
on a shared machine a multi-threaded BLAS under a process that fits one small
model at a time mostly waits on its own threads. Set VELKA_BENCH_LOOP_THREADS=0
to time the loop with the libraries' default threads instead.
"""

import contextlib
import io
import math
import multiprocessing
import os

import numpy as np
import pandas as pd
import statsmodels.api as sm
from statsmodels.genmod.families import Binomial
from statsmodels.genmod.families.links import Logit
from threadpoolctl import threadpool_limits

from velka.Hestrom import LogisticReg
from velka.Index import VIF

from benchutil import cores_note, interleaved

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


_DATA = None  # a pool worker's (X, y, its thread limit)


def _limit_threads(threads):
    """The libraries' thread count, as VELKA_BENCH_LOOP_THREADS says ("0": their own)."""
    return threadpool_limits(limits=int(threads)) if threads != "0" else contextlib.nullcontext()


def _worker_start(X, y, threads):
    global _DATA
    _DATA = (X, y, _limit_threads(threads))


def _worker_judge(task):
    return judge(*_DATA[:2], *task)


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


def plain_loop(X, y, cores=1, threads="1"):
    if cores == 1:
        with _limit_threads(threads):
            return _loop(X, y, lambda tasks: [judge(X, y, *t) for t in tasks])
    with multiprocessing.Pool(cores, _worker_start, (X, y, threads)) as pool:
        return _loop(X, y, lambda tasks: pool.map(_worker_judge, tasks))


def _loop(X, y, judge_all):
    """The selection; judge_all takes a list of (columns, current) and returns their verdicts in order."""
    in_vars, current = [], -math.inf
    while len(in_vars) <= ITER_NUM:
        out_vars = [c for c in X.columns if c not in in_vars]
        if not out_vars:
            break
        best, best_perf = None, current
        for c, perf in zip(out_vars, judge_all([([c, *in_vars], current) for c in out_vars])):
            if perf is not None and perf >= best_perf:
                best, best_perf = c, perf
        if best is not None:
            in_vars.append(best)
            current = best_perf
        if not in_vars:
            break
        worst, worst_perf = None, current
        for c, perf in zip(list(in_vars), judge_all([([v for v in in_vars if v != c], current) for c in in_vars])):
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
    judge_all([([c, *in_vars], current) for c in X.columns if c not in in_vars])
    return in_vars


def main():
    X, y = make_data()
    threads = os.environ.get("VELKA_BENCH_LOOP_THREADS", "1")
    print(f"{'rows':>7} {'vars':>4} {'cores':>5} {'fit s':>8} {'loop s':>8} {'ratio':>7}  same model")
    for cores in (1, 2, 4):
        est = LogisticReg(X, y, iter_num=ITER_NUM, n_core=cores)
        out = {}

        def fit():
            with contextlib.redirect_stdout(io.StringIO()):
                out["fit"] = est.fit()

        def loop():
            out["loop"] = plain_loop(X, y, cores, threads)

        times = interleaved({"fit": fit, "loop": loop}, repeats=1)
        fit_s, loop_s = times["fit"].best, times["loop"].best
        same = out["fit"][0] == out["loop"]
        print(f"{N:>7} {K:>4} {cores:>5} {fit_s:>8.2f} {loop_s:>8.2f} {loop_s / fit_s:>6.2f}x  {same}  ({cores_note()})")

    native_against_library(X, y, 4)


def native_against_library(X, y, cores):
    out = {}

    def run(fast):
        est = LogisticReg(X, y, iter_num=ITER_NUM, n_core=cores)
        est._fast = fast
        with contextlib.redirect_stdout(io.StringIO()):
            out[fast] = est.fit()

    times = interleaved({"default": lambda: run(True), "plain": lambda: run(False)}, repeats=1)
    if out[True][0] != out[False][0]:
        raise SystemExit(f"the default path chose {out[True][0]}, the plain path {out[False][0]}")
    default, plain = times["default"].best, times["plain"].best
    print(f"default path (native candidate fits) {default:.2f} s, plain path {plain:.2f} s, {plain / default:.2f}x, "
          f"{cores} processes each, same model ({cores_note()})")


if __name__ == "__main__":
    main()
