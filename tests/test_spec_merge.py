from types import SimpleNamespace

import pandas as pd
import pytest

from velka.Bins import _spec_combine_of

I1, I2, I3, I4 = "[1.0,3.0)", "[3.0,6.0)", "[6.0,10.0)", "[10.0,10.0]"


def search(rows, bins, spec_value, policy, minimum):
    """A search object whose bins hold the given (value, quantity, events):
    one event row and one non-event row per bin, weighted to those sums."""
    x, y, w = [], [], []
    for value, quantity, events in rows:
        for target, weight in ((1, events), (0, quantity - events)):
            if weight:
                x.append(value)
                y.append(target)
                w.append(float(weight))
    return SimpleNamespace(
        x=pd.Series(x, dtype=float), y=pd.Series(y), weight=pd.Series(w, name="__weight"),
        bins=list(bins), spec_value=list(spec_value), spec_comb_policy=policy, spec_distr_min=minimum,
    )


def merged(obj):
    _spec_combine_of(obj)
    return obj.bins


# Weight 100. Event rates: I1 2/22, I2 0.3, I3 0.2, I4 0.4, {-999} 1/3, {-997} 1/3.
# {-997} holds 6 % of the weight; {-999} (12 %) is never merged itself.
BASE_ROWS = [(2, 22, 2), (4, 30, 9), (8, 20, 4), (10, 10, 4), (-999, 12, 4), (-997, 6, 2)]
BASE_BINS = [I1, I2, I3, I4, "{-997}", "{-999}"]


def base(policy, minimum=0.1):
    return search(BASE_ROWS, BASE_BINS, ["{-997}", "{-999}"],
                  {"{-997}": policy, "{-999}": "N"}, {"{-997}": minimum, "{-999}": 0.01})


@pytest.mark.parametrize("policy, expected", [
    ("F", [[I1, "{-997}"], I2, I3, I4, "{-999}"]),
    ("L", [I1, I2, I3, [I4, "{-997}"], "{-999}"]),
    # Even count of normal bins, middle pair I2 (0.3) and I3 (0.2).
    ("M", [I1, [I2, "{-997}"], I3, I4, "{-999}"]),
    ("m", [I1, I2, [I3, "{-997}"], I4, "{-999}"]),
    # Closest rate overall is the special {-999}; among normal bins it is I2.
    ("A", [I1, I2, I3, I4, ["{-999}", "{-997}"]]),
    ("a", [I1, [I2, "{-997}"], I3, I4, "{-999}"]),
    ("B", [I1, I2, I3, [I4, "{-997}"], "{-999}"]),
    ("S", [[I1, "{-997}"], I2, I3, I4, "{-999}"]),
])
def test_policy_picks_its_target(policy, expected):
    assert merged(base(policy)) == expected


@pytest.mark.parametrize("obj", [
    pytest.param(base("N", minimum=0.5), id="policy N"),
    pytest.param(base("X"), id="unknown letter"),
    pytest.param(base(None), id="policy None"),
    pytest.param(base("f"), id="letters are case-sensitive"),
    pytest.param(base("F", minimum=0.06), id="share equal to the minimum"),
    pytest.param(base("F", minimum=0.05), id="share above the minimum"),
    pytest.param(base("F", minimum=None), id="minimum None"),
])
def test_set_left_alone(obj):
    assert merged(obj) == BASE_BINS


@pytest.mark.parametrize("minimum", [None, {}, {"{-999}": 0.5}])
def test_set_without_minimum_left_alone(minimum):
    obj = base("F")
    obj.spec_distr_min = minimum
    assert merged(obj) == BASE_BINS


def test_worked_example_interval_target():
    rows = [(2, 200, 20), (-997, 10, 1), (5, 790, 100)]
    obj = search(rows, [I1, "[3.0,5.0]", "{-997}"], ["{-997}"], {"{-997}": "F"}, {"{-997}": 0.02})
    assert merged(obj) == [[I1, "{-997}"], "[3.0,5.0]"]


def test_merged_rate_is_pooled_from_the_sums():
    # {-997} into I1 gives 12/40 = 0.3 (the mean of the two rates would be 0.5,
    # I1's own events alone 0.075); {-998} (0.3) under "A" then goes to I1's
    # combine bin, not to [3.0,5.0] (0.45).
    rows = [(2, 30, 3), (-997, 10, 9), (4, 40, 18), (-998, 20, 6)]
    obj = search(rows, [I1, "[3.0,5.0]", "{-997}", "{-998}"], ["{-997}", "{-998}"],
                 {"{-997}": "F", "{-998}": "A"}, {"{-997}": 0.2, "{-998}": 0.3})
    assert merged(obj) == [[I1, "{-997}", "{-998}"], "[3.0,5.0]"]


@pytest.mark.parametrize("first, expected", [
    # {-997} joins the special {-999} (closest rate): the combine bin is still
    # special, so {-998} under "L" goes to the last interval, not to it.
    ("A", [I1, I2, I3, [I4, "{-998}"], ["{-999}", "{-997}"]]),
    # {-997} joins I4: the combine bin is a normal bin and the last one.
    ("L", [I1, I2, I3, [I4, "{-997}", "{-998}"], "{-999}"]),
])
def test_combine_bin_is_special_only_when_both_were(first, expected):
    rows = BASE_ROWS + [(-998, 2, 0)]
    obj = search(rows, BASE_BINS + ["{-998}"], ["{-997}", "{-998}", "{-999}"],
                 {"{-997}": first, "{-998}": "L", "{-999}": "F"},
                 {"{-997}": 0.1, "{-998}": 0.1, "{-999}": 0.05})
    assert merged(obj) == expected


def test_chain_under_A_and_merged_set_skipped():
    # {-997} (0.5 %, rate 0.8) first joins {-999,-888} (0.4 %, rate 0.75); the
    # pooled bin (0.9 %, rate 7/9) is still below 2 % and moves on to the
    # closest interval. {-999,-888} is then no longer a row of its own and is
    # skipped although its own policy would merge it.
    rows = [(2, 500, 50), (4, 491, 246), (-997, 5, 4), (-999, 4, 3)]
    obj = search(rows, [I1, "[3.0,5.0]", "{-997}", "{-999,-888}"], ["{-997}", "{-999,-888}"],
                 {"{-997}": "A", "{-999,-888}": "F"}, {"{-997}": 0.02, "{-999,-888}": 0.5})
    assert merged(obj) == [I1, ["[3.0,5.0]", "{-999,-888}", "{-997}"]]


@pytest.mark.parametrize("policy, start, expected", [
    # B: highest rate first (I4 0.4), already 16 % -> stop; S: lowest (I1).
    ("B", 0.15, [I1, I2, I3, [I4, "{-997}"], "{-999}"]),
    # Under 20 % the chain goes on from I4+{-997} (16 %) to the next highest, {-999}.
    ("B", 0.2, [I1, I2, I3, ["{-999}", I4, "{-997}"]]),
    # S: I1 (0.09) first, 28 % -> on to the next lowest, I3 (0.2).
    ("S", 0.3, [I2, [I3, I1, "{-997}"], I4, "{-999}"]),
])
def test_chain_under_B_and_S(policy, start, expected):
    assert merged(base(policy, minimum=start)) == expected


def test_A_tie_goes_to_the_first_row():
    rows = [(2, 4, 1), (4, 4, 3), (-997, 2, 1)]
    obj = search(rows, [I1, "[3.0,5.0]", "{-997}"], ["{-997}"], {"{-997}": "A"}, {"{-997}": 0.5})
    assert merged(obj) == [[I1, "{-997}"], "[3.0,5.0]"]


def middle_case(rates):
    n = len(rates)
    rows = [(k + 1, 10, round(r * 10)) for k, r in enumerate(rates)] + [(-997, 1, 0)]
    bins = [f"[{k + 1}.0,{k + 2}.0)" for k in range(n - 1)] + [f"[{n}.0,{n}.0]", "{-997}"]
    return rows, bins


@pytest.mark.parametrize("rates, at_M, at_m", [
    ([0.1, 0.3, 0.2, 0.4], 1, 2),
    ([0.1, 0.2, 0.3, 0.4], 2, 1),
    ([0.1, 0.3, 0.3, 0.4], 2, 2),  # equal middle rates: the upper one
    ([0.5, 0.1, 0.9], 1, 1),
    ([0.5, 0.1, 0.9, 0.2, 0.7], 2, 2),
    ([0.3], 0, 0),
])
@pytest.mark.parametrize("policy", ["M", "m"])
def test_middle_policies(rates, at_M, at_m, policy):
    rows, bins = middle_case(rates)
    obj = search(rows, bins, ["{-997}"], {"{-997}": policy}, {"{-997}": 0.5})
    expected = list(bins[:-1])
    at = at_M if policy == "M" else at_m
    expected[at] = [expected[at], "{-997}"]
    assert merged(obj) == expected


def test_bins_become_the_table_column():
    # Outer bound widened to the data, a set absent from the data dropped,
    # "{None}" added for missing values, kept sets in text order, a given
    # combine bin kept (and not grown by the merge).
    given_combine = [I2, "{-996}"]
    rows = [(2, 10, 1), (4, 10, 2), (-996, 5, 1), (12, 10, 3), (None, 10, 5), (-997, 10, 5), (-995, 1, 0)]
    obj = search(rows, [I1, given_combine, "[6.0,10.0]", "{-997}", "{-998}", "{-995}"],
                 ["{None}", "{-998}", "{-997}", "{-995}"],
                 {"{None}": "N", "{-998}": "F", "{-997}": "N", "{-995}": "M"},
                 {"{-998}": 0.5, "{-995}": 0.5})
    assert merged(obj) == [I1, [I2, "{-996}", "{-995}"], "[6.0,12.0]", "{-997}", "{None}"]
    assert given_combine == [I2, "{-996}"]


@pytest.mark.parametrize("policy", ["a", "F", "L", "M", "m"])
def test_without_a_normal_bin_the_set_keeps_its_bin(policy):
    rows = [(-997, 1, 0), (-999, 99, 50)]
    obj = search(rows, ["{-997}", "{-999}"], ["{-997}"], {"{-997}": policy}, {"{-997}": 0.5})
    _spec_combine_of(obj)
    assert obj.bins == ["{-997}", "{-999}"]


@pytest.mark.parametrize("policy", ["A", "B", "S"])
def test_a_chain_stops_when_no_other_bin_is_left(policy):
    obj = base(policy, minimum=1.5)
    _spec_combine_of(obj)
    assert len(obj.bins) == 1 and sorted(obj.bins[0]) == sorted(
        m for b in BASE_BINS for m in (b if isinstance(b, list) else [b]))


def test_set_without_policy_raises_key_error():
    obj = base("F")
    obj.spec_comb_policy = {"{-999}": "N"}
    with pytest.raises(KeyError, match="-997"):
        _spec_combine_of(obj)
    assert obj.bins == BASE_BINS


def test_interval_listed_as_special_set_is_refused():
    obj = search([(2, 1, 0), (4, 99, 9)], [I1, "[3.0,5.0]"], [I1], {I1: "F"}, {I1: 0.5})
    with pytest.raises(ValueError, match="not a special-value set"):
        _spec_combine_of(obj)


@pytest.mark.parametrize("attr, value, error", [
    ("spec_distr_min", {"{-997}": "small"}, TypeError),
    ("spec_value", "{-997}", TypeError),
    ("bins", [I1, I2], KeyError),  # values no bin takes
])
def test_bad_attributes(attr, value, error):
    obj = base("F")
    setattr(obj, attr, value)
    with pytest.raises(error):
        _spec_combine_of(obj)
