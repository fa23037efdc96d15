"""CardFlow steps 7 to 10: filter, model, card, scores and the report workbook."""

import hashlib
import os
import pickle
import shutil
import subprocess
import sys
from pathlib import Path
from types import SimpleNamespace

import numpy as np
import openpyxl
import pandas as pd
import pytest

from velka import Config, Tessary
from velka.Glosso import glosso
from velka.Bins import get_bins_stats
from velka.Tessary import CardFlow, get_X_score, make_card

from test_tessary_flow import make_set, messages, settings as binning_settings, write_data_dirs

Lumivar = pytest.importorskip("velka.Lumivar", reason="the model step needs the stepwise regression")

# The settings of the model and output steps at their instruction-file defaults.
LATER = {name: default for section in ("PROJECT INST", "FILTER INST", "MODEL INST", "CARD INST", "REPORT INST")
         for name, _, default in Config.OPTIONS[section] if name not in ("work_space", "no_cores")}


def settings(data_dirs, work_space, **extra):
    base = {**LATER, "model_name": "demo", "measure_data_name": "test", "fea_cnt": 2,
            "fore_filters": {"small_iv": 0.1, "big_miss": 0.5},
            "filters": {"small_iv": 0.02, "big_psi": 0.25}, "fine_score_interval_cnt": 20, "fine_head": 5}
    base.update(extra)
    return binning_settings(data_dirs, work_space, **base)


@pytest.fixture(scope="module")
def data_dirs(tmp_path_factory):
    return write_data_dirs(tmp_path_factory.mktemp("data"), train=1200, test=600, oot=500)


@pytest.fixture(scope="module")
def ran(data_dirs, tmp_path_factory):
    """Steps 1 to 10 computed once."""
    work = tmp_path_factory.mktemp("work") / "space"
    flow = CardFlow(**settings(data_dirs, work))
    flow.start()
    return flow


def report_path(flow):
    return f"{flow.work_space}/{flow.model_name}_Report.xlsx"


def test_filter_merges_the_prefilter_and_the_model_adds_its_reasons(ran):
    fore = ran.fore_filtered_cols
    assert fore, "the fixture's pre-filter removes the noise"
    for v, reason in fore.items():
        assert ran.filtered_cols[v].split("\n")[0] == reason
        # pre-filtered variables were never judged by the main run: their values come from step 3
        assert ran.col_indices["iv"][v] == ran.fore_col_indices["iv"][v]
    for v in ran.clf.del_reasons.index:
        assert ran.filtered_cols[v].split("\n")[-1] == glosso["2022"]
    assert ran.used_cols == {v: glosso["2023"] for v in ran.clf.in_vars}
    assert not set(ran.clf.in_vars) & set(ran.filtered_cols)


def test_filter_steps_print_what_each_filter_removed(ran, data_dirs, tmp_path, capsys):
    work = tmp_path / "ws"
    shutil.copytree(ran.work_space, work)
    flow = CardFlow(**settings(data_dirs, work))
    capsys.readouterr()
    flow.start(start_step=3, end_step=3)
    flow.start(start_step=7, end_step=7)
    out = capsys.readouterr().out.split(glosso["0021"] % 7)

    def lines(filters, reasons, judged, prefix=""):
        tags = {"small_iv": "iv <", "big_miss": "miss >", "big_psi": "psi >"}
        expected, gone = [], set()
        for name, threshold in filters.items():
            removed = {v for v, r in reasons.items() if any(line.startswith(prefix + tags[name])
                                                            for line in r.split("\n"))}
            gone |= removed
            over = "test, oot" if name == "big_psi" else "train"
            expected.append(f"  {name} ({threshold:g}, over {over}): removed {len(removed)} of {judged}; "
                            f"{judged - len(gone)} left")
        return expected

    variables = len(flow.freqbins_stat["modelData"]["train"])
    step3 = lines(flow.fore_filters, flow.fore_filtered_cols, variables, "[fore]")
    step7 = lines(flow.filters, flow.filtered_cols, variables - len(flow.fore_filtered_cols))
    assert step3[0].startswith("  small_iv (0.1, over train): removed 1 of 5")  # the noise, as the fixture says
    assert [line for line in out[0].splitlines() if line.startswith("  ")] == step3
    assert [line for line in out[1].splitlines() if line.startswith("  ")] == step7


def test_card_and_scores_equal_the_module_functions(ran):
    train_stats = ran.optbins_stat["modelData"]["train"]
    expected = make_card(ran.base_points, ran.base_event_rate, ran.pdo, ran.clf, train_stats)
    assert list(ran.card) == list(ran.clf.coef_.index)
    for v, table in expected.items():
        pd.testing.assert_frame_equal(ran.card[v], table)

    # the training set first, then the data sets in the order of their uses
    assert list(ran.preds) == sorted([f"{name}({use})" for use, sets in ran.datas.items() for name in sets],
                                     key=lambda key: key != "train(modelData)")
    assert "rej(rejData)" in ran.preds
    for key, (y, score, weight) in ran.preds.items():
        name, use = key[:-1].split("(")
        X, y_exp, w_exp, _, _ = ran._get_Xyw(use, name)
        pd.testing.assert_series_equal(score, get_X_score(ran.card, X)[1])
        if name == "rej":
            assert y is None  # no outcome known for the rejected applicants
        else:
            pd.testing.assert_series_equal(y, y_exp)
        pd.testing.assert_series_equal(weight, w_exp)


def test_fresh_object_reloads_all_ten_steps_without_rewriting_the_report(ran, data_dirs, capsys):
    before = os.stat(report_path(ran)).st_mtime_ns
    again = CardFlow(**settings(data_dirs, ran.work_space))
    capsys.readouterr()
    again.start(load_step=10)
    out = messages(capsys.readouterr().out)
    assert out[-4:] == [glosso["0127"] % 7, glosso["0128"] % 8, glosso["0129"] % 9, glosso["0161"] % 10]
    assert os.stat(report_path(ran)).st_mtime_ns == before
    assert again.clf.in_vars == ran.clf.in_vars
    pd.testing.assert_series_equal(again.clf.coef_, ran.clf.coef_)
    # the model's reasons are entered again on reload, on the filter results of the reload
    assert again.filtered_cols == ran.filtered_cols and again.used_cols == ran.used_cols
    assert list(again.card) == list(ran.card)
    for key, (y, score, w) in ran.preds.items():
        pd.testing.assert_series_equal(again.preds[key][1], score)


def test_report_workbook(ran):
    book = openpyxl.load_workbook(report_path(ran), read_only=True)
    sets = sorted([f"{name}({use})" for use, names in ran.datas.items() for name in names],
                  key=lambda key: key != "train(modelData)")
    expected = ["Target statistics", "Suggested monotonicity", "Variable selection", "Filter details", "Card",
                "Performance", "Fine performance", "Stepwise regression", "Correlation coefficient", "VIF"]
    expected += [f"Freq bins {s}" for s in sets] + [f"Optimal bins {s}" for s in sets]
    assert book.sheetnames == expected

    def table(sheet, header_row=2, **kw):
        return pd.read_excel(report_path(ran), sheet_name=sheet, header=header_row - 1, **kw).iloc[:, 1:]

    # card sheet: the points of every bin of every card variable
    points_header = next(r for r, (cell,) in enumerate(book["Card"].iter_rows(min_col=2, max_col=2), 1)
                         if cell.value == "Vars")
    card = table("Card", header_row=points_header)
    for v, points in ran.card.items():
        shown = card.loc[card["Vars"] == v, "Points"].to_numpy()
        np.testing.assert_array_equal(shown, points["Points"].to_numpy())

    # correlations of the model variables on the training WOE values
    corr = table("Correlation coefficient", index_col=1)
    woe = ran.woes["modelData"]["train"][ran.clf.in_vars]
    np.testing.assert_allclose(corr.loc[ran.clf.in_vars, ran.clf.in_vars].to_numpy(dtype=float),
                               woe.corr().round(4).to_numpy())

    # in-model flags on every bins sheet
    for sheet in expected[-8:]:
        bins = table(sheet)
        flagged = bins.groupby("Vars")["In model or not"].agg(lambda s: set(s.fillna("")))
        for v, flags in flagged.items():
            assert flags == ({"Y"} if v in ran.clf.in_vars else {""}), (sheet, v)

    # every data set in the summary: AUC and Gini where a target is known (low points mark risk), and each
    # later data set's score PSI against the training set
    from sklearn.metrics import roc_auc_score

    summary = table("Performance", header_row=3, nrows=len(sets)).set_index("Data set")
    assert list(summary.index) == sets
    psi = glosso["PSI"] % "train(modelData)"
    for key, (y, score, w) in ran.preds.items():
        row = summary.loc[key]
        if y is None:
            assert pd.isna(row["AUC"]) and row[psi] > 0
            continue
        auc = roc_auc_score(y, -score, sample_weight=w)
        assert row["AUC"] == pytest.approx(auc, abs=1e-4) and row["Gini"] == pytest.approx(2 * auc - 1, abs=2e-4)
        assert pd.isna(row[psi]) if key == "train(modelData)" else 0 <= row[psi] < 0.25
    # the data set without a target has no band table
    full = openpyxl.load_workbook(report_path(ran))
    assert "rej(rejData)" not in [c.value for c in full["Performance"]["B"] if c.font.b]

    # a cut sheet name keeps the whole data-set name in its title; every column is headed
    for sheet in expected[-len(sets) * 2:]:
        assert full[sheet]["B1"].value == sheet and full[sheet]["B1"].font.b
    assert [c.value for c in full["VIF"][2][1:]] == ["Vars", "VIF Factor"]
    assert full["VIF"]["C3"].number_format == "0.0000"

    # the regression: p-values that round to nothing read "< 0.0001", the rounds say where they were measured
    reg = full["Stepwise regression"]
    titles = [c.value for c in reg["A"] if c.font.b and c.font.sz == 12]
    assert titles[-1] == f"{glosso['Stepwise rounds']} (roc_auc measured on test(modelData))"
    header_row = next(c.row for c in reg["A"] if c.value == glosso["Coefficients"]) + 1
    headers = {c.value: c.column for c in reg[header_row] if c.value is not None}
    assert "Vars" in headers and None not in [c.value for c in reg[header_row][:len(headers)]]
    p_cell = reg.cell(row=header_row + 1, column=headers["Wald P-Values"])
    assert p_cell.number_format == '[<0.0001]"< 0.0001";0.0000'


def test_monotonicity_display(ran, data_dirs, tmp_path):
    flow = CardFlow(**settings(data_dirs, ran.work_space, mono={"x_sig": "L+"}, default_mono="N"))
    flow.start(load_step=9)
    variables = list(flow.mono_suggests)
    shown = {variables[0]: ("L-", -1), variables[1]: ("Un", -1, 12.5), variables[2]: None}
    flow.mono_suggests.update(shown)
    flow.work_space = str(tmp_path)  # the report and scores go elsewhere; the reloads are done
    flow.start_step = flow.end_step = 10
    flow.do_report()
    table = pd.read_excel(f"{tmp_path}/demo_Report.xlsx", sheet_name="Suggested monotonicity", header=None)
    rows = table.iloc[:, 1:4].dropna(how="all").drop_duplicates().to_numpy().tolist()
    display = {r[0]: (r[1], r[2]) for r in rows if r[0] in flow.mono_suggests}
    user = lambda v: "L+" if v == "x_sig" else glosso["2015"]  # noqa: E731
    assert display[variables[0]] == ("L-", user(variables[0]))
    assert display[variables[1]] == ("Un[12.50]", user(variables[1]))
    assert pd.isna(display[variables[2]][0]) or display[variables[2]][0] == ""
    assert display["x_sig"][1] == "L+"

    # only a true switch makes the sheet; every other sheet stays, in its order
    sheets = openpyxl.load_workbook(f"{tmp_path}/demo_Report.xlsx", read_only=True).sheetnames
    flow.mono_suggest = "True"
    flow.do_report()
    assert openpyxl.load_workbook(f"{tmp_path}/demo_Report.xlsx", read_only=True).sheetnames == \
        [s for s in sheets if s != "Suggested monotonicity"]


@pytest.mark.parametrize("name", ["../outside", "sub/demo", "/tmp/demo", "", ".."])
def test_model_name_with_a_directory_part_is_refused(ran, data_dirs, name):
    flow = CardFlow(**settings(data_dirs, ran.work_space, model_name=name))
    before = sorted(os.listdir(ran.work_space))
    flow.start(load_step=9)
    flow.start_step = flow.end_step = 10
    with pytest.raises(ValueError, match="model_name"):
        flow.do_report()
    assert sorted(os.listdir(ran.work_space)) == before


def test_start_ends_with_step_11_which_runs_only_when_asked(ran, data_dirs, capsys):
    flow = CardFlow(**settings(data_dirs, ran.work_space))
    flow.start(load_step=10)
    out = capsys.readouterr().out
    assert messages(out)[-1] == glosso["0161"] % 10 and "dorvin" not in vars(flow)


# --- the model step against a stand-in regression ---------------------------------------------------------


class FakeModel:
    """Records what the step hands the regression; keeps the columns named in `keep`."""

    calls = []
    keep = ("a", "b")
    returns_none = False

    def __init__(self, **kw):
        self.kw = kw

    def fit(self, X, y, **kw):
        FakeModel.calls.append(dict(X=X, y=y, **kw))
        if FakeModel.returns_none:
            return None
        self.in_vars = [c for c in X.columns if c in FakeModel.keep]
        self.del_reasons = pd.Series({c: ["out"] for c in X.columns if c not in FakeModel.keep}, dtype=object)
        self.coef_ = pd.Series(1.0, index=self.in_vars)
        self.intercept_ = -1.0
        return self


def table_of(seed, n=30, target=True):
    rng = np.random.default_rng(seed)
    t = pd.DataFrame({"target": rng.integers(0, 2, n), "w": 1.0 + rng.random(n), "mw": rng.random(n),
                      "a": rng.normal(size=n), "b": rng.normal(size=n), "c": rng.normal(size=n)},
                     index=np.arange(n) + 100 * seed)
    return t if target else t.drop(columns="target")


@pytest.fixture
def model_flow(tmp_path, monkeypatch, capsys):
    FakeModel.calls = []
    FakeModel.returns_none = False
    monkeypatch.setattr(Lumivar, "LogisticReg", FakeModel)
    flow = CardFlow(**{**LATER, "work_space": str(tmp_path), "no_cores": 1, "model_data_file_path": str(tmp_path),
                       "performance_data_file_path": None, "psi_data_file_path": None, "oot_data_file_path": None,
                       "reject_data_file_path": None,
                       "train_data_name": "train", "measure_data_name": None, "y": "target", "y_label": {"unevent": 0, "event": 1},
                       "sample_weight_col": "w", "fit_weight_col": None, "measure_weight_col": None,
                       "y_stat_group_cols": None, "exclude_cols": None})
    datas = {"modelData": {"train": table_of(1), "test": table_of(2)}, "perfData": {"dup": table_of(3)},
             "ootData": {"dup": table_of(4)}}
    flow.datas = datas
    # WOE tables as the data's features, rows in another order: the step lines them up by label
    flow.woes = {use: {name: t[["a", "b", "c"]].iloc[::-1] for name, t in sets.items()} for use, sets in datas.items()}
    flow.filtered_cols = {"c": "iv < 0.02 [train]"}
    flow.used_cols = {}
    flow.start_step = flow.end_step = 8
    capsys.readouterr()
    return flow


@pytest.mark.parametrize("measure_data_name, weight_col, val_set", [
    (None, None, None),
    (None, "mw", None),
    ("test", None, ("modelData", "test")),
    ("train", "mw", ("modelData", "train")),
    # a name under two data uses: the later use in the order of the data sets wins
    ("dup", "mw", ("ootData", "dup")),
])
def test_validation_set_lookup(model_flow, measure_data_name, weight_col, val_set):
    model_flow.measure_data_name = measure_data_name
    model_flow.measure_weight_col = weight_col
    model_flow.do_model()
    (call,) = FakeModel.calls
    train = model_flow.datas["modelData"]["train"]
    assert list(call["X"].columns) == ["a", "b"]  # the filtered variable is left out
    pd.testing.assert_index_equal(call["X"].index, train.index)
    if val_set is None:
        assert call["X_val"] is None and call["y_val"] is None
        expected_w = None if weight_col is None else train[weight_col]
    else:
        use, name = val_set
        table = model_flow.datas[use][name]
        pd.testing.assert_series_equal(call["y_val"], table["target"])
        pd.testing.assert_frame_equal(call["X_val"], table[["a", "b"]])
        expected_w = None if weight_col is None else table[weight_col]
    if expected_w is None:
        assert call["sample_weight_val"] is None
    else:
        pd.testing.assert_series_equal(call["sample_weight_val"], expected_w)


@pytest.mark.parametrize("measure_data_name", [None, "test"])
def test_rows_without_an_outcome_are_neither_fitted_nor_measured_on(model_flow, measure_data_name):
    for table in model_flow.datas["modelData"].values():
        table["target"] = table["target"].astype(float)
        table.loc[table.index[::4], "target"] = np.nan
    model_flow.measure_data_name, model_flow.measure_weight_col = measure_data_name, "mw"
    model_flow.do_model()
    (call,) = FakeModel.calls
    train, test = (model_flow.datas["modelData"][name].dropna(subset=["target"]) for name in ("train", "test"))
    pd.testing.assert_series_equal(call["y"], train["target"])
    pd.testing.assert_index_equal(call["X"].index, train.index)
    if measure_data_name is None:
        pd.testing.assert_series_equal(call["sample_weight_val"], train["mw"])
    else:
        pd.testing.assert_series_equal(call["y_val"], test["target"])
        pd.testing.assert_index_equal(call["X_val"].index, test.index)


@pytest.mark.parametrize("step, suffix, content, method, result", [
    (8, "_model.pkl", {"in_vars": ["a"]}, "do_model", "clf"),
    # a card of no variable would score every record alike
    (9, "_card.pkl", {}, "do_card", "card"),
])
def test_a_step_file_of_another_shape_is_refused_on_reload(model_flow, step, suffix, content, method, result):
    from velka._files import dump_step_file

    dump_step_file(model_flow.work_space, step, suffix, content)
    model_flow.start_step = model_flow.end_step = step + 0.5
    with pytest.raises(ValueError, match=f"{step}{suffix}"):
        getattr(model_flow, method)()
    assert not hasattr(model_flow, result)


def test_unknown_validation_set_is_refused_before_fitting(model_flow):
    model_flow.measure_data_name = "nowhere"
    with pytest.raises(ValueError, match="nowhere"):
        model_flow.do_model()
    assert FakeModel.calls == [] and not hasattr(model_flow, "clf")
    assert not os.path.exists(f"{model_flow.work_space}/8_model.pkl")


@pytest.mark.parametrize("case, key", [
    ("no model returned", "1181"),
    ("every variable filtered", "1031"),
    ("a model of no variable", "1182"),
])
def test_no_model_is_refused_before_any_file(model_flow, monkeypatch, case, key):
    if case == "no model returned":
        FakeModel.returns_none = True
    elif case == "every variable filtered":
        model_flow.filtered_cols.update(a="x", b="y")
    else:
        monkeypatch.setattr(FakeModel, "keep", ())
    with pytest.raises(ValueError) as err:
        model_flow.do_model()
    assert str(err.value).startswith(glosso[key].split("%")[0])
    assert not hasattr(model_flow, "clf")
    assert not [f for f in os.listdir(model_flow.work_space) if f.startswith("8_")]


@pytest.mark.parametrize("events, weight_col, told", [
    (3, "w", "The training set 'train' holds only 3 events (weighted by column 'w': {weighted}), fewer than 10 "
             "for each of its 3 candidate variables"),
    (3, None, "The training set 'train' holds only 3 events, fewer than 10 for each of its 3 candidate variables"),
    (30, "w", None),  # enough events for three variables: the filters judged them, and said so
])
def test_nothing_to_fit_names_too_few_training_events(model_flow, events, weight_col, told):
    train = table_of(1, n=60).assign(target=lambda t: (np.arange(len(t)) < events).astype(int))
    model_flow.datas["modelData"]["train"] = train
    model_flow.woes["modelData"]["train"] = train[["a", "b", "c"]]
    model_flow.sample_weight_col = weight_col
    model_flow.filtered_cols.update(a="x", b="y")
    with pytest.raises(ValueError) as err:
        model_flow.do_model()
    message = str(err.value)
    assert message.startswith(glosso["1031"] % (60, 0, 3))
    if told is None:
        assert "events" not in message
    else:
        assert told.format(weighted=f"{train['w'].iloc[:events].sum():g}") in message


@pytest.mark.parametrize("few, told", [
    ("events", "'test' (modelData): 5 events and 25 non-events by the weights of column 'mw'"),
    ("non-events", "'test' (modelData): 25 events and 5 non-events by the weights of column 'mw'"),
    (None, None),
])
def test_nothing_to_fit_carries_the_filter_lines_and_the_sets_with_few_events(model_flow, few, told):
    test = model_flow.datas["modelData"]["test"]
    test["target"] = (np.arange(len(test)) < (5 if few == "events" else 25)).astype(int)
    test["mw"] = 1.0
    if few is None:
        model_flow.datas["modelData"]["test"] = test = pd.concat([test] * 3)
    model_flow.measure_data_name, model_flow.measure_weight_col = "test", "mw"
    model_flow.filters = {"small_iv": 0.02, "big_psi": {"threshold": 0.25, "filter_data_names": ["dup"]}}
    model_flow.fore_filters = None
    model_flow.filtered_cols = {"a": "[fore]iv < 0.1 [train]\npsi > 0.25 [dup]", "b": "iv < 0.02 [train]",
                                "c": "iv < 0.02 [train]\n" + glosso["Deleted by the user"]}
    before = {p.name: p.read_bytes() for p in Path(model_flow.work_space).iterdir()}
    with pytest.raises(ValueError) as err:
        model_flow.do_model()
    lines = str(err.value).split("\n")
    assert lines[1:6] == [glosso["1038"].split("\n")[0],
                          "  [fore]small_iv (0.1, at train): removed 1",
                          "  big_psi (0.25, at dup): removed 1",
                          "  small_iv (0.02, at train): removed 2",
                          f"  {glosso['Deleted by the user']}: removed 1"]
    if told is None:
        assert len(lines) == 6
    else:
        assert told in lines[6] and "'train'" not in lines[6] and "'dup'" not in lines[6]
    assert {p.name: p.read_bytes() for p in Path(model_flow.work_space).iterdir()} == before


@pytest.mark.parametrize("user_set, user_save, filtered, used", [
    # "c" was filtered before; the model left out nothing else of "a", "b"
    (None, None, {"c": "iv < 0.02 [train]"}, {"a": "2023", "b": "2023"}),
    ([], None, {"c": "iv < 0.02 [train]"}, {"a": "2023", "b": "2023"}),
    (["a", "b"], None, {"c": "iv < 0.02 [train]"}, {"a": "2023", "b": "2023"}),
    (None, ["a"], {"c": "iv < 0.02 [train]"}, {"a": "kept", "b": "2023"}),
])
def test_model_reasons_on_run_and_reload(model_flow, user_set, user_save, filtered, used):
    FakeModel.keep = ("a", "b")
    model_flow.user_set, model_flow.user_save = user_set, user_save
    if user_save:
        model_flow.used_cols["a"] = "kept"
    model_flow.do_model()
    expected_used = {v: glosso[r] if r == "2023" else r for v, r in used.items()}
    assert model_flow.filtered_cols == filtered and model_flow.used_cols == expected_used

    # a variable the model leaves out gains "2022" after its filter reason, unless the user set the variables
    FakeModel.keep = ("a",)
    model_flow.filtered_cols = {"c": "iv < 0.02 [train]"}
    model_flow.used_cols = {"a": "kept"} if user_save else {}
    model_flow.do_model()
    if user_set:
        assert "b" not in model_flow.filtered_cols
    else:
        assert model_flow.filtered_cols["b"] == glosso["2022"]

    # reload: the stored model's decisions are entered again
    model_flow.filtered_cols = {"c": "iv < 0.02 [train]", "b": "A"}
    model_flow.start_step = model_flow.end_step = 8.5
    model_flow.do_model()
    assert model_flow.clf.in_vars == ["a"]
    assert model_flow.filtered_cols["b"] == ("A" if user_set else "A\n" + glosso["2022"])
    FakeModel.keep = ("a", "b")


# --- the filter step's merge, against a stand-in Filter module ----------------------------------------------


def test_filter_step_merges_and_applies_the_user_functions(model_flow, monkeypatch):
    calls = []
    main = SimpleNamespace(col_indices={"iv": pd.Series({"a": 0.5, "b": 0.01})},
                           filtered_cols={"b": "iv < 0.02 [train]"}, filters_middle_data={"iv": "middle"})
    monkeypatch.setattr(Tessary, "Filters", lambda obj: calls.append("Filters") or main)

    def user(name):
        def record(obj):
            calls.append(name)
            obj.used_cols[name] = "seen"
        return record

    for name in ("user_del", "user_save", "user_set", "user_del_groups", "user_save_groups"):
        monkeypatch.setattr(Tessary, name, user(name))
    flow = model_flow
    flow.fore_filters = {"small_iv": 0.05}
    flow.fore_col_indices = {"iv": pd.Series({"b": 0.9, "c": 0.001})}
    flow.fore_filtered_cols = {"b": "[fore]iv < 0.05 [train]", "c": "[fore]iv < 0.05 [train]"}
    flow.start_step = flow.end_step = 7
    flow.do_filter()
    assert calls == ["Filters", "user_del", "user_save", "user_set", "user_del_groups", "user_save_groups"]
    assert flow.col_indices is main.col_indices
    assert flow.col_indices["iv"].to_dict() == {"a": 0.5, "b": 0.01, "c": 0.001}  # b keeps the main value
    assert flow.filtered_cols == {"b": "[fore]iv < 0.05 [train]\niv < 0.02 [train]",
                                  "c": "[fore]iv < 0.05 [train]"}
    # user_del wrote before the reset; the keep functions after it
    assert list(flow.used_cols) == ["user_save", "user_set", "user_del_groups", "user_save_groups"]

    stored = (flow.col_indices, flow.filtered_cols, flow.filters_middle_data, flow.used_cols)
    flow.col_indices = flow.filtered_cols = None
    flow.start_step = flow.end_step = 7.5
    calls.clear()
    flow.do_filter()
    assert calls == []
    assert flow.filtered_cols == stored[1] and flow.used_cols == stored[3]
    assert flow.col_indices["iv"].equals(stored[0]["iv"])

    # without pre-filters, the results are the filter module's own
    main.col_indices = {"iv": pd.Series({"a": 0.5})}
    main.filtered_cols = {}
    flow.fore_filters = None
    flow.start_step = flow.end_step = 7
    flow.do_filter()
    assert flow.col_indices["iv"].to_dict() == {"a": 0.5} and flow.filtered_cols == {}


KILLED_IN_REPORT = """
import os, pickle, sys
from velka import Tessary
insts = pickle.load(open(os.path.join(sys.argv[1], "0_insts.pkl"), "rb"))
Tessary.write_reg = lambda *args, **kwargs: os._exit(3)  # the process dies half-way through the workbook
Tessary.CardFlow(**insts).start(start_step=10)
"""


def test_a_run_killed_in_the_report_write_resumes_with_the_report(ran, tmp_path):
    work = tmp_path / "ws"
    shutil.copytree(ran.work_space, work, ignore=shutil.ignore_patterns("10_preds.pkl", "*_Report.xlsx"))
    insts = {**ran.insts, "work_space": str(work)}
    CardFlow(**insts)
    killed = subprocess.run([sys.executable, "-c", KILLED_IN_REPORT, str(work)], capture_output=True,
                            cwd=tmp_path)  # not the checkout, whose velka/ has no compiled modules
    assert killed.returncode == 3, killed.stderr.decode()
    # the workbook was still being built in memory: nothing of it reached the work space
    assert not [p.name for p in work.iterdir() if p.name.endswith(".tmp")]
    assert not (work / "demo_Report.xlsx").exists() and not (work / "10_preds.pkl").exists()

    flow = CardFlow(**insts)
    with pytest.raises(FileNotFoundError, match="10_preds.pkl"):  # the scores were never saved: no stale reload
        flow.start(start_step=11)
    flow.start(start_step=10)
    assert openpyxl.load_workbook(work / "demo_Report.xlsx", read_only=True).sheetnames == \
        openpyxl.load_workbook(report_path(ran), read_only=True).sheetnames
    assert (work / "10_preds.pkl").exists()
    assert not [p.name for p in work.iterdir() if p.name.endswith(".tmp")]


def test_reloading_with_unchanged_settings_writes_nothing(ran, tmp_path):
    work = tmp_path / "ws"
    shutil.copytree(ran.work_space, work)
    insts = {**ran.insts, "work_space": str(work)}
    CardFlow(**insts)
    before = {p.name: os.stat(p).st_ino for p in work.iterdir()}
    flow = CardFlow(**insts)
    flow.start(load_step=10)
    assert {p.name: os.stat(p).st_ino for p in work.iterdir()} == before
    assert set(flow.preds) == set(ran.preds)


def tree_digest(root):
    """Every file under `root` by its path relative to it, with its content's hash."""
    return {str(p.relative_to(root)): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted(Path(root).rglob("*")) if p.is_file()}


def _drop_column(sub, name, col):
    def spoil(data, work):
        path = data / sub / f"{name}.csv"
        pd.read_csv(path).drop(columns=col).to_csv(path, index=False)
        return []
    return spoil


def _rename_file(sub, name, new):
    def spoil(data, work):
        (data / sub / f"{name}.csv").rename(data / sub / f"{new}.csv")
        return []
    return spoil


def _truncate(file):
    def spoil(data, work):
        content = (work / file).read_bytes()
        (work / file).write_bytes(content[: len(content) // 2])
        return []
    return spoil


def _edit_card(rename):
    """Takes the card's first variable away, or gives its table another variable's name.

    In a work space without its record (one written before it existed), the card's own check finds it;
    the record would refuse any edited step file before that.
    """
    def spoil(data, work):
        card = pickle.loads((work / "9_card.pkl").read_bytes())
        var = next(iter(card))
        table = card.pop(var)
        if rename:
            card["x_other"] = table
        (work / "9_card.pkl").write_bytes(pickle.dumps(card))
        (work / "velka_record.json").unlink()
        return [repr([var])] + ([repr(["x_other"])] if rename else [])
    return spoil


def held_tables(flow):
    """Which table the object holds as each data set, or None when it holds none."""
    datas = flow.__dict__.get("datas")
    return None if datas is None else {use: {name: id(t) for name, t in sets.items()} for use, sets in datas.items()}


DAT_UPDATE_OOT = ("dat_update", ["ootData"])
DAT_UPDATE_MODEL = ("dat_update", ["modelData"])
CARD_WORDS = ["9_card.pkl", "8_model.pkl", "does not fit the model"]


@pytest.mark.parametrize("spoil, load_step, call, words, reloads", [
    # the new out-of-time file lost a model variable
    (_drop_column("oot", "oot", "x_sig"), 10, DAT_UPDATE_OOT, ["data set 'oot' (ootData) lacks", "'x_sig'"], True),
    # the model data's test set lost one
    (_drop_column("model", "test", "grade"), 10, DAT_UPDATE_MODEL, ["data set 'test' (modelData) lacks", "'grade'"],
     True),
    # the measure set (measure_data_name) is gone from the reloaded model data
    (_rename_file("model", "test", "test_new"), 10, DAT_UPDATE_MODEL, ["measure_data_name", "'test'"], True),
    # a damaged step file is refused, by the work space's record before it is unpickled, before the others
    # are rewritten
    (_truncate("6_woe.pkl"), None, ("redo_bins",), ["6_woe.pkl", "damaged"], False),
    (_truncate("5_optbins.pkl"), None, ("redo_bins",), ["5_optbins.pkl", "damaged"], False),
    (_truncate("2_freqbins.pkl"), None, DAT_UPDATE_OOT, ["2_freqbins.pkl", "damaged"], False),
    (_truncate("6_woe.pkl"), None, DAT_UPDATE_OOT, ["6_woe.pkl", "damaged"], False),
    # a card that does not fit the model: refused on reload, before step 10 scores with it
    (_edit_card(rename=False), None, ("start", 10), CARD_WORDS + ["lacks the model variable(s)"], False),
    (_edit_card(rename=True), None, ("start", 10), CARD_WORDS + ["which the model does not use"], False),
], ids=["oot lost a variable", "test set lost a variable", "measure set gone", "redo_bins, woe truncated",
        "redo_bins, optbins truncated", "dat_update, freqbins truncated", "dat_update, woe truncated",
        "card lacks a variable", "card holds another variable"])
def test_refusals_leave_every_file_of_the_work_space_as_it_was(ran, data_dirs, tmp_path, spoil, load_step, call,
                                                              words, reloads):
    data, work = tmp_path / "data", tmp_path / "ws"
    shutil.copytree(data_dirs, data)
    shutil.copytree(ran.work_space, work)
    insts = {**settings(data, work), "redo_bins_cols": ["x_sig", "grade"], "redo_type": ["freq", "opt"]}
    words = words + spoil(data, work)
    flow = CardFlow(**insts)
    if load_step is not None:
        flow.start(load_step=load_step)
    before = tree_digest(work)
    held = held_tables(flow)
    with pytest.raises(ValueError) as err:
        getattr(flow, call[0])(*call[1:])
    for word in words:
        assert word in str(err.value)
    assert tree_digest(work) == before
    if held is not None:  # and the data sets held stay the very tables they were
        assert held_tables(flow) == held
    assert not list(work.glob("redo_*"))
    if reloads:
        CardFlow(**insts).start(load_step=10)


def _remove(file):
    def spoil(data, work):
        (work / file).unlink()
        return []
    return spoil


def _spoils(*spoils):
    def spoil(data, work):
        return [word for one in spoils for word in one(data, work)]
    return spoil


MODEL_ADVICE = ["variable(s) of the model", "restore the column(s) in the data file", "setting exclude_cols",
                "start(start_step=1)"]
GENERAL_ADVICE = ["every data set holds the training set's variables (list a column that is no variable in setting "
                  "exclude_cols"]
EXCLUDED = ["setting exclude_cols (section [DATA INST]) lists", "start(start_step=1)", "take them out of exclude_cols"]


@pytest.mark.parametrize("spoil, extra, load_step, call, words, absent", [
    # the new out-of-time file lost a variable of the model: the model held, or read from its step file
    (_drop_column("oot", "oot", "grade"), {}, 10, DAT_UPDATE_OOT, ["lacks the column(s) ['grade']"] + MODEL_ADVICE,
     GENERAL_ADVICE),
    (_drop_column("oot", "oot", "grade"), {}, None, DAT_UPDATE_OOT, MODEL_ADVICE, GENERAL_ADVICE),
    (_drop_column("oot", "oot", "grade"), {}, None, ("start",), MODEL_ADVICE, GENERAL_ADVICE),
    # a model variable and another: each gets its own advice
    (_spoils(_drop_column("oot", "oot", "grade"), _drop_column("oot", "oot", "x_noise")), {}, 10, DAT_UPDATE_OOT,
     ["lacks the column(s) ['x_noise', 'grade']", "['grade']: variable(s) of the model",
      "For ['x_noise']: every data set holds"] + MODEL_ADVICE, []),
    # no model variable, or no model to read: excluding it is what works
    (_drop_column("oot", "oot", "x_noise"), {}, 10, DAT_UPDATE_OOT, ["['x_noise']"] + GENERAL_ADVICE,
     ["of the model"]),
    (_spoils(_drop_column("oot", "oot", "grade"), _remove("8_model.pkl")), {}, None, DAT_UPDATE_OOT,
     ["['grade']"] + GENERAL_ADVICE, ["of the model"]),
    # exclude_cols naming a variable of the model, or of the optimal bins, that dat_update keeps
    (lambda data, work: [], {"exclude_cols": ["id", "grade"], "order_cate_vars": {}}, None, DAT_UPDATE_OOT,
     EXCLUDED + ["['grade']: variable(s) of the model"], ["optimal bins (step 5)"]),
    (lambda data, work: [], {"exclude_cols": ["id", "grade", "x_sig"], "order_cate_vars": {}}, 10, DAT_UPDATE_OOT,
     EXCLUDED + ["['grade']: variable(s) of the model", "['x_sig']: variable(s) of the optimal bins (step 5)"], []),
], ids=["oot lost a model variable, model held", "model from its file", "step 1 of a run", "and another variable",
        "lost another variable", "no saved model", "exclude_cols names a model variable, model from its file",
        "and a binned variable, model held"])
def test_a_lost_or_excluded_model_variable_is_named_with_what_works(ran, data_dirs, tmp_path, spoil, extra,
                                                                   load_step, call, words, absent):
    # what the cases rely on: a variable of the model, one only of the optimal bins, one of neither
    assert "grade" in ran.clf.in_vars and "x_sig" in ran.train_optbins and "x_sig" not in ran.clf.in_vars
    assert "x_noise" not in ran.train_optbins
    data, work = tmp_path / "data", tmp_path / "ws"
    shutil.copytree(data_dirs, data)
    shutil.copytree(ran.work_space, work)
    words = words + spoil(data, work)
    flow = CardFlow(**settings(data, work, **extra))
    if load_step is not None:
        flow.start(load_step=load_step)
    before = tree_digest(work)
    with pytest.raises(ValueError) as err:
        getattr(flow, call[0])(*call[1:])
    for word in words:
        assert word in str(err.value)
    for word in absent:
        assert word not in str(err.value)
    assert tree_digest(work) == before


def test_the_advice_for_a_lost_model_variable_works(ran, data_dirs, tmp_path):
    data, work = tmp_path / "data", tmp_path / "ws"
    shutil.copytree(data_dirs, data)
    shutil.copytree(ran.work_space, work)
    _drop_column("oot", "oot", "grade")(data, work)
    with pytest.raises(ValueError, match=r"list them in setting exclude_cols .* start\(start_step=1\)"):
        CardFlow(**settings(data, work)).dat_update(["ootData"])
    insts = settings(data, work, exclude_cols=["id", "grade"], order_cate_vars={})
    flow = CardFlow(**insts)
    flow.start(start_step=1)
    assert "grade" not in flow.clf.in_vars and "grade" not in flow.card
    assert len(flow.preds["oot(ootData)"][1]) == 500
    CardFlow(**insts).dat_update(["ootData"])  # the new model keeps the data sets' updates open


def test_rows_without_an_outcome_count_nowhere_from_binning_to_report(tmp_path):
    """Outcomes not known yet: such rows are scored, but no count, fit or measure of events holds them."""
    root = tmp_path / "data"
    root.mkdir()
    write_data_dirs(root, train=500, test=250, oot=250)
    for path in [*(root / "model").iterdir(), *(root / "oot").iterdir()]:
        table = pd.read_csv(path)
        table.loc[::5, "target"] = np.nan
        table.to_csv(path, index=False)
    flow = CardFlow(**settings(root, tmp_path / "ws"))
    flow.start()

    X, y, w = flow._get_Xyw("modelData", "train")[:3]
    known = y.notna()
    direct = get_bins_stats(X[known], y[known], dict(flow.train_freqbins), w[known])
    for v, table in flow.freqbins_stat["modelData"]["train"].items():
        pd.testing.assert_frame_equal(table, direct[v])
    assert flow.clf.estimator_.nobs == known.sum()

    sets = [f"{name}({use})" for use, names in flow.datas.items() for name in names]
    summary = pd.read_excel(report_path(flow), sheet_name="Performance", header=2, nrows=len(sets))
    summary = summary.iloc[:, 1:].set_index("Data set")
    for key, (y, score, w) in flow.preds.items():
        if y is not None:
            assert summary.loc[key, "Rows"] == y.notna().sum() < len(score) and summary.loc[key, "AUC"] > 0.5
    assert summary.loc["rej(rejData)", glosso["PSI"] % "train(modelData)"] > 0
