from collections.abc import Hashable, Mapping
from typing import Any

class DAGLP:
    graph: Mapping[tuple[Hashable, Hashable], Any]
    sec: float
    done: bool
    starts: set[Hashable]
    ends: set[Hashable]
    from_nodes: dict[Hashable, set[Hashable]]
    to_nodes: dict[Hashable, set[Hashable]]
    nodePV: dict[Hashable, tuple[list[Hashable], Any]]
    max_full_path: list[Hashable]
    max_full_value: Any
    def __init__(self, graph: Mapping[tuple[Hashable, Hashable], Any], sec: float = 60) -> None: ...
    def calcLP(self) -> bool: ...
