import re

import openpyxl
import pandas as pd
import pytest

from velka.Glosso import glosso
from velka.Lumivar import LogisticReg
from velka.Report import write_reg
from velka._files import open_workbook


NUMBER = re.compile(r"\d+(?:\.\d+)?")


def titles(ws):
    return {c.value: c.row for c in ws["A"] if c.value in {glosso[k] for k in
            ("Model performance", "Coefficients", "0109", "Stepwise rounds")}}


def test_fit_writes_the_model_workbook(data, tmp_path):
    X, y = data
    path = tmp_path / "8_reg_mstep.xlsx"
    desc = tmp_path / "desc.csv"
    desc.write_text("variable,meaning\nx1,First driver\nn2,Pure noise\n")
    model = LogisticReg(results_save=str(path)).fit(X, y)
    ws = openpyxl.load_workbook(path)[glosso["Stepwise regression"]]
    rows = titles(ws)
    assert list(rows) == [glosso[k] for k in ("Model performance", "Coefficients", "0109", "Stepwise rounds")]
    coef_header = [c.value for c in ws[rows[glosso["Coefficients"]] + 1]]
    assert "Wald" in coef_header and "Standardized Coefficients" in coef_header
    assert ws.cell(rows[glosso["Coefficients"]] + 3, 1).value == "x1"
    reasons_row = rows[glosso["0109"]] + 2
    assert ws.cell(reasons_row, 1).value == "x1_twin"
    # one reason a line, each with its own full stop, its figures as the sheet rounds them
    shown, given = ws.cell(reasons_row, 2).value.split("\n"), model.del_reasons["x1_twin"]
    assert [NUMBER.sub("#", t) for t in shown] == [NUMBER.sub("#", t) for t in given]
    for s, t in zip(shown, given, strict=True):
        for a, b in zip(NUMBER.findall(s), NUMBER.findall(t), strict=True):
            assert len(a.partition(".")[2]) <= 4 and float(a) == pytest.approx(float(b), abs=5e-5)
    rounds_row = rows[glosso["Stepwise rounds"]] + 1
    assert ws.cell(rounds_row, 1).value == glosso["Round"]

    # into an open writer, with the variables' descriptions
    other = tmp_path / "report.xlsx"
    with open_workbook(other) as writer:
        pd.DataFrame({"a": [1]}).to_excel(writer, sheet_name="first")
        write_reg(model, var_describe_file_path=desc, writer=writer)
    book = openpyxl.load_workbook(other)
    assert book.sheetnames == ["first", glosso["Stepwise regression"]]
    ws = book[glosso["Stepwise regression"]]
    row = titles(ws)[glosso["Coefficients"]] + 1
    assert [c.value for c in ws[row]][:2] == [glosso["Vars"], glosso["Description"]]  # every column headed
    assert ws.cell(row + 2, 2).value == "First driver"


def test_a_failed_write_keeps_the_old_workbook(data, tmp_path):
    X, y = data
    path = tmp_path / "m.xlsx"
    path.write_bytes(b"the old workbook")
    model = LogisticReg(fea_cnt=1).fit(X, y)
    model.step_proc = "not a table"  # fails after the first tables are written
    with pytest.raises(TypeError):
        write_reg(model, filePath=path)
    assert path.read_bytes() == b"the old workbook"
    with pytest.raises(ValueError, match="exactly one"):
        write_reg(model)
    with pytest.raises(ValueError, match="fitted"):
        write_reg(LogisticReg(), filePath=path)
