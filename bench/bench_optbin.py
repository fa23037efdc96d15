"""OptBin_mp against optbinning on the same data, in one run: 200,000 and
1,000,000 rows of 30 variables, modes "N", "L" and "A".

The data: 28 numeric variables (normal, log-normal and integer-valued; some
with the special value -999, some with missing values), a many-valued float
(about as many distinct values as rows, with missing values) and a text
categorical (16 categories, with missing values).

Contenders, each with the same number of worker processes:
- OptBin_mp;
- optbinning's OptimalBinning, one variable per task in a process pool of the
  same size. Its workers are forked with the data as ours are (a task carries
  the variable's name, nothing is pickled to them), their numeric libraries
  use one thread each as ours do, and the costliest variables go first, as
  ours do;
- optbinning's BinningProcess with n_jobs of the same size (its own joblib
  pool, shut down at the end of each call as our pool is);
- the serial OptBin, for the gain of the pool.

Settings are equal where the libraries share an idea: every bin holds at least
5% of the rows (min_bin_size), neighbouring bins differ by an event rate of
at least 0.001 (min_event_rate_diff), -999 is a special value of the same
variables, missing values get their own bin, the text column is categorical.
Mode "N" searches without a trend on both sides. In modes "L" and "A" the peer
is handed, per variable, the trend our search used (ascending or descending
for a line, peak or valley for a U, none where we had none), chosen before the
timing: it is spared the choice we pay for.

Every contender runs the same number of times, in turns; the ratios are of
median times. Memory is the peak PSS summed over the bench process and all its
descendants (pool workers included) during a contender's runs, sampled by a
process of its own (a sampling thread in the bench process would take the
interpreter lock from the contenders' parent process), so processes
and threads are charged alike; "added" is that peak less the PSS just before
the run, which leaves out what the bench itself holds. The information value of every contender's
bins is computed by one formula from the event and non-event counts of its
bins on the training data.

Contenders from optbinning: "OptimalBinning pool" pre-bins at quantiles
(prebinning_method="quantile", 20 pre-bins of at least 5%), the same kind of
candidates as ours, so the two searches choose among alike cut points; it is
also what BinningProcess runs here. "OptimalBinning tree" is optbinning's
default, a decision tree's pre-bins, which see the target: dearer, and at
200,000 rows it finds slightly more information value.

Last run (8 cores, load 7.7 at 200,000 rows and 8.2 at 1,000,000, most of it the bench's own
processes; 8 workers; 3 runs), OptBin_mp seconds, and x faster
than optbinning per variable in a pool with quantile pre-bins / with tree
pre-bins / BinningProcess / serial OptBin; mean IV ours, quantile peer, tree peer:
200,000 rows:
  N 0.38 s  3.57x / 6.69x /  8.89x / 1.88x   IV 0.0475, 0.0464, 0.0479
  L 0.40 s  4.62x / 7.04x / 11.74x / 1.73x   IV 0.0450, 0.0441, 0.0451
  A 0.46 s  3.60x / 5.34x / 10.43x / 2.31x   IV 0.0450, 0.0441, 0.0451
  mode A / mode N 1.21; the machine's ceiling for memory-bound work at 8
  processes 1.79x
1,000,000 rows:
  N 0.81 s  3.39x / 13.54x / 5.32x / 2.49x   IV 0.0469, 0.0460, 0.0466
  L 0.77 s  3.83x / 14.97x / 7.01x / 2.66x   IV 0.0446, 0.0438, 0.0443
  A 0.95 s  3.06x / 12.18x / 5.43x / 3.08x   IV 0.0446, 0.0436, 0.0443
  mode A / mode N 1.17; ceiling 2.04x
Runs minutes apart differ by 10-15% in either direction on this machine.
Where the time goes at 1,000,000 rows: the first task starts about 0.12 s
into the call (forking 8 copies of a process that holds the data costs about
8 ms each); the tasks end close together: a variable takes about 1.7 times its
serial time with all eight workers busy (in mode N 3.7 s of work in the pool
against 2.2 s serially); the costliest are the text column (about 0.25 s
alone) and, in mode A, the many-valued float, whose two trend fits pass over
nearly a million rows each Newton step. At 200,000 rows the two floats of
about 90,000 distinct values (3,100 once rounded) end last: their search runs
over some 1,100 candidate cut points. There a worker's first task costs 40-80 ms
more processor time than the same variable run later: 4,000-9,000 page faults,
the worker's first writes to the heap it shares with the parent and to fresh
memory, which every new pool pays again.
Peak PSS of the process tree 0.5-0.7 GiB at 200,000 rows for every contender;
at 1,000,000 rows ours 1.5-1.8 GiB, the pools of the peer 1.5-1.9 GiB,
BinningProcess 1.0-1.5 GiB.
The ceiling line: 8 processes each streaming a column through compare, mask,
sum and copy get 1.8-2.8x the work of one done in the same time on this
machine, by its load; the pool's gain over the serial run is bounded by how
much of a variable's work streams its rows from memory rather than computes.
"""

import argparse
import multiprocessing
import sys
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pandas as pd

from velka.Bins import OptBin, OptBin_mp, _x1Bin, _x1MonoSuggest, get_bins_stats
from velka.Category import cate_to_num

from benchutil import PSSMonitor, cores_note, core_count, interleaved

SIZES = (200_000, 1_000_000)
K = 30
MIN_SHARE = 0.05
RATE_GAIN = 0.001
SPECIAL = -999.0
TEXT = "text"
MANY = "many"
MODES = ("N", "L", "A")
# The peer's candidate cut points: at quantiles, as ours are at every 5% of the
# rows, so both searches choose among the same kind of candidates. Its default
# (a decision tree's pre-bins, which see the target) runs beside for reference.
QUANTILE, TREE = "quantile", "cart"
PREBINS = 20


def make_data(n, seed=0):
    rng = np.random.default_rng(seed)
    cols = {}
    for j in range(K - 2):
        kind = j % 3
        if kind == 0:
            x = np.round(rng.normal(50, 10 + j, n), 1)
        elif kind == 1:
            x = np.round(rng.lognormal(3 + j % 4, 0.7, n), 2)
        else:
            x = rng.integers(0, 40 + j, n).astype(float)
        if j % 4 == 1:
            x[rng.random(n) < 0.04] = SPECIAL
        if j % 5 == 2:
            x[rng.random(n) < 0.06] = np.nan
        cols[f"v{j:02d}"] = x
    many = rng.normal(0, 1, n).round(6)
    many[rng.random(n) < 0.03] = np.nan
    cols[MANY] = many
    letters = np.array(list("ABCDEFGHIJKLMNOP"))
    share = np.linspace(1, 3, len(letters))
    text = rng.choice(letters, n, p=share / share.sum()).astype(object)
    text[rng.random(n) < 0.05] = np.nan
    cols[TEXT] = text
    X = pd.DataFrame(cols)
    numeric = X.drop(columns=TEXT).replace(SPECIAL, np.nan)
    z = ((numeric - numeric.mean()) / numeric.std()).fillna(0)
    effect = pd.Series(text).map({c: (k - 8) / 8 for k, c in enumerate(letters)}).fillna(0).to_numpy()
    # Rising, falling, U-shaped and flat relations to the event.
    score = (z["v00"] - 0.8 * z["v01"] + 0.5 * z["v02"] ** 2 + 0.6 * z["v03"] - 0.4 * z["v04"]
             + 0.3 * z["v05"] + 0.5 * z[MANY] + 0.7 * effect)
    y = pd.Series((rng.random(n) < 1 / (1 + np.exp(2.2 - score.to_numpy()))).astype(int))
    return X, y


def has_special(v):
    return v.startswith("v") and int(v[1:]) % 4 == 1


def our_specials(names):
    return {v: ["{-999}"] for v in names if has_special(v)}


def our_settings(X, mode):
    return dict(train_name="train", default_mono=mode, default_distr_min=MIN_SHARE,
                default_rate_gain_min=RATE_GAIN, spec_value=our_specials(X.columns),
                unorder_cate_vars={TEXT: None})


# --- the trend our search used, handed to the peer ------------------------------

def our_trend(X, y, v, mode):
    """optbinning's monotonic_trend for the shape our search of v used in mode L or A."""
    x = X[v]
    spec = ["{-999}"] if has_special(v) else []
    suggestion = None
    if mode == "A":
        suggestion = _x1MonoSuggest(x, y, None, "train", spec, v == TEXT, False, "M", None)
    if v == TEXT:
        x = cate_to_num(x, is_order=False, spec_value=spec, y=y)[0]
    search = _x1Bin(x, y, mono=mode, sgst_mono=suggestion, distr_min=MIN_SHARE, rate_gain_min=RATE_GAIN,
                    spec_value=spec)
    shape = search.mono if isinstance(search.mono, str) else ""
    if shape.startswith("L"):
        return {1: "ascending", -1: "descending"}.get(int(np.sign(search.gradient)))
    if shape.startswith("U"):
        return {1: "valley", -1: "peak"}.get(int(np.sign(search.a_derict)))
    return None


# --- optbinning, per variable in a process pool ---------------------------------

_PEER = {}


def _peer_worker_start():
    from threadpoolctl import threadpool_limits

    _PEER["limits"] = threadpool_limits(1)


def _peer_params(v, trend, prebinning=QUANTILE):
    return dict(dtype="categorical" if v == TEXT else "numerical", min_bin_size=MIN_SHARE,
                min_event_rate_diff=RATE_GAIN, monotonic_trend=trend,
                special_codes=[SPECIAL] if has_special(v) else None,
                prebinning_method=prebinning, max_n_prebins=PREBINS, min_prebin_size=MIN_SHARE)


def _peer_fit(v, prebinning):
    from optbinning import OptimalBinning

    X, y, trends = _PEER["X"], _PEER["y"], _PEER["trends"]
    fitted = OptimalBinning(name=v, **_peer_params(v, trends.get(v), prebinning)).fit(X[v].to_numpy(), y.to_numpy())
    return peer_counts(fitted)


def peer_counts(fitted):
    table = fitted.binning_table.build().drop(index="Totals")
    return table["Event"].to_numpy(float), table["Non-event"].to_numpy(float)


def costliest_first(X):
    stride = max(1, len(X) // 20_000)
    cost = {v: X[v].iloc[::stride].nunique() for v in X.columns}
    return sorted(X.columns, key=lambda v: -cost[v])


def peer_pool(workers, order, prebinning=QUANTILE):
    def run():
        ctx = multiprocessing.get_context("fork")
        with ProcessPoolExecutor(workers, mp_context=ctx, initializer=_peer_worker_start) as pool:
            futures = {v: pool.submit(_peer_fit, v, prebinning) for v in order}
            return {v: futures[v].result() for v in _PEER["X"].columns}
    return run


def binning_process(X, y, workers, trends):
    def run():
        from joblib.externals.loky import get_reusable_executor
        from optbinning import BinningProcess

        names = list(X.columns)
        params = {v: {k: p for k, p in _peer_params(v, trends.get(v)).items() if k not in ("dtype", "special_codes")}
                  for v in names}
        process = BinningProcess(names, categorical_variables=[TEXT], special_codes=[SPECIAL], n_jobs=workers,
                                 binning_fit_params=params)
        process.fit(X, y)
        get_reusable_executor().shutdown(wait=True)
        return {v: peer_counts(process.get_binned_variable(v)) for v in names}
    return run


# --- information value, one formula for all ------------------------------------

def iv_of_counts(event, unevent):
    e = np.where(event == 0, 0.001, event)
    u = np.where(unevent == 0, 0.001, unevent)
    pe, pu = e / event.sum(), u / unevent.sum()
    return float(((pe - pu) * np.log(pe / pu)).sum())


def our_counts(X, y, bins):
    stats = get_bins_stats(X, y, bins)
    return {v: (stats[v]["Event"].to_numpy(float), stats[v]["Unevent"].to_numpy(float)) for v in bins}


def mean_iv(counts):
    return float(np.mean([iv_of_counts(*counts[v]) for v in counts]))


def bin_count(counts):
    return float(np.mean([int(((e + u) > 0).sum()) for e, u in counts.values()]))


def before(memory, start):
    """The process tree's PSS in the last sample before a run started."""
    taken = [b for t, b in memory.samples if t <= start]
    return taken[-1] if taken else 0


# --- one size --------------------------------------------------------------------

def run_size(n, workers, repeats):
    X, y = make_data(n)
    names = list(X.columns)
    trends = {mode: {v: our_trend(X, y, v, mode) for v in names} for mode in ("L", "A")}
    trends["N"] = {}
    _PEER.update(X=X, y=y)

    contenders = {}
    for mode in MODES:
        settings = our_settings(X, mode)
        contenders[f"{mode} OptBin_mp"] = (lambda s=settings: OptBin_mp(X, y, cores=workers, **s))
        contenders[f"{mode} OptimalBinning pool"] = peer_pool(workers, costliest_first(X))
        contenders[f"{mode} OptimalBinning tree"] = peer_pool(workers, costliest_first(X), TREE)
        contenders[f"{mode} BinningProcess"] = binning_process(X, y, workers, trends[mode])
        contenders[f"{mode} OptBin serial"] = (lambda s=settings: OptBin(X, y, **s))

    # The peer's pool reads the trend of the running mode from what its workers inherit.
    def with_trends(mode, fn):
        def run():
            _PEER["trends"] = trends[mode]
            return fn()
        return run

    contenders = {name: with_trends(name.split()[0], fn) for name, fn in contenders.items()}
    spans, kept = {}, {}
    with PSSMonitor(interval=0.05) as memory:
        time.sleep(0.2)  # a sample before the first run
        times = interleaved(contenders, repeats=repeats, spans=spans, keep=kept)

    print(f"\n{n:,} rows x {K} variables; {workers} worker processes for every pooled contender; {cores_note()}")
    print(f"{repeats} interleaved runs each; median seconds; PSS of the bench process and all its workers: the "
          f"peak, and its rise over the run's start")
    print(f"{'':4s}{'contender':22s}{'seconds':>9s}{'OptBin_mp x faster':>20s}{'peak PSS MiB':>14s}"
          f"{'added MiB':>11s}{'mean IV':>9s}{'bins':>6s}")
    summary = {}
    for mode in MODES:
        ours = times[f"{mode} OptBin_mp"].median
        summary[mode] = ours
        for who in ("OptBin_mp", "OptimalBinning pool", "OptimalBinning tree", "BinningProcess", "OptBin serial"):
            name = f"{mode} {who}"
            result = kept[name]
            counts = our_counts(X, y, result) if who.startswith("OptBin") else result
            peak = max(memory.peak(a, b) for a, b in spans[name]) / 2**20
            added = max(memory.peak(a, b) - before(memory, a) for a, b in spans[name]) / 2**20
            t = times[name].median
            gain = "" if who == "OptBin_mp" else f"{t / ours:.2f}"
            print(f"{mode:4s}{who:22s}{t:9.2f}{gain:>20s}{peak:14,.0f}{added:11,.0f}{mean_iv(counts):9.4f}"
                  f"{bin_count(counts):6.1f}")
    print(f"mode A / mode N time of OptBin_mp: {summary['A'] / summary['N']:.2f}")
    for mode in MODES:
        serial = times[f"{mode} OptBin serial"].median
        print(f"mode {mode}: OptBin_mp with {workers} workers {serial / summary[mode]:.2f} x faster than serial OptBin")
    gain = memory_bound_gain(n, workers)
    print(f"the machine's ceiling for work that streams its columns from memory: {workers} processes each "
          f"passing over {n:,} rows finish {gain:.2f} x the work of one in the same time ({cores_note()})")
    return X, y


def _streaming_pass(n):
    """Passes over columns of n rows, as a binning makes them: compare, mask, sum, copy."""
    x = np.random.default_rng(1).random(n)
    t0 = time.perf_counter()
    for _ in range(10):
        keep = ~np.isnan(x) & (x != SPECIAL)
        (x[keep] * 1.5 + 2.0).sum()
    return time.perf_counter() - t0


def memory_bound_gain(n, workers, repeats=3):
    """How much more of a memory-bound job `workers` processes get done than one: the ceiling of a pool's
    gain over the serial run for work that is bound by memory, not by the processors."""
    ctx = multiprocessing.get_context("fork")
    gains = []
    for _ in range(repeats):
        one = _streaming_pass(n)
        with ctx.Pool(workers) as pool:
            each = pool.map(_streaming_pass, [n] * workers)
        gains.append(workers * one / float(np.mean(each)))
    return float(np.median(gains))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default=",".join(str(s) for s in SIZES), help="row counts, comma-separated")
    parser.add_argument("--workers", type=int, default=min(8, core_count()), help="processes of every pool")
    parser.add_argument("--repeats", type=int, default=3, help="runs of every contender")
    args = parser.parse_args([] if argv is None else argv)
    try:
        import optbinning  # noqa: F401
    except ImportError:
        print("optbinning is not installed (pip install '.[bench]'); skipping the binning comparison")
        return
    import warnings

    warnings.filterwarnings("ignore")
    for n in (int(s) for s in args.sizes.split(",")):
        run_size(n, args.workers, args.repeats)


if __name__ == "__main__":
    main(sys.argv[1:])
