"""CardFlow: construction, the step driver, step files and steps 1 to 6."""

import hashlib
import os
import pickle
import re
import shutil

import numpy as np
import openpyxl
import pandas as pd
import pytest

from velka import Tessary, _files
from velka.Bins import get_bins_stats, trans_woe_value
from velka.Glosso import glosso
from velka.Tessary import CardFlow

SPEC = {"x_spec": ["{-999}"]}
ORDER = {"grade": ["a", "b", "c", "d"]}
UNORDER = {"city": None}


def make_set(seed, n, shift=0.0, with_target=True):
    rng = np.random.default_rng(seed)
    x_sig = rng.normal(shift, 1.0, n)
    x_spec = np.where(rng.random(n) < 0.1, -999.0, rng.uniform(0, 10, n).round(2))
    grade = rng.choice(list("abcd"), n)
    city = rng.choice(["north", "south", "east"], n)
    logit = -2.5 + 1.2 * x_sig + 2.0 * (grade == "d") + 1.0 * (grade == "c") + 1.5 * (city == "east") \
        - 1.5 * (x_spec == -999) + 0.15 * np.where(x_spec == -999, 0, x_spec)
    table = pd.DataFrame({
        "id": np.arange(n) + seed * 10_000,
        "target": (rng.random(n) < 1 / (1 + np.exp(-logit))).astype(int),
        "w": rng.choice([1.0, 2.0], n),
        "x_sig": x_sig.round(3),
        "x_noise": rng.normal(0, 1, n).round(3),
        "x_spec": x_spec,
        "grade": grade,
        "city": city,
    })
    table.loc[rng.random(n) < 0.05, "x_noise"] = np.nan
    return table if with_target else table.drop(columns="target")


def write_data_dirs(root, train=800, test=400, oot=400, rej=300):
    """The example layout of data directories under `root`: model (train, test), oot, reject (no target)."""
    layout = {"model": {"train": make_set(1, train), "test": make_set(2, test)},
              "oot": {"oot": make_set(3, oot, shift=0.8)},
              "reject": {"rej": make_set(4, rej, with_target=False)}}
    for sub, sets in layout.items():
        (root / sub).mkdir()
        for name, table in sets.items():
            table.to_csv(root / sub / f"{name}.csv", index=False)
    return root


@pytest.fixture(scope="module")
def data_dirs(tmp_path_factory):
    return write_data_dirs(tmp_path_factory.mktemp("data"))


def settings(data_dirs, work_space, **extra):
    base = dict(
        work_space=str(work_space), no_cores=1, model_data_file_path=str(data_dirs / "model"),
        performance_data_file_path=None, psi_data_file_path=None, oot_data_file_path=str(data_dirs / "oot"),
        reject_data_file_path=str(data_dirs / "reject"), train_data_name="train", y="target",
        y_label={"unevent": 0, "event": 1}, sample_weight_col="w", fit_weight_col=None, measure_weight_col=None,
        y_stat_group_cols=None, exclude_cols=["id"], freqBin_cnt=10, spec_value=SPEC, default_spec_value=[],
        order_cate_vars=ORDER, unorder_cate_vars=UNORDER, no_wild_treat={}, default_no_wild_treat="M",
        fore_filters={"small_iv": 0.05, "big_miss": 0.5}, mono_suggest=True, mono={"x_noise": "L+"},
        default_mono="A", distr_min={}, default_distr_min=0.05, rate_gain_min={}, default_rate_gain_min=0.001,
        bin_cnt_max={}, default_bin_cnt_max=6, spec_distr_min={}, default_spec_distr_min=None,
        spec_comb_policy={}, default_spec_comb_policy="N", cust_bins={}, optBin_prcs=1,
    )
    base.update(extra)
    return base


RESULTS = ["datas", "train_freqbins", "freqbins_stat", "fore_col_indices", "fore_filtered_cols", "mono_suggests",
           "mono_suggests_eventproba", "train_optbins", "optbins_stat", "woes"]


@pytest.fixture(scope="module")
def ran(data_dirs, tmp_path_factory):
    """Steps 1 to 6 computed once on one work space."""
    work = tmp_path_factory.mktemp("work") / "space"
    flow = CardFlow(**settings(data_dirs, work))
    flow.start(end_step=6)
    return flow


def assert_same(a, b):
    """Equal nested dictionaries of tables, series and plain values, keys in the same order."""
    if isinstance(a, dict):
        assert isinstance(b, dict) and list(a) == list(b)
        for k in a:
            assert_same(a[k], b[k])
    elif isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b)
    elif isinstance(a, pd.Series):
        pd.testing.assert_series_equal(a, b)
    elif isinstance(a, tuple):
        assert isinstance(b, tuple) and len(a) == len(b)
        for x, y in zip(a, b, strict=True):
            assert_same(x, y)
    elif isinstance(a, float):
        # a U-shape vertex comes from a GLM fit, whose last digits may differ from run to run
        assert a == pytest.approx(b, rel=1e-9)
    else:
        assert a == b


# ---------------------------------------------------------------------------
# Construction
# ---------------------------------------------------------------------------

def test_construction_derives_columns_directories_and_saves_the_settings(data_dirs, tmp_path, capsys):
    work = tmp_path / "a" / "b" / "space"
    flow = CardFlow(**settings(data_dirs, work, fit_weight_col="f", exclude_cols=["id", "target"],
                               performance_data_file_path="perf_dir"))
    out = capsys.readouterr().out
    assert out.startswith(glosso["0002"] + "\n")
    assert glosso["0136"] % Tessary.__version__ in out
    assert flow.not_X_cols == ["target", "w", "f", "id", "target", "__synSampleWeight", "__synFitWeight",
                               "__synMeasureWeight"]
    assert list(flow.use_data_file_path) == ["modelData", "perfData", "ootData", "rejData"]
    saved = pickle.loads((work / "0_insts.pkl").read_bytes())
    assert saved == flow.insts
    assert not {"insts", "not_X_cols", "use_data_file_path"} & set(saved)
    flow.freqBin_cnt = 3
    assert flow.insts["freqBin_cnt"] == 10


@pytest.mark.parametrize("given, expected", [(None, 8), (-1, 9), (-2, 10), (0, 0), (1, 1), (4, 4)])
def test_no_cores_normalised(data_dirs, tmp_path, monkeypatch, given, expected):
    monkeypatch.setattr(os, "cpu_count", lambda: 8)
    flow = CardFlow(**settings(data_dirs, tmp_path, no_cores=given))
    assert flow.no_cores == expected == flow.insts["no_cores"]


@pytest.mark.parametrize("key", ["datas", "init_clf", "init_optbins_stat_train"])
def test_reject_inference_arguments_are_refused_as_settings(data_dirs, tmp_path, key):
    with pytest.raises(ValueError, match=key):
        CardFlow(**settings(data_dirs, tmp_path / "ws"), **{key: None})
    assert not (tmp_path / "ws").exists()


def write_ini(path, text):
    path.write_text(text, encoding="utf-8")
    return str(path)


def test_instruction_file_settings_with_interpolation_and_keyword_override(data_dirs, tmp_path, capsys):
    ini = write_ini(tmp_path / "card.ini", f"""
[PROJECT INST]
work_space = {tmp_path}/ws
[DATA INST]
model_data_file_path = {data_dirs}/model
oot_data_file_path = ${{model_data_file_path}}/../oot
y = target
train_data_name = 2024
exclude_cols = ["id"]
[BINS INST]
freqBin_cnt = 7
spec_value = {{"x_spec": ["{{-999}}"],
              "x_noise": []}}
""")
    flow = CardFlow(ini, freqBin_cnt=5)
    assert glosso["0001"] % ini in capsys.readouterr().out
    assert flow.freqBin_cnt == 5 and flow.insts["freqBin_cnt"] == 5
    assert flow.spec_value == {"x_spec": ["{-999}"], "x_noise": []}
    assert flow.use_data_file_path["ootData"] == f"{data_dirs}/model/../oot"
    assert flow.train_data_name == "2024"  # a name, even when it looks like a number
    assert flow.work_space == f"{tmp_path}/ws" and flow.default_mono == "N"  # defaults fill the rest


@pytest.mark.parametrize("section, line, words", [
    ("BINS INST", "freqBin_cnt = twenty", ["BINS INST", "freqbin_cnt"]),
    ("BINS INST", "freqBin_cnt = 2.5", ["BINS INST", "freqbin_cnt", "whole number"]),
    ("BINS INST", "mono_suggest = 1", ["mono_suggest", "True or False"]),
    ("DATA INST", "exclude_cols = id", ["DATA INST", "exclude_cols"]),
    ("DATA INST", "y_label = __import__('os').system('echo hi')", ["y_label"]),
    ("FILTER INST", "fore_filter = {}", ["FILTER INST", "unknown option", "fore_filter"]),
    ("BIN INST", "freqBin_cnt = 3", ["section [BIN INST]", "did you mean [BINS INST]"]),
    ("REPORT INST", "score_interval_cut_by = quantile", ["REPORT INST", "score_interval_cut_by", "'width'"]),
    ("REPORT INST", "score_interval_cnt = 0", ["REPORT INST", "score_interval_cnt"]),
])
def test_bad_instruction_values_name_section_and_option(tmp_path, section, line, words):
    ini = write_ini(tmp_path / "bad.ini", f"[PROJECT INST]\nwork_space = {tmp_path}/ws\n[{section}]\n{line}\n")
    with pytest.raises(ValueError) as info:
        CardFlow(ini)
    for word in words:
        assert word in str(info.value)


def test_unreadable_instruction_file_is_an_error_naming_it(tmp_path):
    missing = str(tmp_path / "nowhere.ini")
    with pytest.raises(FileNotFoundError, match="nowhere.ini"):
        CardFlow(missing, work_space=str(tmp_path / "ws"))
    latin = tmp_path / "latin.ini"
    latin.write_bytes("[PROJECT INST]\nmodel_name = café\n".encode("latin-1"))
    with pytest.raises(UnicodeDecodeError) as info:
        CardFlow(str(latin), work_space=str(tmp_path / "ws"))
    assert glosso["1003"] % str(latin) in info.value.__notes__
    assert not (tmp_path / "ws").exists()
    assert CardFlow(str(latin), "latin-1", work_space=str(tmp_path / "ws")).model_name == "café"


# ---------------------------------------------------------------------------
# The driver and the step files
# ---------------------------------------------------------------------------

def messages(out):
    return [line for line in out.splitlines() if line.startswith("Step ")]


def expected(reload=(), run=()):
    keys = {1: ("0121", "0003"), 2: ("0122", "0008"), 3: ("0123", "0036"), 4: ("0124", "0011"),
            5: ("0125", "0012"), 6: ("0126", "0019")}
    return sorted([(n, glosso[keys[n][0]] % n) for n in reload] + [(n, glosso[keys[n][1]] % n) for n in run])


@pytest.mark.parametrize("kwargs, bounds, reload, run", [
    (dict(load_step=0), (0.5, 0.5), (), ()),
    (dict(load_step=4), (4.5, 4.5), (1, 2, 3, 4), ()),
    (dict(load_step=-1, start_step=2, end_step=3), (2, 3), (1,), (2, 3)),
    (dict(start_step=6, end_step=3), (6, 3), (1, 2, 3), ()),
    (dict(start_step=2.5, end_step=5.5), (2.5, 5.5), (1, 2), (3, 4, 5)),
])
def test_start_bounds(ran, data_dirs, capsys, kwargs, bounds, reload, run):
    flow = CardFlow(**settings(data_dirs, ran.work_space))
    capsys.readouterr()
    flow.start(**kwargs)
    assert (flow.start_step, flow.end_step) == bounds
    assert messages(capsys.readouterr().out) == [text for _, text in expected(reload, run)]
    touched = {1: ["datas"], 2: ["train_freqbins"], 3: ["fore_filtered_cols"], 4: ["mono_suggests"],
               5: ["train_optbins"], 6: ["woes"]}
    for step, names in touched.items():
        assert all(hasattr(flow, n) for n in names) == (step in reload or step in run), step


def test_every_step_reloads_what_it_computed_in_a_fresh_object(ran, data_dirs):
    again = CardFlow(**settings(data_dirs, ran.work_space))
    again.start(load_step=6)
    for name in RESULTS:
        assert_same(getattr(ran, name), getattr(again, name))


def test_a_step_called_directly_follows_the_last_bounds(ran, data_dirs, capsys):
    flow = CardFlow(**settings(data_dirs, ran.work_space))
    flow.start(start_step=1, end_step=1)
    capsys.readouterr()
    flow.do_optim_bins()
    assert capsys.readouterr().out == "" and not hasattr(flow, "train_optbins")


def test_interrupted_step_file_write_keeps_the_earlier_file(ran, data_dirs, tmp_path, monkeypatch):
    work = tmp_path / "ws"
    flow = CardFlow(**settings(data_dirs, work))
    flow.start(end_step=1)
    before = (work / "1_datas.pkl").read_bytes()
    flow.datas_marker = True

    def interrupted(fd):
        raise KeyboardInterrupt

    monkeypatch.setattr(_files.os, "fsync", interrupted)
    with pytest.raises(KeyboardInterrupt):
        flow.start(end_step=1)
    assert (work / "1_datas.pkl").read_bytes() == before
    assert sorted(p.name for p in work.iterdir()) == ["0_insts.pkl", "1_datas.pkl", "velka_record.json"]


def test_step_files_are_checked_and_may_be_links(ran, data_dirs, tmp_path):
    work = tmp_path / "ws"
    flow = CardFlow(**settings(data_dirs, work))
    (work / "2_freqbins.pkl").write_bytes(pickle.dumps(({}, {}, {})))
    outside = tmp_path / "elsewhere.pkl"
    outside.write_bytes(open(os.path.join(ran.work_space, "1_datas.pkl"), "rb").read())
    (work / "1_datas.pkl").symlink_to(outside)
    flow.start(load_step=1)
    assert_same(flow.datas, ran.datas)
    with pytest.raises(ValueError, match="2_freqbins.pkl.*tuple of 2"):
        flow.start(load_step=2)
    (work / "2_freqbins.pkl").write_bytes(open(os.path.join(ran.work_space, "2_freqbins.pkl"), "rb").read())
    # pre-filters are configured, so their file is needed
    with pytest.raises(FileNotFoundError, match=r"3_fore_filter.pkl is missing; step 3 has not run"):
        flow.start(load_step=3)


class RunsCode:
    def __init__(self, marker):
        self.marker = str(marker)

    def __reduce__(self):
        return (exec, (f"open({self.marker!r}, 'w').close()",))


def test_a_umask_000_run_reloads_and_a_step_file_every_user_may_write_is_refused(ran, data_dirs, tmp_path):
    work = tmp_path / "ws"
    old = os.umask(0)
    try:
        CardFlow(**settings(data_dirs, work)).start(end_step=1)
    finally:
        os.umask(old)
    assert [os.stat(p).st_mode & 0o002 for p in (work, work / "0_insts.pkl", work / "1_datas.pkl")] == [0, 0, 0]
    shutil.copy(os.path.join(ran.work_space, "2_freqbins.pkl"), work)
    (work / "3_fore_filter.pkl").write_bytes(pickle.dumps((RunsCode(tmp_path / "ran"), None)))
    os.chmod(work / "3_fore_filter.pkl", 0o666)
    flow = CardFlow(**settings(data_dirs, work))
    with pytest.raises(PermissionError, match=rf"3_fore_filter.pkl' may be written by every user .*"
                                              rf"`chmod o-w {re.escape(str(work))}/3_fore_filter.pkl`"):
        flow.start(load_step=10)
    assert not (tmp_path / "ran").exists()
    assert_same(flow.datas, ran.datas)


@pytest.mark.parametrize("changed, words", [
    (dict(exclude_cols=["id", "x_sig"]), r"column 'x_sig' is in \S+/2_freqbins.pkl \(step 2\) but not among the "
                                         r"features of the training set 'train'.*start again from step 2"),
    (dict(y_stat_group_cols=["x_sig"]), r"column 'x_sig' is in .*start again from step 2: start\(start_step=2\)"),
    # a column that has become a feature was never checked as data: from step 1
    (dict(exclude_cols=[]), r"column 'id' is among the features of the training set 'train' as loaded now but "
                            r"not in \S+/2_freqbins.pkl \(step 2\).*start again from step 1"),
    (dict(exclude_cols=["x_sig"]), r"column 'x_sig' is in .*; column 'id' is among .*start again from step 1"),
])
def test_resuming_after_the_columns_changed_names_the_saved_step(ran, data_dirs, tmp_path, changed, words):
    work = tmp_path / "ws"
    shutil.copytree(ran.work_space, work)
    files = {p.name: p.read_bytes() for p in work.iterdir() if p.name != "0_insts.pkl"}
    flow = CardFlow(**settings(data_dirs, work, **changed))
    with pytest.raises(ValueError, match=words):
        flow.start(start_step=5, end_step=6)
    assert {p.name: p.read_bytes() for p in work.iterdir() if p.name != "0_insts.pkl"} == files
    flow.start(load_step=6)  # only loading computes nothing on them
    assert_same(flow.woes, ran.woes)


# ---------------------------------------------------------------------------
# Steps 1 to 6
# ---------------------------------------------------------------------------

def test_loaded_data_uses_and_a_failing_use(ran, data_dirs, tmp_path):
    assert list(ran.datas) == ["modelData", "ootData", "rejData"]
    assert list(ran.datas["modelData"]) == ["test", "train"]
    work = tmp_path / "ws"
    good = CardFlow(**settings(data_dirs, work))
    good.start(end_step=1)
    before = (work / "1_datas.pkl").read_bytes()
    twice = tmp_path / "twice"  # one data set name from two files
    twice.mkdir()
    make_set(5, 20).to_csv(twice / "oot.csv", index=False)
    make_set(5, 20).to_excel(twice / "oot.xlsx", index=False)
    bad = CardFlow(**settings(data_dirs, work, oot_data_file_path=str(twice)))
    with pytest.raises(ValueError, match="appears twice") as info:
        bad.start(end_step=1)
    assert glosso["1004"] % ("ootData", str(twice)) in info.value.__notes__
    assert list(bad.datas) == ["modelData"]
    assert (work / "1_datas.pkl").read_bytes() == before


def test_frequency_and_optimal_statistics_equal_direct_calls(ran):
    for bins, stats in [(ran.train_freqbins, ran.freqbins_stat), (ran.train_optbins, ran.optbins_stat)]:
        assert list(stats) == list(ran.datas)
        for use, sets in ran.datas.items():
            assert list(stats[use]) == list(sets)
            for name, table in sets.items():
                X = table.drop(columns=[c for c in ["id", "target", "w"] if c in table])
                y = table["target"] if "target" in table else None
                direct = get_bins_stats(X, y, dict(bins), table["w"], y_label={"unevent": 0, "event": 1})
                assert_same(direct, stats[use][name])
    assert "woe" not in next(iter(ran.optbins_stat["rejData"]["rej"].values())).columns


def test_bins_cover_every_data_set(ran):
    # the out-of-time set is shifted upwards: the last interval must reach its maximum
    top = max(t["x_sig"].max() for sets in ran.datas.values() for t in sets.values())
    last = [b for b in ran.train_optbins["x_sig"] if isinstance(b, str) and b.startswith("[")][-1]
    assert float(last.strip("[]()").split(",")[1]) >= top
    for var in ("grade", "city"):  # categories stay category bins
        assert all("<" in str(b) or "{" in str(b) for b in ran.train_optbins[var])


def test_ext_bins_widens_in_place_and_keeps_category_lists(ran):
    city = ["<north>", "<south,east,**>"]
    bins = {"x_sig": ["[-0.5,0.0)", "[0.0,0.5]"], "city": city}
    assert ran._ext_bins(bins) is bins and bins["city"] is city
    low, high = bins["x_sig"][0], bins["x_sig"][-1]
    every = [t["x_sig"] for sets in ran.datas.values() for t in sets.values()]
    assert float(low[1:].split(",")[0]) <= min(x.min() for x in every)
    assert float(high[:-1].split(",")[1]) >= max(x.max() for x in every)


@pytest.mark.parametrize("uses, names, expected", [
    (["perfData"], None, {}),
    (["ootData"], None, {"ootData": ["oot"]}),
    (None, ["train"], {"modelData": ["train"], "ootData": [], "rejData": []}),
])
def test_gen_bins_stat_filters(ran, uses, names, expected):
    result = ran.gen_bins_stat(ran.train_optbins, uses, names)
    assert {use: list(sets) for use, sets in result.items()} == expected


def test_prefilter_removes_the_noise_from_the_later_steps(ran):
    assert "x_noise" in ran.fore_filtered_cols
    assert ran.fore_filtered_cols["x_noise"].startswith("[fore]iv < 0.05 [train]")
    assert set(ran.fore_col_indices) == {"iv", "miss"}
    for result in (ran.mono_suggests, ran.mono_suggests_eventproba, ran.train_optbins,
                   ran.optbins_stat["modelData"]["train"]):
        assert "x_noise" not in result and "x_sig" in result
    assert "x_noise" in ran.datas["modelData"]["train"]
    assert ran.mono_suggests["x_sig"][0] == "L+"


@pytest.mark.parametrize("forced", [dict(user_save=["x_noise"]), dict(user_set=["x_noise", "x_sig"])])
def test_a_forced_variable_passes_the_prefilter(ran, data_dirs, tmp_path, forced):
    """The model needs the WOE values of the variables the user forces into it."""
    flow = CardFlow(**settings(data_dirs, tmp_path / "ws", **forced))
    flow.start(end_step=6)
    assert "x_noise" not in flow.fore_filtered_cols and "x_noise" in flow.woes["modelData"]["train"]
    assert set(flow.fore_filtered_cols) == set(ran.fore_filtered_cols) - {"x_noise"}


def test_woe_tables_equal_the_direct_transform(ran):
    train_stats = ran.optbins_stat["modelData"]["train"]
    for use, sets in ran.datas.items():
        for name, table in sets.items():
            features = table.drop(columns=[c for c in ["id", "target", "w"] if c in table])
            pd.testing.assert_frame_equal(ran.woes[use][name], trans_woe_value(features, train_stats, False))
            assert list(ran.woes[use][name].columns) == list(train_stats)


def test_two_cores_give_the_same_results(ran, data_dirs, tmp_path):
    pooled = CardFlow(**settings(data_dirs, tmp_path / "ws", no_cores=2))
    pooled.start(end_step=6)
    for name in RESULTS:
        assert_same(getattr(ran, name), getattr(pooled, name))


@pytest.mark.parametrize("bad, note", [({"small_iv": 0.02, "big_psi": 0.1}, "1010"),
                                       ({"Small_iv": 0.02}, "1010")])
def test_unknown_prefilter_is_refused_before_filtering(ran, data_dirs, tmp_path, monkeypatch, bad, note):
    calls = []
    monkeypatch.setattr(Tessary, "Filters", lambda *a: calls.append(a))
    flow = CardFlow(**settings(data_dirs, ran.work_space))
    flow.fore_filters = bad  # construction refuses it; the step guards a change made afterwards
    with pytest.raises(ValueError, match="big_psi|Small_iv") as info:
        flow.start(start_step=3, end_step=3)
    assert glosso[note] in info.value.__notes__ and calls == []


def test_prefilter_removing_every_variable_is_refused_at_its_step(ran, data_dirs, tmp_path, capsys):
    work = tmp_path / "ws"
    shutil.copytree(ran.work_space, work)
    before = (work / "3_fore_filter.pkl").read_bytes()
    flow = CardFlow(**settings(data_dirs, work, fore_filters={"small_iv": 5.0, "big_miss": 0.5}))
    capsys.readouterr()
    with pytest.raises(ValueError, match="fore_filters") as info:
        flow.start(start_step=3, end_step=3)
    # each filter with its threshold and count, as printed, rather than an empty binning three steps on
    lines = ["  small_iv (5, over train): removed 5 of 5; 0 left", "  big_miss (0.5, over train): removed 0 of 5; 0 left"]
    assert "\n".join(lines) in str(info.value) and glosso["1010"] in info.value.__notes__
    assert capsys.readouterr().out.splitlines()[-2:] == lines
    assert (work / "3_fore_filter.pkl").read_bytes() == before and not hasattr(flow, "fore_filtered_cols")


def test_switched_off_prefilter_and_suggestion(data_dirs, tmp_path):
    work = tmp_path / "ws"
    flow = CardFlow(**settings(data_dirs, work, fore_filters=None, mono_suggest=False))
    flow.start(end_step=5)
    assert (flow.fore_col_indices, flow.fore_filtered_cols) == (None, None)
    assert (flow.mono_suggests, flow.mono_suggests_eventproba) == ({}, {})
    assert pickle.loads((work / "3_fore_filter.pkl").read_bytes()) == (None, None)
    assert not (work / "4_mono_suggest.xlsx").exists()
    assert "x_noise" in flow.train_optbins
    for name in ("3_fore_filter.pkl", "4_mono_suggest.pkl"):
        (work / name).unlink()
    flow.start(load_step=4)  # switched off: neither file is needed
    assert flow.fore_filtered_cols is None and flow.mono_suggests == {}


# ---------------------------------------------------------------------------
# Feature access
# ---------------------------------------------------------------------------

def test_get_xyw_one_data_set(ran):
    train = ran.datas["modelData"]["train"]
    X, y, sw, fw, mw = ran._get_Xyw("modelData", "train")
    assert list(X.columns) == ["x_sig", "x_noise", "x_spec", "grade", "city"]
    assert y.equals(train["target"]) and sw.equals(train["w"]) and fw is None and mw is None
    assert ran._get_Xyw("modelData", "train", [], [])[0].equals(X)
    assert list(ran._get_Xyw("modelData", "train", ["city", "x_sig"])[0].columns) == ["city", "x_sig"]
    assert list(ran._get_Xyw("modelData", "train", ex_cols=["x_sig", "nope"])[0].columns) == \
        ["x_noise", "x_spec", "grade", "city"]
    for kind, cols in [("cate", ["grade", "city"]), ("cate_order", ["grade"]), ("cate_unorder", ["city"]),
                       ("numberic", ["x_sig", "x_noise", "x_spec"]), ("Cate", list(X.columns))]:
        assert list(ran._get_Xyw("modelData", "train", varType=kind)[0].columns) == cols, kind
    with pytest.raises(KeyError) as info:
        ran._get_Xyw("modelData", "train", ["target"])
    assert glosso["1006"] % "train" in info.value.__notes__


def test_get_xyw_all_sets_and_woe_form(ran):
    X_dats, y_dats, sw, fw, mw = ran._get_Xyw("rejData")
    assert list(X_dats) == ["rej"] and y_dats == {"rej": None} and list(sw) == ["rej"] and fw is None
    shuffled = ran.woes["modelData"]["test"].sample(frac=1, random_state=0)
    flow_woes = ran.woes
    try:
        ran.woes = {"modelData": {"test": shuffled}}
        X, y, w, _, _ = ran._get_Xyw("modelData", "test", is_woe=True)
    finally:
        ran.woes = flow_woes
    assert list(X.index) == list(y.index) == list(w.index) == list(shuffled.index)
    assert y.equals(ran.datas["modelData"]["test"]["target"].loc[shuffled.index])


def test_synthetic_set_takes_its_own_weights(ran):
    syn = ran.datas["modelData"]["train"].head(5).assign(__synSampleWeight=0.5, __synFitWeight=0.25,
                                                         __synMeasureWeight=2.0)
    saved = ran.datas
    try:
        ran.datas = {"ootData": {"__synData": syn}}
        _, _, sw, fw, mw = ran._get_Xyw("ootData", "__synData")
    finally:
        ran.datas = saved
    assert sw.equals(syn["w"]) and fw.eq(0.25).all() and mw.eq(2.0).all()


# ---------------------------------------------------------------------------
# Workbooks
# ---------------------------------------------------------------------------

def test_bins_workbooks_one_sheet_per_data_set(ran):
    book = openpyxl.load_workbook(os.path.join(ran.work_space, "5_optbins.xlsx"))
    # the training set first, whatever the order the files were loaded in
    assert book.sheetnames == ["train(modelData)", "test(modelData)", "oot(ootData)", "rej(rejData)"]
    sheet = book["train(modelData)"]
    # a title and a printed page header name the data set whole, where a sheet name may be cut
    assert sheet["B1"].value == glosso["Bins statistics of"] % "train(modelData)"
    assert sheet.oddHeader.right.text == "train(modelData)"
    header = [c.value for c in sheet[2]][1:]
    assert header[:3] == ["Vars", "SN", "Bins"] and header[-2:] == ["woe", "IV"]
    assert sheet.cell(row=3, column=2).value == "x_sig" and sheet.cell(row=3, column=3).value == 1
    n_rows = sum(len(t) for t in ran.optbins_stat["modelData"]["train"].values())
    assert sheet.max_row == 2 + n_rows
    assert [c.value for c in book["rej(rejData)"][2]][1:] == ["Vars", "SN", "Bins", "Quantity", "Distribution"]
    freq = openpyxl.load_workbook(os.path.join(ran.work_space, "2_freqbins.xlsx"))
    assert freq.sheetnames == book.sheetnames
    assert freq["oot(ootData)"]["B1"].value == glosso["Bins statistics of"] % "oot(ootData)"


def test_colliding_and_invalid_sheet_names_stay_apart(ran, tmp_path):
    stats = ran.optbins_stat["modelData"]["train"]
    long = "a_very_long_data_set_name_for_the_model"
    bins_stat = {"modelData": {long + "_1": stats, long + "_2": stats, "q3/2026?": stats}}
    path = tmp_path / "book.xlsx"
    ran.write_bins_stat(str(path), bins_stat)
    names = openpyxl.load_workbook(path).sheetnames
    assert len(set(names)) == 3 and all(len(n) <= 31 for n in names)
    assert names[0] == (long + "_1")[:31 - len("(modelData)")] + "(modelData)"
    assert names[2] == "q3_2026_(modelData)"


def test_mono_workbook_layout(ran):
    book = openpyxl.load_workbook(os.path.join(ran.work_space, "4_mono_suggest.xlsx"))
    assert book.sheetnames == [glosso["Suggested monotonicity"]]
    sheet = book.worksheets[0]
    cells = {(c.row, c.column): c.value for row in sheet.iter_rows() for c in row if c.value is not None}
    assert cells[(1, 2)] == glosso["Monotonicity title"]
    assert cells[(2, 6)] == "Event rate"
    assert [cells[(3, c)] for c in (6, 7)] == ["train", "test"]
    # the row headers span the whole header band, the data-set names the row pandas leaves below them
    assert [cells[(2, c)] for c in (2, 3, 4, 5)] == ["Vars", "Suggested monotonicity",
                                                     "Monotonicity of user Settings", "Bins"]
    merged = {str(r) for r in sheet.merged_cells.ranges}
    assert {"B2:B4", "E2:E4", "F3:F4", "G3:G4"} <= merged and not any(4 == r for (r, _c) in cells)
    assert cells[(5, 2)] == "x_sig" and cells[(5, 3)] == "L+" and cells[(5, 4)] == glosso["2016"]


def test_failed_workbook_keeps_the_earlier_one(ran, tmp_path):
    path = tmp_path / "book.xlsx"
    good = {"modelData": {"train": ran.optbins_stat["modelData"]["train"]}}
    ran.write_bins_stat(str(path), good)
    before = path.read_bytes()
    with pytest.raises(TypeError):
        ran.write_bins_stat(str(path), {"modelData": {"train": good["modelData"]["train"], "bad": {"x": 1}}})
    assert path.read_bytes() == before and [p.name for p in tmp_path.iterdir()] == ["book.xlsx"]


# ---------------------------------------------------------------------------
# Data files the steps could not use, refused when they are loaded
# ---------------------------------------------------------------------------

def _set_cell(sub, name, col, row, value):
    def change(layout):
        table = layout[sub][name]
        table[col] = table[col].astype(object)
        table.loc[row, col] = value
    return change


def _drop_target(sub, name):
    def change(layout):
        layout[sub][name] = layout[sub][name].drop(columns="target")
    return change


def _set_target(sub, name, value):
    def change(layout):
        layout[sub][name]["target"] = value
    return change


def _header_only(layout):
    layout["model"]["train"] = layout["model"]["train"].iloc[:0]


def _huge_count(layout):
    for sets in layout.values():
        for table in sets.values():
            table["x_cnt"] = pd.Series(range(len(table)), dtype=object)
    layout["model"]["train"].loc[3, "x_cnt"] = 2**64 + 1


def _repeated_header(layout):
    layout["model"]["train"] = layout["model"]["train"].rename(columns={"x_noise": "x_sig"})


def _zero_weight_on(value, sub="model", name="train"):
    def change(layout):
        table = layout[sub][name]
        table.loc[table["target"] == value, "w"] = 0.0
    return change


def _weigh_all(sub, name, weight):
    def change(layout):
        layout[sub][name]["w"] = weight
    return change


def _weigh_only_unknown_outcomes(sub, name):
    """Every row with a known target weighs 0; the rows whose outcome is not known yet weigh 1."""
    def change(layout):
        table = layout[sub][name]
        table.loc[::4, "target"] = np.nan
        table["w"] = np.where(table["target"].isna(), 1.0, 0.0)
    return change


def _text_column(layout):
    for sets in layout.values():
        for table in sets.values():
            table["job"] = np.where(table.index % 3 == 0, "clerk", "farmer")


def _drop_column(sub, name, col):
    def change(layout):
        layout[sub][name] = layout[sub][name].drop(columns=col)
    return change


def _grade_mixed_in_excel(layout):
    train = layout["model"].pop("train")
    train["grade"] = train["grade"].astype(object)
    train.loc[4, "grade"] = 7
    layout["model"]["train.xlsx"] = train


BAD_DATA = [
    (_drop_target("model", "test"), "data set 'test' (modelData) has no target column 'target'"),
    (_set_target("model", "test", 0), "the target 'target' of data set 'test' (modelData) holds the one value 0"),
    (_set_target("oot", "oot", np.nan), "the target 'target' of data set 'oot' (ootData) is missing on every row"),
    (_header_only, "data set 'train' (modelData) has no rows"),
    (_set_cell("oot", "oot", "x_sig", 7, np.inf), "column 'x_sig' of data set 'oot' (ootData) holds infinite values"),
    (_repeated_header, "train.csv' names the column 'x_sig' more than once"),
    (_huge_count, "column 'x_cnt' of data set 'train' (modelData) holds the integer 18446744073709551617"),
    (_set_cell("model", "test", "x_noise", 5, "unknown"),
     "column 'x_noise' of data set 'test' (modelData) mixes texts with numbers: 'unknown' at row 5"),
    (_set_cell("model", "train", "w", 2, "two"), "column 'w' of data set 'train' (modelData) mixes texts"),
    (_set_cell("model", "train", "w", 3, np.nan),
     "setting sample_weight_col: column 'w' of data set 'train' (modelData) is missing on 1 row, the first at row 3"),
    (_set_cell("oot", "oot", "w", 2, -1.0), "column 'w' of data set 'oot' (ootData) is negative on 1 row"),
    (_set_cell("reject", "rej", "w", [4, 9], np.inf),
     "column 'w' of data set 'rej' (rejData) is infinite on 2 rows, the first at row 4; a weight is a finite number"),
    (_zero_weight_on(1), "setting sample_weight_col: column 'w' gives every event (1, "),
    (_zero_weight_on(0), "setting sample_weight_col: column 'w' gives every non-event (0, "),
    # every data set's statistics are weighed by the sample weight
    (_weigh_all("model", "test", 0.0), "setting sample_weight_col: column 'w' gives every row of data set 'test' "
                                       "(modelData) the weight 0 (40 rows)"),
    (_weigh_all("reject", "rej", 0.0), "setting sample_weight_col: column 'w' gives every row of data set 'rej' "
                                       "(rejData) the weight 0 (30 rows)"),
    # the statistics count the rows with a known target only: weight elsewhere is no weight for them
    (_weigh_only_unknown_outcomes("oot", "oot"), "setting sample_weight_col: column 'w' gives every row with a known "
                                                 "target 'target' of data set 'oot' (ootData) the weight 0 (30 rows)"),
    # variables are chosen on every model data set
    (_zero_weight_on(0, "model", "test"), "setting sample_weight_col: column 'w' gives every non-event (0, "),
    # the AUC multiplies the events' weight by the non-events'
    (_weigh_all("model", "train", 1e300), "setting sample_weight_col: column 'w' of data set 'train' (modelData) sums "
                                          "to 6e+301, beyond 1.34e+154"),
    (_set_target("model", "train", "good"), "the target 'target' (setting y) of data set 'train' (modelData) holds "
                                            "values that are neither the event 1 nor the non-event 0 of setting "
                                            "y_label: ['good'] on 60 rows"),
    (_set_cell("model", "test", "grade", 5, "e"), "setting order_cate_vars: column 'grade' of data set 'test' "
                                                  "(modelData) holds ['e'] (1 row, the first at row 5), which its "
                                                  "list lacks"),
    (_text_column, "column 'job' of data set 'test' (modelData) holds texts such as 'clerk' at row 0 (40 rows) but "
                   "is not declared categorical: list it in setting order_cate_vars or unorder_cate_vars"),
    (_drop_column("oot", "oot", "x_noise"),
     "data set 'oot' (ootData) lacks the column(s) ['x_noise'] of the training set 'train'"),
]

# Cases that need settings of their own. Ordered by the training set's own values, numbers among texts
# have no order, and a category the training set lacks has no place.
LEXICAL = {"order_cate_vars": {"grade": None}}
BAD_DATA_WITH_SETTINGS = [
    (_grade_mixed_in_excel, LEXICAL, "setting order_cate_vars: column 'grade' of data set 'train' (modelData) "
                                     "mixes texts with numbers (7 on 1 row, the first at row 4)"),
    (_zero_weight_on(0), dict(fit_weight_col="w", measure_weight_col="w"),
     "setting sample_weight_col and fit_weight_col: column 'w' gives every non-event (0, "),
    # the model measures its candidates on events and non-events of the measure set
    (_zero_weight_on(1, "oot", "oot"), dict(measure_data_name="oot", measure_weight_col="w"),
     "setting sample_weight_col and measure_weight_col: column 'w' gives every event (1, "),
    (_set_target("oot", "oot", 1), dict(measure_data_name="oot"),
     "the target 'target' (setting y) of data set 'oot' (ootData), the set the model measures its candidates on, "
     "holds no non-event (0)"),
]


def write_layout(root, change):
    layout = {"model": {"train": make_set(1, 60), "test": make_set(2, 40)}, "oot": {"oot": make_set(3, 40)},
              "reject": {"rej": make_set(4, 30, with_target=False)}}
    change(layout)
    for sub, sets in layout.items():
        (root / sub).mkdir()
        for name, table in sets.items():
            if name.endswith(".xlsx"):
                table.to_excel(root / sub / name, index=False)
            else:
                table.to_csv(root / sub / f"{name}.csv", index=False)
    return root


def contents(directory):
    """Every file under `directory`, by its path: a hash of its bytes."""
    return {str(p.relative_to(directory)): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in directory.rglob("*") if p.is_file()}


@pytest.mark.parametrize("change, extra, message",
                         [(change, {}, message) for change, message in BAD_DATA] + BAD_DATA_WITH_SETTINGS)
def test_bad_data_files_are_refused_naming_set_and_column(tmp_path, change, extra, message):
    (tmp_path / "data").mkdir()
    flow = CardFlow(**settings(write_layout(tmp_path / "data", change), tmp_path / "ws", **extra))
    before = contents(tmp_path)
    with pytest.raises(ValueError, match=re.escape(message)):
        flow.start(end_step=1)
    assert contents(tmp_path) == before


@pytest.mark.parametrize("change, extra", [
    (_set_cell("model", "train", "city", 4, "7"), {}),  # a category that looks like a number
    (_set_cell("model", "train", "id", 4, 2**64 + 1), {}),  # an excluded column is never computed on
    (_set_target("oot", "oot", 1), {}),  # a one-class out-of-time set is measured, not modelled on
    (_set_cell("model", "train", "target", [3, 8], np.nan), {}),  # an outcome not known counts nowhere
    (_set_cell("model", "train", "w", [3, 8], 0.0), {}),  # a weight of 0 leaves a row out
    # events without weight in a set the model neither chooses variables on nor measures on
    (_zero_weight_on(1, "oot", "oot"), dict(measure_data_name="test", measure_weight_col="w")),
    # a category the training set lacks goes to the wildcard's bin, in every data set alike
    (_set_cell("model", "test", "grade", 5, "e"), LEXICAL),
    (_set_cell("oot", "oot", "grade", 5, "e"), {}),
], ids=["category", "excluded", "oot-one-class", "unknown-outcome", "zero-weight", "unmeasured-oot-events",
        "unseen-category-test", "unlisted-category-oot"])
def test_data_the_steps_can_use_loads(tmp_path, change, extra):
    (tmp_path / "data").mkdir()
    flow = CardFlow(**settings(write_layout(tmp_path / "data", change), tmp_path / "ws", **extra))
    flow.start(end_step=1)
    assert list(flow.datas) == ["modelData", "ootData", "rejData"]


@pytest.mark.parametrize("sub, name", [("model", "test"), ("oot", "oot")])
def test_an_unseen_category_takes_the_wildcards_bin_or_is_refused_without_one(tmp_path, sub, name):
    (tmp_path / "data").mkdir()
    data = write_layout(tmp_path / "data", _set_cell(sub, name, "grade", 5, "e"))
    flow = CardFlow(**settings(data, tmp_path / "ws", fore_filters=None, **LEXICAL))
    flow.start(end_step=6)
    # "M" gives the wildcard of a, b, c, d the code of c: "e" is scored as c is
    woe = flow.woes["modelData" if sub == "model" else "ootData"][name]["grade"]
    grades = flow.datas["modelData" if sub == "model" else "ootData"][name]["grade"]
    assert woe[5] == woe[grades == "c"].iloc[0]

    # without a code for the wildcard no bin takes "e"
    flow.default_no_wild_treat = "none"
    before = contents(tmp_path)
    with pytest.raises(ValueError, match=re.escape(
            f"setting order_cate_vars: column 'grade' of data set '{name}' ({'modelData' if sub == 'model' else 'ootData'}) "
            "holds ['e'] (1 row, the first at row 5), which the training set, whose values give the order, lacks, "
            "and the wildcard has no code (setting no_wild_treat 'none'")):
        flow.start(end_step=1)
    assert contents(tmp_path) == before


def _grade_in_numbers_with_a_special(layout):
    """grade written as the numbers 1 to 4 (a to d), and -999 on every fifth row of every data set."""
    for sets in layout.values():
        for table in sets.values():
            table["grade"] = table["grade"].map({"a": 1.0, "b": 2.0, "c": 3.0, "d": 4.0})
            table.loc[::5, "grade"] = -999.0


@pytest.mark.parametrize("suggest", [True, False], ids=["suggested", "suggestion off, mono A"])
def test_an_ordered_category_of_numbers_gives_its_special_value_a_bin_of_its_own(tmp_path, suggest):
    (tmp_path / "data").mkdir()
    data = write_layout(tmp_path / "data", _grade_in_numbers_with_a_special)
    flow = CardFlow(**settings(data, tmp_path / "ws", order_cate_vars={"grade": [1.0, 2.0, 3.0, 4.0]},
                               spec_value={**SPEC, "grade": ["{-999}"]}, fore_filters=None, mono_suggest=suggest))
    flow.start(end_step=6)
    if suggest:
        assert flow.mono_suggests["grade"][0] in ("L+", "L-", "Uu", "Un")
    assert flow.train_optbins["grade"][-1] == "{-999}"
    # every data set counts its -999 rows in that bin, and they take its WOE of the training set
    special_woe = flow.optbins_stat["modelData"]["train"]["grade"].set_index(glosso["Bins"]).loc["{-999}", "woe"]
    for use, sets in flow.datas.items():
        for name, table in sets.items():
            special = table["grade"] == -999.0
            stats = flow.optbins_stat[use][name]["grade"].set_index(glosso["Bins"])
            assert stats.loc["{-999}", glosso["Quantity"]] == table.loc[special, "w"].sum()
            assert (flow.woes[use][name]["grade"][special] == special_woe).all()
