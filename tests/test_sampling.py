"""The stratified train/test split of velka.Sampling."""

import math
import random

import numpy as np
import pandas as pd
import pytest

from velka import Sampling
from velka.Cutter import freq_cut_data
from velka.Tool import mean_weight, predict_proba
from velka.Sampling import split_cls


class ScoreForest:
    """Stands in for the forest: the score of a row is its column "s"; the settings are kept."""

    made = []

    def __init__(self, **settings):
        self.settings = settings
        ScoreForest.made.append(self)

    def fit(self, X, y):
        self.n_rows = len(X)
        self.columns = list(X.columns)
        return self

    def predict_proba(self, X):
        s = X["s"].to_numpy(dtype=float)
        return np.column_stack([1 - s, s])


@pytest.fixture
def score_forest(monkeypatch):
    ScoreForest.made = []
    monkeypatch.setattr(Sampling, "RandomForestClassifier", ScoreForest)
    return ScoreForest


@pytest.fixture
def draws(monkeypatch):
    """Tie draws answered from a list (one value repeated when it runs out); the calls are counted."""

    class Draws:
        values = [0]
        calls = 0

        def __call__(self, a, b):
            assert (a, b) == (0, 9)
            k = min(self.calls, len(self.values) - 1)
            self.calls += 1
            return self.values[k]

    d = Draws()
    monkeypatch.setattr(random, "randint", d)
    return d


def table(scores, targets, weights=None, index=None):
    data = {"s": scores, "y": targets}
    if weights is not None:
        data["w"] = weights
    return pd.DataFrame(data, index=index)


def sides(dat, train, test):
    """'T' or 'E' per input row for its part, '-' for neither."""
    tr = set() if train is None else set(train.index)
    te = set() if test is None else set(test.index)
    return "".join("T" if k in tr else "E" if k in te else "-" for k in dat.index)


# ---------------------------------------------------------------------------
# The forest
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("rows, leaf", [(1, 1), (49, 1), (50, 1), (149, 2), (1000, 20)])
def test_forest_settings_and_minimal_leaf(score_forest, rows, leaf):
    dat = pd.DataFrame({"a": np.arange(rows), "y": np.arange(rows) % 2, "w": 1.0, "g": "x",
                        "s": 0.5})
    split_cls(dat, w="w", groups="g", random_state=7)
    (forest,) = score_forest.made
    assert forest.settings == {"random_state": 7, "n_estimators": 200, "max_depth": 4,
                               "min_samples_leaf": leaf, "max_samples": 0.8, "n_jobs": -1}
    assert forest.columns == ["a", "s"] and forest.n_rows == rows


def test_real_forest_splits_a_table_under_50_rows():
    rng = np.random.default_rng(3)
    dat = pd.DataFrame({"x": rng.normal(size=49), "y": rng.integers(0, 2, 49)})
    train, test = split_cls(dat)
    assert sorted([*train.index, *test.index]) == list(range(49))


# ---------------------------------------------------------------------------
# Strata: large ones sampled, small ones placed row by row
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("test_size, limit, sampled", [
    (0.3, 4, 2),    # 5 rows: 1.5 rounds to 2
    (0.25, 4, 1),   # 1.25
    (0.2, 5, 1),    # 1.2
    (0.5, 2, 2),    # 1.5 rounds to 2
    (0.1, 10, 1),   # 1.1
    (1, 1, 2),      # every row
])
def test_large_stratum_limit(score_forest, draws, test_size, limit, sampled):
    large = table([0.5] * (limit + 1), [0] * (limit + 1))
    train, test = split_cls(large, test_size=test_size)
    assert draws.calls == 0
    assert len(test) == sampled
    assert train is None if sampled == limit + 1 else len(train) == limit + 1 - sampled  # a part with no row

    small = table([0.5] * limit, [0] * limit)
    train, test = split_cls(small, test_size=test_size)
    assert draws.calls == max(0, limit - 2)
    assert train.index[0] == 0
    assert test is None if limit == 1 else test.index[0] == 1


def test_sample_draws_rows_as_pandas_does(score_forest, draws):
    dat = table([0.5] * 15, [0] * 15, index=[f"r{k}" for k in range(15)])
    train, test = split_cls(dat, test_size=0.3, random_state=4)
    drawn = dat.sample(frac=0.3, random_state=4)
    assert list(test.index) == list(drawn.index) and len(test) == 4  # 4.5 rounds to 4
    assert list(train.index) == [k for k in dat.index if k not in set(drawn.index)]


@pytest.mark.parametrize("test_size, to_train", [
    (0.3, 7), (0.25, 8), (0.05, 10), (0.7, 4), (0.8, 2), (0.9, 1),
])
def test_tie_share(score_forest, draws, test_size, to_train):
    # First row to training, second to test, the third meets equal rates (0 and 0).
    dat = table([0.5] * 3, [0, 0, 1])
    placed = []
    for d in range(10):
        draws.values = [d]
        draws.calls = 0
        train, _ = split_cls(dat, test_size=test_size)
        assert draws.calls == 1
        placed.append(2 in train.index)
    assert placed == [d < to_train for d in range(10)]


@pytest.mark.parametrize("scores, targets, weights, expected", [
    # rates 0 (train) and 1 (test): an event row joins training, a non-event row the test
    ([0.1, 0.1, 0.2], [0, 1, 1], None, "TET"),
    ([0.1, 0.1, 0.2], [0, 1, 0], None, "TEE"),
    # rates 1 and 0: the reverse
    ([0.1, 0.2, 0.3], [1, 0, 0], None, "TET"),
    ([0.1, 0.2, 0.3], [1, 0, 1], None, "TEE"),
    # the first row forms training and the second the test, whatever their targets
    ([0.1, 0.2, 0.3], [1, 1, 0], None, "TEE"),
    # weighted rates: training 1 of 4 against test 1 of 2 draws the last event to training;
    # unweighted both are 1 of 2 and the draw (9: test) decides
    ([0.1, 0.2, 0.3, 0.4, 0.5], [1, 0, 0, 1, 1], [1, 1, 3, 1, 1], "TETET"),
    ([0.1, 0.2, 0.3, 0.4, 0.5], [1, 0, 0, 1, 1], None, "TETEE"),
], ids=["up-event", "up-nonevent", "down-nonevent", "down-event", "first-two",
        "weighted", "unweighted-tie"])
def test_small_strata_balance_the_rates(score_forest, draws, scores, targets, weights, expected):
    draws.values = [9]
    dat = table(scores, targets, weights)
    train, test = split_cls(dat, w=None if weights is None else "w")
    assert sides(dat, train, test) == expected
    assert list(train.index) == [k for k, s in enumerate(expected) if s == "T"]


def test_rows_without_weight_stay_in_the_split(score_forest, draws):
    w = [1.0, np.nan, 2.0, np.nan, 1.0, 0.5] * 10
    dat = table(np.repeat([0.2, 0.4, 0.6], 20), [0, 1] * 30, w)
    train, test = split_cls(dat, w="w")
    assert sorted([*train.index, *test.index]) == list(range(60))


# ---------------------------------------------------------------------------
# Groups
# ---------------------------------------------------------------------------

@pytest.fixture
def recorded_s1(monkeypatch):
    calls = []

    def fake_s1(dat, y, test_size, w, random_state, not_X_cols):
        calls.append((list(dat.index), not_X_cols))
        half = len(dat) // 2
        return dat.iloc[:half] if half else None, dat.iloc[half:]

    monkeypatch.setattr(Sampling, "_s1", fake_s1)
    return calls


@pytest.mark.parametrize("w, groups, not_X_cols", [
    (None, None, ["y"]),
    (None, [], ["y"]),
    ("w", [], ["y", "w"]),
])
def test_no_groups_one_call_result_unchanged(monkeypatch, w, groups, not_X_cols):
    dat = pd.DataFrame({"x": [1, 2], "y": [0, 1], "w": [1.0, 1.0]})
    sentinel = object()
    seen = []
    monkeypatch.setattr(Sampling, "_s1", lambda *args: seen.append(args) or sentinel)
    assert split_cls(dat, "y", 0.3, w, groups, 5) is sentinel
    ((got_dat, y, test_size, got_w, random_state, got_cols),) = seen
    assert got_dat is dat and (y, test_size, got_w, random_state) == ("y", 0.3, w, 5)
    assert got_cols == not_X_cols


@pytest.mark.parametrize("groups", ["g", ["g"]])
def test_groups_split_apart_and_stack_in_key_order(recorded_s1, groups):
    dat = pd.DataFrame({"g": ["b", "a", "b", "a", "c"], "h": 1, "y": [0, 1, 0, 1, 0]},
                       index=[10, 11, 12, 13, 14])
    train, test = split_cls(dat, groups=groups, w=None)
    assert recorded_s1 == [([11, 13], ["y", "g"]), ([10, 12], ["y", "g"]), ([14], ["y", "g"])]
    assert list(train.index) == [11, 10] and list(test.index) == [13, 12, 14]


def test_groups_each_get_their_own_forest(score_forest, draws):
    dat = pd.DataFrame({"s": 0.5, "y": [0, 1] * 30, "g": np.repeat(["a", "b"], 30), "k": 2})
    split_cls(dat, groups=["g", "k"], w=None)
    assert [f.n_rows for f in score_forest.made] == [30, 30]
    assert score_forest.made[0].columns == ["s"]


def test_a_group_of_one_target_class_is_split_at_the_share():
    # Groups 1 and 3 hold non-events only, 2 and 4 events only: no forest can score them.
    dat = pd.DataFrame({"x": np.arange(100.0), "y": [0, 1] * 50, "g": [1, 2, 3, 4] * 25})
    train, test = split_cls(dat, groups="g")
    assert train.groupby("g").size().to_dict() == {1: 17, 2: 17, 3: 17, 4: 17}
    assert sorted(train.index.append(test.index)) == list(dat.index)


def test_empty_table_with_groups_gives_two_nones():
    dat = pd.DataFrame({"x": pd.Series([], dtype=float), "y": pd.Series([], dtype=int), "g": []})
    assert split_cls(dat, groups="g") == (None, None)


# ---------------------------------------------------------------------------
# Refused input
# ---------------------------------------------------------------------------

MISSING_TARGET = pd.array([0, None, 1, None] + [0] * 56, dtype="Int64")


@pytest.mark.parametrize("change, kwargs, message", [
    ({"y": MISSING_TARGET}, {}, r"target column 'y' has 2 missing values"),
    ({"y": MISSING_TARGET}, {"groups": "g"}, r"target column 'y' has 2 missing values"),
    ({"g": ["a", None] + ["b"] * 58}, {"groups": "g"}, r"grouping column 'g' has 1 missing value;"),
    ({}, {"test_size": 0}, r"test_size must be greater than 0 and at most 1, got 0"),
    ({}, {"test_size": -0.1}, r"test_size must be greater than 0 and at most 1, got -0.1"),
    ({}, {"test_size": float("nan")}, r"test_size must be greater than 0 and at most 1, got nan"),
    ({}, {"test_size": 1.5}, r"test_size must be greater than 0 and at most 1, got 1.5"),
    ({"y": [0, 2] * 30}, {}, r"target column 'y' holds 2"),
    ({"y": [0.0, 0.5] * 30}, {}, r"target column 'y' holds 0.5"),
    ({}, {"y": "yy"}, r"target column: 'yy' is not a column of the table \(did you mean 'y'\?\)"),
    ({}, {"w": "weight"}, r"weight column: 'weight' is not a column of the table"),
    ({}, {"groups": ["g", "region"]}, r"grouping column: 'region' is not a column of the table"),
])
def test_refused_input(score_forest, change, kwargs, message):
    dat = pd.DataFrame({"s": 0.5, "y": [0, 1] * 30, "g": "a"}).assign(**change)
    with pytest.raises(ValueError, match=message):
        split_cls(dat, **kwargs)
    if not kwargs.keys() & {"groups", "y", "w"}:
        with pytest.raises(ValueError, match=message):
            Sampling._s1(dat, "y", kwargs.get("test_size", 0.3), None, 0, ["y", "g"])
    assert score_forest.made == []


@pytest.mark.parametrize("targets", [["good", "bad"] * 30, ["0", "1"] * 30, [0, "1"] * 30])
def test_text_target_refused_before_the_forest(score_forest, targets):
    dat = pd.DataFrame({"s": 0.5, "y": targets})
    with pytest.raises(TypeError, match=r"target column 'y' must be numeric"):
        split_cls(dat)
    assert score_forest.made == []


@pytest.mark.parametrize("bad", [-1.0, np.inf])
def test_negative_or_infinite_weights_refused_before_the_forest(score_forest, bad):
    dat = pd.DataFrame({"s": 0.5, "y": [0, 1] * 30, "w": [1.0, bad] * 30})
    with pytest.raises(ValueError, match=rf"weight column 'w' holds {bad}; weights must be finite"):
        split_cls(dat, w="w")
    assert score_forest.made == []



# ---------------------------------------------------------------------------
# Real forest: dtypes kept, and the same split as the plain pandas procedure
# ---------------------------------------------------------------------------

def credit_like(n, seed, event_rate=0.15):
    rng = np.random.default_rng(seed)
    x1 = rng.normal(size=n)
    x2 = rng.integers(0, 12, n)
    logit = np.log(event_rate / (1 - event_rate)) + 0.9 * x1 - 0.1 * (x2 - 6)
    y = (rng.random(n) < 1 / (1 + np.exp(-logit))).astype(np.int64)
    return pd.DataFrame({"x1": x1, "x2": x2, "y": y,
                         "w": rng.choice([1.0, 2.0, 0.5], n, p=[0.8, 0.15, 0.05]),
                         "g": rng.choice(["north", "south"], n)},
                        index=pd.Index([f"id{k:04d}" for k in range(n)], name="app"))


@pytest.mark.parametrize("groups", [[], ["g", "label"]])
def test_dtypes_labels_and_rows_kept(groups):
    base = credit_like(240, 11)
    dat = pd.DataFrame({
        "x_int8": base["x2"].astype("int8"),
        "x_f32": base["x1"].astype("float32"),
        "x_Int64": base["x2"].astype("Int64"),
        "x_bool": base["x1"] > 0,
        "y": base["y"].astype("int8"),
        "w": base["w"].astype("float32"),
        "g": base["g"].astype("category"),
        "label": pd.array(np.where(base["x2"] > 5, "high", "low"), dtype="string"),
    }, index=base.index)
    if not groups:  # every other column is a feature of the forest
        dat = dat.drop(columns=["g", "label"])
    train, test = split_cls(dat, w="w", groups=groups)
    for part in (train, test):
        assert part.dtypes.equals(dat.dtypes) and list(part.columns) == list(dat.columns)
        assert part.index.name == "app"
    both = pd.concat([train, test])
    assert both.index.is_unique and set(both.index) == set(dat.index)
    pd.testing.assert_frame_equal(both.loc[dat.index], dat)


def plain_s1(dat, y, test_size, w, random_state, not_X_cols):
    """The split of one table as plain pandas: strata by groupby, rows appended one by one."""
    trains = tests = None
    params = {"n_estimators": 200, "max_depth": 4, "min_samples_leaf": max(1, int(len(dat) * 0.02)),
              "max_samples": 0.8, "n_jobs": -1}
    clf = Sampling.RandomForestClassifier(random_state=random_state, **params)
    tmp_X = dat[[c for c in dat.columns if c not in not_X_cols]]
    clf.fit(tmp_X, dat[y])
    hat = np.around(predict_proba(clf, tmp_X), 4)
    tmp_groups = [freq_cut_data(hat, 0.05, 0.04)[0].loc[dat.index], dat[y]]
    if w is not None:
        tmp_groups.append(freq_cut_data(dat[w], 0.2, 0.1)[0].loc[dat.index])
    for _, v in dat.groupby(tmp_groups):
        if len(v) > math.ceil(1 / test_size):
            test = v.sample(frac=test_size, random_state=random_state)
            train = v[~v.index.isin(test.index)]
            tests = test if tests is None else pd.concat([tests, test])
            trains = train if trains is None else pd.concat([trains, train])
            continue
        for index, row in v.iterrows():
            if trains is None:
                trains = pd.DataFrame(columns=v.columns)
                trains.loc[index] = row
                continue
            if tests is None:
                tests = pd.DataFrame(columns=v.columns)
                tests.loc[index] = row
                continue
            train_w = None if w is None else dat.loc[trains.index, w]
            test_w = None if w is None else dat.loc[tests.index, w]
            train_mean = mean_weight(trains[y], train_w)
            test_mean = mean_weight(tests[y], test_w)
            if (train_mean > test_mean and row[y] == 0
                    or train_mean < test_mean and row[y] == 1
                    or train_mean == test_mean and random.randint(0, 9) < (1 - test_size) * 10):
                trains.loc[index] = row
            else:
                tests.loc[index] = row
    return trains, tests


def plain_split(dat, y="y", test_size=0.3, w=None, groups=(), random_state=0):
    not_X_cols = [y] + ([w] if w is not None else []) + list(groups)
    if not groups:
        return plain_s1(dat, y, test_size, w, random_state, not_X_cols)
    train = test = None
    for _, v in dat.groupby(list(groups)):
        tmp_train, tmp_test = plain_s1(v, y, test_size, w, random_state, not_X_cols)
        train = tmp_train if train is None else pd.concat([train, tmp_train])
        test = tmp_test if test is None else pd.concat([test, tmp_test])
    return train, test


def small_forest(**settings):
    # The same forest with fewer trees keeps the comparison fast; both sides build it here.
    from sklearn.ensemble import RandomForestClassifier
    return RandomForestClassifier(**{**settings, "n_estimators": 10, "n_jobs": 1})


@pytest.mark.parametrize("kwargs", [
    {},
    {"w": "w"},
    {"w": "w", "groups": ["g"], "test_size": 0.2, "random_state": 3},
    {"test_size": 0.5, "random_state": 8},
], ids=["plain", "weighted", "grouped-weighted", "half"])
def test_same_split_as_plain_pandas(monkeypatch, kwargs):
    monkeypatch.setattr(Sampling, "RandomForestClassifier", small_forest)
    dat = credit_like(400, 5, event_rate=0.08)
    dat.loc[dat.index[::37], "w"] = np.nan
    if "w" not in kwargs:
        dat = dat.drop(columns="w")
    features = dat.drop(columns="g") if "groups" not in kwargs else dat

    ties = []
    draw = random.randint
    monkeypatch.setattr(random, "randint", lambda a, b: ties.append(1) or draw(a, b))
    random.seed(2026)
    ours = split_cls(features, **kwargs)
    random.seed(2026)
    theirs = plain_split(features, **kwargs)
    assert ties and len(ties) % 2 == 0  # the tie draws were exercised, as many on each side
    for got, want in zip(ours, theirs):
        assert list(got.index) == list(want.index)
        pd.testing.assert_frame_equal(got, want.astype(got.dtypes), check_index_type=False)


@pytest.mark.parametrize("seed", range(16))
def test_fractional_weights_place_rows_as_the_plain_means_do(score_forest, seed):
    # Running sums of such weights differ from the means of the parts in the
    # last bit; a tie must still be drawn exactly where the means are equal.
    rng = np.random.default_rng(seed)
    dat = table(np.round(rng.random(200), 2), rng.integers(0, 2, 200), rng.choice([0.1, 0.2, 0.3, 0.7], 200))
    random.seed(seed)
    ours = split_cls(dat, w="w")
    random.seed(seed)
    theirs = plain_split(dat, w="w")
    for got, want in zip(ours, theirs):
        assert list(got.index) == list(want.index)
