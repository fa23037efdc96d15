"""trans_woe_value against plain pandas on a million rows of twenty numeric variables.

Bins come from freq_cut on a sample of each variable, so the full data reach
beyond the outer bounds and the transform widens them, as it does on a data
set other than the training set. The bins-statistics tables are made here
with pandas (pd.cut group sums of a target), not by velka. The peer maps
every column the usual pandas way: pd.cut at the same edges (outer edges open
to infinity), then map from bin to WOE. A second, leaner peer takes the WOE by
pd.cut's integer codes with numpy. All three run three times, in turns; times
are the best of those runs.
"""


import numpy as np
import pandas as pd

from velka.Bins import trans_woe_value
from velka.Cutter import freq_cut
from velka.Glosso import glosso

from benchutil import cores_note, interleaved

N = 1_000_000
K = 20
SAMPLE = 20_000


def make_data(seed=0):
    rng = np.random.default_rng(seed)
    columns = {}
    for j in range(K):
        kind = j % 4
        if kind == 0:
            v = rng.lognormal(8, 1, N).round(2)
        elif kind == 1:
            v = rng.normal(0, 1, N).round(3)
        elif kind == 2:
            v = rng.integers(0, 120, N).astype(float)
        else:
            v = rng.gamma(2.0, 3.0, N).round(1)
        columns[f"x{j:02d}"] = v
    X = pd.DataFrame(columns)
    score = sum((X[c] - X[c].mean()) / X[c].std() for c in X.columns[:6])
    y = (rng.random(N) < 1 / (1 + np.exp(2.5 - 0.4 * score))).astype(int)
    return X, pd.Series(y)


def edges_of(bins):
    """Interior cut points of an ascending interval list; the outer edges open to infinity."""
    inner = [float(b[1:].split(",")[0]) for b in bins[1:]]
    return np.array([-np.inf, *inner, np.inf])


def table_by_hand(x, y, bins, edges):
    codes = pd.cut(x, edges, right=False, labels=False)
    grouped = pd.DataFrame({"code": codes, "y": y}).groupby("code")["y"].agg(["size", "sum"])
    quantity = grouped["size"].to_numpy(float)
    event = grouped["sum"].to_numpy(float)
    unevent = quantity - event
    all_event, all_unevent = event.sum(), unevent.sum()
    woe = np.log(np.maximum(event, 0.001) / all_event / (np.maximum(unevent, 0.001) / all_unevent)).round(4)
    return pd.DataFrame(
        {
            glosso["Bins"]: [bins[int(c)] for c in grouped.index],
            glosso["Quantity"]: quantity,
            glosso["Distribution"]: (quantity / len(x)).round(4),
            glosso["Unevent"]: unevent,
            glosso["Event"]: event,
            glosso["Event rate"]: (event / quantity).round(4),
            "woe": woe,
        },
        index=range(1, len(grouped) + 1),
    )




def main():
    X, y = make_data()
    stats, edges = {}, {}
    for c in X.columns:
        bins = freq_cut(X[c].sample(SAMPLE, random_state=1), 10, 0.02)
        edges[c] = edges_of(bins)
        stats[c] = table_by_hand(X[c], y, bins, edges[c])

    def pandas_cut_map():
        out = {}
        for c in X.columns:
            woe = pd.Series(stats[c]["woe"].to_numpy(), index=range(len(stats[c])))
            out[c] = pd.cut(X[c], edges[c], right=False, labels=False).map(woe)
        return pd.DataFrame(out)

    def pandas_cut_take():
        return pd.DataFrame(
            {c: stats[c]["woe"].to_numpy()[pd.cut(X[c], edges[c], right=False, labels=False)] for c in X.columns},
            index=X.index,
        )

    times = interleaved({"ours": lambda: trans_woe_value(X, stats, sync_bins=False), "map": pandas_cut_map,
                         "take": pandas_cut_take})
    ours, peer_map, peer_take = times["ours"].best, times["map"].best, times["take"].best

    result = trans_woe_value(X, stats, sync_bins=False)
    agree = bool(np.array_equal(result.to_numpy(), pandas_cut_map().to_numpy()))
    print(f"{'rows':>9} {'vars':>4} {'trans_woe_value s':>18} {'pd.cut+map s':>13} {'ratio':>7}"
          f" {'pd.cut+take s':>14} {'ratio':>7}  agree")
    print(f"{N:>9} {K:>4} {ours:>18.4f} {peer_map:>13.4f} {peer_map / ours:>6.2f}x"
          f" {peer_take:>14.4f} {peer_take / ours:>6.2f}x  {agree}  ({cores_note()})")


if __name__ == "__main__":
    main()
