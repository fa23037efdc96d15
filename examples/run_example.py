"""The example project, run through the CardFlow workflow.

    python examples/run_example.py

Runs steps 1 to 10 (data, frequency bins, pre-filter, monotonicity, optimal
bins, WOE, filter, model, card, report) as examples/card.ini says, then
reloads them from the work space in a fresh process, which leaves the report
workbook as it is, and shows what an analyst looks at: the model, the card
and the KS and AUC of the scores on every data set; then re-bins two
variables and refreshes the out-of-time data (examples/tour_rebin.py); last,
step 11 runs reject inference and reloads it in a fresh process
(examples/tour_reject.py).
"""

from __future__ import annotations

import hashlib
import importlib.util
import os
import sys
import time
from pathlib import Path

import pandas as pd

from reload_check import check_reload

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
INST_FILE = "examples/card.ini"  # its paths are relative to the repository root


def load_make_data():
    # By path, so the demo runs from any working directory without examples/ being a package.
    spec = importlib.util.spec_from_file_location("make_data", HERE / "make_data.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def ensure_data() -> None:
    make_data = load_make_data()
    if not all((HERE / "data" / use / name).exists() for use, name, *_ in make_data.FILES):
        print("Generating the sample data:")
        make_data.generate(HERE / "data")
        print()


def digest(flow) -> str:
    """A fingerprint of the results of steps 1 to 10, equal when the results are."""
    h = hashlib.sha256()
    for use, sets in flow.datas.items():
        for name, table in sets.items():
            h.update(f"{use}/{name}".encode())
            h.update(pd.util.hash_pandas_object(table).to_numpy().tobytes())
            h.update(pd.util.hash_pandas_object(flow.woes[use][name]).to_numpy().tobytes())
            for var, stats in flow.optbins_stat[use][name].items():
                h.update(f"{var}{stats.to_csv()}".encode())
    h.update(repr(flow.train_optbins).encode())
    h.update(repr(flow.train_freqbins).encode())
    h.update(repr(flow.mono_suggests).encode())
    h.update(repr(flow.fore_filtered_cols).encode())
    h.update(repr(sorted(flow.filtered_cols.items())).encode())
    h.update(repr(list(flow.clf.coef_.items())).encode())
    for var, points in flow.card.items():
        h.update(f"{var}{points.to_csv()}".encode())
    for key, (_, score, _) in flow.preds.items():
        h.update(key.encode())
        h.update(pd.util.hash_pandas_object(score).to_numpy().tobytes())
    return h.hexdigest()[:16]


def run_steps() -> str:
    from velka.Tessary import CardFlow

    flow = CardFlow(INST_FILE)
    started = time.perf_counter()
    flow.start()
    print(f"\nSteps 1 to 10 computed in {time.perf_counter() - started:.1f} s; work space {flow.work_space}/:")
    print("  " + "  ".join(sorted(os.listdir(flow.work_space))))
    return digest(flow)


def report_stamp(flow) -> int:
    return os.stat(f"{flow.work_space}/{flow.model_name}_Report.xlsx").st_mtime_ns


def show(flow) -> None:
    from velka.Bins import repList
    from velka.Index import KS, roc_auc

    train = flow.train_data_name
    print("Data sets loaded:")
    for use, sets in flow.datas.items():
        for name, table in sets.items():
            target = "target" if flow.y in table else "no target"
            print(f"  {use:<10} {name:<12} {len(table):>7,} rows  {table.shape[1]} columns  ({target})")

    stats = flow.optbins_stat["modelData"][train]
    iv = pd.Series({v: t["IV"].iloc[0] for v, t in stats.items()}).sort_values(ascending=False)
    freq_iv = pd.Series({v: t["IV"].iloc[0] for v, t in flow.freqbins_stat["modelData"][train].items()})
    ranking = pd.DataFrame({"optimal bins": iv, "frequency bins": freq_iv.reindex(iv.index),
                            "bins": [len(stats[v]) for v in iv.index]})
    print(f"\nIV ranking on '{train}':")
    print(ranking.to_string(float_format=lambda x: f"{x:.4f}"))

    print("\nPre-filtered variables (step 3):")
    for var, reason in (flow.fore_filtered_cols or {}).items():
        print(f"  {var:<16} " + reason.replace("\n", "; "))

    print("\nSuggested monotonicity (step 4):")
    for var, suggestion in flow.mono_suggests.items():
        print(f"  {var:<16} {suggestion[0] if suggestion else '-'}")

    print("\nOptimal bins of a few variables (step 5):")
    for var in ["income", "age", "debt_to_income", "education", "region"]:
        if var not in stats:
            continue
        print(f"  {var} (IV {stats[var]['IV'].iloc[0]:.4f}):")
        table = stats[var][["Bins", "Distribution", "Event rate", "woe"]]
        print("    " + table.to_string(float_format=lambda x: f"{x:.4f}").replace("\n", "\n    "))

    print("\nWOE tables (step 6):")
    for use, sets in flow.woes.items():
        for name, table in sets.items():
            print(f"  {use:<10} {name:<12} {table.shape[0]:>7,} rows x {table.shape[1]} variables")

    print("\nFiltered variables (step 7, with the model's decisions of step 8):")
    for var, reason in flow.filtered_cols.items():
        print(f"  {var:<16} " + reason.replace("\n", "; "))

    print("\nThe model (step 8):")
    coef = flow.clf.coef
    print("    " + coef.to_string(float_format=lambda x: f"{x:.4f}").replace("\n", "\n    "))

    print("\nThe card (step 9):")
    for var, points in flow.card.items():
        bins = ", ".join(f"{repList(b)}: {p:g}" for b, p in zip(points["Bins"], points["Points"], strict=True))
        print(f"  {var:<16} {bins}")

    print("\nScores (step 10): KS and AUC per data set")
    for key, (y, score, weight) in flow.preds.items():
        if y is None or y.isna().all():
            print(f"  {key:<24} no outcome known")
            continue
        event = (y == flow.y_label["event"]).astype(float)
        w = None if weight is None else weight.to_numpy()
        # low points mark risk: the event probability rises as the score falls
        print(f"  {key:<24} KS {KS(event, score, w):.4f}   AUC {roc_auc(event, -score, w):.4f}")
    print(f"\nReport workbook: {flow.work_space}/{flow.model_name}_Report.xlsx")


def reload_and_show() -> None:
    from velka.Tessary import CardFlow

    flow = CardFlow(INST_FILE)
    stamp = report_stamp(flow)
    flow.start(load_step=10)
    print()
    show(flow)
    kept = "left as it was" if report_stamp(flow) == stamp else "REWRITTEN"
    print(f"\nThe report workbook was {kept} by the reload.")
    print(f"\nresults digest {digest(flow)}")


def main() -> None:
    os.chdir(ROOT)
    ensure_data()
    computed = run_steps()
    print("\nReloading steps 1 to 10 in a fresh process:")
    check_reload(__file__, computed, "results")
    importlib.import_module("tour_rebin").main()  # re-binning and a data update on the same work space
    importlib.import_module("tour_stepwise").main(HERE / "data")  # the stepwise regression on its own
    importlib.import_module("tour_reject").main()  # step 11, reject inference, on the same work space


if __name__ == "__main__":
    if sys.argv[1:] == ["--reload"]:
        os.chdir(ROOT)
        reload_and_show()
    else:
        main()
