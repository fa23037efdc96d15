import errno
import fcntl
import os
import pickle
import stat

import openpyxl
import pandas as pd
import pytest

from velka import _files
from velka._files import dump_pickle, load_pickle, load_step_file, open_workbook, sheet_name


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
