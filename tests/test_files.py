import pickle

import openpyxl
import pandas as pd
import pytest

from velka._files import dump_pickle, load_pickle, open_workbook, sheet_name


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
