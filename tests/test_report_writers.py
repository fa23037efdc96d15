from types import SimpleNamespace

import numpy as np
import openpyxl
import pandas as pd
import pytest

from velka import Report
from velka._files import open_workbook
from velka.Glosso import glosso as g


def table_at(ws, title):
    """The table under the bold title `title` in column B: a list of {header: value} rows."""
    row = next(c.row for c in ws["B"] if c.value == title and c.font.b and c.fill.fill_type is None)
    headers = []
    for cell in ws[row + 1][1:]:
        if cell.value is None:
            break
        headers.append(cell.value)
    rows = []
    r = row + 2
    while ws.cell(row=r, column=2).value is not None:
        rows.append({h: ws.cell(row=r, column=2 + j).value for j, h in enumerate(headers)})
        r += 1
    return rows


# --- target statistics ---------------------------------------------------------

@pytest.fixture
def datas():
    train = pd.DataFrame({"y": [0, 1, 0, 0, 1, np.nan, 0, 1],  # an unknown outcome
                          "w": [1.0, 2.0, 1.0, np.nan, 3.0, 1.0, 2.0, 1.0],
                          "month": ["a", "a", "a", "b", "b", "b", None, "b"]})
    test = pd.DataFrame({"y": [1, 0, 0], "month": ["a", "a", "b"]})  # no weight column
    rejects = pd.DataFrame({"w": [2.0, 2.0], "month": ["a", "b"]})  # no target
    return {"modelData": {"train": train, "test": test}, "rejData": {"rejects": rejects}}


def test_target_statistics_per_data_set_and_group(tmp_path, datas):
    path = tmp_path / "y.xlsx"
    Report.write_y_stat(datas, y_stat_group_cols=["month"], weight_col="w", y_col="y", writer=path)
    ws = openpyxl.load_workbook(path)[g["Target statistics"]]
    title = g["Weighted by"] % (g["By data set"], "w")
    assert ws["B2"].value == title
    train, test, rejects = table_at(ws, title)
    assert (train[g["Data use"]], train[g["Data set"]]) == ("modelData", "train")
    # with a weight every count but the rows is weighted, so one event rate is shown;
    # the row without an outcome is a row, neither an event nor a non-event; a missing weight counts 0
    assert [train[k] for k in (g["Rows"], g["Quantity"], g["Unevent"], g["Event"])] == [8, 11.0, 4.0, 6.0]
    assert train[g["Event rate"]] == 0.6
    assert not {g["Weighted event rate"], g["Weight"]} & set(train)
    # a data set without the weight column counts each row once
    assert [test[k] for k in (g["Quantity"], g["Event"], g["Event rate"])] == [3, 1, round(1 / 3, 4)]
    assert rejects[g["Rows"]] == 2 and rejects[g["Quantity"]] == 4
    assert all(rejects[k] is None for k in (g["Unevent"], g["Event"], g["Event rate"]))
    quantity = list(train).index(g["Quantity"]) + 2
    assert ws.cell(row=4, column=quantity).number_format == "#,##0"

    groups = table_at(ws, g["Weighted by"] % (g["By group"] % "month", "w"))
    by = {(r[g["Data set"]], r["month"]): r for r in groups}
    assert [k for k in by] == [("train", "a"), ("train", "b"), ("train", None), ("test", "a"), ("test", "b"),
                               ("rejects", "a"), ("rejects", "b")]
    assert by["train", "b"][g["Rows"]] == 4 and by["train", "b"][g["Event rate"]] == 1.0
    assert by["train", None][g["Unevent"]] == 2


@pytest.mark.parametrize("given, train, expected", [
    # the training set first, then by data use
    ([("rejData", "rej"), ("ootData", "q4"), ("psiData", "p"), ("perfData", "perf"), ("modelData", "test"),
      ("modelData", "train")], ("train",),
     [("modelData", "train"), ("modelData", "test"), ("perfData", "perf"), ("ootData", "q4"), ("psiData", "p"),
      ("rejData", "rej")]),
    # data sets of one rank keep their order; a data use of the user's own comes last
    ([("other", "x"), ("modelData", "b"), ("modelData", "a")], (None,),
     [("modelData", "b"), ("modelData", "a"), ("other", "x")]),
    # only the model data hold the training set, unless another data use is named
    ([("rejData", "train"), ("modelData", "test")], ("train",), [("modelData", "test"), ("rejData", "train")]),
    ([("modelData", "train"), ("modelData", "test"), ("rejData", "rej"), ("rejData", "syn")], ("syn", "rejData"),
     [("rejData", "syn"), ("modelData", "train"), ("modelData", "test"), ("rejData", "rej")]),
])
def test_data_sets_in_report_order(given, train, expected):
    assert Report.data_set_order(given, *train) == expected


def test_target_statistics_list_data_uses_in_report_order(tmp_path, datas):
    shuffled = {"rejData": datas["rejData"], "psiData": {}, "ootData": {"q4": datas["modelData"]["test"]},
                "modelData": datas["modelData"]}
    assert list(Report.in_data_set_order(shuffled)) == ["modelData", "ootData", "psiData", "rejData"]
    Report.write_y_stat(shuffled, y_col="y", writer=tmp_path / "y.xlsx")
    ws = openpyxl.load_workbook(tmp_path / "y.xlsx")[g["Target statistics"]]
    assert [r[g["Data set"]] for r in table_at(ws, g["By data set"])] == ["train", "test", "q4", "rejects"]
    with pytest.raises(TypeError, match=r"datas\['modelData'\] must be a dictionary"):
        Report.write_y_stat({"modelData": datas["modelData"]["train"]}, y_col="y", writer=tmp_path / "z.xlsx")


def test_weighted_counts_show_rounded(tmp_path):
    datas = {"modelData": {"s": pd.DataFrame({"y": [0, 1, 1], "w": [120.123456, 0.5, 1 / 3]}),
                           "t": pd.DataFrame({"y": [0, 1, 1], "w": [1.0, 1.0, 2.0]})}}
    Report.write_y_stat(datas, weight_col="w", y_col="y", writer=tmp_path / "y.xlsx")
    ws = openpyxl.load_workbook(tmp_path / "y.xlsx")[g["Target statistics"]]
    header = {c.value: c.column for c in ws[3] if c.value}
    for col in (g["Quantity"], g["Unevent"], g["Event"]):
        # one format per column: the whole counts of t line up with the fractions of s
        assert [ws.cell(row=r, column=header[col]).number_format for r in (4, 5)] == ["#,##0.00"] * 2
    assert ws.cell(row=4, column=header[g["Event rate"]]).number_format == "0.00%"


def test_target_statistics_refuse_values_the_coding_does_not_name(tmp_path, datas):
    datas["modelData"]["train"].loc[5, "y"] = 2
    with pytest.raises(ValueError, match=r"\[2\.0\]"):
        Report.write_y_stat(datas, y_col="y", writer=tmp_path / "y.xlsx")
    assert not (tmp_path / "y.xlsx").exists()


def test_target_statistics_follow_the_target_coding(tmp_path):
    datas = {"modelData": {"s": pd.DataFrame({"flag": ["good", "bad", "bad", "good"]})}}
    Report.write_y_stat(datas, y_col="flag", y_label={"unevent": "good", "event": "bad"}, writer=tmp_path / "y.xlsx")
    ws = openpyxl.load_workbook(tmp_path / "y.xlsx")[g["Target statistics"]]
    (row,) = table_at(ws, g["By data set"])
    assert row[g["Event"]] == 2 and row[g["Event rate"]] == 0.5 and g["Quantity"] not in row
    with pytest.raises(ValueError, match="y_label"):
        Report.write_y_stat(datas, y_col="flag", y_label={"event": 1}, writer=tmp_path / "bad.xlsx")
    assert not (tmp_path / "bad.xlsx").exists()


# --- variable selection -------------------------------------------------------

def test_variable_selection_lists_indicators_kept_flags_and_reasons(tmp_path):
    (tmp_path / "desc.csv").write_text("name,text\nage,Age in years\nincome,Monthly income\n")
    col_indices = {"iv": pd.Series({"age": 0.31, "income": 0.01}),
                   "miss": pd.Series({"age": 0.0, "income": 0.2, "junk": 0.99}),
                   "psi": pd.Series({"age": 0.02, "income": 0.3}),
                   "custom": pd.Series({"age": 1.5})}
    filtered = {"income": "iv < 0.02 [train]\npsi > 0.25 [oot]", "junk": "[fore]miss > 0.95 [train]",
                "late": "Not chosen by the model"}
    used = {"age": "Kept by the user"}
    middle = {"iv": pd.DataFrame({"train": [0.31, 0.01]}, index=["age", "income"]),
              "psi": pd.DataFrame({"test": [0.01, 0.3], "oot": [0.02, 0.1]}, index=["age", "income"]),
              "threshold": 0.02}
    path = tmp_path / "f.xlsx"
    Report.write_feature_select(col_indices, filtered, used, middle, var_describe_file_path=tmp_path / "desc.csv",
                                writer=path)
    book = openpyxl.load_workbook(path)
    assert book.sheetnames == [g["Variable selection"], g["Filter details"]]
    ws = book[g["Variable selection"]]
    # a title, and a note that the pre-filter's figures come from other bins than the main filters'
    assert ws["B2"].value == g["Variable selection title"] and ws["B2"].font.b
    assert ws["B3"].value == g["Pre-filter figures"]
    headers = ["iv (optimal bins, train)", "miss (training set)", "psi (optimal bins, largest of test, oot)"]
    assert [c.value for c in ws[4][1:]] == [g["Vars"], g["Description"], *headers, "custom", g["Kept"],
                                            g["Reason filtered"], g["Reason kept"]]
    rows = [[c.value for c in r[1:]] for r in ws.iter_rows(min_row=5)]
    assert rows == [["age", "Age in years", 0.31, 0, 0.02, 1.5, "Y", None, "Kept by the user"],
                    ["income", "Monthly income", 0.01, 0.2, 0.3, None, None, filtered["income"], None],
                    ["junk", None, None, 0.99, None, None, None, filtered["junk"], None],
                    ["late", None, None, None, None, None, None, filtered["late"], None]]
    assert [ws.cell(row=5, column=c).number_format for c in (4, 5, 6, 7)] == ["0.0000", "0.00%", "0.0000", "0.0000"]
    assert ws["J6"].alignment.wrap_text and ws.row_dimensions[6].height >= 30  # two reasons, two lines
    assert (ws["H5"].alignment.horizontal, ws["H5"].alignment.vertical) == ("center", "top")  # beside its reasons
    details = book[g["Filter details"]]
    assert details["B2"].value == g["Judged iv"]
    assert [details["B3"].value, details["C3"].value, details["B4"].value] == [g["Vars"], "train", "age"]
    assert table_at(details, g["Judged psi"])[1] == {g["Vars"]: "income", "test": 0.3, "oot": 0.1}
    assert table_at(details, g["Filter details"]) == [{g["Item"]: "threshold", g["Value"]: 0.02}]


def test_variable_selection_without_intermediate_data_has_one_sheet(tmp_path):
    Report.write_feature_select({}, {"x": "dropped"}, None, None, writer=tmp_path / "f.xlsx")
    book = openpyxl.load_workbook(tmp_path / "f.xlsx")
    assert book.sheetnames == [g["Variable selection"]]
    assert [c.value for c in book.active[4][1:]] == ["x", None, "dropped", None]


# --- card ----------------------------------------------------------------------

def stats_table(bins, woe):
    n = len(bins)
    return pd.DataFrame({g["Bins"]: bins, g["Quantity"]: [10.0] * n, g["Distribution"]: [round(1 / n, 4)] * n,
                         g["Unevent"]: [8.0] * n, g["Event"]: [2.0] * n, g["Event rate"]: [0.2] * n,
                         "woe": woe, "IV": [0.1] * n}, index=range(1, n + 1))


@pytest.fixture
def card_inputs():
    stats = {"age": stats_table(["[20.0,40.0)", ["[40.0,70.0]", "{-999}"]], [0.3, -0.2]),
             "util": stats_table(["[0.0,0.5)", "[0.5,1.0]", "{None}"], [-0.4, 0.1, 0.5]),
             "unused": stats_table(["[0,1]"], [0.0])}
    card = {v: pd.DataFrame({g["Bins"]: stats[v][g["Bins"]], g["Points"]: pts}, index=stats[v].index)
            for v, pts in (("util", [320.0, 296.0, 284.0]), ("age", [290.0, 305.0]))}
    return card, stats, pd.Series({"const": -1.9, "age": 0.52, "util": 0.81})


def test_card_sheet_shows_scaling_then_points_beside_training_statistics(tmp_path, card_inputs):
    card, stats, std = card_inputs
    path = tmp_path / "c.xlsx"
    Report.write_card(card, 600, 0.05, 20, stats, std, None, path)
    ws = openpyxl.load_workbook(path)[g["Card"]]
    settings = table_at(ws, g["Scaling settings"])
    # a record scores the sum of its variables' points: util 284..320 and age 290..305
    assert [(r[g["Setting"]], r[g["Value"]]) for r in settings] == [
        (g["Base points"], 600), (g["Base event rate"], 0.05), (g["PDO"], 20), (g["Lowest total score"], 574),
        (g["Highest total score"], 625)]
    values = {ws.cell(row=c.row, column=3).value: ws.cell(row=c.row, column=3).number_format
              for c in ws["B"] if c.value in (g["Base event rate"], g["Lowest total score"])}
    assert values == {0.05: "0.00%", 574: "#,##0"}
    # every notation a bin's text uses is explained above the card
    legend = {c.value: ws.cell(row=c.row, column=3).value for c in ws["B"]}
    for notation in ("**", "{None}", "'<a,b>', {None}", "[a,b)"):
        assert legend[notation]
    assert "missing" in legend["{None}"] and "quotes" in legend["'<a,b>', {None}"]
    rows = table_at(ws, g["Points by bin"])
    # card order, not statistics order; only card variables; the bin number a column of its own beside the bin
    assert [(r[g["Vars"]], r[g["SN"]], r[g["Bins"]], r[g["Points"]]) for r in rows] == [
        ("util", 1, "[0.0,0.5)", 320), ("util", 2, "[0.5,1.0]", 296), ("util", 3, "{None}", 284),
        ("age", 1, "[20.0,40.0)", 290), ("age", 2, "[40.0,70.0], {-999}", 305)]
    header = next(c.row for c in ws["B"] if c.value == g["Vars"] and c.row > 3)
    sn = next(c for c in ws[header] if c.value == g["SN"])
    assert ws.cell(row=header, column=sn.column + 1).value == g["Bins"]
    assert ws.cell(row=header + 1, column=sn.column).alignment.horizontal == "center"
    assert [r[g["Standardized coefficient"]] for r in rows] == [0.81] * 3 + [0.52] * 2
    assert [r["woe"] for r in rows] == [-0.4, 0.1, 0.5, 0.3, -0.2]
    assert rows[0][g["Event rate"]] == 0.2 and rows[0][g["Quantity"]] == 10


@pytest.mark.parametrize("spoil, message", [
    (lambda card, stats: card["age"].__setitem__(g["Bins"], ["[20.0,30.0)", "[30.0,70.0]"]), "differ"),
    (lambda card, stats: stats.pop("util"), "no statistics"),
    (lambda card, stats: card.__setitem__("age", card["age"].set_axis([1, 5])), "numbered"),
])
def test_card_that_does_not_match_its_statistics_is_refused(tmp_path, card_inputs, spoil, message):
    card, stats, std = card_inputs
    spoil(card, stats)
    with pytest.raises(ValueError, match=message):
        Report.write_card(card, 600, 0.05, 20, stats, std, None, tmp_path / "c.xlsx")
    assert not (tmp_path / "c.xlsx").exists()


# --- performance ----------------------------------------------------------------

def parse_band(text):
    lo, hi = text[1:-1].split(",")
    return float(lo), float(hi), text.endswith("]")


def direct_bands(labels, s, t, w):
    """Per listed band: weight, events and the KS after it, counted row by row."""
    total_e = sum(wi for ti, wi in zip(t, w) if ti == 1)
    total_u = sum(wi for ti, wi in zip(t, w) if ti == 0)
    out, cum_e, cum_u = [], 0.0, 0.0
    for label in labels:
        lo, hi, closed = parse_band(label)
        inside = [i for i, v in enumerate(s) if lo <= v and (v < hi or (closed and v <= hi))]
        q = sum(w[i] for i in inside)
        e = sum(w[i] for i in inside if t[i] == 1)
        cum_e, cum_u = cum_e + e, cum_u + q - e
        out.append((len(inside), q, e, e / q if q else None, abs(cum_e / total_e - cum_u / total_u)))
    return out


@pytest.fixture
def scored():
    rng = np.random.default_rng(7)
    n = 60
    score = pd.Series(np.round(rng.normal(600, 40, n)), index=range(100, 100 + n))
    y = pd.Series((rng.random(n) < 1 / (1 + np.exp((score - 580) / 20))).astype(int), index=score.index)
    w = pd.Series(rng.choice([1.0, 2.5], n), index=score.index)
    return y, score, w


@pytest.mark.parametrize("cut_by", ["freq", "width"])
@pytest.mark.parametrize("reverse", [False, True])
@pytest.mark.parametrize("weighted", [False, True])
def test_bands_counts_event_rates_and_ks_match_a_direct_count(tmp_path, scored, cut_by, reverse, weighted):
    y, score, w = scored
    w = w if weighted else None
    path = tmp_path / "p.xlsx"
    Report.write_performance({"train(modelData)": (y, score, w)}, None, cut_by, 0.2, None, None, True,
                             score_reverse=reverse, writer=path)
    ws = openpyxl.load_workbook(path)[g["Performance"]]
    rows = table_at(ws, "train(modelData)")
    labels = [r[g["Band"]] for r in rows]
    starts = [parse_band(b)[0] for b in labels]
    assert starts == sorted(starts, reverse=reverse)
    weights = [1.0] * len(score) if w is None else list(w)
    expected = direct_bands(labels, list(score), list(y), weights)
    assert sum(e[0] for e in expected) == len(score)  # the bands cover every row once
    for row, (n, q, e, rate, ks) in zip(rows, expected):
        assert row[g["Rows"]] == n and row[g["Quantity"]] == pytest.approx(q) and row[g["Event"]] == pytest.approx(e)
        assert row[g["Event rate"]] == pytest.approx(rate, abs=1e-4) if rate is not None \
            else row[g["Event rate"]] is None
        assert row[g["KS"]] == pytest.approx(ks, abs=1e-4)
        overall = sum(wi for wi, ti in zip(weights, y) if ti == 1) / sum(weights)
        assert rate is None or row[g["Lift"]] == pytest.approx(rate / overall, abs=1e-3)
    assert rows[-1][g["Cum distribution"]] == 1 and rows[-1][g["Cum event share"]] == 1
    if cut_by == "freq":
        assert len(rows) <= 5
        assert all(0.1 <= r[g["Distribution"]] <= 0.32 for r in rows)
    else:
        assert len(rows) == 5
        widths = {round(parse_band(b)[1] - parse_band(b)[0], 6) for b in labels}
        assert len(widths) == 1

    # the summary's KS is the largest gap over every distinct score, not only band ends
    (summary,) = table_at(ws, g["Summary"])
    order = np.argsort(score.to_numpy(), kind="stable")
    s_sorted, t_sorted, w_sorted = score.to_numpy()[order], y.to_numpy()[order], np.array(weights)[order]
    gaps = [abs(w_sorted[t_sorted == 1][s_sorted[t_sorted == 1] <= v].sum() / w_sorted[t_sorted == 1].sum()
                - w_sorted[t_sorted == 0][s_sorted[t_sorted == 0] <= v].sum() / w_sorted[t_sorted == 0].sum())
            for v in np.unique(s_sorted)]
    assert summary[g["KS"]] == pytest.approx(max(gaps), abs=1e-4)


def test_equal_scores_stay_in_one_band(tmp_path):
    score = pd.Series([1.0] * 8 + [2.0, 3.0])
    y = pd.Series([0, 1] * 5)
    Report.write_performance({"s": (y, score, None)}, None, "freq", 0.25, None, None, False,
                             writer=tmp_path / "p.xlsx")
    rows = table_at(openpyxl.load_workbook(tmp_path / "p.xlsx")[g["Performance"]], "s")
    assert [(r[g["Band"]], r[g["Rows"]]) for r in rows] == [("[1,2)", 8), ("[2,3]", 2)]


def test_data_sets_without_target_are_left_out_and_fine_bands_show_their_head(tmp_path, scored):
    y, score, w = scored
    preds = {"train(modelData)": (y, score, w), "rejects(rejData)": (None, score, None),
             "oot(ootData)": (y.to_numpy(), score.to_numpy(), None),
             "recent(perfData)": (pd.Series(np.nan, index=score.index), score, None)}  # outcomes to come
    path = tmp_path / "p.xlsx"
    Report.write_performance(preds, {"unevent": 0, "event": 1}, "freq", 0.1, 0.02, 4, False, writer=path)
    book = openpyxl.load_workbook(path)
    assert book.sheetnames == [g["Performance"], g["Fine performance"]]
    ws = book[g["Performance"]]
    summary = table_at(ws, g["Summary"])
    assert [r[g["Data set"]] for r in summary] == ["train(modelData)", "oot(ootData)", "recent(perfData)"]
    assert summary[-1][g["Rows"]] == 0 and summary[-1][g["KS"]] is None
    assert all(c.value not in ("rejects(rejData)", "recent(perfData)") for c in ws["B"] if c.font.b)
    assert all(c.value != "rejects(rejData)" for c in ws["B"])
    assert g["Lift"] not in table_at(ws, "train(modelData)")[0]
    fine = book[g["Fine performance"]]
    assert len(table_at(fine, "train(modelData)")) == 4 and len(table_at(fine, "oot(ootData)")) == 4


def test_one_class_data_set_has_no_ks_but_keeps_its_bands(tmp_path, scored):
    _, score, _ = scored
    Report.write_performance({"s": (pd.Series(0, index=score.index), score, None)}, None, "width", 0.5, None,
                             None, True, writer=tmp_path / "p.xlsx")
    ws = openpyxl.load_workbook(tmp_path / "p.xlsx")[g["Performance"]]
    assert table_at(ws, g["Summary"])[0][g["KS"]] is None
    assert [r[g["Event rate"]] for r in table_at(ws, "s")] == [0, 0]


@pytest.mark.parametrize("reverse", [False, True])
def test_summary_gives_auc_gini_and_score_psi_of_every_data_set(tmp_path, scored, reverse):
    from sklearn.metrics import roc_auc_score

    y, score, w = scored
    later = score.iloc[::2] + 15  # a later population that scores higher
    preds = {"train(modelData)": (y, score, w), "oot(ootData)": (y.iloc[::2], later, None),
             "rejects(rejData)": (None, score - 40, None)}
    with_y = {k: v for k, v in preds.items() if v[0] is not None}
    path = tmp_path / "p.xlsx"
    Report.write_performance(with_y, None, "freq", 0.2, None, None, False, score_reverse=reverse, writer=path,
                             preds=preds, psi_base="train(modelData)")
    ws = openpyxl.load_workbook(path)[g["Performance"]]
    train, oot, rejects = table_at(ws, g["Summary"])
    # low points mark risk, unless the scores rise with it
    sign = 1 if reverse else -1
    auc = roc_auc_score(y, sign * score, sample_weight=w)
    assert train[g["AUC"]] == pytest.approx(auc, abs=1e-4) and train[g["Gini"]] == pytest.approx(2 * auc - 1, abs=2e-4)
    assert oot[g["AUC"]] == pytest.approx(roc_auc_score(y.iloc[::2], sign * later), abs=1e-4)
    assert rejects[g["Data set"]] == "rejects(rejData)" and rejects[g["AUC"]] is None and rejects[g["Rows"]] == 60

    psi = g["PSI"] % "train(modelData)"
    assert train[psi] is None
    # the PSI over the training set's own bands, written out by hand
    edges = sorted({parse_band(r[g["Band"]])[0] for r in table_at(ws, "train(modelData)")})[1:]

    def shares(s, weights):
        q = np.bincount(np.searchsorted(edges, s, side="right"), weights=weights, minlength=len(edges) + 1)
        return np.clip(q / q.sum(), 0.001, None)

    base = shares(score.to_numpy(), w.to_numpy())
    for row, s in ((oot, later), (rejects, score - 40)):
        other = shares(s.to_numpy(), np.ones(len(s)))
        assert row[psi] == pytest.approx(((other - base) * np.log(other / base)).sum(), abs=1e-4)
    assert rejects[psi] > oot[psi] > 0.01
    header = {c.value: c.column for c in ws[3] if c.value}
    assert ws.cell(row=4, column=header[g["AUC"]]).number_format == "0.0000"
    with pytest.raises(ValueError, match="psi_base"):
        Report.write_performance(with_y, None, "freq", 0.2, None, None, False, writer=tmp_path / "q.xlsx",
                                 preds=preds, psi_base="test(modelData)")


@pytest.mark.parametrize("y, score, w", [
    # weights that put the exact AUC at 0.674147: Gini 0.3483, where the rounded AUC would give 0.3482
    ([1, 0, 0], [500.0, 510.0, 490.0], [1.0, 674147.0, 325853.0]),
    ([1, 0, 1, 0, 0, 1, 0], [480.0, 520.0, 505.0, 505.0, 530.0, 515.0, 470.0], [2.5, 1.0, 0.3, 1.7, 4.0, 1.0, 0.9]),
])
def test_gini_comes_from_the_exact_auc(tmp_path, y, score, w):
    from sklearn.metrics import roc_auc_score

    path = tmp_path / "p.xlsx"
    Report.write_performance({"s": (pd.Series(y), pd.Series(score), pd.Series(w))}, None, "freq", 0.5, None, None,
                             False, writer=path)
    (row,) = table_at(openpyxl.load_workbook(path)[g["Performance"]], g["Summary"])
    auc = roc_auc_score(y, -np.array(score), sample_weight=w)  # low points mark risk
    assert (row[g["AUC"]], row[g["Gini"]]) == (round(auc, 4), round(2 * auc - 1, 4))


@pytest.mark.parametrize("change, message", [
    ({"score_interval_cut_by": "quantile"}, "score_interval_cut_by"),
    ({"interval": 0}, "interval"),
    ({"interval": 1.5}, "interval"),
    ({"fine_interval": -0.1}, "fine_interval"),
    ({"fine_head": 0}, "fine_head"),
    ({"y_label": {"event": 1, "unevent": 1}}, "y_label"),
    ({"score": [600.0, np.nan, 580.0]}, "missing"),
    ({"score": [600.0, 590.0]}, "rows"),
    ({"weight": [1.0, -1.0, 1.0]}, "negative"),
])
def test_performance_refuses_bad_arguments_and_writes_nothing(tmp_path, change, message):
    args = {"y_label": None, "score_interval_cut_by": "freq", "interval": 0.1, "fine_interval": None,
            "fine_head": None, "show_lift": False}
    entry = {"y": [0, 1, 0], "score": [600.0, 590.0, 580.0], "weight": None}
    for k in list(change):
        if k in entry:
            entry[k] = change.pop(k)
    args.update(change)
    with pytest.raises(ValueError, match=message):
        Report.write_performance({"s": (entry["y"], entry["score"], entry["weight"])}, writer=tmp_path / "p.xlsx",
                                 **args)
    assert not (tmp_path / "p.xlsx").exists()


# --- the stepwise regression -------------------------------------------------------

def without(model, attr):
    return SimpleNamespace(**{k: v for k, v in vars(model).items() if k != attr})


@pytest.fixture(scope="module")
def stepwise_model():
    import statsmodels.api as sm

    rng = np.random.default_rng(5)
    X = sm.add_constant(pd.DataFrame(rng.normal(size=(300, 2)), columns=["a", "b"]))
    y = pd.Series((rng.random(300) < 1 / (1 + np.exp(-(0.3 + 2.0 * X["a"])))).astype(int), name="target")
    res = sm.Logit(y, X).fit(disp=0)
    names = ",".join(c * 40 for c in "xyz")  # 124 characters that wrap into three lines of whole names
    rounds = pd.DataFrame({g["0089"]: ["a", "b"], g["0099"]: ["roc_auc = 0.6741", "roc_auc = 0.7"],
                           g["0102"]: ["a", names]}, index=pd.Index([1, 2], name=g["Round"]))
    coef = pd.DataFrame({"Coef.": res.params.round(4), "Wald P-Values": res.pvalues})
    # statsmodels' model information is text, its p-value rounded to "0.0000" or written 2.3389e-35
    return SimpleNamespace(perf=res.summary2().tables[0], coef=coef, estimator_=res, step_proc=rounds,
                           del_reasons=pd.Series([], dtype=object, name=g["0109"]))


def rows_under(ws, title, column=1):
    """{label: value cell} of the two-column table under the title `title`."""
    row = next(c.row for c in ws["A"] if c.value == title) + 2
    out = {}
    while ws.cell(row=row, column=column).value is not None:
        out[ws.cell(row=row, column=column).value] = ws.cell(row=row, column=column + 1)
        row += 1
    return out


@pytest.mark.parametrize("exact", [True, False])  # from the fitted results, or read from their texts
def test_regression_sheet_shows_figures_as_numbers(tmp_path, stepwise_model, exact):
    res = stepwise_model.estimator_
    model = stepwise_model if exact else without(stepwise_model, "estimator_")
    Report.write_reg(model, filePath=tmp_path / "m.xlsx")
    ws = openpyxl.load_workbook(tmp_path / "m.xlsx")[g["Stepwise regression"]]
    info = rows_under(ws, g["Model performance"])
    assert {k: c.value for k, c in info.items() if c.data_type == "s"} == {
        "Model": "Logit", "Dependent Variable": "target", "Date": info["Date"].value, "Method": "MLE"}
    assert info["Converged"].value is True
    for label, value in (("No. Observations", 300), ("No. Iterations", 7), ("Df Residuals", 297)):
        assert (info[label].value, info[label].number_format) == (value, "#,##0")
    p = info["LLR p-value"]
    assert p.value == pytest.approx(res.llr_pvalue, rel=1e-4) and p.number_format == '[<0.0001]"< 0.0001";0.0000'
    assert info["Pseudo R-squared"].value == pytest.approx(res.prsquared, abs=1e-12 if exact else 5e-4)
    assert info["Log-Likelihood"].number_format == "#,##0.00"

    rounds = next(c.row for c in ws["A"] if c.value == g["Stepwise rounds"]) + 1
    header = {c.value: c.column for c in ws[rounds] if c.value}
    perf = [ws.cell(row=rounds + k, column=header[f"{g['0099']} (roc_auc)"]) for k in (1, 2)]
    assert [(c.value, c.data_type, c.number_format) for c in perf] == [(0.6741, "n", "0.0000"), (0.7, "n", "0.0000")]
    assert ws.row_dimensions[rounds + 2].height >= 45  # the long list of names, three lines


@pytest.mark.parametrize("in_report", [False, True])
def test_no_deletions_say_where_the_removed_variables_are(tmp_path, stepwise_model, in_report):
    path = tmp_path / "r.xlsx"
    with open_workbook(path) as writer:
        if in_report:
            Report.write_feature_select({"iv": pd.Series({"a": 0.3, "c": 0.01})}, {"c": "iv < 0.02 [train]"}, {},
                                        {"iv": pd.DataFrame({"train": [0.3, 0.01]}, index=["a", "c"])}, writer=writer)
        Report.write_reg(stepwise_model, writer=writer)
    ws = openpyxl.load_workbook(path)[g["Stepwise regression"]]
    row = next(c.row for c in ws["A"] if c.value == g["0109"])
    notes = [ws.cell(row=r, column=1).value for r in range(row + 1, row + 4)]
    where = [g["Removed before the regression"] % g["Variable selection"], g["Filter figures"] % g["Filter details"]]
    shown = [n for n in notes if n]
    assert shown == [g["No deletions"]] + (where if in_report else [])
    assert ws.cell(row=row + len(shown) + 3, column=1).value == g["Stepwise rounds"]  # the rounds follow


# --- one workbook -----------------------------------------------------------------

def test_the_writers_share_one_workbook_in_call_order(tmp_path, datas, card_inputs, scored):
    card, stats, std = card_inputs
    y, score, w = scored
    path = tmp_path / "report.xlsx"
    with open_workbook(path) as writer:
        Report.write_y_stat(datas, weight_col="w", writer=writer)
        Report.write_feature_select({"IV": pd.Series({"age": 0.3})}, {}, {"age": "In the model"}, None,
                                    writer=writer)
        Report.write_card(card, 600, 0.05, 20, stats, std, None, writer)
        Report.write_performance({"train(modelData)": (y, score, w)}, None, "freq", 0.1, 0.05, 5, True,
                                 writer=writer)
    assert openpyxl.load_workbook(path).sheetnames == [g["Target statistics"], g["Variable selection"], g["Card"],
                                                       g["Performance"], g["Fine performance"]]


def test_a_writer_needs_a_workbook():
    with pytest.raises(TypeError, match="writer"):
        Report.write_y_stat({"modelData": {}}, writer=None)


@pytest.mark.parametrize("measure, where, title", [
    ("roc_auc", {"measured_on": "test(modelData)", "fitted_on": "train(modelData)"},
     "roc_auc measured on test(modelData)"),
    # an information criterion is of the fit itself, never of the set the other measures are taken on
    ("bic", {"measured_on": "test(modelData)", "fitted_on": "train(modelData)"}, "bic of the fit on train(modelData)"),
    ("aic", {"measured_on": "test(modelData)"}, "aic of the training fit"),
])
def test_rounds_say_what_their_measure_was_taken_on_and_reasons_show_rounded_figures(
        tmp_path, stepwise_model, measure, where, title):
    model = SimpleNamespace(**{**vars(stepwise_model), "measure": measure, "del_reasons": pd.Series(
        {"c": [g["0076"] % (measure, 858.2036468306499, 15006.204891358462),
               g["0079"] % (0.7095123456, 0.7), g["0080"] % 0.05]}, name=g["0109"])})
    Report.write_reg(model, filePath=tmp_path / "m.xlsx", **where)
    ws = openpyxl.load_workbook(tmp_path / "m.xlsx")[g["Stepwise regression"]]
    titles = [c.value for c in ws["A"] if c.font.b and c.font.sz == 12]
    assert titles[-1] == f"{g['Stepwise rounds']} ({title})"
    reasons = rows_under(ws, g["0109"])["c"].value.split("\n")
    assert reasons == [g["0076"] % (measure, "858.20", "15,006.20"), g["0079"] % ("0.7095", 0.7), g["0080"] % 0.05]
