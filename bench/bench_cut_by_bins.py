"""cut_by_bins against pandas.cut on one float series of a million values.

The series holds some -999 special values and some missing values. Both
cut at the same ten interval edges (deciles of the ordinary values);
cut_by_bins also sends -999 to its special bin and the missing values to
"{None}", which pandas.cut leaves missing. Both run five times, in turns;
times are the best of those runs; freeing a result is not timed.
"""


import numpy as np
import pandas as pd

from velka.Cutter import cut_by_bins

from benchutil import cores_note, interleaved

N = 1_000_000


def make_data(seed=0):
    rng = np.random.default_rng(seed)
    x = np.round(rng.lognormal(8, 1, N), 2)
    x[rng.random(N) < 0.05] = -999
    x[rng.random(N) < 0.03] = np.nan
    s = pd.Series(x, name="income")
    ordinary = s[(s != -999) & s.notna()]
    edges = np.unique(np.quantile(ordinary, np.linspace(0, 1, 11), method="nearest"))
    texts = [repr(float(e)) for e in edges]
    bins = [f"[{a},{b})" for a, b in zip(texts[:-2], texts[1:-1])] + [f"[{texts[-2]},{texts[-1]}]", "{-999}"]
    return s, edges, bins




def main():
    s, edges, bins = make_data()
    times = interleaved({"ours": lambda: cut_by_bins(s, bins), "peer": lambda: pd.cut(s, edges, right=False)}, 5)
    ours, peer = times["ours"].best, times["peer"].best

    # Same edges, same answers where both give one (pandas leaves the top value open).
    labels, _, result = cut_by_bins(s, bins)
    codes = pd.cut(s, edges, right=False).cat.codes
    inside = codes >= 0
    ours_codes = labels[inside].map({b: k for k, b in enumerate(result)})
    agree = bool((ours_codes == codes[inside]).all())

    print(f"{'values':>9} {'bins':>5} {'cut_by_bins s':>14} {'pandas.cut s':>13} {'ratio':>7}  agree")
    print(f"{len(s):>9} {len(bins):>5} {ours:>14.4f} {peer:>13.4f} {peer / ours:>6.2f}x  {agree}  ({cores_note()})")


if __name__ == "__main__":
    main()
