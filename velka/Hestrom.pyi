from collections.abc import Hashable, Mapping, Sequence
from typing import Any

import pandas as pd

Names = Sequence[Hashable] | None
Report = tuple[Any, ...]
FitResult = tuple[list[Hashable], Any, pd.DataFrame, pd.DataFrame, pd.Series, pd.DataFrame]

GLM: Any
Binomial: Any
logit: Any
sm: Any
SCORERS: dict[str, Any]

def VIF(X: pd.DataFrame) -> pd.DataFrame: ...
def trans_y(v: Any, y_label: Mapping[str, Any] = ...) -> Any: ...

glosso: dict[str, str]

class Regression:
    X: pd.DataFrame
    y: pd.Series
    user_save_cols: Names
    user_set_cols: Names
    fit_weight: pd.Series | None
    measure: str | None
    measure_frac: float | int | None
    measure_X: pd.DataFrame
    measure_y: pd.Series
    kw_measure_args: dict[str, Any]
    pvalue_max: float | None
    vif_max: float | None
    corr_max: float | None
    coef_sign: dict[Hashable, Any]
    iter_num: int
    kw_algorithm_class_args: Mapping[str, Any] | None
    n_core: int | float
    results_save: str | None
    exc_group: str | None
    given_large_vif_cols: list[Hashable]
    given_large_pvalue_cols: list[Hashable]
    coef_incorret_cols: list[Hashable]
    _fast: bool
    def __init__(
        self,
        X: pd.DataFrame,
        y: pd.Series,
        y_label: Mapping[str, Any] | None = None,
        user_save_cols: Names = [],
        user_set_cols: Names = [],
        fit_weight: pd.Series | None = None,
        measure: str | None = None,
        measure_weight: Any = None,
        measure_frac: float | int | None = None,
        measure_X: pd.DataFrame | None = None,
        measure_y: pd.Series | None = None,
        kw_measure_args: Mapping[str, Any] | None = None,
        pvalue_max: float | None = 0.05,
        vif_max: float | None = 3,
        corr_max: float | None = 0.8,
        coef_sign: dict[Hashable, Any] | None = {},
        default_coef_sign: str | None = None,
        iter_num: int = 15,
        kw_algorithm_class_args: Mapping[str, Any] | None = None,
        n_core: float | None = None,
        results_save: str | None = None,
        exc_group: str | None = None,
    ) -> None: ...
    def _check(self, clf: Any, in_vars: Sequence[Hashable], current_perf: float) -> tuple[Any, ...]: ...
    def _add_var(self, args: Sequence[Any]) -> Report: ...
    def _rm_var(self, args: Sequence[Any]) -> Report: ...
    def _del_reason(self, args: Sequence[Any]) -> tuple[Hashable, list[str]]: ...
    def fit(self) -> FitResult: ...

class LogisticReg(Regression):
    def __init__(
        self,
        X: pd.DataFrame,
        y: pd.Series,
        y_label: Mapping[str, Any] | None = ...,
        user_save_cols: Names = [],
        user_set_cols: Names = [],
        fit_weight: pd.Series | None = None,
        measure: str = "aic",
        measure_weight: Any = None,
        measure_frac: float | int | None = None,
        measure_X: pd.DataFrame | None = None,
        measure_y: pd.Series | None = None,
        kw_measure_args: Mapping[str, Any] | None = None,
        pvalue_max: float | None = 0.05,
        vif_max: float | None = 3,
        corr_max: float | None = 0.8,
        coef_sign: dict[Hashable, Any] | None = {},
        default_coef_sign: str | None = None,
        iter_num: int = 20,
        kw_algorithm_class_args: Mapping[str, Any] | None = None,
        n_core: float | None = None,
        results_save: str | None = None,
        exc_group: str | None = None,
    ) -> None: ...
    def _regression(self, in_vars: Sequence[Hashable], standardized: bool = False) -> Any: ...

class LinearReg(Regression):
    def __init__(
        self,
        X: pd.DataFrame,
        y: pd.Series,
        user_save_cols: Names = [],
        user_set_cols: Names = [],
        fit_weight: pd.Series | None = None,
        measure: str = "r2",
        measure_weight: Any = None,
        measure_X: pd.DataFrame | None = None,
        measure_y: pd.Series | None = None,
        kw_measure_args: Mapping[str, Any] | None = None,
        pvalue_max: float | None = 0.05,
        vif_max: float | None = 3,
        corr_max: float | None = 0.8,
        coef_sign: dict[Hashable, Any] | None = {},
        default_coef_sign: str | None = None,
        iter_num: int = 20,
        kw_algorithm_class_args: Mapping[str, Any] | None = None,
        n_core: float | None = None,
        results_save: str | None = None,
        exc_group: str | None = None,
    ) -> None: ...
    def _regression(self, in_vars: Sequence[Hashable], standardized: bool = False) -> Any: ...

def _clf_cols(clf: Any) -> list[Hashable]: ...
def _serve(estimator: Regression, corr_table: pd.DataFrame | None) -> None: ...
def _judge(method: str, candidate: Hashable, in_vars: list[Hashable], current_perf: float) -> Report: ...
