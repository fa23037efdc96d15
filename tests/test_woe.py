import copy
import os
import pickle
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from velka.Bins import _x1trans_woe_value, trans_woe_value, trans_woe_value_mp
from velka.Cutter import _cut_codes, cut_by_bins
from velka.Glosso import glosso

NAN = float("nan")
BINS, RATE = glosso["Bins"], glosso["Event rate"]
NUM = ["[1.0,4.0)", "[4.0,9.0)", "[9.0,10.0]", "{-997}"]
NUM_WOE = [-0.5, 0.8, 0.1, 1.2]


def stat(bins, rates, woes, index=None):
    """A bins-statistics table as get_bins_stats lays it out (counts are filler)."""
    k = len(bins)
    cells = np.empty(k, dtype=object)
    cells[:] = bins
    return pd.DataFrame(
        {BINS: cells, glosso["Quantity"]: np.arange(10, 10 + k), RATE: rates, "woe": woes, "IV": 0.3},
        index=range(1, k + 1) if index is None else index,
    )


def bins_of(table):
    return table[BINS].tolist()


def frozen(table):
    """Everything the caller owns in a table, combine bins included, for before/after checks."""
    return copy.deepcopy(table), copy.deepcopy(bins_of(table))


def unchanged(table, before):
    return table.equals(before[0]) and bins_of(table) == before[1]


# --- one variable: numeric tables ------------------------------------------------


def test_worked_case_widens_the_last_interval_and_merges_missing_values_into_the_riskiest_row():
    table = stat(NUM, [0.1, 0.4, 0.2, 0.3], NUM_WOE)
    before = frozen(table)
    x = pd.Series([2.0, 5.0, 12.0, NAN, -997.0, 9.5], index=[10, 3, 7, 1, 2, 8], name="v")
    woe, new = _x1trans_woe_value(x, table)

    assert woe.tolist() == [-0.5, 0.8, 0.1, 0.8, 1.2, 0.1]
    assert woe.index.tolist() == [10, 3, 7, 1, 2, 8] and woe.name == "v" and woe.dtype == np.float64
    assert bins_of(new) == ["[1.0,4.0)", ["[4.0,9.0)", "{None}"], "[9.0,12.0]", "{-997}"]
    assert str(new[BINS].iloc[1]) == "['[4.0,9.0)', '{None}']"  # the merged row's label text
    assert new.columns.equals(table.columns) and new.index.tolist() == [1, 2, 3, 4]
    assert new.drop(columns=BINS).equals(table.drop(columns=BINS))
    assert unchanged(table, before)


@pytest.mark.parametrize("dtype", [object, "str"])
def test_a_table_in_bin_order_that_covers_the_data_comes_back_as_it_was(dtype):
    table = stat(NUM, 0.1, NUM_WOE, index=[30, 10, 20, 40]).astype({BINS: dtype})
    woe, new = _x1trans_woe_value(pd.Series([9.5, 2.0, -997.0, 5.0]), table)
    assert woe.tolist() == [0.1, -0.5, 1.2, 0.8]
    pd.testing.assert_frame_equal(new, table)


@pytest.mark.parametrize(
    "order",
    [[0, 1, 2, 3], [3, 2, 0, 1], [2, 3, 1, 0]],
    ids=["in-bin-order", "shuffled", "special-first"],
)
def test_numeric_rows_come_back_in_bin_order_with_their_index_labels(order):
    bins = NUM[:3] + ["{-997}", "{-998}"]
    woes = NUM_WOE + [2.0]
    given = stat([bins[k] for k in [*order, 4]], 0.1, [woes[k] for k in [*order, 4]],
                 index=[f"r{k}" for k in [*order, 4]])
    # the two special rows keep their relative order; here "{-998}" is last in both
    x = pd.Series([2.0, 5.0, 9.5, -997.0, -998.0])
    woe, new = _x1trans_woe_value(x, given)
    assert woe.tolist() == woes
    assert bins_of(new) == bins and new.index.tolist() == ["r0", "r1", "r2", "r3", "r4"]
    assert new["woe"].tolist() == woes


@pytest.mark.parametrize(
    "data, first, last, woe",
    [
        ([0.5, 9.5], "[0.5,4.0)", "[9.0,10.0]", [-0.5, 0.1]),
        ([2.0, 12.5], "[1.0,4.0)", "[9.0,12.5]", [-0.5, 0.1]),
        (pd.Series([0, 11], dtype="int64"), "[0,4.0)", "[9.0,11]", [-0.5, 0.1]),
    ],
)
def test_values_beyond_the_outer_bounds_widen_them_and_take_their_woe(data, first, last, woe):
    result, new = _x1trans_woe_value(pd.Series(data), stat(NUM, 0.1, NUM_WOE))
    assert result.tolist() == woe
    assert bins_of(new) == [first, "[4.0,9.0)", last, "{-997}"]


@pytest.mark.parametrize(
    "rates, order, merged_row, merged",
    [
        ([0.5, 0.4, 0.2, 0.3], [0, 1, 2, 3], 0, ["[1.0,4.0)", "{None}"]),
        ([0.1, 0.2, 0.2, 0.6], [0, 1, 2, 3], 3, ["{-997}", "{None}"]),  # special rows compete too
        # a tie goes to the earlier row in bin order, not in the given order
        ([0.1, 0.6, 0.2, 0.6], [3, 2, 1, 0], 1, ["[4.0,9.0)", "{None}"]),
    ],
    ids=["first-interval", "special", "tie"],
)
def test_uncovered_missing_values_join_the_row_of_highest_event_rate(rates, order, merged_row, merged):
    table = stat([NUM[k] for k in order], [rates[k] for k in order], [NUM_WOE[k] for k in order])
    x = pd.Series([2.0, 5.0, 9.5, -997.0, NAN, None], dtype=object)
    woe, new = _x1trans_woe_value(x, table)
    expected_bins = list(NUM)
    expected_bins[merged_row] = merged
    assert bins_of(new) == expected_bins
    assert woe.tolist() == NUM_WOE + [NUM_WOE[merged_row]] * 2


def test_a_combine_bin_gains_none_as_a_further_member_and_the_callers_list_stays_as_it_was():
    table = stat(["[1.0,4.0)", "[4.0,9.0)", ["[9.0,10.0]", "{-997}"]], [0.1, 0.2, 0.5], [-0.5, 0.8, 1.5])
    before = frozen(table)
    woe, new = _x1trans_woe_value(pd.Series([2.0, 12.0, -997.0, NAN]), table)
    assert bins_of(new)[2] == ["[9.0,12.0]", "{-997}", "{None}"]
    assert woe.tolist() == [-0.5, 1.5, 1.5, 1.5]
    assert unchanged(table, before)


@pytest.mark.parametrize("none_set", ["{None}", "{-997,None}"])
def test_no_merge_when_a_set_lists_none(none_set):
    table = stat(["[1.0,4.0)", "[4.0,9.0]", none_set], [0.1, 0.9, 0.2], [-0.5, 0.8, 0.3])
    woe, new = _x1trans_woe_value(pd.Series([2.0, NAN, 5.0]), table)
    assert woe.tolist() == [-0.5, 0.3, 0.8]
    assert bins_of(new) == bins_of(table)


@pytest.mark.parametrize(
    "data, woes, bins",
    [
        ([10, 9, 4, 1, -997], [-1.0, 2.0, 0.5, 0.5, 1.0], ["[4,1]", "[9,4)", "[10,9)", "{-997}"]),
        ([12, 0, 5], [-1.0, 0.5, 2.0], ["[4,0]", "[9,4)", "[12,9)", "{-997}"]),
        ([12, 0, NAN, 5], [-1.0, 0.5, 2.0, 2.0], ["[4,0.0]", ["[9,4)", "{None}"], "[12.0,9)", "{-997}"]),
    ],
    ids=["inside", "widened", "widened-and-merged"],
)
def test_a_descending_bin_list_gives_every_value_its_own_bins_woe(data, woes, bins):
    table = stat(["[10,9)", "[9,4)", "[4,1]", "{-997}"], [0.1, 0.5, 0.2, 0.3], [-1.0, 2.0, 0.5, 1.0])
    woe, new = _x1trans_woe_value(pd.Series(data), table)
    assert woe.tolist() == woes
    # every row keeps its own WOE beside the new form of its own bin
    assert bins_of(new) == bins and new["woe"].tolist() == [0.5, 2.0, -1.0, 1.0]


def test_a_returned_merged_table_maps_the_same_data_again_alike():
    stats = {"v": stat(NUM, [0.1, 0.4, 0.2, 0.3], NUM_WOE)}
    X = pd.DataFrame({"v": [2.0, 5.0, 12.0, NAN, -997.0]})
    first = trans_woe_value(X, stats)
    merged_table = stats["v"]
    second = trans_woe_value(X, stats)
    assert second.equals(first)
    assert bins_of(stats["v"]) == bins_of(merged_table)


# --- one variable: category tables ------------------------------------------------

CAT = ["<c>", ["<a,b>", "{-999}"], "<d,**>"]


@pytest.mark.parametrize(
    "bins, woes, expected",
    [
        # unseen z and missing values go to the wildcard's bin
        (CAT, [1.0, 2.0, 3.0], [2.0, 1.0, 2.0, 3.0, 3.0, 3.0]),
        # a bin naming None takes missing values first
        (CAT + ["{None}"], [1.0, 2.0, 3.0, 4.0], [2.0, 1.0, 2.0, 3.0, 4.0, 3.0]),
        # the row without a bin takes what no bin holds, wherever it stands
        ([None, "<c>", ["<a,b>", "{-999}"], "<d>"], [9.0, 1.0, 2.0, 3.0], [2.0, 1.0, 2.0, 9.0, 9.0, 3.0]),
        ([NAN, "<c>", ["<a,b>", "{-999}"], "<d>"], [9.0, 1.0, 2.0, 3.0], [2.0, 1.0, 2.0, 9.0, 9.0, 3.0]),
    ],
    ids=["wildcard", "none-bin", "absent-bin", "absent-as-nan"],
)
def test_category_values_take_their_bins_woe_and_rows_stay_as_given(bins, woes, expected):
    table = stat(bins, np.linspace(0.4, 0.1, len(bins)), woes, index=[9, 4, 7, 1][: len(bins)])
    before = frozen(table)
    x = pd.Series(["a", "c", -999, "z", None, "d"], index=[5, 0, 3, 9, 8, 1])
    woe, new = _x1trans_woe_value(x, table)
    assert woe.tolist() == expected and woe.index.tolist() == [5, 0, 3, 9, 8, 1]
    assert new.index.equals(table.index) and new.drop(columns=BINS).equals(table.drop(columns=BINS))
    assert [b if isinstance(b, (str, list)) else None for b in bins_of(new)] == [
        b if isinstance(b, (str, list)) else None for b in bins
    ]
    assert unchanged(table, before)


def test_a_category_no_bin_and_no_wildcard_holds_is_a_key_error_naming_it():
    table = stat(["<c>", "<a,b>"], 0.1, [1.0, 2.0])
    with pytest.raises(KeyError, match="'zz'"):
        _x1trans_woe_value(pd.Series(["a", "zz"]), table)


# --- one variable: bad input ------------------------------------------------------


@pytest.mark.parametrize(
    "x, table, error, match",
    [
        ([2.0, 3.0], stat(NUM, 0.1, NUM_WOE).drop(columns="woe"), KeyError, "woe"),
        ([2.0, 3.0], stat(NUM, 0.1, NUM_WOE).drop(columns=BINS), KeyError, BINS),
        ([2.0, NAN], stat(NUM, 0.1, NUM_WOE).drop(columns=RATE), KeyError, RATE),
        ([2.0], stat([], [], []), ValueError, "no rows"),
        ([2.0, 4.5], stat(["[1.0,2.0)", "[4.0,9.0]"], 0.1, [1.0, 2.0]), KeyError, "value 2.0"),  # a gap
        ([2.0], stat(["[1.0,4.0)", "[1.0,4.0)"], 0.1, [1.0, 2.0]), ValueError, "two rows"),
        ([2.0], stat([["[1.0,4.0)", "{-1}"], ["{-1}", "[1.0,4.0)"]], 0.1, [1.0, 2.0]), ValueError, "two rows"),
        ([2.0], stat([4.0], 0.1, [1.0]), TypeError, "label text"),
        ([2.0], stat([["[1.0,4.0)", 5]], 0.1, [1.0]), TypeError, "label text"),
        ([2.0], stat(["[1.0,4.0)", None], 0.1, [1.0, 2.0]), TypeError, "no bin"),
        ([2.0], stat(["[1.0,4.0)"], 0.1, ["high"]), TypeError, "woe"),
        (pd.DataFrame({"a": [2.0]}), stat(NUM, 0.1, NUM_WOE), TypeError, "one column"),
        ([2.0], {"Bins": NUM}, TypeError, "DataFrame"),
    ],
    ids=["no-woe", "no-bins", "no-rate-at-merge", "no-rows", "gap", "twice", "combine-twice", "number-bin",
         "number-member", "absent-numeric", "text-woe", "frame-x", "dict-table"],
)
def test_bad_input_is_a_clear_error(x, table, error, match):
    with pytest.raises(error, match=match):
        _x1trans_woe_value(x, table)


# --- tables -----------------------------------------------------------------------


@pytest.fixture
def data():
    """Three variables: one widened and merged, one given out of bin order, one category."""
    X = pd.DataFrame(
        {
            "extra": list("pqrst"),
            "cat": ["a", "c", "z", None, "c"],
            "num": [2.0, 12.0, NAN, -997.0, 5.0],
            "shuf": [2.0, 5.0, 9.5, -997.0, 3.0],
        },
        index=[100, 7, 55, 3, 42],
    )
    stats = {
        "num": stat(NUM, [0.1, 0.4, 0.2, 0.3], NUM_WOE),
        "cat": stat(CAT, [0.1, 0.2, 0.3], [1.0, 2.0, 3.0]),
        "shuf": stat([NUM[k] for k in [3, 1, 0, 2]], 0.1, [NUM_WOE[k] for k in [3, 1, 0, 2]]),
    }
    expected = pd.DataFrame(
        {
            "num": [-0.5, 0.1, 0.8, 1.2, 0.8],
            "cat": [2.0, 1.0, 3.0, 3.0, 1.0],
            "shuf": [-0.5, 0.8, 0.1, 1.2, -0.5],
        },
        index=[100, 7, 55, 3, 42],
    )
    return X, stats, expected


@pytest.mark.parametrize("transform", [trans_woe_value, trans_woe_value_mp])
def test_the_woe_table_has_the_keys_as_columns_in_key_order_on_xs_rows(transform, data):
    X, stats, expected = data
    result = transform(X, stats, sync_bins=False)
    assert result.columns.tolist() == ["num", "cat", "shuf"]
    assert result.index.tolist() == [100, 7, 55, 3, 42]
    pd.testing.assert_frame_equal(result, expected, check_column_type=False)


@pytest.mark.parametrize("sync", [False, 0, None, ""])
def test_without_sync_the_dictionary_keeps_its_tables_untouched(data, sync):
    X, stats, _ = data
    before = {k: (t, frozen(t)) for k, t in stats.items()}
    trans_woe_value(X, stats, sync)
    assert list(stats) == list(before)
    assert all(stats[k] is t and unchanged(t, kept) for k, (t, kept) in before.items())


@pytest.mark.parametrize("sync", [True, 1, "yes"])
def test_with_sync_every_entry_becomes_its_new_table(data, sync):
    X, stats, _ = data
    old = dict(stats)
    old_frozen = {k: frozen(t) for k, t in stats.items()}
    trans_woe_value(X, stats, sync_bins=sync)
    assert all(stats[k] is not old[k] and unchanged(old[k], old_frozen[k]) for k in old)
    assert bins_of(stats["num"]) == ["[1.0,4.0)", ["[4.0,9.0)", "{None}"], "[9.0,12.0]", "{-997}"]
    assert bins_of(stats["shuf"]) == NUM and stats["shuf"].index.tolist() == [3, 2, 4, 1]
    assert bins_of(stats["cat"]) == CAT


def test_the_pool_twin_gives_the_same_table_and_leaves_the_same_dictionary(data):
    X, stats, _ = data
    stats_mp = dict(stats)
    serial = trans_woe_value(X, stats)
    pooled = trans_woe_value_mp(X, stats_mp, cores=2)
    pd.testing.assert_frame_equal(pooled, serial)
    assert list(stats_mp) == list(stats)
    assert all(stats_mp[k].equals(stats[k]) and bins_of(stats_mp[k]) == bins_of(stats[k]) for k in stats)


@pytest.mark.parametrize(
    "cpus, cores, processes",
    [(8, None, 7), (1, None, 1), (None, None, 1), (8, 3, 3), (8, 0, 1), (8, -2, 1)],
    ids=["default", "one-cpu", "unknown-cpus", "given", "zero", "negative"],
)
def test_the_pool_has_the_processors_minus_one_or_the_given_size_and_never_fewer_than_one(
    monkeypatch, data, cpus, cores, processes
):
    import concurrent.futures

    X, stats, expected = data
    asked = []
    real_executor = concurrent.futures.ThreadPoolExecutor

    def recording_executor(max_workers, **kwargs):
        asked.append(max_workers)
        return real_executor(max_workers, **kwargs)

    monkeypatch.setattr(os, "cpu_count", lambda: cpus)
    monkeypatch.setattr(concurrent.futures, "ThreadPoolExecutor", recording_executor)
    result = trans_woe_value_mp(X, stats, cores=cores)
    assert asked == [min(processes, len(stats))]  # never more workers than tasks
    pd.testing.assert_frame_equal(result, expected, check_column_type=False)


def test_a_missing_column_names_its_variable_in_a_note_and_earlier_entries_stay_replaced(data):
    X, stats, _ = data
    stats = {"num": stats["num"], "gone": stats["shuf"], "shuf": stats["shuf"]}
    old = dict(stats)
    with pytest.raises(KeyError) as info:
        trans_woe_value(X, stats)
    assert info.value.__notes__ == [glosso["1045"] % "gone"]
    assert stats["num"] is not old["num"] and stats["gone"] is old["gone"] and stats["shuf"] is old["shuf"]


def test_the_pool_twin_adds_no_note_for_a_column_missing_at_submission(data):
    X, stats, _ = data
    with pytest.raises(KeyError) as info:
        trans_woe_value_mp(X, {"gone": stats["num"]}, cores=2)
    assert not getattr(info.value, "__notes__", [])


@pytest.mark.parametrize("transform", [trans_woe_value, trans_woe_value_mp])
def test_an_error_of_one_variable_keeps_its_type_and_gains_the_note(transform, data):
    X, stats, _ = data
    stats["num"] = stat(["[1.0,4.0)", "[9.0,12.0]"], 0.1, [1.0, 2.0])  # 5.0 falls in the gap
    with pytest.raises(KeyError) as info:
        transform(X, stats)
    assert info.value.__notes__ == [glosso["1045"] % "num"]


@pytest.mark.parametrize("transform", [trans_woe_value, trans_woe_value_mp])
def test_empty_bins_stats_is_a_value_error(transform, data):
    X, _, _ = data
    with pytest.raises(ValueError):
        transform(X, {})


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda X, s: trans_woe_value(X), TypeError),
        (lambda X, s: trans_woe_value(X, s, True, 2), TypeError),
        (lambda X, s: trans_woe_value(X, s, sync=True), TypeError),
        (lambda X, s: trans_woe_value(X.to_dict(), s), TypeError),
        (lambda X, s: trans_woe_value(X, list(s.values())), TypeError),
        (lambda X, s: trans_woe_value_mp(X, s, True, 2.5), TypeError),
        (lambda X, s: _x1trans_woe_value(X["num"]), TypeError),
    ],
)
def test_wrong_arguments_are_type_errors_before_any_work(call, error, data):
    X, stats, _ = data
    with pytest.raises(error):
        call(X, stats)


def test_the_one_variable_task_pickles_by_name_into_a_fresh_interpreter():
    x = pd.Series([2.0, 12.0, NAN], index=[4, 2, 9])
    table = stat(NUM, [0.1, 0.4, 0.2, 0.3], NUM_WOE)
    payload = pickle.dumps((_x1trans_woe_value, x, table))
    child = (
        "import pickle, sys\n"
        "f, x, t = pickle.loads(sys.stdin.buffer.read())\n"
        "sys.stdout.buffer.write(pickle.dumps(f(x, t)))\n"
    )
    run = subprocess.run([sys.executable, "-c", child], input=payload, capture_output=True, check=True,
                         cwd="/")
    woe, new = pickle.loads(run.stdout)
    here_woe, here_new = _x1trans_woe_value(x, table)
    pd.testing.assert_series_equal(woe, here_woe)
    assert new.equals(here_new) and bins_of(new) == bins_of(here_new)


# --- Cutter._cut_codes -----------------------------------------------------------


@pytest.mark.parametrize(
    "data, bins",
    [
        (pd.Series([0.5, 5.0, 12.0, NAN, -997.0], index=[3, 1, 2, 0, 9]), NUM),
        ([12, 9, 4, 0, -997], ["[10,9)", "[9,4)", "[4,1]", "{-997}"]),
        ([2.0, 9.5, -997.0], ["[1.0,4.0)", ["[9.0,10.0]", "{-997}"]]),
        ([], NUM),
    ],
    ids=["widen-and-none", "descending", "combine", "empty"],
)
def test_cut_codes_index_the_new_bins_as_cut_by_bins_labels_them(data, bins):
    labels, changed, new = cut_by_bins(data, copy.deepcopy(bins))
    codes, changed_c, new_c = _cut_codes(data, copy.deepcopy(bins))
    assert codes.dtype == np.int64 and (changed_c, new_c) == (changed, new)
    assert [new_c[c] for c in codes] == list(labels)


def test_cut_codes_mark_points_no_bin_takes_with_minus_one():
    codes, changed, new = _cut_codes([1.5, 5.0, 3.0], ["[1.0,2.0)", "[4.0,6.0]"])
    assert codes.tolist() == [0, 1, -1] and changed is False and new == ["[1.0,2.0)", "[4.0,6.0]"]
