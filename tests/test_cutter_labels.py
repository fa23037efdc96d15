import numpy as np
import pandas as pd
import pytest

from velka.Cutter import _is_ascending, _is_spec_bin, cut_by_bins, eq_bin, gen_bins, sort_label

INF = float("inf")
SPECS = ["{-997}", "{-999,-888}", "{-1000,None}"]


def distr(values, dtype=None):
    """A value distribution; gen_bins reads only its index."""
    return pd.Series(1.0, index=pd.Index(values, dtype=dtype))


@pytest.mark.parametrize(
    "path, values, spec_value, expected",
    [
        ([1.0, 4.0, 9.0, 9.0001], np.arange(1.0, 10.0), SPECS,
         ["[1.0,4.0)", "[4.0,9.0)", "[9.0,9.0]"] + SPECS),
        ([1, 4, 10, 10.0001], np.arange(1, 11), [], ["[1,4)", "[4,10)", "[10,10]"]),
        ([10, 9, 4, 0.9999], np.arange(10, 0, -1), [], ["[10,9)", "[9,4)", "[4,1]"]),
        # a path of fewer than two points: one closed interval over the values
        ([10], [10], ["{-997}"], ["[10,10]", "{-997}"]),
        ([], [3.0, 7.0], [], ["[3.0,7.0]"]),
        ([], [7.0, 3.0], [], ["[7.0,3.0]"]),
        # labels come out in sort order whatever the order of the path
        ([4.0, 1.0, 9.0, 9.5], [1.0, 9.0], [], ["[1.0,9.0)", "[4.0,1.0)", "[9.0,9.0]"]),
        # combine bins among the special bins pass through as they are
        ([1, 2, 3], [1, 2], [["{-1}", "{-2}"], "{None}"], ["[1,2)", "[2,2]", ["{-1}", "{-2}"], "{None}"]),
    ],
)
def test_gen_bins(path, values, spec_value, expected):
    assert gen_bins(path, distr(values), spec_value) == expected


@pytest.mark.parametrize(
    "value, text",
    [
        (1e-05, "1e-05"),
        (0.0001, "0.0001"),
        (1.0, "1.0"),
        (-2.5, "-2.5"),
        (123456789012345.6, "123456789012345.6"),
        (1e16, "1e+16"),
        (1.5e16, "1.5e+16"),
        (np.float32(0.1), "0.1"),
        (np.int64(-997), "-997"),
        (7, "7"),
    ],
)
def test_bounds_are_written_as_the_interpreter_prints_them_and_read_back(value, text):
    [label] = gen_bins([value], distr([value]))
    assert label == f"[{text},{text}]"
    assert sort_label(label) == float(text)
    labels, changed, bins = cut_by_bins([value], [label])
    assert labels == [label] and not changed and bins == [label]


def test_infinite_bounds_round_trip():
    bins = gen_bins([-INF, 0.0, 1.0], distr([-INF, 0.0, INF]))
    assert bins == ["[-inf,0.0)", "[0.0,inf]"]
    assert sort_label(bins[0]) == -INF and _is_ascending(bins) is True
    assert cut_by_bins([INF, -INF, 0.0], bins) == (["[0.0,inf]", "[-inf,0.0)", "[0.0,inf]"], False, bins)


@pytest.mark.parametrize("values", [[], [np.nan], [None]], ids=["empty", "nan", "none"])
def test_gen_bins_without_values_gives_a_new_list_of_the_special_bins(values):
    spec_value = ["{-997}", ["{-1}", "{-2}"]]
    result = gen_bins([1.0], distr(values, dtype=object if values == [None] else float), spec_value)
    assert result == spec_value and result is not spec_value
    assert result[1] is spec_value[1]
    # the shared default must not be handed out: an edit would reach later calls
    first = gen_bins([], distr([]))
    first.append("{-5}")
    assert gen_bins([], distr([])) == []


@pytest.mark.parametrize(
    "one_bin, key",
    [
        ("[1.0,4.0)", 1.0),
        ("[9.0,9.0]", 9.0),
        (" [2.0,3.0) ", 2.0),
        ("[-inf,1.0)", -INF),
        ("[1e-05,1)", 1e-05),
        ("{-997}", INF),
        ("{-999,-888}", INF),
        ("{None}", INF),
        ("(1.0,4.0)", INF),
        (None, INF),
        (["[4.0,6.0)", "{-997}"], 4.0),
        (["[6,7)", "[2,3)", "(0,1)"], 2.0),
        (["[x,1)", "[3,4)"], 3.0),
        (["{-997}", "{-1000}"], INF),
        ("<A,B,C>", "A"),
        ("<3,B>", 3.0),
        ("<A>", "A"),
        ("[a,b)", "a"),
        # bounds read as float() reads them
        ("[ 5 ,6)", 5.0),
        ("[1_000,2)", 1000.0),
        ("[1__0,2)", "1__0"),
        ("[-Infinity,2)", -INF),
        ("[1e400,2)", INF),
        ("[.5,1)", 0.5),
        ("[5.,6)", 5.0),
        ("[0x10,2)", "0x10"),
    ],
)
def test_sort_label(one_bin, key):
    assert sort_label(one_bin) == key
    assert type(sort_label(one_bin)) is type(key)


def test_sorting_by_sort_label_keeps_special_bins_in_their_order():
    bins = ["{None}", "[4,9]", "{-1}", ["{-2}", "[1,4)"], "{-3}"]
    assert sorted(bins, key=sort_label) == [["{-2}", "[1,4)"], "[4,9]", "{None}", "{-1}", "{-3}"]
    assert sorted(bins, key=sort_label, reverse=True) == ["{None}", "{-1}", "{-3}", "[4,9]", ["{-2}", "[1,4)"]]


@pytest.mark.parametrize(
    "one_bin, compare, equal",
    [
        ("[1,4)", "[1,4)", True),
        ("[1,4)", "[1.0,4.0)", False),
        (["{-997}", "{-1000}"], ["{-1000}", "{-997}"], True),
        (["{-1}", "{-1}", "{-2}"], ["{-2}", "{-1}"], True),
        (["{-1}"], ["{-1}", "{-2}"], False),
        ("{-997}", ["{-997}"], False),
        (None, None, False),
    ],
)
def test_eq_bin(one_bin, compare, equal):
    assert eq_bin(one_bin, compare) is equal
    assert eq_bin(compare, one_bin) is equal


@pytest.mark.parametrize(
    "one_bin, special",
    [
        ("{None}", True),
        ("{-997}", True),
        ("<A,B,C>", True),
        ("[2,4]", False),
        ("(2,4]", False),
        (" [2,4]", False),
        (["[2,4]", "{-1000}"], False),
        (["{-997}", "{-1000}"], True),
        ([], True),
    ],
)
def test_is_spec_bin(one_bin, special):
    assert _is_spec_bin(one_bin) is special


@pytest.mark.parametrize(
    "bins, ascending",
    [
        (["{-997}", "[1.0,4.0)", "[4.0,9.0)"], True),
        ([["{-997}", "[10,9)"], "[9,4)"], False),
        (["{-997}", "{None}"], None),
        ([], None),
        (["[9.0,9.0]", "[1.0,4.0)"], False),
        (["<A,B>", "(1,2)"], True),
        (("[1,2)",), True),
    ],
)
def test_is_ascending(bins, ascending):
    assert _is_ascending(bins) is ascending


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: sort_label(5), TypeError),
        (lambda: sort_label(("[1,2)",)), TypeError),
        (lambda: sort_label(["[12"]), ValueError),
        (lambda: _is_spec_bin(""), ValueError),
        (lambda: _is_spec_bin([["{-1}"]]), TypeError),
        (lambda: _is_spec_bin(5), TypeError),
        (lambda: _is_ascending(["[a,b)"]), ValueError),
        (lambda: _is_ascending(["[12)"]), ValueError),
        (lambda: _is_ascending(["{-1}", "", "[1,2)"]), ValueError),
        (lambda: _is_ascending("[1,2)"), TypeError),
        (lambda: _is_ascending([None]), TypeError),
        (lambda: eq_bin([["a"]], [["a"]]), TypeError),
        (lambda: gen_bins([1.0], [1.0, 2.0]), TypeError),
        (lambda: gen_bins([1.0], distr([1.0]), "{-997}"), TypeError),
    ],
)
def test_errors(call, error):
    with pytest.raises(error):
        call()
