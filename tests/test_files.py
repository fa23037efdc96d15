import contextlib
import errno
import fcntl
import gc
import os
import pickle
import stat
import sys
import warnings
import zipfile
from types import SimpleNamespace

import openpyxl
import pandas as pd
import pytest

from velka import _files
from velka._files import dump_pickle, dump_step_file, load_pickle, load_step_file, open_workbook, sheet_name


class Unpicklable:
    def __reduce__(self):
        raise RuntimeError("cannot pickle this")


def test_failed_pickle_keeps_the_earlier_file(tmp_path):
    path = tmp_path / "2_freqbins.pkl"
    dump_pickle({"a": 1}, path)
    with pytest.raises(RuntimeError):
        dump_pickle({"a": Unpicklable()}, path)
    assert load_pickle(path) == {"a": 1}
    assert [p.name for p in tmp_path.iterdir()] == ["2_freqbins.pkl"]


def test_load_pickle_names_the_file_on_bad_content(tmp_path):
    path = tmp_path / "5_optbins.pkl"
    path.write_bytes(b"not a pickle")
    with pytest.raises(ValueError, match="5_optbins.pkl"):
        load_pickle(path)
    dump_pickle([1, 2], path)
    with pytest.raises(ValueError, match="5_optbins.pkl.*a pair"):
        load_pickle(path, check=lambda obj: None if isinstance(obj, tuple) else "a pair is expected")
    assert pickle.loads(path.read_bytes()) == [1, 2]


def test_failed_workbook_keeps_the_earlier_one(tmp_path):
    path = tmp_path / "book.xlsx"
    with open_workbook(path) as writer:
        pd.DataFrame({"x": [1]}).to_excel(writer, sheet_name=sheet_name(writer, "first"))
    with pytest.raises(KeyError):
        with open_workbook(path) as writer:
            pd.DataFrame({"x": [2]}).to_excel(writer, sheet_name="second")
            raise KeyError("half-way")
    assert openpyxl.load_workbook(path).sheetnames == ["first"]
    assert [p.name for p in tmp_path.iterdir()] == ["book.xlsx"]


def _full(*args, **kwargs):
    raise OSError(errno.ENOSPC, "No space left on device")


def _open_in(directory):
    """The files of `directory` this process holds open, deleted ones included."""
    held = []
    for fd in os.listdir("/proc/self/fd"):
        with contextlib.suppress(OSError):
            target = os.readlink(f"/proc/self/fd/{fd}")
            if target.startswith(str(directory)):
                held.append(target)
    return held


@pytest.mark.parametrize("where, name", [(zipfile.ZipFile, "writestr"), (_files.os, "fsync")],
                         ids=["building", "writing"])
def test_full_disk_while_writing_a_workbook_leaves_nothing_open(tmp_path, monkeypatch, where, name):
    path = tmp_path / "book.xlsx"
    write_book(path)
    before = path.read_bytes()
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        monkeypatch.setattr(where, name, _full)
        with pytest.raises(OSError) as info:
            with open_workbook(path) as writer:
                pd.DataFrame({"x": range(50)}).to_excel(writer, sheet_name="s")
        monkeypatch.undo()
        # while the error is still held: nothing of the failed workbook is open
        assert _open_in(tmp_path) == []
        assert info.value.errno == errno.ENOSPC and str(info.value).endswith(f": {str(path)!r}")
        del info
        gc.collect()
    assert [w for w in caught if issubclass(w.category, ResourceWarning)] == []
    assert unraisable == []
    assert path.read_bytes() == before and [p.name for p in tmp_path.iterdir()] == ["book.xlsx"]


def test_sheet_names_are_valid_unique_and_stable(tmp_path):
    long_a = "train_" + "a" * 40 + "_first"
    long_b = "train_" + "a" * 40 + "_second"
    with open_workbook(tmp_path / "b.xlsx") as writer:
        names = [sheet_name(writer, n) for n in (long_a, long_b, "oot[2026]:q3/x", long_a, "TRAIN_" + "A" * 40)]
        for n in dict.fromkeys(names):
            pd.DataFrame({"x": [1]}).to_excel(writer, sheet_name=n)
    assert names[0] == long_a[:31] and names[3] == names[0]
    assert names[1] != names[0] and len(names[1]) <= 31
    assert names[2] == "oot_2026__q3_x"
    assert names[4].lower() != names[0].lower()
    assert openpyxl.load_workbook(tmp_path / "b.xlsx").sheetnames == list(dict.fromkeys(names))


@pytest.fixture
def umask():
    """Sets the process-wide umask for one test and puts the old one back."""
    old = os.umask(0o022)
    os.umask(old)
    yield os.umask
    os.umask(old)


def write_book(path):
    with open_workbook(path) as writer:
        pd.DataFrame({"x": [1]}).to_excel(writer, sheet_name="s")


@pytest.mark.parametrize("mask", [0o022, 0o077])
@pytest.mark.parametrize("write", [lambda p: dump_pickle({"a": 1}, p), write_book], ids=["pickle", "workbook"])
def test_new_files_follow_the_umask_and_replaced_ones_keep_their_mode(tmp_path, umask, mask, write):
    umask(mask)
    new, old = tmp_path / "new.out", tmp_path / "old.out"
    old.write_bytes(b"earlier")
    os.chmod(old, 0o640)
    write(new)
    write(old)
    assert stat.S_IMODE(os.stat(new).st_mode) == 0o666 & ~mask
    assert stat.S_IMODE(os.stat(old).st_mode) == 0o640


def test_pickles_use_the_default_protocol(tmp_path):
    dump_pickle({"a": 1}, tmp_path / "x.pkl")
    assert (tmp_path / "x.pkl").read_bytes()[:2] == bytes([0x80, pickle.DEFAULT_PROTOCOL])


def test_write_errors_name_the_target_not_the_temporary_file(tmp_path, monkeypatch):
    target = tmp_path / "1_datas.pkl"

    def full(fd):
        raise OSError(errno.ENOSPC, "No space left on device")

    monkeypatch.setattr(_files.os, "fsync", full)
    with pytest.raises(OSError, match="No space left") as info:
        dump_pickle({"a": 1}, target)
    assert info.value.filename == str(target)
    monkeypatch.undo()
    with pytest.raises(FileNotFoundError) as info:
        dump_pickle({"a": 1}, tmp_path / "missing" / "2_freqbins.pkl")
    assert info.value.filename == str(tmp_path / "missing" / "2_freqbins.pkl")
    assert sorted(p.name for p in tmp_path.iterdir()) == []


def test_next_write_removes_stale_temporaries_but_not_a_live_writers(tmp_path):
    stale = tmp_path / ".1_datas.pkl.k3j_9qzx.tmp"
    stale.write_bytes(b"half")
    live = tmp_path / ".5_optbins.xlsx.ab12cd34.tmp"
    live.write_bytes(b"being written")
    others = [tmp_path / "notes.tmp", tmp_path / ".hidden.tmp"]
    for p in others:
        p.write_bytes(b"not ours")
    with open(live, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        dump_pickle({"a": 1}, tmp_path / "2_freqbins.pkl")
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["2_freqbins.pkl", live.name] + [p.name for p in others])


def test_unchanged_content_is_not_rewritten(tmp_path):
    path = tmp_path / "0_insts.pkl"
    dump_pickle({"a": 1}, path)
    before = os.stat(path)
    dump_pickle({"a": 1}, path, skip_unchanged=True)
    assert os.stat(path).st_ino == before.st_ino
    dump_pickle({"a": 2}, path, skip_unchanged=True)
    assert load_pickle(path) == {"a": 2}


def test_step_files_through_links_and_a_prefilter_file_with_extra_elements(tmp_path):
    elsewhere = tmp_path / "disk" / "1_datas.pkl"
    elsewhere.parent.mkdir()
    dump_pickle({"modelData": {"train": pd.DataFrame({"x": [1]})}}, elsewhere)
    work = tmp_path / "ws"
    work.mkdir()
    (work / "1_datas.pkl").symlink_to(elsewhere)
    assert list(load_step_file(work, 1, "_datas.pkl")["modelData"]) == ["train"]
    dump_pickle(({"iv": {}}, {"x": "small"}, "kept by an older version"), work / "3_fore_filter.pkl")
    assert load_step_file(work, 3, "_fore_filter.pkl")[1] == {"x": "small"}
    dump_pickle(({"iv": {}},), work / "3_fore_filter.pkl")
    with pytest.raises(ValueError, match="at least 2"):
        load_step_file(work, 3, "_fore_filter.pkl")


BINS = {"x": ["[0,1)", "[1,2]"]}
STATS = {"modelData": {"train": {"x": pd.DataFrame({"Bins": BINS["x"]})}}}
MODEL = dict(coef_=pd.Series([0.5], index=["x"]), intercept_=-1.0, del_reasons=pd.Series(dtype=object))


@pytest.mark.parametrize("step, suffix, content, problem", [
    (2, "_freqbins.pkl", ({}, STATS), "the bins hold no variable"),
    (5, "_optbins.pkl", (BINS, {}), "the bins statistics hold no data use"),
    (5, "_optbins.pkl", (BINS, {"modelData": {"train": {}}}),
     "the bins statistics of data set 'train' of 'modelData' hold no variable"),
    (6, "_woe.pkl", {}, "the WOE tables hold no data use"),
    (6, "_woe.pkl", {"modelData": {"train": pd.DataFrame(index=[0, 1])}},
     "the WOE table of data set 'train' of 'modelData' holds no variable"),
    (8, "_model.pkl", SimpleNamespace(in_vars=[], **MODEL), "the model holds no variable"),
    (9, "_card.pkl", {}, "the card holds no variable"),
    (10, "_preds.pkl", {}, "the scores hold no data set"),
    ("rej", "_syn_data.pkl", pd.DataFrame({"x": []}), "the synthetic training set has no rows"),
])
def test_step_files_of_no_variable_are_refused_naming_the_file(tmp_path, step, suffix, content, problem):
    path = dump_step_file(tmp_path, step, suffix, content)
    with pytest.raises(ValueError) as info:
        load_step_file(tmp_path, step, suffix)
    assert str(info.value).startswith(f"the step file {path!r} does not hold what it should")
    assert problem in str(info.value)


@pytest.mark.parametrize("step, suffix, content", [
    (2, "_freqbins.pkl", (BINS, STATS)),
    (3, "_fore_filter.pkl", (None, None)),  # nothing to pre-filter
    (4, "_mono_suggest.pkl", ({}, {})),  # suggestion switched off
    (7, "_filter.pkl", ({}, {}, None, {})),  # used_cols is filled by the model step
    (8, "_model.pkl", SimpleNamespace(in_vars=["x"], **MODEL)),
])
def test_step_files_empty_where_that_means_switched_off_load(tmp_path, step, suffix, content):
    dump_step_file(tmp_path, step, suffix, content)
    assert type(load_step_file(tmp_path, step, suffix)) is type(content)


class RunsCode:
    """A pickle that, when loaded, leaves a file behind: the proof that loading ran code."""

    def __init__(self, marker):
        self.marker = str(marker)

    def __reduce__(self):
        return (exec, (f"open({self.marker!r}, 'w').close()",))


def _work_space(tmp_path, directory_mode, file_mode, link_to=None):
    """A work space holding a crafted 3_fore_filter.pkl (a link to `link_to`'s directory when given)."""
    work = tmp_path / "work"
    work.mkdir()
    real = (link_to or work) / "3_fore_filter.pkl"
    real.parent.mkdir(exist_ok=True)
    real.write_bytes(pickle.dumps((RunsCode(tmp_path / "ran"), None)))
    os.chmod(real, file_mode)
    if link_to is not None:
        (work / "3_fore_filter.pkl").symlink_to(real)
    os.chmod(real.parent, directory_mode)
    return work


@pytest.mark.parametrize("directory_mode, file_mode, link_to, blamed", [
    (0o755, 0o666, None, "file"),
    (0o755, 0o646, None, "file"),
    (0o777, 0o644, None, "directory"),
    (0o757, 0o644, None, "directory"),
    # through a link: the target's mode and the target's directory count
    (0o700, 0o666, "elsewhere", "file"),
    (0o777, 0o644, "elsewhere", "directory"),
], ids=["file-666", "file-646", "directory-777", "directory-757", "link-target-666", "link-target-directory-777"])
def test_a_step_file_every_user_may_have_written_is_refused_before_it_is_read(
        tmp_path, directory_mode, file_mode, link_to, blamed):
    work = _work_space(tmp_path, directory_mode, file_mode, link_to and tmp_path / link_to)
    path = work / "3_fore_filter.pkl"
    fix = path if blamed == "file" else (tmp_path / link_to if link_to else work)
    with pytest.raises(PermissionError) as info:
        load_step_file(work, 3, "_fore_filter.pkl")
    text = str(info.value)
    assert text.startswith(f"the step file {str(path)!r} ")
    assert f"`chmod o-w {fix}`" in text
    assert not (tmp_path / "ran").exists()
    os.chmod(fix, stat.S_IMODE(os.stat(fix).st_mode) & ~stat.S_IWOTH)
    load_step_file(work, 3, "_fore_filter.pkl")
    assert (tmp_path / "ran").exists()


@pytest.mark.parametrize("directory_mode, file_mode", [
    (0o1777, 0o644),  # sticky: no one else can replace our file
    (0o775, 0o664),   # a work space shared with the group
    (0o2770, 0o660),
], ids=["sticky-1777", "group-775", "group-2770"])
def test_group_shared_and_sticky_work_spaces_load(tmp_path, directory_mode, file_mode):
    work = _work_space(tmp_path, directory_mode, file_mode)
    load_step_file(work, 3, "_fore_filter.pkl")
    assert (tmp_path / "ran").exists()


@pytest.mark.skipif(os.geteuid() != 0, reason="giving a file to another user needs root")
def test_a_step_file_another_user_added_to_a_sticky_directory_is_refused(tmp_path):
    work = _work_space(tmp_path, 0o1777, 0o644)
    os.chown(work / "3_fore_filter.pkl", 65534, 65534)
    with pytest.raises(PermissionError, match=r"3_fore_filter.pkl' belongs to user id 65534, not to you"):
        load_step_file(work, 3, "_fore_filter.pkl")
    assert not (tmp_path / "ran").exists()


def test_under_umask_000_step_files_are_written_loadable(tmp_path, umask):
    umask(0)
    replaced = dump_step_file(tmp_path, 9, "_card.pkl", {"x": pd.DataFrame()})
    os.chmod(replaced, 0o666)
    dump_step_file(tmp_path, 9, "_card.pkl", {"x": pd.DataFrame({"Points": [1]})})
    new = dump_step_file(tmp_path, 10, "_preds.pkl", {"train(modelData)": (None, None, None)})
    assert [stat.S_IMODE(os.stat(p).st_mode) for p in (replaced, new)] == [0o664, 0o664]
    assert list(load_step_file(tmp_path, 9, "_card.pkl")["x"]["Points"]) == [1]
    # workbooks are not unpickled: they follow the umask as before
    write_book(tmp_path / "book.xlsx")
    assert stat.S_IMODE(os.stat(tmp_path / "book.xlsx").st_mode) == 0o666


@pytest.mark.parametrize("name", [
    "m" * 236 + "_Report.xlsx",          # fits, but not with the temporary name's 14 characters
    "r" * 251 + ".pkl",                  # the longest name there is
    "\u00e4" * 121 + "_Report.xlsx",     # two bytes a character: the cut falls between characters
])
def test_a_name_that_fits_writes_and_a_killed_writes_temporary_file_is_swept(tmp_path, name):
    path = tmp_path / name
    assert len(os.fsencode(name)) <= os.pathconf(tmp_path, "PC_NAME_MAX")
    _files.atomic_write_bytes(path, b"first")
    # two writers at once, the second killed before its rename: their temporary names differ
    fd1, tmp1 = _files._new_temporary(path)
    fd2, tmp2 = _files._new_temporary(path)
    os.close(fd2)
    assert tmp1 != tmp2 and os.path.basename(tmp1).startswith(".") and tmp1.endswith(".tmp")
    os.path.basename(tmp1).encode("utf-8")  # no character cut in half
    _files.atomic_write_bytes(path, b"second")
    os.close(fd1)
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([name, os.path.basename(tmp1)])
    _files.atomic_write_bytes(tmp_path / "other.pkl", b"")
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([name, "other.pkl"])
    assert path.read_bytes() == b"second"


@pytest.mark.parametrize("asked, expected", [
    # the data-set name gives way, the data use stays
    (["Optimal bins oot_2018m03a_delivery_second(ootData)"], ["Optimal bins oot_2018m(ootData)"]),
    (["oot_2018m03a_delivery_second_of_march(ootData)"], ["oot_2018m03a_delivery_(ootData)"]),
    # two names alike up to the cut stay apart, each with its use
    (["Freq bins a_very_long_data_set_name_1(modelData)", "Freq bins a_very_long_data_set_name_2(modelData)"],
     ["Freq bins a_very_lon(modelData)", "Freq bins a_very_l~2(modelData)"]),
    (["train(modelData)"], ["train(modelData)"]),  # short names stay whole
    (["a" * 40 + "(" + "b" * 20 + ")"], ["a" * 31]),  # no data use at its end: cut like any text
])
def test_a_cut_sheet_name_keeps_its_data_use(tmp_path, asked, expected):
    with open_workbook(tmp_path / "b.xlsx") as writer:
        names = [sheet_name(writer, n) for n in asked]
        for n in names:
            pd.DataFrame({"x": [1]}).to_excel(writer, sheet_name=n)
    assert names == expected and all(len(n) <= 31 for n in names)


@pytest.mark.parametrize("card_vars, problems", [
    (["x1", "x2"], None),
    (["x2", "x1"], None),  # the card's order is its own
    (["x1"], ["it lacks the model variable(s) ['x2']"]),
    (["x1", "x2", "x3"], ["it holds ['x3'], which the model does not use"]),
    (["x1", "x3"], ["it lacks the model variable(s) ['x2']", "it holds ['x3'], which the model does not use"]),
], ids=["equal", "reordered", "missing", "extra", "renamed"])
def test_a_card_must_score_exactly_the_model_variables(card_vars, problems):
    model = SimpleNamespace(in_vars=["x1", "x2"])
    card = {v: pd.DataFrame() for v in card_vars}
    if problems is None:
        _files.check_card_fits_model(card, model, "9_card.pkl", "8_model.pkl", "Run step 9 again.")
        return
    with pytest.raises(ValueError) as err:
        _files.check_card_fits_model(card, model, "9_card.pkl", "8_model.pkl", "Run step 9 again.")
    message = str(err.value)
    assert message.startswith("the card '9_card.pkl' does not fit the model '8_model.pkl': ")
    assert all(p in message for p in problems) and message.endswith("Run step 9 again.")
