"""The work space's record: an interrupted maintenance call, or step files made from results that changed
since, never reload silently into a mix of two states."""

import json
import shutil
import pickle

import numpy as np
import pandas as pd
import pytest

from test_rebin import results
from test_tessary_flow import assert_same, make_set, settings as binning_settings, write_data_dirs
from velka import Ombrel, _files
from velka import _record
from velka._record import RECORD_NAME
from velka.Tessary import CardFlow

pytest.importorskip("velka.Lumivar", reason="the model step needs the stepwise regression")

REBIN_SETTINGS = dict(redo_bins_cols=["x_sig", "grade"], redo_type=["freq", "opt"])
# other bins than the first run's
MAINTENANCE = dict(REBIN_SETTINGS, freqBin_cnt=4, default_bin_cnt_max=3)


def copy_project(source, tmp_path):
    data, work = tmp_path / "data", tmp_path / "ws"
    shutil.copytree(source[0], data)
    shutil.copytree(source[1], work)
    return data, work


def same(a, b):
    try:
        assert_same(a, b)
    except AssertionError:
        return False
    return True


# ---------------------------------------------------------------------------
# An interrupted maintenance call
# ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def binned(tmp_path_factory):
    """Data directories and a work space with steps 1 to 6 done."""
    root = tmp_path_factory.mktemp("binned")
    data = write_data_dirs(root, train=500, test=250, oot=250, rej=150)
    work = root / "ws"
    CardFlow(**binning_settings(data, work)).start(end_step=6)
    return data, work


def reorder_test_rows(data):
    path = data / "model" / "test.csv"
    table = pd.read_csv(path)
    table.iloc[np.random.default_rng(0).permutation(len(table))].to_csv(path, index=False)


def add_oot_file(data):
    make_set(9, 200, shift=1.2).to_csv(data / "oot" / "oot_2026q4.csv", index=False)


def maintenance_flow(data, work):
    return CardFlow(**binning_settings(data, work, **MAINTENANCE))


def binned_state(data, work):
    flow = maintenance_flow(data, work)
    flow.start(load_step=6)
    return results(flow)


@pytest.mark.parametrize("change, call, text", [
    (reorder_test_rows, lambda flow: flow.dat_update(["ootData", "modelData"]),
     "dat_update(['ootData', 'modelData'])"),
    (add_oot_file, lambda flow: flow.dat_update(["ootData"]), "dat_update(['ootData'])"),
    (None, lambda flow: flow.redo_bins(), "redo_bins()"),
], ids=["dat_update, test rows reordered", "dat_update, a second out-of-time file", "redo_bins freq and opt"])
def test_an_interrupted_call_is_refused_until_it_is_run_again(binned, tmp_path, monkeypatch, change, call, text):
    real_replace = _files.os.replace

    def project(name):
        data, work = copy_project(binned, tmp_path / name)
        if change:
            change(data)
        return data, work

    old = binned_state(*binned)
    data, work = project("clean")
    flow, replaced = maintenance_flow(data, work), []
    monkeypatch.setattr(_files.os, "replace", lambda src, dst: (real_replace(src, dst), replaced.append(dst))[0])
    call(flow)
    monkeypatch.setattr(_files.os, "replace", real_replace)
    new = binned_state(data, work)
    assert not same(old, new)
    assert sum(str(dst).endswith(".pkl") for dst in replaced) >= 3

    refused = 0
    for n in range(1, len(replaced) + 1):
        data, work = project(f"cut{n}")
        count = []

        def replace_then_stop(src, dst, n=n, count=count):
            real_replace(src, dst)
            count.append(dst)
            if len(count) == n:
                raise KeyboardInterrupt

        flow = maintenance_flow(data, work)
        monkeypatch.setattr(_files.os, "replace", replace_then_stop)
        with pytest.raises(KeyboardInterrupt):
            call(flow)
        monkeypatch.setattr(_files.os, "replace", real_replace)
        try:
            state = binned_state(data, work)
        except ValueError as err:
            # the refusal names the call to run again, and a fresh run as the other way out
            assert f"unfinished {text}" in str(err) and f"Run {text} again" in str(err), str(err)
            refused += 1
            unfinished = True
        else:
            assert same(state, old) or same(state, new), f"a mix after replacement {n} of {replaced}"
            unfinished = False
        # the same call again repairs the work space; another call is refused meanwhile
        if unfinished and text != "redo_bins()":
            with pytest.raises(ValueError, match=r"unfinished dat_update"):
                maintenance_flow(data, work).redo_bins()
        call(maintenance_flow(data, work))
        assert same(binned_state(data, work), new), f"not repaired after replacement {n}"
    assert refused >= 3


def test_a_fresh_run_over_an_unfinished_call_leaves_the_files_it_does_not_rewrite_flagged(binned, tmp_path, capsys,
                                                                                           monkeypatch):
    data, work = copy_project(binned, tmp_path)
    add_oot_file(data)
    flow, real_replace = maintenance_flow(data, work), _files.os.replace

    def stop_after_freqbins(src, dst):
        real_replace(src, dst)
        if str(dst).endswith("2_freqbins.pkl"):
            raise KeyboardInterrupt

    monkeypatch.setattr(_files.os, "replace", stop_after_freqbins)
    with pytest.raises(KeyboardInterrupt):
        flow.dat_update(["ootData"])
    monkeypatch.setattr(_files.os, "replace", real_replace)
    maintenance_flow(data, work).start(end_step=1)  # a fresh run needs no check, and ends the unfinished call
    capsys.readouterr()
    maintenance_flow(data, work).start(load_step=6)
    out = capsys.readouterr().out
    for name in ("2_freqbins.pkl", "5_optbins.pkl", "6_woe.pkl"):
        assert f"  {name}: may come from the interrupted dat_update(['ootData'])" in out
    assert "start(start_step=2) brings them up to date" in out
    with pytest.raises(ValueError, match=r"start\(start_step=2\)"):
        maintenance_flow(data, work).start(start_step=3, end_step=6)


# ---------------------------------------------------------------------------
# Step files made from results that changed since
# ---------------------------------------------------------------------------

# The filters judge the model data alone: the out-of-time set plays no part in steps 7 to 9.
FILTERS = {"small_iv": 0.02, "big_psi": {"threshold": 0.25, "filter_data_names": ["test"]}}
LATER = ("7_filter.pkl", "8_model.pkl", "9_card.pkl", "10_preds.pkl")


def full_settings(data, work, **extra):
    from test_tessary_model_steps import settings
    return settings(data, work, **{"filters": FILTERS, **REBIN_SETTINGS, **extra})


@pytest.fixture(scope="module")
def finished(tmp_path_factory):
    """Data directories and a work space with steps 1 to 10 done."""
    root = tmp_path_factory.mktemp("finished")
    data = write_data_dirs(root, train=1200, test=600, oot=500)
    work = root / "ws"
    CardFlow(**full_settings(data, work)).start()
    return data, work


def loaded_notice(data, work, capsys, **extra):
    capsys.readouterr()
    CardFlow(**full_settings(data, work, **extra)).start(load_step=10)
    out = capsys.readouterr().out
    return out[out.find("Notice"):] if "Notice" in out else ""


def new_oot_month(data):
    (data / "oot" / "oot.csv").unlink()
    make_set(7, 300, shift=1.5).to_csv(data / "oot" / "oot_next.csv", index=False)


@pytest.mark.parametrize("change, extra, flagged, cause, restart", [
    # new bins: the filter, model, card and scores were made from the old ones
    (lambda flow, data: (flow.__dict__.update(freqBin_cnt=4, default_bin_cnt_max=3), flow.redo_bins()), {}, LATER,
     "redo_bins()", 7),
    # a second run, with other bins, that stopped at step 5: step 6 on is the first run's
    (lambda flow, data: (flow.__dict__.update(default_bin_cnt_max=3), flow.start(end_step=5)), {},
     ("6_woe.pkl",) + LATER, "a run that stopped at step 5", 6),
    # a new out-of-time month that no filter judges: only the scores lack it
    (lambda flow, data: (new_oot_month(data), flow.dat_update(["ootData"])), {}, ("10_preds.pkl",),
     "dat_update(['ootData'])", 10),
    # the same month where the PSI filter judges every data set
    (lambda flow, data: (new_oot_month(data), flow.dat_update(["ootData"])),
     {"filters": {"small_iv": 0.02, "big_psi": 0.25}}, LATER, "dat_update(['ootData'])", 7),
], ids=["redo_bins", "a run stopped at step 5", "dat_update of an unjudged set", "dat_update of a judged set"])
def test_stale_step_files_are_named_with_the_step_to_start_from(finished, tmp_path, capsys, change, extra, flagged,
                                                                cause, restart):
    source = finished
    if extra:
        source = copy_project(finished, tmp_path / "base")
        CardFlow(**full_settings(*source, **extra)).start()
    data, work = copy_project(source, tmp_path / "project")
    change(CardFlow(**full_settings(data, work, **extra)), data)

    # a load goes on, with a notice naming each stale file, what changed it and the step to start from
    notice = loaded_notice(data, work, capsys, **extra)
    for name in ("6_woe.pkl",) + LATER:
        assert (f"  {name}:" in notice) is (name in flagged), notice
    assert cause in notice and f"start(start_step={restart}) brings them up to date" in notice

    # a run on top of them is refused before anything is written
    if restart < 10:
        before = {p.name: p.read_bytes() for p in work.iterdir()}
        with pytest.raises(ValueError, match=rf"Start from step {restart} to make them again: "
                                             rf"start\(start_step={restart}\)") as err:
            CardFlow(**full_settings(data, work, **extra)).start(start_step=10)
        assert cause in str(err.value) and "not numbered" not in str(err.value)
        assert {p.name: p.read_bytes() for p in work.iterdir()} == before
    CardFlow(**full_settings(data, work, **extra)).start(start_step=restart)
    assert loaded_notice(data, work, capsys, **extra) == ""


def test_reject_inference_alone_goes_on_past_scores_it_does_not_read(finished, tmp_path, capsys, monkeypatch):
    data, work = copy_project(finished, tmp_path)
    new_oot_month(data)
    CardFlow(**full_settings(data, work)).dat_update(["ootData"])
    handed = []

    class StandIn:
        def __init__(self, clf, train_stats, datas, **insts):
            handed.append(datas)

        def start(self):
            pass

    monkeypatch.setattr(Ombrel, "CardRej", StandIn)
    capsys.readouterr()
    CardFlow(**full_settings(data, work, reject_train_data_name="rej")).start(start_step=11, end_step=11)
    notice = capsys.readouterr().out
    assert "  10_preds.pkl:" in notice and "start(start_step=10) brings them up to date" in notice
    assert list(handed[0]["ootData"]) == ["oot_next"]
    # new bins: reject inference would start from a model fitted to the old ones
    CardFlow(**full_settings(data, work, **MAINTENANCE)).redo_bins()
    with pytest.raises(ValueError, match=r"Start from step 7 to make them again: start\(start_step=7\)"):
        CardFlow(**full_settings(data, work, reject_train_data_name="rej")).start(start_step=11, end_step=11)
    assert len(handed) == 1


def test_a_work_space_without_a_record_loads_as_before_and_is_judged_after_a_change(finished, tmp_path, capsys):
    data, work = copy_project(finished, tmp_path)
    (work / RECORD_NAME).unlink()
    assert loaded_notice(data, work, capsys) == ""
    before = {p.name: p.read_bytes() for p in work.iterdir()}
    CardFlow(**full_settings(data, work)).start(start_step=10, end_step=9)  # a load too
    assert {p.name: p.read_bytes() for p in work.iterdir()} == before
    # the first maintenance call writes the record; what it changes flags the earlier files made from it
    CardFlow(**full_settings(data, work)).redo_bins()
    notice = loaded_notice(data, work, capsys)
    assert all(f"  {name}:" in notice for name in LATER) and "start(start_step=7)" in notice


def test_a_run_stopped_between_its_step_file_and_the_record_is_settled_by_the_file(finished, tmp_path, capsys,
                                                                                 monkeypatch):
    data, work = copy_project(finished, tmp_path)
    real_replace = _files.os.replace

    def stop_after_optbins(src, dst):
        real_replace(src, dst)
        if str(dst).endswith("5_optbins.pkl"):
            raise KeyboardInterrupt

    monkeypatch.setattr(_files.os, "replace", stop_after_optbins)
    with pytest.raises(KeyboardInterrupt):
        CardFlow(**full_settings(data, work, default_bin_cnt_max=2)).start(start_step=5)
    monkeypatch.setattr(_files.os, "replace", real_replace)
    # the record still says it is about to save 5_optbins.pkl: the file's bytes show it was saved
    assert json.loads((work / RECORD_NAME).read_text())["saving"]["file"] == "5_optbins.pkl"
    notice = loaded_notice(data, work, capsys)
    assert "  6_woe.pkl:" in notice and "a run that stopped at step 5" in notice
    assert "  5_optbins.pkl:" not in notice and "start(start_step=6)" in notice


LOAD = lambda flow: flow.start(load_step=10)  # noqa: E731
REBIN = lambda flow: flow.redo_bins()  # noqa: E731


@pytest.mark.parametrize("spoil, attempts, words", [
    (lambda work: (work / "8_model.pkl").write_bytes((work / "8_model.pkl").read_bytes() + b"\n"), [LOAD],
     ["'8_model.pkl'", "not the file the work-space record holds", "start(start_step=8)"]),
    (lambda work: (work / "5_optbins.pkl").write_bytes((work / "5_optbins.pkl").read_bytes() + b"\n"),
     [LOAD, REBIN], ["'5_optbins.pkl'", "not the file the work-space record holds", "start(start_step=5)"]),
    (lambda work: (work / RECORD_NAME).write_text("{not json"), [LOAD, REBIN],
     [RECORD_NAME, "is damaged", "start(start_step=1)"]),
    (lambda work: (work / RECORD_NAME).write_text(json.dumps({"format": 1, "components": []})), [LOAD, REBIN],
     [RECORD_NAME, "is damaged", "'components' is not a dictionary"]),
], ids=["the model replaced outside velka", "the optimal bins replaced outside velka", "a record that is not JSON",
        "a record of another shape"])
def test_an_edited_step_file_or_a_damaged_record_is_refused_by_name(finished, tmp_path, spoil, attempts, words):
    data, work = copy_project(finished, tmp_path)
    spoil(work)
    for attempt in attempts:
        with pytest.raises(ValueError) as err:
            attempt(CardFlow(**full_settings(data, work)))
        for word in words:
            assert word in str(err.value)
    # a fresh run writes everything, the record among them, anew
    CardFlow(**full_settings(data, work)).start()
    CardFlow(**full_settings(data, work)).start(load_step=10)



class _LeavesMarker:
    """A pickle that leaves a file behind when it is loaded: the proof that loading ran it."""

    def __init__(self, marker):
        self.marker = str(marker)

    def __reduce__(self):
        return (open, (self.marker, "w"))


def test_a_step_file_the_record_does_not_vouch_for_is_refused_before_it_is_unpickled(finished, tmp_path):
    data, work = copy_project(finished, tmp_path)
    marker = tmp_path / "ran"
    (work / "3_fore_filter.pkl").write_bytes(pickle.dumps((_LeavesMarker(marker), None)))
    flow = CardFlow(**full_settings(data, work))
    for load in (lambda: flow.start(load_step=10), lambda: _record.read_step_file(flow, 3, "_fore_filter.pkl")):
        with pytest.raises(ValueError, match="'3_fore_filter.pkl'.* not the file the work-space record holds"):
            load()
    assert not marker.exists()
