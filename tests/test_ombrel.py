"""Reject inference, CardRej: construction, feature access, the synthetic set, the steps, the rounds and the files."""

import configparser
import copy
import math
import os
import pickle
import shutil
import types

import numpy as np
import openpyxl
import pandas as pd
import pytest

from velka import Config, Ombrel, Report
from velka.Bins import OptBin, get_bins_stats, trans_woe_value
from velka.Glosso import glosso
from velka.Lumivar import LogisticReg
from velka.Ombrel import CardRej
from velka.Tool import predict_proba

READERS = ["project_inst", "data_inst", "cate_data_inst", "bins_inst", "filter_inst", "model_inst", "card_inst",
           "report_inst", "modify_inst", "reject_infer_inst"]
SPEC = {"x_spec": ["{-999}"]}
ORDER = {"grade": ["a", "b", "c", "d"]}
UNORDER = {"city": None}
BASE = ["x_sig", "x_spec", "grade"]


def make_set(seed, n, shift=0.0, with_target=True):
    rng = np.random.default_rng(seed)
    x_sig = rng.normal(shift, 1.0, n)
    x_spec = np.where(rng.random(n) < 0.1, -999.0, rng.uniform(0, 10, n).round(2))
    grade = rng.choice(list("abcd"), n)
    city = rng.choice(["north", "south", "east"], n)
    logit = -1.5 + 1.2 * x_sig + 1.5 * (grade == "d") + 0.8 * (grade == "c") + 0.8 * (city == "east") \
        - 1.0 * (x_spec == -999) + 0.12 * np.where(x_spec == -999, 0, x_spec - 5)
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


def defaults():
    holder = types.SimpleNamespace()
    parser = configparser.ConfigParser()
    for reader in READERS:
        getattr(Config, reader)(holder, parser)
    return vars(holder)


def settings(work_space, **extra):
    base = defaults()
    base.update(
        work_space=str(work_space), no_cores=1, train_data_name="train", reject_train_data_name="rej", y="target",
        sample_weight_col="w", exclude_cols=["id"], freqBin_cnt=10, spec_value=SPEC, order_cate_vars=ORDER,
        unorder_cate_vars=UNORDER, fore_filters={"small_iv": 0.01}, filters={"small_iv": 0.02},
        filter_data_names={}, mono_suggest=True, default_mono="A", default_distr_min=0.05, default_bin_cnt_max=5,
        model_name="m1", fea_cnt=5, only_base_feas=False, rej_optBin_prcs=1,
    )
    base.update(extra)
    return base


@pytest.fixture(scope="module")
def accepted():
    """The accepted applicants' model: optimal bins of the training set and a stepwise fit on its WOE."""
    train = make_set(1, 600)
    X = train[BASE]
    bins = OptBin(X, train["target"], {"unevent": 0, "event": 1}, train["w"], None, {}, "L+", {}, {}, 0.05, {},
                  0.001, {}, 5, SPEC, [], {}, None, {}, "N", ORDER, UNORDER, {}, "M", {}, 1)
    stats = get_bins_stats(X, train["target"], bins, train["w"])
    clf = LogisticReg(fea_cnt=3).fit(trans_woe_value(X, stats), train["target"], sample_weight=train["w"])
    return clf, stats


def fresh_datas(rej_weight=True):
    rej = make_set(4, 250, with_target=False)
    if not rej_weight:
        rej = rej.drop(columns="w")
    return {"modelData": {"train": make_set(1, 600), "test": make_set(2, 200)},
            "ootData": {"oot": make_set(3, 200, shift=0.6)},
            "rejData": {"rej": rej}}


@pytest.fixture
def rej(accepted, tmp_path):
    clf, stats = accepted
    return CardRej(clf, stats, fresh_datas(), **settings(tmp_path / "ws"))


def filters_stand_in(dropped):
    """A main filter that drops `dropped`, for the steps run before a real main filter is configured."""
    def make(obj, is_fore, is_rej):
        assert is_rej
        result = types.SimpleNamespace()
        if is_fore:
            result.col_indices = {"iv": pd.Series({"x_noise": 0.001, "x_sig": 0.4})}
            result.filtered_cols = {"x_noise": "[fore]iv < 0.01 [__synData]"}
        else:
            result.col_indices = {"iv": pd.Series({"x_sig": 0.41, "grade": 0.2})}
            result.filtered_cols = {v: f"iv < 0.02 [__synData]" for v in dropped}
            result.filters_middle_data = {"iv": pd.DataFrame({"__synData": [0.41, 0.2]}, index=["x_sig", "grade"])}
        return result
    return make


# ---------------------------------------------------------------------------
# Construction and feature access
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("given, expected", [(None, os.cpu_count()), (-1, os.cpu_count() + 1), (1, 1), (4, 4)])
def test_core_count(accepted, tmp_path, given, expected):
    clf, stats = accepted
    assert CardRej(clf, stats, fresh_datas(), **settings(tmp_path, no_cores=given)).no_cores == expected


def test_construction_holds_the_workflow_objects_and_copies_the_settings(accepted, tmp_path, capsys):
    clf, stats = accepted
    datas = fresh_datas()
    spec = copy.deepcopy(SPEC)
    obj = CardRej(clf, stats, datas, **settings(tmp_path / "a" / "ws", fit_weight_col="fw", y="bad",
                                                y_stat_group_cols=["grp"], exclude_cols=["id", "bad"],
                                                spec_value=spec, last_clf="ignored"))
    assert capsys.readouterr().out == ""
    assert os.path.isdir(tmp_path / "a" / "ws")
    assert obj.datas is datas and obj.last_clf is clf and obj.rej_clf is clf
    assert obj.last_optbins_stat_train is stats and obj.rej_optbins_stat_train is stats
    assert obj.spec_value == spec and obj.spec_value is not spec
    assert obj.not_X_cols == ["bad", "w", "fw", "grp", "id", "bad", "__synSampleWeight", "__synFitWeight",
                              "__synMeasureWeight"]
    assert obj.base_feas is None


@pytest.mark.parametrize("only, expected", [(True, "model"), (False, None), ("yes", None)])
def test_base_features(accepted, tmp_path, only, expected):
    clf, stats = accepted
    obj = CardRej(clf, stats, fresh_datas(), **settings(tmp_path, only_base_feas=only))
    assert obj.base_feas == (list(clf.coef_.index) if expected else None)


def test_loads_its_own_data_sets(accepted, tmp_path):
    clf, stats = accepted
    for use, sets in {"model": {"train": make_set(1, 100)}, "reject": {"rej": make_set(4, 50, with_target=False)}}.items():
        (tmp_path / use).mkdir()
        for name, table in sets.items():
            table.to_csv(tmp_path / use / f"{name}.csv", index=False)
    obj = CardRej(clf, stats, **settings(tmp_path / "ws", model_data_file_path=str(tmp_path / "model"),
                                         reject_data_file_path=str(tmp_path / "reject")))
    assert list(obj.use_data_file_path) == ["modelData", "rejData"] == list(obj.datas)
    saved = pd.read_pickle(tmp_path / "ws" / "rej_datas.pkl")
    assert list(saved["rejData"]) == ["rej"] and len(saved["modelData"]["train"]) == 100


def test_feature_access(rej):
    X, y, sw, fw, mw = rej._get_Xyw("modelData", "train", ["x_spec", "x_sig"])
    assert list(X.columns) == ["x_spec", "x_sig"] and y.name == "target" and sw.name == "w"
    assert fw is None and mw is None
    X_dats, y_dats, sw_dats, fw_dats, mw_dats = rej._get_Xyw("rejData")
    assert list(X_dats) == ["rej"] and y_dats == {"rej": None} and list(sw_dats) == ["rej"]
    assert fw_dats is None and mw_dats is None
    assert list(rej._get_Xyw("modelData", "train", varType="cate")[0].columns) == ["grade", "city"]
    with pytest.raises(KeyError) as err:
        rej._get_Xyw("modelData", "train", ["target"])
    assert glosso["1006"] % "train" in err.value.__notes__


def test_synthetic_weights_are_its_own_columns_unless_configured(rej):
    rej.datas["rejData"]["__synData"] = pd.DataFrame({"x": [1.0, 2.0], "target": [0, 1], "w": [3.0, 4.0],
                                                       "__synSampleWeight": [9.0, 9.0],
                                                       "__synFitWeight": [0.5, 0.5],
                                                       "__synMeasureWeight": [0.25, 0.25]})
    X, y, sw, fw, mw = rej._get_Xyw("rejData", "__synData")
    assert list(X.columns) == ["x"]
    assert list(sw) == [3.0, 4.0] and list(fw) == [0.5, 0.5] and list(mw) == [0.25, 0.25]


# ---------------------------------------------------------------------------
# The synthetic training set
# ---------------------------------------------------------------------------

def test_synthetic_set_layout_weights_and_targets(rej):
    np.random.seed(7)
    rej._syn_reject_train()
    syn = rej.datas["rejData"]["__synData"]
    train, rejected = rej.datas["modelData"]["train"], rej.datas["rejData"]["rej"]
    n_t, n_r = len(train), len(rejected)
    assert len(syn) == n_t + 2 * n_r
    assert sorted(syn.index) == list(range(n_t + 2 * n_r)) and list(syn.index) != sorted(syn.index)
    assert list(syn.columns) == ["x_sig", "x_noise", "x_spec", "grade", "city", "target", "w",
                                 "__synFitWeight", "__synMeasureWeight"]
    rows = syn.sort_index()
    non_event, event = rows.iloc[n_t:n_t + n_r], rows.iloc[n_t + n_r:]
    assert (rows["target"].iloc[:n_t].to_numpy() == train["target"].to_numpy()).all()
    assert (non_event["target"] == 0).all() and (event["target"] == 1).all()
    # The sample weight is the configured column: training rows keep theirs, each rejected applicant splits its own.
    np.testing.assert_allclose(rows["w"].iloc[:n_t], train["w"])
    np.testing.assert_allclose(non_event["w"].to_numpy() + event["w"].to_numpy(), rejected["w"])
    np.testing.assert_allclose(non_event["__synFitWeight"].to_numpy() + event["__synFitWeight"].to_numpy(), 1.0)
    woe = trans_woe_value(rejected[list(rej.last_optbins_stat_train)], rej.last_optbins_stat_train)
    p = predict_proba(rej.last_clf.estimator_, woe).to_numpy()
    np.testing.assert_allclose(event["__synFitWeight"], p)
    np.testing.assert_allclose(event["w"], rejected["w"].to_numpy() * p)
    pd.testing.assert_frame_equal(event[["x_sig", "grade"]].reset_index(drop=True),
                                  rejected[["x_sig", "grade"]].reset_index(drop=True))
    # Seeded, the same draw again.
    np.random.seed(7)
    rej._syn_reject_train()
    pd.testing.assert_frame_equal(rej.datas["rejData"]["__synData"], syn)


def test_rejected_weights_take_the_training_weights_name(accepted, tmp_path):
    """A weight column only the rejected set holds must not split the stacked weight under two names."""
    clf, stats = accepted
    datas = fresh_datas()
    datas["modelData"]["train"] = datas["modelData"]["train"].drop(columns="w")
    obj = CardRej(clf, stats, datas, **settings(tmp_path))
    obj._syn_reject_train()
    syn = obj.datas["rejData"]["__synData"].sort_index()
    assert "w" not in syn.columns
    n_t, n_r = 600, 250
    weights = syn["__synSampleWeight"].to_numpy()
    assert (weights[:n_t] == 1).all()
    np.testing.assert_allclose(weights[n_t:n_t + n_r] + weights[n_t + n_r:], datas["rejData"]["rej"]["w"])
    assert syn["__synSampleWeight"].notna().all()


def test_training_rows_without_an_outcome_stay_out_of_the_synthetic_set(accepted, tmp_path):
    clf, stats = accepted
    datas = fresh_datas()
    train = datas["modelData"]["train"]
    train["target"] = train["target"].astype(float)
    train.loc[::7, "target"] = np.nan
    obj = CardRej(clf, stats, datas, **settings(tmp_path))
    obj._syn_reject_train()
    syn = obj.datas["rejData"]["__synData"].sort_index()
    known = train.dropna(subset=["target"])
    assert len(syn) == len(known) + 2 * 250 and syn["target"].notna().all()
    np.testing.assert_allclose(syn["w"].iloc[:len(known)], known["w"])
    obj.do_freq_bins()
    obj.fore_filtered_cols = {}
    obj.do_mono_suggest()  # its stratified split takes the targets as they are


def test_base_features_restrict_the_synthetic_set(accepted, tmp_path):
    clf, stats = accepted
    obj = CardRej(clf, stats, fresh_datas(), **settings(tmp_path, only_base_feas=True))
    obj._syn_reject_train()
    features = obj._get_Xyw("rejData", "__synData")[0]
    assert list(features.columns) == list(clf.coef_.index)


# ---------------------------------------------------------------------------
# Bins over every data set
# ---------------------------------------------------------------------------

def test_widening_covers_every_data_set_and_statistics_pick_data_sets(rej):
    bins = {"x_sig": ["[-0.5,0.0)", "[0.0,0.5]"], "grade": ["<a,b>", "<c,d,**>"], "x_noise": ["[-1.0,1.0]"]}
    grade_bins = list(bins["grade"])
    assert rej._ext_bins(bins) is bins
    assert bins["grade"] == grade_bins
    assert bins["x_noise"][-1] == "{None}"  # missing values in every set, and no bin of their own before
    low = min(t["x_sig"].min() for sets in rej.datas.values() for t in sets.values())
    assert bins["x_sig"][0].startswith("[") and float(bins["x_sig"][0][1:].split(",")[0]) <= low
    assert bins["x_sig"][0].endswith(",0.0)")
    stats = rej.gen_bins_stat(bins, ["rejData", "ootData"], ["rej"])
    assert list(stats) == ["ootData", "rejData"] and stats["ootData"] == {}
    assert list(stats["rejData"]["rej"]) == ["x_sig", "x_noise", "grade"]
    assert "Event rate" not in stats["rejData"]["rej"]["x_sig"].columns
    assert rej.gen_bins_stat(bins, ["psiData"]) == {}


def test_bins_workbook_one_sheet_per_data_set(rej, tmp_path):
    bins = rej._ext_bins({"x_sig": ["[-0.5,0.0)", "[0.0,0.5]"], "x_spec": [["[0.0,5.0)", "{-999}"], "[5.0,10.0]"]})
    stats = rej.gen_bins_stat(bins, ["modelData"])
    path = tmp_path / "bins.xlsx"
    rej.write_bins_stat(str(path), stats)
    book = openpyxl.load_workbook(path)
    assert book.sheetnames == ["train(modelData)", "test(modelData)"]
    rows = list(book["train(modelData)"].iter_rows(values_only=True))
    assert rows[0][:3] == (glosso["Vars"], glosso["SN"], glosso["Bins"])
    sn = [r[1] for r in rows[1:]]
    assert sn[:len(bins["x_sig"])] == list(range(1, len(bins["x_sig"]) + 1)) and sn[len(bins["x_sig"])] == 1
    assert "[0.0,5.0), {-999}" in [r[2] for r in rows]


# ---------------------------------------------------------------------------
# The steps, each callable alone
# ---------------------------------------------------------------------------

def test_binning_steps_on_the_synthetic_set(rej, capsys):
    rej._syn_reject_train()
    rej.do_freq_bins()
    assert list(rej.freqbins_stat) == ["rejData"] and list(rej.freqbins_stat["rejData"]) == ["__synData"]
    every = pd.concat([t["x_sig"] for sets in rej.datas.values() for t in sets.values()])
    first = rej.train_freqbins["x_sig"][0]
    assert float(first[1:].split(",")[0]) <= every.min()
    assert rej.train_freqbins["grade"][0].startswith("<")

    rej.fore_filters = {"small_iv": 0.1}
    rej.do_fore_filter()
    assert rej.filter_data_names["small_iv"] == ["__synData"]
    dropped = set(rej.fore_filtered_cols)
    assert "x_noise" in dropped and "x_sig" not in dropped
    judged = len(rej.freqbins_stat["rejData"]["__synData"])
    assert capsys.readouterr().out.splitlines()[-1] == \
        f"  small_iv (0.1, over {glosso['Synthetic set']}): removed {len(dropped)} of {judged}; {judged - len(dropped)} left"

    rej.do_mono_suggest()
    assert not dropped & set(rej.mono_suggests)
    table = rej.mono_suggests_eventproba["x_sig"]
    assert list(table.columns) == ["__synData"]

    stats_before = rej.optbins_stat if "optbins_stat" in vars(rej) else None
    rej.do_optim_bins()
    assert stats_before is None
    assert not dropped & set(rej.train_optbins)
    assert list(rej.optbins_stat) == ["rejData"] and list(rej.optbins_stat["rejData"]) == ["__synData"]

    stats = copy.deepcopy(rej.optbins_stat)
    rej.do_woe()
    syn = rej.datas["rejData"]["__synData"]
    woe = rej.woes["rejData"]["__synData"]
    assert list(rej.woes) == ["rejData"] and woe.index.equals(syn.index)
    assert list(woe.columns) == list(rej.optbins_stat["rejData"]["__synData"])
    for v, table in stats["rejData"]["__synData"].items():
        pd.testing.assert_frame_equal(rej.optbins_stat["rejData"]["__synData"][v], table)

    rej.do_all_woe()
    assert list(rej.woes) == ["modelData", "ootData", "rejData"]
    assert list(rej.woes["rejData"]) == ["rej", "__synData"]
    assert all(list(t.columns) == list(woe.columns) for sets in rej.woes.values() for t in sets.values())


def test_process_pools_give_the_single_process_results(rej):
    rej._syn_reject_train()
    results = {}
    for cores in (1, 2):
        rej.no_cores = cores
        for step in ["do_freq_bins", "do_fore_filter", "do_mono_suggest", "do_optim_bins", "do_woe"]:
            getattr(rej, step)()
        results[cores] = (rej.train_freqbins, rej.train_optbins, rej.woes["rejData"]["__synData"])
    assert results[1][:2] == results[2][:2]
    pd.testing.assert_frame_equal(results[1][2], results[2][2])


def test_deep_copy_and_pickle_keep_every_attribute(rej):
    rej._syn_reject_train()
    for twin in (copy.deepcopy(rej), pickle.loads(pickle.dumps(rej))):
        assert type(twin) is CardRej and twin.datas is not rej.datas
        pd.testing.assert_frame_equal(twin.datas["rejData"]["__synData"], rej.datas["rejData"]["__synData"])
        assert twin.not_X_cols == rej.not_X_cols and list(twin.last_clf.coef_.index) == list(rej.last_clf.coef_.index)
        twin.do_freq_bins()


@pytest.mark.parametrize("setting", [{"big_thing": 1}, {"small_iv": 0.02, "huge": 0.3}])
def test_unknown_prefilter_is_refused_before_filtering(rej, setting, monkeypatch):
    monkeypatch.setattr(Ombrel, "Filters", lambda *a: pytest.fail("Filters called"))
    rej.fore_filters = setting
    with pytest.raises(ValueError) as err:
        rej.do_fore_filter()
    assert glosso["1010"] in err.value.__notes__


def test_filter_merges_the_prefilter_and_the_model_records_its_decisions(rej, monkeypatch):
    monkeypatch.setattr(Ombrel, "Filters", filters_stand_in(["grade"]))
    rej.filters = {"small_iv": 0.02, "big_psi": 0.1, "big_ivCoV": 0.5}
    rej.filter_data_names = {"big_psi": ["oot"], "small_iv": ["train"]}
    rej.fore_filters = {"small_iv": 0.01}
    rej.user_save = ["city"]
    rej._syn_reject_train()
    for step in ["do_freq_bins", "do_fore_filter", "do_mono_suggest", "do_optim_bins", "do_woe", "do_filter"]:
        getattr(rej, step)()
    assert rej.filters == {"small_iv": 0.02}
    assert rej.filter_data_names == {"small_iv": ["__synData"]}
    assert rej.col_indices["iv"].to_dict() == {"x_sig": 0.41, "grade": 0.2, "x_noise": 0.001}
    assert rej.filtered_cols["x_noise"] == "[fore]iv < 0.01 [__synData]"
    assert rej.filtered_cols["grade"] == "iv < 0.02 [__synData]"
    assert rej.used_cols == {"city": glosso["Kept by the user"]}

    rej.do_model()
    assert "grade" not in rej.clf.in_vars and "x_noise" not in rej.clf.in_vars
    assert os.path.exists(f"{rej.work_space}/rej_reg_mstep.xlsx")
    for v in rej.clf.del_reasons.index:
        assert rej.filtered_cols[v].endswith(glosso["2022"])
    for v in rej.clf.in_vars:
        assert rej.used_cols[v] in (glosso["2023"], glosso["Kept by the user"])
    assert rej.filtered_cols["grade"] == "iv < 0.02 [__synData]"

    rej.do_card()
    assert list(rej.card) == list(rej.clf.coef_.index)
    saved = pd.read_pickle(f"{rej.work_space}/rej_card.pkl")
    assert list(saved) == list(rej.card)
    for v, table in rej.card.items():
        assert list(table.columns) == [glosso["Bins"], glosso["Points"]]
        assert len(table) == len(rej.optbins_stat["rejData"]["__synData"][v])


# ---------------------------------------------------------------------------
# The rounds, with a stand-in distance
# ---------------------------------------------------------------------------

def rounds_stand_in(obj, distances, monkeypatch):
    """Cheap steps and a distance read from a list; returns the list of calls made after the rounds."""
    seq = iter(distances)
    monkeypatch.setattr(Ombrel, "diff", lambda best, new, Xb, Xl: next(seq))
    monkeypatch.setattr(Ombrel, "trans_woe_value", lambda X, stats, sync: X)
    state = {"round": 0}
    after = []

    def syn():
        state["round"] += 1

    def model():
        obj.clf = f"model {state['round']}"
        obj.optbins_stat = {"rejData": {"__synData": {"round": state["round"]}}}

    noop = lambda: None
    for name in ["do_freq_bins", "do_fore_filter", "do_mono_suggest", "do_optim_bins", "do_woe", "do_filter"]:
        setattr(obj, name, noop)
    obj._syn_reject_train = syn
    obj.do_model = model
    for name in ["do_card", "do_report", "do_dump"]:
        setattr(obj, name, lambda name=name: after.append(name))
    return state, after


@pytest.mark.parametrize("distances, rounds, best", [
    ([0.5, 0.4, 0.45, 0.41], 4, 2),
    ([0.5, 0.6, 0.3, 0.7, 0.8], 5, 3),
    ([0.12344, 0.12341, 0.2], 3, 1),  # both round to 0.1234: no improvement
    ([0.3, 0.3, 0.3], 3, 1),
    ([math.nan, 0.3, 0.4, 0.5], 4, 2),
    ([0.2, 0.7, 0.1, 0.1, 0.1], 5, 3),
])
def test_rounds_stop_after_two_without_improvement(rej, monkeypatch, capsys, distances, rounds, best):
    given = rej.datas
    state, after = rounds_stand_in(rej, distances, monkeypatch)
    rej.start()
    out = capsys.readouterr().out
    lines = [line for line in out.splitlines() if line.startswith("Reject inference, round")]
    assert len(lines) == rounds == state["round"]
    assert glosso["0168"] % (best, round(distances[best - 1], 4)) in out
    assert rej.clf == rej.rej_clf == f"model {best}"
    assert rej.optbins_stat["rejData"]["__synData"] == {"round": best}
    assert rej.rej_optbins_stat_train == {"round": best}
    assert rej.last_optbins_stat_train == ({"round": best - 1} if best > 1 else rej.last_optbins_stat_train)
    assert after == ["do_card", "do_report", "do_dump"]
    assert rej.datas is not given and list(rej.datas) == list(given)


@pytest.mark.parametrize("distances", [[math.nan, math.nan], [math.inf, math.nan]])
def test_no_improving_round_is_an_error_and_saves_nothing(rej, monkeypatch, distances):
    state, after = rounds_stand_in(rej, distances, monkeypatch)
    with pytest.raises(ValueError, match="no best round"):
        rej.start()
    assert state["round"] == 2 and after == []


# ---------------------------------------------------------------------------
# A whole run, its files and their reload
# ---------------------------------------------------------------------------

SAVED = ["train_freqbins", "freqbins_stat", "fore_col_indices", "fore_filtered_cols", "mono_suggests",
         "mono_suggests_eventproba", "train_optbins", "optbins_stat", "woes", "col_indices", "filtered_cols",
         "filters_middle_data", "used_cols"]
FILES = ["rej_freqbins.xlsx", "rej_optbins.xlsx", "rej_freqbins.pkl", "rej_fore_filter.pkl", "rej_mono_suggest.pkl",
         "rej_optbins.pkl", "rej_woe.pkl", "rej_filter.pkl", "rej_model.pkl", "rej_syn_data.pkl"]


def assert_same(a, b):
    if isinstance(a, dict):
        assert isinstance(b, dict) and list(a) == list(b)
        for k in a:
            assert_same(a[k], b[k])
    elif isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b)
    elif isinstance(a, pd.Series):
        pd.testing.assert_series_equal(a, b)
    elif isinstance(a, (tuple, list)):
        assert len(a) == len(b)
        for x, y in zip(a, b, strict=True):
            assert_same(x, y)
    else:
        assert a == b


@pytest.fixture(scope="module")
def run(accepted, tmp_path_factory):
    """One whole reject-inference run."""
    clf, stats = accepted
    work = tmp_path_factory.mktemp("run") / "ws"
    datas = fresh_datas()
    obj = CardRej(clf, stats, datas, **settings(work, fine_score_interval_cnt=4))
    np.random.seed(3)
    obj.start()
    return obj, datas


def test_run_keeps_the_best_round_and_shares_the_last_synthetic_set(run):
    obj, given = run
    assert obj.clf is obj.rej_clf
    assert obj.datas is not given
    assert "__synData" in given["rejData"] and "__synData" in obj.datas["rejData"]
    assert list(obj.freqbins_stat) == list(obj.datas) and list(obj.optbins_stat["rejData"]) == ["rej", "__synData"]
    # in report order: the synthetic set, the training set of the card, first
    assert list(obj.preds) == ["__synData(rejData)", "train(modelData)", "test(modelData)", "oot(ootData)",
                               "rej(rejData)"]
    assert obj.preds["rej(rejData)"][0] is None
    saved = pd.read_pickle(f"{obj.work_space}/rej_preds.pkl")
    assert list(saved) == list(obj.preds)
    for name in FILES + ["rej_card.pkl", "rej_reg_mstep.xlsx", "Rej_m1_Report.xlsx"]:
        assert os.path.exists(f"{obj.work_space}/{name}"), name


def test_report_workbook(run):
    obj, _ = run
    book = openpyxl.load_workbook(f"{obj.work_space}/Rej_m1_Report.xlsx")
    names = book.sheetnames
    for sheet in [glosso["Suggested monotonicity"], glosso["Correlation coefficient"], "VIF",
                  f"{glosso['Freq bins']} train(modelData)", f"{glosso['Optimal bins']} {glosso['Synthetic set']}"]:
        assert sheet in names, sheet
    bins_sheets = [n for n in names if n.startswith(glosso["Optimal bins"])]
    assert len(bins_sheets) == 5
    # each bins sheet: its full name as the title above the table at B2
    rows = [r[1:] for r in book[f"{glosso['Optimal bins']} train(modelData)"].iter_rows(values_only=True)]
    assert rows[0][0] == f"{glosso['Optimal bins']} train(modelData)"
    assert book[bins_sheets[0]]["B1"].value == f"{glosso['Optimal bins']} {glosso['Synthetic set']}"
    header = rows[1]
    assert header[0] == glosso["Vars"] and header[-1] == glosso["In model or not"]
    marks = {r[0]: r[-1] for r in rows[2:]}
    assert {v for v, m in marks.items() if m == "Y"} == set(obj.clf.in_vars)
    corr = list(book[glosso["Correlation coefficient"]].iter_rows(values_only=True))
    assert list(corr[1][2:]) == list(obj.clf.in_vars) and corr[1][1] == glosso["Correlation coefficient"]


@pytest.fixture(scope="module")
def unweighted_run(accepted, tmp_path_factory):
    """A whole run without a weight column: only the synthetic set carries weights, its own."""
    clf, stats = accepted
    datas = {use: {name: t.drop(columns="w") for name, t in sets.items()} for use, sets in fresh_datas().items()}
    obj = CardRej(clf, stats, datas, **settings(tmp_path_factory.mktemp("unweighted") / "ws", sample_weight_col=None))
    np.random.seed(3)
    obj.start()
    return obj, datas


def data_set_rows(ws):
    """The rows of a sheet's first table with a data-set column, each as header -> cell, by data set."""
    rows, header = {}, None
    for row in ws.iter_rows():
        values = [c.value for c in row]
        if header is None:
            header = values if glosso["Data set"] in values else None
        elif all(v is None for v in values):
            break
        else:
            cells = dict(zip(header, row, strict=True))
            rows[cells[glosso["Data set"]].value] = cells
    return rows


@pytest.mark.parametrize("which", ["run", "unweighted_run"])
def test_report_shows_the_synthetic_set_by_name_and_counts_it_by_its_weights(which, request):
    obj = request.getfixturevalue(which)[0]
    g, shown = glosso, glosso["Synthetic set"]
    book = openpyxl.load_workbook(f"{obj.work_space}/Rej_m1_Report.xlsx")
    texts = book.sheetnames + [c.value for ws in book for row in ws.iter_rows() for c in row
                               if isinstance(c.value, str)]
    assert [t for t in texts if "__syn" in t] == []
    assert f"{g['Optimal bins']} {shown}" in book.sheetnames
    assert openpyxl.load_workbook(f"{obj.work_space}/rej_optbins.xlsx").sheetnames[0] == shown

    y_stat, perf = data_set_rows(book[g["Target statistics"]]), data_set_rows(book[g["Performance"]])
    weight = obj._get_Xyw("rejData", "__synData")[2]
    assert y_stat[shown][g["Quantity"]].value == pytest.approx(weight.sum())
    for header in ["Rows", "Quantity", "Unevent", "Event", "Event rate"]:
        assert y_stat[shown][g[header]].value == pytest.approx(perf[shown][g[header]].value), header
    # one format per column: whole only when every count of the column is
    for rows in (y_stat, perf):
        for header in ["Quantity", "Unevent", "Event"]:
            cells = [r[g[header]] for r in rows.values() if g[header] in r and r[g[header]].value is not None]
            whole = all(abs(c.value - round(c.value)) <= 1e-9 for c in cells)
            assert {c.number_format for c in cells} == {"#,##0" if whole else "#,##0.00"}, header


SYN_FIRST = [glosso["Synthetic set"], "train(modelData)", "test(modelData)", "oot(ootData)", "rej(rejData)"]


@pytest.mark.parametrize("listed", [
    lambda book: [name if name == glosso["Synthetic set"] else f"{name}({use})"
                  for use, name in (r[1:3] for r in book[glosso["Target statistics"]].iter_rows(values_only=True))
                  if use in ("modelData", "ootData", "rejData")],
    lambda book: list(data_set_rows(book[glosso["Performance"]])),
    lambda book: [n.removeprefix(glosso["Freq bins"] + " ") for n in book.sheetnames
                  if n.startswith(glosso["Freq bins"])],
    lambda book: [n.removeprefix(glosso["Optimal bins"] + " ") for n in book.sheetnames
                  if n.startswith(glosso["Optimal bins"])],
], ids=["target statistics", "performance summary", "frequency bins", "optimal bins"])
def test_report_lists_the_training_set_of_its_card_first(run, listed):
    book = openpyxl.load_workbook(f"{run[0].work_space}/Rej_m1_Report.xlsx")
    assert listed(book) == SYN_FIRST


def test_report_names_the_synthetic_set_where_it_judged_and_compared(run):
    g, shown = glosso, glosso["Synthetic set"]
    book = openpyxl.load_workbook(f"{run[0].work_space}/Rej_m1_Report.xlsx")
    # the scores' PSI is measured against the synthetic set
    psi = {name: cells[g["PSI"] % shown].value for name, cells in data_set_rows(book[g["Performance"]]).items()}
    assert psi[shown] is None and psi["rej(rejData)"] >= 0
    # every filter judged the synthetic set, and its header says so
    headers = next(row for row in book[g["Variable selection"]].iter_rows(values_only=True) if row[1] == g["Vars"])
    judged = [h for h in headers if isinstance(h, str) and "(" in h]
    assert judged and all(h.endswith(f"{shown})") for h in judged), headers


@pytest.mark.parametrize("name", ["../outside", "sub/m1", "a\\b"])
def test_report_named_by_a_path_is_refused(run, tmp_path, name):
    twin = copy.deepcopy(run[0])
    twin.work_space, twin.model_name = str(tmp_path), name
    with pytest.raises(ValueError, match="model_name"):
        twin.do_report()
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("name", ["../outside", "sub/m1", "a\\b"])
def test_model_name_with_a_path_is_refused_before_any_round(accepted, tmp_path, name):
    clf, stats = accepted
    with pytest.raises(ValueError, match="model_name"):
        CardRej(clf, stats, fresh_datas(), **settings(tmp_path / "ws", model_name=name))
    assert not (tmp_path / "ws").exists()


def test_a_failed_report_saves_no_scores(run, tmp_path, monkeypatch):
    twin = copy.deepcopy(run[0])
    twin.work_space = str(tmp_path)

    def fails(*args, **kwargs):
        raise RuntimeError("the regression sheet")

    monkeypatch.setattr(Report, "write_reg", fails)
    with pytest.raises(RuntimeError, match="regression sheet"):
        twin.do_report()
    assert os.listdir(tmp_path) == []  # a resumed run finds no scores that stand in for the report


def test_report_of_a_model_without_a_name(run, tmp_path):
    twin = copy.deepcopy(run[0])
    twin.work_space, twin.model_name = str(tmp_path), None
    twin.do_report()
    assert sorted(os.listdir(tmp_path)) == ["Rej_None_Report.xlsx", "rej_preds.pkl"]


def test_dump_then_load_into_a_new_object(run, accepted, tmp_path):
    obj, _ = run
    clf, stats = accepted
    fresh = CardRej(clf, stats, {"rejData": {"rej": obj.datas["rejData"]["rej"]}}, **settings(obj.work_space))
    fresh.load()
    for name in SAVED:
        assert_same(getattr(fresh, name), getattr(obj, name))
    assert fresh.clf.in_vars == obj.clf.in_vars
    pd.testing.assert_series_equal(fresh.clf.coef_, obj.clf.coef_)
    pd.testing.assert_frame_equal(fresh.datas["rejData"]["__synData"], obj.datas["rejData"]["__synData"])
    assert list(fresh.datas["rejData"]) == ["rej", "__synData"]
    for name in ["card", "preds"]:  # saved by their own steps, given back all the same
        assert_same(getattr(fresh, name), getattr(obj, name))
    assert fresh.last_clf is clf and fresh.rej_optbins_stat_train is stats

    # Every file again, in the same places, and readable once more.
    for name in FILES:
        os.remove(f"{obj.work_space}/{name}")
    fresh.do_dump()
    for name in FILES:
        assert os.path.exists(f"{obj.work_space}/{name}"), name


def test_load_reads_every_file_before_it_sets_anything(run, accepted, tmp_path):
    obj, _ = run
    clf, stats = accepted
    ws = tmp_path / "ws"
    source = CardRej(clf, stats, copy.deepcopy(obj.datas), **settings(ws))
    for name in SAVED + ["clf"]:
        setattr(source, name, getattr(obj, name))
    source.do_dump()
    for name in ["rej_card.pkl", "rej_preds.pkl"]:
        shutil.copy(f"{obj.work_space}/{name}", ws / name)
    target = CardRej(clf, stats, {}, **settings(ws))
    os.remove(ws / "rej_woe.pkl")
    with pytest.raises(FileNotFoundError):
        target.load()
    assert not set(SAVED) & set(vars(target)) and target.datas == {}

    source.do_dump()
    with open(ws / "rej_filter.pkl", "wb") as fh:
        pickle.dump(({}, {}), fh)
    with pytest.raises(ValueError, match="rej_filter.pkl"):
        target.load()
    assert not set(SAVED) & set(vars(target))

    source.do_dump()
    os.remove(ws / "rej_preds.pkl")  # the last file read before the synthetic set
    with pytest.raises(FileNotFoundError, match="rej_preds.pkl"):
        target.load()
    assert not set(SAVED + ["card"]) & set(vars(target))

    shutil.copy(f"{obj.work_space}/rej_preds.pkl", ws / "rej_preds.pkl")
    del target.datas
    target.load()
    assert list(target.datas) == ["rejData"] and list(target.datas["rejData"]) == ["__synData"]


@pytest.mark.parametrize("rename", [False, True])
def test_a_card_that_does_not_fit_the_reject_model_is_refused_on_load(run, accepted, tmp_path, rename):
    obj, _ = run
    clf, stats = accepted
    ws = tmp_path / "ws"
    shutil.copytree(obj.work_space, ws)
    card = pickle.loads((ws / "rej_card.pkl").read_bytes())
    var = next(iter(card))
    table = card.pop(var)
    if rename:  # the table kept under another variable's name
        card["x_other"] = table
    (ws / "rej_card.pkl").write_bytes(pickle.dumps(card))
    before = {p.name: p.read_bytes() for p in ws.iterdir()}
    target = CardRej(clf, stats, {}, **settings(ws))
    with pytest.raises(ValueError) as err:
        target.load()
    message = str(err.value)
    assert f"{ws}/rej_card.pkl" in message and f"{ws}/rej_model.pkl" in message
    assert f"lacks the model variable(s) {[var]!r}" in message
    assert (f"holds {['x_other']!r}, which the model does not use" in message) is rename
    assert not set(SAVED + ["card", "preds"]) & set(vars(target)) and target.datas == {}
    assert {p.name: p.read_bytes() for p in ws.iterdir()} == before


def test_dump_before_any_step_writes_nothing(rej, tmp_path):
    with pytest.raises(AttributeError):
        rej.do_dump()
    assert os.listdir(rej.work_space) == []


# ---------------------------------------------------------------------------
# The workflow's step 11
# ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def flow_dirs(tmp_path_factory):
    root = tmp_path_factory.mktemp("flow")
    for sub, name, table in [("model", "train", make_set(1, 600)), ("model", "test", make_set(2, 200)),
                             ("reject", "rej", make_set(4, 250, with_target=False))]:
        (root / sub).mkdir(exist_ok=True)
        table.to_csv(root / sub / f"{name}.csv", index=False)
    return root


def flow_settings(root, **extra):
    from velka.Tessary import CardFlow  # noqa: F401  (the workflow is loaded before Ombrel on purpose)

    return settings(root / "ws", model_data_file_path=str(root / "model"),
                    reject_data_file_path=str(root / "reject"), **extra)


def test_step_11_runs_then_reloads_through_the_workflow(flow_dirs, capsys):
    from velka.Tessary import CardFlow

    flow = CardFlow(**flow_settings(flow_dirs))
    flow.start(end_step=10)
    assert "dorvin" not in vars(flow)
    capsys.readouterr()
    np.random.seed(1)
    flow.start(start_step=11, end_step=11)
    out = capsys.readouterr().out
    assert glosso["0165"] % 11 in out and "Reject inference, round 3" in out
    rej = flow.dorvin
    assert isinstance(rej, CardRej) and rej.datas is not flow.datas
    assert "__synData" in flow.datas["rejData"] and "card" in vars(rej)
    assert rej.rej_clf is rej.clf

    again = CardFlow(**flow_settings(flow_dirs))
    again.start(load_step=11)
    assert glosso["0164"] % 11 in capsys.readouterr().out
    reloaded = again.dorvin
    assert reloaded.datas is again.datas and "__synData" in again.datas["rejData"]
    assert_same(reloaded.card, rej.card)
    assert_same(reloaded.preds, rej.preds)
    assert reloaded.clf.in_vars == rej.clf.in_vars
    pd.testing.assert_frame_equal(again.datas["rejData"]["__synData"], rej.datas["rejData"]["__synData"])


def test_step_11_is_skipped_below_its_number(flow_dirs, capsys):
    from velka.Tessary import CardFlow

    flow = CardFlow(**flow_settings(flow_dirs))
    capsys.readouterr()
    flow.start_step = flow.end_step = 10.5
    flow.do_reject()
    assert "dorvin" not in vars(flow) and capsys.readouterr().out == ""
