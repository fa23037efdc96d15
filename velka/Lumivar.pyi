from collections.abc import Mapping, Sequence
from typing import Any

import numpy as np
import pandas as pd

_Result = Any  # a fitted statsmodels results object (Logit, GLM, OLS or WLS)

class _Regression:
    _fast: bool
    y_label: Mapping[str, Any] | None
    user_save_cols: list[str]
    user_set_cols: list[str] | None
    measure: str | None
    measure_frac: float | int | None
    pvalue_max: float | None
    vif_max: float | None
    corr_max: float | None
    coef_sign: dict[str, str] | None
    default_coef_sign: str | None
    X_group_format: str | None
    gsplit: str
    gindex: int
    cnt_in_group: dict[str, int]
    default_cnt_in_group: int | None
    fea_cnt: int
    results_save: str | None
    # set by fit
    in_vars: list[str]
    estimator_: _Result
    intercept_: float
    coef_: pd.Series
    perf: pd.DataFrame
    coef: pd.DataFrame
    del_reasons: pd.Series
    step_proc: pd.DataFrame
    coef_pos: list[str]
    coef_neg: list[str]
    given_large_vif_cols: list[str]
    given_large_pvalue_cols: list[str]
    coef_incorret_cols: list[str]
    def __init__(self, y_label: Mapping[str, Any] | None = None, user_save_cols: list[str] = ...,
                 user_set_cols: list[str] | None = ..., measure: str | None = None, measure_frac: float | None = 1,
                 pvalue_max: float | None = 0.01, vif_max: float | None = 3, corr_max: float | None = 0.6,
                 coef_sign: dict[str, str] | None = ..., default_coef_sign: str | None = None,
                 X_group_format: str | None = None, cnt_in_group: dict[str, int] = ...,
                 default_cnt_in_group: int | None = None, fea_cnt: int = 15, results_save: str | None = None) -> None: ...
    def fit(self, X: pd.DataFrame, y: pd.Series, sample_weight: pd.Series | None = None,
            fit_args: Mapping[str, Any] = ..., X_val: pd.DataFrame | None = None, y_val: pd.Series | None = None,
            sample_weight_val: pd.Series | None = None, val_args: Mapping[str, Any] = ...) -> Any: ...
    def _set_cols(self, X: pd.DataFrame, y: pd.Series, sample_weight: pd.Series | None,
                  fit_args: Mapping[str, Any], out_vars: Sequence[str]) -> tuple[Any, ...]: ...
    def _perf(self, estimator_: _Result, X_val: pd.DataFrame, y_val: pd.Series, sample_weight_val: pd.Series | None,
              val_args: Mapping[str, Any]) -> float: ...
    def _check_perf(self, curr_perf: float, estimator_: _Result, X_val: pd.DataFrame, y_val: pd.Series,
                    sample_weight_val: pd.Series | None, val_args: Mapping[str, Any]) -> tuple[bool, float]: ...
    def _check_sign(self, estimator_: _Result) -> bool: ...
    def _check_pvalue(self, estimator_: _Result) -> bool: ...
    def _check_group(self, estimator_: _Result) -> bool: ...
    def _check_vif(self, X: pd.DataFrame) -> tuple[bool, float | None]: ...
    def _check_corr(self, X: pd.DataFrame) -> tuple[bool, float | None]: ...
    def _check(self, curr_perf: float, estimator_: _Result, X: pd.DataFrame, X_val: pd.DataFrame, y_val: pd.Series,
               sample_weight_val: pd.Series | None, val_args: Mapping[str, Any],
               check_all: bool = False) -> dict[str, Any]: ...
    def _get_coef_pos_neg(self, cols: Sequence[str]) -> None: ...
    def _update_cnt_in_group(self, cols: Sequence[str]) -> None: ...
    def _save_cols_conflict(self, X: pd.DataFrame, y: pd.Series, sample_weight: pd.Series | None,
                            fit_args: Mapping[str, Any], X_val: pd.DataFrame, y_val: pd.Series,
                            sample_weight_val: pd.Series | None,
                            val_args: Mapping[str, Any]) -> tuple[list[str], float]: ...
    @staticmethod
    def _estimator_summ(estimator_: _Result, estimator_stand: _Result) -> tuple[pd.DataFrame, pd.DataFrame]: ...
    def _report(self) -> None: ...
    def _add_one_var(self, curr_perf: float, X: pd.DataFrame, y: pd.Series, sample_weight: pd.Series | None,
                     fit_args: Mapping[str, Any], X_val: pd.DataFrame, y_val: pd.Series,
                     sample_weight_val: pd.Series | None, val_args: Mapping[str, Any]) -> float | None: ...
    def _add_var(self, curr_perf: float, in_vars: list[str], out_vars: list[str], X: pd.DataFrame, y: pd.Series,
                 sample_weight: pd.Series | None, fit_args: Mapping[str, Any], X_val: pd.DataFrame,
                 y_val: pd.Series, sample_weight_val: pd.Series | None,
                 val_args: Mapping[str, Any]) -> tuple[str | None, float | None]: ...
    def _rm_one_var(self, curr_perf: float, to_col: str, X: pd.DataFrame, y: pd.Series,
                    sample_weight: pd.Series | None, fit_args: Mapping[str, Any], X_val: pd.DataFrame,
                    y_val: pd.Series, sample_weight_val: pd.Series | None,
                    val_args: Mapping[str, Any]) -> float | None: ...
    def _rm_var(self, curr_perf: float, X: pd.DataFrame, y: pd.Series, sample_weight: pd.Series | None,
                fit_args: Mapping[str, Any], X_val: pd.DataFrame, y_val: pd.Series,
                sample_weight_val: pd.Series | None,
                val_args: Mapping[str, Any]) -> tuple[str | None, float | None]: ...
    def _del_one_reasons(self, curr_perf: float, to_col: str, in_vars: list[str], X: pd.DataFrame, y: pd.Series,
                         sample_weight: pd.Series | None, fit_args: Mapping[str, Any], X_val: pd.DataFrame,
                         y_val: pd.Series, sample_weight_val: pd.Series | None,
                         val_args: Mapping[str, Any]) -> list[str]: ...
    def _del_reasons(self, curr_perf: float, in_vars: list[str], X: pd.DataFrame, y: pd.Series,
                     sample_weight: pd.Series | None, fit_args: Mapping[str, Any], X_val: pd.DataFrame,
                     y_val: pd.Series, sample_weight_val: pd.Series | None,
                     val_args: Mapping[str, Any]) -> dict[str, list[str]]: ...

class LogisticReg(_Regression):
    def __init__(self, y_label: Mapping[str, Any] | None = ..., user_save_cols: list[str] = ...,
                 user_set_cols: list[str] | None = ..., measure: str | None = "roc_auc",
                 measure_frac: float | None = 1, pvalue_max: float | None = 0.05, vif_max: float | None = 3,
                 corr_max: float | None = 0.7, coef_sign: dict[str, str] | None = ...,
                 default_coef_sign: str | None = None, X_group_format: str | None = None,
                 cnt_in_group: dict[str, int] = ..., default_cnt_in_group: int | None = None, fea_cnt: int = 15,
                 results_save: str | None = None) -> None: ...
    @staticmethod
    def _fit(X: pd.DataFrame, y: pd.Series, sample_weight: pd.Series | None = None,
             fit_args: Mapping[str, Any] = ..., standardized: bool = False) -> _Result: ...
    def predict_proba(self, X: pd.DataFrame) -> np.ndarray: ...

class LinearReg(_Regression):
    def __init__(self, user_save_cols: list[str] = ..., user_set_cols: list[str] | None = ...,
                 measure: str | None = "r2", measure_frac: float | None = 1, pvalue_max: float | None = 0.05,
                 vif_max: float | None = 3, corr_max: float | None = 0.7, coef_sign: dict[str, str] | None = ...,
                 default_coef_sign: str | None = None, X_group_format: str | None = None,
                 cnt_in_group: dict[str, int] = ..., default_cnt_in_group: int | None = None, fea_cnt: int = 15,
                 results_save: str | None = None) -> None: ...
    @staticmethod
    def _fit(X: pd.DataFrame, y: pd.Series, sample_weight: pd.Series | None = None,
             fit_args: Mapping[str, Any] = ..., standardized: bool = False) -> _Result: ...
    def predict(self, X: pd.DataFrame) -> np.ndarray: ...

def _estimator_cols(estimator_: Any) -> list[str]: ...
