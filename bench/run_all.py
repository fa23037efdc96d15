"""Runs every benchmark in this folder; each prints ratios against a peer."""

import importlib.util
import sys
from pathlib import Path


def main(names):
    here = Path(__file__).resolve().parent
    for path in sorted(here.glob("bench_*.py")):
        if names and path.stem.removeprefix("bench_") not in names:
            continue
        spec = importlib.util.spec_from_file_location(path.stem, path)
        module = importlib.util.module_from_spec(spec)
        # Registered, so a pool worker finds the bench's own functions by name.
        sys.modules[path.stem] = module
        spec.loader.exec_module(module)
        print(f"== {path.stem}")
        module.main()
        print()


if __name__ == "__main__":
    main(sys.argv[1:])
