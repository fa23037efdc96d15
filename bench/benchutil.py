"""Timing shared by the benchmarks."""

import time


def best_time(fn, repeats=3):
    """The fastest of `repeats` runs of fn(), in seconds; each result is freed before the next run."""
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
        del result
    return best
