import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import velka.Bins as Bins
from velka.Glosso import glosso

TRAIN, TEST = "train", "test"
CATS = list("pqrst")


def table(n=2000, seed=0, start=0):
    """Columns named out of lexical order: a rising score, a count with a -999 special value, a category."""
    rng = np.random.default_rng(seed)
    score = rng.normal(size=n)
    count = rng.integers(0, 12, n).astype(float)
    count[rng.random(n) < 0.08] = -999
    cate = rng.choice(CATS, n)
    logit = 1.2 * score - 1 + 0.5 * (cate == "t")
    rows = pd.RangeIndex(start, start + n)
    X = pd.DataFrame({"zeta": score, "alpha": count, "mid": cate}, index=rows)
    y = pd.Series((rng.random(n) < 1 / (1 + np.exp(-logit))).astype(int), index=rows, name="y")
    return X, y


@pytest.fixture(scope="module")
def data():
    return table()


@pytest.fixture
def recorded(monkeypatch):
    """Every construction of the search object, by its 16 values; the real search still answers."""
    calls = []
    real = Bins._x1Bin

    class Recorder:
        def __init__(self, *args):
            calls.append(args)
            self.bins = real(*args).bins

    monkeypatch.setattr(Bins, "_x1Bin", Recorder)
    return calls


SEARCH_ARGS = ["x", "y", "y_label", "weight", "mono", "sgst_mono", "distr_min", "rate_gain_min", "bin_cnt_max",
               "spec_value", "spec_distr_min", "default_spec_distr_min", "spec_comb_policy",
               "default_spec_comb_policy", "cust_bin", "optBin_prcs"]


def as_named(call):
    return dict(zip(SEARCH_ARGS, call))


def notes(excinfo):
    return getattr(excinfo.value, "__notes__", [])


# --- settings per variable -----------------------------------------------------

def test_each_variable_gets_its_entry_else_the_default(data, recorded):
    X, y = data
    X = X[["zeta", "alpha"]]
    Bins.OptBin(
        X, y, mono={"zeta": "L+"}, default_mono="N", sgst_monos={"zeta": ("L+", 1)},
        distr_min={"alpha": 0.1}, default_distr_min=0.06, rate_gain_min={"zeta": 0.01}, default_rate_gain_min=0.002,
        bin_cnt_max={"alpha": 3}, default_bin_cnt_max=6, spec_value={"alpha": ["{-999}"]}, default_spec_value=[],
        spec_distr_min={"alpha": {"{-999}": 0.2}}, default_spec_distr_min=0.05,
        spec_comb_policy={"alpha": "A"}, default_spec_comb_policy="F", optBin_prcs=3)
    zeta, alpha = map(as_named, recorded)
    assert zeta["x"].name == "zeta" and alpha["x"].name == "alpha"
    expected = {
        "mono": ("L+", "N"), "sgst_mono": (("L+", 1), None), "distr_min": (0.06, 0.1),
        "rate_gain_min": (0.01, 0.002), "bin_cnt_max": (6, 3), "spec_value": ([], ["{-999}"]),
        "spec_distr_min": (None, {"{-999}": 0.2}), "default_spec_distr_min": (0.05, 0.05),
        "spec_comb_policy": (None, "A"), "default_spec_comb_policy": ("F", "F"), "optBin_prcs": (3, 3),
    }
    for name, (for_zeta, for_alpha) in expected.items():
        assert (zeta[name], alpha[name]) == (for_zeta, for_alpha), name


@pytest.mark.parametrize("func", [Bins.OptBin, Bins.FreqBin])
def test_ordered_wins_over_unordered_and_gets_both_entries(data, monkeypatch, func):
    X, y = data
    X = X[["mid"]]
    captured = {}
    real = Bins.cate_to_num

    def spy(**kwargs):
        captured.update(kwargs)
        return real(**kwargs)

    monkeypatch.setattr(Bins, "cate_to_num", spy)
    order = ["t", "s", "r", "q", "p"]
    result = func(X, y, order_cate_vars={"mid": order}, unorder_cate_vars={"mid": 0.1},
                  no_wild_treat={"mid": "H"}, default_no_wild_treat="L")
    assert captured["is_order"] is True and captured["order_list"] is order
    assert captured["unorder_combine_thv"] == 0.1 and captured["no_wild_treat"] == "H"
    assert all(label.startswith("<") for label in result["mid"])


def test_no_wild_treat_defaults_differ_between_worker_and_table(data, monkeypatch):
    X, y = data
    captured = []
    real = Bins.cate_to_num

    def spy(**kwargs):
        captured.append(kwargs["no_wild_treat"])
        return real(**kwargs)

    monkeypatch.setattr(Bins, "cate_to_num", spy)
    Bins._x1FreqBin(X["mid"], is_cate=True, is_order=True)
    Bins._x1OptBin(X["mid"], y, is_cate=True, is_order=True)
    Bins.FreqBin(X[["mid"]], y, order_cate_vars={"mid": None})
    Bins.OptBin(X[["mid"]], y, order_cate_vars={"mid": None})
    assert captured == ["M", "M", None, None]


# --- suggestion of the monotonicity --------------------------------------------

def test_automatic_monotonicity_asks_for_a_suggestion_only_without_one(data, recorded, monkeypatch):
    X, y = data
    X2, y2 = table(seed=1, start=10_000)
    asked = []
    real = Bins._x1MonoSuggest

    def spy(*args):
        asked.append(args)
        return real(*args)

    monkeypatch.setattr(Bins, "_x1MonoSuggest", spy)
    xs, ys = {TRAIN: X, TEST: X2}, {TRAIN: y, TEST: y2}
    Bins.OptBin(xs, ys, train_name=TRAIN, default_mono="A", sgst_monos={"alpha": ("L-", -1)},
                spec_value={"alpha": ["{-999}"]}, unorder_cate_vars={"mid": None})
    zeta, alpha, mid = map(as_named, recorded)
    assert zeta["sgst_mono"] == ("L+", 1)  # the score raises the event rate
    assert alpha["sgst_mono"] == ("L-", -1)  # given, so never recomputed
    assert mid["sgst_mono"] == (glosso["Unorder cate"], None)
    # All data sets as given, neither picked nor coded, in the suggestion's own order.
    assert [a[0][TRAIN].name for a in asked] == ["zeta", "mid"]
    x_dats, y_dats, w_dats, train, spec, is_cate, is_order, no_wild, order_list, y_label = asked[1]
    assert list(x_dats) == [TRAIN, TEST] and x_dats[TEST].equals(X2["mid"]) and y_dats is ys
    assert (w_dats, train, spec, is_cate, is_order, no_wild, order_list, y_label) == (
        None, TRAIN, [], True, False, None, None, {"unevent": 0, "event": 1})


# --- categories, custom bins ---------------------------------------------------

@pytest.mark.parametrize("func", ["opt", "freq"])
@pytest.mark.parametrize("setting", [{"order_cate_vars": {"mid": None}}, {"unorder_cate_vars": {"mid": None}}])
def test_categories_come_back_as_category_bins(data, func, setting):
    X, y = data
    X = X.assign(mid=X["mid"].astype(object))
    X.loc[X.index[:50], "mid"] = -999
    spec = {"mid": ["{-999}"]}
    bins = (Bins.OptBin(X[["mid"]], y, spec_value=spec, **setting) if func == "opt"
            else Bins.FreqBin(X[["mid"]], y, spec_value=spec, freqBin_cnt=4, **setting))["mid"]
    assert bins[-1] == "{-999}"
    members = [c for label in bins[:-1] for c in label.strip("<>").split(",")]
    assert sorted(members) == CATS  # every category in exactly one bin
    if "order_cate_vars" in setting:  # lexical order kept from bin to bin
        assert members == CATS


@pytest.mark.parametrize("is_cate, is_order, category", [
    (True, False, True), (1, True, True), (False, True, False),
])
def test_worker_codes_only_when_categorical(data, is_cate, is_order, category):
    X, y = data
    x = X["alpha"] if not category else X["mid"]
    for bins in (Bins._x1OptBin(x, y, is_cate=is_cate, is_order=is_order),
                 Bins._x1FreqBin(x, None, 5, [], is_cate, is_order, "M", None, y)):
        assert all(b.startswith("<") == category for b in bins if not b.startswith("{"))


def test_custom_bins_are_the_result_unchanged(data):
    X, y = data
    cust = {"zeta": ["[-10,0)", "[0,10]"], "mid": ["<t>", "<p,q,r,s>"]}
    bins = Bins.OptBin(X, y, cust_bins=cust, unorder_cate_vars={"mid": None})
    assert bins["zeta"] == cust["zeta"] and bins["mid"] == cust["mid"]
    assert cust == {"zeta": ["[-10,0)", "[0,10]"], "mid": ["<t>", "<p,q,r,s>"]}


# --- data shapes, order, pools -------------------------------------------------

def test_dictionary_of_data_sets_bins_the_training_set(data):
    X, y = data
    X2, y2 = table(seed=7, start=10_000)
    w = pd.Series(1.0, index=X.index)
    alone = Bins.OptBin(X, y, unorder_cate_vars={"mid": None})
    many = Bins.OptBin({TEST: X2, TRAIN: X}, {TEST: y2, TRAIN: y}, weight_dats={TEST: w, TRAIN: w},
                       train_name=TRAIN, unorder_cate_vars={"mid": None})
    assert list(alone) == list(many) == ["zeta", "alpha", "mid"]
    assert alone == many


def test_pool_twins_give_the_serial_bins(data):
    X, y = data
    settings = dict(spec_value={"alpha": ["{-999}"]}, order_cate_vars={"mid": None})
    opt = Bins.OptBin(X, y, default_distr_min=0.05, **settings)
    opt_mp = Bins.OptBin_mp(X, y, default_distr_min=0.05, cores=2, **settings)
    freq = Bins.FreqBin(X, y, freqBin_cnt=8, **settings)
    freq_mp = Bins.FreqBin_mp(X, y, freqBin_cnt=8, cores=2, **settings)
    assert list(opt_mp) == list(freq_mp) == list(X.columns)
    assert opt_mp == opt and freq_mp == freq


class FakePool:
    """Records its size and the order tasks arrive in; every task gives []."""

    def __init__(self, processes, **kwargs):
        FakePool.asked.append(processes)
        FakePool.shared = kwargs["initargs"][0]

    def apply_async(self, func, args):
        FakePool.tasks.append(args)
        return self

    def get(self):
        return []

    def wait(self, timeout=None):
        pass

    def terminate(self):
        pass

    def join(self):
        pass


@pytest.mark.parametrize("func, cpus, cores, columns, processes", [
    (Bins.OptBin_mp, 1, None, 4, 1),  # one processor spares none, but a pool needs one
    (Bins.OptBin_mp, 8, None, 12, 7),
    (Bins.FreqBin_mp, 8, None, 12, 8),
    (Bins.FreqBin_mp, None, None, 4, 1),
    (Bins.OptBin_mp, 8, 3, 12, 3),
    (Bins.OptBin_mp, 8, None, 2, 2),  # never more processes than tasks
    (Bins.FreqBin_mp, 8, 5, 0, None),  # no task, no pool
])
def test_pool_size(monkeypatch, func, cpus, cores, columns, processes):
    import multiprocessing
    import os

    FakePool.asked, FakePool.tasks = [], []
    monkeypatch.setattr(os, "cpu_count", lambda: cpus)
    monkeypatch.setattr(multiprocessing, "Pool", FakePool)
    y = pd.Series([0, 1] * 10)
    X = pd.DataFrame({f"c{j}": np.arange(20) % (j + 2) for j in range(columns)}, index=y.index)
    assert func(X, y, cores=cores) == {f"c{j}": [] for j in range(columns)}
    assert FakePool.asked == ([] if processes is None else [processes])


@pytest.mark.parametrize("start", ["fork", "spawn"])
def test_pool_tasks_start_with_the_costliest_and_carry_no_target(start):
    import multiprocessing

    from velka._workers import Shared

    FakePool.asked, FakePool.tasks = [], []
    y = pd.Series([0, 1] * 50)
    X = pd.DataFrame({"two": np.arange(100) % 2, "many": np.arange(100.0), "few": np.arange(100) % 5})
    mp = pytest.MonkeyPatch()
    mp.setattr(multiprocessing, "Pool", FakePool)
    mp.setattr(multiprocessing, "get_start_method", lambda *a, **k: start)
    try:
        Bins.OptBin_mp(X, y, cores=2)
    finally:
        mp.undo()
    if start == "fork":
        # forked workers inherit every task's values: a task message is its number alone
        assert [message[1:] for message in FakePool.tasks] == [("tasks", 0), ("tasks", 1), ("tasks", 2)]
        values = FakePool.shared["tasks"]
    else:
        values = [message[1] for message in FakePool.tasks]  # (task, args) for run(task, args)
    assert [args[0].name for args in values] == ["many", "few", "two"]
    assert all(isinstance(args[1], Shared) for args in values)


# --- frequency shares and weights ----------------------------------------------

@pytest.mark.parametrize("count, share, least", [(20, 1 / 20, 0.7 / 20), (10, 1 / 10, 0.7 / 10), (4, 0.25, 0.175)])
def test_frequency_shares_follow_the_bin_count(data, monkeypatch, count, share, least):
    X, _ = data
    asked = []
    real = Bins.freq_cut

    def spy(x, threshold, minimum, **kwargs):
        asked.append((threshold, minimum, kwargs))
        return real(x, threshold, minimum, **kwargs)

    monkeypatch.setattr(Bins, "freq_cut", spy)
    Bins.FreqBin(X[["zeta"]], freqBin_cnt=count, default_spec_value=["{-999}"])
    threshold, minimum, kwargs = asked[0]
    assert (threshold, minimum) == (share, least)
    assert kwargs["spec_value"] == ["{-999}"]
    assert kwargs["weight"].name == "__weight" and (kwargs["weight"] == 1).all()


@pytest.mark.parametrize("func", [Bins.FreqBin, Bins.FreqBin_mp])
def test_frequency_binning_leaves_the_callers_weight_alone(data, func):
    X, y = data
    w = pd.Series(np.linspace(1, 2, len(X)), index=X.index, name="w")
    kept = w.copy()
    bins = func(X[["zeta"]], y, weight=w, freqBin_cnt=5)
    assert w.name == "w" and w.equals(kept)
    assert len(bins["zeta"]) == 5


# --- errors and notes ----------------------------------------------------------

@pytest.mark.parametrize("call, key", [
    (lambda X, y: Bins._x1OptBin(X["zeta"], y, mono="A"), "1040"),
    (lambda X, y: Bins._x1OptBin({TRAIN: X["zeta"]}, {TRAIN: y}), "1041"),
    (lambda X, y: Bins.OptBin({TRAIN: X}, {TRAIN: y}), "1041"),
])
def test_missing_training_name_is_a_value_error(data, call, key):
    with pytest.raises(ValueError) as excinfo:
        call(*data)
    assert str(excinfo.value) == glosso[key]
    assert notes(excinfo) == []


@pytest.mark.parametrize("func, key", [
    (Bins.OptBin, "1043"), (Bins.OptBin_mp, "1043"), (Bins.FreqBin, "1044"), (Bins.FreqBin_mp, "1044"),
])
def test_the_first_failing_column_is_noted(data, func, key):
    X, y = data
    X = X[["zeta", "mid", "alpha"]].assign(late=X["mid"])
    # An order that is not a list fails inside the coding, so inside a pool task too.
    settings = {"order_cate_vars": {"mid": 5, "late": 5}}
    if func in (Bins.OptBin_mp, Bins.FreqBin_mp):
        settings["cores"] = 2
    with pytest.raises(TypeError) as excinfo:
        func(X, y, **settings)
    assert notes(excinfo)[-1] == glosso[key] % "mid"
    assert sum(note == glosso[key] % "late" for note in notes(excinfo)) == 0


@pytest.mark.parametrize("func, settings, error, note", [
    (Bins.OptBin, {"mono": "L"}, TypeError, "1043"),
    (Bins.FreqBin, {"no_wild_treat": "M"}, TypeError, "1044"),
    (Bins.OptBin_mp, {"cores": True}, TypeError, None),
    (Bins.FreqBin_mp, {"spec_value": ["{-999}"]}, TypeError, None),  # built before any task: no note
])
def test_bad_settings_are_clear_errors(data, func, settings, error, note):
    X, y = data
    with pytest.raises(error) as excinfo:
        func(X, y, **settings)
    assert notes(excinfo) == ([glosso[note] % "zeta"] if note else [])


def test_tables_need_unique_columns(data):
    X, y = data
    with pytest.raises(ValueError, match="zeta"):
        Bins.FreqBin(pd.concat([X, X["zeta"]], axis=1), y)
    with pytest.raises(TypeError, match="DataFrame"):
        Bins.OptBin({TRAIN: X["zeta"]}, y, train_name=TRAIN)


def test_missing_training_set_is_a_key_error_without_note(data):
    X, y = data
    for func in (Bins.OptBin, Bins.OptBin_mp):
        with pytest.raises(KeyError) as excinfo:
            func({TEST: X}, {TEST: y}, train_name=TRAIN)
        assert notes(excinfo) == []


# --- warnings ------------------------------------------------------------------

def test_user_warnings_stay_visible_after_import_and_binning(tmp_path):
    code = "\n".join([
        "import warnings, pandas as pd",
        "import velka.Bins as Bins",
        "before = list(warnings.filters)",
        "assert not any(f[0] == 'ignore' and f[1] is None and f[2] is Warning for f in before), before",
        "X = pd.DataFrame({'a': range(100)}); y = pd.Series([0, 1] * 50)",
        "Bins.FreqBin(X, y, freqBin_cnt=4); Bins.OptBin(X, y)",
        "assert list(warnings.filters) == before",
        "warnings.warn('still shown')",
    ])
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert "still shown" in run.stderr
