"""Settings are refused where they are given (instruction file, keyword, function argument), not steps later."""

import math
import types

import pandas as pd
import pytest

from test_tessary_flow import settings, write_data_dirs
from velka import Config
from velka import Hestrom
from velka.Bins import OptBin
from velka.Lumivar import LinearReg, LogisticReg
from velka.Tessary import CardFlow, make_card


@pytest.fixture(scope="module")
def data_dirs(tmp_path_factory):
    return write_data_dirs(tmp_path_factory.mktemp("data"), train=300, test=100, oot=100, rej=100)


def write_ini(path, text, encoding="utf-8"):
    path.write_text(text, encoding=encoding)
    return str(path)


# (section, option, value in the file, value as a keyword, what the message must name as valid)
BAD = [
    ("BINS INST", "optBin_prcs", "8", 8, "1, 2 or 3"),
    ("BINS INST", "spec_value", '{"x_spec": ["{{-999}}"]}', {"x_spec": ["{{-999}}"]}, "'{-999}'"),
    ("BINS INST", "default_spec_value", '["-999"]', ["-999"], "special-value sets"),
    ("BINS INST", "default_spec_comb_policy", "Q", "Q", "policy letter"),
    ("BINS INST", "spec_comb_policy", '{"x_spec": {"{-999}": "Q"}}', {"x_spec": {"{-999}": "Q"}}, "policy letter"),
    ("BINS INST", "default_distr_min", "0", 0, "above 0 and at most 1"),
    ("BINS INST", "distr_min", '{"x_sig": 1.5}', {"x_sig": 1.5}, "above 0 and at most 1"),
    ("BINS INST", "default_mono", "up", "up", "'L+'"),
    ("BINS INST", "freqBin_cnt", "0", 0, "at least 1"),
    ("BINS INST", "cust_bins", '{"x_sig": ["[0,5)", "[3,10]"]}', {"x_sig": ["[0,5)", "[3,10]"]}, "overlap"),
    ("BINS INST", "cust_bins", '{"grade": ["<a,b>", "<b,c>"]}', {"grade": ["<a,b>", "<b,c>"]}, "in both"),
    ("MODEL INST", "measure_index", "auc", "auc", "'roc_auc'"),
    ("MODEL INST", "measure_frac", "0", 0, "not 0"),
    ("MODEL INST", "coef_sign", '{"x1": "up"}', {"x1": "up"}, "'+', '-'"),
    ("MODEL INST", "pvalue_max", "-1", -1, "p-value"),
    ("MODEL INST", "fea_cnt", "0", 0, "at least 1"),
    ("MODEL INST", "fea_cnt", "-3", -3, "at least 1"),
    ("CARD INST", "pdo", "0", 0, "other than 0"),
    ("CARD INST", "pdo", "1e999", math.inf, "other than 0"),
    ("CARD INST", "base_points", "-1e999", math.nan, "finite number"),
    # a bool is no count and no number, though Python counts it as both
    ("BINS INST", "freqBin_cnt", "True", True, "expected a whole number, got bool True"),
    ("CARD INST", "base_points", "False", False, "expected a number, got bool False"),
    ("CARD INST", "base_event_rate", "1", 1, "between 0 and 1"),
    ("CATE DATA INST", "default_no_wild_treat", "X", "X", "'H'"),
    ("MODIFY BINS INST", "redo_type", "bogus", "bogus", "'freq', 'opt'"),
    ("MODIFY BINS INST", "redo_type", '["freq", "optimal"]', ["freq", "optimal"], "'freq', 'opt'"),
    ("REJECT INFER INST", "rej_optBin_prcs", "4", 4, "1, 2 or 3"),
    ("REPORT INST", "fine_head", "0", 0, "at least 1"),
    ("FILTER INST", "fore_filters", '{"big_psi": 0.1}', {"big_psi": 0.1},
     "('big_psi' is not a filter); expected a dictionary filter name -> threshold"),
    ("FILTER INST", "filters", '{"small_iv": "0.02"}', {"small_iv": "0.02"}, "the threshold must be a number"),
    ("FILTER INST", "filters", '{"big_psi": {"threshold": 0.1, "filter_data_names": "oot"}}',
     {"big_psi": {"threshold": 0.1, "filter_data_names": "oot"}}, "must be a non-empty list of data-set names"),
    ("FILTER INST", "filter_data_names", '{"modelData": ["train", "test"]}', {"modelData": ["train", "test"]},
     "'modelData' is not a filter: the keys are filter names, not data uses"),
    ("FILTER INST", "filter_data_names", '{"big_psi": "oot"}', {"big_psi": "oot"},
     "entry 'big_psi' is the text 'oot', not a list"),
]


@pytest.mark.parametrize("section, option, text, value, valid", BAD, ids=lambda x: x if isinstance(x, str) else None)
def test_a_bad_setting_is_refused_in_the_file_and_as_a_keyword_naming_what_is_valid(
        data_dirs, tmp_path, section, option, text, value, valid):
    ini = write_ini(tmp_path / "bad.ini", f"[PROJECT INST]\nwork_space = {tmp_path}/ws\n[{section}]\n{option} = {text}\n")
    with pytest.raises(ValueError) as info:
        CardFlow(ini)
    message = str(info.value)
    assert message.startswith(f"instruction file, section [{section}], option {option.lower()!r}: ") and valid in message

    with pytest.raises(ValueError) as info:
        CardFlow(**settings(data_dirs, tmp_path / "ws", **{option: value}))
    message = str(info.value)
    assert message.startswith(f"CardFlow keyword {option} (section [{section}]): ") and valid in message
    assert not (tmp_path / "ws").exists()  # refused before the work space is made


@pytest.mark.parametrize("text, start", [
    ("[Bins Inst]\nfreqBin_cnt = 3\n", "instruction file: section [Bins Inst] is not a section of the readers; "
                                       "did you mean [BINS INST]?"),
    ("[BIN INST]\nfreqBin_cnt = 3\n", "instruction file: section [BIN INST] is not a section of the readers; "
                                      "did you mean [BINS INST]?"),
    ("[ MODEL_INST ]\nfea_cnt = 3\n", "instruction file: section [ MODEL_INST ] is not"),
    ("[MODEL INST]\nmeasure_data_name = test\n", "instruction file, section [MODEL INST]: option 'measure_data_name' "
                                                 "belongs in section [DATA INST]"),
    ("[MODEL INST]\nfea_count = 3\n", "instruction file, section [MODEL INST]: unknown option 'fea_count'; "
                                      "known options are"),
    ("[DATA INST]\ntrain_data_name = train  # my data\n", "instruction file, section [DATA INST], option "
                                                            "'train_data_name': the value holds ' #' or ' ;'"),
    ("[DATA INST]\ny = target ; the event flag\n", "instruction file, section [DATA INST], option 'y': the value"),
    ('[CATE DATA INST]\norder_cate_vars = {"grade": ["a", "b"]}\nunorder_cate_vars = {"grade": None}\n',
     "settings order_cate_vars and unorder_cate_vars (section [CATE DATA INST]) both name ['grade']"),
    ("[CARD]\npdo = 40\n", "instruction file: section [CARD] is not a section of the readers; did you mean "
                           "[CARD INST]?"),
    ("[model]\nfea_cnt = 3\n", "instruction file: section [model] is not a section of the readers; did you mean "
                               "[MODEL INST]?"),
    ("[DATA]\nroot = /data\n", "instruction file: section [DATA] is not a section of the readers; did you mean "
                               "[DATA INST]?"),
    # a setting beside the user's own notes still tells where the section was meant to be
    ("[MODEL INTS]\nfea_cnt = 3\nnote = mine\n", "instruction file: section [MODEL INTS] is not a section of the "
                                                  "readers; did you mean [MODEL INST]?"),
    ("[SCORECARD]\npdo = 40\nbase_points = 500\n", "instruction file: section [SCORECARD] is not a section of the "
                                                    "readers; did you mean [CARD INST]?"),
    ("[DEFAULT]\nfea_cnnt = 3\n", "instruction file, section [DEFAULT]: unknown option 'fea_cnnt'; did you mean "
                                  "'fea_cnt' (section [MODEL INST])?"),
    ("[CARD INST]\npdo = cost$1\n", "instruction file, section [CARD INST], option 'pdo': '$' must be followed by"),
    ("[DATA INST]\ny = ${target}\n", "instruction file, section [DATA INST], option 'y': Bad value substitution"),
    ("[DATA INST]\ntrain_data_name =\n", "instruction file, section [DATA INST], option 'train_data_name': the "
                                         "value is empty"),
])
def test_sections_options_and_comments_of_the_file(tmp_path, text, start):
    ini = write_ini(tmp_path / "bad.ini", f"[PROJECT INST]\nwork_space = {tmp_path}/ws\n{text}")
    with pytest.raises(ValueError) as info:
        CardFlow(ini)
    assert str(info.value).startswith(start)
    if "$" in text:
        assert "$$ writes a dollar sign" in str(info.value)
    assert not (tmp_path / "ws").exists()


def test_helper_and_free_sections_and_a_byte_order_mark_are_read(data_dirs, tmp_path):
    ini = write_ini(tmp_path / "card.ini", f"""[DEFAULT]
name = demo
pdo = 40
[PATHS]
root = {data_dirs}
# a comment on a line of its own
[DATA]
oot = ${{PATHS:root}}/oot
[PROJECT INFO]
author = A. Analyst
created = 2024-05-01
[PROJECT INST]
work_space = {tmp_path}/ws
model_name = ${{name}}
[DATA INST]
model_data_file_path = ${{PATHS:root}}/model
oot_data_file_path = ${{DATA:oot}}
y = target
""", encoding="utf-8-sig")
    flow = CardFlow(ini)
    assert flow.model_data_file_path == f"{data_dirs}/model" and flow.model_name == "demo"
    assert flow.work_space == f"{tmp_path}/ws" and flow.oot_data_file_path == f"{data_dirs}/oot"
    assert flow.pdo == 40  # a setting under [DEFAULT] counts where its section is left out


def test_a_work_space_that_is_a_file_is_refused(data_dirs, tmp_path):
    (tmp_path / "ws").write_text("mine")
    with pytest.raises(ValueError, match="work_space .*existing file"):
        CardFlow(**settings(data_dirs, tmp_path / "ws"))
    assert (tmp_path / "ws").read_text() == "mine"


def contents(directory):
    return {p.name: p.read_bytes() for p in directory.iterdir()}


@pytest.fixture
def earlier_work(tmp_path):
    """A work space holding an earlier run's settings file, which a refused construction must leave alone."""
    work = tmp_path / "ws"
    work.mkdir()
    (work / "0_insts.pkl").write_bytes(b"earlier")
    return work


@pytest.mark.parametrize("extra, words", [
    (dict(no_corez=2), ["CardFlow keyword 'no_corez' is not a setting of any section; did you mean no_cores?"]),
    (dict(cnt_in_group={"g1": 1}), ["setting cnt_in_group (section [MODEL INST]) = {'g1': 1} works only together "
                                    "with setting X_group_format (section [MODEL INST]), which is not set"]),
    (dict(default_cnt_in_group=2), ["default_cnt_in_group", "X_group_format"]),
    (dict(user_del_groups=["g1"]), ["user_del_groups", "X_group_format"]),
    (dict(fine_head=5), ["fine_head (section [REPORT INST]) = 5", "fine_score_interval_cnt"]),
    (dict(y_stat_group_cols=["grade"]), ["settings y_stat_group_cols (section [DATA INST]) and order_cate_vars "
                                         "(section [CATE DATA INST]) both name 'grade': grouping the target "
                                         "statistics by a column takes it out of the features"]),
    (dict(y_stat_group_cols=["x_noise"]), ["and mono (section [BINS INST]) both name 'x_noise'"]),
    (dict(filter_data_names={"big_psi": ["oot"]}), ["filter 'big_psi' is run neither by fore_filters nor by "
                                                   "filters", "['big_miss', 'small_iv']"]),
    (dict(filters={"big_psi": {"threshold": 0.1, "filter_data_names": ["oot"]}},
          filter_data_names={"big_psi": ["test"]}), ["also has 'filter_data_names' in its threshold"]),
    (dict(work_space=""), ["keyword work_space (section [PROJECT INST]): '' is not valid (the path is empty)"]),
])
def test_settings_that_would_be_ignored_are_refused_at_construction(data_dirs, earlier_work, extra, words):
    with pytest.raises(ValueError) as info:
        CardFlow(**{**settings(data_dirs, earlier_work), **extra})
    assert all(w in str(info.value) for w in words), str(info.value)
    assert contents(earlier_work) == {"0_insts.pkl": b"earlier"}


def test_settings_that_work_together_are_accepted(data_dirs, tmp_path):
    flow = CardFlow(**settings(data_dirs, tmp_path / "ws", X_group_format="_g", cnt_in_group={"g1": 1},
                               user_del_groups=["g2"], fine_score_interval_cnt=20, fine_head=5,
                               filter_data_names={"big_miss": ["train", "test"]}))
    assert flow.cnt_in_group == {"g1": 1} and flow.filter_data_names == {"big_miss": ["train", "test"]}


def test_keywords_alone_must_name_what_construction_reads(earlier_work):
    with pytest.raises(ValueError) as info:
        CardFlow(no_cores=1, work_space=str(earlier_work), y="target")
    message = str(info.value)
    assert message.startswith("CardFlow without an instruction file needs the settings no_cores, work_space, y, ")
    assert "missing: sample_weight_col, fit_weight_col, measure_weight_col, y_stat_group_cols, exclude_cols, " \
           "model_data_file_path, performance_data_file_path, psi_data_file_path, oot_data_file_path, " \
           "reject_data_file_path." in message
    assert contents(earlier_work) == {"0_insts.pkl": b"earlier"}


@pytest.mark.parametrize("extra, kwargs, error, start", [
    ({}, dict(start_step="3"), TypeError,
     "start: start_step '3' is not valid; expected a step number: a whole number from 1 to 11"),
    ({}, dict(end_step=math.nan), ValueError, "start: end_step nan is not valid"),
    ({}, dict(load_step=2.5), ValueError, "start: load_step 2.5 is not valid; expected None, -1 or a whole number "
                                          "from 0 to 11"),
    (dict(performance_data_file_path="data/perf"), dict(end_step=1), FileNotFoundError,
     "setting performance_data_file_path (section [DATA INST]): data directory 'data/perf' does not exist"),
    (dict(oot_data_file_path=__file__), dict(end_step=1), NotADirectoryError,
     "setting oot_data_file_path (section [DATA INST]): "),
    (dict(model_data_file_path=None), dict(end_step=1), ValueError,
     "setting model_data_file_path (section [DATA INST]) is not set"),
])
def test_start_refuses_bounds_and_data_directories_before_any_step(data_dirs, tmp_path, extra, kwargs, error, start):
    work = tmp_path / "ws"
    flow = CardFlow(**settings(data_dirs, work, **extra))
    before = contents(work)
    with pytest.raises(error) as info:
        flow.start(**kwargs)
    assert str(info.value).startswith(start), str(info.value)
    assert contents(work) == before and not hasattr(flow, "datas")


def test_a_missing_data_directory_still_lets_earlier_steps_reload(data_dirs, tmp_path):
    CardFlow(**settings(data_dirs, tmp_path / "ws")).start(end_step=1)
    flow = CardFlow(**settings(data_dirs, tmp_path / "ws", oot_data_file_path=str(tmp_path / "moved")))
    flow.start(load_step=1)
    assert list(flow.datas) == ["modelData", "ootData", "rejData"]


# ---------------------------------------------------------------------------
# Names of data sets and columns, checked at step 1 before anything is saved
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("extra, start, names", [
    (dict(train_data_name="nosuch"), "setting train_data_name (section [DATA INST]): 'nosuch' is not a data set",
     ["'train'", "'test'", "named after its file"]),
    (dict(reject_train_data_name="rejects"), "setting reject_train_data_name (section [REJECT INFER INST]): "
                                             "'rejects' is not a data set", ["'rej'"]),
    (dict(measure_data_name="tset"), "setting measure_data_name (section [DATA INST]): 'tset' is not a data set",
     ["did you mean 'test'"]),
    (dict(y="targt"), "setting y (section [DATA INST]): 'targt' is not a column of the training set 'train'",
     ["did you mean 'target'"]),
    (dict(sample_weight_col="nosuch"), "setting sample_weight_col (section [DATA INST]): 'nosuch' is not a column",
     []),
    (dict(fit_weight_col="ww"), "setting fit_weight_col (section [DATA INST]): 'ww' is not a column", []),
    (dict(sample_weight_col="target"), "setting sample_weight_col (section [DATA INST]): 'target' is the target "
                                       "column (setting y)", ["None to weigh every row 1"]),
    (dict(measure_weight_col="target"), "setting measure_weight_col (section [DATA INST]): 'target' is the target",
     []),
    (dict(measure_weight_col="ww", measure_data_name="test"), "setting measure_weight_col (section [DATA INST]): "
                                                              "'ww' is not a column of the data set 'test'", []),
    (dict(y_stat_group_cols=["month"]), "setting y_stat_group_cols (section [DATA INST]): 'month'", []),
    (dict(user_save=["x_sgi"]), "setting user_save (section [FILTER INST]): 'x_sgi' is not a variable",
     ["did you mean 'x_sig'"]),
    (dict(user_set=["id"]), "setting user_set (section [FILTER INST]): 'id' is not a variable", []),
    (dict(mono={"x_nois": "L+"}), "setting mono (section [BINS INST]): 'x_nois' is not a variable", []),
    (dict(cust_bins={"target": ["[0,1]"]}), "setting cust_bins (section [BINS INST]): 'target' is not a variable",
     []),
    (dict(coef_sign={"X_sig": "+"}), "setting coef_sign (section [MODEL INST]): 'X_sig'", []),
    (dict(redo_bins_cols=["age"]), "setting redo_bins_cols (section [MODIFY BINS INST]): 'age'", []),
])
def test_names_that_are_no_data_set_or_column_are_refused_at_step_1(data_dirs, tmp_path, extra, start, names):
    flow = CardFlow(**settings(data_dirs, tmp_path / "ws", **extra))
    with pytest.raises(ValueError) as info:
        flow.start(end_step=1)
    message = str(info.value)
    assert message.startswith(start), message
    assert all(name in message for name in names), message
    assert not (tmp_path / "ws" / "1_datas.pkl").exists()


def test_an_empty_model_directory_is_refused(data_dirs, tmp_path):
    (tmp_path / "empty").mkdir()
    flow = CardFlow(**settings(data_dirs, tmp_path / "ws", model_data_file_path=str(tmp_path / "empty")))
    with pytest.raises(ValueError, match="model data directory .*empty.* holds no data file"):
        flow.start(end_step=1)


@pytest.mark.parametrize("extra, missing", [
    (dict(reject_train_data_name=None), "reject_train_data_name"),
    (dict(reject_train_data_name="rej", reject_data_file_path=None), "reject_data_file_path"),
])
def test_reject_inference_without_its_settings_stops_before_any_step(data_dirs, tmp_path, extra, missing):
    flow = CardFlow(**settings(data_dirs, tmp_path / "ws", **extra))
    with pytest.raises(ValueError, match=f"reject inference \\(step 11\\) needs the setting {missing}"):
        flow.start(end_step=11)
    assert not (tmp_path / "ws" / "1_datas.pkl").exists()


def test_reject_inference_on_its_own_checks_its_data_before_saving_it(data_dirs, tmp_path):
    from velka.Ombrel import CardRej

    with pytest.raises(ValueError, match="setting reject_train_data_name .*'rejects' is not a data set"):
        CardRej(None, {}, **settings(data_dirs, tmp_path / "ws", reject_train_data_name="rejects",
                                     only_base_feas=False))
    assert not list((tmp_path / "ws").glob("rej_*"))


# ---------------------------------------------------------------------------
# The same rules at the entry of the functions users call directly
# ---------------------------------------------------------------------------

def _one_variable():
    X = pd.DataFrame({"x": [float(i % 10) for i in range(100)]})
    return X, pd.Series([i % 2 for i in range(100)])


@pytest.mark.parametrize("call, start", [
    (lambda: OptBin(*_one_variable(), optBin_prcs=8), "OptBin: argument optBin_prcs: 8 is not valid"),
    (lambda: OptBin(*_one_variable(), default_spec_comb_policy="Q"), "OptBin: argument default_spec_comb_policy"),
    (lambda: OptBin(*_one_variable(), default_distr_min=0), "OptBin: argument default_distr_min: 0 is not valid"),
    (lambda: OptBin(*_one_variable(), spec_value={"x": ["{{-999}}"]}), "OptBin: argument spec_value: entry 'x'"),
    (lambda: LogisticReg(pvalue_max=-1), "LogisticReg: argument pvalue_max: -1 is not valid"),
    (lambda: LogisticReg(measure="auc"), "LogisticReg: argument measure: 'auc' is not valid"),
    (lambda: make_card(600, 0.05, 0, types.SimpleNamespace(intercept_=0.0, coef_={}), {}),
     "make_card: argument pdo: 0 is not valid"),
    (lambda: make_card(math.nan, 0.05, 20, types.SimpleNamespace(intercept_=0.0, coef_={}), {}),
     "make_card: argument base_points: nan is not valid"),
])
def test_functions_refuse_the_same_values_at_their_entry(call, start):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value).startswith(start)


ESTIMATORS = {
    "Lumivar.LogisticReg": LogisticReg,
    "Lumivar.LinearReg": LinearReg,
    "Hestrom.LogisticReg": lambda **kw: Hestrom.LogisticReg(*_one_variable(), **kw),
    "Hestrom.LinearReg": lambda **kw: Hestrom.LinearReg(*_one_variable(), **kw),
}


@pytest.mark.parametrize("name, value, valid", [
    ("coef_sign", {"x": "up"}, "entry 'x': 'up' is not valid; expected one of '+', '-'"),
    ("coef_sign", {"x": 1}, "entry 'x': 1 is not valid; expected one of '+', '-'"),
    ("coef_sign", ["x"], "expected a dictionary"),
    ("coef_sign", "+", "expected a dictionary"),
    ("default_coef_sign", "positive", "'positive' is not valid; expected one of '+', '-'"),
])
@pytest.mark.parametrize("estimator", ESTIMATORS)
def test_estimators_refuse_the_signs_the_reader_refuses(estimator, name, value, valid):
    assert valid.split("expected")[-1] in Config.problem(name, value)
    with pytest.raises(ValueError) as info:
        ESTIMATORS[estimator](**{name: value})
    assert str(info.value).startswith(f"{estimator.split('.')[1]}: argument {name}: {valid}")


def test_every_default_passes_its_own_rule():
    for options in Config.OPTIONS.values():
        for name, kind, default in options:
            if name != "work_space":
                assert Config.problem(name, default, kind) is None, name
