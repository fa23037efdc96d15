import math
from itertools import combinations

import numpy as np
import pandas as pd
import pytest

import velka.Bins as Bins
from velka.Glosso import glosso

SPEC = ["{-999}"]


def grouped(counts, events, specials=None, weights=None):
    """x holds value k counts[k] times, the first events[k] of them events;
    specials maps a special value to its (count, events). Row weights cycle
    through `weights` when given."""
    xs, ys = [], []
    items = list(enumerate(zip(counts, events))) + list((specials or {}).items())
    for value, (count, event) in items:
        xs += [float(value)] * int(count)
        ys += [1] * int(event) + [0] * int(count - event)
    rows = pd.RangeIndex(100, 100 + len(xs))  # labels that are not positions
    x, y = pd.Series(xs, index=rows, name="v"), pd.Series(ys, index=rows, name="y")
    w = None if weights is None else pd.Series(np.resize(weights, len(xs)).astype(float), index=rows, name="w")
    return x, y, w


def wiggly(seed, n_values=9):
    """A non-monotone event rate over n_values values, plus a special value."""
    rng = np.random.default_rng(seed)
    counts = rng.integers(60, 140, n_values)
    rates = np.clip(0.3 + 0.18 * np.sin(np.arange(n_values) * 1.3 + seed) + rng.normal(0, 0.04, n_values), 0.03, 0.9)
    return grouped(counts, rng.binomial(counts, rates), specials={-999: (50, 10)}, weights=[1, 2])


def first_bin_case(seed):
    # value 0 alone has an event rate of 1/2000, below the default rate gain
    return grouped([2000, 600 + 100 * seed, 900, 700], [1, 300, 90, 350])


def make(data, **settings):
    x, y, w = data
    settings.setdefault("spec_value", SPEC)
    return Bins._x1Bin(x, y, weight=w, **settings)


def iv(e, all_e, u, all_u):
    e, all_e, u, all_u = (v if v != 0 else 0.001 for v in (e, all_e, u, all_u))
    return (e / all_e - u / all_u) * math.log((e / all_e) / (u / all_u))


def brute_force(obj, candidates=None):
    """Every subset of the candidate cut points under the search's rules:
    (best total IV, the label lists of every path reaching it)."""
    values = obj.distr_esv.index.to_numpy(float)
    cnt = obj.cnt_esv.reindex(obj.distr_esv.index).to_numpy(float)
    evt = obj.cnt_esvy.reindex(obj.distr_esv.index, fill_value=0).to_numpy(float)
    total = obj.cnt_isv.sum()
    if candidates is None:
        candidates = Bins.trancate_by_distr(obj.distr_esv, obj.distr_min)
    candidates = sorted(set(candidates))
    end = obj.max_value + Bins.offset
    mono, gain, most = obj.mono, obj.rate_gain_min, obj.bin_cnt_max
    best, winners = 0.0, []
    for r in range(len(candidates) + 1):
        for cuts in combinations(candidates, r):
            path = [obj.min_value, *cuts, end]
            if most is not None and len(path) - 1 > max(1, most):
                continue
            total_iv, prev = 0.0, None
            for a, b in zip(path, path[1:]):
                inside = (values >= a) & (values < b)
                c, e = cnt[inside].sum(), evt[inside].sum()
                u = c - e
                if c / total < obj.distr_min or e == 0 or u == 0:
                    break
                rate = e / c
                if gain is not None and (rate < gain if prev is None else abs(rate - prev) < gain):
                    break
                if prev is not None and mono.startswith("L") and (rate - prev) * obj.gradient < 0:
                    break
                if prev is not None and mono.startswith("U"):
                    op, ad = obj.opt_point, obj.a_derict
                    if (a - op) * (b - op) >= 0 and ((rate - prev) * ad > 0 if b <= op else (rate - prev) * ad < 0):
                        break
                total_iv += iv(e, obj.all_event, u, obj.all_unevent)
                prev = rate
            else:
                if total_iv > best + 1e-12:
                    best, winners = total_iv, [path]
                elif abs(total_iv - best) <= 1e-12:
                    winners.append(path)
    winners = winners or [[obj.min_value]]
    return best, [Bins.gen_bins(p, obj.distr_esv, obj.spec_value) for p in winners]


# settings, then the same with the rule under test switched off (None: no check that it binds)
CASES = {
    "no shape": (wiggly, dict(mono="N"), None),
    "linear up": (wiggly, dict(mono="L+"), dict(mono="N")),
    "linear down": (wiggly, dict(mono="L-"), dict(mono="N")),
    "linear up, no rate gain": (wiggly, dict(mono="L+", rate_gain_min=None), dict(mono="N", rate_gain_min=None)),
    "U opening up": (wiggly, dict(mono="U", sgst_mono=("Uu", 1, 4.5)), dict(mono="N")),
    "U opening down": (wiggly, dict(mono="U", sgst_mono=("Un", -1, 4.5)), dict(mono="N")),
    "U vertex on a value": (wiggly, dict(mono="U", sgst_mono=("Uu", 1, 4.0)), dict(mono="N")),
    "neighbour rate gain": (wiggly, dict(rate_gain_min=0.08), dict(rate_gain_min=None)),
    # more states per cut point than the few best the search tries before ordering them by rate
    "rate gain over many cut points": (lambda seed: wiggly(seed, 12), dict(rate_gain_min=0.05),
                                       dict(rate_gain_min=None)),
    "share": (wiggly, dict(distr_min=0.15), dict(distr_min=0.0555)),
    "three bins at most": (wiggly, dict(bin_cnt_max=3), dict(bin_cnt_max=None)),
    "one bin at most": (wiggly, dict(bin_cnt_max=1), dict(bin_cnt_max=2)),
    "first-bin rate": (first_bin_case, dict(spec_value=[]), dict(spec_value=[], rate_gain_min=None)),
}


@pytest.mark.parametrize("seed", [0, 1])
@pytest.mark.parametrize("name", CASES)
def test_search_finds_the_best_binning_under_its_rules(name, seed):
    data_of, settings, relaxed = CASES[name]
    data = data_of(seed)
    obj = make(data, **settings)
    best, winners = brute_force(obj)
    assert obj.bins in winners
    if relaxed is not None:  # the fixture really exercises the rule
        assert brute_force(make(data, **relaxed))[0] > best + 1e-9


@pytest.mark.parametrize("settings", [
    dict(rate_gain_min=0.25),  # first bin at 0.25, the next 0.25 higher
    dict(distr_min=0.5),  # both bins hold exactly half
])
def test_a_bin_exactly_at_a_limit_passes(settings):
    x, y, _ = grouped([100, 100], [25, 50])
    assert Bins._x1Bin(x, y, **settings).bins == ["[0.0,1.0)", "[1.0,1.0]"]


BASE_ATTRS = ["shrink_max_cnt", "shrink_step", "x", "y", "weight", "distr_min", "rate_gain_min", "bin_cnt_max",
              "spec_value", "spec_distr_min", "spec_comb_policy", "cnt_isv", "distr_isv", "cnt_isvy", "cnt_esv",
              "cnt_esvy", "distr_esv", "min_value", "max_value", "all_event", "all_unevent", "x_ava", "mono"]


@pytest.mark.parametrize("mono, sgst, shape_attrs, mode", [
    ("N", None, [], "N"),
    ("L+", None, ["gradient"], "L+"),
    ("L", None, ["gradient"], "L"),
    ("U", None, ["a_derict", "opt_point"], "U"),
    ("A", ("Uu", 1, 3.5), ["a_derict", "opt_point"], "Uu"),
    ("A", ("L-", -1), ["gradient"], "L-"),
    ("A", (glosso["2046"], None), [], glosso["2046"]),
])
def test_attributes_in_the_order_they_are_set(mono, sgst, shape_attrs, mode):
    obj = make(wiggly(0), mono=mono, sgst_mono=sgst)
    assert list(vars(obj)) == BASE_ATTRS + shape_attrs + ["bins"]
    assert obj.mono == mode


@pytest.mark.parametrize("mono, sgst, expected", [
    ("A", ("Uu", 1, 3.5), dict(a_derict=1, opt_point=3.5)),
    ("A", ("L-", -1), dict(gradient=-1)),
    ("L+", None, dict(gradient=1)),
    ("L-", ("L+", 1), dict(gradient=-1)),
    ("L", ("L-", -1), dict(gradient=-1)),
    ("U", ("Un", -1, 2.0), dict(a_derict=-1, opt_point=2.0)),
])
def test_shape_settings_from_code_and_suggestion(mono, sgst, expected):
    obj = make(wiggly(0), mono=mono, sgst_mono=sgst)
    assert {k: getattr(obj, k) for k in expected} == expected


def test_fitted_shapes_when_no_suggestion_fits():
    x, y, w = grouped([300, 300, 300, 300], [30, 60, 120, 200])  # rising rate
    # a U suggestion is no linear trend: the slope is fitted
    assert Bins._x1Bin(x, y, mono="L", sgst_mono=("Un", -1, 2.0)).gradient > 0
    one_value = grouped([300], [30], specials={-999: (100, 50)})
    obj = make(one_value, mono="U")
    assert (obj.a_derict, obj.opt_point) == (0, None)
    assert obj.bins == ["[0.0,0.0]", "{-999}"]


def test_automatic_monotonicity_needs_a_suggestion():
    with pytest.raises(ValueError, match=glosso["1039"].replace("(", r"\(").replace(")", r"\)")):
        make(wiggly(0), mono="A")


@pytest.mark.parametrize("setting, value, key", [
    ("mono", "X", "1048"),
    ("mono", "l+", "1048"),
    ("mono", None, "1048"),
    ("mono", ("L+", 1), "1048"),
    ("optBin_prcs", 4, "1049"),
    ("optBin_prcs", 0, "1049"),
    ("optBin_prcs", "2", "1049"),
])
def test_invalid_settings_are_refused_before_the_search(setting, value, key):
    with pytest.raises(ValueError) as excinfo:
        make(wiggly(0), **{setting: value})
    assert str(excinfo.value) == glosso[key] % (value,)


@pytest.mark.parametrize("level, leaves", [(1, 20), (2, 16), (3, 12), (2.0, 16), (3.0, 12)])
def test_precision_levels(level, leaves):
    obj = make(wiggly(0), optBin_prcs=level)
    assert (obj.shrink_max_cnt, obj.shrink_step) == (leaves, 2)


def test_custom_bins_are_taken_as_they_are():
    cust = ["[0,3)", "[3,9]", "{-999}"]
    obj = Bins._x1Bin("not even a series", None, mono="bogus", optBin_prcs=9, cust_bin=cust)
    assert obj.bins is cust
    assert list(vars(obj)) == ["bins"]


SPECS = ["{-997}", "{-999,-888}"]


@pytest.mark.parametrize("distr, default_distr, policy, default_policy, want_distr, want_policy", [
    (None, None, {}, "N", {}, {"{-997}": "N", "{-999,-888}": "N", "{None}": "N"}),
    (0.05, 0.03, "B", "N", {"{-997}": 0.05, "{-999,-888}": 0.05, "{None}": 0.05},
     {"{-997}": "B", "{-999,-888}": "B", "{None}": "B"}),
    ({"{-997}": 0.01}, 0.03, {"{None}": "F"}, {"{-997}": "M"},
     {"{-997}": 0.01, "{-999,-888}": 0.03, "{None}": 0.03}, {"{-997}": "M", "{None}": "F"}),
    ({"{-997}": 0.01}, None, None, None, {"{-997}": 0.01}, {}),
    (None, {"{None}": 0.2}, {"{-997}": "S"}, "A", {"{None}": 0.2},
     {"{-997}": "S", "{-999,-888}": "A", "{None}": "A"}),
])
def test_per_special_settings(distr, default_distr, policy, default_policy, want_distr, want_policy, monkeypatch):
    # the settings as resolved, whatever the merge then makes of them (a set
    # without a policy is a KeyError there)
    monkeypatch.setattr(Bins._x1Bin, "_spec_combine", lambda self: None)
    x, y, _ = grouped([200, 200, 200], [20, 50, 90], specials={-997: (30, 5), -888: (20, 4)})
    x.iloc[:10] = np.nan  # missing values that no set names
    spec = list(SPECS)
    obj = Bins._x1Bin(x, y, spec_value=spec, spec_distr_min=distr, default_spec_distr_min=default_distr,
                      spec_comb_policy=policy, default_spec_comb_policy=default_policy)
    assert obj.spec_value == SPECS + ["{None}"] and spec == SPECS
    assert list(obj.spec_distr_min.items()) == list(want_distr.items())
    assert obj.spec_comb_policy == want_policy and list(obj.spec_comb_policy) == list(want_policy)


def test_data_summary():
    x = pd.Series([5.0, 5.0, 1.0, 2.0, -999.0, -999.0, 7.0, np.nan], index=list("abcdefgh"))
    y = pd.Series([1, 0, 0, np.nan, 1, 1, 1, 0], index=x.index)  # a row without a target counts nowhere
    w = pd.Series([2.0, 1.0, 1.0, 1.0, 1.0, 1.0, 2.0, 1.0], index=x.index, name="w")
    x0, y0, w0 = x.copy(), y.copy(), w.copy()
    obj = Bins._x1Bin(x, y, weight=w, spec_value=SPEC, distr_min=0.05, rate_gain_min=None)
    assert obj.cnt_isv[5.0] == 3 and obj.distr_isv[5.0] == pytest.approx(3 / 9)
    assert 1.0 in obj.cnt_esv.index and 1.0 not in obj.cnt_esvy.index
    assert list(obj.distr_esv.index) == [1.0, 5.0, 7.0]
    assert obj.distr_esv.sum() == pytest.approx(6 / 9)
    assert (obj.min_value, obj.max_value) == (1.0, 7.0)
    assert (obj.all_event, obj.all_unevent) == (6.0, 3.0)  # the special rows count too
    assert obj.weight.name == "__weight" and w.name == "w"
    pd.testing.assert_series_equal(x, x0)
    pd.testing.assert_series_equal(y, y0)
    pd.testing.assert_series_equal(w, w0)


@pytest.mark.parametrize("xs, ys, expected", [
    ([-999.0] * 5 + [np.nan] * 5, [0, 1] * 5, ["{-999}", "{None}"]),  # nothing but special and missing values
    ([0.0] * 50 + [1.0] * 50 + [2.0] * 50 + [-999.0] * 50, [0] * 150 + [1] * 50, ["[0.0,2.0]", "{-999}"]),
])
def test_nothing_to_search_gives_a_single_interval_or_none(xs, ys, expected):
    assert Bins._x1Bin(pd.Series(xs), pd.Series(ys), spec_value=SPEC).bins == expected


def step_data():
    # 4 rows each at 1, 3 and 6; only the rows at 3 are events
    return grouped([0, 4, 0, 4, 0, 0, 4], [0, 0, 0, 4, 0, 0, 0])


@pytest.mark.parametrize("candidates, expected", [
    ([1.0, 3.0, 5.0], [3.0, 5.0]),  # splits 2.0 and 4.5
    ([1.0, 2.0, 6.0], [2.0, 6.0]),  # a split on a candidate stays there
    ([1.0, 2.5], [2.5, 2.5]),  # two splits between the same candidates; one above all of them
    ([], []),
])
def test_thinning_snaps_splits_to_candidates(candidates, expected):
    obj = make(step_data(), spec_value=[])
    given = list(candidates)
    assert obj.shrink(given, 3) == expected
    assert given == candidates


def test_thinning_without_a_split():
    x, y, _ = grouped([10, 10, 10], [0, 0, 0], specials={-999: (10, 5)})
    assert make((x, y, None)).shrink([1.0, 2.0], 4) == []


@pytest.fixture
def forced_restarts(monkeypatch):
    """Every pass times out at once; returns the log of the thinning calls."""
    calls = []
    thin = Bins._x1Bin.shrink

    def spy(self, to_shrink_nodes, nodes_cnt):
        result = thin(self, to_shrink_nodes, nodes_cnt)
        calls.append((list(to_shrink_nodes), nodes_cnt, result))
        return result

    monkeypatch.setattr(Bins, "_restart_seconds", -1)
    monkeypatch.setattr(Bins._x1Bin, "shrink", spy)
    return calls


@pytest.mark.parametrize("n_values, level, leaf_limits", [
    (20, 3, [12, 10, 8, 6, 4, 2]),
    (20, 2, [16, 14, 12, 10, 8, 6, 4, 2]),
    (5, 2, [3, 2]),  # the limit stops at two leaves instead of reaching one
])
def test_time_outs_thin_from_the_full_list_down_to_two_leaves(forced_restarts, n_values, level, leaf_limits):
    data = wiggly(3, n_values=n_values)
    obj = make(data, optBin_prcs=level, distr_min=0.01)
    full = Bins.trancate_by_distr(obj.distr_esv, obj.distr_min)
    assert [c[1] for c in forced_restarts] == leaf_limits
    assert all(c[0] == full for c in forced_restarts)
    last_thinned = forced_restarts[-1][2]
    assert len(last_thinned) <= 1
    assert obj.bins in brute_force(obj, candidates=last_thinned)[1]


def test_caller_settings_are_left_alone():
    x, y, w = wiggly(1)
    spec = list(SPEC)
    policy = {"{-999}": "N"}
    obj = Bins._x1Bin(x, y, weight=w, spec_value=spec, spec_comb_policy=policy)
    assert spec == SPEC and policy == {"{-999}": "N"}
    assert obj.spec_comb_policy is not policy


def test_y_must_be_a_series():
    x, y, _ = wiggly(0)
    with pytest.raises(TypeError, match="y must be a pandas Series"):
        Bins._x1Bin(x, list(y))


def test_offset():
    assert Bins.offset == 0.0001


@pytest.mark.parametrize("kind", ["float", "float-missing", "int", "object", "many-values"])
def test_data_summary_of_one_pass_equals_the_value_counts(kind):
    from velka.Tool import value_counts_weight

    rng = np.random.default_rng(4)
    n = 5000
    values = np.round(rng.normal(0, 3, n), 1)
    if kind == "many-values":
        # Past the hash table's limit the rows are sorted by value instead.
        n = 200_000
        values = np.round(rng.normal(0, 3, n), 6)
        values[: n // 10] = values[n // 10: n // 5]  # repeated values
    if kind in ("float-missing", "many-values"):
        values[rng.random(n) < 0.1] = np.nan
        values[:3] = [-0.0, 0.0, -999.0]
    x = pd.Series(values.astype(int) if kind == "int" else values, name="v")
    if kind == "object":
        x = x.astype(object)
    y = pd.Series((rng.random(n) < 0.3).astype(int))
    w = pd.Series(rng.uniform(0, 2, n))
    w[5] = np.nan
    obj = Bins._x1Bin(x, y, weight=w, spec_value=["{-999}"], distr_min=0.05)
    events = obj.y == 1
    pd.testing.assert_series_equal(obj.cnt_isv, value_counts_weight(obj.x, obj.weight)[0], check_index_type=False)
    pd.testing.assert_series_equal(obj.distr_isv, value_counts_weight(obj.x, obj.weight)[1], check_index_type=False)
    pd.testing.assert_series_equal(obj.cnt_isvy, value_counts_weight(obj.x[events], obj.weight[events])[0],
                                   check_index_type=False)


@pytest.mark.parametrize("seed, spec", [(0, ["{-999}", "{-888}"]), (1, ["{-999}", "{-888}"]),
                                        (2, ["{-999}", "{-999,-888}"]), (3, ["{-888}", "{None,-999}"])])
def test_without_a_set_to_merge_the_bins_are_those_of_the_merge_table(seed, spec):
    # the search skips the merge table when no set can merge; the table road must agree
    from types import SimpleNamespace

    rng = np.random.default_rng(seed)
    n = 3000
    x = pd.Series(np.round(rng.normal(0, 2, n), 1))
    x[rng.random(n) < 0.05] = -999.0
    x[rng.random(n) < 0.03] = np.nan
    y = pd.Series((rng.random(n) < 1 / (1 + np.exp(-x.clip(-3, 3)))).astype(int))
    # -888 holds no row; a value named by two sets belongs to the first
    obj = Bins._x1Bin(x, y, spec_value=spec, distr_min=0.05, default_spec_comb_policy="N",
                      default_spec_distr_min=0.5)
    assert "{-888}" not in obj.bins
    searched = [b for b in obj.bins if not b.startswith("{")] + obj.spec_value
    plain = SimpleNamespace(x=obj.x, y=obj.y, weight=obj.weight, bins=searched, spec_value=obj.spec_value,
                            spec_distr_min=obj.spec_distr_min, spec_comb_policy=obj.spec_comb_policy)
    Bins._spec_combine_of(plain)
    assert plain.bins == obj.bins


def library_splits(x, y, w, leaves, share, seed=0):
    """The thresholds of scikit-learn's thinning tree fitted on the rows in a shuffled order."""
    from sklearn.tree import DecisionTreeClassifier
    from sklearn.tree._tree import TREE_UNDEFINED

    order = np.random.default_rng(seed).permutation(len(x))
    tree = DecisionTreeClassifier(max_leaf_nodes=leaves, criterion="entropy", min_samples_leaf=share, random_state=0)
    tree.fit(pd.DataFrame({"v": np.asarray(x)[order]}), np.asarray(y)[order], sample_weight=np.asarray(w)[order])
    t = tree.tree_.threshold
    return sorted(t[t != TREE_UNDEFINED].tolist())


def wavy(rng, x):
    """Events at a rate that rises and falls along x."""
    x = np.asarray(x, dtype=float)
    return (rng.random(len(x)) < 0.5 + 0.4 * np.sin(7.0 * x / max(np.ptp(x), 1e-300))).astype(int)


def many_values(rng, weights=lambda rng, n: np.ones(n)):
    n = int(rng.integers(2000, 12000))
    x = np.round(rng.lognormal(3, 1, n), 2)
    return x, wavy(rng, x), weights(rng, n)


def mirrored(rng):
    # two halves alike: splits of equal improvement wait side by side in the frontier
    m, period = int(rng.integers(8, 30)), int(rng.integers(1, 4))
    pattern = (np.arange(m) // period) % 2
    x = np.repeat(np.r_[np.arange(m), 2 * m - 1 - np.arange(m)].astype(float), 3)
    return x, np.repeat(np.r_[pattern, pattern], 3), np.ones(len(x))


def periodic(rng):
    # equal proxies along a node: the lowest split wins
    m = int(rng.integers(12, 60))
    x = np.repeat(np.arange(m, dtype=float), int(rng.integers(1, 5)))
    return x, ((x // 2) % 2).astype(int), np.ones(len(x))


def few_values(rng, values):
    n = int(rng.integers(500, 3000))
    x = rng.choice(values, n)
    return x, wavy(rng, np.searchsorted(np.unique(values), x)), rng.integers(1, 3, n).astype(float)


def events_of_weight_0(rows):
    # rows that count in the leaf share but not in a node
    x, y, w = rows
    return x, y, np.where((y == 1) & (x > 15), 0.0, w)


def one_class(rows):
    x, y, w = rows
    return x, np.zeros_like(y), w


# Weights whose sums are exact give the library's numbers exactly; fractional
# weights only differ at a rounding, which the library's row order moves too.
TREE_CASES = {
    "many values": many_values,
    "whole weights and zeros": lambda rng: many_values(rng, lambda rng, n: rng.integers(0, 4, n).astype(float)),
    "most rows of weight 0": lambda rng: many_values(rng, lambda rng, n: (rng.random(n) < 0.2) * 2.0),
    "quarter weights": lambda rng: many_values(rng, lambda rng, n: rng.choice([0.25, 0.5, 1.5], n)),
    "fractional weights": lambda rng: many_values(rng, lambda rng, n: rng.uniform(0.5, 1.5, n)),
    "mirrored halves": mirrored,
    "periodic": periodic,
    "doubles one float32 apart": lambda rng: few_values(rng, 1 + np.arange(40) * 1e-8),
    "neighbours within the tie tolerance": lambda rng: few_values(rng, 1 + np.arange(40) * 1.2e-7),
    "tiny steps": lambda rng: few_values(rng, np.arange(40) * 6e-8),
    "signed zeros and negatives": lambda rng: few_values(rng, np.array([-3.5, -1.0, -0.0, 0.0, 0.5, 2.0, 7.0])),
    "large integers": lambda rng: few_values(rng, rng.integers(0, 10**9, 300)),
    "events of weight 0": lambda rng: events_of_weight_0(few_values(rng, np.arange(30.0))),
    "one class": lambda rng: one_class(many_values(rng)),
}


@pytest.mark.parametrize("seed", [0, 1])
@pytest.mark.parametrize("leaves, share", [(2, 0.05), (6, 0.02), (18, 0.01), (18, 5), (40, 1)])
@pytest.mark.parametrize("name", TREE_CASES)
def test_thinning_tree_from_value_sums_splits_as_the_library_tree_on_rows(name, leaves, share, seed):
    x, y, w = TREE_CASES[name](np.random.default_rng(seed))
    ours = Bins._thin_tree_splits(x, y, w, leaves, share)
    assert ours is not None  # the native tree took it
    assert ours == library_splits(x, y, w, leaves, share, seed)


@pytest.mark.parametrize("x, y, leaves", [
    ([0, 1, 1, 1, 2, 3, 4, 4, 5, 5, 5, 6, 7, 7, 7], [1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1], 5),
    (range(16), [0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 0, 1, 0], 8),
    (range(24), [0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 0], 11),
])
def test_splits_of_equal_improvement_expand_in_the_library_heaps_order(x, y, leaves):
    # the leaf limit runs out among nodes of equal improvement; neither the
    # leftmost nor the rightmost of them comes first every time
    x, y = np.asarray(x, dtype=float), np.asarray(y)
    w = np.ones(len(x))
    assert Bins._thin_tree_splits(x, y, w, leaves, 1) == library_splits(x, y, w, leaves, 1)


@pytest.mark.parametrize("y, w", [
    ([1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 0], [0.9, 0.6, 0.3, 0.5, 0.8, 0.1, 0.9, 0.5, 0.5, 0.7, 0.6, 1.0]),
    ([0, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0], [0.6, 0.7, 0.8, 0.5, 0.1, 0.7, 0.4, 0.7, 0.7, 0.4, 0.4, 0.4]),
    ([1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1], [0.3, 0.3, 0.8, 0.5, 0.3, 0.6, 0.6, 0.7, 0.9, 0.2, 0.4, 0.4]),
    ([1, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1], [0.9, 0.5, 0.4, 0.9, 0.7, 0.5, 0.9, 0.4, 0.6, 1.0, 0.2, 0.6]),
])
def test_a_node_of_one_class_is_not_split_whatever_the_weights(y, w):
    # Decimal weights do not add up exactly: the remainder of an absent class
    # can make a node of one class look mixed, and the library's tree then
    # splits it, depending on the row order. With room for every leaf, the
    # sound splits are those between values of different classes.
    y, w = np.array(y), np.array(w)
    x = np.arange(12.0)

    def between_classes(splits):
        return [t for t in splits if y[int(t)] != y[int(t) + 1]]

    ours = Bins._thin_tree_splits(x, y, w, 12, 1)
    assert ours == between_classes(ours) == between_classes(library_splits(x, y, w, 12, 1))


def test_thinning_snaps_the_library_trees_splits():
    rng = np.random.default_rng(5)
    n = 20000
    x = pd.Series(np.round(rng.normal(50, 15, n), 1), index=rng.permutation(n) + 7)
    x[rng.random(n) < 0.05] = -999.0
    y = pd.Series(wavy(rng, x.to_numpy()), index=x.index)
    w = pd.Series(rng.integers(0, 4, n).astype(float), index=x.index[::-1]).sort_index()  # matched by label
    obj = Bins._x1Bin(x, y, weight=w, spec_value=SPEC, distr_min=0.02)
    rows = obj.x_ava.index
    splits = library_splits(obj.x_ava, obj.y[rows], obj.weight[rows], 16, 0.02)
    full = Bins.trancate_by_distr(obj.distr_esv, obj.distr_min)
    assert len(splits) == 15
    assert obj.shrink(full, 16) == [min((c for c in full if c >= s), default=max(full)) for s in splits]


ROWS = (np.arange(20.0), np.arange(20) % 2, np.ones(20))


@pytest.mark.parametrize("change", [
    dict(y=np.r_[np.nan, np.arange(19) % 2]),  # a missing target
    dict(y=np.arange(20) % 3),  # a third class
    dict(x=np.r_[np.nan, np.arange(19.0)]),  # a missing value
    dict(x=np.r_[np.inf, np.arange(19.0)]),
    dict(x=np.r_[1e39, np.arange(19.0)]),  # beyond float32
    dict(x=np.arange(20).astype(object)),
    dict(w=np.r_[np.nan, np.ones(19)]),
    dict(w=np.r_[-1.0, np.ones(19)]),
    dict(w=np.zeros(20)),
    dict(x=np.arange(0.0), y=np.arange(0), w=np.ones(0)),
    dict(leaves=1),
    dict(leaves=4.0),
    dict(share=0),
    dict(share=0.0),
    dict(share=1.0),
    dict(share=np.float32(0.05)),  # multiplied in float32 by the library
    dict(share=True),
])
def test_what_the_native_tree_leaves_to_the_library(change):
    x, y, w = ROWS
    args = dict(x=x, y=y, w=w, leaves=4, share=0.1) | change
    assert Bins._thin_tree_splits(args["x"], args["y"], args["w"], args["leaves"], args["share"]) is None


@pytest.mark.parametrize("nodes_cnt, distr_min, names", [
    (1, 0.05, "max_leaf_nodes"),
    (3, 0.0, "min_samples_leaf"),
    (3, 1.5, "min_samples_leaf"),
])
def test_the_library_refuses_settings_of_the_thinning_as_before(nodes_cnt, distr_min, names):
    obj = make(step_data(), spec_value=[])
    obj.distr_min = distr_min
    with pytest.raises(ValueError, match=names):
        obj.shrink([1.0, 3.0], nodes_cnt)


@pytest.mark.parametrize("target, message", [
    ("int", None), ("float with missing and -0.0", None),
    ("few strangers", "[5, 4, 3, 2]"), ("many strangers", "[13, 12, 11, 10, 9, 8, 7, 6, 5, 4]"),
])
def test_numeric_targets_are_coded_as_their_values_as_objects_are(target, message):
    # A plain numeric target of a few values is coded in one native pass; as
    # objects, or with many values, it goes through pandas' factorize. Both
    # must give the same counts, and name the same strangers in order.
    rng = np.random.default_rng(8)
    n = 3000
    x = pd.Series(np.round(rng.normal(0, 1, n), 1), name="v")
    y = pd.Series((rng.random(n) < 0.3).astype(int))
    if target.startswith("float"):
        y = y.astype(float)
        y[y == 0] = -0.0
        y[rng.random(n) < 0.05] = np.nan
    elif target == "few strangers":
        y[:4] = [5, 4, 3, 2]
    elif target == "many strangers":
        y[:12] = np.arange(2, 14)[::-1]
    outcomes = []
    for column in (y, y.astype(object)):
        try:
            obj = Bins._x1Bin(x, column, distr_min=0.05)
            outcomes.append((obj.all_event, obj.all_unevent, list(obj.cnt_isvy)))
        except ValueError as e:
            outcomes.append(str(e))
    assert outcomes[0] == outcomes[1]
    if message:
        assert message in outcomes[0]
