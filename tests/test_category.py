import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from velka import Category, Glosso, Tool
from velka.Category import _cate_bins_of, cate_to_cateBin, cate_to_num, numInterval_to_cateBin
from velka.Glosso import glosso

nan = np.nan
ENCODE_NOTE = "在做类别映射时出现错误，类别变量为："
INTERVAL_NOTE = "在做numInterval_to_cateBin时出现错误，numInterval为："


def codes(encoder):
    """The encoder as a list of (category, code) in its order."""
    return list(encoder.items())


def ordered(values, **kwargs):
    return cate_to_num(pd.Series(values), is_order=True, **kwargs)


# --- module set-up ----------------------------------------------------------------

def test_module_binds_its_names_at_import():
    assert Category.pd is pd and Category.np is np
    assert Category.glosso is Glosso.glosso
    for name in ("to_series", "value_counts_weight", "value_counts_weight_y", "_spec_del", "_spec_None"):
        assert getattr(Category, name) is getattr(Tool, name)


def test_a_missing_tool_name_fails_the_import(tmp_path):
    code = "import velka.Tool as T; del T._spec_del; import velka.Category"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode != 0 and "_spec_del" in run.stderr


# --- ordered coding -----------------------------------------------------------------

@pytest.mark.parametrize("values, letter_asc, expected", [
    (list("bac"), True, [("a", 1), ("b", 2), ("c", 3), ("**", 2)]),
    (list("bac"), False, [("c", 1), ("b", 2), ("a", 3), ("**", 2)]),
    # texts by code points, numbers by size
    (["b", "B", "a"], True, [("B", 1), ("a", 2), ("b", 3), ("**", 2)]),
    ([10, 9, 100, 9], True, [(9, 1), (10, 2), (100, 3), ("**", 2)]),
    # the wildcard text in the data is an ordinary category and the wildcard's entry
    (["b", "**", "a"], True, [("**", 1), ("a", 2), ("b", 3)]),
])
def test_lexical_order(values, letter_asc, expected):
    coded, encoder = ordered(values, letter_asc=letter_asc)
    assert codes(encoder) == expected
    assert coded.tolist() == [dict(expected)[v] for v in values]


def test_lexical_order_of_texts_beside_numbers_fails_with_the_note():
    with pytest.raises(TypeError) as info:
        ordered(["a", 1, "a"])
    (note,) = info.value.__notes__
    assert note.startswith(ENCODE_NOTE + "__dat,其分布为：")
    assert note.endswith(",是否有序为：True,spec_value为：[],通配符为：**")


@pytest.mark.parametrize("order_list, kwargs, expected_encoder, expected_coded", [
    # the wildcard listed: unlisted C takes its code
    (("A", "**", "B"), {}, [("A", 1), ("**", 2), ("B", 3)], [1, 3, 2, 2, 1]),
    (["A", "B"], {"no_wild_treat": "L"}, [("A", 1), ("B", 2), ("**", 1)], [1, 2, 1, 1, 1]),
    (["A", "B"], {"no_wild_treat": "H"}, [("A", 1), ("B", 2), ("**", 2)], [1, 2, 2, 2, 1]),
    # a repeated entry keeps its first place and its last code
    (["A", "B", "A"], {}, [("A", 3), ("B", 2), ("**", 2)], [3, 2, 2, 2, 3]),
    # any iterable
    (iter(["B", "A", "C"]), {}, [("B", 1), ("A", 2), ("C", 3), ("**", 2)], [2, 1, 3, 3, 2]),
    (["A", "B"], {"wild": "other"}, [("A", 1), ("B", 2), ("other", 2)], [1, 2, 2, 2, 1]),
    # no code for the wildcard: relabelled rows keep the wildcard text
    (["A", "B"], {"no_wild_treat": "x"}, [("A", 1), ("B", 2)], [1, 2, "**", "**", 1]),
])
def test_order_list(order_list, kwargs, expected_encoder, expected_coded):
    coded, encoder = ordered(list("ABCCA"), order_list=order_list, **kwargs)
    assert codes(encoder) == expected_encoder
    assert coded.tolist() == expected_coded


def test_order_list_as_one_text_is_refused():
    with pytest.raises(TypeError, match="order_list") as info:
        ordered(list("AB"), order_list="AB")
    assert info.value.__notes__[0].startswith(ENCODE_NOTE)


# --- the wildcard's code ------------------------------------------------------------

@pytest.mark.parametrize("n, treat, code", [
    (4, "L", 1), (4, "H", 4), (4, "M", 3), (4, "m", 2),
    (5, "L", 1), (5, "H", 5), (5, "M", 3), (5, "m", 3),
    (4, "l", None), (4, "MM", None), (4, None, None), (5, "", None),
])
def test_no_wild_treat(n, treat, code):
    values = list("pqrst")[:n]
    _, encoder = ordered(values, no_wild_treat=treat)
    assert codes(encoder)[:n] == [(v, i + 1) for i, v in enumerate(values)]
    if code is None:
        assert "**" not in encoder.index
    else:
        assert codes(encoder)[n:] == [("**", code)]


@pytest.mark.parametrize("treat", ["L", "H"])
def test_no_entries_give_the_wildcard_a_missing_code(treat):
    coded, encoder = ordered([-999, -999, nan], spec_value=["{-999}"], no_wild_treat=treat)
    assert list(encoder.index) == ["**"] and np.isnan(encoder["**"])
    assert coded.tolist()[:2] == [-999, -999] and np.isnan(coded[2])


@pytest.mark.parametrize("treat", ["M", "m"])
def test_no_entries_have_no_middle(treat):
    with pytest.raises(IndexError) as info:
        ordered([-999, -999, nan], spec_value=["{-999}"], no_wild_treat=treat)
    (note,) = info.value.__notes__
    assert note.startswith(ENCODE_NOTE + "__dat,其分布为：")
    # the list in use, with the missing-value set the data called for
    assert note.endswith(",是否有序为：True,spec_value为：['{-999}', '{None}'],通配符为：**")


# --- special and missing values -----------------------------------------------------

def test_special_and_missing_values_stay_uncoded():
    values = ["b", -999, "a", None, "b", -1]
    coded, encoder = ordered(values, spec_value=["{-999}", "{-1}"])
    assert codes(encoder) == [("a", 1), ("b", 2), ("**", 2)]
    assert coded.tolist() == [2, -999, 1, None, 2, -1]


def test_a_listed_special_value_is_coded():
    coded, encoder = ordered(["A", "B", -999], spec_value=["{-999}"], order_list=["A", "B", -999])
    assert coded.tolist() == [1, 2, 3]
    assert codes(encoder)[:3] == [("A", 1), ("B", 2), (-999, 3)]


@pytest.mark.parametrize("values, expected, dtype", [
    # codes beside missing values only: a numeric column
    ([2.0, 1.0, nan], [2.0, 1.0, nan], "float64"),
    ([3, 1, 3], [2, 1, 2], "int64"),
    # a special value of a float column keeps its value
    ([3.0, -999.0, 1.0], [2.0, -999.0, 1.0], "float64"),
    # texts: whole codes, NaN for None or nan; pd.NA is no float and keeps the codes as objects
    (["b", "a", "b"], [2, 1, 2], "int64"),
    (["b", "a", None, nan], [2.0, 1.0, nan, nan], "float64"),
    (pd.Series(["b", "a", pd.NA], dtype=object), [2, 1, nan], "object"),
])
def test_coded_column_types(values, expected, dtype):
    coded, _ = ordered(values, spec_value=["{-999}"])
    assert coded.dtype == dtype
    np.testing.assert_array_equal(coded.to_numpy(dtype=float, na_value=nan), np.array(expected, dtype=float))


# --- unordered coding ---------------------------------------------------------------

X = pd.Series(list("aaaabbbbcd"), index=[10, 11, 12, 13, 14, 15, 16, 17, 18, 19])
Y = pd.Series([1, 1, 1, 0, 1, 0, 0, 0, 1, 0], index=X.index)   # rates a .75, b .25, c 1, d 0


@pytest.mark.parametrize("kwargs, expected", [
    ({}, [("d", 1), ("b", 2), ("a", 3), ("c", 4), ("**", 3)]),
    ({"prob_asc": False}, [("c", 1), ("a", 2), ("b", 3), ("d", 4), ("**", 3)]),
    # weights move the rates: a's non-event row weighs 10, so a falls to 3/13 below b's 0.25
    ({"weight": [1, 1, 1, 10, 1, 1, 1, 1, 1, 1]}, [("d", 1), ("a", 2), ("b", 3), ("c", 4), ("**", 3)]),
    ({"y_label": {"event": 0, "unevent": 1}}, [("c", 1), ("a", 2), ("b", 3), ("d", 4), ("**", 3)]),
    # c and d (0.1 each) merge into the wildcard (rate .5), which weighs 0.2 >= 0.15: a code of its own
    ({"unorder_combine_thv": 0.15}, [("b", 1), ("**", 2), ("a", 3)]),
    # the merged wildcard weighs the threshold exactly: it keeps a code of its own
    ({"unorder_combine_thv": 0.2}, [("b", 1), ("**", 2), ("a", 3)]),
    # at the threshold exactly: not merged
    ({"unorder_combine_thv": 0.1}, [("d", 1), ("b", 2), ("a", 3), ("c", 4), ("**", 3)]),
    # the merged wildcard weighs 0.2 < 0.25: it loses its code and takes the middle one
    ({"unorder_combine_thv": 0.25}, [("b", 1), ("a", 3), ("**", 3)]),
    ({"unorder_combine_thv": 0.25, "no_wild_treat": "L"}, [("b", 1), ("a", 3), ("**", 1)]),
])
def test_event_rate_order(kwargs, expected):
    coded, encoder = cate_to_num(X, y=Y, **kwargs)
    assert codes(encoder) == expected
    table = dict(expected)
    assert coded.tolist() == [table.get(v, table["**"]) for v in X]
    assert coded.index.equals(X.index) and coded.name == "__dat"


def test_small_wildcard_share_counts_special_and_missing_rows():
    # c merges; the wildcard weighs 1/5 of all rows: below 0.25, while it is 1/3 of the kept rows
    x = pd.Series(["a", "a", "c", nan, -999])
    _, encoder = cate_to_num(x, y=[1, 0, 1, 0, 0], spec_value=["{-999}"], unorder_combine_thv=0.4)
    assert codes(encoder) == [("a", 1), ("**", 1)]


def test_target_lines_up_by_label_with_repeated_labels():
    x = pd.Series(["a", "b", "a", "b"], index=[1, 1, 2, 2])
    y = pd.Series([1, 0, 1, 0], index=[1, 1, 2, 2])
    coded, encoder = cate_to_num(x, y=y)
    assert codes(encoder) == [("b", 1), ("a", 2), ("**", 2)]
    assert coded.tolist() == [2, 1, 2, 1] and coded.index.tolist() == [1, 1, 2, 2]


def test_unordered_coding_needs_the_target():
    with pytest.raises(TypeError, match="target y") as info:
        cate_to_num(list("ab"))
    assert info.value.__notes__[0].startswith(ENCODE_NOTE)


def test_tool_errors_keep_their_type_and_gain_the_note():
    with pytest.raises(ValueError, match="2 values but the data have 3 rows") as info:
        cate_to_num(list("abc"), y=[1, 0, 1], weight=[1, 2])
    assert info.value.__notes__[0].startswith(ENCODE_NOTE)


# --- nothing the caller owns changes ---------------------------------------------------

@pytest.mark.parametrize("make", [pd.Series, np.array, list], ids=["series", "array", "list"])
def test_callers_objects_are_not_changed(make):
    data = make(["A", "B", "C", "D", "C"])
    before = list(data)
    spec, order = ["{-999}"], ["A", "B"]
    ordered_coded, _ = cate_to_num(data, is_order=True, order_list=order, spec_value=spec)
    cate_to_num(data, y=[1, 0, 1, 0, 0], unorder_combine_thv=0.3, spec_value=spec)
    assert list(data) == before
    assert spec == ["{-999}"] and order == ["A", "B"]
    assert ordered_coded.tolist() == [1, 2, 2, 2, 2]


def test_categorical_column():
    data = pd.Series(["a", "b", "a"], dtype="category")
    coded, encoder = cate_to_num(data, is_order=True, order_list=["a"])
    assert coded.tolist() == [1, 1, 1] and codes(encoder) == [("a", 1), ("**", 1)]
    assert data.tolist() == ["a", "b", "a"] and list(data.cat.categories) == ["a", "b"]


# --- numeric labels back to category bins ------------------------------------------------

TEN = pd.Series(range(1, 11), index=[f"c{i}" for i in range(1, 11)])


def cats(*numbers):
    return "<" + ",".join(f"c{i}" for i in numbers) + ">"


@pytest.mark.parametrize("label, expected", [
    ("[1.0,4.0)", cats(1, 2, 3)),
    ("[1.0,4.0]", cats(1, 2, 3, 4)),
    ("(1.0,4.0]", cats(2, 3, 4)),
    ("(1,4)", cats(2, 3)),
    ("[9.0,9.0]", cats(9)),
    ("[9.0,9.0)", "<>"),
    ("[10.0,9.0)", cats(10)),
    # descending bounds; the categories still come in the encoder's order
    ("[4.0,1.0]", cats(1, 2, 3, 4)),
    ("(4,1]", cats(1, 2, 3)),
    ("[1.5,4.0)", "<>"),
    (" [1,3) ", cats(1, 2)),
    ("{-999}", "{-999}"),
    (" {-999, None} ", "{-999, None}"),
    # wide and infinite bounds
    ("[1,1e15)", cats(*range(1, 11))),
    ("[-inf,3)", cats(1, 2)),
    ("[8,inf]", cats(8, 9, 10)),
    ("[inf,8)", cats(9, 10)),
    ("[-inf,inf]", cats(*range(1, 11))),
    ("[0.5,inf)", "<>"),
])
def test_interval_to_category_bin(label, expected):
    assert numInterval_to_cateBin(TEN, label) == expected


def test_combine_bins_and_lists_convert_member_by_member():
    combine = ["[1.0,3.0)", " {-999} "]
    assert numInterval_to_cateBin(TEN, combine) == [cats(1, 2), "{-999}"]
    assert combine == ["[1.0,3.0)", " {-999} "]
    bins = ["[1,3)", ["[3,5)", "{-1}"], "{None}"]
    assert numInterval_to_cateBin(encoder=TEN, numer_interval=bins) == [cats(1, 2), [cats(3, 4), "{-1}"], "{None}"]


def test_category_texts_are_the_plain_texts_of_the_entries():
    encoder = pd.Series([1, 2, 3, 2], index=pd.Index([1, 1.5, "x", "**"], dtype=object))
    assert numInterval_to_cateBin(encoder, "[1,3)") == "<1,1.5,**>"


@pytest.mark.parametrize("label, error, message", [
    ("[1.0;4.0)", ValueError, "no ','"),
    ("[1,a)", ValueError, "bound 'a' is not a number"),
    ("[nan,3)", ValueError, "not a number"),
    ("", ValueError, "empty"),
    (5, TypeError, "label must be a text"),
    (("[1,3)",), TypeError, "label must be a text"),
    (["[1,3)", None], TypeError, "label must be a text"),
])
def test_bad_labels_raise_with_the_note(label, error, message):
    with pytest.raises(error, match=message) as info:
        numInterval_to_cateBin(TEN, label)
    assert info.value.__notes__ == [INTERVAL_NOTE + str(label) + "，编码对照为：" + str(TEN)]


def test_round_trip_from_codes_to_category_bins():
    train = pd.Series(["b", "a", "c", "a", "b", nan, -999, "b"])
    coded, encoder = cate_to_num(train, is_order=True, spec_value=["{-999}"])
    numeric_bins = ["[1.0,3.0)", "[3.0,3.0]", "{-999}", "{None}"]
    cate_bins = [numInterval_to_cateBin(encoder, b) for b in numeric_bins]
    assert cate_bins == ["<a,b,**>", "<c>", "{-999}", "{None}"]
    # every value goes back to the bin whose codes hold its code; unseen ones follow the wildcard
    expected = ["<a,b,**>", "<a,b,**>", "<c>", "<a,b,**>", "<a,b,**>", "{None}", "{-999}", "<a,b,**>"]
    assert [cate_to_cateBin(v, cate_bins) for v in train] == expected
    assert cate_to_cateBin("unseen", cate_bins) == "<a,b,**>"


def test_round_trip_with_descending_bins_and_a_combine_bin():
    _, encoder = ordered(list("abcd"), order_list=["a", "b", "c", "d"], no_wild_treat="H")
    bins = numInterval_to_cateBin(encoder, ["[4,3)", ["[3,1]", "{-999}"]])
    assert bins == ["<d,**>", ["<a,b,c>", "{-999}"]]
    assert cate_to_cateBin("b", bins) is bins[1]
    assert cate_to_cateBin(-999, bins) is bins[1]
    assert cate_to_cateBin("new", bins) == "<d,**>"


# --- the category bin of a value -------------------------------------------------------

BINS = ["<a,b,**>", "<c>", "{-999}"]


@pytest.mark.parametrize("x, bins, expected", [
    ("b", BINS, "<a,b,**>"),
    ("c", BINS, "<c>"),
    (" c ", BINS, "<c>"),
    ("z", BINS, "<a,b,**>"),
    (-999, BINS, "{-999}"),
    # a special set holds its values as special values are read everywhere: -999.0 is -999
    (-999.0, BINS, "{-999}"),
    (-999.5, BINS + ["{-999.50}"], "{-999.50}"),
    ("X", BINS + ["{'X'}"], "{'X'}"),
    (np.int64(-999), BINS, "{-999}"),
    # missing values go to a bin naming None, else to the wildcard's bin
    (nan, BINS, "<a,b,**>"),
    (nan, BINS + ["{None}"], "{None}"),
    (None, BINS + ["{-1,None}"], "{-1,None}"),
    (pd.NA, BINS + ["{-1, None}"], "{-1, None}"),
    (pd.NaT, ["<c>", "{None}"], "{None}"),
    ("None", ["<c>", "{None}", "<**>"], "<**>"),  # the text None is a category, not a missing value
    (nan, ["<c>", "<None,d>"], "<None,d>"),
    # a category whose text merely contains None takes no missing values
    (nan, ["<Nonexistent,b>", "<c,**>"], "<c,**>"),
    ("Nonexistent", ["<Nonexistent,b>", "<c,**>"], "<Nonexistent,b>"),
    (nan, ["<Nonexistent>"], None),
    ("z", ["<a>", "<b>"], None),
    # a category holding "," is never found in its own bin
    ("x,y", ["<x,y>", "<**>"], "<**>"),
    # the first of two bins wins; the value test beats the wildcard in front of it
    ("a", ["<a,b>", "<a>"], "<a,b>"),
    ("a", ["<**>", "<a>"], "<a>"),
    # numbers compare by their text
    (1, ["<1.0>", "<1,2>"], "<1,2>"),
    (1.0, ["<1.0>", "<1,2>"], "<1.0>"),
])
def test_bin_of_a_value(x, bins, expected):
    assert cate_to_cateBin(x, bins) == expected


def test_combine_bin_is_returned_whole_and_wild_is_a_parameter():
    bins = [["<a>", "{-999}"], "<b,??>"]
    assert cate_to_cateBin(-999, bins) is bins[0]
    assert cate_to_cateBin("q", bins, wild="??") == "<b,??>"
    assert cate_to_cateBin("q", bins) is None


@pytest.mark.parametrize("x, bins", [
    ("q", [None, "<a>"]),
    ("q", ["<a>", ("<q>",)]),
    ("q", [["<a>", 5], "<q>"]),
])
def test_bad_bins_fail_when_the_walk_reaches_them(x, bins):
    with pytest.raises(TypeError, match="label") as info:
        cate_to_cateBin(x, bins)
    assert info.value.__notes__ == [glosso["1153"] % (x, str(bins), "**")]


def test_bad_bins_after_the_match_are_not_reached():
    assert cate_to_cateBin("a", ["<a>", None]) == "<a>"
    assert cate_to_cateBin("a", [["<a>", 5]]) == ["<a>", 5]


@pytest.mark.parametrize("cate_bins", ["<a,b>", None, 3])
def test_bins_must_be_a_list(cate_bins):
    with pytest.raises(TypeError, match="cate_bins") as info:
        cate_to_cateBin("a", cate_bins)
    assert info.value.__notes__[0] == glosso["1153"] % ("a", str(cate_bins), "**")


def test_changes_to_a_bins_list_are_seen_between_calls():
    bins = ["<a,**>", ["<b>", "{-1}"]]
    assert cate_to_cateBin("b", bins) is bins[1]
    bins[0] = "<a,b>"
    assert cate_to_cateBin("b", bins) == "<a,b>"
    bins[1].append("<c>")
    assert cate_to_cateBin("c", bins) is bins[1]
    bins.append("<**>")
    assert cate_to_cateBin("zz", bins) == "<**>"


def test_whole_column_agrees_with_value_by_value():
    bins = ["<a,**>", ["<b>", "{-999}"], "{None}", "<1,2>"]
    column = pd.Series(["a", "b", "zz", nan, -999, 1, 2.0, " b", "None", None], dtype=object)
    expected = [cate_to_cateBin(v, bins) for v in column]
    got = _cate_bins_of(column, bins)
    assert got == expected and got[1] is bins[1]
    assert _cate_bins_of(np.array(["b", "a"]), bins, wild="none-such") == [bins[1], "<a,**>"]
    assert _cate_bins_of([], [None]) == []


def test_whole_column_error_names_the_value():
    with pytest.raises(TypeError) as info:
        _cate_bins_of(["a", "q"], ["<a>", None])
    assert info.value.__notes__ == [glosso["1153"] % ("q", "['<a>', None]", "**")]


def test_string_column_after_pickle_is_coded_and_left_unchanged():
    # unpickled string arrays can hand out their own storage from to_numpy
    import pickle

    from velka.Category import cate_to_num

    s = pickle.loads(pickle.dumps(pd.Series(list("abcab"))))
    coded, encoder = cate_to_num(dat=s, is_order=True)
    assert coded.tolist() == [1, 2, 3, 1, 2]
    assert s.tolist() == list("abcab")
