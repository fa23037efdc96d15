"""Variable filters of the workflow, and the user's forced deletions and keeps.

``Filters(obj, is_fore=True)`` is the pre-filter: it drops variables on their
frequency bins before the costly optimal binning. Its three filters, named in
the setting ``fore_filters`` (filter name -> threshold), are

* "small_iv": the variable's information value is below the threshold;
* "big_homogeneity": the share concentration of its bins (the sum of the
  squared bin shares, 1 when a single bin holds everything) is above it;
* "big_miss": its weighted share of missing values is above it.

A threshold may also be given as a dictionary {"threshold": t,
"filter_data_names": [names]} to judge on other data sets than the training
set; a variable is dropped on the most extreme value among them, and its
reason names the data set where that value occurred, as in
"[fore]iv < 0.02 [train]".

The main filters of the model steps are not part of this version.
"""

from __future__ import annotations

from numbers import Real

import numpy as np
import pandas as pd

from velka.Glosso import glosso
from velka.Tool import get_gsplit_gindex, parse_x_group

__all__ = ["Filters", "user_del", "user_save", "user_set", "user_del_groups", "user_save_groups"]

# filter name -> (indicator, True when large values are removed)
_FORE_FILTERS = {
    "small_iv": ("iv", False),
    "big_homogeneity": ("homogeneity", True),
    "big_miss": ("miss", True),
}


def _threshold_and_sets(name, setting, default_sets):
    if isinstance(setting, dict):
        unknown = set(setting) - {"threshold", "filter_data_names"}
        if unknown or "threshold" not in setting:
            raise ValueError(f"filter {name!r}: a dictionary setting needs 'threshold' and may hold "
                             f"'filter_data_names'; got {setting!r}")
        threshold, sets = setting["threshold"], setting.get("filter_data_names") or default_sets
    else:
        threshold, sets = setting, default_sets
    if isinstance(threshold, bool) or not isinstance(threshold, Real):
        raise ValueError(f"filter {name!r}: the threshold must be a number, got {threshold!r}")
    return float(threshold), list(sets)


def _find_set(obj, name):
    """(data use, name) of the data set `name`: the model data first, then the other uses."""
    for use in obj.datas:
        if name in obj.datas[use]:
            return use
    raise KeyError(f"filter data set {name!r} is not a loaded data set")


def _indicator(obj, indicator, use, name, stats_by_use):
    """Series variable -> indicator value on one data set."""
    stats = stats_by_use[use][name]
    if indicator == "iv":
        if not stats or "IV" not in next(iter(stats.values())).columns:
            raise ValueError(f"the IV filter needs a target on data set {name!r}")
        return pd.Series({v: float(t["IV"].iloc[0]) if len(t) else 0.0 for v, t in stats.items()}, dtype=float)
    if indicator == "homogeneity":
        share = glosso["Distribution"]
        return pd.Series({v: float((t[share] ** 2).sum()) for v, t in stats.items()}, dtype=float)
    X, _, w, _, _ = obj._get_Xyw(use, name, list(stats))
    weights = np.ones(len(X)) if w is None else w.to_numpy(dtype=float, na_value=0.0)
    total = weights.sum()
    missing = X.isna().to_numpy()
    values = (weights @ missing) / total if total else np.full(X.shape[1], np.nan)
    return pd.Series(values, index=X.columns, dtype=float)


class Filters:
    """Filter results of one run: `col_indices`, `filtered_cols`, `filters_middle_data`.

    `col_indices`: indicator -> series variable -> the most extreme value among
    the judged data sets; `filtered_cols`: variable -> reason text, one line per
    reason; `filters_middle_data`: indicator -> table variable x data set.
    """

    def __init__(self, obj, is_fore=False, is_rej=False):
        self.col_indices = {}
        self.filtered_cols = {}
        self.filters_middle_data = {}
        if not is_fore:
            raise NotImplementedError("the main variable filters (is_fore=False) are not available in this "
                                      "version; only the pre-filters are")
        prefix = "[fore]"
        default_sets = ["__synData"] if is_rej else [obj.train_data_name]
        for name, setting in (obj.fore_filters or {}).items():
            if name not in _FORE_FILTERS:
                raise ValueError(glosso["1009"] % name)
            indicator, drop_large = _FORE_FILTERS[name]
            threshold, sets = _threshold_and_sets(name, setting, default_sets)
            table = pd.DataFrame({s: _indicator(obj, indicator, _find_set(obj, s), s, obj.freqbins_stat)
                                  for s in sets})
            extreme_set = table.idxmax(axis=1) if drop_large else table.idxmin(axis=1)
            extreme = table.max(axis=1) if drop_large else table.min(axis=1)
            self.filters_middle_data[indicator] = table
            self.col_indices[indicator] = extreme
            removed = extreme > threshold if drop_large else extreme < threshold
            sign = ">" if drop_large else "<"
            for v in extreme.index[removed.to_numpy()]:
                self._add(v, f"{prefix}{indicator} {sign} {threshold:g} [{extreme_set[v]}]")

    def _add(self, variable, reason):
        old = self.filtered_cols.get(variable)
        self.filtered_cols[variable] = reason if old is None else f"{old}\n{reason}"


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


def user_del(obj):
    """Variables of the setting `user_del` are removed, with their reason."""
    for v in _names(obj, "user_del"):
        _record(obj.filtered_cols, v, glosso["Deleted by the user"])


def _keep(obj, variables, reason):
    for v in variables:
        obj.filtered_cols.pop(v, None)
        _record(obj.used_cols, v, reason)


def user_save(obj):
    """Variables of the setting `user_save` are kept whatever the filters said."""
    _keep(obj, _names(obj, "user_save"), glosso["Kept by the user"])


def user_set(obj):
    """Variables of the setting `user_set` are kept whatever the filters said."""
    _keep(obj, _names(obj, "user_set"), glosso["Set by the user"])


def user_del_groups(obj):
    """Variables whose group is in `user_del_groups` are removed, except the forced keeps."""
    groups = _names(obj, "user_del_groups")
    if not groups:
        return
    forced = set(_names(obj, "user_save")) | set(_names(obj, "user_set"))
    for v, g in _groups_of(obj, _features(obj)).items():
        if g in groups and v not in forced:
            _record(obj.filtered_cols, v, glosso["Group deleted by the user"] % g)


def user_save_groups(obj):
    """Variables whose group is in `user_save_groups` are kept."""
    groups = _names(obj, "user_save_groups")
    if not groups:
        return
    for v, g in _groups_of(obj, _features(obj)).items():
        if g in groups:
            _keep(obj, [v], glosso["Group kept by the user"] % g)
