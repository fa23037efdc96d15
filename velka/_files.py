"""Writing and reading the files velka leaves behind: step files and workbooks.

Every file is written whole or not at all: the content is serialised first,
written to a temporary file in the same directory and renamed over the old
one, so an error or an interruption keeps the earlier file intact. Sheet names
of one workbook go through one map, so names cut to Excel's 31 characters never
collide and characters Excel refuses never abort a write half-way.
"""

from __future__ import annotations

import contextlib
import os
import pickle
import re
import tempfile
from pathlib import Path

import pandas as pd

__all__ = ["atomic_write_bytes", "dump_pickle", "load_pickle", "open_workbook", "sheet_name"]

_SHEET_MAX = 31
_SHEET_BAD = re.compile(r"[\[\]:*?/\\]")


@contextlib.contextmanager
def _temporary_beside(path: Path):
    """A temporary path in `path`'s directory, renamed onto `path` when the block succeeds."""
    path = Path(path)
    fd, tmp = tempfile.mkstemp(prefix=f".{path.name}.", suffix=".tmp", dir=path.parent or ".")
    os.close(fd)
    try:
        yield Path(tmp)
        os.replace(tmp, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(tmp)
        raise


def atomic_write_bytes(path, data: bytes) -> None:
    """Write `data` to `path`, replacing it only once the whole content is on disk."""
    with _temporary_beside(Path(path)) as tmp:
        with open(tmp, "wb") as fh:
            fh.write(data)
            fh.flush()
            os.fsync(fh.fileno())


def dump_pickle(obj, path) -> None:
    """Pickle `obj` to `path`; a value that cannot be pickled leaves the old file untouched."""
    atomic_write_bytes(path, pickle.dumps(obj, protocol=pickle.HIGHEST_PROTOCOL))


def load_pickle(path, what: str = "step file", check=None):
    """Unpickle `path`, a file velka wrote into the user's own work space.

    `check(obj)` may return an error text when the content is not of the expected
    shape; the error then names the file.
    """
    path = Path(path)
    try:
        with open(path, "rb") as fh:
            obj = pickle.load(fh)
    except FileNotFoundError:
        raise
    except Exception as err:
        raise ValueError(f"the {what} {str(path)!r} cannot be read: {err}") from err
    if check is not None:
        problem = check(obj)
        if problem:
            raise ValueError(f"the {what} {str(path)!r} does not hold what it should: {problem}")
    return obj


@contextlib.contextmanager
def open_workbook(path):
    """A pandas ExcelWriter (openpyxl) whose workbook replaces `path` only when the block succeeds."""
    with _temporary_beside(Path(path)) as tmp:
        writer = pd.ExcelWriter(tmp, engine="openpyxl")
        try:
            yield writer
        except BaseException:
            # Nothing of a failed workbook is kept; closing would only write the half.
            with contextlib.suppress(Exception):
                writer.book.close()
            raise
        writer.close()


def sheet_name(writer, asked) -> str:
    """The sheet of `writer`'s workbook for the asked name: valid, unique, and stable per name."""
    names = writer.__dict__.setdefault("_velka_sheet_names", {})
    asked = str(asked)
    if asked in names:
        return names[asked]
    base = _SHEET_BAD.sub("_", asked).strip("'") or "Sheet"
    taken = {name.lower() for name in names.values()}
    name = base[:_SHEET_MAX]
    n = 1
    while name.lower() in taken:
        n += 1
        suffix = f"~{n}"
        name = base[: _SHEET_MAX - len(suffix)] + suffix
    names[asked] = name
    return name
