from collections.abc import Hashable, Sequence
from typing import Any

import pandas as pd

def split_cls(
    dat: pd.DataFrame,
    y: Hashable = "y",
    test_size: float = 0.3,
    w: Hashable | None = None,
    groups: Sequence[Hashable] | Hashable | None = ...,
    random_state: Any = 0,
) -> tuple[pd.DataFrame | None, pd.DataFrame | None]: ...
def _s1(
    dat: pd.DataFrame,
    y: Hashable,
    test_size: float,
    w: Hashable | None,
    random_state: Any,
    not_X_cols: Sequence[Hashable],
) -> tuple[pd.DataFrame | None, pd.DataFrame | None]: ...
