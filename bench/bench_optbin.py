"""OptBin_mp in modes "N", "L" and "A" against optbinning's BinningProcess,
on 200,000 rows of 30 variables (1,000,000 rows with --large).

Settings are matched where the two libraries share an idea: every bin holds at
least 5% of the rows; mode "N" searches without a shape, "L" fits the
direction of a monotone trend itself and "A" takes the suggested shape per
variable (line or U); optbinning's monotonic_trend "auto_asc_desc" picks a
monotone direction per variable. FreqBin_mp (20 equal-frequency bins, no
shape) is timed against the same peer run.

Each contender runs once, in a fresh child process with the same number of
pool processes, which reports its time, its bins and its peak resident memory
(the largest of its own and its pool workers'). The information value of
every variable is computed for all of them with one pandas function on the
training data (zero counts replaced by 0.001, as in our WOE), so the IV
columns compare the bins, not two IV formulas.

Last, one variable binned serially, in ns per row, against one plain numpy
pass over it (factorize and two weighted bincounts): the floor any binning
of that column pays.
"""

import argparse
import os

import numpy as np
import pandas as pd

from velka.Bins import FreqBin_mp, OptBin_mp, _x1OptBin

from benchutil import best_time

N = 200_000
N_LARGE = 1_000_000
K = 30
MIN_SHARE = 0.05


def make_data(seed=0, n=N):
    N = n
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


def _child(fn, queue):
    import resource
    import time

    t0 = time.perf_counter()
    result = fn()
    elapsed = time.perf_counter() - t0
    peak_kb = max(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
                  resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
    queue.put((elapsed, peak_kb / 1024, result))


def run_alone(fn):
    """fn() in a forked child: (seconds, peak MB, result)."""
    import multiprocessing as mp

    ctx = mp.get_context("fork")
    queue = ctx.Queue()
    child = ctx.Process(target=_child, args=(fn, queue))
    child.start()
    out = queue.get()
    child.join()
    return out


def numpy_pass(x, y):
    codes, _ = pd.factorize(x.to_numpy())
    return np.bincount(codes, minlength=codes.max() + 1), np.bincount(codes, weights=y.to_numpy())


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--large", action="store_true", help=f"{N_LARGE:,} rows instead of {N:,}")
    args = parser.parse_args([] if argv is None else argv)
    try:
        from optbinning import BinningProcess
    except ImportError:
        print("optbinning is not installed (pip install '.[bench]'); skipping the binning comparison")
        return

    n = N_LARGE if args.large else N
    X, y = make_data(n=n)
    names = list(X.columns)
    cores = max(1, (os.cpu_count() or 1) - 1)

    def ours(mode):
        # the suggestion of mode "A" needs a training name even for one table
        return lambda: OptBin_mp(X, y, train_name="train", default_mono=mode, default_distr_min=MIN_SHARE,
                                 cores=cores)

    def theirs():
        process = BinningProcess(names, min_bin_size=MIN_SHARE, n_jobs=cores,
                                 binning_fit_params={v: {"monotonic_trend": "auto_asc_desc"} for v in names})
        process.fit(X, y)
        return {v: list(process.get_binned_variable(v).splits) for v in names}

    runs = {
        "OptBin_mp N": ours("N"),
        "OptBin_mp L": ours("L"),
        "OptBin_mp A": ours("A"),
        "FreqBin_mp": lambda: FreqBin_mp(X, y, freqBin_cnt=20, cores=cores),
        "BinningProcess": theirs,
    }
    measured = {name: run_alone(fn) for name, fn in runs.items()}
    t_peer, mem_peer, _ = measured["BinningProcess"]

    def splits(name, v):
        bins = measured[name][2][v]
        return bins if name == "BinningProcess" else our_splits(bins)

    iv = pd.DataFrame({name: [iv_of_splits(X[v], y, splits(name, v)) for v in names] for name in runs}, index=names)
    print(f"{n:,} rows x {K} variables, {cores} processes each, min bin share {MIN_SHARE}")
    print(f"{'':16s}{'seconds':>9s}{'x faster':>10s}{'peak MB':>9s}{'mean IV':>9s}{'bins':>6s}")
    for name in runs:
        t, mem, result = measured[name]
        count = np.mean([len(result[v]) + (name == "BinningProcess") for v in names])
        print(f"{name:16s}{t:9.2f}{t_peer / t:10.2f}{mem:9.0f}{iv[name].mean():9.4f}{count:6.1f}")
    informative = iv.loc[["v00", "v01", "v02", "v03", "v04", "v05"]]
    print("IV of the six variables that drive the event:")
    print(informative.round(4).to_string())

    # One variable, serially, against the plain numpy pass over it.
    from benchutil import best_time

    x = X["v00"]
    t_numpy = best_time(lambda: numpy_pass(x, y), repeats=5)
    print(f"one variable ({x.name}, {x.nunique():,} distinct values), ns per row:")
    print(f"  numpy pass (factorize, 2 bincounts) {t_numpy / n * 1e9:7.1f}")
    for mode in ("N", "L", "A"):
        t = best_time(lambda: _x1OptBin(x, y, train_name="train", mono=mode, distr_min=MIN_SHARE), repeats=3)
        print(f"  _x1OptBin mode {mode}                 {t / n * 1e9:7.1f}   {t / t_numpy:5.1f} x the numpy pass")


if __name__ == "__main__":
    import sys

    main(sys.argv[1:])
