import math
import random
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

import numpy as np
import pytest

from velka.Ordane import DAGLP

NEG_INF = float("-inf")


def reference_longest(graph):
    """Plain best value per sink by memoised recursion, for cross-checking."""
    succ, pred = {}, {}
    for (a, b), w in graph.items():
        succ.setdefault(a, []).append((b, w))
        pred.setdefault(b, []).append((a, w))
    best = {}

    def value(v):
        if v not in best:
            best[v] = 0 if v not in pred else max(w + value(a) for a, w in pred[v])
        return best[v]

    sinks = [v for v in pred if v not in succ]
    return max((value(s) for s in sinks), default=NEG_INF)


def path_value(graph, path):
    total = 0
    for a, b in zip(path, path[1:]):
        total = graph[(a, b)] + total
    return total


@pytest.mark.parametrize(
    "graph, path, value",
    [
        ({}, [], NEG_INF),
        ({("a", "b"): 7}, ["a", "b"], 7),
        ({("a", "b"): 1, ("b", "c"): 1, ("a", "c"): 3}, ["a", "c"], 3),
        # equal totals into c: the later relaxation, through b, wins
        ({("a", "b"): 1, ("b", "c"): 1, ("a", "c"): 2}, ["a", "b", "c"], 2),
        ({(1.0, 2.0): -0.25, (2.0, 3.0): -0.5, (1.0, 3.0): -1.0}, [1.0, 2.0, 3.0], -0.75),
    ],
)
def test_examples(graph, path, value):
    lp = DAGLP(graph)
    assert lp.done is True
    assert lp.max_full_path == path
    assert lp.max_full_value == value
    assert type(lp.max_full_value) is type(value)


def test_attributes_after_solving():
    graph = {("a", "b"): 1, ("b", "c"): 1, ("a", "c"): 2, ("x", "c"): 0}
    lp = DAGLP(graph, sec=5)
    assert lp.graph is graph and lp.sec == 5
    assert lp.starts == {"a", "x"} and lp.ends == {"c"}
    assert lp.from_nodes == {"a": {"b", "c"}, "b": {"c"}, "x": {"c"}}
    # every predecessor was expanded, so the sweep consumed them all
    assert lp.to_nodes == {"b": set(), "c": set()}
    pv = lp.nodePV
    assert list(pv)[:2] == ["a", "x"]  # sources are entered first
    assert pv["a"] == (["a"], NEG_INF) and pv["b"] == (["a", "b"], 1)
    assert pv["c"] == (["a", "b", "c"], 2)
    assert pv["c"][0] is lp.max_full_path
    assert lp.nodePV is pv  # a view is built once and kept


def test_first_entered_sink_wins_ties():
    lp = DAGLP({("s", "t1"): 1, ("s", "t2"): 1})
    assert lp.max_full_path == ["s", "t1"]


@pytest.mark.parametrize("graph, message", [
    ({("a", "a"): 5}, "cycle"),
    ({("s", "p"): 1, ("p", "q"): 1, ("q", "p"): 1, ("s", "t"): 2}, "cycle"),
    ({("s", "t"): float("nan"), ("s", "u"): 1.0}, "not a number"),
    ({("s", "t"): np.float32("nan"), ("s", "u"): 1}, "not a number"),
])
def test_cycles_and_nan_values_are_refused(graph, message):
    # a cycle's nodes never become ready: the sweep would report done with no path
    with pytest.raises(ValueError, match=message):
        DAGLP(graph)


def test_nan_time_limit_is_refused():
    with pytest.raises(ValueError, match="sec"):
        DAGLP({("a", "b"): 1}, float("nan"))


def test_time_limit_leaves_result_absent():
    lp = DAGLP({("a", "b"): 1}, -1)
    assert lp.done is False
    assert not hasattr(lp, "max_full_path") and not hasattr(lp, "max_full_value")
    with pytest.raises(AttributeError, match="max_full_path"):
        lp.max_full_path
    assert lp.nodePV == {"a": (["a"], NEG_INF)}
    # a sweep finishing within its first whole second passes a zero limit
    assert DAGLP({("a", "b"): 1}, 0).done is True


@pytest.mark.parametrize(
    "weights",
    [
        (Fraction(1, 3), Fraction(1, 3), Fraction(1, 2)),
        (Decimal("0.1"), Decimal("0.2"), Decimal("0.3")),
        (1, 2.5, 3),
        (2**70, 2**70, 1),
        (np.float32(0.5), np.float32(0.25), np.float32(0.5)),
    ],
)
def test_any_numbers_keep_their_arithmetic(weights):
    ab, bc, ac = weights
    graph = {("a", "b"): ab, ("b", "c"): bc, ("a", "c"): ac}
    lp = DAGLP(graph)
    best = max(ab + bc, ac)
    assert lp.max_full_value == best
    assert path_value(graph, lp.max_full_path) == best
    # the interpreter's (and numpy's) own promotion decides the type: a source counts as 0
    assert type(lp.max_full_value) is type(max(bc + (ab + 0), ac + 0))


def test_nodes_are_any_hashables_and_equal_nodes_are_one():
    lp = DAGLP({(1, (2, "x")): 1.0, ((2, "x"), 3.0): 1.0, (1.0, 3): 0.5})
    # 1 == 1.0 and 3 == 3.0 name the same nodes, as in a dictionary
    assert lp.max_full_path == [1, (2, "x"), 3.0]


class PairList:
    """A mapping-like graph that can carry keys a dict could not."""

    def __init__(self, items):
        self._items = items

    def items(self):
        return list(self._items)


@pytest.mark.parametrize(
    "graph, error",
    [
        ({("a", "b", "c"): 1}, ValueError),
        ({("a",): 1}, ValueError),
        ({5: 1}, TypeError),
        (PairList([(("a", ["b"]), 1)]), TypeError),
        ({("a", "b"): "x", ("b", "c"): 1}, TypeError),
    ],
)
def test_bad_graphs_raise_the_interpreter_errors(graph, error):
    with pytest.raises(error):
        DAGLP(graph)


def test_argument_count():
    with pytest.raises(TypeError):
        DAGLP()
    with pytest.raises(TypeError):
        DAGLP({}, 1, 2)
    assert DAGLP(graph={}, sec=3).sec == 3


@pytest.mark.parametrize("seed", range(6))
def test_random_dags_match_a_reference(seed):
    rng = random.Random(seed)
    n = rng.randint(2, 40)
    graph = {}
    for a in range(n):
        for b in range(a + 1, n):
            if rng.random() < 0.3:
                graph[(a, b)] = rng.uniform(-1, 1)
    lp = DAGLP(graph)
    assert lp.done
    expected = reference_longest(graph)
    assert lp.max_full_value == pytest.approx(expected)
    if lp.max_full_path:
        path = lp.max_full_path
        assert path[0] in lp.starts and path[-1] in lp.ends
        assert path_value(graph, path) == pytest.approx(expected)


def test_dense_cut_graph_matches_reference_and_objects_agree():
    rng = np.random.default_rng(1)
    shares = rng.dirichlet(np.ones(60))
    points = list(range(61))
    cum = np.concatenate([[0.0], np.cumsum(shares)])
    graph = {}
    for i in points:
        for j in points[i + 1:]:
            share = cum[j] - cum[i]
            if share >= 0.05:
                graph[(i, j)] = -(share - 0.2) ** 2
    lp = DAGLP(graph)
    assert lp.max_full_value == pytest.approx(reference_longest(graph))
    as_objects = DAGLP({k: Fraction(v) for k, v in graph.items()})
    assert as_objects.max_full_path == lp.max_full_path
    assert math.isclose(float(as_objects.max_full_value), lp.max_full_value, rel_tol=1e-12)


def test_core_includes_no_python_header():
    core = Path(__file__).resolve().parents[1] / "src" / "core"
    for source in core.glob("*.[ch]pp"):
        text = source.read_text()
        assert "Python.h" not in text and "pybind11" not in text, source.name
