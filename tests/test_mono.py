import math
import os

import numpy as np
import pandas as pd
import pytest

import velka.Bins as Bins
import velka.Index as Index
from velka.Glosso import glosso
from velka.Index import KS

i_dats = getattr(Bins, "__i_dats")
UNORDERED, TOO_FEW = glosso["Unorder cate"], glosso["2046"]
TRAIN, TEST = "train", "test"
SET_STRIDE = 100_000  # data set j holds the row labels from j * SET_STRIDE on


def sample(shape, n=4000, seed=0, start=0, name="v"):
    """A variable whose event rate follows `shape` clearly, with its 0/1 target."""
    rng = np.random.default_rng(seed)
    x = rng.uniform(-5, 5, n)
    logit = {"rising": 1.2 * x, "falling": -1.2 * x, "u": 0.4 * x**2 - 3, "n": 3 - 0.4 * x**2}[shape]
    y = (rng.uniform(size=n) < 1 / (1 + np.exp(-logit))).astype(int)
    rows = pd.RangeIndex(start, start + n)
    return pd.Series(x, index=rows, name=name), pd.Series(y, index=rows, name="y")


def data_sets(shape, names=(TRAIN, TEST), n=4000):
    xs, ys = {}, {}
    for j, k in enumerate(names):
        xs[k], ys[k] = sample(shape, n=n, seed=j, start=j * SET_STRIDE)
    return xs, ys


def ones(x):
    return pd.Series(1.0, index=x.index)


def first_note(excinfo):
    return getattr(excinfo.value, "__notes__", [None])[0]


# --- trend fits --------------------------------------------------------------

@pytest.mark.parametrize("shape, slope_sign, curve_sign", [
    ("rising", 1, None), ("falling", -1, None), ("u", None, 1), ("n", None, -1),
])
def test_trend_fits_follow_the_event_rate(shape, slope_sign, curve_sign):
    x, y = sample(shape)
    slope, line = Bins._get_gradient(x, y, ones(x))
    a, vertex, glm = Bins._U_style_map(x, y, ones(x))
    assert line is not None and glm is not None
    if slope_sign:
        assert np.sign(slope) == slope_sign
    if curve_sign:
        assert np.sign(a) == curve_sign
        assert x.min() < vertex < x.max()


def test_trend_fits_pick_target_and_weights_by_label():
    x, y = sample("rising", n=2000)
    x = x.sort_values()
    # Same labels in reverse order plus rows the fits must not use: read by
    # position, the rising rate would look falling.
    extra = pd.Series([1, 0], index=[-1, -2])
    y_rev = pd.concat([y.loc[x.index[::-1]], extra])
    w_rev = pd.concat([ones(x).iloc[::-1], extra * 0 + 1.0])
    assert Bins._get_gradient(x, y_rev, w_rev)[0] > 0
    a, vertex, _ = Bins._U_style_map(x, y_rev, w_rev)
    assert math.isfinite(a) and math.isfinite(vertex)


@pytest.mark.parametrize("labels", ["shuffled subset", "outside the target's labels"])
def test_trend_fits_read_a_numbered_target_at_the_value_labels(labels):
    # Labels 0..n-1 of the target are its positions; any other label must be
    # looked up, or refused when the target lacks it.
    x, y = sample("rising", n=3000)
    rng = np.random.default_rng(5)
    kept = rng.permutation(len(x))[:2000]
    x = x.iloc[kept]
    if labels == "shuffled subset":
        w = pd.Series(rng.uniform(0.5, 2, 3000))
        paired = dict(y=y.loc[x.index].reset_index(drop=True), w=w.loc[x.index].reset_index(drop=True))
        expected = Bins._get_gradient(x.reset_index(drop=True), paired["y"], paired["w"])[0]
        assert Bins._get_gradient(x, y, w)[0] == expected
        assert Bins._U_style_map(x, y, w)[0] == Bins._U_style_map(x.reset_index(drop=True), **paired)[0]
    else:
        x.index = x.index + 2500
        with pytest.raises(ValueError, match="y has no value for"):
            Bins._get_gradient(x, y, ones(x))


@pytest.mark.parametrize("heavy, light, fit, sign", [
    ("rising", "falling", "line", 1), ("falling", "rising", "line", -1),
    ("u", "n", "parabola", 1), ("n", "u", "parabola", -1),
])
def test_trend_fits_use_the_weights(heavy, light, fit, sign):
    xh, yh = sample(heavy, seed=1)
    xl, yl = sample(light, seed=2, start=SET_STRIDE)
    x, y = pd.concat([xh, xl]), pd.concat([yh, yl])
    w = pd.concat([ones(xh) * 20, ones(xl)])
    coef = Bins._get_gradient(x, y, w)[0] if fit == "line" else Bins._U_style_map(x, y, w)[0]
    assert np.sign(coef) == sign


@pytest.mark.parametrize("values", [[3.0] * 6, []])
def test_trend_fits_need_two_distinct_values(values):
    x = pd.Series(values, dtype=float)
    y = pd.Series([0, 1] * 3)
    assert Bins._get_gradient(x, y, ones(y)) == (0, None)
    assert Bins._U_style_map(x, y, ones(y)) == (0, None, None)


def test_two_values_are_fitted_and_mirrored_values_drop_the_constant():
    x = pd.Series([1.0, 2.0] * 48)
    y = pd.Series([0, 1, 0, 1, 0, 1, 1, 0] * 12)  # event rates 0.25 and 0.75
    slope, line = Bins._get_gradient(x, y, ones(x))
    assert line is not None and slope > 0
    # With values c and -c the square is constant: it stands in for the intercept.
    _, _, glm = Bins._U_style_map(x * 2 - 3, y, ones(x))
    assert list(glm.params.index) == ["x2", "x"]


# --- one variable ------------------------------------------------------------

@pytest.mark.parametrize("shape, options, code", [
    ("rising", {}, ("L+", 1)),
    ("falling", {}, ("L-", -1)),
    ("rising", {"is_order": True}, ("L+", 1)),  # ordered but not categorical: numeric
    ("u", {}, ("Uu", 1)),
    ("n", {}, ("Un", -1)),
])
def test_x1_suggests_the_trend_across_data_sets(shape, options, code):
    xs, ys = data_sets(shape)
    got = Bins._x1MonoSuggest(xs, ys, None, TRAIN, **options)
    assert got[:2] == code
    if code[0].startswith("U"):
        assert len(got) == 3 and -2 < got[2] < 2


def test_x1_takes_one_series_as_the_training_set():
    x, y = sample("falling")
    assert Bins._x1MonoSuggest(x, y, ones(x), TRAIN) == ("L-", -1)


@pytest.mark.parametrize("is_cate", [True, 1])
def test_x1_answers_unordered_categorical_at_once(is_cate):
    assert Bins._x1MonoSuggest({}, {}, is_cate=is_cate, is_order=False) == (UNORDERED, None)


def test_x1_needs_two_values_besides_the_special_ones():
    x = pd.Series([5.0] * 30 + [-999.0] * 30, name="v")
    y = pd.Series([0, 1] * 30)
    xs, ys = {TRAIN: x, TEST: x * 2}, {TRAIN: y, TEST: y}
    assert Bins._x1MonoSuggest(xs, ys, spec_value=["{-999}"]) == (TOO_FEW, None)


@pytest.fixture
def parabola_ks(monkeypatch):
    """Stand-in for Index.KS: 0 for the line; for the parabola (scores named
    "score") the value given for the data set, in the order they are scored."""
    def install(per_set):
        calls = []  # the parabola is scored once per data set, in their order

        def ks(target, score, weights=None):
            if score.name != "score":
                return 0.0
            j = len(calls)
            calls.append(j)
            if isinstance(per_set[j], Exception):
                raise per_set[j]
            return per_set[j]
        monkeypatch.setattr(Index, "KS", ks)
    return install


@pytest.mark.parametrize("per_set, letter", [
    # two sets weigh 0.25 and 0.75, three 1/6 and 5/12 each; the parabola
    # needs a weighted KS gain of 0.02
    ([0.07, 0.0], "L"),
    ([0.0, 0.03], "U"),
    ([0.11, 0.0, 0.0], "L"),
    ([0.0, 0.05, 0.0], "U"),
    ([0.0, 0.0, 0.05], "U"),
    # the training set alone weighs 0.01 in the side shares: never a U shape
    ([5.0], "L"),
])
def test_x1_weighs_the_data_sets(parabola_ks, per_set, letter):
    parabola_ks(per_set)
    names = [TRAIN] + [f"set{j}" for j in range(1, len(per_set))]
    xs, ys = data_sets("u", names=names, n=2000)
    assert Bins._x1MonoSuggest(xs, ys)[0][0] == letter


def side_share_data(missing, missing_weight):
    """Three values whose fitted vertex is 1; 4% of the rows lie right of it.
    The test set repeats the training rows and adds `missing` rows without a value."""
    x = [-2.0] * 460 + [0.0] * 500 + [4.0] * 40
    y = [1, 0] * 230 + [1] * 50 + [0] * 450 + [1, 0] * 20
    train = pd.Series(x, name="v")
    test = pd.Series(x + [np.nan] * missing, name="v", index=pd.RangeIndex(1000 + missing) + SET_STRIDE)
    y_test = pd.Series(y + [0] * missing, index=test.index)
    w_test = None if missing_weight is None else pd.Series([1.0] * 1000 + [missing_weight] * missing, index=test.index)
    return {TRAIN: train, TEST: test}, {TRAIN: pd.Series(y), TEST: y_test}, {TRAIN: None, TEST: w_test}


@pytest.mark.parametrize("missing, missing_weight, letter", [
    (0, None, "U"),      # thinner side 0.25 * 0.04 + 0.75 * 0.04
    (3000, None, "L"),   # rows without a value count in the divisor
    (1000, 3.0, "L"),    # with weights, their weight does
    (1000, 0.0, "U"),
])
def test_x1_side_shares_of_the_vertex(parabola_ks, missing, missing_weight, letter):
    parabola_ks([1.0, 1.0])
    xs, ys, ws = side_share_data(missing, missing_weight)
    got = Bins._x1MonoSuggest(xs, ys, ws)
    assert got[0][0] == letter
    if letter == "U":
        assert got[:2] == ("Uu", 1) and got[2] == pytest.approx(1.0, abs=1e-6)


def test_x1_notes_the_data_set_when_scoring_fails(parabola_ks):
    parabola_ks([0.0, ValueError("scoring broke")])
    xs, ys = data_sets("u", n=500)
    with pytest.raises(ValueError, match="scoring broke") as excinfo:
        Bins._x1MonoSuggest(xs, ys)
    assert first_note(excinfo).startswith(glosso["1118"] % (TEST, "v", ""))


@pytest.mark.parametrize("spoil, error, noted", [
    (lambda xs, ys, ws: ys[TEST].__setitem__(SET_STRIDE, 2), ValueError, True),  # target not 0/1
    (lambda xs, ys, ws: ys.pop(TEST), KeyError, True),
    (lambda xs, ys, ws: ws.pop(TEST), KeyError, True),
    (lambda xs, ys, ws: ys.__setitem__(TRAIN, ys[TRAIN] * 0), ValueError, False),  # one class: the fit fails
    (lambda xs, ys, ws: xs.pop(TRAIN), KeyError, False),
])
def test_x1_errors(spoil, error, noted):
    xs, ys = data_sets("rising", n=500)
    ws = {TRAIN: None, TEST: None}
    spoil(xs, ys, ws)
    with pytest.raises(error) as excinfo:
        Bins._x1MonoSuggest(xs, ys, ws)
    note = first_note(excinfo)
    assert (note is not None and note.startswith(glosso["1118"] % (TEST, "v", ""))) == noted


# --- categorical variables ------------------------------------------------------

ORDER = ("a", "b", "c", "d", "e")


def category_sets(test_extra=()):
    """Categories whose event rate rises from "a" to "e"."""
    rng = np.random.default_rng(3)
    xs, ys = {}, {}
    for j, k in enumerate([TRAIN, TEST]):
        codes = rng.integers(0, 5, 3000)
        x = np.array(ORDER, dtype=object)[codes]
        y = (rng.uniform(size=3000) < 0.1 + 0.15 * codes).astype(int)
        if k == TEST:
            x[: len(test_extra)] = test_extra
        rows = pd.RangeIndex(3000) + j * SET_STRIDE
        xs[k], ys[k] = pd.Series(x, index=rows, name="c"), pd.Series(y, index=rows)
    return xs, ys


@pytest.mark.parametrize("order, code", [(ORDER, ("L+", 1)), (ORDER[::-1], ("L-", -1)), (None, ("L+", 1))])
def test_x1_codes_an_ordered_category_on_every_data_set(order, code):
    xs, ys = category_sets(test_extra=[None, np.nan])  # missing values stay out of the coding
    assert Bins._x1MonoSuggest(xs, ys, None, TRAIN, [], True, True, "M", order) == code


def test_x1_codes_a_category_whose_order_flag_is_absent():
    xs, ys = category_sets()
    assert Bins._x1MonoSuggest(xs, ys, None, TRAIN, [], True, None) == ("L+", 1)


def test_x1_codes_a_category_the_training_set_lacks_as_the_wildcard_or_notes_it():
    xs, ys = category_sets(test_extra=["z"])
    # the wildcard of five categories takes the middle one's code under "M", the first one's under "L"
    for treat in ("M", "L"):
        with_wild = category_sets(test_extra=[ORDER[2] if treat == "M" else ORDER[0]])
        assert Bins._x1MonoSuggest(xs, ys, None, TRAIN, [], True, True, treat, ORDER) == \
            Bins._x1MonoSuggest(*with_wild, None, TRAIN, [], True, True, treat, ORDER)
    with pytest.raises(KeyError) as excinfo:  # no code for the wildcard: no place for "z"
        Bins._x1MonoSuggest(xs, ys, None, TRAIN, [], True, True, "none", ORDER)
    assert excinfo.value.args == ("z",)  # the lookup error names the unknown category
    assert first_note(excinfo).startswith(glosso["1118"] % (TEST, "c", ""))


def grade_sets():
    """An ordered category written as the numbers 1 to 4, its event rate rising; -999 on every seventh row, with
    hardly an event: coded after 4, it bends the trend down."""
    rng = np.random.default_rng(8)
    xs, ys = {}, {}
    for j, k in enumerate([TRAIN, TEST]):
        grade = rng.choice([1.0, 2.0, 3.0, 4.0], 2000)
        grade[::7] = -999.0
        y = (rng.uniform(size=2000) < np.where(grade == -999.0, 0.01, 0.05 + 0.1 * grade)).astype(int)
        rows = pd.RangeIndex(2000) + j * SET_STRIDE
        xs[k], ys[k] = pd.DataFrame({"grade": grade}, index=rows), pd.Series(y, index=rows)
    return xs, ys


@pytest.mark.parametrize("listed", [False, True], ids=["set aside", "listed in the order"])
def test_an_ordered_category_treats_its_special_value_in_every_data_set_as_in_training(listed):
    # Declared special, it is set aside as a missing value is: out of the fits and the scores, counted in the
    # shares' divisor. Listed in the order as well, it is coded there: a category like any other.
    xs, ys = grade_sets()
    spec = {"grade": ["{-999}"]}
    if listed:
        got = Bins.MonoSuggest(xs, ys, spec_value=spec, order_cate_vars={"grade": [1.0, 2.0, 3.0, 4.0, -999.0]})
        alike = Bins.MonoSuggest({k: x.replace(-999.0, 5.0) for k, x in xs.items()}, ys,
                                 order_cate_vars={"grade": [1.0, 2.0, 3.0, 4.0, 5.0]})
        assert got["grade"][0] == "Un"
    else:
        got = Bins.MonoSuggest(xs, ys, spec_value=spec, order_cate_vars={"grade": [1.0, 2.0, 3.0, 4.0]})
        alike = Bins.MonoSuggest({k: x.replace(-999.0, np.nan) for k, x in xs.items()}, ys,
                                 order_cate_vars={"grade": [1.0, 2.0, 3.0, 4.0]})
        assert got == {"grade": ("L+", 1)}
    assert got == alike


# --- many variables ----------------------------------------------------------

@pytest.fixture(scope="module")
def tables():
    """One target per data set for three columns: |m| rises, -|m| falls, m is U-shaped.
    The columns are not in alphabetical order; the test set has one more."""
    X, ys = {}, {}
    for j, k in enumerate([TRAIN, TEST]):
        m, ys[k] = sample("u", seed=j, start=j * SET_STRIDE)
        X[k] = pd.DataFrame({"z_up": m.abs(), "a_down": -m.abs(), "m_u": m})
    X[TEST]["only_test"] = 1.0
    return X, ys


def test_mono_suggest_keeps_column_order_and_ignores_other_columns(tables):
    X, ys = tables
    got = Bins.MonoSuggest(X, ys, unorder_cate_vars=["z_up"])
    assert list(got) == ["z_up", "a_down", "m_u"]
    assert got["z_up"] == (UNORDERED, None) and got["a_down"] == ("L-", -1)
    assert got["m_u"][:2] == ("Uu", 1) and -1 < got["m_u"][2] < 1


@pytest.mark.parametrize("order_cate_vars, unorder_cate_vars, expected", [
    ({"c": ORDER[::-1]}, {}, ("L-", -1)),   # the order list reaches the coding
    ({"c": None}, {}, ("L+", 1)),           # lexical order
    (["c"], {}, ("L+", 1)),
    ({"c": ORDER[::-1]}, {"c": 5}, ("L-", -1)),  # named in both: ordered
    ({}, ["c"], (UNORDERED, None)),
    ({}, {"c": None}, (UNORDERED, None)),
])
def test_mono_suggest_flags(order_cate_vars, unorder_cate_vars, expected):
    xs, ys = category_sets()
    X = {k: v.to_frame() for k, v in xs.items()}
    got = Bins.MonoSuggest(X, ys, order_cate_vars=order_cate_vars, unorder_cate_vars=unorder_cate_vars,
                           default_no_wild_treat="H")
    assert got == {"c": expected}


@pytest.mark.parametrize("spec_value, drop, error, variable", [
    (["{-999}"], None, TypeError, "z_up"),  # a list where a dictionary is due
    ({}, "a_down", KeyError, "a_down"),     # the test set lacks a training column
])
def test_mono_suggest_notes_the_variable(tables, spec_value, drop, error, variable):
    X, ys = tables
    X = {k: v.drop(columns=[drop]) if drop and k == TEST else v for k, v in X.items()}
    with pytest.raises(error) as excinfo:
        Bins.MonoSuggest(X, ys, spec_value=spec_value)
    assert first_note(excinfo) == glosso["1047"] % variable


def test_mono_suggest_mp_equals_mono_suggest(tables):
    X, ys = tables
    serial = Bins.MonoSuggest(X, ys)
    pooled = Bins.MonoSuggest_mp(X, ys, cores=2)
    assert list(pooled) == list(serial) == ["z_up", "a_down", "m_u"]
    assert [v[0] for v in serial.values()] == ["L+", "L-", "Uu"]
    for k in serial:
        assert pooled[k][:2] == serial[k][:2]
        if len(serial[k]) == 3:
            assert pooled[k][2] == pytest.approx(serial[k][2], rel=1e-6)


def test_mono_suggest_mp_notes_errors_of_a_task_not_of_its_arguments(tables):
    X, ys = tables
    X = {k: v.assign(a_down=v["a_down"].map("k{}".format)) for k, v in X.items()}  # cannot be fitted
    with pytest.raises(ValueError) as excinfo:
        Bins.MonoSuggest_mp(X, ys, cores=2)
    assert first_note(excinfo) == glosso["1047"] % "a_down"
    with pytest.raises(TypeError) as excinfo:
        Bins.MonoSuggest_mp(tables[0], ys, spec_value=["{-999}"], cores=2)
    assert first_note(excinfo) is None


@pytest.mark.parametrize("cores, cpus", [(None, 1), (None, None), (0, 8), (-3, 8), (1, 8)])
def test_mono_suggest_mp_runs_at_least_one_process(monkeypatch, cores, cpus):
    monkeypatch.setattr(os, "cpu_count", lambda: cpus)
    x, y = sample("rising", n=300)
    assert Bins.MonoSuggest_mp({TRAIN: x.to_frame()}, {TRAIN: y}, cores=cores) == {"v": ("L+", 1)}


@pytest.mark.parametrize("cores, error", [(2**32, ValueError), (1.5, TypeError), ("2", TypeError)])
def test_mono_suggest_mp_refuses_bad_core_counts(cores, error):
    x, y = sample("rising", n=50)
    with pytest.raises(error, match="cores"):
        Bins.MonoSuggest_mp({TRAIN: x.to_frame()}, {TRAIN: y}, cores=cores)


@pytest.mark.parametrize("suggest", [Bins.MonoSuggest, lambda *a: Bins.MonoSuggest_mp(*a, cores=1)])
def test_mono_suggest_of_no_columns(suggest):
    assert suggest({TRAIN: pd.DataFrame(index=range(3))}, {TRAIN: pd.Series([0, 1, 0])}) == {}


def test_i_dats_picks_one_column():
    X = {TRAIN: pd.DataFrame({"a": [1], "b": [2]}), TEST: pd.DataFrame({"b": [3], "a": [4]})}
    picked = i_dats(X, "a")
    assert list(picked) == [TRAIN, TEST] and [v.tolist() for v in picked.values()] == [[1], [4]]
    assert i_dats(X[TEST], "b").tolist() == [3]
    with pytest.raises(KeyError):
        i_dats({TRAIN: X[TRAIN], "short": pd.DataFrame({"b": [1]})}, "a")


# --- event-rate comparison tables ---------------------------------------------

def stats(bins, rates=None):
    table = pd.DataFrame({glosso["Bins"]: pd.Series(bins, dtype=object), glosso["Quantity"]: 1.0})
    if rates is not None:
        table[glosso["Event rate"]] = rates
    return table


def test_event_proba_lines_up_the_bins_of_every_data_set():
    combine = ["[2,3)", "{-9}"]
    bins_stats = {
        TRAIN: {"v": stats(["[1,2)", combine, "{None}"], [0.1, 0.2, 0.3]), "w": stats(["[0,1]"], [0.5])},
        "no_target": {"v": stats(["[1,2)", "[9,9]"]), "w": stats(["[0,1]"])},
        TEST: {"v": stats([list(combine), "[3,4]", "[1,2)"], [0.25, 0.4, 0.15]), "w": stats(["[0,1]"], [0.6])},
    }
    before = {k: {i: t.copy() for i, t in v.items()} for k, v in bins_stats.items()}
    got = Bins.MonoSuggest_EventProba({"v": ("L+", 1), "w": None}, bins_stats)

    rows = np.empty(4, dtype=object)
    rows[:] = ["[1,2)", combine, "{None}", "[3,4]"]
    expected = pd.DataFrame({TRAIN: [0.1, 0.2, 0.3, np.nan], TEST: [0.15, 0.25, np.nan, 0.4]},
                            index=pd.Index(rows, dtype=object, name=glosso["Bins"]))
    assert list(got) == ["v", "w"]
    pd.testing.assert_frame_equal(got["v"], expected)
    assert got["w"].to_dict("list") == {TRAIN: [0.5], TEST: [0.6]}
    for k, v in before.items():
        for i, t in v.items():
            pd.testing.assert_frame_equal(bins_stats[k][i], t)


def test_event_proba_of_nothing():
    assert Bins.MonoSuggest_EventProba({}, {TRAIN: {}}) == {}


@pytest.mark.parametrize("suggests, bins_stats, error", [
    ({"v": None}, {TRAIN: {"v": stats(["[1,2)"])}}, ValueError),                 # no event rates anywhere
    ({"v": None}, {TRAIN: {"w": stats(["[1,2)"], [0.1])}}, KeyError),
    ({"v": None}, {TRAIN: {"v": stats(["[1,2)", "[1,2)"], [0.1, 0.2])}}, ValueError),  # a bin twice
    ([("v", None)], {}, TypeError),
])
def test_event_proba_errors(suggests, bins_stats, error):
    with pytest.raises(error):
        Bins.MonoSuggest_EventProba(suggests, bins_stats)


# --- KS ----------------------------------------------------------------------

def ks_by_thresholds(target, score, weights):
    event, unevent = weights * target, weights * (1 - target)
    return max(abs(event[score <= t].sum() / event.sum() - unevent[score <= t].sum() / unevent.sum())
               for t in np.unique(score))


@pytest.mark.parametrize("weighted", [False, True])
def test_ks_against_every_threshold(weighted):
    rng = np.random.default_rng(7)
    score = np.round(rng.uniform(size=400), 1)  # many ties
    target = (rng.uniform(size=400) < score).astype(int)
    weights = rng.uniform(0.1, 3, 400) if weighted else np.ones(400)
    got = KS(pd.Series(target), pd.Series(score), pd.Series(weights) if weighted else None)
    assert got == pytest.approx(ks_by_thresholds(target, score, weights), abs=1e-12)


@pytest.mark.parametrize("target, score, expected", [
    ([0, 1], [0.5, 0.5], 0.0),  # tied scores are one step, whatever their row order
    ([1, 0], [0.5, 0.5], 0.0),
    ([0, 1], [0.1, 0.9], 1.0),
    ([1, 0, 1, 0], [1, 2, 3, 4], 0.5),
    ([True, False], [2, 1], 1.0),
])
def test_ks_small_cases(target, score, expected):
    assert KS(target, score) == expected


@pytest.mark.parametrize("target, score, weights", [
    ([0, 2], [1, 2], None),
    ([0, np.nan], [1, 2], None),
    ([0, 1], [1, 2, 3], None),
    ([0, 1], [1, 2], [1.0]),
    ([0, 1], [1, np.nan], None),
    ([1, 1], [1, 2], None),             # one class only
    ([0, 1], [1, 2], [1.0, -1.0]),
    (pd.Series([0, 1]), pd.Series([1, 2], index=[5, 6]), None),
])
def test_ks_errors(target, score, weights):
    with pytest.raises(ValueError):
        KS(target, score, weights)


# --- the fits against the libraries that define them ----------------------------

@pytest.fixture(scope="module")
def cancer():
    from sklearn.datasets import load_breast_cancer
    data = load_breast_cancer(as_frame=True)
    return data.data, pd.Series(data.target)


@pytest.mark.parametrize("column", ["mean radius", "mean texture", "mean smoothness", "worst area",
                                    "fractal dimension error", "symmetry error"])
def test_fits_agree_with_scikit_learn_and_statsmodels(cancer, column):
    import statsmodels.api as sm
    from sklearn.linear_model import LogisticRegression

    X, y = cancer
    x = X[column].rename("v")
    w = pd.Series(np.random.default_rng(0).uniform(0.5, 2.0, len(x)), index=x.index)
    slope, line = Bins._get_gradient(x, y, w)
    ref = LogisticRegression(tol=1e-10, max_iter=10_000).fit(x.to_frame(), y, sample_weight=w)
    assert np.sign(slope) == np.sign(ref.coef_[0][0])
    assert slope == pytest.approx(ref.coef_[0][0], rel=1e-3, abs=1e-6)
    np.testing.assert_allclose(line.predict_proba(x.to_frame())[:, 1], ref.predict_proba(x.to_frame())[:, 1],
                               atol=1e-4)

    a, vertex, fitted = Bins._U_style_map(x, y, w)
    design = sm.add_constant(pd.DataFrame({"x2": x ** 2, "x": x}))
    glm = sm.GLM(y, design, family=sm.families.Binomial(), freq_weights=w).fit()
    assert a == pytest.approx(glm.params["x2"], rel=1e-5)
    assert vertex == pytest.approx(-glm.params["x"] / (2 * glm.params["x2"]), rel=1e-5)
    np.testing.assert_allclose(fitted.predict(design), glm.predict(design), atol=1e-8)
    import pickle
    assert pickle.loads(pickle.dumps(fitted)).params.equals(fitted.params)


def test_a_data_set_of_one_class_is_left_out_of_the_ks_comparison():
    xs, ys = data_sets("rising", names=(TRAIN, TEST, "third"), n=2000)
    alone = Bins._x1MonoSuggest({k: xs[k] for k in (TRAIN, "third")}, {k: ys[k] for k in (TRAIN, "third")})
    ys[TEST] = ys[TEST] * 0  # only non-events: no KS exists
    assert Bins._x1MonoSuggest(xs, ys)[:2] == alone[:2] == ("L+", 1)


@pytest.mark.parametrize("decimals", [None, 4])
def test_fits_of_a_column_of_very_many_values_agree_with_the_libraries(decimals):
    # Past some tens of thousands of distinct values the rows (nearly all distinct), or the values as first
    # seen (many distinct, rounded to 4 decimals), are fitted unsorted.
    import statsmodels.api as sm
    from sklearn.linear_model import LogisticRegression

    rng = np.random.default_rng(5)
    n = 90_000
    values = rng.normal(0, 1, n)
    x = pd.Series(values if decimals is None else values.round(decimals), name="v", index=np.arange(n) * 3)
    x[rng.random(n) < 0.02] = np.nan
    y = pd.Series((rng.random(n) < 1 / (1 + np.exp(1 - 0.6 * x.fillna(0) - 0.3 * x.fillna(0) ** 2))).astype(int),
                  index=x.index)
    w = pd.Series(rng.uniform(0.5, 2.0, n), index=x.index)
    known = x.dropna()
    slope, _ = Bins._get_gradient(known, y, w)
    ref = LogisticRegression(tol=1e-12, max_iter=10_000).fit(known.to_frame(), y[known.index],
                                                              sample_weight=w[known.index])
    assert slope == pytest.approx(ref.coef_[0][0], rel=1e-6)
    a, vertex, _ = Bins._U_style_map(known, y, w)
    design = sm.add_constant(pd.DataFrame({"x2": known ** 2, "x": known}))
    glm = sm.GLM(y[known.index], design, family=sm.families.Binomial(), freq_weights=w[known.index]).fit(tol=1e-13)
    assert a == pytest.approx(glm.params["x2"], rel=1e-8)
    assert vertex == pytest.approx(-glm.params["x"] / (2 * glm.params["x2"]), rel=1e-8)
    # The rows in another order, the target and weights still paired by label: the same choice.
    assert Bins._x1MonoSuggest(x[::-1], y, w) == Bins._x1MonoSuggest(x, y, w)
