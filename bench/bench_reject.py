"""Reject inference (CardFlow step 11) on the example project, wall time per round and per step.

The example data (examples/make_data.py) are drawn again with SCALE times the
rows of every data set and run through the example instruction file, one
process: steps 1 to 10 first (not timed), then a CardRej whose step methods
are timed one by one. For every round the table shows each step's seconds
and the round's total; the rest of a round (other) is the two WOE tables of the
real applicants, the distance between the models and the snapshot of a best round;
then the card, report and saving after the last round. The synthetic set
holds the training rows and every rejected row twice, so a round works on
about 1.6 times the training rows.

    python bench/bench_reject.py            # the example size, about a minute
    python bench/bench_reject.py --full     # ten times the example size (540,000 rows in all)
    python bench/bench_reject.py SCALE
"""

from __future__ import annotations

import contextlib
import io
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_flow import make_data, new_flow  # noqa: E402  (the same data and settings as the workflow's benchmark)
from benchutil import cores_note  # noqa: E402

ROUND_STEPS = ["_syn_reject_train", "do_freq_bins", "do_fore_filter", "do_mono_suggest", "do_optim_bins", "do_woe",
               "do_filter", "do_model"]
FINAL_STEPS = ["do_card", "do_report", "do_dump"]


def timed(obj, name, log, rounds):
    method = getattr(type(obj), name)

    def run():
        if name in (ROUND_STEPS[0], FINAL_STEPS[0]):  # a round begins, or the rounds are over
            rounds.append(time.perf_counter())
        t0 = time.perf_counter()
        method(obj)
        log.append((len(rounds), name, time.perf_counter() - t0))

    return run


def main(argv=None) -> None:
    argv = sys.argv[1:] if argv is None else argv
    scale = 10 if "--full" in argv else int(next((a for a in argv if a.isdigit()), 1))
    from velka.Ombrel import CardRej

    with tempfile.TemporaryDirectory() as tmp:
        data, work = Path(tmp) / "data", Path(tmp) / "work"
        make_data(data, scale)
        flow = new_flow(data, work)
        with contextlib.redirect_stdout(io.StringIO()):
            for step in ["do_load_datas", "do_freq_bins", "do_fore_filter", "do_mono_suggest", "do_optim_bins",
                         "do_woe", "do_filter", "do_model", "do_card", "do_report"]:
                getattr(flow, step)()
        rows = sum(len(t) for sets in flow.datas.values() for t in sets.values())
        rej = CardRej(flow.clf, flow.optbins_stat["modelData"][flow.train_data_name], flow.datas, **flow.insts)
        log, rounds = [], []
        for name in ROUND_STEPS + FINAL_STEPS:
            setattr(rej, name, timed(rej, name, log, rounds))
        np.random.seed(0)
        out = io.StringIO()
        t0 = time.perf_counter()
        with contextlib.redirect_stdout(out):
            rej.start()
        total = time.perf_counter() - t0

    n_syn = len(flow.datas["rejData"]["__synData"])
    print(f"Reject inference at {scale}x the example size: {rows:,} rows in the data sets, a synthetic set of "
          f"{n_syn:,} rows; {len(rounds) - 1} rounds in {total:.1f} s ({cores_note()})")
    for line in out.getvalue().splitlines():
        if line.startswith("Reject inference"):
            print("  " + line)
    short = {"_syn_reject_train": "synset", "do_freq_bins": "freq", "do_fore_filter": "prefilt",
             "do_mono_suggest": "mono", "do_optim_bins": "optbin", "do_woe": "woe", "do_filter": "filter",
             "do_model": "model"}
    print("\nseconds per step" + "".join(f"{short[n]:>9}" for n in ROUND_STEPS) + f"{'other':>8}{'round':>8}")
    for r in range(1, len(rounds)):
        steps = {n: s for k, n, s in log if k == r and n in ROUND_STEPS}
        span = rounds[r] - rounds[r - 1]
        other = span - sum(steps.values())  # the two WOE tables, the distance, the snapshot of a best round
        print(f"  round {r:<9}" + "".join(f"{steps.get(n, 0.0):>9.2f}" for n in ROUND_STEPS)
              + f"{other:>8.2f}{span:>8.2f}")
    print("after the rounds " + "   ".join(f"{n} {s:.2f}" for _, n, s in log if n in FINAL_STEPS))


if __name__ == "__main__":
    main()
