import itertools
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

from velka import Cutter
from velka.Ordane import DAGLP

ONE_TO_TEN = pd.Series(np.arange(1, 11))


@pytest.mark.parametrize(
    "data, threshold, minimum, kwargs, expected",
    [
        (ONE_TO_TEN, 5, 0.1, {}, ["[1,3)", "[3,5)", "[5,7)", "[7,9)", "[9,10]"]),
        (ONE_TO_TEN, 0.2, 0.1, {}, ["[1,3)", "[3,5)", "[5,7)", "[7,9)", "[9,10]"]),
        (ONE_TO_TEN, 5, 0.1, {"ascending": False}, ["[10,8)", "[8,6)", "[6,4)", "[4,2)", "[2,1]"]),
        (ONE_TO_TEN.astype(float), 1, 0.1, {}, ["[1.0,10.0]"]),
        # every value special or missing: the special labels alone
        (pd.Series([-997.0, np.nan, -997.0]), 5, 0.1, {"spec_value": ["{-997}"]}, ["{-997}", "{None}"]),
        # a single ordinary value
        (pd.Series([10, 10, -999]), 5, 0.1, {"spec_value": ["{-999}", "{-1}"]}, ["[10,10]", "{-999}", "{-1}"]),
        # ordinary values below the minimal share: one interval over all of them
        (pd.Series([1.0, 2.0] + [-999.0] * 48), 5, 0.1, {"spec_value": ["{-999}"]}, ["[1.0,2.0]", "{-999}"]),
        (pd.Series([]), 5, 0.1, {}, []),
    ],
)
def test_known_cuts(data, threshold, minimum, kwargs, expected):
    assert Cutter.freq_cut(data, threshold, minimum, **kwargs) == expected


def test_special_weight_counts_in_the_whole():
    # 40 % of the weight is special: the intervals still aim at 0.2 of the whole
    x = pd.Series(list(range(1, 7)) * 10 + [-999] * 40)
    assert Cutter.freq_cut(x, 0.2, 0.1, spec_value=["{-999}"]) == ["[1,3)", "[3,5)", "[5,6]", "{-999}"]


def test_weights_move_the_cut():
    x = pd.Series([1, 2, 3, 4])
    assert Cutter.freq_cut(x, 2, 0.1) == ["[1,3)", "[3,4]"]
    assert Cutter.freq_cut(x, 2, 0.1, weight=pd.Series([3, 1, 1, 1])) == ["[1,2)", "[2,4]"]
    assert Cutter.freq_cut([1, 2, 3, 4], 2, 0.1, weight=[3, 1, 1, 1]) == ["[1,2)", "[2,4]"]


def exact_best_total(values, weights, target, minimum, ascending):
    """Least total squared deviation over every admissible cut, in exact arithmetic."""
    order = sorted(set(values), reverse=not ascending)
    total_w = sum(weights)
    share = {v: Fraction(sum(w for x, w in zip(values, weights) if x == v), total_w) for v in order}
    shares = [share[v] for v in order]
    best = None
    n = len(order)
    for k in range(n):
        for cuts in itertools.combinations(range(1, n), k):
            bounds = [0, *cuts, n]
            groups = [sum(shares[a:b]) for a, b in zip(bounds, bounds[1:])]
            # a cut point needs a full head before it and a full tail from it
            if any(sum(shares[:c]) < minimum or sum(shares[c:]) < minimum for c in cuts):
                continue
            if any(g < minimum for g in groups):
                continue
            total = -sum((g - target) ** 2 for g in groups)
            best = total if best is None else max(best, total)
    return best


def label_groups(labels, values, weights):
    total_w = sum(weights)
    out = []
    for label in labels:
        a, b = (float(v) for v in label[1:-1].split(","))
        lo, hi = min(a, b), max(a, b)
        if label.endswith("]"):
            inside = [lo <= x <= hi for x in values]
        elif b > a:
            inside = [lo <= x < hi for x in values]
        else:
            inside = [lo < x <= hi for x in values]
        out.append(Fraction(sum(w for x, w, i in zip(values, weights, inside) if i), total_w))
    return out


@pytest.mark.parametrize("seed", range(40))
def test_cut_is_optimal(seed):
    rng = np.random.default_rng(seed)
    n_values = int(rng.integers(2, 10))
    values = (rng.integers(0, n_values, size=int(rng.integers(5, 40))) * 3).tolist()
    weights = rng.integers(1, 4, size=len(values)).tolist()
    target = Fraction(1, int(rng.integers(2, 6)))
    minimum = Fraction(int(rng.integers(1, 4)), 20)
    ascending = bool(rng.integers(0, 2))
    labels = Cutter.freq_cut(pd.Series(values), float(target), float(minimum), weight=pd.Series(weights),
                             ascending=ascending)
    groups = label_groups(labels, values, weights)
    assert sum(groups) == 1  # every value falls in exactly one interval
    expected = exact_best_total(values, weights, target, minimum, ascending)
    if expected is None:
        assert len(labels) == 1
    else:
        assert float(-sum((g - target) ** 2 for g in groups)) == pytest.approx(float(expected), abs=1e-12)


@pytest.mark.parametrize("seed", range(25))
def test_same_cut_as_the_graph_and_solver(seed):
    # shares exact in binary, so both roads see the same graph and break ties alike
    rng = np.random.default_rng(seed)
    n = int(rng.integers(2, 30))
    values = np.sort(rng.choice(np.arange(100.0), n, replace=False))
    cuts = np.sort(rng.choice(np.arange(1, 64), n - 1, replace=False))
    weights = np.diff(np.concatenate([[0], cuts, [64]])).astype(float)
    target, minimum = float(rng.choice([0.25, 0.125, 0.5])), float(rng.choice([1, 2, 4, 8])) / 64
    ascending = bool(rng.integers(0, 2))
    ours = Cutter.freq_cut(pd.Series(values), target, minimum, weight=pd.Series(weights), ascending=ascending)
    distr = pd.Series(weights / 64, index=values).sort_index(ascending=ascending)
    legal = Cutter.trancate_by_distr(distr, minimum)
    solved = DAGLP(Cutter.gen_connect_table(legal, distr.copy(), target, minimum))
    assert ours == Cutter.gen_bins(solved.max_full_path, distr, [])


def test_trancate_by_distr():
    distr = pd.Series([0.2, 0.3, 0.3, 0.2], index=["a", "b", "c", "d"])
    assert Cutter.trancate_by_distr(distr, 0.2) == ["b", "c", "d"]
    assert Cutter.trancate_by_distr(distr, 0.6) == []
    assert distr.tolist() == [0.2, 0.3, 0.3, 0.2]


def test_shrink_distr():
    distr = pd.Series([0.0004, 0.0007, 0.002, 0.0003], index=[1.0, 2.0, 3.0, 4.0])
    shrunk = Cutter.shrink_distr(distr, True, 0.001)
    assert shrunk.name == "__weight"
    assert shrunk.index.tolist() == [2.0, 3.0, 4.0]
    assert shrunk.tolist() == pytest.approx([0.0011, 0.002, 0.0003])
    down = Cutter.shrink_distr(distr.sort_index(ascending=False), ascendging=False, thv=0.001)
    assert down.index.tolist() == [3.0, 1.0]
    assert down.tolist() == pytest.approx([0.0023, 0.0011])


def test_gen_connect_table():
    distr = pd.Series([0.1] * 10, index=np.arange(1.0, 11.0))
    legal = Cutter.trancate_by_distr(distr, 0.1)
    work = distr.copy()
    table = Cutter.gen_connect_table(legal, work, 0.2, 0.1)
    sentinel = work.index[-1]
    assert len(work) == 11 and sentinel > 10.0 and work.iloc[-1] == 0
    assert legal == [float(v) for v in range(2, 11)]
    # every candidate has an edge from the first value and one to the end
    assert all((1.0, c) in table and (c, sentinel) in table for c in legal)
    assert table[(1.0, 3.0)] == pytest.approx(0.0, abs=1e-15)
    assert all(v <= 0 for v in table.values())


def test_sentinel_stays_apart_from_huge_values():
    big = 1e16
    x = pd.Series([big, big, big + 2, big + 4, big + 4, big + 6] * 5)
    labels = Cutter.freq_cut(x, 2, 0.2)
    assert labels[-1].endswith(f",{big + 6!r}]")
    assert len(labels) == 2
    distr = pd.Series([0.5, 0.5], index=[big, big + 2])
    work = distr.copy()
    table = Cutter.gen_connect_table([big + 2], work, 0.5, 0.1)
    assert len(work) == 3 and work.index[-1] > big + 2
    assert work.loc[big + 2] == 0.5  # the largest value keeps its share
    assert (big, big + 2) in table and (big + 2, work.index[-1]) in table


@pytest.mark.parametrize("sec", [-1, float("nan")])
def test_time_limit_must_be_a_number_of_seconds(monkeypatch, sec):
    monkeypatch.setattr(Cutter, "sec", sec)
    with pytest.raises(ValueError, match="Cutter.sec"):
        Cutter.freq_cut(ONE_TO_TEN, 5, 0.1)


def test_caller_data_unchanged():
    x = pd.Series([3.14159, 2.71828, np.nan, -999.0] * 5, name="x")
    spec = ["{-999}"]
    before = x.copy()
    Cutter.freq_cut(x, 2, 0.1, spec_value=spec)
    pd.testing.assert_series_equal(x, before)
    assert spec == ["{-999}"]


def test_cut_array_widens_over_every_series():
    base = pd.Series([1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
    other = pd.Series([0.5, 3.0, 9.0, np.nan])
    labels, bins = Cutter.cut_array({"base": base, "other": other}, 3, 0.2, cutby="base")
    assert list(labels) == ["base", "other"]
    assert bins[0].startswith("[0.5,") and bins[-2].endswith(",9.0]") and bins[-1] == "{None}"
    assert labels["other"].tolist() == [bins[0], bins[1], bins[2], "{None}"]

    as_list, same = Cutter.cut_array([base, other], 3, 0.2)
    assert same == bins and as_list[1].tolist() == labels["other"].tolist()


def test_cut_array_with_given_bins_runs_no_cut():
    given = ["[1,3)", "[3,5]"]
    labels, bins = Cutter.cut_array([[1, 2, 3], (4, 5)], "ignored", None, cutby=given)
    assert labels == [["[1,3)", "[1,3)", "[3,5]"], ("[3,5]", "[3,5]")]
    assert bins == given and bins is not given and given == ["[1,3)", "[3,5]"]
    assert Cutter.cut_array({}, 5, 0.1, cutby=given) == ({}, given)
    with pytest.raises(KeyError):
        Cutter.cut_array({"a": base_series()}, 5, 0.1, cutby="missing")


def base_series():
    return pd.Series(np.arange(10.0))


def test_freq_cut_data_labels_missing_values():
    x = pd.Series([1.0, 2.0, 3.0, 4.0, np.nan, 6.0, 7.0, 8.0, 9.0, 10.0])
    labels, bins = Cutter.freq_cut_data(x, 3, 0.2)
    assert bins[-1] == "{None}" and labels.iloc[4] == "{None}"
    assert labels.index.equals(x.index) and labels.iloc[0] == bins[0]


@pytest.mark.parametrize("data, start", [
    (pd.Series([1, 2, "a", 4] * 20, name="income"), "variable 'income' holds the text 'a' (row 2, 20 such rows)"),
    (pd.Series(["1", "2", "3", "4"] * 20), "the data holds the text '1' (row 0"),
])
def test_texts_among_numbers_are_named(data, start):
    with pytest.raises(TypeError) as info:
        Cutter.freq_cut(data, 2, 0.05)
    assert str(info.value).startswith(start)


def test_a_text_in_a_special_set_is_cut_around():
    data = pd.Series([1, 2, "x", 4] * 20, dtype=object)
    assert Cutter.freq_cut(data, 2, 0.05, spec_value=["{'x'}"]) == ["[1,4)", "[4,4]", "{'x'}"]
