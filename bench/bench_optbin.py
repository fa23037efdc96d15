"""OptBin_mp and FreqBin_mp against optbinning's BinningProcess on 200,000 rows of 30 variables.

Settings are matched where the two libraries share an idea: every bin holds at
least 5% of the rows, and the event rate is monotonic in a direction each side
picks for itself (ours: mono "A" with the suggestion computed per variable,
and mono "L", whose direction the search fits itself; optbinning:
monotonic_trend "auto_asc_desc"). FreqBin_mp cuts 20 equal-frequency
bins and has no monotonicity; it is timed against the same peer run.

The information value of every variable is computed for all three with one
pandas function on the training data (zero counts replaced by 0.001, as in our
WOE), so the IV columns compare the bins, not two IV formulas. Each side runs
once; both use the same number of processes.
"""

import os

import numpy as np
import pandas as pd

from velka.Bins import FreqBin_mp, OptBin_mp

from benchutil import best_time

N = 200_000
K = 30
MIN_SHARE = 0.05


def make_data(seed=0):
    rng = np.random.default_rng(seed)
    cols = {}
    for j in range(K):
        kind = j % 3
        if kind == 0:
            x = np.round(rng.normal(50, 10 + j, N), 1)
        elif kind == 1:
            x = np.round(rng.lognormal(3 + j % 4, 0.7, N), 2)
        else:
            x = rng.integers(0, 40 + j, N).astype(float)
        cols[f"v{j:02d}"] = x
    X = pd.DataFrame(cols)
    z = (X - X.mean()) / X.std()
    # Rising, falling, U-shaped and flat relations to the event.
    score = z["v00"] - 0.8 * z["v01"] + 0.5 * z["v02"] ** 2 + 0.6 * z["v03"] - 0.4 * z["v04"] + 0.3 * z["v05"]
    y = pd.Series((rng.random(N) < 1 / (1 + np.exp(2.2 - score.to_numpy()))).astype(int))
    return X, y


def iv_of_splits(x, y, splits):
    """IV of the bins x < s1, s1 <= x < s2, ..., x >= sk."""
    code = np.searchsorted(np.asarray(splits, dtype=float), x.to_numpy(), side="right")
    counts = pd.DataFrame({"code": code, "e": y.to_numpy()}).groupby("code")["e"].agg(["sum", "count"])
    e = counts["sum"].astype(float)
    u = (counts["count"] - counts["sum"]).astype(float)
    e, u = e.replace(0, 0.001), u.replace(0, 0.001)
    pe, pu = e / e.sum(), u / u.sum()
    return float(((pe - pu) * np.log(pe / pu)).sum())


def our_splits(labels):
    """The inner cut points of our interval labels "[a,b)" ... "[a,b]"."""
    lows = [float(b[1:b.index(",")]) for b in labels if isinstance(b, str) and b.startswith("[")]
    return lows[1:]


def main():
    try:
        from optbinning import BinningProcess
    except ImportError:
        print("optbinning is not installed (pip install '.[bench]'); skipping the binning comparison")
        return

    X, y = make_data()
    names = list(X.columns)
    cores = max(1, (os.cpu_count() or 1) - 1)
    results = {}
    # The suggestion needs a training name even when only one table is given.

    def ours_opt():
        results["opt"] = OptBin_mp(X, y, train_name="train", default_mono="A", default_distr_min=MIN_SHARE,
                                   cores=cores)

    def ours_linear():
        results["lin"] = OptBin_mp(X, y, default_mono="L", default_distr_min=MIN_SHARE, cores=cores)

    def ours_freq():
        results["freq"] = FreqBin_mp(X, y, freqBin_cnt=20, cores=cores)

    def theirs():
        process = BinningProcess(names, min_bin_size=MIN_SHARE, n_jobs=cores,
                                 binning_fit_params={v: {"monotonic_trend": "auto_asc_desc"} for v in names})
        process.fit(X, y)
        results["peer"] = {v: list(process.get_binned_variable(v).splits) for v in names}

    t_opt = best_time(ours_opt, repeats=1)
    t_lin = best_time(ours_linear, repeats=1)
    t_freq = best_time(ours_freq, repeats=1)
    t_peer = best_time(theirs, repeats=1)

    iv = pd.DataFrame({
        "OptBin_mp A": [iv_of_splits(X[v], y, our_splits(results["opt"][v])) for v in names],
        "OptBin_mp L": [iv_of_splits(X[v], y, our_splits(results["lin"][v])) for v in names],
        "FreqBin_mp": [iv_of_splits(X[v], y, our_splits(results["freq"][v])) for v in names],
        "BinningProcess": [iv_of_splits(X[v], y, results["peer"][v]) for v in names],
    }, index=names)
    bins = pd.Series({"OptBin_mp A": np.mean([len(results["opt"][v]) for v in names]),
                      "OptBin_mp L": np.mean([len(results["lin"][v]) for v in names]),
                      "FreqBin_mp": np.mean([len(results["freq"][v]) for v in names]),
                      "BinningProcess": np.mean([len(results["peer"][v]) + 1 for v in names])})

    print(f"{N:,} rows x {K} variables, {cores} processes each, min bin share {MIN_SHARE}")
    print(f"OptBin_mp A     {t_opt:8.2f} s   ratio to BinningProcess {t_opt / t_peer:6.2f}")
    print(f"OptBin_mp L     {t_lin:8.2f} s   ratio to BinningProcess {t_lin / t_peer:6.2f}")
    print(f"FreqBin_mp      {t_freq:8.2f} s   ratio to BinningProcess {t_freq / t_peer:6.2f}")
    print(f"BinningProcess  {t_peer:8.2f} s")
    print("mean IV on the training data: " + ", ".join(f"{k} {v:.4f}" for k, v in iv.mean().items()))
    print("mean number of bins:          " + ", ".join(f"{k} {v:.1f}" for k, v in bins.items()))
    informative = iv.loc[["v00", "v01", "v02", "v03", "v04", "v05"]]
    print("IV of the six variables that drive the event:")
    print(informative.round(4).to_string())


if __name__ == "__main__":
    main()
