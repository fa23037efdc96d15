"""Workbook writers of velka's reports.

Every writer adds its sheets to an open pandas Excel writer (openpyxl), so the
order of the calls is the order of the sheets; a writer handed a path instead
opens the workbook itself, through the package's one atomic workbook path.
Sheet names go through the workbook's one name map (velka._files.sheet_name).
"""

from __future__ import annotations

import contextlib
from pathlib import Path

import numpy as np
import pandas as pd
from openpyxl.formatting.rule import ColorScaleRule
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
from openpyxl.utils import get_column_letter

from velka._files import open_workbook, sheet_name as _sheet_name
from velka.Glosso import glosso

__all__ = ["bfy_df_like_excel_one", "merge_desc", "write_reg"]

_HEADER_FILL = PatternFill("solid", start_color="1F4E78", end_color="1F4E78")
_HEADER_FONT = Font(bold=True, color="FFFFFF")
_INDEX_FONT = Font(bold=True)
_THIN = Side(style="thin", color="BFBFBF")
_BORDER = Border(left=_THIN, right=_THIN, top=_THIN, bottom=_THIN)
_WIDTH_MAX = 60


@contextlib.contextmanager
def _writer_of(target):
    """The open writer itself, or a new workbook at the path, written whole on success."""
    if isinstance(target, pd.ExcelWriter):
        yield target
    elif isinstance(target, (str, Path)):
        with open_workbook(target) as writer:
            yield writer
    else:
        raise TypeError(f"writer must be an open pandas ExcelWriter or a path, got {type(target).__name__}")


def bfy_df_like_excel_one(df, writer, sheet_name="Sheet1", row_num=1, col_num=1, index=True,
                          percent_cols=(), color_gradient_cols=(), color_gradient_sep=True):
    """Write `df` as a formatted table into a sheet, its top-left corner at (row_num, col_num).

    Rows and columns count from 1, as Excel shows them. A second table written to
    a sheet that already exists in the same writer is added to it; the first
    stays. Percent and colour-gradient columns that `df` does not hold are
    skipped. With `color_gradient_sep` every gradient column is scaled on its
    own; without it one scale spans all of them.
    """
    if not isinstance(df, pd.DataFrame):
        raise TypeError(f"df must be a DataFrame, got {type(df).__name__}")
    for name, value in (("row_num", row_num), ("col_num", col_num)):
        if not isinstance(value, (int, np.integer)) or isinstance(value, bool) or value < 1:
            raise ValueError(f"{name} must be a whole number of at least 1, got {value!r}")
    with _writer_of(writer) as xw:
        sheet = _sheet_name(xw, sheet_name)
        df.to_excel(xw, sheet_name=sheet, startrow=row_num - 1, startcol=col_num - 1, index=index)
        _format(xw.sheets[sheet], df, row_num, col_num, index, percent_cols, color_gradient_cols,
                color_gradient_sep)


def _format(ws, df, row_num, col_num, index, percent_cols, gradient_cols, gradient_sep):
    header_rows = df.columns.nlevels
    index_cols = df.index.nlevels if index else 0
    # pandas leaves an empty row under a multi-level header when the index is written
    blank = 1 if (index and header_rows > 1) else 0
    first_data = row_num + header_rows + blank
    last_data = first_data + len(df) - 1
    last_col = col_num + index_cols + df.shape[1] - 1

    for r in range(row_num, row_num + header_rows):
        for c in range(col_num, last_col + 1):
            cell = ws.cell(row=r, column=c)
            cell.fill, cell.font, cell.border = _HEADER_FILL, _HEADER_FONT, _BORDER
            cell.alignment = Alignment(horizontal="center", vertical="center", wrap_text=True)
    for r in range(first_data, last_data + 1):
        for c in range(col_num, last_col + 1):
            cell = ws.cell(row=r, column=c)
            cell.border = _BORDER
            if c < col_num + index_cols:
                cell.font = _INDEX_FONT

    def positions(wanted):
        wanted = [w for w in wanted]
        out = []
        for j, col in enumerate(df.columns):
            leaf = col[-1] if isinstance(col, tuple) else col
            if col in wanted or leaf in wanted:
                out.append(col_num + index_cols + j)
        return out

    if len(df):
        for c in positions(percent_cols):
            for r in range(first_data, last_data + 1):
                ws.cell(row=r, column=c).number_format = "0.00%"
        gradient = positions(gradient_cols)
        rule = lambda: ColorScaleRule(start_type="min", start_color="F8F8F8", end_type="max",  # noqa: E731
                                      end_color="F4B183")
        if gradient_sep:
            for c in gradient:
                letter = get_column_letter(c)
                ws.conditional_formatting.add(f"{letter}{first_data}:{letter}{last_data}", rule())
        elif gradient:
            ranges = " ".join(f"{get_column_letter(c)}{first_data}:{get_column_letter(c)}{last_data}"
                              for c in gradient)
            ws.conditional_formatting.add(ranges, rule())

    for j in range(index_cols + df.shape[1]):
        c = col_num + j
        letter = get_column_letter(c)
        longest = max((len(str(ws.cell(row=r, column=c).value or ""))
                       for r in range(row_num, last_data + 1)), default=0)
        current = ws.column_dimensions[letter].width or 0
        ws.column_dimensions[letter].width = max(current, min(_WIDTH_MAX, longest + 2), 8)


def _read_descriptions(path) -> pd.Series:
    path = Path(path)
    if not path.is_file():
        raise FileNotFoundError(f"variable-description file {str(path)!r} does not exist")
    suffix = path.suffix.lower()
    if suffix == ".csv":
        table = pd.read_csv(path, dtype=str, keep_default_na=False)
    elif suffix in (".xlsx", ".xlsm", ".xls"):
        table = pd.read_excel(path, dtype=str, keep_default_na=False)
    else:
        raise ValueError(f"variable-description file {str(path)!r} must be a CSV or Excel file")
    if table.shape[1] < 2:
        raise ValueError(f"variable-description file {str(path)!r} needs two columns: variable and description")
    names, texts = table.iloc[:, 0].str.strip(), table.iloc[:, 1]
    return pd.Series(texts.to_numpy(), index=names.to_numpy()).loc[lambda s: ~s.index.duplicated()]


def merge_desc(df, var_describe_file_path=None, col=None):
    """Put each variable's description beside its name.

    The description file is a CSV or Excel table whose first column holds the
    variable names and the second their descriptions. The names are read from
    the column `col`, or from the index when `col` is None; the description
    column follows them. Returns (the table with the descriptions, the
    descriptions read); without a file, (a copy of the table, None).
    """
    if var_describe_file_path is None:
        return df.copy(), None
    desc = _read_descriptions(var_describe_file_path)
    names = df.index.to_series() if col is None else df[col]
    out = df.copy()
    position = 0 if col is None else list(out.columns).index(col) + 1
    header = glosso["Description"]
    if header in out.columns:
        out = out.drop(columns=header)
        position = min(position, out.shape[1])
    out.insert(position, header, names.map(desc).to_numpy())
    return out, desc


def write_reg(model, var_describe_file_path=None, writer=None, filePath=None):
    """Write a fitted stepwise model's tables to one sheet, one under the other.

    The tables are the model information (`perf`), the coefficients (`coef`),
    the deletion reasons of the variables left out (`del_reasons`) and the
    stepwise rounds (`step_proc`), each under its title; the variable names
    get their descriptions when a description file is given. The sheet goes
    into the open `writer`, or into a new workbook at `filePath`, which is
    replaced only once it is written whole.
    """
    for attr in ("perf", "coef", "del_reasons", "step_proc"):
        if not hasattr(model, attr):
            raise ValueError(f"write_reg needs a fitted model; {type(model).__name__} has no {attr!r}")
    if (writer is None) == (filePath is None):
        raise ValueError("write_reg needs exactly one of writer and filePath")
    perf = _label_value_pairs(model.perf)
    coef, _ = merge_desc(model.coef, var_describe_file_path)
    reasons = model.del_reasons
    reasons = pd.DataFrame({reasons.name or glosso["0109"]: ["; ".join(map(str, r)) for r in reasons]},
                           index=pd.Index(reasons.index, name=glosso["Vars"]))
    reasons, _ = merge_desc(reasons, var_describe_file_path)
    tables = [(glosso["Model performance"], perf, True), (glosso["Coefficients"], coef, True),
              (glosso["0109"], reasons, True), (glosso["Stepwise rounds"], model.step_proc, True)]
    with _writer_of(writer if writer is not None else filePath) as xw:
        sheet = glosso["Stepwise regression"]
        row = 1
        for title, table, index in tables:
            bfy_df_like_excel_one(table, xw, sheet, row_num=row + 1, col_num=1, index=index)
            ws = xw.sheets[_sheet_name(xw, sheet)]
            ws.cell(row=row, column=1, value=title).font = Font(bold=True, size=12)
            row += 1 + table.columns.nlevels + len(table) + 2
        # printed on pages as wide as the widest table
        ws.page_setup.orientation = "landscape"
        ws.sheet_properties.pageSetUpPr.fitToPage = True
        ws.page_setup.fitToWidth, ws.page_setup.fitToHeight = 1, 0


def _label_value_pairs(info):
    """statsmodels' model-information table (label, value, label, value per row) as one column of values."""
    if not isinstance(info, pd.DataFrame) or info.shape[1] % 2:
        return pd.DataFrame(info)
    pairs = [(str(label).strip().rstrip(":"), value)
             for j in range(0, info.shape[1], 2)
             for label, value in zip(info.iloc[:, j], info.iloc[:, j + 1]) if str(label).strip()]
    return pd.DataFrame({glosso["Value"]: [v for _, v in pairs]}, index=[k for k, _ in pairs])
