from collections.abc import Hashable, Iterable, Mapping, Sequence
from types import ModuleType
from typing import Any, Callable

import pandas as pd

pd: ModuleType
np: ModuleType
glosso: dict[str, str]
to_series: Callable[..., pd.Series]
value_counts_weight: Callable[..., tuple[pd.Series, pd.Series]]
value_counts_weight_y: Callable[..., pd.DataFrame]
_spec_del: Callable[..., pd.Series]
_spec_None: Callable[..., list[Any]]

# A bin label ("<a,b,**>", "{-999}", "[1.0,4.0)") or a combine bin (a list of labels).
OneBin = str | list[str]

def cate_to_num(
    dat: Any,
    is_order: Any = False,
    spec_value: Sequence[OneBin] = [],
    wild: Hashable = "**",
    no_wild_treat: Any = "M",
    order_list: Iterable[Hashable] | None = None,
    letter_asc: Any = True,
    y: Any = None,
    y_label: Mapping[str, Any] = {"event": 1, "unevent": 0},
    weight: Any = None,
    unorder_combine_thv: float | None = None,
    prob_asc: Any = True,
) -> tuple[pd.Series, pd.Series]: ...
def numInterval_to_cateBin(encoder: pd.Series, numer_interval: str | list[Any]) -> str | list[Any]: ...
def cate_to_cateBin(x: Any, cate_bins: Sequence[OneBin], wild: str = "**") -> OneBin | None: ...
def _cate_bins_of(values: Iterable[Any], cate_bins: Sequence[OneBin], wild: str = "**") -> list[OneBin | None]: ...
