from collections.abc import Callable, Collection, Hashable, Mapping
from typing import Any

import pandas as pd

MODEL_DATA: str
PERFORMANCE_DATA: str
PSI_DATA: str
OOT_DATA: str
REJECT_MODEL_DATA: str
LOAD_DATAS_STEP: int
FREQ_BINS_STEP: int
FORE_FILTER_STEP: int
MONO_SUGGEST_STEP: int
OPT_BINS_STEP: int
WOE_STEP: int
FILTER_STEP: int
MODEL_STEP: int
CARD_STEP: int
REPORT_STEP: int
REJECT_STEP: int
SYN_DATA_NAME: str
SYN_SAMPLE_WEIGHT_COL_DEFAULT: str
SYN_FIT_WEIGHT_COL_DEFAULT: str
SYN_MEASURE_WEIGHT_COL_DEFAULT: str

BinsDict = dict[Any, list[Any]]
BinsStatAll = dict[str, dict[str, dict[Any, pd.DataFrame]]]
Xyw = tuple[pd.DataFrame, pd.Series | None, pd.Series | None, pd.Series | None, pd.Series | None]
XywAll = tuple[
    dict[str, pd.DataFrame],
    dict[str, pd.Series | None],
    dict[str, pd.Series] | None,
    dict[str, pd.Series] | None,
    dict[str, pd.Series] | None,
]

class CardFlow:
    MODEL_DATA: str
    PERFORMANCE_DATA: str
    PSI_DATA: str
    OOT_DATA: str
    REJECT_MODEL_DATA: str
    LOAD_DATAS_STEP: int
    FREQ_BINS_STEP: int
    FORE_FILTER_STEP: int
    MONO_SUGGEST_STEP: int
    OPT_BINS_STEP: int
    WOE_STEP: int
    FILTER_STEP: int
    MODEL_STEP: int
    CARD_STEP: int
    REPORT_STEP: int
    REJECT_STEP: int
    SYN_DATA_NAME: str
    SYN_SAMPLE_WEIGHT_COL_DEFAULT: str
    SYN_FIT_WEIGHT_COL_DEFAULT: str
    SYN_MEASURE_WEIGHT_COL_DEFAULT: str

    # made by the constructor
    insts: dict[str, Any]
    not_X_cols: list[Any]
    use_data_file_path: dict[str, Any]
    no_cores: int
    work_space: str
    # step bounds, set by start
    start_step: float
    end_step: float
    # results of steps 1 to 6
    datas: dict[str, dict[str, pd.DataFrame]]
    train_freqbins: BinsDict
    freqbins_stat: BinsStatAll
    fore_col_indices: dict[str, pd.Series] | None
    fore_filtered_cols: dict[Any, str] | None
    mono_suggests: dict[Any, Any]
    mono_suggests_eventproba: dict[Any, pd.DataFrame]
    train_optbins: BinsDict
    optbins_stat: BinsStatAll
    woes: dict[str, dict[str, pd.DataFrame]]
    # results of steps 7 to 10
    col_indices: dict[str, pd.Series]
    filtered_cols: dict[Any, str]
    filters_middle_data: Any
    used_cols: dict[Any, str]
    clf: Any  # a fitted velka.Lumivar.LogisticReg
    card: dict[Any, pd.DataFrame]
    preds: dict[str, tuple[pd.Series | None, pd.Series, pd.Series | None]]
    dorvin: Any  # the reject-inference object of step 11 (velka.Ombrel.CardRej)

    def __init__(self, inst_file: str | None = None, encoding: str = "utf-8", **cover_inst: Any) -> None: ...
    def __getattr__(self, name: str) -> Any: ...
    def do_load_datas(self) -> None: ...
    def _get_Xyw(
        self,
        data_use: str,
        data_name: str | None = None,
        cols: list[Any] | None = None,
        ex_cols: list[Any] | None = None,
        varType: str | None = None,
        is_woe: bool = False,
    ) -> Xyw | XywAll: ...
    def _ext_bins(self, bins: BinsDict) -> BinsDict: ...
    def do_freq_bins(self) -> None: ...
    def do_fore_filter(self) -> None: ...
    def do_mono_suggest(self) -> None: ...
    def do_optim_bins(self) -> None: ...
    def do_woe(self) -> None: ...
    def do_filter(self) -> None: ...
    def do_model(self) -> None: ...
    def do_card(self) -> None: ...
    def do_report(self) -> None: ...
    def do_reject(self) -> None: ...  # step 11; the CardRej object is kept as `dorvin`
    def start(self, start_step: float = 1, end_step: float = 10, load_step: float | None = None) -> None: ...
    def gen_bins_stat(
        self, bins: BinsDict, dat_uses: Collection[str] | None = None, dat_names: Collection[str] | None = None
    ) -> BinsStatAll: ...
    def write_bins_stat(self, path: str, bins_stat: Mapping[str, Mapping[str, Mapping[Any, pd.DataFrame]]]) -> None: ...
    # maintenance: re-binning and the data update
    redo_bins_cols: list[Any]
    redo_type: str | list[str]
    def redo_bins(self) -> None: ...
    def dat_update(self, dat_uses: list[str], only_dat: bool = False) -> None: ...

Card = dict[Hashable, pd.DataFrame]
ErrHandle = Callable[[pd.Series], Any]

def make_card(
    base_points: float, base_event_rate: float, pdo: float, clf: Any, bins_stat: Mapping[Hashable, pd.DataFrame]
) -> Card: ...
def get_X_score(
    card: Mapping[Hashable, pd.DataFrame], X: pd.DataFrame, cores: Any = None, err_handle: ErrHandle = ...
) -> tuple[pd.DataFrame, pd.Series]: ...
def _get_col_score(
    card: Mapping[Hashable, pd.DataFrame], col_data: pd.Series, name: Hashable | None = None, err_handle: ErrHandle = ...
) -> pd.Series: ...
def get_row_score(card: Mapping[Hashable, pd.DataFrame], row: Mapping[Hashable, Any], err_handle: ErrHandle = ...) -> Any: ...
