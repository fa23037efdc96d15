"""The Filter module's pre-filters, main filters and the user's forced deletions and keeps."""

from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

from velka import Filter
from velka.Bins import get_bins_stats
from velka.Glosso import glosso


def stats_of(table, bins):
    return get_bins_stats(table[list(bins)], table.get("y"), bins, table["w"])


@pytest.fixture
def flow():
    rng = np.random.default_rng(0)
    n = 2000
    sig = rng.normal(size=n)
    y = (rng.random(n) < 1 / (1 + np.exp(1.5 - 1.5 * sig))).astype(int)
    train = pd.DataFrame({"y": y, "w": 1.0, "sig": sig, "flat": np.where(rng.random(n) < 0.97, 0.0, 1.0),
                          "holey": np.where(rng.random(n) < 0.6, np.nan, rng.normal(size=n))})
    other = train.sample(frac=0.5, random_state=1).assign(sig=lambda d: d["sig"] * 0)  # no signal there
    # later applicants: "sig" moved up, no outcome known yet
    oot = train.sample(frac=0.5, random_state=2).assign(sig=lambda d: d["sig"] + 1.0).drop(columns="y")
    rej = oot.copy()
    # bounds wide enough for every set, so the labels agree across sets as after the workflow's widening
    bins = {"sig": ["[-99.0,0.0)", "[0.0,99.0]"], "flat": ["[0.0,0.5)", "[0.5,1.0]"],
            "holey": ["[-99.0,0.0)", "[0.0,99.0]", "{None}"]}
    obj = SimpleNamespace(train_data_name="train", y="y", fore_filters={}, filters={},
                          datas={"modelData": {"train": train, "other": other}, "ootData": {"oot": oot},
                                 "rejData": {"rej": rej}})
    obj.freqbins_stat = {"modelData": {"train": stats_of(train, bins), "other": stats_of(other, bins)},
                         "ootData": {"oot": stats_of(oot, bins)}, "rejData": {"rej": stats_of(rej, bins)}}
    obj.optbins_stat = obj.freqbins_stat
    obj._get_Xyw = lambda use, name, cols: (obj.datas[use][name][cols], None, obj.datas[use][name]["w"], None, None)
    return obj


def test_prefilters_and_their_reasons(flow):
    flow.fore_filters = {"small_iv": 0.02, "big_homogeneity": 0.9, "big_miss": 0.5}
    result = Filter.Filters(flow, True)
    assert result.filtered_cols == {"flat": "[fore]iv < 0.02 [train]\n[fore]homogeneity > 0.9 [train]",
                                    "holey": "[fore]iv < 0.02 [train]\n[fore]miss > 0.5 [train]"}
    assert list(result.col_indices) == ["iv", "homogeneity", "miss"]
    # what each filter removed of the three variables, and what is left after it and the ones before it
    assert result.counts == [("small_iv", 0.02, ["train"], 2, 3, 1), ("big_homogeneity", 0.9, ["train"], 1, 3, 1),
                             ("big_miss", 0.5, ["train"], 1, 3, 1)]
    assert result.col_indices["miss"]["holey"] == pytest.approx(flow.datas["modelData"]["train"]["holey"]
                                                                .isna().mean())


def test_prefilter_on_several_sets_names_the_extreme_one(flow):
    flow.fore_filters = {"small_iv": {"threshold": 0.02, "filter_data_names": ["train", "other"]}}
    result = Filter.Filters(flow, True)
    assert result.filtered_cols["sig"] == "[fore]iv < 0.02 [other]"
    assert list(result.filters_middle_data["iv"].columns) == ["train", "other"]


@pytest.mark.parametrize("setting", [{"small_iv": "0.02"}, {"small_iv": {"limit": 0.02}}, {"big_psi": 0.1}])
def test_bad_prefilter_settings(flow, setting):
    flow.fore_filters = setting
    with pytest.raises(ValueError):
        Filter.Filters(flow, True)


def test_user_deletions_and_keeps():
    obj = SimpleNamespace(filtered_cols={"a_g1": "[fore]iv < 0.02 [train]", "b_g2": "iv"}, used_cols={},
                          user_del=["c_g1"], user_save=["a_g1"], user_set=None, user_del_groups=["g1"],
                          user_save_groups=["g2"], X_group_format="_g",
                          train_optbins={"a_g1": [], "b_g2": [], "c_g1": [], "d_g1": []})
    Filter.user_del(obj)
    Filter.user_save(obj)
    Filter.user_set(obj, is_rej=False)
    Filter.user_del_groups(obj, is_rej=True)
    Filter.user_save_groups(obj, is_rej=True)
    group_deleted = glosso["Group deleted by the user"] % "g1"
    assert obj.filtered_cols == {"c_g1": glosso["Deleted by the user"] + "\n" + group_deleted, "d_g1": group_deleted}
    assert obj.used_cols == {"a_g1": glosso["Kept by the user"], "b_g2": glosso["Group kept by the user"] % "g2"}


def psi(base, other):
    shares = pd.DataFrame({"e": base.set_index("Bins")["Quantity"], "a": other.set_index("Bins")["Quantity"]})
    shares = (shares.fillna(0) / shares.sum()).clip(lower=0.001)
    return float(((shares["a"] - shares["e"]) * np.log(shares["a"] / shares["e"])).sum())


@pytest.mark.parametrize("filters, removed, counts", [
    ({"small_iv": 0.02}, {"flat": "iv < 0.02 [train]", "holey": "iv < 0.02 [train]"}, [(["train"], 2, 1)]),
    ({"small_iv": 0.0}, {}, [(["train"], 0, 3)]),
    ({"big_homogeneity": 0.9}, {"flat": "homogeneity > 0.9 [train]"}, [(["train"], 1, 2)]),
    ({"big_miss": 0.5}, {"holey": "miss > 0.5 [train]"}, [(["train"], 1, 2)]),
    # IV varies across the two model sets where "sig" lost its signal, and where it is noise anyway
    ({"big_ivCoV": 0.5}, {"sig": "ivCoV > 0.5 [train, other]", "holey": "ivCoV > 0.5 [train, other]"},
     [(["train", "other"], 2, 1)]),
    # only the shares of "sig" move, most where its values were wiped out
    ({"big_psi": 0.1}, {"sig": "psi > 0.1 [other]"}, [(["other", "oot"], 1, 2)]),
    ({"big_psi": 10.0}, {}, [(["other", "oot"], 0, 3)]),
    # a variable two filters remove counts for both, and is gone once
    ({"big_ivCoV": 0.5, "big_psi": 0.1}, {"sig": "ivCoV > 0.5 [train, other]\npsi > 0.1 [other]",
                                          "holey": "ivCoV > 0.5 [train, other]"},
     [(["train", "other"], 2, 1), (["other", "oot"], 1, 1)]),
])
def test_main_filters_and_their_thresholds(flow, filters, removed, counts):
    flow.filters = filters
    result = Filter.Filters(flow)
    assert result.filtered_cols == removed
    assert result.counts == [(name, threshold, sets, gone, 3, left)
                             for (name, threshold), (sets, gone, left) in zip(filters.items(), counts)]
    # the pre-filter's indicators are always there, for its results to merge into
    assert {"iv", "homogeneity", "miss"} <= set(result.col_indices)


@pytest.mark.parametrize("name", ["big_homogeneity", "big_miss", "big_psi", "big_ivCoV"])
def test_a_large_figure_at_the_threshold_exactly_keeps_its_variable(flow, name):
    flow.filters = {name: 0.0}
    figures = Filter.Filters(flow).col_indices[name.removeprefix("big_")]
    largest = float(figures.max())
    flow.filters = {name: largest}
    assert Filter.Filters(flow).filtered_cols == {}
    flow.filters = {name: float(np.nextafter(largest, 0.0))}
    assert list(Filter.Filters(flow).filtered_cols) == [figures.idxmax()]


def test_main_indicators_equal_direct_computations(flow):
    flow.filters = {"big_ivCoV": 0.5, "big_psi": 0.1}
    result = Filter.Filters(flow)
    stats = flow.optbins_stat
    ivs = np.array([stats["modelData"][s]["sig"]["IV"].iloc[0] for s in ("train", "other")])
    assert result.col_indices["ivCoV"]["sig"] == pytest.approx(ivs.std() / ivs.mean(), abs=5e-5)
    # psi compares with every other data set but the rejected applicants; the largest counts
    assert list(result.filters_middle_data["psi"].columns) == ["other", "oot"]
    expected = max(psi(stats["modelData"]["train"]["sig"], stats[use][s]["sig"])
                   for use, s in (("modelData", "other"), ("ootData", "oot")))
    assert result.col_indices["psi"]["sig"] == pytest.approx(expected, abs=5e-5)


def test_filter_data_names_setting_chooses_the_judged_sets(flow):
    flow.filters = {"small_iv": {"threshold": 0.02, "filter_data_names": ["train"]}}
    flow.filter_data_names = {"small_iv": ["other"]}  # the setting wins over the threshold's own list
    result = Filter.Filters(flow)
    assert list(result.filters_middle_data["iv"].columns) == ["other"]
    assert result.filtered_cols["sig"] == "iv < 0.02 [other]"


@pytest.mark.parametrize("filters, words", [
    ({"big_corr": 0.5}, "'big_corr'"),
    ({"big_psi": "high"}, "threshold must be a number"),
])
def test_bad_main_filter_settings(flow, filters, words):
    flow.filters = filters
    with pytest.raises(ValueError, match=words):
        Filter.Filters(flow)


def test_psi_without_another_data_set_is_refused(flow):
    flow.filters = {"big_psi": 0.1}
    flow.filter_data_names = {"big_psi": ["train"]}
    with pytest.raises(ValueError, match="'big_psi'"):
        Filter.Filters(flow)


def test_main_run_with_every_variable_prefiltered(flow):
    flow.filters = {"small_iv": 0.02, "big_psi": 0.1, "big_ivCoV": 0.5, "big_miss": 0.5}
    flow.optbins_stat = {use: {name: {} for name in sets} for use, sets in flow.freqbins_stat.items()}
    result = Filter.Filters(flow)
    assert result.filtered_cols == {}
    assert all(len(s) == 0 for s in result.col_indices.values())
