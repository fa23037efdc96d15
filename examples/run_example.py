"""A tour of what velka can do so far, on the sample data of make_data.py.

    python examples/run_example.py
"""

from __future__ import annotations

import importlib.util
import time
from pathlib import Path

import numpy as np
import pandas as pd

from velka import Tool
from velka.Ordane import DAGLP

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


def cut_graph(distr: pd.Series, target_share: float, min_share: float):
    """Edge dictionary of an equal-frequency cut: nodes are the first value, the candidate cut
    points and an end sentinel; an edge (a, b) is the group of values from a up to b, worth
    -(share - target)^2, so the longest path is the cut closest to equal shares."""
    values = [float(v) for v in distr.index]
    shares = distr.to_numpy()
    before = np.concatenate([[0.0], np.cumsum(shares)])   # share of the values before position i
    from_here = np.cumsum(shares[::-1])[::-1]             # share from position i to the end
    # A cut point must leave at least min_share on either side of it.
    candidates = [i for i in range(1, len(values))
                  if before[i] >= min_share and from_here[i] >= min_share]
    positions = [0, *candidates, len(values)]
    nodes = [values[0], *(values[i] for i in candidates), values[-1] + 0.0001]
    graph = {}
    for a in range(len(positions) - 1):
        for b in range(a + 1, len(positions)):
            share = before[positions[b]] - before[positions[a]]
            if share >= min_share:
                graph[(nodes[a], nodes[b])] = -(share - target_share) ** 2
    return graph, len(candidates)


def show_cut(train: pd.DataFrame, column: str, special: list[float], decimals: int) -> None:
    x, w, y = train[column], train["weight"], train["target"]
    ordinary = ~(x.isin(special) | x.isna())
    # Special values are never rounded: they keep bins of their own.
    x = x.where(~ordinary, x.round(decimals))
    # Shares of the whole weight, special and missing rows included, as the package's cut does.
    distr = (w[ordinary].groupby(x[ordinary]).sum() / w.sum()).sort_index()

    started = time.perf_counter()
    graph, n_candidates = cut_graph(distr, target_share=0.2, min_share=0.05)
    built = time.perf_counter()
    lp = DAGLP(graph)
    solved = time.perf_counter()
    print(f"Equal-frequency cut of '{column}' (train, rounded to {10.0 ** -decimals:g}): "
          f"{len(distr)} distinct values, {n_candidates} candidate cut points, {len(graph):,} edges")
    print(f"  graph built in {built - started:.3f} s, DAGLP solved in {solved - built:.3f} s "
          f"(done={lp.done}, total squared deviation {-lp.max_full_value:.6f})")

    path = lp.max_full_path
    rows = []
    for k, (lo, hi) in enumerate(zip(path, path[1:])):
        last = k == len(path) - 2
        in_bin = ordinary & (x >= lo) & (x < hi)
        rows.append((f"[{lo!r},{float(distr.index[-1])!r}]" if last else f"[{lo!r},{hi!r})", in_bin))
    for value in special:
        rows.append((f"{{{value:g}}}", x == value))
    rows.append(("{None}", x.isna()))

    table = pd.DataFrame({
        "Bins": [label for label, _ in rows],
        "Distribution": [w[m].sum() / w.sum() for _, m in rows],
        "Event rate": [(y[m] * w[m]).sum() / w[m].sum() for _, m in rows],
    })
    print(table.to_string(index=False, float_format=lambda v: f"{v:.4f}"))
    print()


def main() -> None:
    ensure_data()
    datas = load_datas()
    show_cut(datas["modelData"]["train"], "income", special=[-999.0], decimals=-2)


if __name__ == "__main__":
    main()
