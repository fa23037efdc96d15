from collections.abc import Hashable, Iterable, Mapping, Sequence
from typing import Any

import numpy as np
import pandas as pd

Bin = str | list[str]

sec: float

def trancate_by_distr(distr: pd.Series, min_distr: float) -> list[Any]: ...
def shrink_distr(distr: pd.Series, ascendging: bool = True, thv: float = 0.001) -> pd.Series: ...
def gen_connect_table(
    legal_points: Sequence[Any], distr: pd.Series, threshold_distr: float, min_distr: float
) -> dict[tuple[Any, Any], float] | None: ...
def gen_bins(path: Sequence[Any], distr: pd.Series, spec_value: list[Bin] = ...) -> list[Bin]: ...
def _is_ascending(bins: Iterable[Bin]) -> bool | None: ...
def _ext_bins(data: pd.Series, ser_bin: pd.Series) -> tuple[pd.Series, bool]: ...
def _is_spec_bin(one_bin: Bin) -> bool: ...
def freq_cut(
    data: Any,
    threshold_distr: float,
    min_distr: float,
    weight: Any = None,
    spec_value: list[Bin] = ...,
    ascending: bool = True,
) -> list[Bin]: ...
def freq_cut_data(
    data: Any,
    threshold_distr: float,
    min_distr: float,
    weight: Any = None,
    spec_value: list[Bin] = ...,
    ascending: bool = True,
) -> tuple[Any, list[Bin]]: ...
def cut_by_bins(data: Any, bins: Iterable[Bin]) -> tuple[Any, bool, list[Bin]]: ...
def _cut_codes(data: Any, bins: Iterable[Bin]) -> tuple[np.ndarray, bool, list[Bin]]: ...
def cut_array(
    datas: Mapping[Hashable, Any] | Sequence[Any],
    threshold_distr: float,
    min_distr: float,
    cutby: Any = 0,
    weight: Any = None,
    spec_value: list[Bin] = ...,
    ascending: bool = True,
) -> tuple[dict[Hashable, Any] | list[Any], list[Bin]]: ...
def sort_label(one_bin: Bin | None) -> float | str: ...
def eq_bin(one_bin: Any, compare: Any) -> bool: ...
def _f1(x: Any, find: str, replace: str) -> Any: ...
def auto_round_one(data: pd.Series, spec_value: list[Bin] = ..., trunc_int: bool = True) -> pd.Series: ...
def auto_round(
    dats: pd.DataFrame,
    ex_cols: list[Hashable] = ...,
    default_spec_value: list[Bin] = ...,
    spec_values: Mapping[Hashable, list[Bin]] = ...,
    default_trunc_int: bool = True,
    trunc_ints: Mapping[Hashable, bool] = ...,
) -> pd.DataFrame: ...
