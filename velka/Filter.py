"""Variable filters of the workflow, and the user's forced deletions and keeps.

``Filters(obj, is_fore=False, is_rej=False)`` judges every variable on its
bins statistics and names the ones to drop, with a reason each. The
pre-filter (``is_fore=True``, setting ``fore_filters``) runs on the frequency
bins, before the costly optimal binning; the main run (setting ``filters``)
runs on the optimal bins. The filters, each with a threshold:

* "small_iv": the variable's information value is below the threshold;
* "big_homogeneity": the share concentration of its bins (the sum of the
  squared bin shares, 1 when a single bin holds everything) is above it;
* "big_miss": its weighted share of missing values is above it;
* main run only: "big_ivCoV", the coefficient of variation (standard
  deviation over mean) of its information value across data sets, and
  "big_psi", its population stability index between the training set and
  another data set, are above it (both rounded to 4 decimals, as shares are).

A filter judges the training set unless told otherwise: by the setting
``filter_data_names`` (filter name -> list of data-set names), or by giving
the threshold as a dictionary {"threshold": t, "filter_data_names": [names]};
the first wins. "big_ivCoV" compares the training set with every other data
set that has a target, "big_psi" with every other data set, both leaving the
rejected applicants out. A variable is dropped on the most extreme value among
the judged data sets, and its reason names the data set where that value
occurred, as in "[fore]iv < 0.02 [train]" (pre-filter reasons begin with
"[fore]").

The user functions take ``is_rej`` for the reject-inference object, whose
settings and results carry the same names; it changes nothing in them.

The main run also reports the information value, share concentration and
missing share of every variable, configured or not, so that the pre-filter's
indicators always find their column in the main run's results.

Each filter's effect is counted in ``counts``, which the workflow steps print:
a filter that quietly removes nearly everything is otherwise only seen much
later, as a model of one variable or of none.
"""

from __future__ import annotations

import contextlib
import re
from numbers import Real

import numpy as np
import pandas as pd

from velka.Glosso import glosso
from velka.Tool import get_gsplit_gindex, parse_x_group

__all__ = ["Filters", "user_del", "user_save", "user_set", "user_del_groups", "user_save_groups",
           "why_nothing_left", "judged_data_uses"]

# filter name -> (indicator, True when large values are removed)
_FORE_FILTERS = {
    "small_iv": ("iv", False),
    "big_homogeneity": ("homogeneity", True),
    "big_miss": ("miss", True),
}
_FILTERS = {**_FORE_FILTERS, "big_ivCoV": ("ivCoV", True), "big_psi": ("psi", True)}
_REJECT_USE = "rejData"
_SYN_DATA = "__synData"
# The least value of every figure the filters judge (an information value, a share, a spread, an index).
_LEAST_FIGURE = 0.0
# A share of 0 in one data set only would make the index infinite; as in the WOE.
_SHARE_FLOOR = 0.001


def _threshold_and_sets(name, setting):
    """(threshold, data-set names given with it or None)."""
    sets = None
    if isinstance(setting, dict):
        unknown = set(setting) - {"threshold", "filter_data_names"}
        if unknown or "threshold" not in setting:
            raise ValueError(f"filter {name!r}: a dictionary setting needs 'threshold' and may hold "
                             f"'filter_data_names'; got {setting!r}")
        threshold, sets = setting["threshold"], setting.get("filter_data_names")
    else:
        threshold = setting
    if isinstance(threshold, bool) or not isinstance(threshold, Real) or threshold != threshold:
        raise ValueError(f"filter {name!r}: the threshold must be a number, got {threshold!r}")
    # Every figure judged is 0 or more: below that a "big" filter would remove every variable, a "small" one none.
    if not threshold >= _LEAST_FIGURE:
        indicator, drop_large = _FILTERS[name] if name in _FILTERS else (name, True)
        effect = "remove every variable" if drop_large else "remove none"
        raise ValueError(f"filter {name!r}: the threshold {threshold!r} is below {_LEAST_FIGURE:g}, the least "
                         f"its figure ({indicator}) can take, so the filter would {effect}; give a threshold of "
                         f"{_LEAST_FIGURE:g} or more")
    return float(threshold), sets


def _data_sets(obj, name, given, default):
    by_name = getattr(obj, "filter_data_names", None) or {}
    if not isinstance(by_name, dict):
        raise ValueError(f"setting 'filter_data_names' must be a dictionary filter name -> list of data-set "
                         f"names, got {by_name!r}")
    sets = by_name.get(name) or given or default
    if isinstance(sets, str):
        raise ValueError(f"filter {name!r}: the data-set names must be a list, got the text {sets!r}")
    return list(sets)


def _find_set(obj, name):
    """The data use of the data set `name`: the model data first, then the other uses."""
    for use in obj.datas:
        if name in obj.datas[use]:
            return use
    raise KeyError(f"filter data set {name!r} is not a loaded data set")


def _iv(stats, name):
    if "IV" not in next(iter(stats.values())).columns:
        raise ValueError(f"the IV filters need a target on data set {name!r}")
    return pd.Series({v: float(t["IV"].iloc[0]) if len(t) else 0.0 for v, t in stats.items()}, dtype=float)


def _shares(table):
    quantity = table[glosso["Quantity"]].to_numpy(dtype=float)
    total = quantity.sum()
    labels = [str(b) for b in table[glosso["Bins"]]]
    return pd.Series(quantity / total if total else np.zeros(len(quantity)), index=labels).groupby(level=0).sum()


def _psi(base, other):
    """Population stability index of the bin shares of `other` against `base`.

    Bins pair by their label: the workflow widens every variable's bins over
    all data sets before counting, so one bin has one label everywhere.
    """
    expected, actual = _shares(base), _shares(other)
    index = expected.index.union(actual.index, sort=False)
    e = expected.reindex(index, fill_value=0.0).to_numpy().clip(min=_SHARE_FLOOR)
    a = actual.reindex(index, fill_value=0.0).to_numpy().clip(min=_SHARE_FLOOR)
    return float(((a - e) * np.log(a / e)).sum())


def _indicator(obj, indicator, name, stats_by_use, train):
    """Series variable -> indicator value on one data set; PSI against the training set `train`."""
    use = _find_set(obj, name)
    stats = stats_by_use[use][name]
    if not stats:  # every variable pre-filtered: nothing to judge
        return pd.Series(dtype=float)
    if indicator == "iv":
        return _iv(stats, name)
    if indicator == "psi":
        base = stats_by_use[_find_set(obj, train)][train]
        return pd.Series({v: round(_psi(t, stats[v]), 4) for v, t in base.items() if v in stats}, dtype=float)
    if indicator == "homogeneity":
        share = glosso["Distribution"]
        return pd.Series({v: float((t[share] ** 2).sum()) for v, t in stats.items()}, dtype=float)
    X, _, w, _, _ = obj._get_Xyw(use, name, list(stats))
    weights = np.ones(len(X)) if w is None else w.to_numpy(dtype=float, na_value=0.0)
    total = weights.sum()
    missing = X.isna().to_numpy()
    values = (weights @ missing) / total if total else np.full(X.shape[1], np.nan)
    return pd.Series(values, index=X.columns, dtype=float)


def _other_sets(obj, train, with_target):
    """Every loaded data set but the training set and the rejected applicants."""
    y = getattr(obj, "y", None)
    return [name for use, sets in obj.datas.items() if use != _REJECT_USE
            for name, table in sets.items()
            if name != train and (not with_target or (y is not None and y in table.columns))]


def _default_sets(obj, indicator, train, is_rej):
    if indicator == "ivCoV":
        return [train] + ([] if is_rej else _other_sets(obj, train, with_target=True))
    if indicator == "psi":
        return [] if is_rej else _other_sets(obj, train, with_target=False)
    return [train]


class Filters:
    """Filter results of one run: `col_indices`, `filtered_cols`, `filters_middle_data`.

    `col_indices`: indicator -> series variable -> the most extreme value among
    the judged data sets; `filtered_cols`: variable -> reason text, one line per
    reason; `filters_middle_data`: indicator -> table variable x data set;
    `counts`: one tuple per filter, in the order judged: (filter name,
    threshold, judged data-set names, variables it removed, variables it
    judged, variables left after it and the filters before it).
    """

    def __init__(self, obj, is_fore=False, is_rej=False):
        self.col_indices = {}
        self.filtered_cols = {}
        self.filters_middle_data = {}
        self.counts = []
        self._judged = set()
        train = _SYN_DATA if is_rej else obj.train_data_name
        if is_fore:
            known, settings, stats_by_use = _FORE_FILTERS, obj.fore_filters or {}, obj.freqbins_stat
        else:
            known, settings, stats_by_use = _FILTERS, obj.filters or {}, obj.optbins_stat
        if not isinstance(settings, dict):
            raise ValueError(f"setting {'fore_filters' if is_fore else 'filters'!r} must be a dictionary "
                             f"filter name -> threshold, got {settings!r}")
        prefix = "[fore]" if is_fore else ""
        for name, setting in settings.items():
            if name not in known:
                if is_fore:
                    raise ValueError(glosso["1009"] % name)
                raise ValueError(f"filter {name!r} is not one of {', '.join(map(repr, known))}")
            indicator, drop_large = known[name]
            threshold, given = _threshold_and_sets(name, setting)
            sets = _data_sets(obj, name, given, _default_sets(obj, indicator, train, is_rej))
            self._judge(obj, name, indicator, drop_large, threshold, sets, stats_by_use, prefix, train)
        if not is_fore:
            for indicator, _ in _FORE_FILTERS.values():
                if indicator not in self.col_indices:
                    self.col_indices[indicator] = _indicator(obj, indicator, train, stats_by_use, train)

    def _judge(self, obj, name, indicator, drop_large, threshold, sets, stats_by_use, prefix, train):
        if indicator == "psi":
            sets = [s for s in sets if s != train]
            if not sets:
                raise ValueError(f"filter {name!r} compares the training set with other data sets, and none is "
                                 f"loaded or named in 'filter_data_names'")
        if indicator == "ivCoV":
            ivs = pd.DataFrame({s: _indicator(obj, "iv", s, stats_by_use, train) for s in sets})
            mean = ivs.mean(axis=1)
            value = (ivs.std(axis=1, ddof=0) / mean.where(mean > 0)).astype(float).round(4)
            where = pd.Series(", ".join(map(str, sets)), index=value.index)
            self.filters_middle_data[indicator] = ivs
        else:
            table = pd.DataFrame({s: _indicator(obj, indicator, s, stats_by_use, train) for s in sets})
            where = table.idxmax(axis=1) if drop_large else table.idxmin(axis=1)
            value = table.max(axis=1) if drop_large else table.min(axis=1)
            self.filters_middle_data[indicator] = table
        self.col_indices[indicator] = value
        removed = value > threshold if drop_large else value < threshold
        sign = ">" if drop_large else "<"
        dropped = value.index[removed.to_numpy()]
        for v in dropped:
            self._add(v, f"{prefix}{indicator} {sign} {threshold:g} [{where[v]}]")
        self._judged.update(value.index)
        left = len(self._judged.difference(self.filtered_cols))
        self.counts.append((name, threshold, list(sets), len(dropped), len(value), left))

    def _add(self, variable, reason):
        old = self.filtered_cols.get(variable)
        self.filtered_cols[variable] = reason if old is None else f"{old}\n{reason}"


def judged_data_uses(obj, is_fore=False):
    """The data uses whose data sets the filters of one run read, the training set's always among them.

    What a filter run was made from: a change to another data use leaves its
    verdicts as they are. Settings the run would refuse judge nothing here.
    """
    settings = (obj.fore_filters if is_fore else obj.filters) or {}
    known = _FORE_FILTERS if is_fore else _FILTERS
    train = obj.train_data_name
    uses = {"modelData"}
    if not isinstance(settings, dict):
        return sorted(uses)
    for name, setting in settings.items():
        if name not in known:
            continue
        with contextlib.suppress(ValueError, TypeError, KeyError, AttributeError):
            _, given = _threshold_and_sets(name, setting)
            for data_set in _data_sets(obj, name, given, _default_sets(obj, known[name][0], train, False)):
                uses.add(_find_set(obj, data_set))
    return sorted(uses)


def _names(obj, setting):
    value = getattr(obj, setting, None)
    if value is None:
        return []
    if isinstance(value, str):
        raise ValueError(f"setting {setting!r} must be a list of names, got the text {value!r}")
    return list(value)


def _features(obj):
    """The variables the model may use: those with optimal bins."""
    return list(getattr(obj, "train_optbins", {}) or {})


def _groups_of(obj, variables):
    fmt = getattr(obj, "X_group_format", None)
    if fmt is None:
        raise ValueError("deleting or keeping variable groups needs the setting 'X_group_format'")
    gsplit, gindex = get_gsplit_gindex(fmt)
    return {v: parse_x_group(v, gsplit, gindex) for v in variables}


def _record(target, variable, reason):
    old = target.get(variable)
    target[variable] = reason if old is None else f"{old}\n{reason}"


def user_del(obj, is_rej=False):
    """Variables of the setting `user_del` are removed, with their reason."""
    for v in _names(obj, "user_del"):
        _record(obj.filtered_cols, v, glosso["Deleted by the user"])


def _keep(obj, variables, reason):
    for v in variables:
        obj.filtered_cols.pop(v, None)
        _record(obj.used_cols, v, reason)


def user_save(obj, is_rej=False):
    """Variables of the setting `user_save` are kept whatever the filters said."""
    _keep(obj, _names(obj, "user_save"), glosso["Kept by the user"])


def user_set(obj, is_rej=False):
    """Variables of the setting `user_set` are kept whatever the filters said."""
    _keep(obj, _names(obj, "user_set"), glosso["Set by the user"])


def user_del_groups(obj, is_rej=False):
    """Variables whose group is in `user_del_groups` are removed, except the forced keeps."""
    groups = _names(obj, "user_del_groups")
    if not groups:
        return
    forced = set(_names(obj, "user_save")) | set(_names(obj, "user_set"))
    for v, g in _groups_of(obj, _features(obj)).items():
        if g in groups and v not in forced:
            _record(obj.filtered_cols, v, glosso["Group deleted by the user"] % g)


def user_save_groups(obj, is_rej=False):
    """Variables whose group is in `user_save_groups` are kept."""
    groups = _names(obj, "user_save_groups")
    if not groups:
        return
    for v, g in _groups_of(obj, _features(obj)).items():
        if g in groups:
            _keep(obj, [v], glosso["Group kept by the user"] % g)


# ---------------------------------------------------------------------------
# Why the filters left nothing
# ---------------------------------------------------------------------------

# A filter's reason line: "[fore]iv < 0.02 [train]"
_REASON = re.compile(r"(\[fore\])?(\w+) ([<>]) (\S+) \[(.*)\]\Z", re.S)
_FILTER_OF = {(indicator, ">" if large else "<"): name for name, (indicator, large) in _FILTERS.items()}
# Fewer weighted events (or non-events) than this make an information value or a measure mostly noise.
_FEW_EVENTS = 10


def _removal_lines(filtered_cols) -> list:
    """One line per filter (or other reason) of `filtered_cols`: threshold, data sets, variables removed.

    Read from the reasons, so a reloaded filter step tells the same.
    """
    groups = {}  # (filter, threshold) or the reason itself -> [variables, data sets]
    for reason in filtered_cols.values():
        for line in str(reason).split("\n"):
            m = _REASON.match(line)
            name = m and _FILTER_OF.get((m.group(2), m.group(3)))
            key = ((m.group(1) or "") + name, m.group(4)) if name else line
            group = groups.setdefault(key, [0, []])
            group[0] += 1
            if name:
                group[1] += [s for s in m.group(5).split(", ") if s not in group[1]]
    return [glosso["0045"] % (key[0], key[1], ", ".join(sets), n) if isinstance(key, tuple)
            else glosso["0046"] % (key, n) for key, (n, sets) in groups.items()]


def _judged_sets(obj, measure) -> list:
    """(use, name, weight column) of the data sets the filters and the model's measure (`measure`) weigh events on."""
    train = obj.train_data_name
    names = [train]
    for settings, known in ((getattr(obj, "fore_filters", None), _FORE_FILTERS), (getattr(obj, "filters", None), _FILTERS)):
        for name, setting in (settings or {}).items():
            if name in known and isinstance(settings, dict):
                _, given = _threshold_and_sets(name, setting)
                names += _data_sets(obj, name, given, _default_sets(obj, known[name][0], train, False))
    judged = []
    for name in dict.fromkeys(names):
        with contextlib.suppress(KeyError):
            judged.append((_find_set(obj, name), name, getattr(obj, "sample_weight_col", None)))
    if measure is not None:
        judged.append((*measure, getattr(obj, "measure_weight_col", None)))
    return judged


def _few_events(obj, measure) -> list:
    """'test' (modelData): 5 events, ... for each judged data set with few weighted events or non-events."""
    event, unevent = obj.y_label["event"], obj.y_label["unevent"]
    found = []
    for use, name, col in _judged_sets(obj, measure):
        table = obj.datas[use][name]
        if obj.y not in table.columns:
            continue
        y = table[obj.y]
        weighed = col is not None and col in table.columns
        w = pd.to_numeric(table[col], errors="coerce") if weighed else pd.Series(1.0, index=table.index)
        events, unevents = float(w[y == event].sum()), float(w[y == unevent].sum())
        if min(events, unevents) >= _FEW_EVENTS:
            continue
        text = glosso["1046"] % (name, use, f"{events:g}", f"{unevents:g}", glosso["1050"] % col if weighed else "")
        if text not in found:
            found.append(text)
    return found


def why_nothing_left(obj, measure=None) -> str:
    """What the filters removed, and the judged data sets whose events are too few to judge on; may be ''.

    `measure`: the (data use, name) of the set the model measures its candidates on, or None.
    """
    parts = []
    lines = _removal_lines(obj.filtered_cols)
    if lines:
        parts.append(glosso["1038"] % "\n".join(lines))
    few = _few_events(obj, measure)
    if few:
        parts.append(glosso["1042"] % (_FEW_EVENTS, "; ".join(few)))
    return "\n".join(parts)
