import openpyxl
import pandas as pd
import pytest
from openpyxl.utils import get_column_letter

from velka.Report import bfy_df_like_excel_one, merge_desc
from velka._files import open_workbook
from velka.Glosso import glosso as g


@pytest.fixture
def stats():
    return pd.DataFrame({"Bins": ["[1,3)", "[3,9]"], "Distribution": [0.25, 0.75], "Event rate": [0.1, 0.3],
                         "woe": [-0.5, 0.2]})


def test_tables_land_where_asked_and_a_second_keeps_the_first(tmp_path, stats):
    path = tmp_path / "r.xlsx"
    with open_workbook(path) as writer:
        bfy_df_like_excel_one(stats, writer, sheet_name="train(modelData)", row_num=2, col_num=2, index=False,
                              percent_cols=["Distribution", "absent"], color_gradient_cols=["woe", "absent"])
        bfy_df_like_excel_one(stats.iloc[:1], writer, sheet_name="train(modelData)", row_num=6, col_num=2,
                              index=False)
    ws = openpyxl.load_workbook(path)["train(modelData)"]
    assert [c.value for c in ws[2][1:5]] == ["Bins", "Distribution", "Event rate", "woe"]
    assert ws["B3"].value == "[1,3)" and ws["C4"].value == 0.75 and ws["C4"].number_format == "0.00%"
    assert ws["B6"].value == "Bins" and ws["B7"].value == "[1,3)"
    assert ws["A1"].value is None
    assert any("E3:E4" in str(r.sqref) for r in ws.conditional_formatting)


@pytest.mark.parametrize("counts, shown", [
    ([191.0, 268.0], "#,##0"),
    ([81.00000000000001, 268.0], "#,##0"),  # float noise of a weighted sum is no fraction
    ([191.0, 268.5], "#,##0.00"),  # one fraction gives the whole column its decimals
    ([191.0, 268.000001], "#,##0.00"),
    ([268.75, 267.999999], "#,##0.00"),  # fractions below their whole numbers are fractions too
])
def test_a_count_column_takes_one_number_format(tmp_path, counts, shown):
    table = pd.DataFrame({g["Quantity"]: counts, g["Event"]: counts})
    bfy_df_like_excel_one(table, tmp_path / "n.xlsx", row_num=2, col_num=2, index=False)
    ws = openpyxl.load_workbook(tmp_path / "n.xlsx").active
    assert {ws.cell(row=r, column=c).number_format for r in (3, 4) for c in (2, 3)} == {shown}


def test_a_path_writes_a_whole_new_workbook(tmp_path, stats):
    two_level = pd.concat({"new": stats, "old": stats}, axis=1)
    bfy_df_like_excel_one(two_level, tmp_path / "c.xlsx", row_num=2, col_num=2, color_gradient_sep=False)
    ws = openpyxl.load_workbook(tmp_path / "c.xlsx").active
    assert ws["C2"].value == "new" and ws["C3"].value == "Bins"


@pytest.mark.parametrize("row_num", [0, -1, 1.5, True])
def test_positions_count_from_one(tmp_path, stats, row_num):
    with pytest.raises(ValueError, match="row_num"):
        bfy_df_like_excel_one(stats, tmp_path / "x.xlsx", row_num=row_num)
    assert not (tmp_path / "x.xlsx").exists()


def test_merge_desc_puts_descriptions_beside_the_names(tmp_path):
    (tmp_path / "d.csv").write_text("variable,meaning\nage,Age in years\nincome,Monthly income\n")
    table = pd.DataFrame({"Vars": ["income", "unknown"], "IV": [0.3, 0.1]})
    merged, desc = merge_desc(table, tmp_path / "d.csv", col="Vars")
    assert list(merged.columns) == ["Vars", "Description", "IV"]
    assert merged["Description"].tolist()[0] == "Monthly income" and pd.isna(merged["Description"][1])
    assert desc["age"] == "Age in years"
    by_index, _ = merge_desc(pd.DataFrame({"VIF Factor": [1.2]}, index=["age"]), tmp_path / "d.csv")
    assert by_index.iloc[0, 0] == "Age in years"
    same, none = merge_desc(table, None, col="Vars")
    assert none is None and same.equals(table) and same is not table


# --- paper ------------------------------------------------------------------------

def long_table(rows, cols):
    return pd.DataFrame({f"column {j}": [1234.5678 + i for i in range(rows)] for j in range(cols)})


@pytest.mark.parametrize("rows, cols, orientation, fit, across", [
    (5, 3, "portrait", True, False),  # fits a portrait page at full size
    (5, 9, "landscape", True, False),  # fits a landscape page at full size
    (5, 14, "landscape", True, False),  # fits a landscape page's width shrunk no further than the readable scale
    (5, 30, "landscape", False, True),  # too wide to fit at a readable scale: runs over pages
])
def test_a_sheet_prints_at_a_readable_scale(tmp_path, rows, cols, orientation, fit, across):
    path = tmp_path / "p.xlsx"
    with open_workbook(path) as writer:
        bfy_df_like_excel_one(long_table(rows, cols), writer, sheet_name="s", row_num=2, col_num=2, index=False,
                              data_set="train(modelData)")
    ws = openpyxl.load_workbook(path)["s"]
    setup = ws.page_setup
    assert setup.orientation == orientation
    # one page width, whatever the reader's fonts make of the widths, or at the readable scale itself
    assert bool(ws.sheet_properties.pageSetUpPr.fitToPage) is fit
    assert (setup.fitToWidth, setup.fitToHeight) == ((1, 0) if fit else (None, None))
    assert fit or setup.scale == 75
    # a table that runs wider than a page repeats its first column on each page to the right
    assert (ws.print_title_cols == "$B:$B") is across
    assert (setup.pageOrder == "overThenDown") is across
    assert bool(ws.col_breaks.brk) is across
    assert (ws.oddHeader.left.text, ws.oddHeader.center.text, ws.oddHeader.right.text) == (
        "&F", "&A", "train(modelData)")
    assert "&P" in ws.oddFooter.center.text and "&N" in ws.oddFooter.center.text


@pytest.mark.parametrize("second, repeated", [
    (None, "$B:$C"),  # rows labelled by two index columns repeat both
    (lambda t: (t.set_index(["variable", "bin"]), True), "$B:$C"),
    (lambda t: (t.set_index("variable"), True), "$B:$B"),  # only the columns every table labels by
    (lambda t: (t[["variable", "bin", "column 0"]], False), "$B:$C"),  # without its index: its leading texts,
    (lambda t: (t, False), "$B:$B"),  # at least its first column
])
def test_a_wide_sheet_repeats_the_columns_that_label_its_rows(tmp_path, second, repeated):
    labelled = long_table(6, 14).assign(variable=["a_long_variable_name_of_forty_characters"] * 3 + ["b"] * 3,
                                        bin=["<" + "category," * 6 + "**>"] + [f"[{i},{i + 1})" for i in range(5)])
    path = tmp_path / "p.xlsx"
    with open_workbook(path) as writer:
        bfy_df_like_excel_one(labelled.set_index(["variable", "bin"]), writer, sheet_name="s", row_num=2, col_num=2)
        if second is not None:
            table, index = second(labelled)
            bfy_df_like_excel_one(table, writer, sheet_name="s", row_num=12, col_num=2, index=index)
    ws = openpyxl.load_workbook(path)["s"]
    assert ws.print_title_cols == repeated and ws.page_setup.pageOrder == "overThenDown"
    if second is None:  # several label columns stay narrow, so the figures find room beside them on every page
        assert ws.column_dimensions["B"].width <= 24 and ws.column_dimensions["C"].width <= 24


def test_long_tables_repeat_their_header_and_short_ones_start_a_page(tmp_path):
    path = tmp_path / "p.xlsx"
    with open_workbook(path) as writer:
        bfy_df_like_excel_one(long_table(20, 3), writer, sheet_name="s", row_num=2, col_num=2, index=False)
        # a second table that fits on a page but not below the first: it starts a new page
        bfy_df_like_excel_one(long_table(30, 3), writer, sheet_name="s", row_num=25, col_num=2, index=False)
        bfy_df_like_excel_one(long_table(120, 3), writer, sheet_name="t", row_num=2, col_num=2, index=False)
        # a writer that sets up its own page after its tables does not have the last word
        ws = writer.sheets["t"]
        ws.sheet_properties.pageSetUpPr.fitToPage = True
        ws.page_setup.fitToWidth, ws.page_setup.fitToHeight = 1, 0
    book = openpyxl.load_workbook(path)
    assert [b.id for b in book["s"].row_breaks.brk] == [23] and book["s"].print_title_rows is None
    assert book["t"].print_title_rows == "$2:$2" and book["t"].page_setup.fitToHeight == 0


def texts(rows, width):
    return ["word " * (width // 5) for _ in range(rows)]


@pytest.mark.parametrize("layout, fit, breaks, repeated, narrowed", [
    # tables one under another whose long texts share no column: the texts wrap narrower and the sheet fits
    ("stacked", True, [], None, True),
    # a card: labels, a run of figures, a long description: the figures stay together, the labels repeat
    ("card", False, ["P"], "$B:$C", False),
    # two tables side by side, each fitting a page: the second starts a page; its rows are not the first's
    ("side by side", False, ["P"], None, False),
])
def test_a_page_breaks_between_whole_column_groups(tmp_path, layout, fit, breaks, repeated, narrowed):
    path = tmp_path / "p.xlsx"
    figures = long_table(6, 1)["column 0"]
    with open_workbook(path) as writer:
        if layout == "stacked":
            for k in range(6):  # each table's long text in its own column
                table = pd.DataFrame({"name": ["a"] * 6, **{f"n{j}": figures for j in range(k)},
                                      "text": texts(6, 60), **{f"m{j}": figures for j in range(6 - k)}})
                bfy_df_like_excel_one(table, writer, sheet_name="s", row_num=2 + 10 * k, col_num=2, index=False)
        elif layout == "card":
            table = pd.DataFrame({"variable": ["a_variable_name"] * 6, "bin": ["[1.0,2.0)"] * 6,
                                  **{f"figure {j}": figures for j in range(12)}, "description": texts(6, 60)})
            bfy_df_like_excel_one(table, writer, sheet_name="s", row_num=2, col_num=2, index=False)
        else:
            for col in (2, 16):
                bfy_df_like_excel_one(long_table(6, 10).set_index(["column 0"]), writer, sheet_name="s",
                                      row_num=2, col_num=col)
    ws = openpyxl.load_workbook(path)["s"]
    assert bool(ws.sheet_properties.pageSetUpPr.fitToPage) is fit
    assert [get_column_letter(b.id + 1) for b in ws.col_breaks.brk] == breaks
    assert ws.print_title_cols == repeated
    text_widths = [d.width for d in ws.column_dimensions.values() if d.width and d.width >= 20]
    assert not text_widths or (max(text_widths) < 40) is narrowed and min(text_widths) >= 20
    if narrowed:  # the wrapped texts' rows grew to their lines
        assert ws.row_dimensions[3].height >= 45


def test_a_long_table_keeps_each_merged_label_on_its_page(tmp_path):
    blocks = {f"variable_{k}": 9 + k % 4 for k in range(12)}
    table = pd.DataFrame({"variable": [v for v, n in blocks.items() for _ in range(n)],
                          "bin": [f"[{i},{i + 1})" for n in blocks.values() for i in range(n)],
                          "rate": 0.1}).set_index(["variable", "bin"])
    path = tmp_path / "m.xlsx"
    with open_workbook(path) as writer:
        bfy_df_like_excel_one(table, writer, sheet_name="s", row_num=2, col_num=2)
    ws = openpyxl.load_workbook(path)["s"]
    starts = {c.min_row for c in ws.merged_cells.ranges if c.min_col == 2 and c.max_row > c.min_row}
    breaks = [b.id for b in ws.row_breaks.brk]
    # every page after the first starts with a variable's first row, where its name stands
    assert breaks and all(b + 1 in starts for b in breaks)
    assert ws.print_title_rows == "$2:$2"
