"""The measuring pieces of the benchmarks: a bench that measures wrongly misleads every reader."""

import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

BENCH = Path(__file__).resolve().parent.parent / "bench"
sys.path.insert(0, str(BENCH))

import benchutil  # noqa: E402
import bench_project  # noqa: E402


def test_interleaved_runs_everyone_as_often_in_turns():
    calls = []
    contenders = {name: (lambda name=name: calls.append(name)) for name in "abc"}
    times = benchutil.interleaved(contenders, repeats=3)
    assert {k: len(v) for k, v in times.items()} == {"a": 3, "b": 3, "c": 3}
    # every turn runs all three; no contender always runs first
    assert calls == list("abc") + list("bca") + list("cab")
    assert all(t.best <= t.median for t in times.values())


@pytest.mark.skipif(not Path("/proc/self/smaps_rollup").exists(), reason="needs Linux /proc")
def test_tree_pss_counts_the_memory_of_child_processes():
    child = ("import sys, numpy as np; a = np.ones(64 * 2**20 // 8); print('ready', flush=True); "
             "sys.stdin.read()")
    before = benchutil.tree_pss()
    proc = subprocess.Popen([sys.executable, "-c", child], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline().strip() == "ready"
        assert proc.pid in benchutil.tree_pids(benchutil.os.getpid())
        with benchutil.PSSMonitor(interval=0.01) as monitor:
            pass
        assert benchutil.tree_pss() - before > 60 * 2**20
        assert monitor.peak() - before > 60 * 2**20 and monitor.most_processes >= 2
    finally:
        proc.communicate("")
    assert benchutil.pss_bytes(proc.pid) == 0  # gone: counts nothing


def test_portfolio_is_seeded_and_has_every_kind_of_value():
    first = bench_project.applicants(3000, 14, part=1)
    again = bench_project.applicants(3000, 14, part=1)
    assert first.equals(again)
    assert not first.equals(bench_project.applicants(3000, 14, part=2))
    text = bench_project.categorical(14)
    assert text == ["v005", "v012"] and not any(pd.api.types.is_numeric_dtype(first[c]) for c in text)
    numbers = first.drop(columns=["target", *text])
    assert set(np.unique(numbers.to_numpy()[np.isin(numbers.to_numpy(), (-999, -998, -997))])) == {-999, -998, -997}
    assert numbers.isna().any().sum() >= 10 and first[text].isna().any().all()
    assert 0.1 < first["target"].mean() < 0.3
