from collections.abc import Collection, Mapping
from typing import Any

import pandas as pd

MODEL_DATA: str
PERF_DATA: str
PSI_DATA: str
OOT_DATA: str
REJ_DATA: str
SYN_DATA_NAME: str
SYN_SAMPLE_WEIGHT_COL_DEFAULT: str
SYN_FIT_WEIGHT_COL_DEFAULT: str
SYN_MEASURE_WEIGHT_COL_DEFAULT: str
step: str

BinsDict = dict[Any, list[Any]]
BinsStat = dict[Any, pd.DataFrame]
BinsStatAll = dict[str, dict[str, BinsStat]]
Xyw = tuple[pd.DataFrame, pd.Series | None, pd.Series | None, pd.Series | None, pd.Series | None]

class CardRej:
    MODEL_DATA: str
    PERF_DATA: str
    PSI_DATA: str
    OOT_DATA: str
    REJ_DATA: str
    SYN_DATA_NAME: str
    SYN_SAMPLE_WEIGHT_COL_DEFAULT: str
    SYN_FIT_WEIGHT_COL_DEFAULT: str
    SYN_MEASURE_WEIGHT_COL_DEFAULT: str
    step: str

    # made by the constructor
    last_clf: Any
    last_optbins_stat_train: BinsStat
    rej_clf: Any
    rej_optbins_stat_train: BinsStat
    no_cores: int
    not_X_cols: list[str]
    base_feas: list[str] | None
    datas: dict[str, dict[str, pd.DataFrame]]
    use_data_file_path: dict[str, Any]
    # results of the steps
    train_freqbins: BinsDict
    freqbins_stat: BinsStatAll
    fore_col_indices: dict[str, pd.Series] | None
    fore_filtered_cols: dict[str, str] | None
    mono_suggests: dict[str, Any]
    mono_suggests_eventproba: dict[str, pd.DataFrame]
    train_optbins: BinsDict
    optbins_stat: BinsStatAll
    woes: dict[str, dict[str, pd.DataFrame]]
    col_indices: dict[str, pd.Series]
    filtered_cols: dict[str, str]
    filters_middle_data: Any
    used_cols: dict[str, str]
    clf: Any
    card: dict[str, pd.DataFrame]
    preds: dict[str, tuple[pd.Series | None, pd.Series, pd.Series | None]]

    def __init__(
        self,
        init_clf: Any,
        init_optbins_stat_train: BinsStat,
        datas: dict[str, dict[str, pd.DataFrame]] | None = None,
        inst_file: str | None = None,
        encoding: str = "utf-8",
        **cover_inst: Any,
    ) -> None: ...
    def __getattr__(self, name: str) -> Any: ...  # the settings, one attribute per key
    def do_load_datas(self) -> None: ...
    def start(self) -> None: ...
    def _syn_reject_train(self) -> None: ...
    def _get_Xyw(
        self,
        data_use: str,
        data_name: str | None = None,
        cols: list[str] | None = None,
        ex_cols: list[str] | None = None,
        varType: str | None = None,
        is_woe: bool = False,
    ) -> Xyw | tuple[dict[str, Any], ...]: ...
    def _ext_bins(self, bins: BinsDict) -> BinsDict: ...
    def do_freq_bins(self) -> None: ...
    def do_fore_filter(self) -> None: ...
    def do_mono_suggest(self) -> None: ...
    def do_optim_bins(self) -> None: ...
    def do_woe(self) -> None: ...
    def do_all_woe(self) -> None: ...
    def do_filter(self) -> None: ...
    def do_model(self) -> None: ...
    def do_card(self) -> None: ...
    def do_report(self) -> None: ...
    def do_dump(self) -> None: ...
    def load(self) -> None: ...
    def gen_bins_stat(
        self, bins: BinsDict, dat_uses: Collection[str] | None = None, dat_names: Collection[str] | None = None
    ) -> BinsStatAll: ...
    def write_bins_stat(self, path: str, bins_stat: Mapping[str, Mapping[str, BinsStat]]) -> None: ...
