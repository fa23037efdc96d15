"""split_cls against scikit-learn's train_test_split(stratify=y), test share 0.3, over 5 seeds.

Two tables: the example project's training set (20,000 credit-like rows from
examples/make_data.py; categories as integer codes, special and missing values
as they are, the id and weight columns left out) and scikit-learn's
load_breast_cancer (569 rows, 30 variables).

Every variable is cut once on the whole table into 10 equal-frequency bands
(freq_cut, the special values -999/-998/-997 and missing values as bands of their
own). For each split the bands' statistics are computed on the training and on
the test part with get_bins_stats, and two differences are kept per variable:
|IV(train) - IV(test)| of the 10-band IV, and the mean over bands of
|event rate(train) - event rate(test)|. The tables print these per variable,
averaged over the seeds, ours beside the peer's (smaller is better), then the
mean over variables and the time of one split. Each seed seeds both splits
and the process-wide `random` generator (our tie draws).
"""

import random
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd
from sklearn.datasets import load_breast_cancer
from sklearn.model_selection import train_test_split

from velka.Bins import get_bins_stats
from velka.Cutter import freq_cut
from velka.Glosso import glosso
from velka.Sampling import split_cls

from benchutil import cores_note

SEEDS = range(5)
TEST_SIZE = 0.3
SPEC = ["{-999}", "{-998}", "{-997}"]


def example_table():
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
    import make_data

    use, name, n, pop, first_id, outcome = make_data.FILES[0]
    df = make_data.applicants(np.random.default_rng([make_data.SEED, 0]), n, pop, first_id, outcome)
    df = df.drop(columns=["app_id", "weight"])
    for c in ("education", "region", "housing"):
        codes, _ = pd.factorize(df[c], sort=True)
        df[c] = codes  # missing: -1
    df["delinq_12m"] = df["delinq_12m"].astype(float)
    df["target"] = df["target"].astype(int)
    return df, "target"


def cancer_table():
    data = load_breast_cancer(as_frame=True)
    return data.frame, "target"


def band_edges(dat, y):
    variables = [c for c in dat.columns if c != y]
    bins = {c: freq_cut(dat[c], 0.1, 0.05, spec_value=[s for s in SPEC if (dat[c] == float(s[1:-1])).any()])
            for c in variables}
    get_bins_stats(dat[variables], None, bins, sync_bins=True)  # widened to the data, "{None}" added
    return variables, bins


def differences(train, test, y, variables, bins):
    """Per variable: |IV difference| and the mean |event-rate difference| over bands."""
    st_tr = get_bins_stats(train[variables], train[y], {c: list(b) for c, b in bins.items()})
    st_te = get_bins_stats(test[variables], test[y], {c: list(b) for c, b in bins.items()})
    rows = {}
    for c in variables:
        a = st_tr[c].set_index(glosso["Bins"])
        b = st_te[c].set_index(glosso["Bins"])
        both = a.index.intersection(b.index)
        rate = (a.loc[both, glosso["Event rate"]] - b.loc[both, glosso["Event rate"]]).abs().mean()
        rows[c] = (abs(a["IV"].sum() - b["IV"].sum()), rate)
    return pd.DataFrame(rows, index=["iv", "rate"]).T


def run(name, dat, y):
    variables, bins = band_edges(dat, y)
    sums = {"ours": 0, "peer": 0}
    times = {"ours": 0.0, "peer": 0.0}
    for seed in SEEDS:
        random.seed(seed)
        t0 = time.perf_counter()
        train, test = split_cls(dat, y=y, test_size=TEST_SIZE, random_state=seed)
        times["ours"] += time.perf_counter() - t0
        sums["ours"] = sums["ours"] + differences(train, test, y, variables, bins)

        t0 = time.perf_counter()
        train, test = train_test_split(dat, test_size=TEST_SIZE, stratify=dat[y], random_state=seed)
        times["peer"] += time.perf_counter() - t0
        sums["peer"] = sums["peer"] + differences(train, test, y, variables, bins)

    k = len(SEEDS)
    ours, peer = sums["ours"] / k, sums["peer"] / k
    table = pd.DataFrame({"IV diff ours": ours["iv"], "IV diff peer": peer["iv"],
                          "rate diff ours": ours["rate"], "rate diff peer": peer["rate"]})
    print(f"-- {name}: {len(dat):,} rows, {len(variables)} variables, mean of {k} seeds")
    with pd.option_context("display.float_format", "{:.4f}".format, "display.width", 120):
        print(table.to_string())
    mean = table.mean()
    print(f"{'mean over variables':<26} IV diff {mean['IV diff ours']:.4f} vs {mean['IV diff peer']:.4f} "
          f"(ours/peer {mean['IV diff ours'] / mean['IV diff peer']:.2f}); rate diff "
          f"{mean['rate diff ours']:.4f} vs {mean['rate diff peer']:.4f} "
          f"(ours/peer {mean['rate diff ours'] / mean['rate diff peer']:.2f})")
    print(f"{'variables where ours smaller':<26} IV {int((table['IV diff ours'] < table['IV diff peer']).sum())}"
          f"/{len(table)}, rate {int((table['rate diff ours'] < table['rate diff peer']).sum())}/{len(table)}")
    print(f"{'time of one split':<26} ours {times['ours'] / k:.3f} s, peer {times['peer'] / k:.4f} s "
          f"(ours/peer {times['ours'] / times['peer']:.0f}x; {cores_note()})")
    print()


def main():
    run("example training set", *example_table())
    run("load_breast_cancer", *cancer_table())
    print("diff = |train - test| of the 10-band IV, and the mean |train - test| event rate over the bands;"
          " smaller is better")


if __name__ == "__main__":
    main()
