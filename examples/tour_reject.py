"""A tour of reject inference, the workflow's step 11.

    python examples/tour_reject.py       (after examples/run_example.py has run steps 1 to 10)

The model of steps 1 to 10 has seen the accepted applicants only. Step 11
adds every rejected applicant twice, as an event and as a non-event weighted
by the model's event probability, bins and fits again on that synthetic set,
and repeats until two rounds in a row bring the model no closer to the best
one; the closest round is kept. The tour refits steps 7 to 10 on the binning
the maintenance tour left, runs step 11 (each round prints how far its model
moved), shows the reject-inference card beside the original one, then reloads
step 11 in a fresh process and checks that it gives back the same results,
card and scores included.
"""

from __future__ import annotations

import hashlib
import os
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

from reload_check import check_reload

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
INST_FILE = "examples/card.ini"  # its paths are relative to the repository root


def digest(rej) -> str:
    """A fingerprint of the saved reject-inference results, equal when the results are."""
    h = hashlib.sha256()
    syn = rej.datas["rejData"]["__synData"]
    h.update(pd.util.hash_pandas_object(syn).to_numpy().tobytes())
    h.update(pd.util.hash_pandas_object(rej.woes["rejData"]["__synData"]).to_numpy().tobytes())
    h.update(repr(rej.train_optbins).encode())
    h.update(repr(list(rej.clf.coef_.items())).encode())
    h.update(repr(sorted(rej.filtered_cols.items())).encode())
    for use, sets in rej.optbins_stat.items():
        for name, stats in sets.items():
            for var, table in stats.items():
                h.update(f"{use}{name}{var}{table.to_csv()}".encode())
    for var, table in rej.card.items():
        h.update(f"{var}{table.to_csv()}".encode())
    for key, (_, score, _) in rej.preds.items():
        h.update(key.encode())
        h.update(pd.util.hash_pandas_object(score).to_numpy().tobytes())
    return h.hexdigest()[:16]


def card_text(card, var) -> list[str]:
    from velka.Bins import repList

    if var not in card:
        return ["(not in the model)"]
    table = card[var]
    return [f"{str(repList(b)):<28} {p:>5g}" for b, p in zip(table["Bins"], table["Points"], strict=True)]


def show_cards(flow) -> None:
    original, rejected = flow.card, flow.dorvin.card
    print("\nThe cards: original (accepted applicants) | reject inference (accepted and rejected)")
    for var in list(original) + [v for v in rejected if v not in original]:
        left, right = card_text(original, var), card_text(rejected, var)
        print(f"  {var}")
        for k in range(max(len(left), len(right))):
            a = left[k] if k < len(left) else ""
            b = right[k] if k < len(right) else ""
            print(f"    {a:<36} |  {b}")


def show_scores(flow) -> None:
    """The event rate the two cards' lowest-scoring fifth of the accepted test set has."""
    from velka.Tessary import get_X_score

    test = flow.datas["modelData"]["test"]
    X = test.drop(columns=[c for c in flow.not_X_cols if c in test.columns])
    for title, card in (("original", flow.card), ("reject inference", flow.dorvin.card)):
        score = get_X_score(card, X)[1]
        low = score <= score.quantile(0.2)
        print(f"  {title:<17} event rate of the lowest-scoring fifth of 'test': {test['target'][low].mean():.1%}, "
              f"of the rest: {test['target'][~low].mean():.1%}")


def run() -> str:
    from velka.Tessary import CardFlow

    flow = CardFlow(INST_FILE)
    started = time.perf_counter()
    np.random.seed(2026)  # the synthetic set is shuffled with numpy's global generator: the same tour every run
    flow.start(start_step=7, end_step=11)  # steps 1 to 6 reload; 7 to 10 refit; 11 runs
    rej = flow.dorvin
    print(f"\nSteps 7 to 11 computed in {time.perf_counter() - started:.1f} s. The synthetic training set: "
          f"{len(rej.datas['rejData']['__synData']):,} rows (accepted, then the rejected twice).")
    print(f"Model variables: original {list(flow.clf.coef_.index)}\n"
          f"                 reject inference {list(rej.clf.coef_.index)}")
    show_cards(flow)
    print()
    show_scores(flow)
    print(f"\nReject-inference report: {rej.work_space}/Rej_{rej.model_name}_Report.xlsx")
    return digest(rej)


def reload() -> None:
    from velka.Tessary import CardFlow

    flow = CardFlow(INST_FILE)
    flow.start(load_step=11)
    rej = flow.dorvin
    print(f"  model variables {list(rej.clf.coef_.index)}; restored: the card of {len(rej.card)} variables and "
          f"the scores of {len(rej.preds)} data sets")
    print(f"results digest {digest(rej)}")


def main() -> None:
    os.chdir(ROOT)
    computed = run()
    print("\nReloading step 11 in a fresh process:")
    check_reload(__file__, computed, "reject-inference results")


if __name__ == "__main__":
    if sys.argv[1:] == ["--reload"]:
        os.chdir(ROOT)
        reload()
    else:
        main()
