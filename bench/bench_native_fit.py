"""The stepwise engines' native candidate fitter against statsmodels: same numbers, and the time of one fit.

What is compared: velka.Lumivar._native_fit, the fit the stepwise engines run
on each candidate model (logistic or linear, with or without frequency
weights), against the statsmodels fit an analyst would run on the same design:
Logit, GLM binomial with freq_weights, OLS and WLS.

1. Agreement. Designs of WOE-like columns (about seven values each, as the
   engines see them) at 3,000 x 4, 20,000 x 10 and 100,000 x 20, one of
   20,000 x 6 whose first two columns agree on all but 1% of the rows
   (correlation about 0.998), and one of 50,000 x 8 with about 2% events;
   each with a logistic and a linear target, unweighted and with integer
   weights 1-4. Per case the worst relative difference of the parameters,
   standard errors, log-likelihood, AIC and BIC (statsmodels' bic_llf where it
   has one), and of the p-values on the log scale (|d| / (1 + |log p|): a
   p-value of 1e-190 magnifies the last bits of its z). The weighted logistic
   reference is GLM run to tol=1e-13: at its default it stops on a deviance
   change of 1e-8 and takes the covariance from the iterate before its last,
   about 1e-7 short in the standard errors. Where a case misses 1e-8, the same
   case is compared once more against statsmodels run to a tight tolerance.

2. Time of one fit, in turns (benchutil.interleaved, every contender as often):
   native is one _native_fit call, which groups the rows into distinct
   patterns, fits them (Newton's method from zero until no parameter moves by
   1e-8, then one step more; normal equations by Cholesky for the linear fit)
   and returns params, bse, p-values, llf, AIC and BIC. A single fit runs on
   one thread: the engines spread the candidates of a round over threads, never
   one fit. statsmodels builds the model (Logit checks the design's rank by a
   QR factorisation, GLM and OLS/WLS by an SVD; OLS/WLS solve by pinv, an SVD
   too), fits at its default tolerances (GLM too: cheaper than the tol=1e-13
   of the agreement above) and reads the same six results, once with its numeric libraries
   on one thread as the native fit is, and once on their own default threads.
   The ratio is statsmodels' median over native's median.

P-values below the smallest normal double (2.2e-308) count as agreeing: on
100,000 x 20, unweighted logistic, a column at z = 37.84 gets p = 2.2e-313
(subnormal) from the native erfc and exactly 0 from statsmodels' normal tail;
the bench prints each such value, and the native value's log agrees with
scipy's log tail at statsmodels' own z to 1.6e-14.

Last run (8 cores, load 5.0-6.0, shared with other developers' builds;
about 70 s): all 20 cases within 1e-8, the worst at 2.2e-12 (log p-values of
the weighted linear fit on the collinear pair); parameters, standard errors
and the log-likelihood agree to 1.3e-12 or better in every case. Time of one fit,
statsmodels on one thread over native: logistic 7.7x (3,000 x 4) and 9.8x
weighted, 1.3-2.9x on 20,000 to 100,000 rows (weighted, against GLM,
2.8-4.2x); linear
4.5-4.7x at 3,000 x 4, 0.9-1.4x at 20,000 and 100,000 rows, and 0.7x (native
slower) at 50,000 x 8, where nearly every row is its own pattern and the
grouping costs more than statsmodels' pinv. Against statsmodels on its own
threads the ratios are alike (0.7-6.0x): on this loaded machine its threads
rarely help. Times under load move by up to a third between runs.
"""

import math
import warnings

import numpy as np
import statsmodels.api as sm
from scipy import stats
from threadpoolctl import threadpool_limits

from velka.Lumivar import _native_fit

from benchutil import cores_note, interleaved

TOL = 1e-8
REPEATS = 7


def woe_columns(rng, n, k):
    z = rng.normal(size=(n, k))
    return np.round(np.clip(z, -2, 2) * 1.5) * 0.3  # about seven values per column


def targets(rng, X, intercept=-0.8):
    k = X.shape[1]
    beta = np.linspace(0.9, -0.5, k)
    beta[k // 2] = 0.0  # a column with no effect, whose estimate sits near zero
    p = 1 / (1 + np.exp(-(intercept + X @ beta)))
    y = (rng.random(len(X)) < p).astype(float)
    target = X @ np.linspace(1.0, -0.3, k) + rng.normal(size=len(X))
    return y, target


def design(name, n, k, seed, collinear=False, intercept=-0.8):
    rng = np.random.default_rng(seed)
    X = woe_columns(rng, n, k)
    if collinear:
        # The second column repeats the first but for a neighbouring value on 1% of rows.
        moved = rng.random(n) < 0.01
        X[:, 1] = X[:, 0] + moved * rng.choice([-0.3, 0.3], n)
    y, target = targets(rng, X, intercept)
    w = rng.integers(1, 5, n).astype(float)
    return {"name": name, "exog": sm.add_constant(X), "y": y, "target": target, "w": w}


def designs():
    return [
        design("woe 3,000 x 4", 3_000, 4, 1),
        design("woe 20,000 x 10", 20_000, 10, 2),
        design("woe 100,000 x 20", 100_000, 20, 3),
        design("collinear 20,000 x 6", 20_000, 6, 4, collinear=True),
        design("rare event 50,000 x 8", 50_000, 8, 5, intercept=-4.0),
    ]


def statsmodels_fit(kind, exog, endog, w, tight=False):
    """The library's fit; `tight` runs the logistic fits on until their steps are rounding."""
    if kind == "logit":
        if w is None:
            if tight:
                with warnings.catch_warnings():  # a step of rounding size may never pass 1e-13: maxiter ends it
                    warnings.simplefilter("ignore")
                    return sm.Logit(endog, exog).fit(disp=False, tol=1e-13, maxiter=60)
            return sm.Logit(endog, exog).fit(disp=False)
        return sm.GLM(endog, exog, family=sm.families.Binomial(), freq_weights=w).fit(tol=1e-15 if tight else 1e-13)
    return sm.OLS(endog, exog).fit() if w is None else sm.WLS(endog, exog, weights=w).fit()


def results(res):
    bic = res.bic_llf if hasattr(res, "bic_llf") else res.bic
    return {"params": np.asarray(res.params), "bse": np.asarray(res.bse), "pvalues": np.asarray(res.pvalues),
            "llf": res.llf, "aic": res.aic, "bic": bic}


def differences(got, ref):
    rel = lambda a, b: float(np.max(np.abs(np.asarray(a) - np.asarray(b)) / np.abs(np.asarray(b))))
    # P-values below the smallest normal double agree: one fit's tail may underflow to 0 where the other's
    # keeps a subnormal, which says nothing of the fits (the notes below show each such value).
    p_got, p_ref = np.asarray(got["pvalues"]), np.asarray(ref["pvalues"])
    tiny = np.finfo(float).tiny
    both = (p_got < tiny) & (p_ref < tiny)
    with np.errstate(divide="ignore", invalid="ignore"):
        log_got, log_ref = np.log(p_got[~both]), np.log(p_ref[~both])
        log_p = np.abs(log_got - log_ref) / (1 + np.abs(log_ref))
    return {
        "params": rel(got["params"], ref["params"]),
        "bse": rel(got["bse"], ref["bse"]),
        "log p": float(np.max(np.nan_to_num(log_p, nan=np.inf), initial=0.0)),
        "llf": rel(got["llf"], ref["llf"]),
        "aic/bic": max(rel(got["aic"], ref["aic"]), rel(got["bic"], ref["bic"])),
    }


def underflow_notes(got, ref):
    """Say which p-values underflow to 0 in one fit only, and how the other's value compares with the tail of
    the library's own z (its log computed without underflow)."""
    p_got, p_ref = np.asarray(got["pvalues"]), np.asarray(ref["pvalues"])
    for j in np.flatnonzero((p_got == 0) != (p_ref == 0)):
        z = abs(ref["params"][j] / ref["bse"][j])
        log_tail = stats.norm.logsf(z) + math.log(2)  # two-sided, as both report it
        other = p_got[j] if p_got[j] else p_ref[j]
        print(f"  column {j}: p-value native {p_got[j]:.4g}, statsmodels {p_ref[j]:.4g} (z {z:.4f}, the normal's tail "
              f"underflows in one); the nonzero one's log against scipy's log tail at statsmodels' z: "
              f"{abs(math.log(other) - log_tail) / (1 + abs(log_tail)):.1e}")


def line(label, got, ref):
    diff = differences(got, ref)
    ok = all(v <= TOL for v in diff.values())
    figures = "  ".join(f"{key} {value:7.1e}" for key, value in diff.items())
    tiny = np.finfo(float).tiny
    zeros = int(np.sum((np.asarray(got["pvalues"]) < tiny) & (np.asarray(ref["pvalues"]) < tiny)))
    note = f"  ({zeros} p-values below {tiny:.1e} in both)" if zeros else ""
    return ok, f"{label:<44} {figures}  {'ok' if ok else 'NOT within 1e-8'}{note}"


def cases(data):
    for d in data:
        for kind in ("logit", "linear"):
            for weighted in (False, True):
                endog = d["y"] if kind == "logit" else d["target"]
                yield d, kind, weighted, endog, d["w"] if weighted else None


def agreement(data):
    print(f"Agreement with statsmodels, worst relative difference ({cores_note()}):")
    n_ok = n_all = 0
    for d, kind, weighted, endog, w in cases(data):
        label = f"{d['name']:<22} {kind:<6} weights {'on' if weighted else 'off'}"
        got = _native_fit(d["exog"], endog, w, kind)
        ok, text = line(label, got, results(statsmodels_fit(kind, d["exog"], endog, w)))
        print(text)
        if not ok and kind == "logit":
            _, tight = line("  against statsmodels to a tight tolerance", got,
                            results(statsmodels_fit(kind, d["exog"], endog, w, tight=True)))
            print(tight)
        underflow_notes(got, results(statsmodels_fit(kind, d["exog"], endog, w)))
        n_all += 1
        n_ok += ok
    print(f"all {n_all} cases within 1e-8: {'yes' if n_ok == n_all else f'no ({n_all - n_ok} not)'}")


def library_call(kind, exog, endog, w, threads):
    def run():
        limit = threadpool_limits(limits=1) if threads == 1 else None
        try:
            if kind == "logit" and w is not None:
                res = sm.GLM(endog, exog, family=sm.families.Binomial(), freq_weights=w).fit()
            else:
                res = statsmodels_fit(kind, exog, endog, w)
            return results(res)
        finally:
            if limit is not None:
                limit.unregister()
    return run


def timing(data):
    print()
    print(f"Time of one fit, median of {REPEATS} interleaved runs each ({cores_note()}).")
    print("native: one _native_fit call on one thread (a fit never spreads over threads; the engines run the")
    print("candidates of a round on threads). statsmodels: model built (Logit's rank check by QR, GLM's and")
    print("OLS/WLS's by SVD), fitted at its default tolerance, the same six results read; '1 thread' with its")
    print("numeric libraries limited to one thread, 'own' with their default threads.")
    print(f"{'case':<44} {'native':>9} {'sm 1 thread':>12} {'ratio':>7} {'sm own':>9} {'ratio':>7}")
    for d, kind, weighted, endog, w in cases(data):
        exog = d["exog"]
        times = interleaved({
            "native": lambda: _native_fit(exog, endog, w, kind),
            "one": library_call(kind, exog, endog, w, 1),
            "own": library_call(kind, exog, endog, w, None),
        }, REPEATS)
        native, one, own = (times[k].median for k in ("native", "one", "own"))
        label = f"{d['name']:<22} {kind:<6} weights {'on' if weighted else 'off'}"
        print(f"{label:<44} {native * 1e3:7.2f}ms {one * 1e3:10.2f}ms {one / native:6.1f}x "
              f"{own * 1e3:7.2f}ms {own / native:6.1f}x")
    print(f"({cores_note()} at the end)")


def main():
    data = designs()
    print("Designs (a constant added), with the distinct rows the native fit works on:")
    for d in data:
        print(f"  {d['name']:<22} {len(np.unique(d['exog'], axis=0)):>7,} distinct rows, "
              f"{d['y'].mean():.1%} events in the logistic target")
    agreement(data)
    timing(data)


if __name__ == "__main__":
    main()
