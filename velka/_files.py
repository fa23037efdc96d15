"""Writing and reading the files velka leaves behind: step files and workbooks.

Every file is written whole or not at all: the content is serialised first,
written to a temporary file in the same directory and renamed over the old
one, so an error or an interruption keeps the earlier file intact. The new
file gets the mode of the file it replaces (else the usual ``0o666 & ~umask``),
so colleagues sharing a work space read it as before, and an error while
writing names the file asked for, never the temporary one. Sheet names
of one workbook go through one map, so names cut to Excel's 31 characters never
collide, a data set's sheet keeps its data use, and characters Excel refuses
never abort a write half-way.

A write killed half-way leaves its temporary file (``.<name>.<8 chars>.tmp``,
the name cut short where the whole would not fit the file system);
the next write into that directory removes such files once no live writer
holds them. A writer holds an exclusive ``flock`` on its temporary file until
the rename, so a held lock marks a write in progress (where locks are not
available, removing a file another process holds open simply fails).

Step files are pickles, and unpickling runs whatever the file asks for: a
step file that every user may have written is refused before it is read
(_refuse_shared_writers), and a pickle never gets (nor keeps from the file it
replaces) the write bit of every user, whatever the umask.
"""

from __future__ import annotations

import contextlib
import errno
import io
import os
import pickle
import re
import shlex
import stat
import tempfile
from pathlib import Path

import pandas as pd

try:
    import fcntl
except ImportError:  # pragma: no cover - not on POSIX
    fcntl = None

__all__ = ["atomic_write_bytes", "before_writing", "check_card_fits_model", "dump_pickle", "load_pickle",
           "open_workbook", "sheet_name", "sheet_written", "step_file_path", "dump_step_file", "load_step_file",
           "require_step_file"]

_SHEET_MAX = 31
_SHEET_BAD = re.compile(r"[\[\]:*?/\\]")
# A sheet of one data set ends in its data use, "name(use)": cut, the name gives way and the use stays.
_KEPT_END = re.compile(r"\([^()]{1,15}\)\Z")
_FINISHERS = "_velka_before_writing"
# The names tempfile.mkstemp gives our temporary files: "." + target + "." + 8 characters + ".tmp".
_TEMP_NAME = re.compile(r"\..+\.[a-z0-9_]{8}\.tmp\Z")
_TEMP_EXTRA = len("." + "." + "12345678" + ".tmp")
_NAME_MAX = 255  # where the file system does not say


def _umask() -> int:
    # Read where the platform shows it: setting the process-wide umask to read it races other threads.
    with contextlib.suppress(OSError, ValueError, IndexError):
        with open("/proc/self/status") as fh:
            for line in fh:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def _mode_for(path: Path, others_write: bool = True) -> int:
    try:
        mode = os.stat(path).st_mode & 0o777
    except OSError:
        mode = 0o666 & ~_umask()
    return mode if others_write else mode & ~stat.S_IWOTH


def _try_lock(fd) -> bool:
    if fcntl is None:
        return True
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        return False
    return True


def _same_file(fd, path) -> bool:
    try:
        return os.path.samestat(os.fstat(fd), os.stat(path))
    except OSError:
        return False


def _remove_stale_temporaries(directory: Path) -> None:
    """Remove the temporary files of killed writes in `directory`; a live writer's file stays."""
    try:
        names = [n for n in os.listdir(directory) if _TEMP_NAME.match(n)]
    except OSError:
        return
    for name in names:
        stale = directory / name
        with contextlib.suppress(OSError):
            fd = os.open(stale, os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0))
            try:
                # Only the file we hold the lock of goes, not one put there since.
                if _try_lock(fd) and _same_file(fd, stale):
                    os.unlink(stale)
            finally:
                os.close(fd)


def _temporary_stem(path: Path) -> str:
    """`path`'s name, cut at a character so that its temporary name fits wherever the name itself does."""
    try:
        name_max = os.pathconf(path.parent, "PC_NAME_MAX")
    except (AttributeError, OSError, ValueError):
        name_max = _NAME_MAX
    stem = path.name
    # Never empty: the sweeper recognises ".<stem>.<8 chars>.tmp"; mkstemp keeps cut names apart.
    while len(stem) > 1 and len(os.fsencode(stem)) + _TEMP_EXTRA > name_max:
        stem = stem[:-1]
    return stem


def _new_temporary(path: Path, others_write: bool = True):
    """(fd, name) of a new temporary file beside `path`, locked, with the mode `path` should get."""
    directory = path.parent
    prefix = f".{_temporary_stem(path)}."
    while True:
        fd, tmp = tempfile.mkstemp(prefix=prefix, suffix=".tmp", dir=directory)
        # A clean-up may take the file between its creation and our lock: then take another.
        if _try_lock(fd) and _same_file(fd, tmp):
            break
        os.close(fd)
    try:
        if hasattr(os, "fchmod"):
            os.fchmod(fd, _mode_for(path, others_write))
        else:  # pragma: no cover - not on POSIX
            os.chmod(tmp, _mode_for(path, others_write))
    except BaseException:
        os.close(fd)
        with contextlib.suppress(OSError):
            os.unlink(tmp)
        raise
    return fd, tmp


@contextlib.contextmanager
def _naming(path: Path):
    """OSErrors of our own writing name `path`, the file asked for, not the temporary one."""
    try:
        yield
    except OSError as err:
        named = err.filename
        if err.errno is None or not (named is None or _TEMP_NAME.match(os.path.basename(os.fspath(named)))):
            raise
        # A new error: one left holding a second (temporary) name would still show it.
        raise type(err)(err.errno, err.strerror, os.fspath(path)).with_traceback(err.__traceback__) from None


@contextlib.contextmanager
def _temporary_beside(path: Path, others_write: bool = True):
    """A temporary path in `path`'s directory, renamed onto `path` when the block succeeds."""
    path = Path(path)
    directory = path.parent
    with _naming(path):
        _remove_stale_temporaries(directory)
        fd, tmp = _new_temporary(path, others_write)
    try:
        yield Path(tmp)
        with _naming(path):
            os.replace(tmp, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(tmp)
        raise
    finally:
        os.close(fd)  # releases the lock, after the rename


def _unchanged(path: Path, data: bytes) -> bool:
    try:
        if os.path.getsize(path) != len(data):
            return False
        with open(path, "rb") as fh:
            return fh.read() == data
    except OSError:
        return False


def atomic_write_bytes(path, data: bytes, skip_unchanged: bool = False, others_write: bool = True) -> None:
    """Write `data` to `path`, replacing it only once the whole content is on disk.

    With `skip_unchanged`, a file that already holds exactly `data` is left
    alone, so reloading from a read-only work space writes nothing. Without
    `others_write`, the file never gets the write bit of every user.
    """
    path = Path(path)
    if skip_unchanged and _unchanged(path, data):
        return
    with _temporary_beside(path, others_write) as tmp:
        with _naming(path), open(tmp, "wb") as fh:
            fh.write(data)
            fh.flush()
            os.fsync(fh.fileno())


def dump_pickle(obj, path, skip_unchanged: bool = False) -> None:
    """Pickle `obj` to `path`; a value that cannot be pickled leaves the old file untouched.

    Not writable by every user (umask 000 or a replaced file of mode 0o666
    included): the load would refuse it.
    """
    atomic_write_bytes(path, pickle.dumps(obj), skip_unchanged, others_write=False)


class UntrustedFileError(PermissionError):
    """A pickle that someone other than its owner and group may have written: refused before it is read."""


def _refuse_shared_writers(path: Path, fh, what: str) -> None:
    """Refuse to unpickle the file open as `fh` when every user may have written it.

    Unpickling runs what the file asks for, so the file must not be writable
    by every user, nor lie in a directory every user may write (anyone could
    put another file in its place), unless that directory has the sticky bit
    and the file is ours or root's: there others may still add a file under a
    name not yet taken. Group writers are trusted, so a team can share a work
    space, and so are the owners of a directory that is not open to all. The
    file's mode is read from the open descriptor, the file that is read; for
    a link, both the link's directory and the target's are judged.
    """
    if os.name != "posix":  # no such modes to read
        return
    opened = os.fstat(fh.fileno())
    if opened.st_mode & stat.S_IWOTH:
        raise UntrustedFileError(
            f"the {what} {str(path)!r} may be written by every user (mode {stat.S_IMODE(opened.st_mode):#o}), "
            f"and loading it runs whatever it holds: it is not loaded. If its content is yours, "
            f"`chmod o-w {shlex.quote(str(path))}` lets it load; else run the step that writes it again")
    real_directory = os.path.dirname(os.path.realpath(path))
    for directory, entry in ((path.parent, os.lstat(path)), (Path(real_directory), opened)):
        mode = os.stat(directory).st_mode
        if not mode & stat.S_IWOTH:
            continue
        if not mode & stat.S_ISVTX:
            raise UntrustedFileError(
                f"the {what} {str(path)!r} lies in the directory {str(directory)!r}, which every user may "
                f"write (mode {stat.S_IMODE(mode):#o}, no sticky bit), so anyone may have put it there, and "
                f"loading it runs whatever it holds: it is not loaded. "
                f"`chmod o-w {shlex.quote(str(directory))}` leaves the directory to you and your group; then "
                f"load the files in it only if you trust their content, else run their steps again")
        if entry.st_uid not in (0, os.geteuid()):
            raise UntrustedFileError(
                f"the {what} {str(path)!r} belongs to user id {entry.st_uid}, not to you, and lies in the "
                f"directory {str(directory)!r}, where every user may add files; loading it runs "
                f"whatever it holds: it is not loaded. Keep the work space in a directory of its own that only "
                f"you (and your group) may write")


def load_pickle(path, what: str = "step file", check=None, inspect=None):
    """Unpickle `path`, a file velka wrote into the user's own work space.

    A file that every user may have written is refused before it is read
    (a PermissionError, see _refuse_shared_writers). `inspect(data)` sees the
    bytes read before they are unpickled, and may refuse them by raising.
    `check(obj)` may return an error text when the content is not of the
    expected shape; the error then names the file.
    """
    path = Path(path)
    try:
        with open(path, "rb") as fh:
            _refuse_shared_writers(path, fh, what)
            data = fh.read()
    except (FileNotFoundError, UntrustedFileError):
        raise
    except OSError as err:
        raise ValueError(f"the {what} {str(path)!r} cannot be read: {err}") from err
    # Before unpickling: a file that is not the one velka wrote must not run.
    if inspect is not None:
        inspect(data)
    try:
        obj = pickle.loads(data)
    except Exception as err:
        raise ValueError(f"the {what} {str(path)!r} cannot be read: {err}") from err
    if check is not None:
        problem = check(obj)
        if problem:
            raise ValueError(f"the {what} {str(path)!r} does not hold what it should: {problem}")
    return obj


class _WorkbookBytes(io.BytesIO):
    """The bytes of a workbook being built; memory only, so it never needs closing.

    A save that fails half-way leaves its zip archive unclosed, and when the
    two are collected together the archive still writes its end record here:
    a closed buffer would make that an "Exception ignored" on every failure.
    """

    def close(self):
        pass


@contextlib.contextmanager
def open_workbook(path):
    """A pandas ExcelWriter (openpyxl) whose workbook replaces `path` only when the block succeeds.

    The workbook is built in memory and then written like any other file
    (atomic_write_bytes): a failure, a full disk among them, leaves neither a
    temporary file nor an open handle behind, and the earlier workbook as it was.
    """
    path = Path(path)
    content = _WorkbookBytes()
    writer = pd.ExcelWriter(content, engine="openpyxl")
    try:
        yield writer
        for finish in writer.__dict__.pop(_FINISHERS, {}).values():
            finish(writer)
    except BaseException:
        # Nothing of a failed workbook is kept; saving would only build the half.
        with contextlib.suppress(Exception):
            writer.book.close()
        raise
    with _naming(path):
        writer.close()
    atomic_write_bytes(path, content.getvalue())


def before_writing(writer, key, finish) -> None:
    """Run `finish(writer)` once, after the last sheet and before an `open_workbook` workbook is written.

    One finisher per `key`: registering a key again keeps the first. Writers
    opened elsewhere never run it.
    """
    writer.__dict__.setdefault(_FINISHERS, {}).setdefault(key, finish)


def sheet_name(writer, asked) -> str:
    """The sheet of `writer`'s workbook for the asked name: valid, unique, and stable per name."""
    names = writer.__dict__.setdefault("_velka_sheet_names", {})
    asked = str(asked)
    if asked in names:
        return names[asked]
    base = _SHEET_BAD.sub("_", asked).strip("'") or "Sheet"
    taken = {name.lower() for name in names.values()}
    name = _cut(base)
    n = 1
    while name.lower() in taken:
        n += 1
        name = _cut(base, f"~{n}")
    names[asked] = name
    return name


def _cut(base, mark=""):
    """`base` within Excel's length, `mark` added; a data use at its end stays whole, what precedes it gives way."""
    if not mark and len(base) <= _SHEET_MAX:
        return base
    end = _KEPT_END.search(base)
    kept = end.group() if end and end.start() > 0 else ""
    head = base[: len(base) - len(kept)]
    return head[: _SHEET_MAX - len(mark) - len(kept)] + mark + kept


def sheet_written(writer, asked):
    """The sheet that `writer` gave the asked name, or None when nothing was written under it yet."""
    name = writer.__dict__.get("_velka_sheet_names", {}).get(str(asked))
    return name if name in writer.sheets else None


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


# A card, bins or model of no variable loads without complaint and then scores
# every record alike: such files are refused where they are read.

def _bins(obj):
    """variable -> bin labels, for at least one variable."""
    if not isinstance(obj, dict):
        return f"bins (variable -> bin labels) are expected, found {type(obj).__name__}"
    return None if obj else "the bins hold no variable"


def _bins_stats(obj):
    """data use -> data-set name -> variable -> table, at least one variable per data set."""
    if not isinstance(obj, dict):
        return f"bins statistics (data use -> data set -> variable -> table) are expected, found " \
               f"{type(obj).__name__}"
    if not obj:
        return "the bins statistics hold no data use"
    for use, sets in obj.items():
        if not isinstance(sets, dict):
            return f"data use {use!r} holds {type(sets).__name__}, not a dictionary of data sets"
        for name, stats in sets.items():
            if not isinstance(stats, dict):
                return f"data set {name!r} of {use!r} holds {type(stats).__name__}, not a dictionary of variables"
            if not stats:
                return f"the bins statistics of data set {name!r} of {use!r} hold no variable"
            for var, table in stats.items():
                if not isinstance(table, pd.DataFrame):
                    return f"variable {var!r} of data set {name!r} of {use!r} holds {type(table).__name__}, " \
                           f"not a table"
    return None


def _woe_tables(obj):
    problem = _tables_by_use(obj)
    if problem:
        return problem
    if not obj:
        return "the WOE tables hold no data use"
    for use, sets in obj.items():
        for name, table in sets.items():
            if table.shape[1] == 0:
                return f"the WOE table of data set {name!r} of {use!r} holds no variable"
    return None


def _fitted_model(obj):
    missing = [a for a in ("in_vars", "coef_", "intercept_", "del_reasons") if not hasattr(obj, a)]
    if missing:
        return f"a fitted model is expected, {type(obj).__name__} has no {', '.join(missing)}"
    return None if len(obj.in_vars) else "the model holds no variable (in_vars is empty)"


def _card(obj):
    if not isinstance(obj, dict):
        return f"a card (variable -> table) is expected, found {type(obj).__name__}"
    if not obj:
        return "the card holds no variable"
    for var, table in obj.items():
        if not isinstance(table, pd.DataFrame):
            return f"card variable {var!r} holds {type(table).__name__}, not a table"
    return None


def check_card_fits_model(card, model, card_path, model_path, remedy: str) -> None:
    """A card must score the variables of the model it is read with, all of them and no other.

    A card left from another model (or with a variable's table deleted)
    would score every record without those variables' points and give no sign.
    """
    in_vars = list(model.in_vars)
    missing = [v for v in in_vars if v not in card]
    extra = [v for v in card if v not in in_vars]
    if not missing and not extra:
        return
    parts = []
    if missing:
        parts.append(f"it lacks the model variable(s) {missing!r}")
    if extra:
        parts.append(f"it holds {extra!r}, which the model does not use")
    raise ValueError(f"the card {card_path!r} does not fit the model {model_path!r}: {' and '.join(parts)}; "
                     f"the model's variables are {in_vars!r}. {remedy}")


def _preds(obj):
    if not isinstance(obj, dict):
        return f"a dictionary of scores is expected, found {type(obj).__name__}"
    if not obj:
        return "the scores hold no data set"
    for key, entry in obj.items():
        if not isinstance(entry, tuple) or len(entry) != 3:
            return f"entry {key!r} is not a triple (target, score, weight)"
    return None


def _syn_data(obj):
    problem = _is_table(obj)
    if problem:
        return problem
    return None if len(obj) else "the synthetic training set has no rows"


class _AtLeast(tuple):
    """A tuple layout whose stored tuple may hold further elements, which are not read."""


# The layouts of the step files by suffix: the contract between the workflow,
# re-binning and reject inference (whose files carry "rej" in place of the
# step number). A tuple gives the elements of a stored tuple, in order.
# Empty is fine only where it means "switched off" or "not yet": the
# pre-filter (None, None), the monotonicity suggestion ({}, {}) and the
# filter step's used_cols, which the model step fills.
STEP_LAYOUTS = {
    "_insts.pkl": _is_dict,
    "_datas.pkl": _tables_by_use,
    "_freqbins.pkl": (_bins, _bins_stats),
    # the pre-filter's reload ignores elements after the two it reads
    "_fore_filter.pkl": _AtLeast((_dict_or_none, _dict_or_none)),
    "_mono_suggest.pkl": (_is_dict, _is_dict),
    "_optbins.pkl": (_bins, _bins_stats),
    "_woe.pkl": _woe_tables,
    # the model and output steps
    "_filter.pkl": (_is_dict, _is_dict, _anything, _is_dict),
    "_model.pkl": _fitted_model,
    "_card.pkl": _card,
    "_preds.pkl": _preds,
    # reject inference's synthetic training set
    "_syn_data.pkl": _syn_data,
}


def step_file_path(work_space, step, suffix) -> str:
    """The path of a step's file: the work space, "/", the step number (or "rej") and the suffix."""
    return f"{work_space}/{step}{suffix}"


def _layout_check(suffix):
    layout = STEP_LAYOUTS.get(suffix)
    if layout is None or callable(layout):
        return layout

    extras = isinstance(layout, _AtLeast)

    def check(obj):
        size_ok = isinstance(obj, tuple) and (len(obj) >= len(layout) if extras else len(obj) == len(layout))
        if not size_ok:
            size = len(obj) if isinstance(obj, (tuple, list)) else "no"
            expected = f"at least {len(layout)}" if extras else len(layout)
            return f"a tuple of {expected} results is expected, found {type(obj).__name__} of {size} elements"
        for k, (part, part_check) in enumerate(zip(obj[:len(layout)], layout, strict=True)):
            problem = part_check(part)
            if problem:
                return f"element {k}: {problem}"
        return None

    return check


def dump_step_file(work_space, step, suffix, obj, skip_unchanged: bool = False, before_replacing=None) -> str:
    """Write one step's results whole (see dump_pickle); returns the path.

    `before_replacing(data)` sees the serialised bytes before the file is written.
    """
    path = step_file_path(work_space, step, suffix)
    data = pickle.dumps(obj)
    if before_replacing is not None:
        before_replacing(data)
    atomic_write_bytes(path, data, skip_unchanged, others_write=False)  # a pickle: see dump_pickle
    return path


def _missing_step_file(path, step) -> FileNotFoundError:
    if step == "rej":
        how = "reject inference has not run in this work space: run it first (CardRej.start, or step 11 of " \
              "CardFlow.start)"
    else:
        how = f"step {step} has not run in this work space: run it first, e.g. start(end_step={step})"
    return FileNotFoundError(errno.ENOENT, f"the step file {os.path.basename(path)} is missing; {how}", path)


def require_step_file(work_space, step, suffix) -> str:
    """The path of a step file that must be there; a missing one is a FileNotFoundError naming the step."""
    path = step_file_path(work_space, step, suffix)
    if not os.path.exists(path):
        raise _missing_step_file(path, step)
    return path


def load_step_file(work_space, step, suffix, inspect=None):
    """Read one step's results back, checked against the step's layout.

    A symbolic link is followed like any path (whoever can plant a link in
    the work space can plant the pickle itself); what is not a regular file
    (a directory, a pipe that would block) is refused. Every error names the
    file; a missing file is a FileNotFoundError that says which step makes it.
    `inspect(data)` sees the bytes read once they passed those checks (see load_pickle).
    """
    path = require_step_file(work_space, step, suffix)
    if not os.path.isfile(path):
        raise ValueError(f"the step file {path!r} is not a regular file")
    try:
        return load_pickle(path, "step file", _layout_check(suffix), inspect)
    except FileNotFoundError as err:  # removed since the test above
        raise _missing_step_file(path, step) from err
