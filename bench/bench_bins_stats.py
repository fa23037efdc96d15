"""get_bins_stats against plain pandas on a million rows of twenty variables.

Every variable holds some missing values and some -999 special values; its
bins are fixed beforehand (freq_cut on the column, -999 as a special set).
The peer does the same statistics with pandas: pd.cut at the same edges,
-999 and the missing values as bins of their own, groupby sums of the weight
and the event weight, then Distribution, Event rate, WOE and IV. Both run the
same number of times, in turns; times are the best of those runs; both IVs are
printed side by side.
"""


import numpy as np
import pandas as pd

from velka.Bins import get_bins_stats
from velka.Cutter import freq_cut

from benchutil import cores_note, interleaved

N = 1_000_000
K = 20


def make_data(seed=0):
    rng = np.random.default_rng(seed)
    cols = {}
    for j in range(K):
        x = np.round(rng.lognormal(3 + j % 5, 0.6, N), 2) if j % 2 else np.round(rng.normal(50, 10 + j, N), 1)
        x[rng.random(N) < 0.04] = -999
        x[rng.random(N) < 0.03] = np.nan
        cols[f"v{j:02d}"] = x
    X = pd.DataFrame(cols)
    score = (X["v00"].fillna(50) - 50) / 20 + (np.log(X["v01"].clip(lower=1).fillna(50)) - 4)
    y = pd.Series((rng.random(N) < 1 / (1 + np.exp(2 - score.to_numpy()))).astype(int))
    weight = pd.Series(rng.integers(1, 4, N).astype(float))
    bins = {c: freq_cut(X[c], 0.1, 0.05, spec_value=["{-999}"]) for c in X.columns}
    # Widen the outer bounds to the data and add "{None}" once, so that both
    # sides cut at the same edges in the timed runs.
    get_bins_stats(X, None, bins, sync_bins=True)
    return X, y, weight, bins


def edges_of(labels):
    intervals = [b for b in labels if b.startswith("[")]
    lows = [float(b[1:b.index(",")]) for b in intervals]
    top = float(intervals[-1][intervals[-1].index(",") + 1:-1])
    return np.array(lows + [np.nextafter(top, np.inf)])  # the last bin is closed


def pandas_stats(X, y, weight, bins):
    out = {}
    event_w = weight * y
    all_cnt, all_event = weight.sum(), event_w.sum()
    all_unevent = all_cnt - all_event
    for name, labels in bins.items():
        x = X[name]
        edges = edges_of(labels)
        code = pd.cut(x, edges, right=False, labels=False)
        code = code.mask(x == -999, len(edges) - 1).fillna(len(edges)).astype(int)
        g = pd.DataFrame({"code": code, "w": weight, "e": event_w}).groupby("code").sum()
        q, e = g["w"], g["e"]
        u = q - e
        table = pd.DataFrame({"Quantity": q, "Distribution": np.around(q / all_cnt, 4), "Unevent": u, "Event": e,
                              "Event rate": np.around(e / q.replace(0, 0.0001), 4)})
        pe = e.replace(0, 0.001) / all_event
        pu = u.replace(0, 0.001) / all_unevent
        woe = np.log(pe / pu)
        table["woe"] = np.around(woe, 4)
        bin_iv = (pe - pu) * woe
        table["IV"] = np.around(bin_iv[np.isfinite(bin_iv)].sum(), 4)
        out[name] = table
    return out




def main():
    X, y, weight, bins = make_data()
    times = interleaved({"ours": lambda: get_bins_stats(X, y, bins, weight, False),
                         "peer": lambda: pandas_stats(X, y, weight, bins)})
    ours, peer = times["ours"].best, times["peer"].best

    a = get_bins_stats(X, y, bins, weight, False)
    b = pandas_stats(X, y, weight, bins)
    iv_ours = np.array([a[c]["IV"].iloc[0] for c in X.columns])
    iv_peer = np.array([b[c]["IV"].iloc[0] for c in X.columns])
    agree = all(np.array_equal(a[c]["woe"].to_numpy(), b[c]["woe"].to_numpy()) for c in X.columns)

    print(f"{'rows':>9} {'vars':>5} {'get_bins_stats s':>17} {'pandas s':>9} {'ratio':>7}  woe agree")
    print(f"{N:>9} {K:>5} {ours:>17.4f} {peer:>9.4f} {peer / ours:>6.2f}x  {agree}  ({cores_note()})")
    print("IV  ours:", " ".join(f"{v:.4f}" for v in iv_ours[:6]), "...")
    print("IV  peer:", " ".join(f"{v:.4f}" for v in iv_peer[:6]), "...")


if __name__ == "__main__":
    main()
