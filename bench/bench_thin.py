"""The candidate thinning (`_x1Bin.shrink`) of one many-valued variable of
1,000,000 rows: ours, which grows the tree from the per-value sums, against
the same thinning with scikit-learn's tree fitted on every shuffled row.

Both read the same search object (the variable without its special value,
the target and whole-number weights) and snap the tree's splits to the same
candidate list. With whole-number weights the two trees are the same tree, so
the lists must be equal; the run says whether they are. Both run twice, in
turns; times are the best of those runs, for the leaf limits of the first and
of a late thinning.
"""

import numpy as np
import pandas as pd

from velka.Bins import _x1Bin, trancate_by_distr

from benchutil import cores_note, interleaved

N = 1_000_000
MIN_SHARE = 0.05


def make_search_object(seed=0):
    """A search object holding what the thinning reads, without running a search."""
    rng = np.random.default_rng(seed)
    x = pd.Series(rng.lognormal(8, 1, N).round(1), name="income")
    x[rng.random(N) < 0.03] = -999.0
    rate = 0.15 + 0.1 * np.sin(np.log(x.clip(lower=1.0)) * 2.0)
    y = pd.Series((rng.random(N) < rate).astype(int))
    obj = _x1Bin(None, None, cust_bin=[])
    obj.x_ava = x[x != -999.0]
    obj.y = y
    obj.weight = pd.Series(rng.integers(1, 4, N).astype(float), name="__weight")
    obj.distr_min = MIN_SHARE
    share = obj.x_ava.value_counts(normalize=True).sort_index()
    return obj, list(trancate_by_distr(share, 0.0005))


def row_wise(obj, candidates, leaves):
    """The thinning with scikit-learn's tree on every shuffled row, snapped alike."""
    from sklearn.tree import DecisionTreeClassifier
    from sklearn.tree._tree import TREE_UNDEFINED

    tree = DecisionTreeClassifier(max_leaf_nodes=leaves, criterion="entropy", min_samples_leaf=obj.distr_min,
                                  random_state=0)
    shuffled = obj.x_ava.sample(frac=1)
    rows = shuffled.index
    tree.fit(shuffled.to_frame(), obj.y.loc[rows], sample_weight=obj.weight.loc[rows])
    t = tree.tree_.threshold
    ordered = sorted(candidates)
    return [next((c for c in ordered if c >= s), ordered[-1]) for s in sorted(t[t != TREE_UNDEFINED])]


def main(argv=None):
    obj, candidates = make_search_object()
    print(f"{len(obj.x_ava):,} rows, {obj.x_ava.nunique():,} distinct values, {len(candidates):,} candidates, "
          f"leaf share {MIN_SHARE} ({cores_note()})")
    print(f"{'leaves':>6s}{'ours s':>9s}{'row-wise s':>12s}{'x faster':>10s}  same splits")
    for leaves in (16, 4):
        same = obj.shrink(candidates, leaves) == row_wise(obj, candidates, leaves)
        times = interleaved({"ours": lambda: obj.shrink(candidates, leaves),
                             "rows": lambda: row_wise(obj, candidates, leaves)}, repeats=2)
        t_ours, t_rows = times["ours"].best, times["rows"].best
        print(f"{leaves:6d}{t_ours:9.3f}{t_rows:12.3f}{t_rows / t_ours:10.1f}  {same}")


if __name__ == "__main__":
    import sys

    main(sys.argv[1:])
