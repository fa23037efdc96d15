import copy
import itertools
import math
import pickle
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from velka.Glosso import glosso
from velka.Lumivar import LinearReg, LogisticReg

QUIET = dict(pvalue_max=None, vif_max=None, corr_max=None)


def removal_data(n=3000, seed=5):
    """a is a noisy b + c: it enters first and leaves once b and c are in (measure aic)."""
    rng = np.random.default_rng(seed)
    b, c = rng.normal(size=n), rng.normal(size=n)
    X = pd.DataFrame({"a": b + c + rng.normal(scale=0.3, size=n), "b": b, "c": c})
    y = pd.Series((rng.random(n) < 1 / (1 + np.exp(-(b + c)))).astype(int))
    return X, y


def description(model):
    return model.step_proc[glosso["Description of the round"]].iloc[-1]


def test_stepwise_fit_results(data, capsys):
    X, y = data
    model = LogisticReg()
    assert model.fit(X, y) is model
    assert model.in_vars == ["x1", "x2", "x3"]
    proc = model.step_proc
    assert proc.index.name == glosso["Round"] and list(proc.index) == [1, 2, 3, 4]
    assert list(proc.columns) == [glosso[k] for k in ("0089", "0099", "0102", "Description of the round")]
    assert proc[glosso["0102"]].tolist()[:3] == ["x1", "x1,x2", "x1,x2,x3"]
    assert proc[glosso["0099"]].iloc[2] == "roc_auc = 0.7845"
    assert proc[glosso["Description of the round"]].iloc[0] == glosso["0107"] % (1, 1)
    assert description(model) == glosso["0098"] % 3
    out = capsys.readouterr().out.splitlines()
    assert out[:4] == [glosso["0088"] % (1, "x1"), glosso["0100"] % (1, "roc_auc = 0.7134"),
                       glosso["0101"] % (1, ["x1"]), glosso["0107"] % (1, 1)]
    assert out[-1] == glosso["0097"] % (4, 3)

    assert model.del_reasons.name == glosso["0109"] and list(model.del_reasons.index) == ["x1_twin", "n1", "n2"]
    twin = model.del_reasons["x1_twin"]
    assert twin[0] == glosso["0080"] % 0.05 and twin[1].startswith(glosso["0078"].split("%")[0])
    assert twin[2] == glosso["0079"] % (0.9695, 0.7)
    assert model.del_reasons["n1"][0] == glosso["0077"] % ("roc_auc", 0.7845, 0.7845)  # equal is no gain

    params = model.estimator_.params
    assert model.intercept_ == params["const"] and model.coef_.equals(params.iloc[1:])
    assert list(model.coef.index) == ["const", "x1", "x2", "x3"]
    assert {"Wald", "Wald P-Values", "Standardized Coefficients"} <= set(model.coef.columns)
    assert "t P-Values" not in model.coef.columns
    assert (model.coef.round(4) == model.coef).all().all()
    sd = X[model.in_vars].std(ddof=0)
    np.testing.assert_allclose(model.coef["Standardized Coefficients"].iloc[1:],
                               (model.coef_ * sd).round(4), atol=2e-4)
    assert model.perf.equals(model.estimator_.summary2().tables[0])


def test_linear_fit_reports_t_p_values(data):
    X, y = data
    model = LinearReg(fea_cnt=2).fit(X, X["x1"] * 2 + X["x2"] + 0.01 * np.arange(len(X)) % 1)
    assert model.in_vars == ["x1", "x2"] and "t P-Values" in model.coef.columns and "t" in model.coef.columns


@pytest.mark.parametrize("settings, columns, printed, recorded, rows", [
    (dict(fea_cnt=0), None, "0084", "0085", 1),
    (dict(fea_cnt=2, user_save_cols=["x2", "x3"]), None, "0084", "0085", 1),
    (dict(user_save_cols=["x1", "x2"]), ["x1", "x2"], "0086", "0087", 1),
    (dict(pvalue_max=1e-300), None, "0092", "0093", 1),
    (dict(), None, "0097", "0098", 4),
    (dict(fea_cnt=2), None, "0103", "0104", 2),
    (dict(QUIET), ["x1", "x2"], "0105", "0106", 2),
])
def test_stop_rules(data, capsys, settings, columns, printed, recorded, rows):
    X, y = data
    X = X if columns is None else X[columns]
    model = LogisticReg(**settings).fit(X, y)
    n = len(model.in_vars)
    assert len(model.step_proc) == rows and description(model) == glosso[recorded] % n
    lines = capsys.readouterr().out.splitlines()
    if printed == "0092":  # an empty model says why: every variable was refused (none is singular here)
        assert lines.pop() == glosso["1180"] % (6, 0, 6)
    assert lines[-1] == glosso[printed] % (rows, n)
    assert list(model.del_reasons.index) == [c for c in X.columns if c not in model.in_vars]
    if n == 0:
        assert model.coef_.empty and list(model.estimator_.params.index) == ["const"]


def test_a_round_that_adds_and_removes(capsys):
    X, y = removal_data()
    model = LogisticReg(measure="aic", **QUIET).fit(X, y)
    assert model.in_vars == ["c", "b"]
    proc = model.step_proc
    assert list(proc.columns)[-1] == glosso["0091"]  # first seen in a later round
    assert proc.loc[3, glosso["0089"]] == "b" and proc.loc[3, glosso["0091"]] == "a"
    assert proc[glosso["0091"]].isna().tolist() == [True, True, False, True]
    # the criterion itself is shown: the negated performance
    assert proc.loc[3, glosso["0099"]] == f"aic = {model.estimator_.aic}"
    assert glosso["0094"] % (3, "a") in capsys.readouterr().out


def test_forced_variables_keep_their_own_defects_out_of_the_checks(data):
    X, y = data
    alone = LogisticReg._fit(X[["n1", "x1"]], y).params["n1"]
    wrong = "-" if alone > 0 else "+"
    model = LogisticReg(user_save_cols=["n1", "x1"], coef_sign={"n1": wrong}).fit(X, y)
    assert model.given_large_pvalue_cols == ["n1"] and model.coef_incorret_cols == ["n1"]
    assert model.in_vars == ["n1", "x1", "x2", "x3"]
    assert model.user_save_cols == ["n1", "x1"]  # the setting itself never grows
    collinear = LogisticReg(user_save_cols=["x1", "x1_twin"], pvalue_max=None).fit(X, y)
    assert collinear.given_large_vif_cols == ["x1", "x1_twin"] and collinear.given_large_pvalue_cols == []
    assert collinear.in_vars[:4] == ["x1", "x1_twin", "x2", "x3"]
    none = LogisticReg().fit(X, y)
    assert LogisticReg(user_save_cols=None).fit(X, y).in_vars == none.in_vars  # None forces nothing
    assert none.given_large_vif_cols == none.given_large_pvalue_cols == none.coef_incorret_cols == []


def test_forced_group_members_raise_their_limit_on_a_copy(data):
    X, y = data
    X = X.rename(columns=lambda c: f"{c}_g1" if c in ("x1", "x2", "n1") else f"{c}_g2")
    limits = {"g1": 1}
    model = LogisticReg(user_save_cols=["x1_g1", "x2_g1"], X_group_format="_g", cnt_in_group=limits,
                        default_cnt_in_group=1, **QUIET)
    model.fit(X, y)
    assert model.cnt_in_group == {"g1": 2, "g2": 1} and limits == {"g1": 1}
    assert sum(c.endswith("_g1") for c in model.in_vars) == 2
    assert sum(c.endswith("_g2") for c in model.in_vars) == 1
    assert glosso["0154"] in model.del_reasons["n1_g1"]


def test_fit_leaves_the_given_and_default_dictionaries_alone(data):
    X, y = data
    signs = {"x1": "+"}
    LogisticReg(coef_sign=signs, default_coef_sign="+").fit(X, y)
    first = LogisticReg(default_coef_sign="-")
    first.fit(X, y)
    assert signs == {"x1": "+"} and LogisticReg().coef_sign == {}


def test_fixed_variable_set(data, capsys):
    X, y = data
    fixed = ["x3", "n1"]
    model = LogisticReg(user_set_cols=fixed, pvalue_max=1e-9).fit(X, y)
    assert model.in_vars is fixed and list(model.coef_.index) == fixed
    assert list(model.step_proc.columns) == [glosso["Description of the round"]]
    assert model.step_proc.index.tolist() == [1] and description(model) == glosso["0082"]
    assert model.del_reasons.to_dict() == {c: [glosso["0108"]] for c in ["x1", "x2", "x1_twin", "n2"]}
    assert capsys.readouterr().out == ""
    everything = LogisticReg(user_set_cols=list(X.columns)).fit(X, y)
    assert everything.del_reasons.empty


def test_left_out_variable_that_passes_everything_gets_one_reason(data):
    X, y = data
    model = LogisticReg(fea_cnt=1).fit(X, y)
    assert model.del_reasons["x2"] == [glosso["0140"]]


def test_criterion_reasons_show_both_criteria(data):
    X, y = data
    model = LogisticReg(measure="aic", pvalue_max=None).fit(X, y)
    worse = model.del_reasons["n1"][0]
    assert worse.startswith(glosso["0076"].split("%")[0]) and f"{model.estimator_.aic}" in worse


@pytest.mark.parametrize("X", [pd.DataFrame(), pd.DataFrame({"x1": []}), pd.DataFrame(index=range(3))])
def test_empty_table_is_refused(X, capsys):
    model = LogisticReg(user_set_cols=["x1"])
    with pytest.raises(ValueError) as err:
        model.fit(X, pd.Series(0, index=X.index))
    assert str(err.value) == glosso["1178"] % X.shape
    assert capsys.readouterr().out == ""
    assert not hasattr(model, "in_vars") and not hasattr(model, "estimator_")


def test_failing_candidate_carries_both_notes(data):
    X, y = data
    X = X.assign(bad=np.where(np.arange(len(X)) % 7 == 0, np.nan, 1.0))[["bad", *X.columns]]
    with pytest.raises(Exception) as err:
        LogisticReg(**QUIET).fit(X, y)
    assert err.value.__notes__ == [glosso["1111"] % (["bad"],), glosso["1074"] % (["bad"], "bad")]


def test_target_is_recoded_by_its_labels(data):
    X, y = data
    plain = LogisticReg(fea_cnt=2).fit(X, y)
    words = LogisticReg(y_label={"unevent": "good", "event": "bad"}, fea_cnt=2)
    words.fit(X, y.map({0: "good", 1: "bad"}))
    assert words.in_vars == plain.in_vars
    np.testing.assert_allclose(words.coef_, plain.coef_)
    flipped = LogisticReg(y_label={"unevent": 1, "event": 0}, user_set_cols=["x1"]).fit(X, y)
    assert flipped.coef_["x1"] == pytest.approx(-LogisticReg(user_set_cols=["x1"]).fit(X, y).coef_["x1"])
    with pytest.raises(ValueError, match="'unknown'"):
        words.fit(X, y.map({0: "good", 1: "bad"}).where(y.index != 5, "unknown"))


def test_targets_and_weights_line_up_with_the_rows(data):
    X, y = data
    by_label = LogisticReg(fea_cnt=2).fit(X, y.iloc[::-1], sample_weight=pd.Series(1.0, index=X.index[::-1]))
    by_position = LogisticReg(fea_cnt=2).fit(X, y.to_numpy(), sample_weight=np.ones(len(X)))
    assert by_label.step_proc.equals(by_position.step_proc)
    np.testing.assert_allclose(by_label.coef_, by_position.coef_)
    with pytest.raises(ValueError, match="y_val"):
        LogisticReg().fit(X, y, X_val=X)
    with pytest.raises(ValueError, match="no value for the rows"):
        LogisticReg().fit(X, y.iloc[1:])


def test_validation_rows_of_their_own_get_unit_weights(data):
    X, y = data
    w = pd.Series(np.where(np.arange(len(X)) % 2, 50.0, 0.01), index=X.index)
    X_val, y_val = X.iloc[700:].reset_index(drop=True), y.iloc[700:].reset_index(drop=True)
    kw = dict(sample_weight=w, X_val=X_val, y_val=y_val)
    implicit = LogisticReg(fea_cnt=2).fit(X, y, **kw)
    ones = LogisticReg(fea_cnt=2).fit(X, y, sample_weight_val=pd.Series(1.0, index=X_val.index), **kw)
    assert implicit.step_proc.equals(ones.step_proc)


def selects_alike(cls, settings, X, y, capsys, **kw):
    """Fits on the default path and on the plain one (the table methods): both print, choose, record
    and explain the same. Returns both."""
    default, plain = cls(**settings), cls(**settings)
    plain._fast = False
    default.fit(X, y, **kw)
    printed = capsys.readouterr().out
    plain.fit(X, y, **kw)
    assert capsys.readouterr().out == printed
    assert default.in_vars == plain.in_vars
    assert default.step_proc.equals(plain.step_proc)
    assert default.del_reasons.to_dict() == plain.del_reasons.to_dict()
    return default, plain


CONFIGS = {
    "defaults": (dict(), None),
    "aic with removal": (dict(measure="aic", **QUIET), "removal"),
    "forced, signs, groups": (dict(user_save_cols=["n1"], coef_sign={"x2": "-"}, default_coef_sign="+",
                                   X_group_format="g_", default_cnt_in_group=1, measure="ks"), "groups"),
    "weighted, share of rows": (dict(measure_frac=0.6), "weights"),
}


@pytest.mark.parametrize("name", CONFIGS)
def test_design_path_gives_the_table_path_results(data, name, capsys):
    settings, kind = CONFIGS[name]
    X, y = removal_data() if kind == "removal" else data
    args = {}
    if kind == "groups":
        X = X.rename(columns=lambda c: f"g{c[-1]}_{c}")
        settings = {**settings, "user_save_cols": ["g1_n1"]}
    if kind == "weights":
        args["sample_weight"] = pd.Series(1 + np.arange(len(X)) % 4, index=X.index, dtype=float)
    fast, plain = selects_alike(LogisticReg, settings, X, y, capsys, **args)
    assert fast.coef.equals(plain.coef)


def test_fitted_model_survives_pickle_in_a_fresh_process_and_deepcopy(data, tmp_path):
    X, y = data
    model = LogisticReg(fea_cnt=2).fit(X, y)
    expected = model.predict_proba(X)
    (tmp_path / "m.pkl").write_bytes(pickle.dumps(model))
    X.to_pickle(tmp_path / "X.pkl")
    code = (
        "import pickle, numpy as np, pandas as pd\n"
        f"m = pickle.loads(open({str(tmp_path / 'm.pkl')!r}, 'rb').read())\n"
        f"np.save({str(tmp_path / 'p.npy')!r}, m.predict_proba(pd.read_pickle({str(tmp_path / 'X.pkl')!r})))\n"
        "print(type(m).__name__, m.in_vars)\n")
    # run outside the source tree, so the installed package is the one imported
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         cwd=tmp_path).stdout
    assert out.strip() == "LogisticReg ['x1', 'x2']"
    np.testing.assert_array_equal(np.load(tmp_path / "p.npy"), expected)
    twin = copy.deepcopy(model)
    assert type(twin) is LogisticReg and twin.in_vars == model.in_vars and twin.in_vars is not model.in_vars
    np.testing.assert_array_equal(twin.predict_proba(X), expected)


def test_linear_design_path_gives_the_table_path_results(data, capsys):
    X, _ = data
    rng = np.random.default_rng(0)
    target = X["x1"] - 0.5 * X["x3"] + 0.2 * X["n1"] + rng.normal(size=len(X))
    weights = pd.Series(rng.uniform(0.5, 2, len(X)), index=X.index)
    fast, _ = selects_alike(LinearReg, {}, X, target, capsys, sample_weight=weights)
    assert fast.in_vars[:2] == ["x1", "x3"]
    assert type(fast.estimator_.model).__name__ == "WLS"


def woe_like(n=4000, seed=11):
    """Eight WOE-like columns of 3 to 6 values each: rows repeat, so predictions tie."""
    rng = np.random.default_rng(seed)
    z = rng.normal(size=(n, 8))
    z[:, 5] += 0.8 * z[:, 0]
    X = pd.DataFrame({f"x{j}": np.round(np.digitize(z[:, j], np.linspace(-1.5, 1.5, 2 + j % 4)) * 0.37 - 0.6, 2)
                      for j in range(8)})
    logit = -1.2 + X @ np.array([0.9, 0.7, 0.5, 0.0, 0.4, 0.3, 0.0, 0.2])
    y = pd.Series((rng.random(n) < 1 / (1 + np.exp(-logit))).astype(int))
    return X, y, pd.Series(rng.integers(1, 5, n).astype(float))


@pytest.mark.parametrize("measure, measure_frac", [(m, f) for m in ("roc_auc", "ks") for f in (1, 0.5, -0.3)]
                         + [("aic", 1), ("bic", 1)])
@pytest.mark.parametrize("weighted", [False, True])
def test_default_path_selects_as_the_plain_path_on_tied_predictions(measure, measure_frac, weighted, capsys):
    X, y, w = woe_like()
    settings = dict(measure=measure, measure_frac=measure_frac, pvalue_max=0.5, corr_max=0.9)
    weights = dict(sample_weight=w) if weighted else {}
    default, _ = selects_alike(LogisticReg, settings, X, y, capsys, **weights)
    assert len(default.in_vars) >= 3


def woe_linear(n=4000, seed=5):
    """The WOE-like columns with a continuous target."""
    X, _, w = woe_like(n, seed)
    rng = np.random.default_rng(seed)
    y = pd.Series(X.to_numpy() @ np.array([1.0, 0.8, 0.5, 0.0, 0.4, 0.3, 0.0, 0.2]) + 2 * rng.normal(size=n))
    return X, y, w


@pytest.mark.parametrize("measure, measure_frac, rows", [("r2", f, "train") for f in (1, 0.5, -0.3)]
                         + [("r2", 1, "validation"), ("aic", 1, "train"), ("bic", 1, "train"),
                            ("r2", 1, "one-bin column")])
@pytest.mark.parametrize("weighted", [False, True])
def test_linear_default_path_selects_as_the_plain_path(measure, measure_frac, rows, weighted, capsys):
    X, y, w = woe_linear()
    if rows == "one-bin column":  # a singular design, on which least squares still give numbers
        X = X.assign(one_bin=0.0)
    kw = dict(sample_weight=w) if weighted else {}
    if rows == "validation":
        fit, val = slice(0, 3000), slice(3000, None)
        kw = dict(X_val=X[val], y_val=y[val], **({"sample_weight": w[fit], "sample_weight_val": w[val]}
                                                  if weighted else {}))
        X, y = X[fit], y[fit]
    settings = dict(measure=measure, measure_frac=measure_frac, pvalue_max=0.5, corr_max=0.9)
    default, _ = selects_alike(LinearReg, settings, X, y, capsys, **kw)
    assert len(default.in_vars) >= 2


@pytest.mark.parametrize("fast", [True, False], ids=["default", "plain"])
def test_a_one_bin_variable_stays_out_with_its_reason(data, fast, capsys):
    # The WOE of a variable of one bin is 0 on every row: beside the constant the design is singular.
    X, y = data
    X = X.assign(one_bin=0.0)
    model = LogisticReg(measure="aic")
    model._fast = fast
    model.fit(X, y)
    assert "one_bin" not in model.in_vars and model.in_vars
    assert model.del_reasons["one_bin"] == [glosso["0155"]]
    assert model._del_one_reasons(0.0, "one_bin", model.in_vars, X, y, None, {}, X, y, None, {}) == [glosso["0155"]]


# Least squares with weights of 0 find a likelihood of -inf, and say so.
@pytest.mark.filterwarnings("ignore:divide by zero encountered in log:RuntimeWarning")
@pytest.mark.parametrize("first", [False, True], ids=["last", "first"])
@pytest.mark.parametrize("weights", ["no weights", "weights of 1", "fractional weights", "some 0"])
@pytest.mark.parametrize("cls", [LogisticReg, LinearReg])
def test_a_singular_candidate_stays_out_alike_on_both_paths(data, with_singular, cls, weights, first, capsys):
    # Least squares, and the weighted logistic fit, give numbers for a singular design: the rule may not rest on them.
    X, y = data
    X, parts, w = with_singular(X, ["x1", "x2", "x3"], weights, pd.Series(np.linspace(0.2, 1.7, len(X))), first)
    if cls is LinearReg:
        y = X["x1"] - 0.5 * X["x2"] + 0.4 * X["x3"] + np.random.default_rng(1).normal(size=len(X))
    # No check but the rank test keeps a column out: every column the kind is made of can enter.
    default, _ = selects_alike(cls, QUIET, X, y, capsys, sample_weight=w)
    # Of a column and those it is made of, the one left outside the model cannot enter beside the others.
    left_out = [c for c in ["bad", *parts] if c not in default.in_vars]
    assert len(left_out) == 1 and default.del_reasons[left_out[0]] == [glosso["0155"]]


@pytest.mark.parametrize("weights", ["no weights", "fractional weights", "some 0"])
def test_a_singular_fixed_set_is_refused_in_every_column_order(many_rows, with_singular, weights):
    X, y = many_rows
    X, parts, w = with_singular(X, ["x1", "x2", "x3"], weights, pd.Series(np.linspace(0.2, 1.7, len(X))))
    for order in itertools.permutations(["bad", *parts]):
        # The last column of the order is the first that is a combination of those before it.
        with pytest.raises(ValueError, match=rf"^user_set_cols \[.*\]: column '{order[-1]}' is 0 on every row"):
            LogisticReg(user_set_cols=list(order)).fit(X, y, sample_weight=w)


@pytest.mark.filterwarnings("ignore::statsmodels.tools.sm_exceptions.ConvergenceWarning")
def test_a_column_far_from_0_with_a_small_spread_is_fitted_alike_on_both_paths(data, capsys):
    # Beside the constant X'WX keeps 1e-14 of such a column's diagonal: the native fit finds no estimate, and the
    # candidate goes to the library's fit as on the plain path, rather than being left out as singular.
    X, y = data
    default, _ = selects_alike(LogisticReg, QUIET, X.assign(x2=X["x2"] + 1e7), y, capsys)
    # Whether the library's fit then converges well enough for x2 to win its round depends on its version.
    assert "x2" in default.in_vars or default.del_reasons["x2"] != [glosso["0155"]]


def test_a_linear_fit_far_from_0_is_the_librarys_on_both_paths(data, capsys):
    # Beside the constant, a column at 1e7 keeps 1e-14 of its diagonal: judged by that share, the native least
    # squares find no estimate and leave the candidate to the library, whose figures the plain path prints too.
    X, _ = data
    y = X["x1"] - 0.5 * X["x2"] + 0.4 * X["x3"] + np.random.default_rng(1).normal(size=len(X))
    default, _ = selects_alike(LinearReg, dict(QUIET, measure="aic"), X.assign(x2=X["x2"] + 1e7), y, capsys)
    assert "x2" in default.in_vars


def singular_groups(X):
    """X with a negated copy of x2 and a combination of x1, x3 and the constant; the groups they make."""
    X = X.assign(twin=-X["x2"], lin=X["x1"] + X["x3"] + 0.7)
    return X, (["x2", "twin"], ["lin", "x1", "x3"])


@pytest.mark.parametrize("column", ["x2", "twin", "lin"])
@pytest.mark.parametrize("change", ["times 1e-9", "times 1e9", "plus 1e5"])
@pytest.mark.parametrize("fast", [True, False], ids=["default", "plain"])
def test_a_rescaled_or_shifted_candidate_changes_no_choice_and_no_reason(data, column, change, fast, capsys):
    # The rank test judges shares of a column's own spread about its mean, whatever its units and offset.
    X, _ = data
    X, groups = singular_groups(X)
    y = X["x1"] - 0.5 * X["x2"] + 0.4 * X["x3"] + np.random.default_rng(1).normal(size=len(X))
    factor, shift = {"times 1e-9": (1e-9, 0.0), "times 1e9": (1e9, 0.0), "plus 1e5": (1.0, 1e5)}[change]
    fitted = []
    for table in (X, X.assign(**{column: X[column] * factor + shift})):
        model = LinearReg(**QUIET)
        model._fast = fast
        fitted.append(model.fit(table, y))
    capsys.readouterr()
    assert fitted[1].in_vars == fitted[0].in_vars
    assert fitted[1].del_reasons.to_dict() == fitted[0].del_reasons.to_dict()
    for group in groups:
        left_out = [c for c in group if c not in fitted[0].in_vars]
        assert len(left_out) == 1 and fitted[0].del_reasons[left_out[0]] == [glosso["0155"]]


def test_a_fit_that_ends_with_no_variable_says_why_on_both_paths(capsys):
    # Noise and a one-bin column: the variable of round 1 leaves again, as the empty model scores better on the
    # validation rows; the one-bin column may never enter, nor break the standardized refit.
    rng = np.random.default_rng(4)
    X = pd.DataFrame({f"n{j}": np.round(rng.normal(size=600), 1) for j in range(3)}).assign(one_bin=0.0)
    y = pd.Series((rng.random(600) < 0.3).astype(int))
    w = pd.Series(rng.uniform(0.5, 2, 600))
    fit, val = slice(0, 400), slice(400, None)
    default, plain = selects_alike(LogisticReg, dict(pvalue_max=None), X[fit], y[fit], capsys, sample_weight=w[fit],
                                   X_val=X[val], y_val=y[val], sample_weight_val=w[val])
    assert default.in_vars == [] and list(default.coef.index) == ["const"]
    assert default.del_reasons["one_bin"] == [glosso["0155"]]
    default.fit(X[fit], y[fit], sample_weight=w[fit], X_val=X[val], y_val=y[val], sample_weight_val=w[val])
    assert capsys.readouterr().out.splitlines()[-1] == glosso["1180"] % (4, 1, 3)


@pytest.mark.parametrize("setting", ["user_save_cols", "user_set_cols"])
@pytest.mark.parametrize("weighted", [False, True])
def test_a_singular_forced_or_fixed_set_is_refused(data, setting, weighted):
    X, y = data
    X = X.assign(twin=-X["x2"])
    kw = dict(sample_weight=pd.Series(np.linspace(0.2, 1.7, len(X)), index=X.index)) if weighted else {}
    with pytest.raises(ValueError, match=rf"^{setting} \['x2', 'twin'\]: column 'twin' is 0 on every row of positive "
                                         rf"fit weight or a combination of the constant and the columns before it"):
        LogisticReg(**{setting: ["x2", "twin"]}).fit(X, y, **kw)


def test_a_combination_with_a_small_share_is_refused_in_every_column_order(small_share_combination):
    # Taken in the given order, the small share's column kept a pivot whose rounding hid the column completing the
    # combination when that one came last.
    X, y = small_share_combination
    for order in itertools.permutations(X.columns):
        with pytest.raises(ValueError, match=rf"^user_set_cols \[.*\]: column '{order[-1]}' is 0 on every row"):
            LogisticReg(user_set_cols=list(order)).fit(X, y)


@pytest.mark.parametrize("fast", [True, False], ids=["default", "plain"])
@pytest.mark.parametrize("cls, coefs", [(LogisticReg, (1.5, 0.5, 0.1, -1.0)), (LinearReg, (1.0, -1.0, 0.2, 0.0))])
def test_a_selection_beside_a_small_share_combination_ends(make_small_share, ends_within, cls, coefs, fast, capsys):
    # These went round for ever on the default path: c entered beside a, b and bad, and left again. (Any three of
    # the four span one model, so which three is a last-bit tie the two paths may break apart.)
    X, event, amount = make_small_share(0, 1e-4, coefs)
    model = cls(measure="aic", fea_cnt=4, **QUIET)
    model._fast = fast
    with ends_within(60):
        model.fit(X, event if cls is LogisticReg else amount)
    capsys.readouterr()
    # The column left out completes the combination of the three in the model.
    assert len(model.in_vars) == 3 and description(model) == glosso["0098"] % 3
    (left_out,) = [c for c in X.columns if c not in model.in_vars]
    assert model.del_reasons[left_out] == [glosso["0155"]]


class Unsteady(LogisticReg):
    """Reports the addition of x, and then its removal, as better than the model each leaves: performances that
    disagree with themselves, as two fits of one model may in their last bits."""

    def _add_var(self, curr_perf, in_vars, out_vars, *rest):
        new = curr_perf + 1 if curr_perf > -math.inf else 0.0
        if "a" not in in_vars:
            return "a", new
        return ("x", new) if "x" in out_vars else (None, None)

    def _rm_var(self, curr_perf, X, *rest):
        return ("x", curr_perf + 1) if "x" in X.columns else (None, None)


@pytest.mark.parametrize("forced", [[], ["a"]])
def test_a_selection_that_would_return_to_a_model_it_held_stops_there(data, ends_within, forced, capsys):
    X, y = data
    X = X.rename(columns={"x1": "a", "x2": "x"})
    model = Unsteady(user_save_cols=forced, **QUIET)
    model._fast = False  # the rounds go through the table methods, which this class overrides
    with ends_within(60):
        model.fit(X, y)
    out = capsys.readouterr().out.splitlines()
    # x entered and its removal would have brought back the model of a alone: the rounds stop with x in.
    assert model.in_vars == ["a", "x"]
    assert out[out.index(glosso["0101"] % (len(model.step_proc), ["a", "x"])) + 1] == \
        glosso["0111"] % (len(model.step_proc), 2)
    assert description(model) == glosso["0112"] % 2
    assert glosso["0094"] % (len(model.step_proc), "x") not in out


@pytest.mark.parametrize("fast", [True, False], ids=["default", "plain"])
@pytest.mark.parametrize("setting", ["user_save_cols", "user_set_cols"])
def test_a_forced_or_fixed_column_of_one_value_is_refused_by_name(data, setting, fast):
    # Its standardized refit divided by a spread of 0: statsmodels' MissingDataError, far from the cause.
    X, y = data
    model = LogisticReg(**{setting: ["x1", "c"]})
    model._fast = fast
    with pytest.raises(ValueError, match=rf"^{setting} \['x1', 'c'\]: column 'c' holds the one value 0.35 on every "
                                         rf"row, so it only stands in for the model's constant"):
        model.fit(X.assign(c=0.35), y)


def two_informative(n=2000, seed=0):
    """a and b, standard normal to 2 decimals, with a logistic target, and a noise column."""
    rng = np.random.default_rng(seed)
    a, b, x3 = np.round(rng.normal(size=(n, 3)), 2).T
    y = pd.Series((rng.random(n) < 1 / (1 + np.exp(-(-0.5 + 0.8 * a + 0.6 * b + 0.4 * x3)))).astype(int))
    return pd.DataFrame({"a": a, "b": b, "x3": x3}), y


# The library's own fit of a alone at 3e5 still stops at its limit, by rounding at the estimate.
@pytest.mark.filterwarnings("ignore::statsmodels.tools.sm_exceptions.ConvergenceWarning")
@pytest.mark.parametrize("change", ["b times 1e-9", "b times 1e9", "every column plus 1e5", "every column plus 3e5"])
@pytest.mark.parametrize("fast", [True, False], ids=["default", "plain"])
def test_a_logistic_fit_does_not_depend_on_a_column_units_or_offset(change, fast, capsys):
    # The library's Newton steps carry an absolute ridge and stopped at their limit on b x 1e-9, and ended unconverged
    # with offsets: b was left out on one path, and the rounds' AUC moved with the offset.
    X, y = two_informative()
    changed = {"b times 1e-9": X.assign(b=X["b"] * 1e-9), "b times 1e9": X.assign(b=X["b"] * 1e9),
               "every column plus 1e5": X + 1e5, "every column plus 3e5": X + 3e5}[change]
    fitted = []
    for table in (X, changed):
        model = LogisticReg()
        model._fast = fast
        fitted.append(model.fit(table, y))
    capsys.readouterr()
    assert fitted[0].in_vars == ["a", "b", "x3"]
    assert fitted[1].in_vars == fitted[0].in_vars
    assert fitted[1].step_proc.equals(fitted[0].step_proc)
    np.testing.assert_allclose(fitted[1].predict_proba(changed), fitted[0].predict_proba(X), rtol=1e-9)


@pytest.mark.filterwarnings("ignore::statsmodels.tools.sm_exceptions.ConvergenceWarning")
@pytest.mark.filterwarnings("ignore::statsmodels.tools.sm_exceptions.PerfectSeparationWarning")
def test_a_candidate_whose_fit_finds_no_estimate_stays_out_alike_on_both_paths_and_says_why(capsys):
    # A column that separates the events from the non-events: no fit converges, and numbers of a fit stopped on the
    # way judged nothing.
    X, y = two_informative(600, 3)
    X = X.assign(sep=np.where(y == 1, 1.0, -1.0) * np.round(np.random.default_rng(1).uniform(0.5, 1.5, len(y)), 1))
    for measure in ("roc_auc", "aic"):
        default, _ = selects_alike(LogisticReg, dict(measure=measure, **QUIET), X, y, capsys)
        assert "sep" not in default.in_vars and default.in_vars
        assert default.del_reasons["sep"] == [glosso["0113"]]


@pytest.mark.parametrize("measure, measure_frac", [("roc_auc", 1), ("ks", -0.3), ("aic", 1)])
def test_default_path_selects_as_the_plain_path_on_validation_rows_and_many_valued_columns(measure, measure_frac,
                                                                                           capsys):
    # Columns of many values leave nearly every row a pattern of its own; the validation rows are scored on
    # patterns of their own.
    X, y, w = woe_like(n=3000)
    rng = np.random.default_rng(2)
    X = X.assign(c1=np.round(X["x0"] + rng.normal(size=len(X)), 3), c2=np.round(rng.normal(size=len(X)), 3))
    fit, val = slice(0, 2000), slice(2000, None)
    settings = dict(measure=measure, measure_frac=measure_frac, pvalue_max=0.5, corr_max=0.9)
    kw = dict(sample_weight=w[fit], X_val=X[val], y_val=y[val], sample_weight_val=w[val])
    default, _ = selects_alike(LogisticReg, settings, X[fit], y[fit], capsys, **kw)
    assert len(default.in_vars) >= 2


def test_a_copy_of_the_training_rows_as_validation_rows_selects_as_the_rows_themselves(capsys):
    # The workflow passes the training table's copy as the validation set: the same rounds, checks and reasons.
    X, y, w = woe_like()
    settings = dict(measure="ks", measure_frac=0.5, pvalue_max=0.5, corr_max=0.9)
    itself = LogisticReg(**settings).fit(X, y, sample_weight=w)
    copied = LogisticReg(**settings).fit(X, y, sample_weight=w, X_val=X.copy(), y_val=y.copy(),
                                         sample_weight_val=w.copy())
    capsys.readouterr()
    assert copied.in_vars == itself.in_vars and len(itself.in_vars) >= 3
    assert copied.step_proc.equals(itself.step_proc)
    assert copied.del_reasons.to_dict() == itself.del_reasons.to_dict()
