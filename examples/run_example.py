"""A tour of what velka can do so far, on the sample data of make_data.py.

    python examples/run_example.py
"""

from __future__ import annotations

import importlib.util
import time
from pathlib import Path

import pandas as pd

from velka import Tool
from velka.Bins import MonoSuggest, OptBin, get_bins_stats, trans_woe_value
from velka.Cutter import cut_by_bins, freq_cut

HERE = Path(__file__).resolve().parent
DATA = HERE / "data"

# Data use -> its directory under DATA; one directory per use, every file in it one data set.
USE_DIRS = {"modelData": "model", "perfData": "perf", "ootData": "oot", "rejData": "reject"}


def load_make_data():
    # By path, so the demo runs from any working directory without examples/ being a package.
    spec = importlib.util.spec_from_file_location("make_data", HERE / "make_data.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def ensure_data() -> None:
    make_data = load_make_data()
    if not all((DATA / use / name).exists() for use, name, *_ in make_data.FILES):
        print("Generating the sample data:")
        make_data.generate(DATA)
        print()


def event_rate(df: pd.DataFrame) -> str:
    known = df["target"].notna()
    if not known.any():
        return "no outcome"
    w = df.loc[known, "weight"]
    return f"{(df.loc[known, 'target'] * w).sum() / w.sum():.2%}"


def load_datas() -> dict[str, dict[str, pd.DataFrame]]:
    print("Data sets by use (Tool.load_all_files), event rate weighted by 'weight':")
    datas = {}
    for use, sub in USE_DIRS.items():
        datas[use] = Tool.load_all_files(str(DATA / sub))
        for name, df in datas[use].items():
            print(f"  {use:<10} {name:<12} {len(df):>7,} rows  {len(df.columns)} columns  "
                  f"event rate {event_rate(df)}")
    print()
    return datas


def show_cut(train: pd.DataFrame, column: str, spec_value: list[str]) -> None:
    """Equal-frequency bins of one variable, then every row labelled by those bins."""
    x, w, y = train[column], train["weight"], train["target"]
    started = time.perf_counter()
    bins = freq_cut(x, 5, 0.05, weight=w, spec_value=spec_value)
    labels, changed, bins = cut_by_bins(x, bins)
    elapsed = time.perf_counter() - started

    keys = labels.map(str)  # combine bins are lists; their text names the group
    table = pd.DataFrame({"w": w, "yw": y * w, "bin": keys}).groupby("bin", sort=False).sum()
    table = table.reindex([str(b) for b in bins])
    table = pd.DataFrame({
        "Bins": table.index,
        "Distribution": table["w"] / w.sum(),
        "Event rate": table["yw"] / table["w"],
    })
    print(f"Equal-frequency cut of '{column}' (train, weighted, 5 parts, minimal share 0.05) in {elapsed:.3f} s:")
    print(table.to_string(index=False, float_format=lambda v: f"{v:.4f}"))
    print()


SPECIAL = {"income": ["{-999}"], "util_ratio": ["{-997}"], "months_on_book": ["{-998}"],
           "debt_to_income": ["{-998}", "{-997}"]}
NUMERIC = ["income", "age", "util_ratio", "delinq_12m", "inquiries_6m", "months_on_book", "debt_to_income",
           "credit_limit"]


def show_statistics(datas) -> None:
    """Frequency bins of every numeric variable, their statistics and WOE on every data set."""
    train = datas["modelData"]["train"]
    bins = {v: freq_cut(train[v], 10, 0.05, weight=train["weight"], spec_value=SPECIAL.get(v, []))
            for v in NUMERIC}
    stats = get_bins_stats(train[NUMERIC], train["target"], bins, train["weight"].copy())
    iv = pd.Series({v: t["IV"].iloc[0] for v, t in stats.items()}).sort_values(ascending=False)
    print("Information value of the frequency bins on train:")
    print(iv.to_string(float_format=lambda v: f"{v:.4f}"))
    print()
    print("Bins statistics of 'util_ratio' on train:")
    print(stats["util_ratio"].to_string(float_format=lambda v: f"{v:.4f}"))
    print()
    started = time.perf_counter()
    woes = {name: trans_woe_value(df[NUMERIC], stats, sync_bins=False)
            for use in ("modelData", "perfData", "ootData") for name, df in datas[use].items()}
    print(f"WOE tables of {len(woes)} data sets in {time.perf_counter() - started:.3f} s; oot head:")
    print(woes["oot_2026q3"].head(3).to_string(float_format=lambda v: f"{v:.3f}"))
    print()

    sets = {name: df for use in ("modelData", "ootData") for name, df in datas[use].items()}
    suggestions = MonoSuggest({k: d[NUMERIC] for k, d in sets.items()}, {k: d["target"] for k, d in sets.items()},
                              {k: d["weight"] for k, d in sets.items()}, "train", SPECIAL)
    print("Suggested monotonicity per variable:")
    for v, s in suggestions.items():
        print(f"  {v:<16} {s}")
    print()
    show_optimal_bins(train, suggestions)


def show_optimal_bins(train: pd.DataFrame, suggestions) -> None:
    """Optimal bins under the suggested shapes, small special bins merged by policy, and categories."""
    columns = NUMERIC + ["education", "housing"]
    started = time.perf_counter()
    bins = OptBin(train[columns], train["target"], weight_dats=train["weight"], mono={v: "A" for v in NUMERIC},
                  sgst_monos=suggestions, default_distr_min=0.05, spec_value=SPECIAL,
                  default_spec_distr_min=0.03, default_spec_comb_policy="A",
                  order_cate_vars={"education": ("primary", "secondary", "vocational", "bachelor", "master",
                                                 "doctorate")},
                  unorder_cate_vars={"housing": None})
    elapsed = time.perf_counter() - started
    stats = get_bins_stats(train[columns], train["target"], bins, train["weight"].copy())
    print(f"Optimal bins of {len(columns)} variables in {elapsed:.2f} s (minimal share 0.05, suggested shapes):")
    for v in ["income", "age", "debt_to_income", "education", "housing"]:
        print(f"  {v} (IV {stats[v]['IV'].iloc[0]:.4f}):")
        print(stats[v][["Bins", "Distribution", "Event rate", "woe"]].to_string(
            float_format=lambda x: f"{x:.4f}").replace("\n", "\n    ").join(["    ", ""]))
    print()


def main() -> None:
    ensure_data()
    datas = load_datas()
    train = datas["modelData"]["train"]
    show_cut(train, "income", ["{-999}"])
    show_cut(train, "debt_to_income", ["{-998}", "{-997}"])
    show_cut(train, "age", [])
    show_statistics(datas)
    __import__("tour_stepwise").main(DATA)


if __name__ == "__main__":
    main()
