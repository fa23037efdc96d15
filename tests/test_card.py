import copy
import math

import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm

from velka.Bins import get_bins_stats, trans_woe_value
from velka.Cutter import freq_cut
from velka.Glosso import glosso
from velka.Tessary import get_row_score, get_X_score, make_card

BINS, POINTS = glosso["Bins"], glosso["Points"]


class Fitted:
    """What the card reads of a fitted stepwise model, taken from a statsmodels result."""

    def __init__(self, params):
        self.intercept_ = params["const"]
        self.coef_ = params.drop("const")
        self.in_vars = list(self.coef_.index)


def model(intercept=0.0, **coefs):
    return Fitted(pd.Series({"const": intercept, **coefs}))


def stat(bins, woes, index=None):
    """A bins-statistics table as get_bins_stats lays it out (counts are filler)."""
    k = len(bins)
    cells = np.empty(k, dtype=object)
    cells[:] = bins
    return pd.DataFrame(
        {BINS: cells, glosso["Quantity"]: np.arange(10, 10 + k), glosso["Event rate"]: 0.1, "woe": woes, "IV": 0.2},
        index=range(1, k + 1) if index is None else index,
    )


# --- the scaling ---------------------------------------------------------------


def test_points_at_the_base_odds_and_one_pdo_later():
    card = make_card(600, 0.5, 20, model(v=1.0), {"v": stat(["[1,2)", "[2,3)", "[3,4]"], [0.0, math.log(2), math.log(4)])})
    assert card["v"][POINTS].tolist() == [600.0, 580.0, 560.0]


def test_base_points_are_spread_over_the_model_variables_and_the_intercept_moves_them():
    # A = 500 + B*ln(0.25) = 500 - 2*pdo; basepoints = A - B*intercept = A + pdo for intercept -ln 2
    b = 20 / np.log(2)
    card = make_card(500, 0.2, 20, model(-math.log(2), a=1.0, c=2.0),
                     {"a": stat(["[1,2]"], [0.0]), "c": stat(["[1,2]"], [0.1])})
    basepoints = 500 + b * np.log(0.2 / 0.8) - b * -math.log(2)
    assert card["a"][POINTS].iloc[0] == np.around(basepoints / 2)
    assert card["c"][POINTS].iloc[0] == np.around(-b * 0.1 * 2.0 + basepoints / 2)


@pytest.mark.parametrize("base_points, expected", [(12.5, 12.0), (13.5, 14.0), (-0.5, -0.0), (-2.5, -2.0), (7.49, 7.0)])
def test_points_round_half_to_even_and_stay_floats(base_points, expected):
    points = make_card(base_points, 0.5, 20, model(v=1.0), {"v": stat(["[1,2]"], [0.0])})["v"][POINTS]
    assert points.dtype == np.float64
    got = points.iloc[0]
    assert got == expected and math.copysign(1, got) == math.copysign(1, expected)


@pytest.mark.parametrize("rate", [0, 1, 0.0, 1.0, -0.1, 1.5, float("nan")])
def test_a_base_event_rate_outside_zero_and_one_is_refused_up_front(rate):
    with pytest.raises(ValueError, match="base_event_rate"):
        make_card(600, rate, 20, model(v=1.0), {"v": stat(["[1,2]"], [0.0])})


# --- the card's shape -------------------------------------------------------------


def test_the_card_holds_the_model_variables_in_coef_order_with_the_statistics_rows():
    stats = {
        "z": stat(["[1,2]"], [0.3]),  # not a model variable
        "b": stat(["[0,5)", ["[5,9]", "{-997}"], "{None}"], [0.2, -0.1, 0.4], index=[1, 2, 3]),
        "a": stat(["<x,y>", "<z,**>"], [0.1, -0.2]),
    }
    before = copy.deepcopy(stats)
    card = make_card(600, 0.05, 40, model(0.3, a=0.8, b=1.1), stats)

    assert list(card) == ["a", "b"]
    for v, table in card.items():
        assert table.columns.tolist() == [BINS, POINTS]
        assert table.index.equals(stats[v].index)
        assert table[BINS].tolist() == stats[v][BINS].tolist()
        assert (table[POINTS] == table[POINTS].round()).all()
    # the combine bin is carried as a list, but not as the statistics table's own list
    assert card["b"][BINS].iloc[1] == ["[5,9]", "{-997}"]
    assert card["b"][BINS].iloc[1] is not stats["b"][BINS].iloc[1]
    for v in stats:
        assert stats[v].equals(before[v]) and stats[v][BINS].tolist() == before[v][BINS].tolist()


def test_a_model_without_variables_gives_an_empty_card():
    assert make_card(600, 0.5, 20, model(1.5), {"v": stat(["[1,2]"], [0.0])}) == {}


def test_a_model_variable_without_statistics_is_named():
    with pytest.raises(KeyError, match=r"model variables \['w'\]; it holds \['v'\]"):
        make_card(600, 0.5, 20, model(v=1.0, w=2.0), {"v": stat(["[1,2]"], [0.0])})


@pytest.mark.parametrize("clf, stats, error", [
    (model(v=1.0), {"v": stat(["[1,2]"], [0.0]).drop(columns="woe")}, KeyError),
    (type("NoCoef", (), {"intercept_": 0.0})(), {}, AttributeError),
])
def test_what_the_card_cannot_be_made_from_fails_plainly(clf, stats, error):
    with pytest.raises(error):
        make_card(600, 0.5, 20, clf, stats)


# --- a card from a logistic fit on WOE data ------------------------------------


@pytest.fixture(scope="module")
def fitted():
    rng = np.random.default_rng(7)
    n = 4000
    income = rng.lognormal(8, 0.6, n).round(0)
    income[rng.random(n) < 0.05] = -999
    age = rng.integers(18, 75, n).astype(float)
    age[rng.random(n) < 0.05] = np.nan
    region = rng.choice(list("abcdef"), n)
    risk = -0.8 * (np.log(np.where(income > 0, income, 3000)) - 8) - 0.03 * (np.nan_to_num(age, nan=40) - 45) \
        + np.where(np.isin(region, ["a", "b"]), 0.7, -0.2)
    y = pd.Series((rng.random(n) < 1 / (1 + np.exp(1.5 - risk))).astype(int))
    X = pd.DataFrame({"income": income, "age": age, "region": region})
    bins = {
        "income": freq_cut(X["income"], 5, 0.05, spec_value=["{-999}"]),
        "age": freq_cut(X["age"], 4, 0.05),
        "region": ["<a,b>", "<c,d>", "<e,f,**>"],
    }
    stats = get_bins_stats(X, y, bins)
    woe = trans_woe_value(X, stats, sync_bins=False)
    result = sm.Logit(y, sm.add_constant(woe)).fit(disp=0)
    return X, stats, woe, result


def test_a_card_from_a_statsmodels_fit_scales_the_model_log_odds(fitted):
    X, stats, woe, result = fitted
    clf = Fitted(result.params)
    card = make_card(600, 0.05, 20, clf, stats)
    assert list(card) == clf.in_vars == ["income", "age", "region"]

    b = 20 / np.log(2)
    basepoints = 600 + b * np.log(0.05 / 0.95) - b * clf.intercept_
    for v in card:
        expected = np.around(-b * stats[v]["woe"] * clf.coef_[v] + basepoints / 3, 0)
        assert card[v][POINTS].equals(expected.rename(POINTS))

    # each record's total is the scaled log odds of the model, up to the rounding of each points value
    _, total = get_X_score(card, X)
    log_odds = result.fittedvalues
    exact = 600 - b * (log_odds - np.log(0.05 / 0.95))
    assert np.abs(total - exact).max() <= 1.5


def test_the_row_total_equals_the_table_total_for_every_sampled_record(fitted):
    X, stats, _, result = fitted
    card = make_card(600, 0.05, 20, Fitted(result.params), stats)
    scores, total = get_X_score(card, X)
    sample = X.sample(60, random_state=3)
    for label, record in sample.iterrows():
        assert get_row_score(card, record.to_dict()) == total[label]
    assert scores.columns.tolist() == ["income", "age", "region"]


# --- the Bins column is carried as it is -----------------------------------------


def kinds_of_bins():
    with_none = np.empty(3, dtype=object)
    with_none[:] = ["<own>", "<rent>", None]  # None: the categories no bin holds
    combined = np.empty(2, dtype=object)
    combined[:] = [["<a>", "<b>"], "<c>"]
    return {
        "object with None": pd.Series(with_none, dtype=object),
        "text": pd.Series(["[1,2)", "[2,3]"], dtype="str"),
        "string dtype": pd.Series(["[1,2)", "[2,3]"], dtype="string"),
        "combine lists": pd.Series(combined, dtype=object),
    }


@pytest.mark.parametrize("kind", list(kinds_of_bins()))
def test_card_bins_keep_their_type_through_the_card_and_its_sheet(tmp_path, kind):
    import openpyxl

    from velka import Report

    bins = kinds_of_bins()[kind]
    k = len(bins)
    stats = {"v": stat(["filler"] * k, np.linspace(-0.5, 0.5, k))}
    stats["v"][BINS] = bins.set_axis(stats["v"].index)
    card = make_card(600, 0.5, 20, model(v=1.0), stats)

    assert card["v"][BINS].dtype == stats["v"][BINS].dtype
    assert card["v"][BINS].tolist() == stats["v"][BINS].tolist()  # None stays None, lists stay lists

    path = tmp_path / "card.xlsx"
    Report.write_card(card, 600, 0.5, 20, stats, None, None, path)
    ws = openpyxl.load_workbook(path)[glosso["Card"]]
    assert sum(cell == "v" for row in ws.iter_rows(values_only=True) for cell in row) == k  # one row per bin
