"""DAGLP against networkx.dag_longest_path on dense cut-point graphs.

The graphs are those an equal-frequency cut builds: nodes are candidate cut
points of a value distribution, an edge joins every ordered pair whose group
holds at least the minimal share, valued -(share - target)**2. Both solvers
start from the same edge dictionary; networkx's time includes building its
graph from it. networkx cuts a path wherever its running total turns
negative, so on the cut graph it answers a different question; the agreement
check therefore runs on the same graph with every value shifted to >= 0.
Both run as often as each other, in turns; times are the best of those runs.
"""

import networkx as nx
import numpy as np

from velka.Ordane import DAGLP

from benchutil import cores_note, interleaved


def cut_graph(n_points, target=0.05, min_share=0.01, seed=0):
    rng = np.random.default_rng(seed)
    shares = rng.dirichlet(np.full(n_points, 2.0))
    cum = np.concatenate([[0.0], np.cumsum(shares)])
    nodes = [float(v) for v in range(n_points + 1)]
    graph = {}
    for i in range(n_points):
        share = cum[i + 1:] - cum[i]
        ok = np.nonzero(share >= min_share)[0]
        values = -((share[ok] - target) ** 2)
        a = nodes[i]
        for k, v in zip(ok.tolist(), values.tolist()):
            graph[(a, nodes[i + 1 + k])] = v
    return graph


def networkx_longest(graph):
    g = nx.DiGraph()
    g.add_weighted_edges_from((a, b, w) for (a, b), w in graph.items())
    return nx.dag_longest_path(g, weight="weight")


def path_total(graph, path):
    return sum(graph[(a, b)] for a, b in zip(path, path[1:]))


def main():
    print(f"{'nodes':>6} {'edges':>10} {'velka s':>9} {'networkx s':>11} {'ratio':>7}  agreement on shifted graph"
          f"  ({cores_note()})")
    for n in (300, 1000, 2000, 3000):
        graph = cut_graph(n)
        repeats = 3 if n <= 1000 else 1
        times = interleaved({"ours": lambda: DAGLP(graph), "nx": lambda: networkx_longest(graph)}, repeats)
        t_ours, t_nx = times["ours"].best, times["nx"].best

        shift = -min(graph.values())
        shifted = {k: v + shift for k, v in graph.items()}
        ours = DAGLP(shifted)
        theirs = networkx_longest(shifted)
        agree = abs(ours.max_full_value - path_total(shifted, theirs)) <= 1e-9 * max(1.0, abs(ours.max_full_value))
        print(
            f"{n + 1:>6} {len(graph):>10} {t_ours:>9.3f} {t_nx:>11.3f} {t_nx / t_ours:>6.1f}x  "
            f"{'same total' if agree else 'DIFFERENT total'} ({ours.max_full_value:.6f})"
        )
        assert ours.done
        del graph, shifted


if __name__ == "__main__":
    main()
