"""The Filter module's pre-filters and the user's forced deletions and keeps."""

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
    bins = {"sig": ["[-5.0,0.0)", "[0.0,5.0]"], "flat": ["[0.0,0.5)", "[0.5,1.0]"],
            "holey": ["[-5.0,0.0)", "[0.0,5.0]", "{None}"]}
    obj = SimpleNamespace(train_data_name="train", datas={"modelData": {"train": train, "other": other}},
                          fore_filters={})
    obj.freqbins_stat = {"modelData": {"train": stats_of(train, bins), "other": stats_of(other, bins)}}
    obj._get_Xyw = lambda use, name, cols: (obj.datas[use][name][cols], None, obj.datas[use][name]["w"], None, None)
    return obj


def test_prefilters_and_their_reasons(flow):
    flow.fore_filters = {"small_iv": 0.02, "big_homogeneity": 0.9, "big_miss": 0.5}
    result = Filter.Filters(flow, True)
    assert result.filtered_cols == {"flat": "[fore]iv < 0.02 [train]\n[fore]homogeneity > 0.9 [train]",
                                    "holey": "[fore]iv < 0.02 [train]\n[fore]miss > 0.5 [train]"}
    assert list(result.col_indices) == ["iv", "homogeneity", "miss"]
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
    Filter.user_set(obj)
    Filter.user_del_groups(obj)
    Filter.user_save_groups(obj)
    group_deleted = glosso["Group deleted by the user"] % "g1"
    assert obj.filtered_cols == {"c_g1": glosso["Deleted by the user"] + "\n" + group_deleted, "d_g1": group_deleted}
    assert obj.used_cols == {"a_g1": glosso["Kept by the user"], "b_g2": glosso["Group kept by the user"] % "g2"}
