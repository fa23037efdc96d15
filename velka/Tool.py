"""Small utilities shared by the velka modules.

Special-value sets are texts such as "{-997}", "{-999,-888}", "{None}" or
"{-1000,None}". They are read by one strict reader, :func:`parse_spec_set`;
nothing here evaluates user text as code.

Several functions take a second column (weights, a target) beside the data
``x``. It is lined up with ``x`` by one rule, :func:`_line_up`:

* both are pandas series: by label (the usual pandas alignment, also for a
  subset of rows); a label of ``x`` the second one lacks is a ValueError,
  never a pairing by position nor a row counted as missing;
* otherwise, when the lengths match: by position;
* otherwise a ValueError.
"""

from __future__ import annotations

import contextlib
import functools
import math
from numbers import Integral, Real
import os
import re
import unicodedata
from typing import NamedTuple

import numpy as np
import pandas as pd

from velka.Glosso import glosso

__all__ = [
    "SpecSet",
    "parse_spec_set",
    "load_all_files",
    "check_data_sets",
    "get_decimals",
    "_spec_None",
    "_spec_del",
    "is_spec_value",
    "value_counts_weight",
    "value_counts_weight_y",
    "to_series",
    "trans_y",
    "_Bin_Path",
    "predict_proba",
    "mean_weight",
    "parse_x_group",
    "get_gsplit_gindex",
]

_DEFAULT_Y_LABEL = {"unevent": 0, "event": 1}


# ---------------------------------------------------------------------------
# Special-value sets
# ---------------------------------------------------------------------------

class SpecSet(NamedTuple):
    """The members of one special-value set text."""

    text: str
    has_none: bool
    numbers: frozenset  # floats, so that -997 and -997.0 are one member
    texts: frozenset

    @property
    def members(self) -> frozenset:
        """Numbers and texts together (None excluded)."""
        return self.numbers | self.texts


_NUMBER = re.compile(r"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|[+-]?(?:inf|infinity)",
                     re.IGNORECASE)


def parse_spec_set(text: str) -> SpecSet:
    """Read a special-value set text such as "{-999,-888}" or "{-1000,None}".

    Items, separated by ",", may be the word None, a number (optional sign,
    digits, optional fraction and exponent; inf and -inf too) or a text in
    single or double quotes. "{}" is the empty set. Anything else is a
    ValueError naming the text.
    """
    if not isinstance(text, str):
        raise TypeError(f"a special-value set must be a text such as '{{-997}}', "
                        f"got {type(text).__name__} {text!r}")
    return _parse_spec_set(text)


@functools.lru_cache(maxsize=4096)
def _parse_spec_set(text: str) -> SpecSet:
    body = text.strip()
    if len(body) < 2 or body[0] != "{" or body[-1] != "}":
        raise ValueError(f"special-value set {text!r} must be written between braces, "
                         f"such as '{{-997}}' or '{{-999,None}}'")
    inner = body[1:-1]
    has_none = False
    numbers, texts = set(), set()
    if inner.strip():
        for raw in inner.split(","):
            item = raw.strip()
            if item == "None":
                has_none = True
            elif _NUMBER.fullmatch(item):
                numbers.add(float(item))
            elif len(item) >= 2 and item[0] == item[-1] and item[0] in "'\"" \
                    and item[0] not in item[1:-1]:
                texts.add(item[1:-1])
            else:
                raise ValueError(f"special-value set {text!r}: item {item!r} is neither None, "
                                 f"a number nor a quoted text")
    return SpecSet(text, has_none, frozenset(numbers), frozenset(texts))


def _spec_sets(spec_value) -> list[SpecSet]:
    """The parsed sets of a special-value list.

    A combine bin (a list of labels) contributes its set members; its interval
    members are not special values and are passed over.
    """
    if spec_value is None:
        return []
    if isinstance(spec_value, str):
        raise TypeError(f"spec_value must be a list of set texts such as ['{{-997}}'], "
                        f"got the text {spec_value!r}")
    sets = []
    for one in spec_value:
        if isinstance(one, str):
            if not one.strip().startswith("{"):
                raise ValueError(f"spec_value entry {one!r} is not a special-value set "
                                 f"such as '{{-997}}'")
            sets.append(parse_spec_set(one))
        elif isinstance(one, (list, tuple)):
            for member in one:
                if not isinstance(member, str):
                    raise TypeError(f"combine bin {one!r} holds {member!r}, which is not a label text")
                if member.strip().startswith("{"):
                    sets.append(parse_spec_set(member))
        else:
            raise TypeError(f"spec_value entry {one!r} is neither a set text nor a combine bin")
    return sets


class _SpecSummary(NamedTuple):
    has_none: bool
    numbers: frozenset
    texts: frozenset
    members: frozenset


def _summarise(sets) -> _SpecSummary:
    numbers = frozenset().union(*(s.numbers for s in sets))
    texts = frozenset().union(*(s.texts for s in sets))
    return _SpecSummary(any(s.has_none for s in sets), numbers, texts, numbers | texts)


@functools.lru_cache(maxsize=1024)
def _summary_of_key(key) -> _SpecSummary:
    return _summarise(_spec_sets(key))


def _spec_summary(spec_value) -> _SpecSummary:
    """Members of a whole special-value list, cached: is_spec_value runs once per value."""
    if isinstance(spec_value, (list, tuple)):
        key = tuple(tuple(one) if isinstance(one, list) else one for one in spec_value)
        try:
            return _summary_of_key(key)
        except TypeError as e:
            if "unhashable" not in str(e):
                raise
    return _summarise(_spec_sets(spec_value))


def _is_missing(v) -> bool:
    if v is None:
        return True
    try:
        return bool(np.ndim(v) == 0 and pd.isna(v))
    except (TypeError, ValueError):
        return False


def _as_series(x, what="x") -> pd.Series:
    """x as a series, without copying; an Index becomes values labelled by themselves."""
    if isinstance(x, pd.Series):
        return x
    if isinstance(x, pd.DataFrame):
        raise TypeError(f"{what} must be one column, got a DataFrame")
    if isinstance(x, pd.Index):
        return pd.Series(x.array, index=x, name=x.name)
    if np.ndim(x) != 1:
        raise TypeError(f"{what} must be one-dimensional (a series, index, list or array), "
                        f"got {type(x).__name__}")
    return pd.Series(x)


def _has_missing(x, missing=None) -> bool:
    if missing is not None:
        return bool(np.any(missing))
    if isinstance(x, (pd.Series, pd.Index)):
        return bool(x.isna().any())
    return bool(np.any(pd.isna(np.asarray(x, dtype=object))))


def _spec_None(x, spec_value, missing=None) -> list:
    """A new list: `spec_value` plus "{None}" when x holds missing values that no set names.

    The given list is never changed. `missing`: x's missing-value flags, when
    the caller holds them already (a pass over a text column is dear).
    """
    summary = _spec_summary(spec_value)
    result = [] if spec_value is None else list(spec_value)
    if not summary.has_none and _has_missing(x, missing):
        result.append("{None}")
    return result


def _spec_del(x, spec_value, missing=None) -> pd.Series:
    """Rows of x (same labels and values) in no special set and not missing.

    An index is treated as a series whose labels are its values, so the result
    also selects the entries of a series indexed by it. `missing`: x's
    missing-value flags, when the caller holds them already.
    """
    xs = _as_series(x)
    summary = _spec_summary(spec_value)
    drop = xs.isna().to_numpy(dtype=bool) if missing is None else np.asarray(missing, dtype=bool)
    numbers, texts = summary.numbers, summary.texts
    dtype = xs.dtype
    if pd.api.types.is_bool_dtype(dtype) or pd.api.types.is_numeric_dtype(dtype):
        candidates = numbers
    elif pd.api.types.is_string_dtype(dtype) and not pd.api.types.is_object_dtype(dtype):
        candidates = texts
    elif pd.api.types.is_object_dtype(dtype) or isinstance(dtype, pd.CategoricalDtype):
        candidates = numbers | texts
    else:  # dates and the like never equal a number or a text
        candidates = frozenset()
    if candidates:
        if isinstance(dtype, np.dtype) and dtype.kind == "f" and all(type(c) in (int, float) for c in candidates):
            # A float column against a few numbers: comparisons, without isin's hash table.
            values = xs.to_numpy()
            for c in candidates:
                drop = drop | (values == c)
        else:
            drop = drop | xs.isin(list(candidates)).to_numpy(dtype=bool)
    return xs[~drop]


def is_spec_value(v, spec_value) -> bool:
    """True when the single value v belongs to a special set (a missing v: a set naming None)."""
    summary = _spec_summary(spec_value)
    if _is_missing(v):
        return summary.has_none
    return v in summary.members


# ---------------------------------------------------------------------------
# Numbers
# ---------------------------------------------------------------------------

def get_decimals(v) -> int:
    """Digits after the point in the shortest text of the number v.

    Trailing zeros do not count (1.0 -> 0, 0.125 -> 3); exponent forms are read
    out (1e-05 -> 5, 1.5e-07 -> 8); integers, nan and inf give 0.
    """
    if isinstance(v, (bool, np.bool_, Integral)) or _is_missing(v):
        return 0
    if isinstance(v, (str, bytes)) or np.ndim(v) != 0:
        raise TypeError(f"get_decimals needs one number, got {type(v).__name__} {v!r}")
    try:
        f = float(v)
    except (TypeError, ValueError):
        raise TypeError(f"get_decimals needs one number, got {type(v).__name__} {v!r}") from None
    if not math.isfinite(f):
        return 0
    # numpy prints its narrower floats by their own shortest text (float32 0.1 -> "0.1")
    text = str(v) if isinstance(v, np.floating) and not isinstance(v, np.float64) else repr(f)
    mantissa, _, exponent = text.lower().partition("e")
    fraction = mantissa.partition(".")[2].rstrip("0")
    return max(0, len(fraction) - int(exponent or 0))


def mean_weight(values, weights=None) -> float:
    """Weighted mean of values; the plain mean when weights is None.

    Missing values (and their weights) are left out. Empty input, or a total
    weight of 0, gives nan.
    """
    xs = _as_series(values, "values")
    v = _to_float(xs.array, "values")
    if weights is None:
        keep = ~np.isnan(v)
        return float(v[keep].mean()) if keep.any() else math.nan
    w = _to_float(_line_up(weights, xs.index if isinstance(values, pd.Series) else None,
                           len(xs), "weights"), "weights")
    keep = ~(np.isnan(v) | np.isnan(w))
    total = w[keep].sum()
    if not keep.any() or total == 0:
        return math.nan
    return float(np.dot(v[keep], w[keep]) / total)


# ---------------------------------------------------------------------------
# Counting
# ---------------------------------------------------------------------------

def _line_up(other, index, n, what):
    """`other`'s values in the row order of the data (see the module docstring).

    `index` is the data's labels, or None when the data carry no labels.
    """
    if isinstance(other, pd.DataFrame):
        raise TypeError(f"{what} must be one column, got a DataFrame")
    if isinstance(other, pd.Series):
        if index is not None:
            return _by_label(other, index, what)
        values = other.array
    elif isinstance(other, (np.ndarray, pd.Index, pd.api.extensions.ExtensionArray)):
        values = other
    elif np.ndim(other) == 1:
        values = pd.Series(list(other)).array  # keeps mixed values as they are
    else:
        raise TypeError(f"{what} must be a column of values, got {type(other).__name__}")
    if np.ndim(values) != 1:
        raise TypeError(f"{what} must be one-dimensional")
    if len(values) != n:
        raise ValueError(f"{what} has {len(values)} values but the data have {n} rows, "
                         f"and their labels do not line up")
    return values


def _infinite_found(name, value, label):
    """The error for an infinite value that no special-value set takes."""
    raise ValueError(f"variable {name!r} holds the infinite value {value!r} (row {label!r}); bins cannot "
                     f"take it: replace it, or give it a special-value set such as \"{{{value!r}}}\"")


def _refuse_infinite(x, spec_value, name=None):
    """An infinite value of x outside every special set is an error naming the variable."""
    xs = _spec_del(_as_series(x), spec_value)
    if not (pd.api.types.is_numeric_dtype(xs.dtype) or pd.api.types.is_object_dtype(xs.dtype)):
        return
    values = pd.to_numeric(xs, errors="coerce").to_numpy(dtype=float, na_value=np.nan)
    at = np.flatnonzero(np.isinf(values))
    if len(at):
        _infinite_found(xs.name if name is None else name, float(values[at[0]]), xs.index[at[0]])


def _refuse_texts(x, spec_value, name=None):
    """A value of x outside every special set that is no number is an error naming the variable.

    A number written as text ("12.5") is a text here: the cut reads the values as they are.
    """
    xs = _spec_del(_as_series(x), spec_value)
    if pd.api.types.is_numeric_dtype(xs.dtype) or pd.api.types.is_bool_dtype(xs.dtype):
        return
    texts = np.fromiter((not isinstance(v, (Real, np.number)) for v in xs), dtype=bool, count=len(xs))
    if texts.any():
        at = int(texts.argmax())
        label = xs.name if name is None else name
        what = "the data" if label is None else f"variable {label!r}"
        raise TypeError(f"{what} holds the text {xs.iloc[at]!r} "
                        f"(row {xs.index[at]!r}, {int(texts.sum())} such rows); it is cut as numbers: code a "
                        f"categorical variable first (order_cate_vars, unorder_cate_vars) or give the text a "
                        f"special-value set")


def _by_label(other: pd.Series, index: pd.Index, what):
    """other's values at the labels of index; each label must be found, and once."""
    if other.index.equals(index):
        return other.array
    if other.index.is_unique:
        # One look-up per label finds both the rows and the labels lacking.
        at = other.index.get_indexer(index)
        if not (at < 0).any():
            return other.array.take(at)
    lacking = index[~index.isin(other.index)]
    if len(lacking):
        raise ValueError(f"{what} has no value for {len(lacking)} of the {len(index)} rows of the data "
                         f"(labels such as {list(lacking[:3])!r}); a series is paired with the data by its "
                         f"row labels, so give it the data's labels (or pass its values to pair by position)")
    if not other.index.is_unique:
        repeated = other.index[other.index.duplicated() & other.index.isin(index)]
        if len(repeated):
            raise ValueError(f"{what} holds the row label {repeated[0]!r} more than once, so it cannot be "
                             f"paired with the data by label")
        other = other[other.index.isin(index)]
    return other.reindex(index).array


def _to_float(values, what) -> np.ndarray:
    try:
        return pd.Series(values, copy=False).to_numpy(dtype=float, na_value=np.nan)
    except (TypeError, ValueError) as e:
        raise TypeError(f"{what} must be numeric: {e}") from None


def _y_codes(values, y_label) -> np.ndarray:
    """1.0 for the event value, 0.0 for the non-event value, nan for a missing target.

    Any other value is refused: a target coded otherwise than y_label says
    would silently count as unknown on every row.
    """
    event, unevent = _event_values(y_label)
    ys = pd.Series(values, copy=False)
    mapped = ys.map({event: 1.0, unevent: 0.0})
    codes = mapped.to_numpy(dtype=float, na_value=np.nan)
    unmatched = np.isnan(codes) & ~ys.isna().to_numpy(dtype=bool)
    if unmatched.any():
        _refuse_targets(pd.unique(ys[unmatched].to_numpy(dtype=object)), y_label)
    return codes


def _refuse_targets(strangers, y_label):
    """The error for target values that y_label does not name."""
    shown = list(strangers)[:10]
    raise ValueError(f"y holds values that are neither y_label['event'] ({y_label['event']!r}) nor "
                     f"y_label['unevent'] ({y_label['unevent']!r}): {shown!r}; pass "
                     f"y_label={{'event': ..., 'unevent': ...}} for a target coded otherwise")


def _event_values(y_label):
    try:
        event, unevent = y_label["event"], y_label["unevent"]
    except (KeyError, TypeError, IndexError):
        raise ValueError(f"y_label must map 'event' and 'unevent' to target values, "
                         f"got {y_label!r}") from None
    if _is_missing(event) or _is_missing(unevent) or event == unevent:
        raise ValueError(f"y_label needs two distinct, non-missing target values, got {y_label!r}")
    return event, unevent


def _distinct_sums(xs: pd.Series, columns):
    """Per distinct value of xs, the sum of each weight column.

    Values come in ascending order (first appearance when they cannot be
    compared), missing values as one entry at the end.
    """
    values = xs.to_numpy() if isinstance(xs.dtype, np.dtype) else xs.array
    codes, uniques = pd.factorize(values, use_na_sentinel=True)
    k = len(uniques)
    present = codes >= 0
    has_missing = not present.all()
    try:
        if isinstance(uniques, np.ndarray):
            order = np.argsort(uniques, kind="stable")
        else:
            order = np.asarray(uniques.argsort())
    except TypeError:
        order = np.arange(k)
    if isinstance(uniques, pd.Categorical):
        labels = uniques.categories.take(uniques.codes)
    elif isinstance(uniques, np.ndarray):
        labels = pd.Index(uniques, dtype=uniques.dtype)
    else:
        labels = pd.Index(uniques)
    index = labels.take(order)
    if has_missing:
        index = _with_missing(index)
    index.name = xs.name
    sums = []
    for w in columns:
        s = np.bincount(codes[present], weights=w[present], minlength=k)[order]
        if has_missing:
            s = np.append(s, w[~present].sum())
        sums.append(s)
    return index, sums


def _with_missing(index: pd.Index) -> pd.Index:
    """index plus one missing-value entry, keeping its dtype where the dtype can hold one."""
    dtype = index.dtype
    if isinstance(dtype, pd.api.extensions.ExtensionDtype):
        na = dtype.na_value
    elif dtype.kind in "mM":
        na = np.datetime64("NaT") if dtype.kind == "M" else np.timedelta64("NaT")
    elif dtype.kind in "iub":
        index, dtype, na = index.astype(object), np.dtype(object), np.nan
    else:
        na = np.nan
    if dtype == object:  # append would infer a numeric dtype and turn 1 into 1.0
        values = np.empty(len(index) + 1, dtype=object)
        values[:-1], values[-1] = index.to_numpy(), na
        return pd.Index(values, dtype=object)
    return index.append(pd.Index([na], dtype=dtype))


def _weights_for(xs: pd.Series, x, weight) -> np.ndarray:
    if weight is None:
        return np.ones(len(xs))
    labels = xs.index if isinstance(x, pd.Series) else None
    w = _to_float(_line_up(weight, labels, len(xs), "weight"), "weight")
    _refuse_bad_weights(w)
    return np.where(np.isnan(w), 0.0, w)  # a missing weight counts as 0


def _refuse_bad_weights(w: np.ndarray):
    """Weights below 0 or infinite would give negative or infinite quantities."""
    bad = np.flatnonzero((w < 0) | np.isinf(w))
    if len(bad):
        raise ValueError(f"weight must not be negative or infinite; row {int(bad[0])} holds {w[bad[0]]!r}"
                         + (f" ({len(bad)} such rows)" if len(bad) > 1 else ""))


def value_counts_weight(x, weight=None):
    """Summed weight and share of the whole weight per distinct value of x.

    Returns the pair (sums, shares), two float series on the distinct values
    in ascending order (order of first appearance when the values cannot be
    compared), missing values one entry at the end. Shares divide by the
    total weight, missing rows included. No weight: 1 per row. Missing weights
    count as 0. See the module docstring for how weights line up with x.
    """
    xs = _as_series(x)
    w = _weights_for(xs, x, weight)
    index, (sums,) = _distinct_sums(xs, [w])
    total = w.sum()
    with np.errstate(divide="ignore", invalid="ignore"):
        shares = sums / total if total != 0 else np.full(len(sums), np.nan)
    return pd.Series(sums, index=index), pd.Series(shares, index=index)


def value_counts_weight_y(x, y=None, y_label=None, weight=None) -> pd.DataFrame:
    """Per distinct value of x: weights of the rows with a known target, of the
    event rows, and the weighted event rate.

    Columns are glosso["Quantity"], glosso["Event"] and glosso["Event rate"];
    rows come in the order of :func:`value_counts_weight`. Rows whose target is
    neither the event nor the non-event value count nowhere, so a value with
    no such row has a rate of nan.
    """
    if y is None:
        raise TypeError("value_counts_weight_y needs the target y")
    y_label = _DEFAULT_Y_LABEL if y_label is None else y_label
    xs = _as_series(x)
    labels = xs.index if isinstance(x, pd.Series) else None
    t = _y_codes(_line_up(y, labels, len(xs), "y"), y_label)
    w = _weights_for(xs, x, weight)
    known = ~np.isnan(t)
    quantity = np.where(known, w, 0.0)
    event = np.where(t == 1.0, w, 0.0)
    index, (q, e) = _distinct_sums(xs, [quantity, event])
    with np.errstate(divide="ignore", invalid="ignore"):
        rate = np.where(q != 0, e / np.where(q != 0, q, 1.0), np.nan)
    return pd.DataFrame({glosso["Quantity"]: q, glosso["Event"]: e, glosso["Event rate"]: rate},
                        index=index)


# ---------------------------------------------------------------------------
# Series and targets
# ---------------------------------------------------------------------------

def to_series(data, name, index=None) -> pd.Series:
    """A new series named `name` that never shares storage with `data`.

    data None: 1.0 on every label of `index`. A series with `index`: lined up
    by label, each label of `index` must be among its labels. A list or array
    with `index` takes that index (lengths must match); a single value is
    repeated over it.
    """
    if data is None:
        if index is None:
            raise TypeError("to_series needs data or an index")
        return pd.Series(1.0, index=index, name=name)
    if isinstance(data, pd.DataFrame):
        raise TypeError("to_series takes one column, got a DataFrame")
    if index is None:
        s = data.copy(deep=True) if isinstance(data, pd.Series) else pd.Series(data, copy=True)
    else:
        index = pd.Index(index) if not isinstance(index, pd.Index) else index
        if np.ndim(data) == 0 and not isinstance(data, (pd.Series, pd.Index)):
            s = pd.Series(data, index=index)
        else:
            values = _line_up(data, index, len(index), "data")
            s = pd.Series(values, index=index, copy=True)
    s.name = name
    return s


def trans_y(v, y_label=_DEFAULT_Y_LABEL):
    """1 for y_label['event'], 0 for y_label['unevent'], nan for anything else."""
    event, unevent = _event_values(y_label)
    if _is_missing(v):
        return math.nan
    if v == event:
        return 1
    if v == unevent:
        return 0
    return math.nan


# ---------------------------------------------------------------------------
# Bin search record
# ---------------------------------------------------------------------------

class _Bin_Path:
    """One partial path of the bin search.

    Records compare and hash by identity: two paths with equal points are
    still two entries of the search queue.
    """

    __slots__ = ("path", "sum_iv", "last_y_mean")

    def __init__(self, path, sum_iv=0, last_y_mean=None):
        self.path = path
        self.sum_iv = sum_iv
        self.last_y_mean = last_y_mean

    def __repr__(self):
        return (f"_Bin_Path(path={self.path!r}, sum_iv={self.sum_iv!r}, "
                f"last_y_mean={self.last_y_mean!r})")


# ---------------------------------------------------------------------------
# Models
# ---------------------------------------------------------------------------

def predict_proba(model, X) -> pd.Series:
    """Event probability of every row of the table X, as a series on X's index.

    `model` is a scikit-learn style classifier (column 1 of its predict_proba)
    or a fitted statsmodels results object; for the latter X is cut down to
    the model's parameters, in their order, and the "const" column is added
    when the model has one and X does not.
    """
    if not isinstance(X, pd.DataFrame):
        raise TypeError(f"X must be a DataFrame, got {type(X).__name__}")
    if callable(getattr(model, "predict_proba", None)):
        proba = np.asarray(model.predict_proba(X))
        if proba.ndim != 2 or proba.shape[1] < 2:
            raise ValueError(f"the model's predict_proba gave shape {proba.shape}; "
                             f"expected one column per class, the event in column 1")
        p = proba[:, 1]
    elif hasattr(model, "params") and callable(getattr(model, "predict", None)):
        p = np.asarray(model.predict(_exog_for(model, X)), dtype=float)
    else:
        raise TypeError(f"predict_proba needs a scikit-learn classifier or a statsmodels "
                        f"results object, got {type(model).__name__}")
    if p.shape != (len(X),):
        raise ValueError(f"the model gave {p.shape} predictions for {len(X)} rows")
    return pd.Series(p, index=X.index)


def _exog_for(model, X: pd.DataFrame):
    if getattr(getattr(model, "model", None), "formula", None) is not None:
        return X  # formula models build their own design from the raw table
    params = model.params
    if not isinstance(params, pd.Series):
        return X
    names = list(params.index)
    missing = [c for c in names if c not in X.columns and c != "const"]
    if missing:
        raise ValueError(f"X lacks the model variables {missing}")
    return pd.DataFrame({c: (1.0 if c == "const" and c not in X.columns else X[c]) for c in names},
                        index=X.index)


# ---------------------------------------------------------------------------
# Files
# ---------------------------------------------------------------------------

_READERS = {
    ".csv": lambda p: pd.read_csv(p),
    ".xlsx": lambda p: pd.read_excel(p, sheet_name=0, engine="openpyxl"),
    # openpyxl cannot open the old binary format; pandas picks its reader (xlrd).
    ".xls": lambda p: pd.read_excel(p, sheet_name=0),
}


def load_all_files(path) -> dict:
    """Data set name -> table for the data files of one directory.

    Data files are .csv (read with pandas' read_csv) and .xlsx/.xls (first
    sheet), in sorted file-name order; the name is the file name without its
    extension. Hidden files, office lock files ("~$..."), sub-directories and
    other extensions are skipped. Two files with one name are a ValueError.
    """
    if path is None:
        raise TypeError("load_all_files needs a directory, got None")
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"load_all_files needs a directory path, got {type(path).__name__}")
    if not os.path.exists(path):
        raise FileNotFoundError(f"data directory {os.fspath(path)!r} does not exist")
    if not os.path.isdir(path):
        raise NotADirectoryError(f"{os.fspath(path)!r} is not a directory")
    found = {}
    for file_name in sorted(os.listdir(path)):
        if file_name.startswith((".", "~$")):
            continue
        full = os.path.join(path, file_name)
        stem, ext = os.path.splitext(file_name)
        if ext.lower() not in _READERS or not os.path.isfile(full):
            continue
        if stem in found:
            raise ValueError(f"data set {stem!r} appears twice in {os.fspath(path)!r}: "
                             f"{found[stem][0]!r} and {file_name!r}")
        found[stem] = (file_name, full, ext.lower())
    datas = {}
    for stem, (file_name, full, ext) in found.items():
        try:
            datas[stem] = _READERS[ext](full)
            _refuse_repeated_header(datas[stem], full, ext)
        except ImportError as e:
            raise ImportError(f"reading {file_name!r} needs an extra package: {e}") from e
        except Exception as e:
            e.add_note(f"while reading data file {full!r}")
            raise
    return datas


_RENAMED = re.compile(r"(.*)\.(\d+)\Z", re.S)


def _refuse_repeated_header(table: pd.DataFrame, full: str, ext: str) -> None:
    """pandas renames a repeated column name "a" to "a.1": refuse the file instead of guessing."""
    names = {str(c) for c in table.columns}
    if not any((m := _RENAMED.match(n)) and m.group(1) in names for n in names):
        return
    if ext == ".csv":
        head = pd.read_csv(full, header=None, nrows=1, dtype=str, keep_default_na=False)
    else:
        head = pd.read_excel(full, sheet_name=0, header=None, nrows=1, dtype=str)
    seen = set()
    for name in head.iloc[0].tolist() if len(head) else []:
        if isinstance(name, str) and name and name in seen:
            raise ValueError(f"data file {full!r} names the column {name!r} more than once; "
                             "give every column its own name")
        seen.add(name)


# Data uses whose data sets are measured against the target.
_USES_WITH_TARGET = ("modelData", "perfData", "ootData")


def _plain(v):
    """A numpy scalar as the Python value it holds, so a message shows 7, not np.int64(7)."""
    return v.item() if isinstance(v, np.generic) else v


def _rows_at(mask, index) -> str:
    """'3 rows, the first at row 7' for the rows a flag marks."""
    n = int(mask.sum())
    return f"{n} row{'' if n == 1 else 's'}, the first at row {_plain(index[int(np.argmax(mask))])!r}"


def _is_text(v) -> bool:
    return not isinstance(v, (bool, np.bool_, Integral, float, np.floating))


_DECLARE_TEXTS = ("list it in setting order_cate_vars or unorder_cate_vars (section [CATE DATA INST]), or in "
                  "exclude_cols if it is no variable")


def _texts_and_numbers(values: pd.Series):
    """The (row, value) pairs of a column's texts that read as no number, and of its other values."""
    texts, numbers = [], []
    for label, v in values.dropna().items():
        if isinstance(v, (bool, np.bool_)):
            continue
        if not _is_text(v):
            numbers.append((label, v))
            continue
        try:
            float(str(v))
        except ValueError:
            texts.append((label, v))
            continue
        numbers.append((label, v))
    return texts, numbers


def refuse_undeclared_texts(datas: dict, uses, not_variables=()) -> None:
    """Every column of texts alone that is a variable but not declared categorical, in any data set of the data
    uses `uses`, named in one message (`not_variables`: the target, weights, excluded and categorical columns),
    so that one correction of the settings covers them all."""
    skip, found = set(not_variables), {}  # column -> [(data set, row, text, rows)]
    for use in uses:
        for name, table in datas[use].items():
            for col in table.columns:
                values = table[col]
                if col in skip or not (values.dtype == object or isinstance(values.dtype, pd.StringDtype)):
                    continue
                texts, numbers = _texts_and_numbers(values)
                if texts and not numbers:
                    found.setdefault(col, []).append((f"data set {name!r} ({use})", *texts[0], len(texts)))
    if not found:
        return
    def also(places):
        return f", also in {', '.join(p[0] for p in places[1:])}" if len(places) > 1 else ""

    if len(found) == 1:
        col, places = next(iter(found.items()))
        where, label, v, count = places[0]
        raise ValueError(f"column {col!r} of {where} holds texts such as {v!r} at row {label!r} ({count} rows) but "
                         f"is not declared categorical: {_DECLARE_TEXTS}" +
                         (f"; it holds texts in {', '.join(p[0] for p in places[1:])} as well" if len(places) > 1
                          else ""))
    shown = []
    for col, places in found.items():
        where, label, v, _ = places[0]
        shown.append(f"{col!r} (such as {v!r} at row {label!r} of {where}{also(places)})")
    raise ValueError(f"{len(found)} column{'s hold' if len(found) > 1 else ' holds'} texts but "
                     f"{'are' if len(found) > 1 else 'is'} not declared categorical: {'; '.join(shown)}. For "
                     f"each: {_DECLARE_TEXTS}")


def _numeric_problem(values: pd.Series, col, where: str, variable: bool = True):
    """The message for a numeric column the binning could not read, or None.

    A `variable` of texts alone is one not declared categorical.
    """
    if values.dtype.kind == "f":
        inf = np.isinf(values.to_numpy())
        if inf.any():
            return (f"column {col!r} of {where} holds infinite values ({_rows_at(inf, values.index)}); "
                    "write a number or leave the cell empty (missing)")
        return None
    if not (values.dtype == object or isinstance(values.dtype, pd.StringDtype)):
        return None
    texts, numbers = _texts_and_numbers(values)
    if texts and not numbers:
        label, v = texts[0]
        problem = f"column {col!r} of {where} holds texts such as {v!r} at row {label!r} ({len(texts)} rows)"
        if not variable:
            return problem
        return f"{problem} but is not declared categorical: {_DECLARE_TEXTS}"
    if texts:
        label, v = texts[0]
        return (f"column {col!r} of {where} mixes texts with numbers: {v!r} at row {label!r} "
                f"({len(texts)} such rows); a numeric column holds numbers and empty cells only, or declare "
                "it in order_cate_vars or unorder_cate_vars if its values are categories")
    for label, v in numbers:
        with contextlib.suppress(ValueError):
            n = int(str(v))
            if not -2**63 <= n < 2**64:
                return (f"column {col!r} of {where} holds the integer {n} at row {label!r}, beyond the 64-bit "
                        "range numbers are computed in; write it as a decimal number or exclude the column")
    return None


# the largest sum of weights whose square is still a finite number
_WEIGHT_SUM_MAX = float(np.sqrt(np.finfo(float).max))


def _weight_problem(values: pd.Series, col, setting, where: str):
    """The message for a weight column that is not a finite number of 0 or more on every row, or None."""
    problem = None if values.dtype.kind in "biuf" else _numeric_problem(values, col, where, variable=False)
    if problem is None:
        w = pd.to_numeric(values, errors="coerce").to_numpy(dtype=float, na_value=np.nan)
        for flags, what in ((np.isnan(w), "is missing on"), (w < 0, "is negative on"),
                            (np.isinf(w), "is infinite on")):
            if flags.any():
                problem = f"column {col!r} of {where} {what} {_rows_at(flags, values.index)}"
                break
        total = w.sum()
        if problem is None and not total <= _WEIGHT_SUM_MAX:
            # the AUC multiplies the events' weight by the non-events'
            problem = (f"column {col!r} of {where} sums to {total:g}, beyond {_WEIGHT_SUM_MAX:.3g}, whose square "
                       "the measures that multiply two sums of weights need to stay a finite number; scale the "
                       "weights down, as only their ratios count")
    if problem is None:
        return None
    return (f"setting {setting}: {problem}; a weight is a finite number of 0 or more on every row (0 leaves a row "
            "out)")


def _target_problem(values: pd.Series, target, where: str, y_label):
    """The message for target values that are neither class of y_label, or None. Missing ones pass."""
    event, unevent = _event_values(y_label)
    other = (values.notna() & ~values.isin([event, unevent])).to_numpy(dtype=bool)
    if not other.any():
        return None
    shown = [_plain(v) for v in pd.unique(values[other])[:5]]
    return (f"the target {target!r} (setting y) of {where} holds values that are neither the event {event!r} nor "
            f"the non-event {unevent!r} of setting y_label: {shown!r} on {_rows_at(other, values.index)}; set "
            "y_label to the target's coding, such as {'event': 'bad', 'unevent': 'good'}, and leave a cell empty "
            "where the outcome is not known")


# no_wild_treat codes that give the wildcard the code of an existing category
_WILD_TREATS = ("L", "H", "M", "m")
_WILD = "**"


def _order_problem(values: pd.Series, col, where: str, order, train_values, model_set: bool, treat):
    """The message for an ordered category the coding has no place for, or None.

    `order` is the variable's list, or None for the order of the training
    set's values (`train_values`, None on the training set itself). A value
    without a place of its own goes to the wildcard's bin when the coding
    gives the wildcard a code (`treat`, or the wildcard listed); in a model
    data set a value its list lacks is refused all the same, as a list that
    misses a category of the data the bins are made on is taken for a slip.
    """
    if order is None:
        texts = None
        if model_set and pd.api.types.infer_dtype(values, skipna=True).startswith("mixed"):
            texts = np.fromiter((_is_text(v) for v in values.to_numpy()), dtype=bool, count=len(values))
        if texts is not None and texts.any() and not texts.all():
            minority = texts if texts.sum() <= len(texts) / 2 else ~texts
            return (f"setting order_cate_vars: column {col!r} of {where} mixes texts with numbers "
                    f"({values[minority].iloc[0]!r} on {_rows_at(minority, values.index)}), which have no order "
                    f"of their own: give {col!r} its categories as a list in their order, or write them alike")
        if train_values is None:
            return None
        allowed = list(train_values)
        wild = treat in _WILD_TREATS or _WILD in allowed
        remedy = (f"which the training set, whose values give the order, lacks, and the wildcard has no code "
                  f"(setting no_wild_treat {treat!r} for {col!r}, one of {list(_WILD_TREATS)} gives it one)")
    else:
        allowed = list(order)
        wild = not model_set and (treat in _WILD_TREATS or _WILD in allowed)
        remedy = "which its list lacks; add them to the list in their place in the order"
        if not model_set:
            remedy += (f", or give the wildcard a code (setting no_wild_treat {treat!r} for {col!r}, one of "
                       f"{list(_WILD_TREATS)})")
    if wild:
        return None
    lacking = (~values.isin(allowed)).to_numpy(dtype=bool)
    if not lacking.any():
        return None
    shown = [_plain(v) for v in pd.unique(values[lacking])[:10]]
    return (f"setting order_cate_vars: column {col!r} of {where} holds {shown!r} "
            f"({_rows_at(lacking, values.index)}), {remedy}")


def _refuse_unshowable_name(name, use) -> None:
    """A data-set name goes into step files, sheet names and tables: one no workbook can hold is refused.

    Undecodable bytes of a file name reach Python as lone surrogates, which no
    XML file may hold, and neither may control characters; an escaped form
    shown instead would not be the name the settings and step files use.
    """
    if not isinstance(name, str):
        return
    bad = next((c for c in name if unicodedata.category(c) in ("Cc", "Cs") or c in "\ufffe\uffff"), None)
    if bad is None:
        return
    try:
        shown = repr(name.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace"))
    except UnicodeEncodeError:
        shown = ascii(name)
    what = ("bytes that are not UTF-8 text" if unicodedata.category(bad) == "Cs"
            else f"the control character {bad!r}")
    raise ValueError(f"data set {shown} ({use}): its name, that of its data file without the extension, holds "
                     f"{what}, which no workbook can show and no setting can name; rename the file")


def check_data_sets(sets: dict, use, target=None, weight_cols=None, categorical=(), not_features=(),
                    y_label=None, order_cate_vars=None, spec_value=None, default_spec_value=None,
                    train_name=None, no_wild_treat=None, default_no_wild_treat=None, measure=None,
                    train_table=None) -> None:
    """Refuse the data sets of one data use that the workflow's steps could not use, naming set and column.

    Every set needs rows; its features (not categorical) must be numbers the
    binning can read, without infinite values; its target, where it has one,
    the classes of `y_label` or missing (such a row counts nowhere); its
    weights (`weight_cols`: setting -> column) finite numbers of 0 or more
    with a finite sum, and its sample weight some weight on the rows its
    statistics count. The sets of "modelData", "perfData" and "ootData" are
    measured against the target, so each needs the target column with some
    value in it, and the model data sets, on which variables are chosen, need
    both classes, each with sample weight (and fit weight in the training set
    `train_name`). The measure set `measure` (data use, name) needs both
    classes, each with measure weight. An ordered variable's category
    (`order_cate_vars`) needs a place in its coding: in a model data set its
    list, elsewhere its list or the training set's values (`train_table` for
    the other data uses), or the wildcard's code (`no_wild_treat`).
    """
    categorical, not_features = set(categorical), set(not_features)
    weights = {}  # column -> the settings naming it
    for setting, col in (weight_cols or {}).items():
        if col is not None:
            weights.setdefault(col, []).append(setting)
    sample_col = (weight_cols or {}).get("sample_weight_col")
    measure_col = (weight_cols or {}).get("measure_weight_col")
    spec_value = spec_value or {}

    def spec_of(col):
        return spec_value.get(col, default_spec_value)

    orders = order_cate_vars or {}
    train = sets.get(train_name) if use == "modelData" and train_name is not None else train_table
    for name, table in sets.items():
        _refuse_unshowable_name(name, use)
        where = f"data set {name!r} ({use})"
        if len(table) == 0:
            raise ValueError(f"{where} has no rows: its file holds a header only")
        for col in table.columns:
            if col == target:
                problem = _target_problem(table[col], target, where, y_label)
            elif col in weights:
                problem = _weight_problem(table[col], col, " and ".join(weights[col]), where)
            elif col in orders:
                train_values = None
                if orders[col] is None and train is not None and table is not train and col in train.columns:
                    train_values = _spec_del(train[col], spec_of(col)).unique()
                treat = (no_wild_treat or {}).get(col, default_no_wild_treat)
                problem = _order_problem(_spec_del(table[col], spec_of(col)), col, where, orders[col],
                                         train_values, use == "modelData", treat)
            elif col not in not_features and col not in categorical:
                problem = _numeric_problem(table[col], col, where)
            else:
                problem = None
            if problem:
                raise ValueError(problem)
        measured = target is not None and use in _USES_WITH_TARGET
        if measured and target not in table.columns:
            raise ValueError(f"{where} has no target column {target!r}; a data set without outcomes belongs "
                             "under psi_data_file_path")
        if measured and table[target].isna().all():
            raise ValueError(f"the target {target!r} of {where} is missing on every row; a data set without "
                             "outcomes belongs under psi_data_file_path")
        if sample_col is not None and sample_col in table.columns:
            _check_counted_weight(table, target if measured else None, sample_col, where)
        # the set the model measures on may be of any data use, also one that needs no target otherwise
        measure_set = measure is not None and tuple(measure) == (use, name) and target is not None
        if measure_set and target not in table.columns:
            raise ValueError(f"setting measure_data_name (section [DATA INST]): {where}, the set the model measures "
                             f"its candidates on, has no target column {target!r}; the measure compares the scores "
                             "of events with those of non-events: name a data set with outcomes, or None for the "
                             "training set")
        if not measured:
            if measure_set:
                _check_measure_set(table, target, y_label, measure_col, weights, where)
            continue
        y = table[target].dropna()
        if use == "modelData" and y.nunique() < 2:
            value = _plain(y.iloc[0])
            raise ValueError(f"the target {target!r} of {where} holds the one value {value!r} only; "
                             "events and non-events are both needed to choose and measure variables")
        if use == "modelData":
            # binning and the filters weigh every model data set by its sample weight, the fit the training set
            # by its fit weight; the measure weight weighs only the measure, maybe on another data set
            judged = ("sample_weight_col", "fit_weight_col") if table is train else ("sample_weight_col",)
            for col, settings in weights.items():
                named = [s for s in settings if s in judged]
                if named and col in table.columns:
                    _check_class_weights(table, target, y_label, col, named,
                                         f"the training {where}" if table is train else where,
                                         "binning and the model need weight on events and on non-events")
        if measure_set:
            _check_measure_set(table, target, y_label, measure_col, weights, where)


def _check_measure_set(table, target, y_label, measure_col, weights, where):
    col = measure_col if measure_col is not None and measure_col in table.columns else None
    named = weights.get(col, ["measure_weight_col"])
    _check_class_weights(table, target, y_label, col, named,
                         f"{where}, the set the model measures its candidates on,",
                         "the measure compares the scores of events with those of non-events (setting "
                         "measure_data_name names the set, measure_weight_col its weight)")


def _check_counted_weight(table, target, col, where):
    """The sample weight must leave weight on the rows the statistics count (those with an outcome)."""
    rows = table[target].notna() if target is not None else pd.Series(True, index=table.index)
    w = pd.to_numeric(table[col], errors="coerce")
    if w[rows].sum() > 0:
        return
    counted = "row" if target is None or rows.all() else f"row with a known target {target!r}"
    raise ValueError(f"setting sample_weight_col: column {col!r} gives every {counted} of {where} the weight 0 "
                     f"({int(rows.sum())} rows), so its statistics would weigh nothing; give its rows weight or "
                     "leave the data set out")


def _check_class_weights(table, target, y_label, col, settings, where, why):
    """Events and non-events of `table` must both have rows and weight in column `col` (None: every row 1)."""
    event, unevent = _event_values(y_label)
    w = pd.Series(1.0, index=table.index) if col is None else pd.to_numeric(table[col], errors="coerce")
    for value, what in ((event, "event"), (unevent, "non-event")):
        rows = table[target] == value
        if not rows.any():
            raise ValueError(f"the target {target!r} (setting y) of {where} holds no {what} ({value!r}); {why}")
        if not w[rows].sum() > 0:
            raise ValueError(f"setting {' and '.join(settings)}: column {col!r} gives every {what} ({value!r}, "
                             f"{int(rows.sum())} rows) of {where} the weight 0; {why}")


# ---------------------------------------------------------------------------
# Variable groups
# ---------------------------------------------------------------------------

def get_gsplit_gindex(X_group_format):
    """(separator, position) of the group key in a variable name.

    The format is the letter "g" at one end and the separator at the other:
    "_g" reads "age_g1" as group "g1" (after the last separator, position -1);
    "g##" reads "g1##age" as group "g1" (before the first separator, position 0).
    """
    if not isinstance(X_group_format, str):
        raise TypeError(f"X_group_format must be a text such as '_g' or 'g_', "
                        f"got {type(X_group_format).__name__}")
    starts, ends = X_group_format.startswith("g"), X_group_format.endswith("g")
    if len(X_group_format) < 2 or starts == ends:
        raise ValueError(f"X_group_format {X_group_format!r} must be the letter 'g' at one end "
                         f"and a separator at the other, such as '_g' or 'g_'")
    if starts:
        return X_group_format[1:], 0
    return X_group_format[:-1], -1


def parse_x_group(name, gsplit, gindex):
    """Group key of a variable name, or None when the name holds no separator."""
    if not isinstance(gsplit, str) or not gsplit:
        raise ValueError(f"group separator must be a non-empty text, got {gsplit!r}")
    if gindex not in (0, -1):
        raise ValueError(f"group position must be 0 or -1, got {gindex!r}")
    if not isinstance(name, str) or gsplit not in name:
        return None
    if gindex == 0:
        return name.split(gsplit, 1)[0]
    return name.rsplit(gsplit, 1)[-1]
