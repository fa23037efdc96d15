"""CardFlow refuses what its steps could not use on every path: a run that starts after step 1, the maintenance
calls before their first write, and settings or names that would otherwise fail late or silently."""

import os
import shutil
from pathlib import Path

import pandas as pd
import pytest

from test_rebin import digests, fresh, results
from test_tessary_flow import assert_same, make_set, settings, write_data_dirs, write_ini
from velka.Bins import get_bins_stats
from velka.Tessary import CardFlow


@pytest.fixture(scope="module")
def data_dirs(tmp_path_factory):
    root = write_data_dirs(tmp_path_factory.mktemp("data"), train=500, test=200, oot=200, rej=100)
    for sub in ("model", "oot", "reject"):
        for path in (root / sub).iterdir():
            pd.read_csv(path).assign(w0=0.0).to_csv(path, index=False)  # a weight column that weighs nothing
    return root


@pytest.fixture(scope="module")
def base(data_dirs, tmp_path_factory):
    """A work space with steps 1 to 6 done."""
    work = tmp_path_factory.mktemp("base") / "space"
    CardFlow(**settings(data_dirs, work, exclude_cols=["id", "w0"])).start(end_step=6)
    return work


def refusal(call):
    with pytest.raises(ValueError) as info:
        call()
    return str(info.value)


# ---------------------------------------------------------------------------
# Step 1's content checks on a run that starts later
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("changed, words", [
    ({"order_cate_vars": {"grade": ["a", "b", "c"]}}, ["order_cate_vars", "'grade'", "(modelData)", "['d']"]),
    ({"sample_weight_col": "w0", "exclude_cols": ["id", "w"]}, ["sample_weight_col", "'w0'", "weight 0"]),
])
@pytest.mark.parametrize("bounds", [{"start_step": 2, "end_step": 2}, {"load_step": 1}, {"load_step": 6}])
def test_a_later_start_checks_the_data_sets_as_a_fresh_run(base, data_dirs, tmp_path, changed, words, bounds):
    work = tmp_path / "space"
    shutil.copytree(base, work)
    flow = CardFlow(**settings(data_dirs, work, **{"exclude_cols": ["id", "w0"], **changed}))
    files = digests(work)
    message = refusal(lambda: flow.start(**bounds))
    assert "datas" not in flow.__dict__ and digests(work) == files
    fresh_run = CardFlow(**settings(data_dirs, tmp_path / "other", **{"exclude_cols": ["id", "w0"], **changed}))
    assert message == refusal(lambda: fresh_run.start(end_step=1))
    for word in words:
        assert word in message


def test_a_later_start_with_unchanged_settings_reloads(base, data_dirs, tmp_path):
    work = tmp_path / "space"
    shutil.copytree(base, work)
    flow = CardFlow(**settings(data_dirs, work, exclude_cols=["id", "w0"]))
    flow.start(load_step=6)
    assert list(flow.datas) == ["modelData", "ootData", "rejData"]


# ---------------------------------------------------------------------------
# Maintenance calls check every setting before they write
# ---------------------------------------------------------------------------

def rebin_flow(base, data_dirs, tmp_path, **extra):
    return fresh(base, data_dirs, tmp_path, exclude_cols=["id", "w0"], **extra)


@pytest.mark.parametrize("setting, value, words", [
    ("cust_bins", {"x_sig": ["[-10,0.5]", "[0,10]"]}, ["cust_bins", "'x_sig'", "overlap"]),
    ("cust_bins", {"x_sig": ["<low>", "[0,10]"]}, ["cust_bins", "'x_sig'", "'<low>'", "beside"]),
    ("cust_bins", {"x_sig": ["<low>", "<high>"]}, ["cust_bins", "'x_sig'", "'<low>'", "not declared categorical"]),
    ("cust_bins", {"grade": ["[0,1)", "[1,5]"]}, ["cust_bins", "'grade'", "'[0,1)'", "declared categorical"]),
    ("cust_bins", {"x_sig": ["[-10,0)", "[1,10]"]}, ["cust_bins", "'x_sig'", "gap", "from 0 to 1"]),
    ("bin_cnt_max", {"x_sig": 0}, ["bin_cnt_max", "'x_sig'"]),
    ("distr_min", {"x_sig": 0}, ["distr_min", "'x_sig'"]),
    ("default_distr_min", -0.1, ["default_distr_min", "-0.1"]),
    ("mono", {"x_sig": "Z"}, ["mono", "'x_sig'", "'Z'"]),
    ("rate_gain_min", {"x_sig": 1.5}, ["rate_gain_min", "'x_sig'", "1.5"]),
    ("redo_bins_cols", ["no_such"], ["redo_bins_cols", "'no_such'", "'x_sig'", "'grade'"]),
    ("redo_bins_cols", ["x_sig", "id"], ["redo_bins_cols", "'id'", "'x_sig'", "'grade'"]),
    ("redo_bins_cols", ["target"], ["redo_bins_cols", "'target'", "'x_sig'", "'grade'"]),
])
def test_rebinning_refuses_bad_settings_before_the_first_write(base, data_dirs, tmp_path, setting, value, words):
    flow = rebin_flow(base, data_dirs, tmp_path, redo_type="freq, opt", freqBin_cnt=4)
    setattr(flow, setting, value)
    before, files = results(flow), digests(flow.work_space)
    message = refusal(flow.redo_bins)
    for word in words:
        assert word in message
    assert digests(flow.work_space) == files
    assert not list(Path(flow.work_space).glob("redo_*"))
    assert_same(results(flow), before)


def test_a_gap_in_custom_bins_is_named_by_a_direct_statistics_call():
    X = make_set(1, 200)[["x_spec"]]
    with pytest.raises(KeyError, match=r"the bins of 'x_spec': no bin takes the value .*no gap"):
        get_bins_stats(X, None, {"x_spec": ["[-999,-999]", "[0,5)", "[6,10]"]})


def test_a_data_update_without_the_saved_data_sets_is_refused_before_writing(base, data_dirs, tmp_path):
    flow = rebin_flow(base, data_dirs, tmp_path, load_step=None, drop=["1_datas.pkl"])
    files = digests(flow.work_space)
    with pytest.raises(FileNotFoundError, match="1_datas.pkl is missing; step 1 has not run"):
        flow.dat_update(["ootData"])
    assert digests(flow.work_space) == files and "1_datas.pkl" not in files
    # reloading every configured use makes step 1's file whole
    flow.dat_update(list(flow.use_data_file_path), only_dat=True)
    assert list(flow.datas) == list(flow.use_data_file_path)
    assert (Path(flow.work_space) / "1_datas.pkl").exists()


# ---------------------------------------------------------------------------
# Settings and names that would fail late or silently
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("section, line, words", [
    ("BINS INST", 'cust_bins = {"x_sig": ["[-10,0)", "[5,10]"]}', ["cust_bins", "'x_sig'", "gap", "from 0 to 5"]),
    # an interval opened with "(" would sort among the special bins and take none of its values
    ("BINS INST", 'cust_bins = {"x_sig": ["[-10,0)", "(0,10]"]}', ["cust_bins", "'x_sig'", "'(0,10]'", "'[0,10]'"]),
    ("BINS INST", 'cust_bins = {"x_sig": ["<a>", "<b,c>"]}', ["cust_bins", "'x_sig'", "not declared categorical"]),
    ("FILTER INST", 'filters = {"big_psi": -0.1}', ["filters", "'big_psi'", "-0.1", "every variable"]),
    ("FILTER INST", 'filters = {"big_ivCoV": {"threshold": -1, "filter_data_names": ["oot"]}}',
     ["filters", "'big_ivCoV'", "-1"]),
    ("FILTER INST", 'fore_filters = {"small_iv": -0.02}', ["fore_filters", "'small_iv'", "-0.02", "none"]),
])
def test_bad_settings_are_refused_when_read(tmp_path, section, line, words):
    ini = write_ini(tmp_path / "bad.ini", f"[PROJECT INST]\nwork_space = {tmp_path}/ws\n[{section}]\n{line}\n")
    message = refusal(lambda: CardFlow(ini))
    for word in words:
        assert word in message


def test_a_negative_filter_threshold_given_as_a_keyword_is_refused(data_dirs, tmp_path):
    message = refusal(lambda: CardFlow(**settings(data_dirs, tmp_path / "ws", filters={"big_ivCoV": -0.1})))
    assert "filters" in message and "'big_ivCoV'" in message


@pytest.fixture(scope="module")
def psi_dir(tmp_path_factory):
    root = tmp_path_factory.mktemp("psi")
    make_set(5, 200, with_target=False).assign(w0=1.0).to_csv(root / "recent.csv", index=False)
    return root


def test_a_measure_set_without_targets_is_refused_at_step_1(data_dirs, psi_dir, tmp_path):
    flow = CardFlow(**settings(data_dirs, tmp_path / "ws", exclude_cols=["id", "w0"], psi_data_file_path=str(psi_dir),
                               measure_data_name="recent"))
    message = refusal(lambda: flow.start(end_step=1))
    assert "measure_data_name" in message and "'recent' (psiData)" in message and "'target'" in message
    assert not (tmp_path / "ws" / "1_datas.pkl").exists()


@pytest.mark.parametrize("file_name, shown", [
    (b"oot_q\xe4.csv", "oot_q\\\\xe4"),
    (b"oot_\x07.csv", "\\x07"),
])
def test_a_data_file_name_no_workbook_can_hold_is_refused_at_step_1(data_dirs, tmp_path, file_name, shown):
    oot = tmp_path / "oot"
    shutil.copytree(data_dirs / "oot", oot)
    with open(os.path.join(os.fsencode(oot), file_name), "wb") as out:
        out.write((oot / "oot.csv").read_bytes())
    flow = CardFlow(**settings(data_dirs, tmp_path / "ws", exclude_cols=["id", "w0"], oot_data_file_path=str(oot)))
    with pytest.raises(ValueError) as info:
        flow.start(end_step=2)
    assert shown in str(info.value) and "(ootData)" in str(info.value) and "rename the file" in str(info.value)
    assert sorted(p.name for p in (tmp_path / "ws").iterdir()) == ["0_insts.pkl"]


def test_every_undeclared_text_column_is_named_in_one_message(tmp_path):
    (tmp_path / "data").mkdir()
    root = write_data_dirs(tmp_path / "data", train=60, test=40, oot=40, rej=30)
    for path, cols in ((root / "model" / "train.csv", ["job"]), (root / "model" / "test.csv", ["job"]),
                       (root / "oot" / "oot.csv", ["job", "region"]), (root / "reject" / "rej.csv", ["job"])):
        pd.read_csv(path).assign(**{col: "clerk" for col in cols}).to_csv(path, index=False)
    flow = CardFlow(**settings(root, tmp_path / "ws"))
    message = refusal(lambda: flow.start(end_step=1))
    assert message.startswith("2 columns hold texts but are not declared categorical: 'job' (such as 'clerk' at row "
                              "0 of data set 'test' (modelData), also in data set 'train' (modelData), data set "
                              "'oot' (ootData), data set 'rej' (rejData)); 'region' (such as 'clerk' at row 0 of "
                              "data set 'oot' (ootData)). For each: list it in setting order_cate_vars")
