"""CardFlow steps 1 to 10 on the example project at ten times its size.

The example data (examples/make_data.py) are drawn again with ten times the
rows of every data set (540,000 rows in all) and run through the example
instruction file, one process. For every step the wall time is printed, then,
from a second run under cProfile, the share of the step spent outside velka's
compiled code: in pandas, openpyxl, scikit-learn, pickle and the interpreter.
That share is what the next speed work on the workflow can win.

    python bench/bench_flow.py [SCALE]      # default 10
"""

from __future__ import annotations

import contextlib
import cProfile
import importlib.util
import io
import pstats
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(Path(__file__).resolve().parent))
from benchutil import cores_note  # noqa: E402
STEPS = ["do_load_datas", "do_freq_bins", "do_fore_filter", "do_mono_suggest", "do_optim_bins", "do_woe",
         "do_filter", "do_model", "do_card", "do_report"]
NATIVE = ("velka.", "'velka.")  # pybind11 functions and methods of the compiled modules


def make_data(out: Path, scale: int) -> None:
    spec = importlib.util.spec_from_file_location("make_data", ROOT / "examples" / "make_data.py")
    make = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(make)
    for k, (use, name, n, pop, first_id, outcome) in enumerate(make.FILES):
        table = make.applicants(np.random.default_rng([make.SEED, k]), n * scale, pop, first_id, outcome)
        (out / use).mkdir(parents=True, exist_ok=True)
        table.to_csv(out / use / name, index=False)


def new_flow(data: Path, work: Path):
    from velka.Tessary import CardFlow

    dirs = {"model_data_file_path": "model", "performance_data_file_path": "perf", "oot_data_file_path": "oot",
            "reject_data_file_path": "reject"}
    with contextlib.redirect_stdout(io.StringIO()):
        flow = CardFlow(str(ROOT / "examples" / "card.ini"), work_space=str(work), no_cores=1,
                        var_describe_file_path=None, **{k: str(data / v) for k, v in dirs.items()})
    flow.start_step, flow.end_step = 1, 10
    return flow


def native_seconds(profile: cProfile.Profile) -> float:
    stats = pstats.Stats(profile).stats
    return sum(tt for (file, _, name), (_, _, tt, _, _) in stats.items()
               if file == "~" and any(mark in name for mark in NATIVE))


def run(data: Path, work: Path, profiled: bool) -> list[tuple[float, float]]:
    flow = new_flow(data, work)
    out = []
    for step in STEPS:
        profile = cProfile.Profile() if profiled else None
        with contextlib.redirect_stdout(io.StringIO()):
            started = time.perf_counter()
            if profile:
                profile.enable()
            getattr(flow, step)()
            if profile:
                profile.disable()
            elapsed = time.perf_counter() - started
        out.append((elapsed, native_seconds(profile) if profile else 0.0))
    return out


def main(scale: int = 10) -> None:
    with tempfile.TemporaryDirectory() as tmp:
        data, work = Path(tmp) / "data", Path(tmp) / "work"
        make_data(data, scale)
        rows = sum(sum(1 for _ in open(f)) - 1 for f in data.rglob("*.csv"))
        print(f"example project x{scale}: {rows:,} rows in 5 data sets, no_cores=1 ({cores_note()})")
        plain = run(data, work, profiled=False)
        profiled = run(data, work, profiled=True)
    print(f"{'step':<18}{'wall s':>9}{'outside native':>16}")
    for step, (wall, _), (prof_wall, native) in zip(STEPS, plain, profiled, strict=True):
        outside = 1.0 - native / prof_wall if prof_wall else 0.0
        print(f"{step:<18}{wall:>9.2f}{outside:>15.0%}")
    print(f"{'steps 1-10':<18}{sum(w for w, _ in plain):>9.2f}")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 10)
