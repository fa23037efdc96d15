import openpyxl
import pandas as pd
import pytest

from velka.Report import bfy_df_like_excel_one, merge_desc
from velka._files import open_workbook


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
