"""freq_cut against pandas.qcut on the same 1,000,000-value series.

Both cut into ten parts; freq_cut with a minimal bin share of 0.05. Printed:
the time of each, the ratio, and each method's total squared deviation of
bin shares from the target share 0.1 (smaller is closer to equal parts).
Incomes rounded to whole numbers have many ties, where quantile edges fall
inside runs of equal values. Both run three times, in turns; times are the
best of those runs.
"""

import numpy as np
import pandas as pd

from velka.Cutter import freq_cut

from benchutil import cores_note, interleaved


def label_edges(labels):
    """Lower bounds of the ascending interval labels, and the closing upper bound."""
    bounds = [lab[1:-1].split(",") for lab in labels if lab.startswith("[")]
    return [float(a) for a, _ in bounds] + [float(bounds[-1][1])]


def deviation(counts, total, target):
    shares = np.asarray(counts, dtype=float) / total
    return float(((shares - target) ** 2).sum())


def main():
    rng = np.random.default_rng(7)
    n = 1_000_000
    cases = {
        "float incomes (2 decimals)": pd.Series(np.round(3500 * rng.lognormal(0, 0.6, n), 2), name="income"),
        "whole-number incomes": pd.Series(np.round(3500 * rng.lognormal(0, 0.6, n)), name="income"),
        "small integer counts": pd.Series(rng.poisson(3.0, n), name="count"),
    }
    print(f"{'series':<28} {'velka s':>8} {'qcut s':>8} {'ratio':>7} {'velka dev':>10} {'qcut dev':>10} {'bins':>9}")
    for name, x in cases.items():
        times = interleaved({"ours": lambda: freq_cut(x, 10, 0.05), "qcut": lambda: pd.qcut(x, 10, duplicates="drop")})
        t_ours, t_qcut = times["ours"].best, times["qcut"].best
        labels, q = freq_cut(x, 10, 0.05), pd.qcut(x, 10, duplicates="drop")

        edges = label_edges(labels)
        pos = np.searchsorted(edges[1:-1], x.to_numpy(), side="right")
        ours_dev = deviation(np.bincount(pos, minlength=len(edges) - 1), n, 0.1)
        qcut_dev = deviation(q.value_counts(sort=False).to_numpy(), n, 0.1)
        print(f"{name:<28} {t_ours:>8.3f} {t_qcut:>8.3f} {t_qcut / t_ours:>6.2f}x "
              f"{ours_dev:>10.3e} {qcut_dev:>10.3e} {len(edges) - 1:>4}/{len(q.cat.categories):<4}")
    print(f"ratio = qcut time / velka time (above 1: velka faster); bins = velka/qcut ({cores_note()})")


if __name__ == "__main__":
    main()
