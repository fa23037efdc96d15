"""Workbook writers of velka's reports.

Every writer adds its sheets to an open pandas Excel writer (openpyxl), so the
order of the calls is the order of the sheets; a writer handed a path instead
opens the workbook itself, through the package's one atomic workbook path.
Sheet names go through the workbook's one name map (velka._files.sheet_name).
"""

from __future__ import annotations

import contextlib
import math
import re
import weakref
from collections.abc import Mapping
from pathlib import Path

import numpy as np
import pandas as pd
from openpyxl.formatting.rule import ColorScaleRule
from openpyxl.styles import Alignment, Border, Font, NamedStyle, PatternFill, Side
from openpyxl.utils import get_column_letter
from openpyxl.worksheet.pagebreak import Break, ColBreak, RowBreak

from velka._files import before_writing, open_workbook, sheet_name as _sheet_name, sheet_written
from velka.Glosso import glosso
from velka.Filter import _SHARE_FLOOR
from velka.Index import KS, roc_auc
from velka.Tool import _event_values, _line_up, _to_float, _y_codes

__all__ = ["DATA_USE_ORDER", "bfy_df_like_excel_one", "data_set_order", "in_data_set_order", "merge_desc",
           "write_card", "write_feature_select", "write_performance", "write_reg", "write_y_stat"]

_HEADER_FILL = PatternFill("solid", start_color="1F4E78", end_color="1F4E78")
# Named, so a reader without the font substitutes one of the same metrics rather than its own default.
_FONT = dict(name="Calibri", size=11)
_HEADER_FONT = Font(bold=True, color="FFFFFF", **_FONT)
_INDEX_FONT = Font(bold=True, **_FONT)
_THIN = Side(style="thin", color="BFBFBF")
_BORDER = Border(left=_THIN, right=_THIN, top=_THIN, bottom=_THIN)
_WIDTH_MAX = 40  # characters; longer text wraps, so a table of several such columns still fits a page

# Cell looks as named styles, registered once per workbook: openpyxl hashes a
# style object on every assignment, which dominated the writing of large tables.
_STYLES = {
    "velka header": dict(fill=_HEADER_FILL, font=_HEADER_FONT, border=_BORDER,
                         alignment=Alignment(horizontal="center", vertical="center", wrap_text=True)),
    "velka index": dict(font=_INDEX_FONT, border=_BORDER, alignment=Alignment(vertical="top")),
    "velka cell": dict(font=Font(**_FONT), border=_BORDER, alignment=Alignment(vertical="top")),
}


def _named(ws, name):
    book = ws.parent
    if name not in book.named_styles:
        book.add_named_style(NamedStyle(name=name, **_STYLES[name]))
    return name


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
                          percent_cols=(), color_gradient_cols=(), color_gradient_sep=True, title=None,
                          data_set=None):
    """Write `df` as a formatted table into a sheet, its top-left corner at (row_num, col_num).

    Rows and columns count from 1, as Excel shows them. A second table written to
    a sheet that already exists in the same writer is added to it; the first
    stays. Percent and colour-gradient columns that `df` does not hold are
    skipped. With `color_gradient_sep` every gradient column is scaled on its
    own; without it one scale spans all of them. A `title` goes in bold into
    the row above the table (row_num must then be at least 2): it carries
    what a cut sheet name cannot, such as a long data-set name. `data_set`
    names the one data set the sheet describes, in its printed page header.
    The sheet's page set-up follows its tables (`_lay_out_page`).
    """
    if not isinstance(df, pd.DataFrame):
        raise TypeError(f"df must be a DataFrame, got {type(df).__name__}")
    for name, value in (("row_num", row_num), ("col_num", col_num)):
        if not isinstance(value, (int, np.integer)) or isinstance(value, bool) or value < 1:
            raise ValueError(f"{name} must be a whole number of at least 1, got {value!r}")
    if title is not None and row_num < 2:
        raise ValueError(f"a title needs a row above the table: row_num must be at least 2, got {row_num!r}")
    with _writer_of(writer) as xw:
        sheet = _sheet_name(xw, sheet_name)
        df.to_excel(xw, sheet_name=sheet, startrow=row_num - 1, startcol=col_num - 1, index=index)
        ws = xw.sheets[sheet]
        _format(ws, df, row_num, col_num, index, percent_cols, color_gradient_cols, color_gradient_sep)
        if title is not None:
            ws.cell(row=row_num - 1, column=col_num, value=str(title)).font = _TITLE_FONT
        if data_set is not None:
            ws.oddHeader.right.text = _header_text(data_set)
        _lay_out_page(ws)
        # Writers may set up a page after their tables: the last word is the workbook's.
        before_writing(xw, "page layout", _lay_out_pages)


def _format(ws, df, row_num, col_num, index, percent_cols, gradient_cols, gradient_sep):
    header_rows = df.columns.nlevels
    index_cols = df.index.nlevels if index else 0
    # pandas leaves an empty row under a multi-level header when the index is written
    blank = 1 if (index and header_rows > 1) else 0
    first_data = row_num + header_rows + blank
    last_data = first_data + len(df) - 1
    last_col = col_num + index_cols + df.shape[1] - 1

    header, index_style, plain = (_named(ws, n) for n in ("velka header", "velka index", "velka cell"))
    for r in range(row_num, first_data):
        for c in range(col_num, last_col + 1):
            ws.cell(row=r, column=c).style = header
    if blank:
        _close_header_band(ws, df, row_num, col_num, index_cols, header_rows)

    def positions(wanted):
        wanted = [w for w in wanted]
        out = []
        for j, col in enumerate(df.columns):
            leaf = col[-1] if isinstance(col, tuple) else col
            if col in wanted or leaf in wanted:
                out.append(col_num + index_cols + j)
        return out

    formats = {}
    if len(df):
        for j, col in enumerate(df.columns):
            fmt = _number_format(col, df.iloc[:, j])
            if fmt:
                formats[col_num + index_cols + j] = fmt
        for c in positions(percent_cols):
            formats[c] = _PERCENT
    # Style and number format in one visit of each cell.
    for r in range(first_data, last_data + 1):
        for c in range(col_num, last_col + 1):
            cell = ws.cell(row=r, column=c)
            cell.style = index_style if c < col_num + index_cols else plain
            if c in formats:
                cell.number_format = formats[c]

    if len(df):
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

    sn = positions([glosso["SN"]])
    for r in range(first_data, last_data + 1):
        for c in sn:  # a bin number reads apart from the bin text beside it
            ws.cell(row=r, column=c).alignment = Alignment(horizontal="center", vertical="top")
    labels = range(col_num, col_num + index_cols)
    # rows labelled by several columns keep each narrow: a page to the right repeats them all beside the figures
    _fit_columns(ws, range(col_num, last_col + 1), row_num, first_data, last_data, bold_columns=labels,
                 narrow_columns=labels if index_cols > 1 else ())
    # the row above a table holds its title or is the gap before it
    _note_table(ws, max(1, row_num - 1), row_num, first_data - 1, last_data,
                (col_num, col_num + (index_cols or _leading_texts(df)) - 1))
    _spans.setdefault(ws, []).append((col_num, last_col))
    if len(df):
        _note_joined(ws, df, col_num + index_cols)


def _leading_texts(df):
    """The columns that label the rows of a table written without its index: its leading text columns.

    At least the first column; never every column, so a page to the right has figures beside them.
    """
    count = 1
    while count < df.shape[1] - 1 and _is_text(df.iloc[:, count]):
        count += 1
    return count


def _is_text(values):
    return not (pd.api.types.is_numeric_dtype(values.dtype) or pd.api.types.is_bool_dtype(values.dtype))


# Number formats: a share as a percentage, a count as a whole number, other
# numbers at the precision a reader compares them by. A p-value that rounds to
# nothing reads "< 0.0001", never 0.
_PERCENT = "0.00%"
_WHOLE = "#,##0"
_PVALUE = '[<0.0001]"< 0.0001";0.0000'
_COUNT = "#,##0.00"
_P_HEADERS = ("p-value", "p>|", "pvalue")
# weighted counts: two decimals tell them apart, more only clutter
_COUNT_HEADERS = ("Quantity", "Unevent", "Event", "Weight", "Weighted unevent", "Weighted event")
_WHOLE_TO = 1e-9  # a sum of weights off a whole number by float noise alone is that whole number


def _leaf(header):
    return str(header[-1] if isinstance(header, tuple) else header).lower()


def _is_count(header):
    return _leaf(header) in {glosso[k].lower() for k in _COUNT_HEADERS}


def _number_format(header, values):
    """The display format of a numeric column, or None for text and mixed columns.

    One format serves the whole column, so its numbers line up: whole when
    every value is, else with the decimals of the column's kind.
    """
    leaf = _leaf(header)
    if pd.api.types.is_bool_dtype(values.dtype) or not pd.api.types.is_numeric_dtype(values.dtype):
        return None
    if any(k in leaf for k in _P_HEADERS):
        return _PVALUE
    if pd.api.types.is_integer_dtype(values.dtype):
        return _WHOLE
    v = values.to_numpy(dtype=float, na_value=np.nan)
    v = v[np.isfinite(v)]
    if not len(v):
        return None
    if np.all(np.abs(v - np.round(v)) <= _WHOLE_TO):
        return _WHOLE
    return _COUNT if _is_count(header) or np.abs(v).max() >= 100 else "0.0000"


def _shown(value, fmt):
    """Roughly the text a spreadsheet shows for `value` under `fmt`: what a column must fit."""
    if value is None:
        return ""
    if isinstance(value, (int, float, np.number)) and not isinstance(value, bool):
        v = float(value)
        if not np.isfinite(v):
            return str(value)
        if fmt == _PERCENT:
            return f"{v:.2%}"
        if fmt == _PVALUE:
            return "< 0.0001" if v < 0.0001 else f"{v:.4f}"
        if fmt == _WHOLE:
            return f"{v:,.0f}"
        if fmt and "0.00" in fmt:
            decimals = len(fmt.rsplit(".", 1)[1].rstrip("%"))
            return f"{v:,.{decimals}f}"
        return f"{v:.10g}"
    return str(value)


def _fit_columns(ws, columns, row_num, first_data, last_data, bold_columns=(), narrow_columns=()):
    """Widen each column to its widest shown text; text beyond the widest allowed wraps in its cell.

    Header cells wrap between their words, so a long header asks only for its
    longest word and its row grows to the lines it takes. Bold text (headers,
    `bold_columns`) is a tenth wider. `narrow_columns` are allowed the width
    of a wrapped header only.
    """
    header_lines = {}
    for c in columns:
        letter = get_column_letter(c)
        # Each cell's text once: a step's workbook holds tens of thousands.
        shown = [(cell, _shown(cell.value, cell.number_format))
                 for cell in (ws.cell(row=r, column=c) for r in range(row_num, last_data + 1))
                 if cell.value is not None]
        longest = max((math.ceil(_needed(text, cell.row < first_data)
                                 * (1.1 if cell.row < first_data or c in bold_columns else 1))
                       for cell, text in shown), default=0)
        # openpyxl makes up a width for a column it is merely asked about
        current = ws.column_dimensions[letter].width if letter in ws.column_dimensions else 0
        width = max(current or 0, min(_HEADER_WIDTH if c in narrow_columns else _WIDTH_MAX, longest + 2), 8)
        ws.column_dimensions[letter].width = width
        for cell, text in shown:
            if cell.row < first_data:
                lines = _wrapped_lines(text, width)
                header_lines[cell.row] = max(header_lines.get(cell.row, 1), lines)
            elif len(text) + 2 > width or "\n" in text:
                _wrap(ws, cell, text, width)
    for r, lines in header_lines.items():
        if lines > 1:
            height = ws.row_dimensions[r].height or 15
            ws.row_dimensions[r].height = max(height, 15 * lines)


def _needed(text, is_header):
    """Characters a column needs for `text`: its longest line, or for a header its longest word."""
    if is_header:
        return max((len(word) for word in text.split()), default=0)
    return max(map(len, text.split("\n")))


# --- paper -------------------------------------------------------------------
#
# A sheet prints at a readable scale. One that fits a page's width at no less
# than _MIN_SCALE prints on one page width: the reader fits it (fit to width,
# any number of pages down), portrait when it fits one at full size, else
# landscape; wrapped text columns narrow first when that lets it fit. A wider
# sheet prints landscape at _MIN_SCALE over several page widths, left part
# first, each page with the rows' labels, and breaks between whole column
# groups: a run of figures, or the columns under one top header, stays
# together unless it is itself wider than a page. A table that fits on a page
# starts a new one rather than break; a longer table repeats its header on
# every page and keeps each block of rows that one merged label names on one
# page. Each page names the workbook, the sheet, the data set and the page
# number.

_MIN_SCALE = 75  # percent: 11-point text prints at 8 points
_TEXT_MIN = 20  # characters: a wrapped text column narrows no further to let a sheet fit a page
# Printable sizes in points, the smaller of A4 and Letter with the margins set below, less a
# twentieth for readers whose fonts run wider than the widths were fitted to.
_PAGE_WIDTH = {"portrait": 497, "landscape": 684}
_PAGE_HEIGHT = {"portrait": 650, "landscape": 463}
_MARGINS = dict(left=0.5, right=0.5, top=0.75, bottom=0.75, header=0.3, footer=0.3)  # inches
_DEFAULT_WIDTH = 8.43  # Excel's width of a column nobody set
_ROW_HEIGHT = 15  # points, a row of 11-point text
_POINTS_PER_CHARACTER = 7 * 0.75  # a character of column width: 7 pixels of 3/4 point
# sheet -> [(top row, first and last header row, last row, (first and last row-label column))]
_tables = weakref.WeakKeyDictionary()
# sheet -> the columns a page must not break before: each continues a run of figures or a top header
_joined = weakref.WeakKeyDictionary()
# sheet -> [(first and last column of each table)]
_spans = weakref.WeakKeyDictionary()


def _note_table(ws, top, header_first, header_last, last, labels):
    _tables.setdefault(ws, []).append((top, header_first, header_last, last, labels))


def _note_joined(ws, df, first_col):
    """Columns of `df` (its first at `first_col`) that belong with the one before them on a printed page."""
    joined = _joined.setdefault(ws, set())
    for j in range(1, df.shape[1]):
        before, here = df.columns[j - 1], df.columns[j]
        one_header = df.columns.nlevels > 1 and before[0] == here[0]
        figures = not _is_text(df.iloc[:, j - 1]) and not _is_text(df.iloc[:, j])
        if one_header or figures:
            joined.add(first_col + j)


def _label_columns(ws, first):
    """The first and last column that label the rows of every table on the sheet."""
    spans = [labels for *_, labels in _tables.get(ws, ())]
    if not spans:
        return first, first
    start = min(s for s, _ in spans)
    return start, max(start, min(e for _, e in spans))


def _row_points(ws, r):
    # openpyxl makes up a row for a row it is merely asked about
    return (ws.row_dimensions[r].height if r in ws.row_dimensions else None) or _ROW_HEIGHT


def _label_blocks(ws, labels, first, last):
    """First row -> last row of each block of rows between `first` and `last` that one merged label names."""
    blocks = {}
    for cells in ws.merged_cells.ranges:
        if labels[0] <= cells.min_col <= labels[1] and first <= cells.min_row < cells.max_row <= last:
            blocks[cells.min_row] = max(blocks.get(cells.min_row, 0), cells.max_row)
    return blocks


def _keep_tables_whole(ws, page):
    """Page breaks before each table that fits on a page but not on what is left of one.

    `page` is the printable height in the sheet's own points. The header of
    the longest table that needs more than a page repeats on every page; in
    such a table a block of rows under one merged label that would cross the
    foot of a page starts the next one, so every page shows the label.
    """
    ws.row_breaks = RowBreak()
    ws.print_title_rows = None

    def points(a, b):
        return sum(_row_points(ws, r) for r in range(a, b + 1))

    tables = sorted(_tables.get(ws, ()))
    longest = max((t for t in tables if points(t[0], t[3]) > page), key=lambda t: points(t[0], t[3]), default=None)
    repeated = 0.0
    if longest is not None:
        ws.print_title_rows = f"{longest[1]}:{longest[2]}"
        repeated = points(longest[1], longest[2])
    used, row = 0.0, 1
    for top, header_first, header_last, last, labels in tables:
        if top < row:
            continue  # within a table already counted
        gap = points(row, top - 1)
        size = points(top, last)
        row = last + 1
        if size <= page:
            if used > 0 and used + gap + size > page:
                ws.row_breaks.append(Break(id=top - 1))
                used = 0.0
            else:
                used += gap
            used = (used + size) % page
            continue
        used += gap
        blocks = _label_blocks(ws, labels, header_last + 1, last)
        r = top
        while r <= last:
            end = blocks.get(r, r)
            height = points(r, end)
            if used + height > page:
                if end > r and used > repeated and height <= page - repeated:
                    ws.row_breaks.append(Break(id=r - 1))
                used = repeated  # a new page, ours or the reader's, under the repeated header
            used += height
            if used > page:  # a block longer than a page runs on
                used = repeated + (used - repeated) % max(page - repeated, _ROW_HEIGHT)
            r = end + 1


def _column_points(ws, c):
    return (_width(ws, c) * 7 + 5) * 0.75  # characters -> pixels -> points


def _header_text(text):
    return str(text).replace("&", "&&")  # a lone "&" starts a header code


def _narrow_to_fit(ws, columns, labels, room):
    """Narrow the widest wrapped text columns, none below _TEXT_MIN, so the sheet fits `room` points.

    Returns the sheet's width in points: narrowed when that makes it fit,
    else as it was, with nothing changed.
    """
    width = sum(_column_points(ws, c) for c in columns)
    if width <= room:
        return width
    wide = {c: _width(ws, c) for c in columns if not labels[0] <= c <= labels[1] and _width(ws, c) > _TEXT_MIN}
    excess = width - room
    cap = max(wide.values(), default=0)
    while cap > _TEXT_MIN and sum(max(0.0, w - cap) for w in wide.values()) * _POINTS_PER_CHARACTER < excess:
        cap -= 1
    if sum(max(0.0, w - cap) for w in wide.values()) * _POINTS_PER_CHARACTER < excess:
        return width
    titles = {t[0] for t in _tables.get(ws, ()) if t[0] < t[1]}
    for c, w in wide.items():
        if w > cap:
            ws.column_dimensions[get_column_letter(c)].width = cap
            _rewrap(ws, c, cap, titles)
    return sum(_column_points(ws, c) for c in columns)


def _width(ws, c):
    letter = get_column_letter(c)
    return (ws.column_dimensions[letter].width if letter in ws.column_dimensions else None) or _DEFAULT_WIDTH


def _rewrap(ws, c, width, skip_rows):
    """Wrap the texts of column `c` at its new `width`; rows grow to the lines they now take."""
    for (cell,) in ws.iter_rows(min_col=c, max_col=c):
        if not isinstance(cell.value, str) or cell.row in skip_rows:
            continue
        lines = _wrapped_lines(cell.value, width)
        if lines > 1:
            old = cell.alignment
            cell.alignment = Alignment(wrap_text=True, horizontal=old.horizontal, vertical=old.vertical or "top")
            height = ws.row_dimensions[cell.row].height or _ROW_HEIGHT
            ws.row_dimensions[cell.row].height = max(height, _ROW_HEIGHT * lines)


def _column_blocks(ws, columns):
    """The columns in blocks: tables side by side are blocks apart, tables one under another share theirs.

    An empty column joins the block before it.
    """
    spans = sorted(_spans.get(ws, ()))
    blocks = []
    for c in columns:
        starts = any(a == c for a, _ in spans) and not any(a < c <= b for a, b in spans)
        if blocks and not starts:
            blocks[-1].append(c)
        else:
            blocks.append([c])
    return blocks


def _column_breaks(ws, columns, labels, room):
    """Where new page widths start, and whether each page repeats the row labels.

    A block of tables that fits on a page starts a new one rather than
    break; one wider than a page is split between whole groups of columns,
    each page after its first led by the row labels.
    """
    joined = _joined.get(ws, set())
    blocks = _column_blocks(ws, columns)

    def points(cols):
        return sum(_column_points(ws, c) for c in cols)

    repeat = any(points(b) > room for b in blocks)
    labels_width = points(range(labels[0], labels[1] + 1)) if repeat else 0.0
    breaks, used, page = [], 0.0, room

    def new_page(c):
        nonlocal used, page
        breaks.append(c)
        used, page = 0.0, room - labels_width

    for block in blocks:
        size = points(block)
        if size <= room:
            if used > 0 and used + size > page:
                new_page(block[0])
            used += size
            continue
        groups = []
        for c in block:
            if groups and c in joined:
                groups[-1].append(c)
            else:
                groups.append([c])
        for group in groups:
            size = points(group)
            if used > 0 and used + size > page and size <= room - labels_width:
                new_page(group[0])
            for c in group:  # a group wider than a page breaks between its own columns
                w = _column_points(ws, c)
                if used > 0 and used + w > page:
                    new_page(c)
                used += w
    return breaks, repeat


def _lay_out_page(ws):
    """Orientation, scale, page order, margins, breaks, repeated rows and columns, page header and footer."""
    first, last = ws.min_column, ws.max_column
    columns = range(first, last + 1)
    labels = _label_columns(ws, first)
    room = _PAGE_WIDTH["landscape"] * 100 / _MIN_SCALE
    width = _narrow_to_fit(ws, columns, labels, room)
    setup = ws.page_setup
    ws.col_breaks = ColBreak()
    if width <= room:
        # the reader scales the sheet to the page's width by its own fonts' widths
        setup.orientation = "portrait" if width <= _PAGE_WIDTH["portrait"] else "landscape"
        ws.sheet_properties.pageSetUpPr.fitToPage = True
        setup.fitToWidth, setup.fitToHeight, setup.scale = 1, 0, None
        setup.pageOrder, ws.print_title_cols = None, None
        scale = min(100.0, 100 * _PAGE_WIDTH[setup.orientation] / width)
    else:
        ws.sheet_properties.pageSetUpPr.fitToPage = False
        setup.fitToWidth = setup.fitToHeight = None
        setup.orientation, setup.scale = "landscape", _MIN_SCALE
        scale = _MIN_SCALE
        # each band of rows across all its pages before the next band
        setup.pageOrder = "overThenDown"
        breaks, repeat = _column_breaks(ws, columns, labels, room)
        for c in breaks:
            ws.col_breaks.append(Break(id=c - 1))
        # a table wider than a page shows its rows' labels on each page
        ws.print_title_cols = f"{get_column_letter(labels[0])}:{get_column_letter(labels[1])}" if repeat else None
    for side, inches in _MARGINS.items():
        setattr(ws.page_margins, side, inches)
    _keep_tables_whole(ws, _PAGE_HEIGHT[setup.orientation] * 100 / scale)
    ws.print_area = f"{get_column_letter(first)}1:{get_column_letter(last)}{ws.max_row}"
    ws.oddHeader.left.text = "&F"
    ws.oddHeader.center.text = "&A"
    ws.oddFooter.center.text = _header_text(glosso["Page"]) % ("&P", "&N")


def _lay_out_pages(writer):
    for ws in writer.book.worksheets:
        _lay_out_page(ws)


def _wrap(ws, cell, text, width):
    cell.alignment = Alignment(wrap_text=True, vertical="top",
                               horizontal=cell.alignment.horizontal if cell.alignment else None)
    # a wrapped cell does not grow its row by itself in every reader
    height = ws.row_dimensions[cell.row].height or 15
    ws.row_dimensions[cell.row].height = max(height, 15 * _wrapped_lines(text, width))


_HEADER_WIDTH = 24


def _wrap_headers(ws, row, columns, width):
    """Narrow the columns to `width` at most and grow the header row to the lines its texts then take."""
    lines = 1
    for c in columns:
        dim = ws.column_dimensions[get_column_letter(c)]
        dim.width = min(dim.width or width, width)
        lines = max(lines, _wrapped_lines(ws.cell(row=row, column=c).value or "", dim.width))
    ws.row_dimensions[row].height = max(ws.row_dimensions[row].height or 15, 15 * lines)


def _wrapped_lines(text, width):
    """The lines `text` takes in a wrapped cell of `width` (as _fit_columns counts it): whole words to a line.

    Counting characters alone undercounts: a line breaks before a word that
    does not fit, so a long list of names takes more lines than its length
    over the width.
    """
    room = max(1, int(width) - 2)
    lines = 0
    for part in str(text).split("\n"):
        lines += 1
        used = 0
        for word in part.split(" "):
            if used and used + 1 + len(word) > room:
                lines += 1
                used = 0
            used += len(word) + (1 if used else 0)
            while used > room:
                lines += 1
                used -= room
    return lines


def _close_header_band(ws, df, row_num, col_num, index_cols, header_rows):
    """Under a multi-level header pandas puts the index names one row below the column names.

    The index names move up to span the whole header, and each column's lowest
    name spans down over that row, so no empty band sits above a name.
    """
    names_row = row_num + header_rows
    if any(ws.cell(row=r, column=col_num + k).value not in (None, "")
           for r in range(row_num, names_row) for k in range(index_cols)):
        return  # named column levels stand there; leave pandas' layout alone
    for k in range(index_cols):
        c = col_num + k
        name = ws.cell(row=names_row, column=c).value
        ws.cell(row=names_row, column=c).value = None
        ws.cell(row=row_num, column=c).value = name
        ws.merge_cells(start_row=row_num, start_column=c, end_row=names_row, end_column=c)
    for j in range(df.shape[1]):
        c = col_num + index_cols + j
        ws.merge_cells(start_row=names_row - 1, start_column=c, end_row=names_row, end_column=c)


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


# --- data sets in the order every sheet lists them ------------------------------

# After the training set come the other model sets, then performance,
# out-of-time, PSI and reject data; a data use not named here follows them.
DATA_USE_ORDER = ("modelData", "perfData", "ootData", "psiData", "rejData")


def _use_rank(use):
    return DATA_USE_ORDER.index(use) if use in DATA_USE_ORDER else len(DATA_USE_ORDER)


def data_set_order(pairs, train_data_name=None, train_data_use=DATA_USE_ORDER[0]):
    """The (data use, data-set name) pairs in the order the reports list data sets.

    The training set (`train_data_name` among the data sets of
    `train_data_use`, the model data unless named) comes first, then the
    data uses in DATA_USE_ORDER; pairs that rank alike keep their given
    order.
    """
    train = (train_data_use, train_data_name)
    return sorted(pairs, key=lambda pair: (tuple(pair) != train, _use_rank(pair[0])))


def _checked_datas(datas):
    return {use: _mapping(sets, f"datas[{use!r}]", allow_none=False)
            for use, sets in _mapping(datas, "datas", allow_none=False).items()}


def in_data_set_order(datas, train_data_name=None):
    """A new dictionary data use -> data-set name -> value, the entries of `datas` in report order."""
    datas = _checked_datas(datas)
    ordered = {use: {} for use in sorted(datas, key=_use_rank)}
    for use, name in data_set_order(((use, name) for use, sets in datas.items() for name in sets), train_data_name):
        ordered[use][name] = datas[use][name]
    return ordered


# ---------------------------------------------------------------------------
# Writers of the report workbook: target statistics, variable selection, the
# card and the performance of the scores. Each table starts at row 2, column 2
# of its sheet, as the workflow's own tables do; a bold title sits in the row
# above a table when a sheet holds more than one.
# ---------------------------------------------------------------------------

_DEFAULT_Y_LABEL = {"unevent": 0, "event": 1}
_TITLE_FONT = Font(bold=True, **{**_FONT, "size": 12})
_GAP = 2  # empty rows between two tables of one sheet


def _title(xw, sheet, row, col, text):
    cell = xw.sheets[sheet].cell(row=row, column=col, value=str(text))
    cell.font = _TITLE_FONT


def _put(df, xw, sheet, row, col=2, index=False, percent=(), gradient=(), formats=None, wrap=(), center=()):
    """Write one table and return the first free row below it."""
    bfy_df_like_excel_one(df, xw, sheet_name=sheet, row_num=row, col_num=col, index=index,
                          percent_cols=percent, color_gradient_cols=gradient)
    name = _sheet_name(xw, sheet)
    ws = xw.sheets[name]
    header = df.columns.nlevels + (1 if index and df.columns.nlevels > 1 else 0)
    first, last = row + header, row + header + len(df) - 1
    offset = col + (df.index.nlevels if index else 0)
    for j, column in enumerate(df.columns):
        fmt = (formats or {}).get(column)
        for r in range(first, last + 1):
            cell = ws.cell(row=r, column=offset + j)
            if fmt:
                cell.number_format = fmt
            if column in center:
                cell.alignment = Alignment(horizontal="center", vertical="top")
            if column in wrap:
                _wrap(ws, cell, str(cell.value or ""), ws.column_dimensions[get_column_letter(offset + j)].width)
    return last + 1


def _mapping(value, what, allow_none=True):
    if value is None and allow_none:
        return {}
    if not isinstance(value, Mapping):
        raise TypeError(f"{what} must be a dictionary, got {type(value).__name__}")
    return value


def _y_label_of(y_label):
    y_label = _DEFAULT_Y_LABEL if y_label is None else y_label
    _event_values(y_label)  # a clear error for a coding without two distinct values
    return y_label


def _weight_values(values, what):
    w = _to_float(values, what)
    if (w < 0).any():
        raise ValueError(f"{what} holds negative weights")
    return np.where(np.isnan(w), 0.0, w)  # a missing weight counts as 0, as in every statistic


# --- target statistics -----------------------------------------------------

def write_y_stat(datas, y_stat_group_cols=None, weight_col=None, y_col="y", y_label=None, writer=None,
                 train_data_name=None, train_data_use=DATA_USE_ORDER[0]):
    """Counts and event rates of the target per data use and data set.

    `datas` maps a data use to a dictionary of data-set name -> table; the
    data sets are listed as `data_set_order` lists them, the training set
    (`train_data_name` of `train_data_use`) first. The first table has one row per
    data set: its rows, non-events, events and
    event rate. With `weight_col` every count but the rows is weighted by
    that column, so the event rates are those the performance sheet and the
    bins statistics show; a data set without the column counts each row
    once. The event rate is events / (events + non-events): rows whose
    target is neither value of `y_label` count as rows only. A data set
    without the target column shows its rows (and weight) alone. With
    `y_stat_group_cols`, a second table repeats the statistics per
    combination of those columns' values (missing values form a group of
    their own), for every data set that holds all of them.
    """
    datas = _checked_datas(datas)
    y_label = _y_label_of(y_label)
    if isinstance(y_stat_group_cols, str):
        y_stat_group_cols = [y_stat_group_cols]
    by = list(y_stat_group_cols or [])
    g = glosso
    key_cols = [g["Data use"], g["Data set"]]
    totals, groups = [], []
    pairs = ((use, name) for use, sets in datas.items() for name in sets)
    for use, name in data_set_order(pairs, train_data_name, train_data_use):
        df = datas[use][name]
        if not isinstance(df, pd.DataFrame):
            raise TypeError(f"datas[{use!r}][{name!r}] must be a DataFrame, got {type(df).__name__}")
        total = _y_stat_table(df, use, name, None, y_col, y_label, weight_col)
        totals.append(total)
        if by and all(c in df.columns for c in by):
            groups.append(_y_stat_table(df, use, name, by, y_col, y_label, weight_col))

    def titled(title):
        return title if weight_col is None else g["Weighted by"] % (title, weight_col)

    percent = [g["Event rate"]]
    columns = key_cols + _y_stat_columns(weight_col)
    table = pd.concat(totals, ignore_index=True) if totals else pd.DataFrame(columns=columns)
    with _writer_of(writer) as xw:
        sheet = g["Target statistics"]
        row = _put_titled(xw, sheet, 2, titled(g["By data set"]), table, percent=percent,
                          gradient=[g["Event rate"]])
        if by:
            by_table = (pd.concat(groups, ignore_index=True) if groups
                        else pd.DataFrame(columns=key_cols + [str(c) for c in by] + _y_stat_columns(weight_col)))
            _put_titled(xw, sheet, row + _GAP, titled(g["By group"] % ", ".join(map(str, by))), by_table,
                        percent=percent, gradient=[g["Event rate"]])


def _y_stat_columns(weight_col):
    g = glosso
    weighted = [g["Quantity"]] if weight_col is not None else []
    return [g["Rows"]] + weighted + [g["Unevent"], g["Event"], g["Event rate"]]


def _y_stat_table(df, use, name, by, y_col, y_label, weight_col):
    g = glosso
    n = len(df)
    has_y = y_col is not None and y_col in df.columns
    has_w = weight_col is not None and weight_col in df.columns
    t = _y_codes(df[y_col].array, y_label) if has_y else np.full(n, np.nan)
    w = (_weight_values(df[weight_col].array, f"weight column {weight_col!r} of data set {name!r}")
         if has_w else np.ones(n))
    work = pd.DataFrame({"r": np.ones(n), "w": w, "u": w * (t == 0), "e": w * (t == 1)}, index=df.index)
    if by:
        sums = work.groupby([df[c] for c in by], dropna=False, sort=True, observed=True).sum()
        keys = sums.index.to_frame(index=False)
        keys.columns = [str(c) for c in by]
        sums = sums.reset_index(drop=True)
    else:
        sums = work.sum().to_frame().T
        keys = pd.DataFrame(index=sums.index)

    out = pd.DataFrame({g["Data use"]: use, g["Data set"]: name}, index=sums.index)
    out = pd.concat([out, keys], axis=1)
    out[g["Rows"]] = sums["r"].round().astype("Int64")
    if weight_col is not None:
        out[g["Quantity"]] = sums["w"].to_numpy()
    blank = np.full(len(sums), np.nan)
    event, unevent = sums["e"].to_numpy(), sums["u"].to_numpy()
    known = event + unevent
    out[g["Unevent"]] = unevent if has_y else blank
    out[g["Event"]] = event if has_y else blank
    out[g["Event rate"]] = (np.round(np.where(known > 0, event / np.where(known > 0, known, 1.0), np.nan), 4)
                            if has_y else blank)
    if weight_col is None:  # plain counts stay whole numbers
        for c in (g["Unevent"], g["Event"]):
            out[c] = out[c].round().astype("Int64")
    return out


# --- variable selection ----------------------------------------------------

def write_feature_select(col_indices, filtered_cols, used_cols, filters_middle_data, var_describe_file_path=None,
                         writer=None, training_set=None):
    """One row per variable: its filter indicators, whether it was kept and why, or why it was filtered.

    `col_indices` maps an indicator name to a series of its values indexed by
    variable; `filtered_cols` and `used_cols` map a variable to the reason
    text of its removal or of its keep (one line per reason). A variable is
    kept unless it has a removal reason. Variables are listed in the order in
    which the indicators, then the reasons, first name them. The filters'
    intermediate data, when they hold any table, follow on a sheet of their
    own, one titled table each.

    The headers of the workflow filters' indicators say what their figures
    were measured on: the optimal bins, and the data sets the filter judged
    (the columns of its table in `filters_middle_data`; the training set
    when it has none, named `training_set`, else "training set"). Shares
    (homogeneity, missing share) show as percentages.
    """
    g = glosso
    col_indices = _mapping(col_indices, "col_indices")
    filtered_cols = _mapping(filtered_cols, "filtered_cols")
    used_cols = _mapping(used_cols, "used_cols")
    indicators = {}
    for name, values in col_indices.items():
        if isinstance(values, Mapping):
            values = pd.Series(values, dtype=object)
        if not isinstance(values, pd.Series):
            raise TypeError(f"col_indices[{name!r}] must be a series indexed by variable, "
                            f"got {type(values).__name__}")
        indicators[str(name)] = values[~values.index.duplicated()]

    names = list(dict.fromkeys([v for s in indicators.values() for v in s.index]
                               + list(filtered_cols) + list(used_cols)))
    table = pd.DataFrame({g["Vars"]: pd.Series(names, dtype=object)})
    headers = {name: _indicator_header(name, filters_middle_data, training_set) for name in indicators}
    for name, values in indicators.items():
        table[headers[name]] = values.reindex(names).to_numpy()
    table[g["Kept"]] = ["" if v in filtered_cols else "Y" for v in names]
    table[g["Reason filtered"]] = [str(filtered_cols.get(v, "")) for v in names]
    table[g["Reason kept"]] = [str(used_cols.get(v, "")) for v in names]
    table, _ = merge_desc(table, var_describe_file_path, col=g["Vars"])

    shares = [headers[c] for c in indicators if c in _SHARE_INDICATORS]
    numeric = {headers[c]: "0.0000" for c in indicators
               if pd.api.types.is_float_dtype(table[headers[c]]) and headers[c] not in shares}
    notes = []
    # the pre-filter judged on the frequency bins, and its figures stand for the variables it removed
    if any(line.startswith("[fore]") for reason in filtered_cols.values() for line in str(reason).split("\n")) \
            and any(_INDICATORS.get(c, (False,))[0] for c in indicators):
        notes.append(g["Pre-filter figures"])
    middle = list(_middle_tables(filters_middle_data, ()))
    with _writer_of(writer) as xw:
        sheet = g["Variable selection"]
        _put(table, xw, sheet, 3 + len(notes), formats=numeric, percent=shares,
             wrap=(g["Reason filtered"], g["Reason kept"]), center=(g["Kept"],))
        _title(xw, _sheet_name(xw, sheet), 2, 2, g["Variable selection title"])
        # the long headers of short figures wrap, rather than widen their columns
        _wrap_headers(xw.sheets[_sheet_name(xw, sheet)], 3 + len(notes),
                      [2 + list(table.columns).index(h) for h in headers.values()], _HEADER_WIDTH)
        for k, note in enumerate(notes, start=3):
            xw.sheets[_sheet_name(xw, sheet)].cell(row=k, column=2, value=note)
        row = 2
        for title, df, percent in middle:
            row = _put_titled(xw, g["Filter details"], row, title or g["Filter details"], df, index=True,
                              percent=percent) + _GAP


# The workflow filters' indicators: whether they are measured on the bins,
# and which of the judged data sets' values stands for a variable.
_INDICATORS = {"iv": (True, "Smallest of"), "homogeneity": (True, "Largest of"), "miss": (False, "Largest of"),
               "psi": (True, "Largest of"), "ivCoV": (True, "Over")}
_SHARE_INDICATORS = ("homogeneity", "miss")


def _indicator_header(name, middle, training_set=None):
    """An indicator's name with what it was measured on, e.g. "psi (optimal bins, largest of test, oot)"."""
    if name not in _INDICATORS:
        return name
    on_bins, pick = _INDICATORS[name]
    judged = middle.get(name) if isinstance(middle, Mapping) else None
    sets = [str(c) for c in judged.columns] if isinstance(judged, pd.DataFrame) else []
    if not sets:
        where = glosso["Training set"] if training_set is None else str(training_set)
    elif len(sets) == 1 and name != "ivCoV":
        where = sets[0]
    else:
        where = glosso[pick] % ", ".join(sets)
    return f"{name} ({glosso['Optimal bins'].lower() + ', ' if on_bins else ''}{where})"


def _put_titled(xw, sheet, row, title, df, index=False, **formatting):
    """A bold title over a table; the sheet is created by the table, so the title goes in after it."""
    end = _put(df, xw, sheet, row + 1, index=index, **formatting)
    _title(xw, _sheet_name(xw, sheet), row, 2, title)
    return end


def _middle_tables(data, path):
    """The tables held in the filters' intermediate data, as (title, table, percent columns).

    A workflow filter's figures per judged data set are titled by what they
    list; any other table by the keys that lead to it.
    """
    title = " / ".join(map(str, path))
    if data is None:
        return
    if isinstance(data, pd.DataFrame):
        if not data.shape[1]:
            return
        if len(path) == 1 and path[0] in _INDICATORS:
            shares = list(data.columns) if path[0] in _SHARE_INDICATORS else []
            yield glosso[f"Judged {path[0]}"], _headed(data, glosso["Vars"]), shares
        else:
            yield title, data, []
    elif isinstance(data, pd.Series):
        yield title, data.to_frame(name=str(data.name) if data.name is not None else glosso["Value"]), []
    elif isinstance(data, Mapping):
        loose = {}
        for key, value in data.items():
            if isinstance(value, (pd.DataFrame, pd.Series, Mapping)):
                yield from _middle_tables(value, path + (key,))
            elif value is not None:
                loose[str(key)] = value if np.isscalar(value) else str(value)
        if loose:
            yield title, pd.DataFrame({glosso["Value"]: pd.Series(loose, dtype=object)}).rename_axis(glosso["Item"]), []
    else:
        yield title, pd.DataFrame({glosso["Value"]: [data if np.isscalar(data) else str(data)]}), []


# --- card --------------------------------------------------------------------

def _bin_texts(values):
    from velka.Bins import repList  # one display text for combine bins, shared with the bins sheets

    return [repList(v) if isinstance(v, (list, tuple)) else v for v in values]


def write_card(card, base_points, base_event_rate, pdo, bins_stat_train, std_coef, var_describe_file_path, writer):
    """The scaling settings, how to read the bins, then every card variable's bins with their points.

    The settings close with the lowest and the highest total score a record
    can get: the sums of each variable's lowest and highest points (the card
    spreads the base points over its variables' points). Beside each bin
    stand the training statistics of that bin (the card's rows and the
    statistics' rows share their bin numbers) and, on every row of the
    variable, its standardized coefficient from `std_coef` (a series by model
    term; a variable it lacks shows an empty cell). A card whose bins differ
    from the statistics' bins of the same number is refused: the statistics
    would describe other bins than the points.
    """
    g = glosso
    card = _mapping(card, "card", allow_none=False)
    bins_stat_train = _mapping(bins_stat_train, "bins_stat_train", allow_none=False)
    if std_coef is None:
        std_coef = pd.Series(dtype=float)
    elif isinstance(std_coef, Mapping):
        std_coef = pd.Series(std_coef, dtype=float)
    elif not isinstance(std_coef, pd.Series):
        raise TypeError(f"std_coef must be a series of coefficients by variable, got {type(std_coef).__name__}")
    for what, value in (("base_points", base_points), ("base_event_rate", base_event_rate), ("pdo", pdo)):
        if isinstance(value, bool) or not isinstance(value, (int, float, np.number)):
            raise TypeError(f"{what} must be a number, got {value!r}")

    stat_cols = [g["Quantity"], g["Distribution"], g["Unevent"], g["Event"], g["Event rate"], "woe", "IV"]
    parts = []
    for var, points in card.items():
        if not isinstance(points, pd.DataFrame) or not {g["Bins"], g["Points"]} <= set(points.columns):
            raise ValueError(f"card[{var!r}] must be a table with the columns {g['Bins']!r} and {g['Points']!r}")
        if var not in bins_stat_train:
            raise ValueError(f"bins_stat_train holds no statistics for the card variable {var!r}")
        stats = bins_stat_train[var]
        if not stats.index.is_unique or not points.index.isin(stats.index).all():
            raise ValueError(f"the bins of card variable {var!r} are not numbered as in its statistics")
        stats = stats.reindex(points.index)
        card_bins = [str(b) for b in _bin_texts(points[g["Bins"]])]
        if card_bins != [str(b) for b in _bin_texts(stats[g["Bins"]])]:
            raise ValueError(f"the bins of card variable {var!r} differ from its training statistics")
        # the card itself leads, so a printed page starts with the bins and their points
        part = pd.DataFrame({g["Vars"]: var,
                             g["SN"]: points.index.to_numpy(),
                             g["Bins"]: _bin_texts(points[g["Bins"]]),
                             g["Points"]: points[g["Points"]].to_numpy(),
                             g["Standardized coefficient"]: std_coef.get(var, np.nan)})
        for c in stat_cols:
            if c in stats.columns:
                part[c] = stats[c].to_numpy()
        parts.append(part)
    columns = [g["Vars"], g["SN"], g["Bins"], g["Points"], g["Standardized coefficient"]] + stat_cols
    table = pd.concat(parts, ignore_index=True) if parts else pd.DataFrame(columns=columns)
    table, _ = merge_desc(table, var_describe_file_path, col=g["Vars"])
    if g["Description"] in table.columns:
        # long text, said once per variable and last, where a printed card can spare it a page
        table = table[[c for c in table.columns if c != g["Description"]] + [g["Description"]]]
        table[g["Description"]] = table[g["Description"]].where(~table[g["Vars"]].duplicated())

    lowest = sum(float(points[g["Points"]].min()) for points in card.values())
    highest = sum(float(points[g["Points"]].max()) for points in card.values())
    settings = pd.DataFrame({g["Setting"]: [g["Base points"], g["Base event rate"], g["PDO"], g["Lowest total score"],
                                            g["Highest total score"]],
                             g["Value"]: [base_points, base_event_rate, pdo, lowest, highest]})
    with _writer_of(writer) as xw:
        sheet = g["Card"]
        row = _put_titled(xw, sheet, 2, g["Scaling settings"], settings, formats={g["Value"]: "General"})
        ws = xw.sheets[_sheet_name(xw, sheet)]
        # below the title and the header: base points, base event rate, PDO, lowest and highest score
        ws.cell(row=2 + 2 + 1, column=3).number_format = _PERCENT
        for r in (row - 2, row - 1):
            ws.cell(row=r, column=3).number_format = _WHOLE
        ws.cell(row=row + 1, column=2, value=g["Total score note"])
        row = _legend(ws, row + 1 + _GAP)
        _put_titled(xw, sheet, row + _GAP, g["Points by bin"], table, percent=[g["Distribution"], g["Event rate"]],
             gradient=[g["Points"], g["Event rate"]],
             formats={g["Points"]: "0", g["Standardized coefficient"]: "0.0000", "woe": "0.0000", "IV": "0.0000"})


# The notations of a bin's text, each with the catalogue key of what it means.
_BIN_NOTATIONS = (("[a,b)", "Notation interval"), ("{-999}", "Notation special"), ("{None}", "Notation missing"),
                  ("<a,b>", "Notation categories"), ("**", "Notation wildcard"),
                  ("'<a,b>', {None}", "Notation combined"))


def _legend(ws, row):
    """What each notation of a bin's text means, one line each from `row`; returns the row after the last.

    Plain cells, not a table: a meaning runs on over the empty cells to its
    right, so the columns of the card below keep their widths.
    """
    ws.cell(row=row, column=2, value=glosso["How to read the bins"]).font = _TITLE_FONT
    for notation, key in _BIN_NOTATIONS:
        row += 1
        ws.cell(row=row, column=2, value=notation).font = _INDEX_FONT
        ws.cell(row=row, column=3, value=glosso[key])
    return row + 1


# --- performance of the scores ----------------------------------------------

# How the score range is cut into bands: each band holding the same share of
# the weight, or spanning the same share of the score range.
SCORE_CUTS = ("freq", "width")


def write_performance(preds_with_y, y_label, score_interval_cut_by, interval, fine_interval, fine_head, show_lift,
                      score_reverse=False, writer=None, preds=None, psi_base=None):
    """Score bands of every data set with a target: counts, event rates, cumulative shares, KS and lift.

    `preds_with_y` maps a data-set key to (target, score, sample weight or
    None). Each data set is cut on its own scores: with
    `score_interval_cut_by` "freq" every band holds the share `interval` of
    the data set's weight (equal scores never part, so a band can hold
    more), with "width" every band spans the share `interval` of its score
    range. Bands are left-closed, the last one closed on both sides.

    Bands are listed from the lowest score up, the riskiest first when points
    fall with risk; `score_reverse` lists them from the highest score down,
    for scores that rise with risk. Cumulative shares, the KS of each band
    (the gap between the cumulative event and non-event shares) and the
    cumulative lift accumulate in the listed order. Lift compares a band's
    event rate with the data set's. A summary above the band tables gives
    each data set's exact KS, AUC and Gini (2 AUC - 1) over all its scores;
    the AUC treats a low score as the riskier one (a high one with
    `score_reverse`).

    `preds`, when given, holds every scored data set (the same triples, the
    target None where a set has none) and `psi_base` the key of the
    training set among them: the summary then lists every data set, each
    with the population stability index of its scores against the
    training set's, over the training set's score bands.

    Data sets whose target is None are left out, and so are rows whose
    target is neither value of `y_label`; a data set left with no such row
    (outcomes not known yet) shows in the summary alone. With `fine_interval`, a second
    sheet repeats the bands at that finer share, its first `fine_head` bands
    (all of them when `fine_head` is None).
    """
    g = glosso
    preds_with_y = _mapping(preds_with_y, "preds_with_y", allow_none=False)
    y_label = _y_label_of(y_label)
    if score_interval_cut_by not in SCORE_CUTS:
        raise ValueError(f"score_interval_cut_by must be one of {', '.join(map(repr, SCORE_CUTS))}, "
                         f"got {score_interval_cut_by!r}")
    _check_share("interval", interval)
    if fine_interval is not None:
        _check_share("fine_interval", fine_interval)
    if fine_head is not None and (isinstance(fine_head, bool) or not isinstance(fine_head, (int, np.integer))
                                  or fine_head < 1):
        raise ValueError(f"fine_head must be a whole number of at least 1 or None, got {fine_head!r}")

    sets = []
    for key, entry in preds_with_y.items():
        _check_triple("preds_with_y", key, entry)
        if entry[0] is None:
            continue
        sets.append((str(key), *_scored_rows(key, *entry, y_label)))

    summary = _summary(sets, score_reverse)
    if preds is not None:
        summary = _with_stability(summary, sets, _mapping(preds, "preds"), psi_base, score_interval_cut_by, interval)
    percent = [g["Distribution"], g["Event rate"], g["Cum distribution"], g["Cum unevent share"],
               g["Cum event share"], g["KS"]]
    formats = {g["Lift"]: "0.00", g["Cum lift"]: "0.00"}
    with _writer_of(writer) as xw:
        sheet = g["Performance"]
        row = _put_titled(xw, sheet, 2, g["Summary"], summary, percent=[g["Event rate"], g["KS"]],
                          formats={**formats, g["AUC"]: "0.0000", g["Gini"]: "0.0000"}) + _GAP
        # a target not yet known on any row (outcomes still to come) leaves nothing to cut
        sets = [(key, s, t, w) for key, s, t, w in sets if w.sum() > 0]
        for key, s, t, w in sets:
            table = _band_table(s, t, w, score_interval_cut_by, interval, score_reverse, show_lift)
            row = _put_titled(xw, sheet, row, key, table, index=False, percent=percent,
                              gradient=[g["Event rate"], g["KS"]], formats=formats) + _GAP
        if fine_interval is not None:
            row = 2
            for key, s, t, w in sets:
                table = _band_table(s, t, w, score_interval_cut_by, fine_interval, score_reverse, show_lift)
                if fine_head is not None:
                    table = table.head(fine_head)
                row = _put_titled(xw, g["Fine performance"], row, key, table, index=False, percent=percent,
                                  gradient=[g["Event rate"], g["KS"]], formats=formats) + _GAP


def _check_share(what, value):
    if isinstance(value, bool) or not isinstance(value, (int, float, np.number)) or not 0 < value <= 1:
        raise ValueError(f"{what} must be a share of the scores above 0 and at most 1, got {value!r}")


def _scored_rows(key, y, score, weight, y_label):
    """Scores, 0/1 targets and weights of the rows whose target is an event or a non-event."""
    s, w = _scores_and_weights(key, score, weight)
    labels = score.index if isinstance(score, pd.Series) else pd.RangeIndex(len(s))
    t = _y_codes(_line_up(y, labels, len(s), f"the target of {key!r}"), y_label)
    known = ~np.isnan(t)
    return s[known], t[known], w[known]


def _check_triple(what, key, entry):
    if not isinstance(entry, (tuple, list)) or len(entry) != 3:
        raise TypeError(f"{what}[{key!r}] must be (target, score, sample weight)")


def _summary(sets, score_reverse):
    g = glosso
    return pd.DataFrame([_summary_row(key, s, t, w, score_reverse) for key, s, t, w in sets],
                        columns=[g["Data set"], g["Rows"], g["Quantity"], g["Unevent"], g["Event"],
                                 g["Event rate"], g["KS"], g["AUC"], g["Gini"]])


def _summary_row(key, s, t, w, score_reverse):
    event, total = float(np.dot(w, t)), float(w.sum())
    try:
        ks = round(KS(t, s, w), 4)
        # the event probability falls as the points rise, unless scores rise with risk
        auc = roc_auc(t, s if score_reverse else -s, w)
    except ValueError:  # one class only, or no weight: nothing to tell the classes apart by
        ks = auc = np.nan
    rate = round(event / total, 4) if total > 0 else np.nan
    # Gini from the exact AUC: doubling a rounded AUC doubles its rounding error
    return [key, len(s), total, total - event, event, rate, ks, round(auc, 4), round(2 * auc - 1, 4)]


def _with_stability(summary, sets, preds, psi_base, cut_by, interval):
    """The summary with a row for every scored data set and each one's score PSI against `psi_base`."""
    g = glosso
    scored = {}
    for key, entry in preds.items():
        _check_triple("preds", key, entry)
        s, w = _scores_and_weights(key, entry[1], entry[2])
        scored[str(key)] = (s, w)
    if psi_base is None or str(psi_base) not in scored:
        raise ValueError(f"psi_base must name the training set among the keys of preds, got {psi_base!r}")
    base_s, base_w = scored[str(psi_base)]
    if not base_w.sum() > 0:
        raise ValueError(f"the training set {psi_base!r} has no weight to compare the other scores with")
    inner = _band_edges(base_s, base_w, cut_by, interval)[1]
    expected = _band_shares(base_s, base_w, inner)
    psi = {}
    for key, (s, w) in scored.items():
        if w.sum() > 0:
            actual = _band_shares(s, w, inner)
            psi[key] = round(float(((actual - expected) * np.log(actual / expected)).sum()), 4)
    known = dict(zip(summary[g["Data set"]], summary.to_dict("records")))
    rows = [known.get(key, {g["Data set"]: key, g["Rows"]: len(s), g["Quantity"]: float(w.sum())})
            for key, (s, w) in scored.items()]
    rows += [r for key, r in known.items() if key not in scored]
    out = pd.DataFrame(rows, columns=list(summary.columns))
    out[g["PSI"] % psi_base] = out[g["Data set"]].map(psi).where(out[g["Data set"]] != str(psi_base))
    return out


def _band_shares(s, w, inner):
    band = np.searchsorted(inner, s, side="right")
    q = np.bincount(band, weights=w, minlength=len(inner) + 1)
    return (q / q.sum()).clip(min=_SHARE_FLOOR)


def _scores_and_weights(key, score, weight):
    if isinstance(score, pd.DataFrame) or np.ndim(score) != 1:
        raise TypeError(f"the score of {key!r} must be one column")
    s_series = score if isinstance(score, pd.Series) else pd.Series(score)
    s = _to_float(s_series.array, f"the score of {key!r}")
    if np.isnan(s).any():
        raise ValueError(f"the score of {key!r} holds missing values")
    w = (np.ones(len(s)) if weight is None
         else _weight_values(_line_up(weight, s_series.index, len(s), f"the weight of {key!r}"),
                             f"the weight of {key!r}"))
    return s, w


def _band_edges(s, w, cut_by, interval):
    """Lowest score, the inner cut points, highest score."""
    lo, hi = float(s.min()), float(s.max())
    shares = np.arange(1, int(np.ceil(1 / interval - 1e-9))) * interval
    if hi == lo:
        inner = np.array([])
    elif cut_by == "width":
        inner = lo + shares * (hi - lo)
    else:
        values, code = np.unique(s, return_inverse=True)
        weight = np.bincount(code, weights=w, minlength=len(values))
        # share of the weight below each distinct score; a band starts at the
        # first score with at least its share of the weight below it
        below = (np.cumsum(weight) - weight) / weight.sum()
        at = np.searchsorted(below, shares - 1e-12, side="left")
        inner = np.unique(values[at[(at > 0) & (at < len(values))]])
    return lo, inner, hi


def _num_text(v):
    return str(int(v)) if float(v).is_integer() else f"{v:.4f}".rstrip("0").rstrip(".")


def _band_table(s, t, w, cut_by, interval, reverse, show_lift):
    g = glosso
    lo, inner, hi = _band_edges(s, w, cut_by, interval)
    edges = np.concatenate([[lo], inner, [hi]])
    n = len(edges) - 1
    band = np.searchsorted(inner, s, side="right")
    labels = [f"[{_num_text(edges[i])},{_num_text(edges[i + 1])}" + ("]" if i == n - 1 else ")") for i in range(n)]
    rows = np.bincount(band, minlength=n)
    q = np.bincount(band, weights=w, minlength=n)
    e = np.bincount(band, weights=w * t, minlength=n)
    order = np.arange(n)[::-1] if reverse else np.arange(n)
    labels, rows, q, e = [labels[i] for i in order], rows[order], q[order], e[order]
    u = q - e

    def ratio(part, whole):
        with np.errstate(divide="ignore", invalid="ignore"):
            return np.where(whole > 0, part / np.where(whole > 0, whole, 1.0), np.nan)

    cum_q, cum_u, cum_e = np.cumsum(q), np.cumsum(u), np.cumsum(e)
    cum_u_share, cum_e_share = ratio(cum_u, u.sum()), ratio(cum_e, e.sum())

    def r4(v):
        return np.round(v, 4)

    table = pd.DataFrame({g["Band"]: labels, g["Rows"]: rows, g["Quantity"]: q,
                          g["Distribution"]: r4(ratio(q, q.sum())), g["Unevent"]: u, g["Event"]: e,
                          g["Event rate"]: r4(ratio(e, q)), g["Cum distribution"]: r4(ratio(cum_q, q.sum())),
                          g["Cum unevent share"]: r4(cum_u_share), g["Cum event share"]: r4(cum_e_share),
                          g["KS"]: r4(np.abs(cum_e_share - cum_u_share))})
    if show_lift:
        rate_all = e.sum() / q.sum()
        table[g["Lift"]] = r4(ratio(ratio(e, q), rate_all))
        table[g["Cum lift"]] = r4(ratio(ratio(cum_e, cum_q), rate_all))
    return table
def write_reg(model, var_describe_file_path=None, writer=None, filePath=None, measured_on=None, fitted_on=None):
    """Write a fitted stepwise model's tables to one sheet, one under the other.

    The tables are the model information (`perf`), the coefficients (`coef`),
    the deletion reasons of the variables left out (`del_reasons`) and the
    stepwise rounds (`step_proc`), each under its title; the variable names
    get their descriptions when a description file is given. Figures stand
    as numbers: the model information's from the fitted statistics model
    (`estimator_`) where it holds them, the rounds' performance under a
    header that names the measure; the figures in the deletion reasons are
    rounded as the sheet shows its figures. The title of the rounds says
    what their measure was taken on: an information criterion (aic, bic)
    on the fit to the data set `fitted_on` (the training set), any other
    measure on `measured_on`, the data set the rounds judged their
    candidates on. The sheet goes into the open `writer`, or into a new
    workbook at `filePath`, which is replaced only once it is written whole.
    """
    for attr in ("perf", "coef", "del_reasons", "step_proc"):
        if not hasattr(model, attr):
            raise ValueError(f"write_reg needs a fitted model; {type(model).__name__} has no {attr!r}")
    if (writer is None) == (filePath is None):
        raise ValueError("write_reg needs exactly one of writer and filePath")
    g = glosso
    perf = _model_information(model.perf, getattr(model, "estimator_", None)).rename_axis(g["Item"])
    coef, _ = merge_desc(_headed(model.coef, g["Vars"]), var_describe_file_path)
    reasons = model.del_reasons
    reasons = pd.DataFrame({reasons.name or g["0109"]: ["\n".join(_rounded_figures(str(t)) for t in r)
                                                        for r in reasons]},
                           index=pd.Index(reasons.index, name=g["Vars"]))
    reasons, _ = merge_desc(reasons, var_describe_file_path)
    rounds = _rounds_title(_rounds_measure(model), measured_on, fitted_on)
    tables = [(g["Model performance"], perf), (g["Coefficients"], coef), (g["0109"], reasons),
              (rounds, _headed(_measured_rounds(_spaced_lists(model.step_proc)), g["Round"]))]
    with _writer_of(writer if writer is not None else filePath) as xw:
        sheet = g["Stepwise regression"]
        row = 1
        for title, table in tables:
            if table is reasons and reasons.empty:
                row = _no_deletions(xw, sheet, row, title) + 3
                continue
            bfy_df_like_excel_one(table, xw, sheet, row_num=row + 1, col_num=1, index=True)
            ws = xw.sheets[_sheet_name(xw, sheet)]
            ws.cell(row=row, column=1, value=title).font = _TITLE_FONT
            if table is perf:  # one format per figure: the column mixes counts, measures and texts
                for r, (label, value) in enumerate(perf.iloc[:, 0].items(), start=row + 2):
                    fmt = _number_format(label, pd.Series([value]))
                    if fmt:
                        ws.cell(row=r, column=2).number_format = fmt
            row += 1 + table.columns.nlevels + len(table) + 2


# The information criteria: the stepwise engines take them from the fit itself, never from a second data set.
_CRITERIA = ("aic", "bic")


def _rounds_measure(model):
    """The measure the rounds judged candidates by: the model's setting, else the one their texts name."""
    measure = getattr(model, "measure", None)
    if isinstance(measure, str):
        return measure
    step_proc = model.step_proc
    column = glosso["0099"]
    if isinstance(step_proc, pd.DataFrame) and column in step_proc.columns:
        named = {str(v).rpartition(" = ")[0] for v in step_proc[column] if isinstance(v, str) and " = " in v}
        if len(named) == 1:
            return named.pop()
    return None


def _rounds_title(measure, measured_on, fitted_on):
    """The rounds' title, with what their measure was taken on when that is known."""
    g = glosso
    title = g["Stepwise rounds"]
    if measure in _CRITERIA:
        on = g["Criterion of the fit"] % (measure, fitted_on) if fitted_on is not None \
            else g["Criterion of the training fit"] % measure
    elif measured_on is not None:
        on = g["Measure measured on"] % (measure, measured_on) if measure else \
            f"{g['Measured on'].lower()} {measured_on}"
    else:
        return title
    return f"{title} ({on})"


# A decimal written out in full, not part of a name ("x1.5") or of a longer number.
_DECIMAL = re.compile(r"(?<![\w.])-?\d+\.\d+(?:[eE][-+]?\d+)?(?!\w|\.\d)")


def _rounded_figures(text):
    """`text` with each number that has more decimals than the sheet shows rounded as the sheet rounds it.

    Figures of 100 and more show two decimals, smaller ones four, as the
    sheet's number formats show them; a number already that short (a limit
    such as 0.05) stays as written.
    """
    def shown(match):
        written = match.group()
        value = float(written)
        decimals = 2 if abs(value) >= 100 else 4
        if "e" not in written.lower() and len(written.partition(".")[2]) <= decimals:
            return written
        return f"{value:,.{decimals}f}"

    return _DECIMAL.sub(shown, text)


def _no_deletions(xw, sheet, row, title):
    """The deletion reasons' title and, in place of an empty table, a line on where the left-out variables are."""
    g = glosso
    notes = [g["No deletions"]]
    # in the report the filters' removals stand on sheets written before this one
    for text, asked in (("Removed before the regression", "Variable selection"), ("Filter figures", "Filter details")):
        if sheet_written(xw, g[asked]):
            notes.append(g[text] % sheet_written(xw, g[asked]))
    ws = xw.sheets[_sheet_name(xw, sheet)]  # the model information made the sheet
    ws.cell(row=row, column=1, value=title).font = _TITLE_FONT
    for k, note in enumerate(notes, start=1):
        ws.cell(row=row + k, column=1, value=note)
    return row + len(notes)


# statsmodels' model-information labels and the fitted results' figures behind their texts
_MODEL_INFO = {
    "No. Observations": lambda r: r.nobs, "Df Model": lambda r: r.df_model, "Df Residuals": lambda r: r.df_resid,
    "Converged": lambda r: bool(r.mle_retvals["converged"]), "No. Iterations": lambda r: r.mle_retvals["iterations"],
    "R-squared": lambda r: r.rsquared, "Adj. R-squared": lambda r: r.rsquared_adj,
    "Pseudo R-squared": lambda r: r.prsquared, "AIC": lambda r: r.aic, "BIC": lambda r: r.bic,
    "Log-Likelihood": lambda r: r.llf, "LL-Null": lambda r: r.llnull, "LLR p-value": lambda r: r.llr_pvalue,
    "Deviance": lambda r: r.deviance, "Pearson chi2": lambda r: r.pearson_chi2, "F-statistic": lambda r: r.fvalue,
    "Prob (F-statistic)": lambda r: r.f_pvalue, "Scale": lambda r: r.scale,
}


def _model_information(info, results):
    """statsmodels' model-information table (label, value, label, value per row) as one column of values.

    The table holds texts, some rounded to nothing ("0.0000" for a p-value of
    1e-21): each figure is taken from the fitted `results` where they hold it,
    else read from its text; texts that are no number stay texts.
    """
    if not isinstance(info, pd.DataFrame) or info.shape[1] % 2:
        return pd.DataFrame(info)
    labels, values = [], []
    for j in range(0, info.shape[1], 2):
        for label, text in zip(info.iloc[:, j], info.iloc[:, j + 1]):
            label = str(label).strip().rstrip(":")
            if label:
                labels.append(label)
                values.append(_figure(label, text, results))
    return pd.DataFrame({glosso["Value"]: pd.Series(values, index=labels, dtype=object)})


def _figure(label, text, results):
    getter = _MODEL_INFO.get(label)
    if getter is not None and results is not None:
        with contextlib.suppress(AttributeError, KeyError, TypeError, ValueError, NotImplementedError):
            value = getter(results)
            return bool(value) if isinstance(value, (bool, np.bool_)) else float(value)
    if not isinstance(text, str):
        return text
    try:
        value = float(text)
    except ValueError:
        return text.strip()
    return bool(value) if label == "Converged" else value  # statsmodels writes the flag as 1.0000


def _measured_rounds(step_proc):
    """The rounds with their performance texts ("roc_auc = 0.6741") as numbers, the measure in the header."""
    column = glosso["0099"]
    if not isinstance(step_proc, pd.DataFrame) or column not in step_proc.columns:
        return step_proc
    parts = [str(v).rpartition(" = ") if isinstance(v, str) else None for v in step_proc[column]]
    measures = {p[0] for p in parts if p is not None}
    try:
        numbers = [np.nan if p is None else float(p[2]) for p in parts]
    except ValueError:
        return step_proc
    if len(measures) != 1 or "" in measures:
        return step_proc
    return step_proc.assign(**{column: numbers}).rename(columns={column: f"{column} ({measures.pop()})"})


def _spaced_lists(step_proc):
    """The rounds with their lists of model variables spaced after each comma, so a long list wraps between names."""
    column = glosso["0102"]
    if not isinstance(step_proc, pd.DataFrame) or column not in step_proc.columns:
        return step_proc
    out = step_proc.copy()
    out[column] = [v.replace(",", ", ") if isinstance(v, str) else v for v in out[column]]
    return out


def _headed(table, name):
    """`table` with its unnamed row labels headed by `name`, so no column of the sheet goes without a header."""
    if isinstance(table, pd.DataFrame) and table.index.nlevels == 1 and table.index.name is None:
        return table.rename_axis(name)
    return table
