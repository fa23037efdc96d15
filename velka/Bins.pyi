from collections.abc import Hashable, Iterable, Mapping
from typing import Any

import pandas as pd

Bin = str | list[str]
Suggestion = tuple[Any, ...] | None

def _calc_woe(bin_event: float, all_event: float, bin_unevent: float, all_unevent: float) -> float: ...
def _calc_iv(bin_event: float, all_event: float, bin_unevent: float, all_unevent: float) -> float: ...
def is_cate_bins(bins: Iterable[Bin]) -> bool | None: ...
def repList(x: Any) -> Any: ...
def bins_stats_to_IV(bins_stats: Mapping[Hashable, pd.DataFrame], asc: bool = False) -> pd.Series: ...
def get_bins_stats(
    X: pd.DataFrame,
    y: pd.Series | None = None,
    bins: dict[Hashable, list[Bin]] = ...,
    weight: pd.Series | None = None,
    sync_bins: bool = True,
    y_label: Mapping[str, Any] = ...,
) -> dict[Hashable, pd.DataFrame]: ...
def _x1trans_woe_value(x: pd.Series, bins_stat: pd.DataFrame) -> tuple[pd.Series, pd.DataFrame]: ...
def trans_woe_value(
    X: pd.DataFrame, bins_stats: dict[Hashable, pd.DataFrame], sync_bins: bool = True
) -> pd.DataFrame: ...
def trans_woe_value_mp(
    X: pd.DataFrame, bins_stats: dict[Hashable, pd.DataFrame], sync_bins: bool = True, cores: int | None = None
) -> pd.DataFrame: ...
class _ParabolaFit:
    """The fitted U trend: `params` ("const", "x2", "x"; no "const" for values c and -c)."""

    params: pd.Series
    converged: bool
    iterations: int
    def __init__(self) -> None: ...
    def predict(self, exog: Any) -> Any: ...

def _thin_tree_splits(
    x: Any, y: Any, weight: Any, max_leaf_nodes: Any, min_samples_leaf: Any
) -> list[float] | None: ...
def _get_gradient(x_ava: pd.Series, y: pd.Series, w: pd.Series | None) -> tuple[float, Any]: ...
def _U_style_map(
    x_ava: pd.Series, y: pd.Series, w: pd.Series | None
) -> tuple[float, float | None, _ParabolaFit | None]: ...
def _x1MonoSuggest(
    x_dats: Any,
    y_dats: Any,
    w_dats: Any = None,
    train_name: Hashable = "train",
    spec_value: list[Bin] = ...,
    is_cate: bool = False,
    is_order: bool = False,
    no_wild_treat: Any = "M",
    order_list: Any = None,
    y_label: Mapping[str, Any] = ...,
) -> Suggestion: ...
def MonoSuggest(
    X_dats: Mapping[Hashable, pd.DataFrame],
    y_dats: Mapping[Hashable, pd.Series],
    w_dats: Mapping[Hashable, pd.Series | None] | None = None,
    train_name: Hashable = "train",
    spec_value: Mapping[Hashable, list[Bin]] = ...,
    default_spec_value: list[Bin] = ...,
    order_cate_vars: Mapping[Hashable, Any] = ...,
    unorder_cate_vars: Any = ...,
    no_wild_treat: Mapping[Hashable, Any] = ...,
    default_no_wild_treat: Any = None,
    y_label: Mapping[str, Any] = ...,
) -> dict[Hashable, Suggestion]: ...
def MonoSuggest_mp(
    X_dats: Mapping[Hashable, pd.DataFrame],
    y_dats: Mapping[Hashable, pd.Series],
    w_dats: Mapping[Hashable, pd.Series | None] | None = None,
    train_name: Hashable = "train",
    spec_value: Mapping[Hashable, list[Bin]] = ...,
    default_spec_value: list[Bin] = ...,
    order_cate_vars: Mapping[Hashable, Any] = ...,
    unorder_cate_vars: Any = ...,
    no_wild_treat: Mapping[Hashable, Any] = ...,
    default_no_wild_treat: Any = None,
    y_label: Mapping[str, Any] = ...,
    cores: int | None = None,
) -> dict[Hashable, Suggestion]: ...
def MonoSuggest_EventProba(
    mono_suggests: Mapping[Hashable, Any], bins_stats: Mapping[Hashable, Mapping[Hashable, pd.DataFrame]]
) -> dict[Hashable, pd.DataFrame]: ...
def _x1OptBin(x_dats: Any, y_dats: Any, y_label: Any = ..., weight_dats: Any = None, train_name: Any = None, mono: Any = 'N', sgst_mono: Any = None, distr_min: Any = 0.02, rate_gain_min: Any = 0.001, bin_cnt_max: Any = None, spec_value: Any = ..., spec_distr_min: Any = None, default_spec_distr_min: Any = None, spec_comb_policy: Any = ..., default_spec_comb_policy: Any = 'N', is_cate: Any = False, is_order: Any = False, no_wild_treat: Any = 'M', order_list: Any = None, unorder_combine_thv: Any = None, cust_bin: Any = None, optBin_prcs: Any = 2) -> Any: ...
def OptBin(X_dats: Any, y_dats: Any, y_label: Any = ..., weight_dats: Any = None, train_name: Any = None, mono: Any = ..., default_mono: Any = 'N', sgst_monos: Any = ..., distr_min: Any = ..., default_distr_min: Any = 0.02, rate_gain_min: Any = ..., default_rate_gain_min: Any = 0.001, bin_cnt_max: Any = ..., default_bin_cnt_max: Any = None, spec_value: Any = ..., default_spec_value: Any = ..., spec_distr_min: Any = ..., default_spec_distr_min: Any = None, spec_comb_policy: Any = ..., default_spec_comb_policy: Any = 'N', order_cate_vars: Any = ..., unorder_cate_vars: Any = ..., no_wild_treat: Any = ..., default_no_wild_treat: Any = None, cust_bins: Any = ..., optBin_prcs: Any = 2) -> dict: ...
def OptBin_mp(X_dats: Any, y_dats: Any, y_label: Any = ..., weight_dats: Any = None, train_name: Any = None, mono: Any = ..., default_mono: Any = 'N', sgst_monos: Any = ..., distr_min: Any = ..., default_distr_min: Any = 0.02, rate_gain_min: Any = ..., default_rate_gain_min: Any = 0.001, bin_cnt_max: Any = ..., default_bin_cnt_max: Any = None, spec_value: Any = ..., default_spec_value: Any = ..., spec_distr_min: Any = ..., default_spec_distr_min: Any = None, spec_comb_policy: Any = ..., default_spec_comb_policy: Any = 'N', order_cate_vars: Any = ..., unorder_cate_vars: Any = ..., no_wild_treat: Any = ..., default_no_wild_treat: Any = None, cust_bins: Any = ..., cores: Any = None, optBin_prcs: Any = 2) -> dict: ...
def _x1FreqBin(x: Any, weight: Any = None, freqBin_cnt: Any = 20, spec_value: Any = ..., is_cate: Any = False, is_order: Any = False, no_wild_treat: Any = 'M', order_list: Any = None, y: Any = None, y_label: Any = ..., unorder_combine_thv: Any = None) -> Any: ...
def FreqBin(X: Any, y: Any = None, y_label: Any = ..., weight: Any = None, freqBin_cnt: Any = 20, spec_value: Any = ..., default_spec_value: Any = ..., order_cate_vars: Any = ..., unorder_cate_vars: Any = ..., no_wild_treat: Any = ..., default_no_wild_treat: Any = None) -> dict: ...
def FreqBin_mp(X: Any, y: Any = None, y_label: Any = ..., weight: Any = None, freqBin_cnt: Any = 20, spec_value: Any = ..., default_spec_value: Any = ..., order_cate_vars: Any = ..., unorder_cate_vars: Any = ..., no_wild_treat: Any = ..., default_no_wild_treat: Any = None, cores: Any = None) -> dict: ...

offset: float
_restart_seconds: float

class _x1Bin:
    bins: list[Bin]
    def __init__(
        self,
        x: pd.Series,
        y: pd.Series,
        y_label: Mapping[str, Any] = ...,
        weight: pd.Series | None = None,
        mono: str = "N",
        sgst_mono: Suggestion = None,
        distr_min: float = 0.02,
        rate_gain_min: float | None = 0.001,
        bin_cnt_max: int | None = None,
        spec_value: list[Bin] = ...,
        spec_distr_min: Mapping[str, float] | float | None = None,
        default_spec_distr_min: Mapping[str, float] | float | None = None,
        spec_comb_policy: Mapping[str, str] | str | None = ...,
        default_spec_comb_policy: Mapping[str, str] | str | None = "N",
        cust_bin: list[Bin] | None = None,
        optBin_prcs: int = 2,
    ) -> None: ...
    def _calc_data_info(self) -> None: ...
    def shrink(self, to_shrink_nodes: list[float], nodes_cnt: int) -> list[float]: ...
    def get_bins(self) -> None: ...
    def _spec_combine(self) -> None: ...
    def __getattr__(self, name: str) -> Any: ...
