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

__all__ = ["atomic_write_bytes", "dump_pickle", "load_pickle", "open_workbook", "sheet_name",
           "step_file_path", "dump_step_file", "load_step_file"]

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


# ---------------------------------------------------------------------------
# Step files of a work space
# ---------------------------------------------------------------------------

def _is_dict(obj):
    return None if isinstance(obj, dict) else f"a dictionary is expected, found {type(obj).__name__}"


def _dict_or_none(obj):
    return None if obj is None or isinstance(obj, dict) else \
        f"a dictionary or None is expected, found {type(obj).__name__}"


def _is_table(obj):
    return None if isinstance(obj, pd.DataFrame) else f"a table is expected, found {type(obj).__name__}"


def _tables_by_use(obj):
    """data use -> data-set name -> table."""
    if not isinstance(obj, dict):
        return f"a dictionary of data uses is expected, found {type(obj).__name__}"
    for use, sets in obj.items():
        if not isinstance(sets, dict):
            return f"data use {use!r} holds {type(sets).__name__}, not a dictionary of data sets"
        for name, table in sets.items():
            if not isinstance(table, pd.DataFrame):
                return f"data set {name!r} of {use!r} is {type(table).__name__}, not a table"
    return None


def _anything(obj):
    return None


def _fitted_model(obj):
    missing = [a for a in ("in_vars", "coef_", "intercept_", "del_reasons") if not hasattr(obj, a)]
    return f"a fitted model is expected, {type(obj).__name__} has no {', '.join(missing)}" if missing else None


def _card(obj):
    if not isinstance(obj, dict):
        return f"a card (variable -> table) is expected, found {type(obj).__name__}"
    for var, table in obj.items():
        if not isinstance(table, pd.DataFrame):
            return f"card variable {var!r} holds {type(table).__name__}, not a table"
    return None


def _preds(obj):
    if not isinstance(obj, dict):
        return f"a dictionary of scores is expected, found {type(obj).__name__}"
    for key, entry in obj.items():
        if not isinstance(entry, tuple) or len(entry) != 3:
            return f"entry {key!r} is not a triple (target, score, weight)"
    return None


# The layouts of the step files by suffix: the contract between the workflow,
# re-binning and reject inference (whose files carry "rej" in place of the
# step number). A tuple gives the elements of a stored tuple, in order.
STEP_LAYOUTS = {
    "_insts.pkl": _is_dict,
    "_datas.pkl": _tables_by_use,
    "_freqbins.pkl": (_is_dict, _is_dict),
    "_fore_filter.pkl": (_dict_or_none, _dict_or_none),
    "_mono_suggest.pkl": (_is_dict, _is_dict),
    "_optbins.pkl": (_is_dict, _is_dict),
    "_woe.pkl": _tables_by_use,
    # the model and output steps
    "_filter.pkl": (_is_dict, _is_dict, _anything, _is_dict),
    "_model.pkl": _fitted_model,
    "_card.pkl": _card,
    "_preds.pkl": _preds,
    # reject inference's synthetic training set
    "_syn_data.pkl": _is_table,
}


def step_file_path(work_space, step, suffix) -> str:
    """The path of a step's file: the work space, "/", the step number (or "rej") and the suffix."""
    return f"{work_space}/{step}{suffix}"


def _layout_check(suffix):
    layout = STEP_LAYOUTS.get(suffix)
    if layout is None or callable(layout):
        return layout

    def check(obj):
        if not isinstance(obj, tuple) or len(obj) != len(layout):
            size = len(obj) if isinstance(obj, (tuple, list)) else "no"
            return f"a tuple of {len(layout)} results is expected, found {type(obj).__name__} of {size} elements"
        for k, (part, part_check) in enumerate(zip(obj, layout, strict=True)):
            problem = part_check(part)
            if problem:
                return f"element {k}: {problem}"
        return None

    return check


def dump_step_file(work_space, step, suffix, obj) -> str:
    """Write one step's results whole (see dump_pickle); returns the path."""
    path = step_file_path(work_space, step, suffix)
    dump_pickle(obj, path)
    return path


def load_step_file(work_space, step, suffix):
    """Read one step's results back, from the configured work space only.

    The file must be a regular file inside `work_space` once links are
    resolved: unpickling runs code, so nothing is read from elsewhere. Its
    content is checked against the step's layout; every error names the file.
    A missing file is the platform's FileNotFoundError.
    """
    path = step_file_path(work_space, step, suffix)
    home = Path(os.fspath(work_space)).resolve()
    real = Path(path).resolve()
    if real != home and home not in real.parents:
        raise ValueError(f"the step file {path!r} lies outside the work space {str(home)!r} "
                         f"(it resolves to {str(real)!r}); it is not opened")
    if real.exists() and not real.is_file():
        raise ValueError(f"the step file {path!r} is not a regular file")
    return load_pickle(path, "step file", _layout_check(suffix))
