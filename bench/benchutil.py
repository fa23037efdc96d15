"""What every benchmark shares: interleaved timing, memory of a process tree, the core count.

A comparison is only fair when every contender runs as often as the others,
in turns (so a busy spell of the shared machine falls on all of them alike),
and is summarised by the same statistic. Memory is the proportional set size
(PSS) summed over a process and all its descendants: a pool of workers is
charged for what each worker holds, shared pages split between them, so a
pool of processes and one process with threads are measured alike.
"""

from __future__ import annotations

import bisect
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def core_count() -> int:
    """The cores this process may run on (what a pool of processes or threads can use)."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not Linux
        return os.cpu_count() or 1


def cores_note() -> str:
    """The text printed with every figure, so a figure never travels without the machine it came from."""
    load = os.getloadavg()[0] if hasattr(os, "getloadavg") else float("nan")
    return f"{core_count()} cores, load {load:.1f}"


class Timings(list):
    """Seconds of the runs of one contender."""

    @property
    def best(self) -> float:
        return min(self)

    @property
    def median(self) -> float:
        return statistics.median(self)


def interleaved(contenders: dict, repeats: int = 3, spans: dict | None = None,
                keep: dict | None = None) -> dict[str, Timings]:
    """Run every contender `repeats` times, in turns, and return each one's run times.

    Turn r starts at contender r (mod their count), so none always runs first,
    right after another's garbage. Each result is freed before the next run
    starts and is not timed. Given `spans`, each contender's runs are listed
    there as (start, end) in time.monotonic(), to read a PSSMonitor's peak
    over them; given `keep`, each contender's last result is kept there.
    """
    names = list(contenders)
    times = {name: Timings() for name in names}
    for r in range(repeats):
        for k in range(len(names)):
            name = names[(r + k) % len(names)]
            start = time.monotonic()
            t0 = time.perf_counter()
            result = contenders[name]()
            times[name].append(time.perf_counter() - t0)
            if spans is not None:
                spans.setdefault(name, []).append((start, time.monotonic()))
            if keep is not None:
                keep[name] = result
            del result
    return times


def best_time(fn, repeats: int = 3) -> float:
    """The fastest of `repeats` runs of fn(), for a figure with no contender beside it."""
    return interleaved({"": fn}, repeats)[""].best


def _children(pid: int) -> list[int]:
    out = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tasks:
        try:
            out += [int(c) for c in Path(f"/proc/{pid}/task/{tid}/children").read_text().split()]
        except OSError:
            pass
    return out


def tree_pids(root: int) -> list[int]:
    """The process `root` and all its descendants alive now."""
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        todo += _children(pid)
    return pids


def pss_bytes(pid: int) -> int:
    """PSS of one process, 0 when it has gone."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError):
        pass
    return 0


def tree_pss(root: int | None = None) -> int:
    """PSS summed over the process `root` (default: this one) and its descendants, in bytes."""
    return sum(pss_bytes(pid) for pid in tree_pids(os.getpid() if root is None else root))


class PSSMonitor:
    """Samples the PSS of a process tree from a process of its own, to read its peak over any span of time.

    The sampler is a separate process so that it never competes with the
    measured code for the interpreter lock, and no thread of it runs beside
    the measured code's forks; its own memory is left out of the samples.
    Sampling misses peaks shorter than `interval`; a peak is a lower bound.
    """

    def __init__(self, root: int | None = None, interval: float = 0.1):
        self.root = os.getpid() if root is None else root
        self.interval = interval
        self.samples: list[tuple[float, int]] = []  # (time.monotonic(), bytes): one clock for every process
        self.most_processes = 0
        self._sampler = None
        self._log = None

    def __enter__(self):
        # Samples go to a file, not a pipe: a long run would fill a pipe nobody reads until the end.
        fd, self._log = tempfile.mkstemp(prefix="pss-", suffix=".txt")
        os.close(fd)
        self._sampler = subprocess.Popen(
            [sys.executable, __file__, str(self.root), repr(self.interval), self._log],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self._sampler.stdout.readline().strip() != "ready":  # the first sample is taken
            self._sampler.kill()
            raise RuntimeError("the PSS sampler did not start")
        return self

    def __exit__(self, *exc):
        # It stops when its input closes; a forked process that outlived its
        # pool still holds that pipe open, so it is ended after a while anyway.
        try:
            self._sampler.communicate("", timeout=1 + 10 * self.interval)
        except subprocess.TimeoutExpired:
            self._sampler.terminate()
            self._sampler.wait()
        try:
            for line in Path(self._log).read_text().split("\n"):
                fields = line.split()
                if len(fields) == 3:  # the last line may be cut short when ended
                    self.samples.append((float(fields[0]), int(fields[1])))
                    self.most_processes = max(self.most_processes, int(fields[2]))
        finally:
            os.unlink(self._log)
        self.samples.append((time.monotonic(), tree_pss(self.root)))

    def peak(self, start: float = float("-inf"), end: float = float("inf")) -> int:
        """Largest sample of the span from start to end (time.monotonic() values), in bytes.

        The last sample before the span and the first after it count too, so a
        span shorter than the interval still gets the memory around it.
        """
        times = [t for t, _ in self.samples]
        first = max(bisect.bisect_left(times, start) - 1, 0)
        last = bisect.bisect_right(times, end) + 1
        return max((b for _, b in self.samples[first:last]), default=0)


def _sample(root: int, interval: float, log: str) -> None:
    """The sampler's loop: a line per sample to `log`, until its input closes."""
    me = os.getpid()
    first = True
    with open(log, "a") as out:
        while True:
            pids = [pid for pid in tree_pids(root) if pid != me]
            out.write(f"{time.monotonic()!r} {sum(pss_bytes(pid) for pid in pids)} {len(pids)}\n")
            out.flush()
            if first:
                print("ready", flush=True)
                first = False
            if select.select([sys.stdin], [], [], interval)[0]:
                return


def mib(n_bytes: float) -> str:
    return f"{n_bytes / 2**20:,.0f} MiB"


if __name__ == "__main__":
    _sample(int(sys.argv[1]), float(sys.argv[2]), sys.argv[3])
