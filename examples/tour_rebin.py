"""A tour of the workflow's maintenance: re-binning two variables and a data update.

    python examples/tour_rebin.py        (after examples/run_example.py has run steps 1 to 6)

Starts from the work space of the example project, as an analyst would the
day after: re-bins `age` into fewer frequency bins, re-bins `income`
optimally with at most four bins, then a new out-of-time quarter replaces the
old file and only that data use is refreshed. Each time it prints what
changed. The sample data stay as generated: the new quarter goes into a copy
of the out-of-time directory inside the work space.
"""

from __future__ import annotations

import importlib.util
import os
import shutil
import sys
from pathlib import Path

import numpy as np
import pandas as pd

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
INST_FILE = "examples/card.ini"  # its paths are relative to the repository root
OOT_COPY = "examples/work/oot_refreshed"


def load_make_data():
    spec = importlib.util.spec_from_file_location("make_data", HERE / "make_data.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def bins_table(stats) -> str:
    table = stats[["Bins", "Distribution", "Event rate", "woe"]]
    return table.to_string(float_format=lambda x: f"{x:.4f}")


def side_by_side(title: str, old, new) -> None:
    print(f"\n{title}: IV {old['IV'].iloc[0]:.4f} in {len(old)} bins -> IV {new['IV'].iloc[0]:.4f} "
          f"in {len(new)} bins")
    left, right = bins_table(old).splitlines(), bins_table(new).splitlines()
    width = max(map(len, left))
    for k in range(max(len(left), len(right))):
        a = left[k] if k < len(left) else ""
        b = right[k] if k < len(right) else ""
        print(f"    {a:<{width}}   |   {b}")


def woe_columns_changed(before: dict, flow) -> list[str]:
    changed = set()
    for use, sets in flow.woes.items():
        for name, table in sets.items():
            old = before[use][name]
            changed |= {c for c in table.columns if not table[c].equals(old[c])}
    return sorted(changed)


def rebin(flow, variable: str, kind: str, **changed_settings) -> None:
    """Re-bin one variable with some settings changed, and show its training statistics before and after."""
    train = flow.train_data_name
    stat = "freqbins_stat" if kind == "freq" else "optbins_stat"
    old = getattr(flow, stat)["modelData"][train][variable]
    woes = {use: {name: t.copy() for name, t in sets.items()} for use, sets in flow.woes.items()}
    flow.redo_bins_cols = [variable]
    flow.redo_type = [kind]
    for name, value in changed_settings.items():
        setattr(flow, name, value)
    flow.redo_bins()
    new = getattr(flow, stat)["modelData"][train][variable]
    what = ", ".join(f"{k}={v!r}" for k, v in changed_settings.items())
    side_by_side(f"{variable} re-binned {'by frequency' if kind == 'freq' else 'optimally'} ({what}), on '{train}'",
                 old, new)
    changed = woe_columns_changed(woes, flow)
    unchanged = "none (the WOE tables map the optimal bins)" if kind == "freq" else "none"
    print(f"  WOE columns changed: {changed or unchanged}")
    print(f"  old and new statistics of every data set: {flow.work_space}/redo_{kind}bins_Compare.xlsx")


def new_quarter(directory: Path) -> Path:
    """Replace the out-of-time file of `directory` by a new quarter: lower incomes, a few beyond the old range."""
    make_data = load_make_data()
    rng = np.random.default_rng([make_data.SEED, 99])
    pop = {**make_data.BASE, **make_data.OOT, "income_scale": 0.9, "util_shift": 0.08}
    table = make_data.applicants(rng, 6_000, pop, 410_001, True)
    table.loc[table.index[:5], "age"] = 99  # older than anyone in the earlier data
    for old in directory.iterdir():
        old.unlink()
    path = directory / "oot_2026q4.csv"
    make_data.write_csv(table, path)
    return path


def data_update(flow) -> None:
    path = new_quarter(Path(flow.use_data_file_path["ootData"]))
    train = flow.train_data_name
    before = {use: list(sets) for use, sets in flow.datas.items()}
    old_stats = dict(flow.optbins_stat["ootData"])
    other_woes = {use: sets for use, sets in flow.woes.items() if use != "ootData"}
    age_bins = list(flow.train_optbins["age"])
    print(f"\nThe out-of-time file is replaced by {path.name}; updating that data use only:")
    flow.dat_update(["ootData"])

    print(f"  data sets of ootData: {before['ootData']} -> {list(flow.datas['ootData'])}")
    unchanged = all(flow.woes[use] is sets for use, sets in other_woes.items())
    print(f"  other data uses' WOE tables untouched: {unchanged}")
    old_name, new_name = next(iter(old_stats)), next(iter(flow.optbins_stat["ootData"]))
    rows = []
    for var, stats in flow.optbins_stat["modelData"][train].items():
        rows.append({"variable": var, f"IV {old_name}": old_stats[old_name][var]["IV"].iloc[0],
                     f"IV {new_name}": flow.optbins_stat["ootData"][new_name][var]["IV"].iloc[0],
                     f"IV {train}": stats["IV"].iloc[0]})
    print("  information value of the optimal bins, out of time against training:")
    table = pd.DataFrame(rows).set_index("variable")
    print("    " + table.to_string(float_format=lambda x: f"{x:.4f}").replace("\n", "\n    "))
    if flow.train_optbins["age"] != age_bins:
        print(f"  age's last bin widened to the new data: {age_bins[-1]!r} -> {flow.train_optbins['age'][-1]!r}"
              " (no inner cut point moved)")


def main() -> None:
    from velka.Tessary import CardFlow

    os.chdir(ROOT)
    print("\nRe-binning and a data update on the example work space:")
    # The new quarter will replace the out-of-time file of a copy; the sample data stay as generated.
    shutil.rmtree(OOT_COPY, ignore_errors=True)
    shutil.copytree(HERE / "data" / "oot", OOT_COPY)
    flow = CardFlow(INST_FILE, oot_data_file_path=OOT_COPY)
    flow.start(load_step=6)
    rebin(flow, "age", "freq", freqBin_cnt=8)
    rebin(flow, "income", "opt", bin_cnt_max={**flow.bin_cnt_max, "income": 4})
    data_update(flow)
    print("\nSteps 7 to 10 still hold the model, card and report made from the earlier bins and data:"
          "\n  flow.start(start_step=7) makes them again (a load until then names the files made before).")


if __name__ == "__main__":
    sys.exit(main())
