"""CardFlow maintenance: re-binning chosen variables and refreshing changed data uses."""

import copy
import hashlib
import pickle
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import openpyxl
import pandas as pd
import pytest

from test_tessary_flow import assert_same, make_set, settings, write_data_dirs
from velka import Tessary
from velka.Bins import get_bins_stats, trans_woe_value
from velka.Glosso import glosso
from velka.Tessary import CardFlow

REBIN = ["x_sig", "grade"]
PAIRS = {"_freqbins.pkl": ("train_freqbins", "freqbins_stat"), "_optbins.pkl": ("train_optbins", "optbins_stat")}
STEP_FILES = ["1_datas.pkl", "2_freqbins.pkl", "2_freqbins.xlsx", "4_mono_suggest.pkl", "5_optbins.pkl",
              "5_optbins.xlsx", "6_woe.pkl"]


@pytest.fixture(scope="module")
def data_dirs(tmp_path_factory):
    return write_data_dirs(tmp_path_factory.mktemp("data"))


@pytest.fixture(scope="module")
def base(data_dirs, tmp_path_factory):
    """A work space with steps 1 to 6 done, copied by each test that changes it."""
    work = tmp_path_factory.mktemp("base") / "space"
    CardFlow(**settings(data_dirs, work)).start(end_step=6)
    return work


def fresh(base, data_dirs, tmp_path, load_step=6, drop=(), **extra):
    """A new workflow on a copy of the base work space, its steps reloaded up to `load_step`."""
    work = tmp_path / "space"
    shutil.copytree(base, work)
    for name in drop:
        (work / name).unlink()
    flow = CardFlow(**settings(data_dirs, work, **{"redo_bins_cols": list(REBIN), "redo_type": ["freq", "opt"],
                                                   **extra}))
    if load_step:
        flow.start(load_step=load_step)
    return flow


def digests(work):
    return {name: hashlib.sha256((Path(work) / name).read_bytes()).hexdigest()
            for name in STEP_FILES if (Path(work) / name).exists()}


def results(flow, names=("datas", "train_freqbins", "freqbins_stat", "train_optbins", "optbins_stat", "woes")):
    return {n: copy.deepcopy(getattr(flow, n)) for n in names if n in flow.__dict__}


@pytest.fixture(scope="module")
def rebinned(base, data_dirs, tmp_path_factory):
    """Both kinds of re-binning of two variables, with settings other than the first run's."""
    flow = fresh(base, data_dirs, tmp_path_factory.mktemp("rebinned"))
    before = results(flow)
    held = {use: dict(sets) for use, sets in flow.freqbins_stat.items()}
    flow.freqBin_cnt = 4
    flow.default_bin_cnt_max = 3
    assert flow.redo_bins() is None
    return flow, before, held


# ---------------------------------------------------------------------------
# redo_bins
# ---------------------------------------------------------------------------

def test_only_the_rebinned_variables_change(rebinned):
    flow, before, _ = rebinned
    for bins in ("train_freqbins", "train_optbins"):
        new, old = getattr(flow, bins), before[bins]
        assert list(new) == list(old)
        assert "x_sig" in {v for v in new if new[v] != old[v]} <= set(REBIN)
    for stat in ("freqbins_stat", "optbins_stat"):
        for use, sets in before[stat].items():
            for name, old in sets.items():
                new = getattr(flow, stat)[use][name]
                assert list(new) == list(old)
                for var in old:
                    if var not in REBIN:
                        pd.testing.assert_frame_equal(new[var], old[var])
    # fewer bins than in the first run, so the variables really were re-binned
    assert len(flow.train_freqbins["x_sig"]) < len(before["train_freqbins"]["x_sig"])
    for use, sets in before["woes"].items():
        for name, old in sets.items():
            new = flow.woes[use][name]
            others = [c for c in old.columns if c not in REBIN]
            pd.testing.assert_frame_equal(new[others], old[others])
            assert not new[REBIN].equals(old[REBIN])


def test_new_statistics_and_woe_follow_the_new_bins(rebinned):
    flow, _, _ = rebinned
    for stat, bins in (("freqbins_stat", "train_freqbins"), ("optbins_stat", "train_optbins")):
        for use, sets in flow.datas.items():
            for name in sets:
                X, y, w, *_ = flow._get_Xyw(use, name, REBIN)
                direct = get_bins_stats(X, y, {v: list(getattr(flow, bins)[v]) for v in REBIN}, w,
                                        y_label=flow.y_label)
                for var in REBIN:
                    pd.testing.assert_frame_equal(getattr(flow, stat)[use][name][var], direct[var])
    train_stats = {v: flow.optbins_stat["modelData"]["train"][v] for v in REBIN}
    for use, sets in flow.datas.items():
        for name, table in sets.items():
            direct = trans_woe_value(table[REBIN], train_stats, False)
            pd.testing.assert_frame_equal(flow.woes[use][name][REBIN], direct)


def test_statistics_are_patched_in_the_dictionaries_the_object_holds(rebinned):
    flow, _, held = rebinned
    for use, sets in held.items():
        for name, stats in sets.items():
            assert flow.freqbins_stat[use][name] is stats


def test_step_files_reload_to_the_patched_results_in_a_fresh_process(rebinned, tmp_path):
    flow, _, _ = rebinned
    out = tmp_path / "reloaded.pkl"
    script = (
        "import pickle, sys\n"
        "from velka.Tessary import CardFlow\n"
        "flow = CardFlow(**pickle.loads(open(sys.argv[1], 'rb').read()))\n"
        "flow.start(load_step=6)\n"
        "names = ('datas', 'train_freqbins', 'freqbins_stat', 'train_optbins', 'optbins_stat', 'woes')\n"
        "pickle.dump({n: getattr(flow, n) for n in names}, open(sys.argv[2], 'wb'))\n"
    )
    given = tmp_path / "settings.pkl"
    given.write_bytes(pickle.dumps(flow.insts))
    subprocess.run([sys.executable, "-c", script, str(given), str(out)], check=True, capture_output=True,
                   cwd=tmp_path)
    assert_same(pickle.loads(out.read_bytes()), results(flow))


def sheet_tables(ws):
    """Header cells of a comparison sheet: {(row, col): value} of the header row cells that hold text."""
    return {(c.row, c.column): c.value for row in ws.iter_rows(max_row=2) for c in row if c.value is not None}


@pytest.mark.parametrize("book", ["redo_freqbins_Compare.xlsx", "redo_optbins_Compare.xlsx"])
def test_comparison_workbook_shows_new_and_old_tables_side_by_side(rebinned, book):
    old_row = 2
    flow, before, _ = rebinned
    stat = "freqbins_stat" if "freq" in book else "optbins_stat"
    wb = openpyxl.load_workbook(Path(flow.work_space) / book)
    # the training set first, then the others in the order they were loaded (the uses are in report order)
    sets = [(use, name) for use in flow.use_data_file_path for name in flow.datas[use]]
    sets.sort(key=lambda pair: pair != ("modelData", flow.train_data_name))
    assert [use for use, _ in sets] == ["modelData", "modelData", "ootData", "rejData"]
    assert wb.sheetnames == [f"{name}({use})" for use, name in sets]
    header = [glosso["Vars"], glosso["SN"], glosso["Bins"], glosso["Quantity"], glosso["Distribution"]]
    for sheet, (use, name) in zip(wb.sheetnames, sets, strict=True):
        ws = wb[sheet]
        # the two tables share their headers: a title over each says which is which
        assert (ws["B1"].value, ws["P1"].value) == (glosso["New bins"], glosso["Old bins"])
        assert ws["B1"].font.b and ws["P1"].font.b
        assert [ws.cell(2, c).value for c in range(2, 7)] == header
        assert [ws.cell(old_row, c).value for c in range(16, 21)] == header
        new, old = getattr(flow, stat)[use][name], before[stat][use][name]
        # rows sorted by variable, then bin number; the old table shows the values before the call
        n_new = sum(len(new[v]) for v in REBIN)
        vars_new = [ws.cell(r, 2).value for r in range(3, 3 + n_new)]
        assert [v for v in vars_new if v is not None] == sorted(REBIN)  # merged cells name a variable once
        quantities = [ws.cell(r, 5).value for r in range(3, 3 + n_new)]
        assert quantities == [q for v in sorted(REBIN) for q in new[v][glosso["Quantity"]]]
        n_old = sum(len(old[v]) for v in REBIN)
        old_q = [ws.cell(r, 19).value for r in range(old_row + 1, old_row + 1 + n_old)]
        assert old_q == [q for v in sorted(REBIN) for q in old[v][glosso["Quantity"]]]
        assert ws.cell(3 + n_new, 5).value is None
        assert ws.cell(3, 6).number_format == "0.00%"
        has_target = name != "rej"
        assert ("woe" in [ws.cell(2, c).value for c in range(2, 12)]) is has_target


def test_long_data_set_names_get_unique_sheets(base, data_dirs, tmp_path):
    flow = fresh(base, data_dirs, tmp_path, redo_type="freq")
    long = "a_data_set_name_well_beyond_the_sheet_limit_"
    for use in ("datas", "freqbins_stat"):
        sets = getattr(flow, use)["ootData"]
        sets[long + "1"] = sets["oot"]
        sets[long + "2"] = sets.pop("oot")
    flow.redo_bins()
    for book in ("redo_freqbins_Compare.xlsx", "2_freqbins.xlsx"):
        names = openpyxl.load_workbook(Path(flow.work_space) / book).sheetnames
        assert len(names) == len(set(names)) == 5
        assert all(len(n) <= 31 for n in names)


def test_a_failure_in_the_comparison_pass_keeps_the_earlier_workbook_and_step_files(base, data_dirs, tmp_path):
    flow = fresh(base, data_dirs, tmp_path, redo_type="freq", freqBin_cnt=4)
    book = Path(flow.work_space) / "redo_freqbins_Compare.xlsx"
    book.write_bytes(b"an earlier comparison")
    del flow.freqbins_stat["ootData"]["oot"]
    before, files = results(flow), digests(flow.work_space)
    with pytest.raises(KeyError):
        flow.redo_bins()
    assert book.read_bytes() == b"an earlier comparison"
    assert digests(flow.work_space) == files
    assert flow.train_freqbins == before["train_freqbins"]
    # the model data sets came before the failing one and were patched already
    done = flow.freqbins_stat["modelData"]["train"]["x_sig"]
    assert len(done) < len(before["freqbins_stat"]["modelData"]["train"]["x_sig"])


@pytest.mark.parametrize("redo_type, changed", [
    ("freq", {"train_freqbins"}),
    (["opt"], {"train_optbins"}),
    ("freq, opt", {"train_freqbins", "train_optbins"}),
])
def test_redo_type_chooses_the_kinds(base, data_dirs, tmp_path, redo_type, changed):
    flow = fresh(base, data_dirs, tmp_path, redo_type=redo_type, freqBin_cnt=4, default_bin_cnt_max=3)
    before, files = results(flow), digests(flow.work_space)
    flow.redo_bins()
    after_files = digests(flow.work_space)
    assert {b for b in ("train_freqbins", "train_optbins") if getattr(flow, b) != before[b]} == changed
    rewritten = {"train_freqbins": {"2_freqbins.pkl", "2_freqbins.xlsx"},
                 "train_optbins": {"5_optbins.pkl", "5_optbins.xlsx", "6_woe.pkl"}}
    assert {f for f in files if files[f] != after_files[f]} == set().union(*(rewritten[c] for c in changed))
    for book, kind in (("redo_freqbins_Compare.xlsx", "train_freqbins"), ("redo_optbins_Compare.xlsx",
                                                                          "train_optbins")):
        assert (Path(flow.work_space) / book).exists() is (kind in changed)


@pytest.mark.parametrize("drop, load_step, redo_type, message, missing", [
    # no data sets anywhere, whatever is asked
    (["1_datas.pkl"], None, ["freq", "opt"], "0034", "1_datas.pkl"),
    # no frequency bins: the optimal re-binning does not run either
    (["2_freqbins.pkl"], 1, ["freq", "opt"], "0033", "2_freqbins.pkl"),
    # no optimal bins: refused before the frequency bins are re-binned
    (["5_optbins.pkl"], 4, ["freq", "opt"], "0033", "5_optbins.pkl"),
    (["5_optbins.pkl"], 4, "opt", "0033", "5_optbins.pkl"),
])
def test_missing_step_files_are_refused_before_anything_changes(base, data_dirs, tmp_path, capsys, drop, load_step,
                                                               redo_type, message, missing):
    flow = fresh(base, data_dirs, tmp_path, load_step=load_step, drop=drop, redo_type=redo_type,
                 default_bin_cnt_max=3)
    before, files = results(flow), digests(flow.work_space)
    capsys.readouterr()
    step = missing.split("_")[0]
    with pytest.raises(FileNotFoundError, match=rf"{missing} is missing; step {step} has not run") as info:
        flow.redo_bins()
    assert info.value.filename == f"{flow.work_space}/{missing}"
    assert capsys.readouterr().out == glosso[message] + "\n"
    assert digests(flow.work_space) == files
    assert_same(results(flow), before)
    assert not list(Path(flow.work_space).glob("redo_*"))


def test_rebinning_without_woe_tables_rewrites_the_optimal_bins_only(base, data_dirs, tmp_path, capsys):
    # step 6 has not run: nothing to refresh there, and nothing is said
    flow = fresh(base, data_dirs, tmp_path, load_step=5, drop=["6_woe.pkl"], redo_type="opt",
                 default_bin_cnt_max=3)
    files = digests(flow.work_space)
    capsys.readouterr()
    assert flow.redo_bins() is None
    assert capsys.readouterr().out == ""
    after = digests(flow.work_space)
    assert {f for f in files if files[f] != after[f]} == {"5_optbins.pkl", "5_optbins.xlsx"}
    assert "woes" not in flow.__dict__ and not (Path(flow.work_space) / "6_woe.pkl").exists()


@pytest.mark.parametrize("cols", [[], None])
def test_optimal_rebinning_of_no_variable_is_refused_before_anything_changes(base, data_dirs, tmp_path, cols):
    flow = fresh(base, data_dirs, tmp_path, redo_type="freq, opt")
    flow.redo_bins_cols = cols
    before, files = results(flow), digests(flow.work_space)
    with pytest.raises(ValueError, match="redo_bins_cols is empty"):
        flow.redo_bins()
    assert_same(results(flow), before)
    assert digests(flow.work_space) == files
    assert not (Path(flow.work_space) / "redo_freqbins_Compare.xlsx").exists()


def test_frequency_rebinning_of_an_empty_list_rebins_every_variable(base, data_dirs, tmp_path):
    flow = fresh(base, data_dirs, tmp_path, redo_type="freq", redo_bins_cols=[], freqBin_cnt=4)
    before = copy.deepcopy(flow.train_freqbins)
    flow.redo_bins()
    assert flow.train_freqbins["x_noise"] != before["x_noise"]
    X = flow._get_Xyw("modelData", "train")[0]
    assert list(flow.train_freqbins) == list(X.columns)
    ws = openpyxl.load_workbook(Path(flow.work_space) / "redo_freqbins_Compare.xlsx")["train(modelData)"]
    assert ws.cell(2, 2).value == glosso["Vars"]
    assert all(ws.cell(r, 16).value is None for r in range(1, 4))  # no old table


@pytest.mark.parametrize("setting, value", [("redo_bins_cols", "x_sig"), ("redo_type", None)])
def test_bad_settings_are_named(base, data_dirs, tmp_path, setting, value):
    flow = fresh(base, data_dirs, tmp_path, load_step=None)
    setattr(flow, setting, value)
    with pytest.raises(ValueError, match=setting):
        flow.redo_bins()


@pytest.mark.parametrize("no_cores, cols, used", [
    (1, REBIN, {"FreqBin", "OptBin", "trans_woe_value"}),
    (4, ["x_sig"], {"FreqBin_mp", "OptBin", "trans_woe_value"}),
    (4, REBIN, {"FreqBin_mp", "OptBin_mp", "trans_woe_value_mp"}),
])
def test_process_pools_only_for_more_than_one_core_and_variable(base, data_dirs, tmp_path, monkeypatch, no_cores,
                                                                cols, used):
    flow = fresh(base, data_dirs, tmp_path, no_cores=no_cores, redo_bins_cols=cols)
    called = set()
    for name in ("FreqBin", "OptBin", "trans_woe_value"):
        single = getattr(Tessary, name)

        def spy(*args, _name=name, _single=single):
            called.add(_name)
            return _single(*args)

        def spy_mp(*args, _name=name, _single=single):
            called.add(_name + "_mp")
            assert args[-1 if _name != "OptBin" else -2] == no_cores
            args = args[:-1] if _name != "OptBin" else args[:-2] + args[-1:]
            return _single(*args)

        monkeypatch.setattr(Tessary, name, spy)
        monkeypatch.setattr(Tessary, name + "_mp", spy_mp)
    flow.redo_bins()
    assert called == used


# ---------------------------------------------------------------------------
# dat_update
# ---------------------------------------------------------------------------

@pytest.fixture
def refreshable(base, data_dirs, tmp_path):
    """A workflow whose out-of-time directory is its own copy, about to get a new month."""
    oot = tmp_path / "oot"
    shutil.copytree(data_dirs / "oot", oot)
    flow = fresh(base, data_dirs, tmp_path, oot_data_file_path=str(oot))
    new = make_set(7, 300, shift=1.5)
    new.loc[:9, "x_sig"] = 50.0  # beyond the last interval of every bin list
    (oot / "oot.csv").unlink()
    new.to_csv(oot / "oot_next.csv", index=False)
    return flow, new


def test_dat_update_refreshes_the_listed_use_and_leaves_the_others(refreshable, capsys):
    flow, new = refreshable
    before = results(flow)
    capsys.readouterr()
    assert flow.dat_update(["ootData"]) is None
    assert capsys.readouterr().out == glosso["0035"] + "\n" + glosso["0037"] + "\n"

    assert list(flow.datas["ootData"]) == ["oot_next"]
    pd.testing.assert_frame_equal(flow.datas["ootData"]["oot_next"], new)
    for member in ("datas", "freqbins_stat", "optbins_stat", "woes"):
        for use in before[member]:
            if use != "ootData":
                assert_same(getattr(flow, member)[use], before[member][use])
        assert list(getattr(flow, member)["ootData"]) == ["oot_next"]
    # the new month's extreme values widen the outer bins; no inner cut point moves
    for bins in ("train_freqbins", "train_optbins"):
        old, now = before[bins]["x_sig"], getattr(flow, bins)["x_sig"]
        assert now != old and now[1:-1] == old[1:-1] and "50.0" in now[-1]
    fresh_stats = flow.gen_bins_stat(flow.train_optbins, ["ootData"])
    assert_same(flow.optbins_stat["ootData"], fresh_stats["ootData"])
    woe = trans_woe_value(new.drop(columns=["id", "target", "w"]), flow.optbins_stat["modelData"]["train"], False)
    pd.testing.assert_frame_equal(flow.woes["ootData"]["oot_next"], woe)

    reloaded = CardFlow(**flow.insts)
    reloaded.start(load_step=6)
    assert_same(results(reloaded), results(flow))


@pytest.mark.parametrize("only_dat, stops", [(True, True), (1, True), ("yes", False), (False, False)])
def test_only_dat_stops_after_the_data_sets(refreshable, capsys, only_dat, stops):
    flow, _ = refreshable
    before, files = results(flow), digests(flow.work_space)
    flow.dat_update(["ootData"], only_dat=only_dat)
    after = digests(flow.work_space)
    assert list(flow.datas["ootData"]) == ["oot_next"]
    assert files["1_datas.pkl"] != after["1_datas.pkl"]
    changed = {f for f in files if files[f] != after[f]}
    assert (changed == {"1_datas.pkl"}) is stops
    assert (list(flow.woes["ootData"]) == list(before["woes"]["ootData"])) is stops
    assert capsys.readouterr().out.endswith(glosso["0037"] + "\n") is not stops


def test_dat_update_without_saved_results_needs_every_configured_use(refreshable):
    flow, _ = refreshable
    empty = CardFlow(**{**flow.insts, "work_space": flow.work_space + "_empty"})
    # the listed use alone would be saved as all the data
    with pytest.raises(FileNotFoundError, match="1_datas.pkl is missing; step 1 has not run"):
        empty.dat_update(["ootData"])
    assert sorted(p.name for p in Path(empty.work_space).iterdir()) == ["0_insts.pkl"]
    empty.dat_update(list(empty.use_data_file_path))
    assert list(empty.datas) == list(empty.use_data_file_path)
    assert sorted(p.name for p in Path(empty.work_space).iterdir()) == ["0_insts.pkl", "1_datas.pkl", "velka_record.json"]
    assert not {"train_freqbins", "train_optbins", "woes"} & set(empty.__dict__)


def test_dat_update_needs_the_optimal_bins_to_refresh_woe_tables(base, data_dirs, tmp_path):
    flow = fresh(base, data_dirs, tmp_path, load_step=None, drop=["5_optbins.pkl"])
    files = digests(flow.work_space)
    with pytest.raises(FileNotFoundError, match="5_optbins.pkl is missing; step 5 has not run"):
        flow.dat_update(["ootData"])
    assert digests(flow.work_space) == files and "datas" not in flow.__dict__
    flow.dat_update(["ootData"], only_dat=True)  # the data sets alone need no bins
    assert list(flow.datas["ootData"]) == ["oot"]


@pytest.mark.parametrize("dat_uses, error, words", [
    (["ootData", "psiData"], KeyError, "psiData"),
    ("ootData", TypeError, "dat_uses"),
])
def test_bad_data_uses_are_refused_before_anything_changes(refreshable, dat_uses, error, words):
    flow, _ = refreshable
    before, files = results(flow), digests(flow.work_space)
    with pytest.raises(error, match=words):
        flow.dat_update(dat_uses)
    assert_same(results(flow), before)
    assert digests(flow.work_space) == files


def test_a_failing_woe_transform_rewrites_no_file(refreshable, monkeypatch):
    # the WOE tables come last: the data sets and statistics before them are computed, not yet saved
    flow, _ = refreshable

    def failing(*args):
        raise KeyError("x_sig")

    monkeypatch.setattr(Tessary, "trans_woe_value", failing)
    held, files = results(flow, ("freqbins_stat", "optbins_stat", "woes")), digests(flow.work_space)
    with pytest.raises(KeyError):
        flow.dat_update(["ootData"])
    assert_same(results(flow, ("freqbins_stat", "optbins_stat", "woes")), held)
    assert digests(flow.work_space) == files
