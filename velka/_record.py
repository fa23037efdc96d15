"""The work space's record: which state each step file holds, and whether the files still agree.

The step files are replaced one at a time, by the steps and by the two
maintenance calls (`redo_bins`, `dat_update`), and a later step file is made
from earlier ones. A kill between two replacements, or a run that stops before
the end, leaves files that belong to different states; loading them together
would combine them without a word. The record (``velka_record.json`` beside the
step files, plain JSON, written whole like every file here) keeps:

* ``components``: every result a step file holds (the data sets of each data
  use, the frequency bins, their statistics per data use, the pre-filter, the
  monotonicity suggestion, the optimal bins, their statistics per data use, the
  WOE tables per data use, the filter, the model, the card, the scores), each
  with a token that changes whenever it is made again, who made it (``run:<id>``
  or the maintenance call as typed, such as ``dat_update(['ootData'])``), the
  file that holds it and the tokens of the results it was made from.
* ``files``: per step file the SHA-256 of the bytes written, computed from the
  bytes already serialised, and checked against the bytes read for unpickling.
  A file that differs was replaced outside this bookkeeping (edited, copied in):
  what it was made from is unknown, so it is refused, with the step that makes
  it again.
* ``runs``: the last step each run saved, to say "a run that stopped at step 5".
* ``pending``: a maintenance call under way: the call and the files it is about
  to replace, written before its first replacement and cleared after its last.
  A load, and any other call, refuses while it is there; the same call again
  repairs the work space.
* ``saving``: a step's file about to be replaced, with the record as it will be
  after: the next reader settles it by the file's bytes (new: the record after,
  old: the record before), so a kill between the file and the record never
  leaves the record lying about that file.

Maintenance keeps some results as they stand while it replaces what they were
made from: both calls keep the pre-filter and the monotonicity suggestion, and
`dat_update` the cut points of the bins. These count as made from the new
results, so those calls never flag them. A load of step files made from results
that changed since prints a notice and goes on (the files agree with each other
as saved); a run that would compute from them is refused with the start step
that makes them again.

A result that has no entry (a work space written before the record existed)
counts as made from the inputs it would have now, all of that same earlier
state; such a work space loads as before. A file written again with the very
bytes the record holds (or, for a small file, equal results) keeps its results'
tokens: rerunning step 1 on the same data directories, or step 3 with the same
settings, changes nothing after it. Otherwise a result made again counts as
changed, whether or not its values moved.
"""

from __future__ import annotations

import contextlib
import copy
import hashlib
import json
import os
import pickle
import secrets
from pathlib import Path

import numpy as np
import pandas as pd

from velka import _files

__all__ = ["RECORD_NAME", "abandon_call", "begin_call", "call_replaces", "check_start", "end_call",
           "model_variables", "read_step_file", "save_step_file"]

RECORD_NAME = "velka_record.json"
_FORMAT = 1
_RUN = "_velka_record_run"
_CALL = "_velka_record_call"
# The token of a result made before the record existed.
_LEGACY = "legacy"
_INTERRUPTED = "interrupted"
_MODEL = "modelData"

# step -> (suffix of its file, the results it holds; "{}" stands for each data use)
_FILES = {
    1: ("_datas.pkl", ("datas/{}",)),
    2: ("_freqbins.pkl", ("freqbins", "freqstat/{}")),
    3: ("_fore_filter.pkl", ("fore",)),
    4: ("_mono_suggest.pkl", ("mono",)),
    5: ("_optbins.pkl", ("optbins", "optstat/{}")),
    6: ("_woe.pkl", ("woes/{}",)),
    7: ("_filter.pkl", ("filter",)),
    8: ("_model.pkl", ("model",)),
    9: ("_card.pkl", ("card",)),
    10: ("_preds.pkl", ("report",)),
}
_STEP_OF = {c.split("/")[0]: step for step, (_, comps) in _FILES.items() for c in comps}
_WHAT = {"datas": "the data sets of {}", "freqbins": "the frequency bins",
         "freqstat": "the frequency-bins statistics of {}", "fore": "the pre-filter",
         "mono": "the monotonicity suggestion", "optbins": "the optimal bins",
         "optstat": "the optimal-bins statistics of {}", "woes": "the WOE tables of {}",
         "filter": "the variable filter", "model": "the model", "card": "the card", "report": "the scores"}
# What a maintenance call keeps as it stands while it replaces what these were made from.
_KEPT = {"dat_update": ("freqbins", "optbins", "fore", "mono"), "redo_bins": ("fore", "mono")}


def _file_name(step) -> str:
    return f"{step}{_FILES[step][0]}"


def _digest(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def _new_id() -> str:
    return secrets.token_hex(6)


def _components(step, uses) -> list:
    return [c.format(u) for c in _FILES[step][1] for u in (uses if "{}" in c else [None])]


def _uses_in(step, value) -> list:
    """The data uses a step file's value holds results of."""
    if step in (1, 6):
        return list(value)
    if step in (2, 5):
        return list(value[1])
    return []


def _what(comp) -> str:
    kind, _, use = comp.partition("/")
    return _WHAT[kind].format(use)


# ---------------------------------------------------------------------------
# What each result is made from
# ---------------------------------------------------------------------------

def _switched_on(flow, setting) -> bool:
    value = getattr(flow, setting, None)
    return bool(value) if setting == "fore_filters" else value is True


def _judged_uses(flow, is_fore) -> list:
    from velka.Filter import judged_data_uses
    with contextlib.suppress(Exception):
        return judged_data_uses(flow, is_fore)
    return [_MODEL]


def _measure_use(flow):
    """The data use of the set the model judges its candidates on, as the model step finds it."""
    name = getattr(flow, "measure_data_name", None)
    if name is None:
        return _MODEL
    found = None
    for use, sets in (flow.__dict__.get("datas") or {}).items():
        if name in sets:
            found = use
    return found


def _all_uses(flow, rec=None) -> list:
    uses = list(flow.__dict__.get("datas") or getattr(flow, "use_data_file_path", {}) or {})
    for comp in (rec or {}).get("components", {}):
        kind, _, use = comp.partition("/")
        if kind == "datas" and use not in uses:
            uses.append(use)
    return uses


def _inputs(flow, comp) -> list:
    """The results `comp` is made from, as the step that makes it reads them under the settings now."""
    kind, _, use = comp.partition("/")
    if kind == "datas":
        return []
    if kind == "freqbins":
        return [f"datas/{_MODEL}"]
    if kind in ("freqstat", "optstat"):
        return ["freqbins" if kind == "freqstat" else "optbins", f"datas/{use}"]
    if kind == "fore":
        return [f"freqstat/{u}" for u in _judged_uses(flow, True)] if _switched_on(flow, "fore_filters") else []
    if kind == "mono":
        return [f"datas/{_MODEL}", f"freqstat/{_MODEL}", "fore"] if _switched_on(flow, "mono_suggest") else []
    if kind == "optbins":
        return [f"datas/{_MODEL}", "mono", "fore"]
    if kind == "woes":
        return [f"optstat/{_MODEL}", f"datas/{use}"]
    if kind == "filter":
        uses = _judged_uses(flow, False)
        return ["fore"] + [f"optstat/{u}" for u in uses] + [f"datas/{u}" for u in uses]
    if kind == "model":
        measured = _measure_use(flow)
        extra = [f"woes/{measured}", f"datas/{measured}"] if measured not in (None, _MODEL) else []
        return ["filter", f"woes/{_MODEL}", f"datas/{_MODEL}"] + extra
    if kind == "card":
        return ["model", f"optstat/{_MODEL}"]
    uses = _all_uses(flow)
    return ["card", "model", "filter", "mono", "fore", f"woes/{_MODEL}"] + \
        [f"{k}/{u}" for k in ("datas", "freqstat", "optstat") for u in uses]


# ---------------------------------------------------------------------------
# Reading and writing the record
# ---------------------------------------------------------------------------

def _path(work_space) -> Path:
    return Path(f"{work_space}/{RECORD_NAME}")


def _empty() -> dict:
    return {"format": _FORMAT, "components": {}, "files": {}, "runs": {}, "pending": None, "saving": None}


def _damaged(path, problem) -> ValueError:
    return ValueError(f"the work-space record {str(path)!r} is damaged and cannot be read ({problem}); it tells "
                      f"which state each step file holds. A fresh run from step 1 writes it anew: "
                      f"start(start_step=1)")


def _shape_problem(rec):
    if not isinstance(rec, dict) or rec.get("format") != _FORMAT:
        return f"a record of format {_FORMAT} is expected"
    for key in ("components", "files", "runs"):
        if not isinstance(rec.get(key), dict) or not all(isinstance(v, dict) for v in rec[key].values()):
            return f"{key!r} is not a dictionary of entries"
    for comp, entry in rec["components"].items():
        if not isinstance(entry.get("token"), str) or not isinstance(entry.get("from"), dict):
            return f"the entry of {comp!r} lacks its token or what it was made from"
    pending = rec.get("pending")
    if pending is not None and not (isinstance(pending, dict) and isinstance(pending.get("call"), str)
                                    and isinstance(pending.get("replacing"), list)):
        return "'pending' is not a call with the files it replaces"
    saving = rec.get("saving")
    if saving is not None and not (isinstance(saving, dict) and isinstance(saving.get("file"), str)
                                   and isinstance(saving.get("then"), dict)):
        return "'saving' is not a file with the record after it"
    return None


def _raw(work_space):
    try:
        return _path(work_space).read_bytes()
    except FileNotFoundError:
        return None
    except OSError as err:
        raise _damaged(_path(work_space), err) from err


def _read(work_space, raw=None):
    """The record of the work space (None when there is none), a step's interrupted save settled."""
    path = _path(work_space)
    raw = _raw(work_space) if raw is None else raw
    if raw is None:
        return None
    try:
        rec = json.loads(raw.decode("utf-8"))
    except ValueError as err:
        raise _damaged(path, err) from err
    problem = _shape_problem(rec)
    if problem:
        raise _damaged(path, problem)
    saving = rec.get("saving")
    if saving:
        try:
            on_disk = _digest(Path(f"{work_space}/{saving['file']}").read_bytes())
        except OSError:
            on_disk = None
        if on_disk == saving.get("sha256"):
            rec = saving["then"]
            problem = _shape_problem(rec)
            if problem:
                raise _damaged(path, problem)
        else:
            rec["saving"] = None
    return rec


def _write(work_space, rec) -> None:
    _files.atomic_write_bytes(_path(work_space), json.dumps(rec, indent=1, sort_keys=True).encode("utf-8"))


def _token(rec, comp) -> str:
    entry = rec["components"].get(comp)
    return entry["token"] if entry else _LEGACY


# Files up to this size are compared by content when their bytes differ: pickling results that were
# reloaded shares objects differently from pickling the same results computed, so equal results may
# give other bytes. Larger files (the data sets, bins, WOE tables) are not read again for this.
_COMPARED_MAX = 4 << 20
# The files of plain results that compare by value (a fitted model does not).
_COMPARED = {f"{step}{_FILES[step][0]}" for step in (3, 4, 7, 9, 10)}


def _equal(a, b) -> bool:
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(_equal(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(_equal(x, y) for x, y in zip(a, b))
    if isinstance(a, (pd.DataFrame, pd.Series)):
        return a.equals(b) and list(a.axes[0]) == list(b.axes[0]) and \
            (isinstance(a, pd.Series) or list(a.columns) == list(b.columns))
    if isinstance(a, (float, np.floating)):
        return a == b or (a != a and b != b)
    if a is None or isinstance(a, (str, int, np.generic)):
        return a == b
    return False  # a fitted model and the like: unknown, so changed


def _same_as_recorded(path, entry, value) -> bool:
    """True when the recorded file at `path` still holds results equal to `value`."""
    try:
        if os.path.getsize(path) > _COMPARED_MAX:
            return False
        data = Path(path).read_bytes()
        return _digest(data) == entry.get("sha256") and _equal(pickle.loads(data), value)
    except Exception:
        return False


def _unchanged(rec, comps, name, digest, path=None, value=None) -> bool:
    """True when file `name` is written again with what the record holds for it: the same bytes or,
    for a small file at `path`, results equal to `value`."""
    entry = rec["files"].get(name)
    if not entry or not all(rec["components"].get(c, {}).get("file") == name for c in comps):
        return False
    return entry.get("sha256") == digest or \
        (path is not None and name in _COMPARED and _same_as_recorded(path, entry, value))


def _make(flow, rec, comps, token, by, name, digest, value) -> list:
    """Enter `comps` as made now into file `name`: new tokens first, then what they were made from.

    Results written again unchanged keep their tokens (what was made from them
    stays current); only what they were made from is brought up to date.
    Returns the results that changed.
    """
    path = f"{flow.work_space}/{name}"
    changed = [] if _unchanged(rec, comps, name, digest, path, value) else list(comps)
    for comp in changed:
        rec["components"][comp] = {"token": token, "by": by, "file": name, "from": {}}
    for comp in comps:
        rec["components"][comp]["from"] = {i: _token(rec, i) for i in _inputs(flow, comp)}
    return changed


def _adopt(flow, rec, comps, name) -> None:
    """Results of a recorded file made before the record existed: entered as that earlier state."""
    for comp in comps:
        if comp not in rec["components"]:
            rec["components"][comp] = {"token": _LEGACY, "by": _LEGACY, "file": name,
                                       "from": {i: _LEGACY for i in _inputs(flow, comp)}}


# ---------------------------------------------------------------------------
# Which step files were made from results that changed since
# ---------------------------------------------------------------------------

def _who(rec, by) -> str:
    if by.startswith("run:"):
        last = rec["runs"].get(by[4:], {}).get("last")
        return f"a run that stopped at step {last}" if last else "an earlier run"
    return by


def _changes(flow, rec, comp, memo) -> dict:
    """{changed result: who changed it} among what `comp` was made from, directly or further up."""
    if comp in memo:
        return memo[comp]
    memo[comp] = {}
    entry = rec["components"].get(comp)
    made_from = entry["from"] if entry else {i: _LEGACY for i in _inputs(flow, comp)}
    found = {}
    for source, token in made_from.items():
        if source == _INTERRUPTED:
            found[source] = f"the interrupted {token}"
            continue
        now = rec["components"].get(source)
        if (now["token"] if now else _LEGACY) != token:
            found[source] = _who(rec, now["by"]) if now else "a call that removed it"
        else:
            found.update(_changes(flow, rec, source, memo))
    memo[comp] = found
    return found


def _file_components(flow, rec, step) -> list:
    name = _file_name(step)
    if name in rec["files"]:
        return [c for c, e in rec["components"].items() if e.get("file") == name and not e["token"].startswith("gone")]
    return _components(step, _all_uses(flow, rec))


def _stale(flow, rec, steps) -> dict:
    """step -> {changed result: who} for the step files of `steps` made from results that changed since."""
    memo, stale = {}, {}
    for step in steps:
        if not os.path.exists(f"{flow.work_space}/{_file_name(step)}"):
            continue
        found = {}
        for comp in _file_components(flow, rec, step):
            found.update(_changes(flow, rec, comp, memo))
        if found:
            stale[step] = found
    return stale


def _stale_lines(stale) -> str:
    lines = []
    for step, found in sorted(stale.items()):
        by_who = {}
        for source, who in found.items():
            if source != _INTERRUPTED:
                by_who.setdefault(who, []).append(_what(source))
            else:
                by_who.setdefault(who, [])
        parts = [f"{', '.join(whats)} changed by {who}" if whats else f"may come from {who}"
                 for who, whats in by_who.items()]
        lines.append(f"  {_file_name(step)}: {'; '.join(parts)}")
    return "\n".join(lines)


def _unfinished(work_space, pending) -> ValueError:
    call = pending["call"]
    files = ", ".join(pending["replacing"]) or "its files"
    return ValueError(f"the work space {str(work_space)!r} holds an unfinished {call}: it was stopped after it began "
                      f"replacing {files}, so its step files may mix two states. Run {call} again to finish it, "
                      f"or start afresh: start(start_step=1)")


def _steps_read_on_reload(flow, first, last) -> list:
    steps = [s for s in _FILES if not (last < s) and first > s]
    # the pre-filter and the suggestion read their files only when switched on
    return [s for s in steps if (s != 3 or _switched_on(flow, "fore_filters"))
            and (s != 4 or _switched_on(flow, "mono_suggest"))]


def check_start(flow) -> None:
    """Before `start` runs a step: refuse an unfinished maintenance call, and judge the files to reload.

    A run that computes a step from step files made from results that changed
    since would combine two states: refused, naming the start step that makes
    them again. Such files that no computing step reads (a load only, with
    `load_step`, or the scores under reject inference) are loaded as saved, which
    agree with each other, and a notice says what to run.
    """
    first, last = flow.start_step, flow.end_step
    fresh = not (first > 1) and not (last < 1)
    flow.__dict__[_RUN] = {"id": _new_id(), "fresh": fresh, "reset": False}
    flow.__dict__.pop(_CALL, None)
    if fresh:
        return
    rec = _read(flow.work_space)
    if rec is None:
        return
    if rec["pending"]:
        raise _unfinished(flow.work_space, rec["pending"])
    stale = _stale(flow, rec, _steps_read_on_reload(flow, first, last))
    needed = _read_by_computing(flow, rec, [s for s in range(1, 12) if not (first > s) and not (last < s)])
    blocking, memo = {}, {}
    for step in stale:
        found = {}
        for comp in _file_components(flow, rec, step):
            if comp in needed:
                found.update(_changes(flow, rec, comp, memo))
        if found:
            blocking[step] = found
    if blocking:
        # the earliest stale file: a stale file before a blocking one may have fed it
        restart = min(stale)
        raise ValueError(f"start(start_step={first!r}) would go on from step files made from results that have "
                         f"changed since:\n{_stale_lines(stale)}\nStart from step {restart} to make them again: "
                         f"start(start_step={restart})")
    if stale:
        print(f"Notice: step files made from results that have changed since:\n{_stale_lines(stale)}\nThey are "
              f"loaded as they were saved; start(start_step={min(stale)}) brings them up to date.")


def _read_by_computing(flow, rec, steps) -> set:
    """The results the steps that compute read (stale ones upstream make these stale too)."""
    uses = _all_uses(flow, rec)
    needed = set()
    for step in steps:
        if step in _FILES:
            for comp in _components(step, uses):
                needed.update(_inputs(flow, comp))
        else:  # reject inference: the model, the training statistics and the data sets
            needed.update(["model", f"optstat/{_MODEL}"] + [f"datas/{u}" for u in uses])
    return needed


# ---------------------------------------------------------------------------
# Step files through the record
# ---------------------------------------------------------------------------

def read_step_file(flow, step, suffix):
    """A step's file read back (velka._files.load_step_file), refused when the record does not vouch for it."""
    work_space = flow.work_space
    name = f"{step}{suffix}"

    def inspect(data):
        rec = _read(work_space)
        if rec is None:
            return
        pending, call = rec["pending"], flow.__dict__.get(_CALL)
        if pending:
            if call is None or call["call"] != pending["call"]:
                raise _unfinished(work_space, pending)
            if name in pending["replacing"]:
                return  # the same call again: it replaces the file whatever it holds
        entry = rec["files"].get(name)
        if entry and entry.get("sha256") and entry["sha256"] != _digest(data):
            raise ValueError(f"the step file {name!r} in {str(work_space)!r} is not the file the work-space record "
                             f"holds for it: it was damaged, replaced or edited outside velka since {_who(rec, entry['by'])} "
                             f"wrote it, so what it was made from is unknown. Make it again: "
                             f"start(start_step={step})")

    return _files.load_step_file(work_space, step, suffix, inspect=inspect)


def model_variables(flow):
    """The variables of the fitted model, held or else saved (step 8); None when there is none to read.

    Only advice depends on it: a saved model that is missing or will not load
    gives None, never an error of its own.
    """
    clf = flow.__dict__.get("clf")
    if clf is None:
        try:
            clf = read_step_file(flow, 8, _FILES[8][0])
        except Exception:
            return None
    try:
        return list(clf.in_vars)
    except Exception:
        return None


def _record_for_run(flow, run):
    work_space = flow.work_space
    if not run["fresh"] or run["reset"]:
        return _read(work_space) or _empty()
    # A fresh run starts the record over from what can be read of it.
    try:
        rec = _read(work_space) or _empty()
    except ValueError:
        rec = _empty()
    pending = rec["pending"]
    if pending:
        # The files a stopped call was replacing hold one state or the other: unknown which.
        for name in pending["replacing"]:
            rec["files"].pop(name, None)
            for entry in rec["components"].values():
                if entry.get("file") == name:
                    entry["from"] = {_INTERRUPTED: pending["call"]}
        rec["pending"] = None
    run["reset"] = True
    return rec


def save_step_file(flow, step, suffix, value) -> None:
    """Write a step's file (velka._files.dump_step_file) and enter it in the record."""
    work_space = flow.work_space
    name = f"{step}{suffix}"
    call = flow.__dict__.get(_CALL)
    if call is not None:
        if not call["marked"]:
            call_replaces(flow, [name])

        def note(data):
            call["attempted"] = True  # from here on the file may be the new one
            call["written"][name] = (_digest(data), _uses_in(step, value))

        _files.dump_step_file(work_space, step, suffix, value, before_replacing=note)
        return

    run = flow.__dict__.get(_RUN)
    if run is None:  # a step method called directly
        run = flow.__dict__[_RUN] = {"id": _new_id(), "fresh": False, "reset": False}
    rec = _record_for_run(flow, run)
    after = {}

    def before(data):
        digest = _digest(data)
        new = copy.deepcopy(rec)
        new["saving"] = None
        by = f"run:{run['id']}"
        new["runs"][run["id"]] = {"last": step}
        comps = _components(step, _uses_in(step, value))
        for comp, entry in new["components"].items():
            if entry.get("file") == name and comp not in comps:
                entry.update(token=f"gone:{run['id']}", by=by, **{"from": {}})
        made = _make(flow, new, comps, f"{run['id']}:{step}", by, name, digest, value)
        maker = by if made else new["files"][name]["by"]
        new["files"][name] = {"sha256": digest, "by": maker}
        referenced = {e["by"][4:] for e in list(new["components"].values()) + list(new["files"].values())
                      if e.get("by", "").startswith("run:")}
        new["runs"] = {k: v for k, v in new["runs"].items() if k in referenced}
        _write(work_space, {**rec, "saving": {"file": name, "sha256": digest, "then": new}})
        after["record"] = new

    _files.dump_step_file(work_space, step, suffix, value, before_replacing=before)
    _write(work_space, after["record"])


# ---------------------------------------------------------------------------
# Maintenance calls
# ---------------------------------------------------------------------------

def begin_call(flow, kind, uses=None, only_dat=False) -> None:
    """A maintenance call starts: refused while another one is unfinished; nothing is written yet."""
    if kind == "dat_update":
        call = f"dat_update({list(uses)!r}{', only_dat=True' if only_dat else ''})"
    else:
        call = f"{kind}()"
    raw = _raw(flow.work_space)
    rec = _read(flow.work_space, raw)
    if rec is not None and rec["pending"] and rec["pending"]["call"] != call:
        raise _unfinished(flow.work_space, rec["pending"])
    flow.__dict__[_CALL] = {"call": call, "kind": kind, "uses": None if uses is None else list(uses),
                            "raw": raw, "marked": False, "attempted": False, "written": {}}


def call_replaces(flow, names) -> None:
    """Before the call's first replacement: the call and the step files it is about to replace."""
    call = flow.__dict__[_CALL]
    rec = _read(flow.work_space) or _empty()
    earlier = (rec["pending"] or {}).get("replacing", [])
    rec["pending"] = {"call": call["call"], "replacing": earlier + [n for n in names if n not in earlier]}
    _write(flow.work_space, rec)
    call["marked"] = True


def end_call(flow) -> None:
    """After the call's last replacement: what it wrote, what it kept as it stands; the pending mark cleared."""
    call = flow.__dict__.pop(_CALL)
    if not call["marked"]:
        return
    work_space = flow.work_space
    rec = _read(work_space) or _empty()
    before = {c: e["token"] for c, e in rec["components"].items()}
    call_id, changed = _new_id(), []
    for name, (digest, uses) in call["written"].items():
        step = int(name.split("_")[0])
        comps = _components(step, uses)
        _adopt(flow, rec, comps, name)
        made = [c for c in comps if call["uses"] is None or c.partition("/")[2] in call["uses"]]
        if _unchanged(rec, comps, name, digest):
            made = []
        for comp in made:
            rec["components"][comp] = {"token": f"{call_id}:{step}", "by": call["call"], "file": name, "from": {}}
        changed += made
        maker = call["call"] if made or name not in rec["files"] else rec["files"][name]["by"]
        rec["files"][name] = {"sha256": digest, "by": maker}
    for comp in changed:
        rec["components"][comp]["from"] = {i: _token(rec, i) for i in _inputs(flow, comp)}
    for kept in _KEPT[call["kind"]]:
        if kept in changed:
            continue
        name = _file_name(_STEP_OF[kept])
        if kept not in rec["components"]:
            if not os.path.exists(f"{work_space}/{name}"):
                continue
            _adopt(flow, rec, [kept], name)
        made_from = rec["components"][kept]["from"]
        for source, token in made_from.items():
            if source in changed and token == before.get(source, _LEGACY):
                made_from[source] = rec["components"][source]["token"]
    rec["pending"] = None
    _write(work_space, rec)


def abandon_call(flow) -> None:
    """A call that failed: when no step file can have been replaced, the record goes back as it was."""
    call = flow.__dict__.pop(_CALL, None)
    if call is None or not call["marked"] or call["attempted"]:
        return
    if call["raw"] is None:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(_path(flow.work_space))
    else:
        _files.atomic_write_bytes(_path(flow.work_space), call["raw"])
