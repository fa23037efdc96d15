"""Reload a tour's results in a fresh process and compare them with the computed ones."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def check_reload(script, computed: str, what: str) -> None:
    """Run `script --reload`, show its output, and stop unless its results digest equals `computed`."""
    child = subprocess.run([sys.executable, str(script), "--reload"], capture_output=True, text=True, cwd=ROOT)
    sys.stdout.write(child.stdout)
    if child.returncode != 0:
        sys.stderr.write(child.stderr)
        raise SystemExit(child.returncode)
    reloaded = child.stdout.rsplit("results digest ", 1)[-1].strip()
    same = "equal to" if reloaded == computed else "DIFFERENT from"
    print(f"The reloaded {what} are {same} the computed ones (digest {computed}).")
    if reloaded != computed:
        raise SystemExit(1)
