"""Readers of the instruction file: one per section, each setting an attribute per option.

The instruction file is an INI file read with ``configparser`` (extended
interpolation, so ``${option}`` and ``${section:option}`` refer to other
values). Every option a section may hold is listed once in ``OPTIONS`` with
its attribute name, its kind and its default; a reader sets every option of
its section as an attribute of the workflow object, the default when the file
does not name it.

Values are Python literals (numbers, texts, lists, tuples, dicts, True, False,
None) read with ``ast.literal_eval``: nothing in the file is ever evaluated as
code. Paths and names may also be written bare, without quotes. An option the
section does not know, or a value of the wrong kind, is a ValueError naming
the section and the option.

Every value is also checked against what the steps can use (``problem``), so
a setting the first step reading it would refuse is refused when the file is
read, when a keyword override is given, or at the entry of a function the
user calls with it (``check_argument``). What only shows in several settings
together (a setting that works only with another, a column both grouped by
and used as a variable) is checked once all of them are gathered
(``check_overrides``). Settings that name columns or data sets are checked
once the data are loaded (``check_data``); the data directories when step 1 is
about to read them (``check_directories``).
"""

from __future__ import annotations

import ast
import configparser
import copy
import difflib
import math
import os
import re
from collections.abc import Mapping
from numbers import Integral, Real

from velka import _record
from velka.Tool import _WILD_TREATS  # the data checks place categories by the same codes

__all__ = [
    "OPTIONS",
    "DATA_DIRECTORIES",
    "parse_value",
    "problem",
    "check_argument",
    "check_overrides",
    "check_settings",
    "check_data",
    "check_exclusions_kept",
    "check_directories",
    "check_reject",
    "project_inst",
    "data_inst",
    "cate_data_inst",
    "bins_inst",
    "filter_inst",
    "model_inst",
    "card_inst",
    "report_inst",
    "modify_inst",
    "reject_infer_inst",
]

# Kinds of values. A kind ending in "?" also admits None.
_KINDS = {
    "text": (str,),
    "path": (str, os.PathLike),
    "int": (Integral,),
    "number": (Real,),
    "bool": (bool,),
    "dict": (Mapping,),
    "list": (list, tuple),
    "texts": (list, tuple, str),  # a list of words, or one text holding them
    "any": (object,),
}

# section -> ((attribute, kind, default), ...). Option names are matched without
# regard to case, as configparser lower-cases them; attributes keep their case.
OPTIONS = {
    "PROJECT INST": (
        ("work_space", "path", "./work"),
        ("no_cores", "int?", 1),
        ("model_name", "text", "scorecard"),
        ("var_describe_file_path", "path?", None),
    ),
    "DATA INST": (
        ("model_data_file_path", "path?", None),
        ("performance_data_file_path", "path?", None),
        ("psi_data_file_path", "path?", None),
        ("oot_data_file_path", "path?", None),
        ("reject_data_file_path", "path?", None),
        ("train_data_name", "text", "train"),
        ("measure_data_name", "text?", None),
        ("y", "text?", "y"),
        ("y_label", "dict", {"unevent": 0, "event": 1}),
        ("sample_weight_col", "text?", None),
        ("fit_weight_col", "text?", None),
        ("measure_weight_col", "text?", None),
        ("y_stat_group_cols", "list?", None),
        ("exclude_cols", "list?", None),
    ),
    "CATE DATA INST": (
        ("order_cate_vars", "dict", {}),
        ("unorder_cate_vars", "dict", {}),
        ("no_wild_treat", "dict", {}),
        ("default_no_wild_treat", "text", "M"),
    ),
    "BINS INST": (
        ("freqBin_cnt", "int", 20),
        ("spec_value", "dict", {}),
        ("default_spec_value", "list", []),
        ("mono", "dict", {}),
        ("default_mono", "text", "N"),
        ("mono_suggest", "bool", False),
        ("distr_min", "dict", {}),
        ("default_distr_min", "number", 0.02),
        ("rate_gain_min", "dict", {}),
        ("default_rate_gain_min", "number?", 0.001),
        ("bin_cnt_max", "dict", {}),
        ("default_bin_cnt_max", "int?", None),
        ("spec_distr_min", "dict", {}),
        ("default_spec_distr_min", "any", None),
        ("spec_comb_policy", "dict", {}),
        ("default_spec_comb_policy", "any", "N"),
        ("cust_bins", "dict", {}),
        ("optBin_prcs", "int", 2),
    ),
    "FILTER INST": (
        ("fore_filters", "dict?", None),
        ("filters", "dict?", None),
        ("filter_data_names", "dict?", None),
        ("user_del", "list?", None),
        ("user_save", "list?", None),
        ("user_set", "list?", None),
        ("user_del_groups", "list?", None),
        ("user_save_groups", "list?", None),
    ),
    "MODEL INST": (
        ("measure_index", "text", "roc_auc"),
        ("measure_frac", "number?", None),
        ("pvalue_max", "number?", 0.05),
        ("vif_max", "number?", 3),
        ("corr_max", "number?", 0.7),
        ("coef_sign", "dict", {}),
        ("default_coef_sign", "any", None),
        ("X_group_format", "text?", None),
        ("cnt_in_group", "dict", {}),
        ("default_cnt_in_group", "int?", None),
        ("fea_cnt", "int?", 15),
    ),
    "CARD INST": (
        ("base_points", "number", 600),
        ("base_event_rate", "number", 0.05),
        ("pdo", "number", 20),
    ),
    "REPORT INST": (
        ("score_interval_cut_by", "text", "freq"),
        ("score_interval_cnt", "int", 10),
        ("fine_score_interval_cnt", "int?", None),
        ("fine_head", "int", 10),
        ("show_lift", "bool", True),
        ("score_reverse", "bool", False),
    ),
    "MODIFY BINS INST": (
        ("redo_bins_cols", "list", []),
        ("redo_type", "texts", ["freq", "opt"]),
    ),
    "REJECT INFER INST": (
        ("only_base_feas", "bool", False),
        ("reject_train_data_name", "text?", None),
        ("rej_optBin_prcs", "int", 1),
    ),
}


def parse_value(text: str, kind: str = "any"):
    """The value of an option text: a Python literal, or bare text where text is allowed.

    Raises ValueError (with the reason) when the text is neither.
    """
    stripped = text.strip()
    base = kind.rstrip("?")
    if not stripped:
        raise ValueError("the value is empty" + ("; write None for no value" if kind.endswith("?") else ""))
    try:
        value = ast.literal_eval(stripped)
    except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError) as err:
        if base in ("text", "path", "texts", "any") and stripped and stripped[0] not in "[{(\"'":
            return stripped
        raise ValueError(f"{stripped!r} is not a literal value ({type(err).__name__})") from None
    # A name such as a data set's "2024" is text where text is asked for.
    if base in ("text", "path") and isinstance(value, Real) and not isinstance(value, bool):
        return stripped
    return value


def _check_kind(value, kind: str) -> bool:
    optional = kind.endswith("?")
    base = kind.rstrip("?")
    if value is None:
        return optional or base == "any"
    if base in ("int", "number") and isinstance(value, bool):
        return False
    return isinstance(value, _KINDS[base])


def _describe(kind: str) -> str:
    base = kind.rstrip("?")
    words = {"text": "a text", "path": "a path", "int": "a whole number", "number": "a number",
             "bool": "True or False", "dict": "a dictionary", "list": "a list",
             "texts": "a list of texts or one text", "any": "a value"}
    return words[base] + (" or None" if kind.endswith("?") else "")


# ---------------------------------------------------------------------------
# What each value may be. A rule is (test, what would be valid); it sees only
# values of the right kind and never None (the kind decides about None).
# ---------------------------------------------------------------------------

def _number(v) -> bool:
    return isinstance(v, Real) and not isinstance(v, bool) and math.isfinite(v)


def _whole(v, low: int = 1) -> bool:
    return _number(v) and float(v).is_integer() and v >= low


def _one_of(*choices):
    return (lambda v: isinstance(v, str) and v in choices), "one of " + ", ".join(map(repr, choices))


def _share(v) -> bool:
    return _number(v) and 0 < v <= 1


def _special_label(v) -> bool:
    """A special-value set as the cut reads it: "{-999}", "{-999,-888}", "{None}"."""
    if not isinstance(v, str):
        return False
    text = v.strip()
    if len(text) < 3 or text[0] != "{" or text[-1] != "}":
        return False
    for member in text[1:-1].split(","):
        member = member.strip()
        if member == "None":
            continue
        try:
            float(member)
        except ValueError:
            return False
    return True


def _labels(v) -> bool:
    return isinstance(v, (list, tuple)) and all(_special_label(x) for x in v)


def _per_label(test):
    """One value for every special-value set, or a dictionary set label -> value."""
    def check(v):
        if isinstance(v, Mapping):
            return all(_special_label(k) and (x is None or test(x)) for k, x in v.items())
        return test(v)
    return check


_POLICIES = ("N", "A", "a", "B", "S", "F", "L", "M", "m")


def _interval(label: str):
    """(low, high, low closed, high closed) of an interval label, or None for another kind."""
    text = label.strip()
    if len(text) < 5 or text[0] not in "[(" or text[-1] not in ")]" or text.count(",") != 1:
        return None
    first, second = (float(x) for x in text[1:-1].split(","))
    if first <= second:
        return first, second, text[0] == "[", text[-1] == "]"
    return second, first, text[-1] == "]", text[0] == "["  # a descending list writes the larger bound first


def _bins_overlap(bins) -> str | None:
    """The first clash in a bin list: two intervals sharing values or leaving a gap between them, a value or
    category in two sets, or categories beside intervals."""
    intervals, members, categories = [], {}, []
    for one_bin in bins:
        for label in (one_bin if isinstance(one_bin, (list, tuple)) else [one_bin]):
            if not isinstance(label, str):
                return f"{label!r} is not a bin label"
            text = label.strip()
            if text[:1] in "{<" and len(text) >= 2:
                for member in text[1:-1].split(","):
                    if member in members and members[member] != label:
                        return f"{member!r} is in both {members[member]!r} and {label!r}"
                    members[member] = label
                if text[0] == "<":
                    categories.append(label)
                continue
            try:
                bounds = _interval(text)
            except ValueError:
                bounds = None
            if bounds is None:
                return f"{label!r} is not a bin label"
            if text[0] == "(":
                # Bin lists are ordered by their intervals' first bounds, read after a "[": an interval opened
                # with "(" would sort among the special bins and take none of its values.
                return (f"{label!r} opens with '(': an interval includes its first bound, so write "
                        f"{'[' + text[1:]!r}, and let the interval before it end with ')' at that bound")
            intervals.append((bounds, label))
    if intervals and categories:
        return (f"the category bin {categories[0]!r} stands beside the interval {intervals[0][1]!r}: a variable's "
                f"bins are intervals of numbers or bins of categories")
    intervals.sort()
    for ((lo_a, hi_a, _, hi_closed), a), ((lo_b, _, lo_closed, _), b) in zip(intervals, intervals[1:]):
        if lo_b < hi_a or (lo_b == hi_a and hi_closed and lo_closed):
            return f"{a!r} and {b!r} overlap"
        # The outer bounds widen to the data; a value between two intervals would have no bin at all.
        if lo_b > hi_a or not (hi_closed or lo_closed):
            gap = f"the value {_bound_text(hi_a)}" if lo_b == hi_a else \
                f"the values from {_bound_text(hi_a)} to {_bound_text(lo_b)}"
            return f"{a!r} and {b!r} leave a gap: {gap} would fall in no bin"
    return None


def _bound_text(v: float) -> str:
    return str(int(v)) if v.is_integer() else repr(v)


def _redo_type(v) -> bool:
    words = re.split(r"[\s,;]+", v.strip()) if isinstance(v, str) else list(v)
    words = [w for w in words if w != ""]
    return bool(words) and all(w in ("freq", "opt") for w in words)


def _measure():
    from velka.Index import SCORERS

    choices = ("aic", "bic", *SCORERS)
    return (lambda v: v in choices), "one of " + ", ".join(map(repr, choices))


def _score_cut():
    from velka.Report import SCORE_CUTS  # the performance writer owns the meaning of the cut

    return _one_of(*SCORE_CUTS)


def _filter_names(fore: bool) -> tuple:
    from velka.Filter import _FILTERS, _FORE_FILTERS  # the filter module owns its filters

    return tuple(_FORE_FILTERS if fore else _FILTERS)


def _data_set_names(v) -> bool:
    return isinstance(v, (list, tuple)) and bool(v) and all(isinstance(x, str) and x for x in v)


_DATA_SETS_SHAPE = "a non-empty list of data-set names such as ['test', 'oot']"


def _filters_problem(v, fore: bool) -> str | None:
    """What is wrong with a filter setting (filter name -> threshold), or None."""
    from velka.Filter import _threshold_and_sets

    names = _filter_names(fore)
    for name, setting in v.items():
        if name not in names:
            return f"{name!r} is not a filter"
        try:
            _, sets = _threshold_and_sets(name, setting)
        except ValueError as err:
            return str(err)
        if sets is not None and not _data_set_names(sets):
            return f"filter {name!r}: its 'filter_data_names' must be {_DATA_SETS_SHAPE}, got {sets!r}"
    return None


def _filters_rule(fore: bool):
    names = ", ".join(map(repr, _filter_names(fore)))
    return ((lambda v: _filters_problem(v, fore) is None),
            f"a dictionary filter name -> threshold (a number, or {{'threshold': t, 'filter_data_names': "
            f"[data-set names]}}), the filters being {names}")


def _filter_data_names_problem(v) -> str | None:
    names = _filter_names(False)
    for name, sets in v.items():
        if name not in names:
            return f"{name!r} is not a filter: the keys are filter names, not data uses"
        if isinstance(sets, str):
            return f"entry {name!r} is the text {sets!r}, not a list"
        if not _data_set_names(sets):
            return f"entry {name!r} is {sets!r}"
    return None


def _work_space_problem(v) -> str | None:
    if os.fspath(v) == "":
        return "the path is empty"
    if os.path.exists(v) and not os.path.isdir(v):
        return "the path is an existing file"
    return None


_RULES = {
    "work_space": (lambda v: _work_space_problem(v) is None, "a directory path, neither empty nor an existing file"),
    "train_data_name": (lambda v: v != "", "the name of a data set (its file name without the extension)"),
    "y_label": (lambda v: set(v) == {"unevent", "event"} and v["unevent"] != v["event"],
                "a dictionary with exactly the keys 'unevent' and 'event', holding two different target values"),
    "order_cate_vars": (lambda v: all(x is None or isinstance(x, (list, tuple)) for x in v.values()),
                        "a dictionary variable -> list of its categories in order, or None"),
    "unorder_cate_vars": (lambda v: all(x is None or _number(x) and 0 <= x <= 1 for x in v.values()),
                          "a dictionary variable -> share below which categories merge (0 to 1) or None"),
    "default_no_wild_treat": _one_of(*_WILD_TREATS),
    "freqBin_cnt": (_whole, "a whole number of bins of at least 1"),
    "default_spec_value": (_labels, "a list of special-value sets such as '{-999}' or '{-999,-888}' or '{None}'"),
    "default_mono": _one_of("N", "A", "L", "L+", "L-", "U"),
    "default_distr_min": (_share, "a share above 0 and at most 1"),
    "default_rate_gain_min": (lambda v: _number(v) and 0 <= v < 1, "a number from 0 up to (not including) 1"),
    "default_bin_cnt_max": (_whole, "a whole number of bins of at least 1"),
    "default_spec_distr_min": (_per_label(lambda x: _number(x) and 0 <= x <= 1),
                               "a share from 0 to 1, or a dictionary special-value set -> share"),
    "default_spec_comb_policy": (_per_label(lambda x: isinstance(x, str) and x in _POLICIES),
                                 "a policy letter (one of " + ", ".join(map(repr, _POLICIES)) +
                                 "), or a dictionary special-value set -> letter"),
    "cust_bins": (lambda v: all(isinstance(b, (list, tuple)) and b and _bins_overlap(b) is None for b in v.values()),
                  "a dictionary variable -> list of bin labels, no two of which share a value and no two "
                  "neighbouring intervals leaving a gap, each interval opening with '['"),
    "optBin_prcs": (lambda v: _number(v) and v in (1, 2, 3), "a precision level 1, 2 or 3"),
    "rej_optBin_prcs": (lambda v: _number(v) and v in (1, 2, 3), "a precision level 1, 2 or 3"),
    "measure_index": _measure,
    "measure_frac": (lambda v: _number(v) and v != 0 and (abs(v) < 1 or float(v).is_integer()),
                     "None, a share of the rows (between -1 and 1, not 0) or a whole count of rows"),
    "pvalue_max": (_share, "a p-value above 0 and at most 1, or None for no check"),
    "vif_max": (lambda v: _number(v) and v >= 1, "a variance inflation factor of at least 1, or None for no check"),
    "corr_max": (_share, "a correlation above 0 and at most 1, or None for no check"),
    "default_coef_sign": _one_of("+", "-"),
    "X_group_format": (lambda v: len(v) >= 2 and "g" in (v[0], v[-1]),
                       "a separator with the letter g at its start or its end, such as '_g' or 'g##'"),
    "default_cnt_in_group": (_whole, "a whole number of at least 1, or None for no limit"),
    "fea_cnt": (_whole, "a whole number of variables of at least 1"),
    "base_points": (_number, "a finite number"),
    "base_event_rate": (lambda v: _number(v) and 0 < v < 1, "an event rate between 0 and 1"),
    "pdo": (lambda v: _number(v) and v != 0, "a finite number of points other than 0"),
    "score_interval_cut_by": _score_cut,
    "score_interval_cnt": (_whole, "a whole number of at least 1"),
    "fine_score_interval_cnt": (_whole, "a whole number of at least 1"),
    "fine_head": (_whole, "a whole number of fine bands of at least 1"),
    "fore_filters": lambda: _filters_rule(fore=True),
    "filters": lambda: _filters_rule(fore=False),
    "filter_data_names": lambda: ((lambda v: _filter_data_names_problem(v) is None),
                                  "a dictionary filter name -> " + _DATA_SETS_SHAPE + ", the filters being " +
                                  ", ".join(map(repr, _filter_names(False)))),
    "redo_type": (_redo_type, "'freq', 'opt' or both, as a list or as one text such as 'freq, opt'"),
}

# Per-variable dictionaries whose entries follow the rule of their default.
_ENTRIES = {
    "spec_value": "default_spec_value",
    "mono": "default_mono",
    "distr_min": "default_distr_min",
    "rate_gain_min": "default_rate_gain_min",
    "bin_cnt_max": "default_bin_cnt_max",
    "spec_distr_min": "default_spec_distr_min",
    "spec_comb_policy": "default_spec_comb_policy",
    "no_wild_treat": "default_no_wild_treat",
    "coef_sign": "default_coef_sign",
    "cnt_in_group": "default_cnt_in_group",
}

_SECTION_OF = {name: section for section, options in OPTIONS.items() for name, _, _ in options}
_KIND_OF = {name: kind for options in OPTIONS.values() for name, kind, _ in options}


def _rule(name):
    rule = _RULES[name]
    return rule() if callable(rule) else rule  # some choices live in the module that uses them


def problem(name: str, value, kind: str | None = None) -> str | None:
    """Why `value` cannot serve as setting `name` (what would be valid), or None when it can."""
    kind = kind or _KIND_OF.get(name, "any")
    if not _check_kind(value, kind):
        return f"expected {_describe(kind)}, got {type(value).__name__} {value!r}"
    if value is None:
        return None
    if kind.rstrip("?") == "path" and os.fspath(value) == "" and name not in _RULES:
        return f"the path is empty; expected {_describe(kind)}"
    if name in _ENTRIES:
        default = _ENTRIES[name]
        for var, entry in value.items():
            why = problem(default, entry, _KIND_OF[default].rstrip("?") + "?")
            if why is not None:
                return f"entry {var!r}: {why}"
        return None
    if name in _RULES:
        test, valid = _rule(name)
        if not test(value):
            detail = _DETAILS[name](value) if name in _DETAILS else None
            return f"{value!r} is not valid{f' ({detail})' if detail else ''}; expected {valid}"
    return None


def _first_clash(bins_by_var) -> str | None:
    clashes = [f"{var!r}: {_bins_overlap(b)}" for var, b in bins_by_var.items()
               if isinstance(b, (list, tuple)) and b and _bins_overlap(b)]
    return clashes[0] if clashes else None


# What exactly is wrong, where a rule's "expected" alone leaves it to guess.
_DETAILS = {
    "cust_bins": _first_clash,
    "work_space": _work_space_problem,
    "fore_filters": lambda v: _filters_problem(v, fore=True),
    "filters": lambda v: _filters_problem(v, fore=False),
    "filter_data_names": _filter_data_names_problem,
}


def check_argument(func: str, name: str, value, setting: str | None = None, any_kind: bool = False) -> None:
    """At a function's entry: the argument `name` under the rule of setting `setting` (the same name by default).

    None passes: a function's own parameters take None as "not given"; a value of another kind is left to
    the function, which names it in its own terms, unless `any_kind` says the function has no reading of
    its own for it.
    """
    kind = _KIND_OF.get(setting or name, "any").rstrip("?") + "?"
    if value is None or not (any_kind or _check_kind(value, kind)):
        return
    why = problem(setting or name, value, kind)
    if why is not None:
        raise ValueError(f"{func}: argument {name}: {why}")


def _overlapping_categories(obj):
    order = getattr(obj, "order_cate_vars", None) or {}
    unorder = getattr(obj, "unorder_cate_vars", None) or {}
    both = [v for v in order if v in unorder]
    if both:
        raise ValueError(f"settings order_cate_vars and unorder_cate_vars (section [CATE DATA INST]) both name "
                         f"{both}; a variable is either ordered or unordered: remove it from one of them")


# The settings construction itself reads: without an instruction file (whose
# readers fill in every default) they must all come as keywords.
_CONSTRUCTION_SETTINGS = ("no_cores", "work_space", "y", "sample_weight_col", "fit_weight_col",
                          "measure_weight_col", "y_stat_group_cols", "exclude_cols", "model_data_file_path",
                          "performance_data_file_path", "psi_data_file_path", "oot_data_file_path",
                          "reject_data_file_path")

# (setting, the setting it needs): the first is ignored, or fails steps later, while the second is not set.
_NEEDS = (
    ("cnt_in_group", "X_group_format"),
    ("default_cnt_in_group", "X_group_format"),
    ("user_del_groups", "X_group_format"),
    ("user_save_groups", "X_group_format"),
    ("fine_head", "fine_score_interval_cnt"),
)

_DEFAULT_OF = {name: default for options in OPTIONS.values() for name, _, default in options}


def _in_use(name, value) -> bool:
    """Whether a setting asks for something: not None, not empty, not its default."""
    if value is None or (isinstance(value, (Mapping, list, tuple, str)) and not value):
        return False
    return value != _DEFAULT_OF.get(name)


def _unknown_keyword(name, who) -> str:
    close = difflib.get_close_matches(name, _SECTION_OF, n=1, cutoff=0.75)
    hint = f"did you mean {close[0]}? " if close else ""
    return (f"{who} keyword {name!r} is not a setting of any section; {hint}"
            f"The settings are the options of the instruction file's sections (velka.Config.OPTIONS)")


def _missing_settings(obj, who) -> None:
    missing = [name for name in _CONSTRUCTION_SETTINGS if not hasattr(obj, name)]
    if missing:
        raise ValueError(f"{who} without an instruction file needs the settings {', '.join(_CONSTRUCTION_SETTINGS)} "
                         f"as keywords (None where one is not used; work_space a directory path); missing: "
                         f"{', '.join(missing)}. An instruction file fills in the defaults of every setting it "
                         f"leaves out")


def _partners(obj) -> None:
    for name, partner in _NEEDS:
        value = getattr(obj, name, None)
        if _in_use(name, value) and getattr(obj, partner, None) is None:
            raise ValueError(f"{_setting(name)} = {value!r} works only together with {_setting(partner)}, which "
                             f"is not set; set {partner} or remove {name}")


def _filters_run(obj) -> None:
    """Data sets given for a filter that does not run, or given twice, would be ignored."""
    by_name = getattr(obj, "filter_data_names", None)
    if not isinstance(by_name, Mapping) or not by_name:
        return
    run = {}
    for setting in ("fore_filters", "filters"):
        for name, threshold in (getattr(obj, setting, None) or {}).items():
            run[name] = (setting, threshold)
    for name in by_name:
        if name not in run:
            raise ValueError(f"{_setting('filter_data_names')}: filter {name!r} is run neither by fore_filters nor "
                             f"by filters, so its data sets would be ignored; the filters that run are "
                             f"{sorted(run)}")
        setting, threshold = run[name]
        if isinstance(threshold, Mapping) and "filter_data_names" in threshold:
            raise ValueError(f"{_setting('filter_data_names')}: filter {name!r} also has 'filter_data_names' in its "
                             f"threshold in {_setting(setting)}, which would be ignored; give its data sets in one "
                             f"place")


def _custom_bin_kinds(obj) -> None:
    """A declared categorical variable's custom bins are bins of categories, any other variable's intervals;
    the other kind would be found out only when the bins label the data, after other files were written."""
    categorical = set(_named(getattr(obj, "order_cate_vars", None))) | set(_named(getattr(obj, "unorder_cate_vars",
                                                                                        None)))
    for var, bins in (getattr(obj, "cust_bins", None) or {}).items():
        if not isinstance(bins, (list, tuple)):
            continue
        labels = [x.strip() for b in bins for x in (b if isinstance(b, (list, tuple)) else [b]) if isinstance(x, str)]
        if var in categorical:
            wrong = [x for x in labels if x[:1] in "[("]
            why = (f"an interval, but {var!r} is declared categorical (order_cate_vars or unorder_cate_vars): its "
                   f"bins are bins of categories such as '<a,b>'")
        else:
            wrong = [x for x in labels if x[:1] == "<"]
            why = (f"a bin of categories, but {var!r} is not declared categorical: its bins are intervals such as "
                   f"'[0,10)', or declare it in order_cate_vars or unorder_cate_vars")
        if wrong:
            raise ValueError(f"{_setting('cust_bins')}: the bins of {var!r} hold {wrong[0]!r}, {why}")


def _named(value) -> list:
    if isinstance(value, Mapping):
        return list(value)
    return list(value) if isinstance(value, (list, tuple)) else []


def _grouped_variables(obj) -> None:
    """A column the target statistics are grouped by is no feature, so no variable setting can apply to it."""
    grouped = _named(getattr(obj, "y_stat_group_cols", None))
    for name in _VARIABLE_SETTINGS:
        for var in _named(getattr(obj, name, None)):
            if var in grouped:
                raise ValueError(f"settings y_stat_group_cols (section [DATA INST]) and {name} (section "
                                 f"[{_SECTION_OF[name]}]) both name {var!r}: grouping the target statistics by a "
                                 f"column takes it out of the features, so {name} cannot apply to it; remove it "
                                 f"from one of them")


def check_overrides(obj, cover: Mapping, who: str = "CardFlow") -> None:
    """The keyword settings given to `who`, then what no single setting shows (checked on the object)."""
    for name, value in cover.items():
        if name not in _SECTION_OF:
            raise ValueError(_unknown_keyword(name, who))
        why = problem(name, value)
        if why is not None:
            raise ValueError(f"{who} keyword {name} (section [{_SECTION_OF[name]}]): {why}")
    _missing_settings(obj, who)
    _overlapping_categories(obj)
    _custom_bin_kinds(obj)
    _partners(obj)
    _filters_run(obj)
    _grouped_variables(obj)


def check_settings(obj, names, who: str) -> None:
    """The settings `names` as `obj` holds them now, each under its rule, before `who` writes anything.

    Settings read from the file or given as keywords were checked then; an
    attribute set since was not, and a call that searches bins of several
    kinds must not refuse the second kind after writing the first.
    """
    for name in names:
        why = problem(name, getattr(obj, name, None))
        if why is not None:
            raise ValueError(f"{who}: {_setting(name)}: {why}")
    _overlapping_categories(obj)
    _custom_bin_kinds(obj)


# ---------------------------------------------------------------------------
# Names that must be data sets or columns: known once the data are loaded.
# ---------------------------------------------------------------------------

_VARIABLE_SETTINGS = ("spec_value", "mono", "distr_min", "rate_gain_min", "bin_cnt_max", "spec_distr_min",
                      "spec_comb_policy", "cust_bins", "order_cate_vars", "unorder_cate_vars", "no_wild_treat",
                      "coef_sign", "user_del", "user_save", "user_set", "redo_bins_cols")


def _shown(names) -> str:
    names = [str(n) for n in names]
    return repr(names) if len(names) <= 40 else repr(names[:40])[:-1] + ", ...]"


def _missing(name, where, choices, what) -> str:
    close = difflib.get_close_matches(str(name), [str(c) for c in choices], n=1)
    hint = f" (did you mean {close[0]!r}?)" if close else ""
    return f"{name!r} is not {what} of {where}{hint}; there are {_shown(choices)}"


def _setting(name) -> str:
    return f"setting {name} (section [{_SECTION_OF.get(name, '?')}])"


def _data_set(obj, datas, name_setting, use, described):
    name = getattr(obj, name_setting, None)
    sets = datas.get(use)
    if name is None:
        return None
    if sets is None:
        raise ValueError(f"{_setting(name_setting)}: {name!r} names a data set of {described}, but no such "
                         f"directory is configured")
    if name not in sets:
        raise ValueError(f"{_setting(name_setting)}: {_missing(name, described, list(sets), 'a data set')}; "
                         f"a data set is named after its file ('train.csv' is 'train')")
    return sets[name]


def check_data(obj, every_feature: bool = False, datas=None) -> None:
    """Data-set and column names of the settings against the loaded data sets `datas` (else `obj.datas`).

    With `every_feature`, every data set must hold the training set's
    variables: the workflow bins and transforms them in each one.
    """
    if datas is None:
        datas = obj.datas
    model_dir = getattr(obj, "model_data_file_path", None)
    if not datas.get("modelData"):
        raise ValueError(f"{_setting('model_data_file_path')}: the model data directory {model_dir!r} holds no "
                         f"data file")
    train = _data_set(obj, datas, "train_data_name", "modelData", f"the model data directory {model_dir!r}")
    _data_set(obj, datas, "reject_train_data_name", "rejData",
              f"the reject data directory {getattr(obj, 'reject_data_file_path', None)!r}")
    every = {name: table for sets in datas.values() for name, table in sets.items()}
    measure_name = getattr(obj, "measure_data_name", None)
    if measure_name is not None and measure_name not in every:
        raise ValueError(f"{_setting('measure_data_name')}: {_missing(measure_name, 'the data sets', list(every), 'a data set')}"
                         f"; a data set is named after its file ('test.csv' is 'test')")
    for per_filter in (getattr(obj, "filter_data_names", None) or {}).values():
        for name in per_filter or ():
            if name not in every:
                raise ValueError(f"{_setting('filter_data_names')}: {_missing(name, 'the data sets', list(every), 'a data set')}")

    train_name = obj.train_data_name
    columns = list(train.columns)
    where = f"the training set {train_name!r}"
    for name in ("y", "sample_weight_col", "fit_weight_col"):
        col = getattr(obj, name, None)
        if col is not None and col not in train.columns:
            raise ValueError(f"{_setting(name)}: {_missing(col, where, columns, 'a column')}")
    target = getattr(obj, "y", None)
    for name in ("sample_weight_col", "fit_weight_col", "measure_weight_col"):
        if target is not None and getattr(obj, name, None) == target:
            raise ValueError(f"{_setting(name)}: {target!r} is the target column (setting y); a weight column "
                             f"holds each row's weight: name another column, or None to weigh every row 1")
    col = getattr(obj, "measure_weight_col", None)
    measured = every[measure_name] if measure_name is not None else train
    if col is not None and col not in measured.columns:
        raise ValueError(f"{_setting('measure_weight_col')}: "
                         f"{_missing(col, f'the data set {measure_name or train_name!r}', list(measured.columns), 'a column')}")
    for col in getattr(obj, "y_stat_group_cols", None) or ():
        if col not in train.columns:
            raise ValueError(f"{_setting('y_stat_group_cols')}: {_missing(col, where, columns, 'a column')}")

    not_x = set(getattr(obj, "not_X_cols", ()))
    features = [c for c in columns if c not in not_x]
    for name in _VARIABLE_SETTINGS:
        for var in getattr(obj, name, None) or ():
            if var not in features:
                raise ValueError(f"{_setting(name)}: {_missing(var, where, features, 'a variable (feature column)')}")
    if every_feature:
        for use, sets in datas.items():
            for name, table in sets.items():
                lacking = [c for c in features if c not in table.columns]
                if lacking:
                    raise ValueError(f"data set {name!r} ({use}) lacks the column(s) {_shown(lacking)} of {where}; "
                                     + _lacking_advice(obj, lacking))


def _model_variables(obj):
    return _record.model_variables(obj) if hasattr(obj, "work_space") else None


def _lacking_advice(obj, lacking) -> str:
    """What to do about training-set variables a data set lacks.

    Excluding a variable of the fitted model would only move the failure to
    where that model scores the data set: for those, the two ways that work.
    """
    general = (f"every data set holds the training set's variables (list a column that is no variable in "
               f"{_setting('exclude_cols')})")
    in_model = set(_model_variables(obj) or ())
    used = [c for c in lacking if c in in_model]
    if not used:
        return general
    others = [c for c in lacking if c not in in_model]
    advice = (f"{_shown(used)}: variable(s) of the model fitted in this work space (step 8), which scores every "
              f"data set with them. Either restore the column(s) in the data file, or make the card without "
              f"them: list them in {_setting('exclude_cols')} and run again from step 1, start(start_step=1), "
              f"which loads the data sets and fits the model anew from the other variables")
    if others:
        advice += f". For {_shown(others)}: {general}"
    return advice


def check_exclusions_kept(obj) -> None:
    """exclude_cols takes no variable from dat_update's WOE tables.

    dat_update maps every data set with the optimal bins it keeps, and the
    model it keeps scores with some of them: a variable of those bins listed
    in exclude_cols would fail in the mapping, far from the setting.
    """
    binned = obj.train_optbins
    excluded = [c for c in (getattr(obj, "exclude_cols", None) or ()) if c in binned]
    if not excluded:
        return
    in_model = set(_model_variables(obj) or ())
    used = [c for c in excluded if c in in_model]
    others = [c for c in excluded if c not in in_model]
    named = ([f"{_shown(used)}: variable(s) of the model fitted in this work space (step 8)"] if used else []) + \
        ([f"{_shown(others)}: variable(s) of the optimal bins (step 5)"] if others else [])
    raise ValueError(f"{_setting('exclude_cols')} lists {'; '.join(named)}, which dat_update keeps and maps every "
                     f"data set's WOE table with. To make the card without them, run again from step 1, "
                     f"start(start_step=1), which bins and fits the model anew from the other variables; to keep "
                     f"the card, take them out of exclude_cols")


# Data use -> the setting holding its directory, in the order step 1 loads them.
DATA_DIRECTORIES = {"modelData": "model_data_file_path", "perfData": "performance_data_file_path",
                    "psiData": "psi_data_file_path", "ootData": "oot_data_file_path",
                    "rejData": "reject_data_file_path"}


def check_directories(obj) -> None:
    """Every data directory step 1 will read exists: refused before any data set is loaded."""
    for use, path in obj.use_data_file_path.items():
        setting = _setting(DATA_DIRECTORIES[use])
        if path is None:
            raise ValueError(f"{setting} is not set: step 1 loads the model data from that directory")
        if not os.path.exists(path):
            raise FileNotFoundError(f"{setting}: data directory {os.fspath(path)!r} does not exist")
        if not os.path.isdir(path):
            raise NotADirectoryError(f"{setting}: {os.fspath(path)!r} is not a directory")


def check_reject(obj, with_directory: bool = True) -> None:
    """Reject inference needs its rejected applicants: refused before any step runs.

    Without `with_directory` the data sets were handed over, not loaded.
    """
    if getattr(obj, "reject_train_data_name", None) is None:
        raise ValueError("reject inference (step 11) needs the setting reject_train_data_name in section "
                         "[REJECT INFER INST]: the name of the rejected applicants' data set")
    if with_directory and getattr(obj, "reject_data_file_path", None) is None:
        raise ValueError("reject inference (step 11) needs the setting reject_data_file_path in section "
                         "[DATA INST]: the directory of the rejected applicants' data")


# ---------------------------------------------------------------------------
# Reading the sections.
# ---------------------------------------------------------------------------

# A blank before "#" or ";" is where an inline comment would start; the parser
# keeps it in the value, so it would reach a name or a path unnoticed.
_INLINE_COMMENT = re.compile(r"\s[#;]")


def _value(parser, section: str, option: str, where: str) -> str:
    try:
        return parser.get(section, option)
    except configparser.InterpolationError as err:
        raise ValueError(f"{where}, option {option!r}: {err.message.splitlines()[0]}; a value refers to another "
                         f"as ${{option}} or ${{section:option}}, and $$ writes a dollar sign") from None


def _read_section(obj, parser, section: str) -> None:
    table = {name.lower(): (name, kind, default) for name, kind, default in OPTIONS[section]}
    given = {}
    if parser is not None:
        # Settings under [DEFAULT] count also where their own section is left out.
        source = section if parser.has_section(section) else parser.default_section
        options = parser.options(section) if source == section else [o for o in parser.defaults() if o in table]
        for option in options:
            if option not in table and option in parser.defaults():
                continue  # [DEFAULT] values serve interpolation in every section
            where = f"instruction file, section [{source}]"
            if option not in table:
                home = [s for s, options in OPTIONS.items() if option in (n.lower() for n, _, _ in options)]
                if home:
                    raise ValueError(f"{where}: option {option!r} belongs in section [{home[0]}]; move it there")
                raise ValueError(f"{where}: unknown option {option!r}; known options are "
                                 f"{sorted(n for n, _, _ in OPTIONS[section])}")
            name, kind, _ = table[option]
            if _INLINE_COMMENT.search(parser.get(source, option, raw=True)):
                raise ValueError(f"{where}, option {option!r}: the value holds ' #' or ' ;', which would be part "
                                 f"of it; comments go on lines of their own")
            raw = _value(parser, source, option, where)
            try:
                value = parse_value(raw, kind)
            except ValueError as err:
                raise ValueError(f"{where}, option {option!r}: {err}") from None
            why = problem(name, value, kind)
            if why is not None:
                raise ValueError(f"{where}, option {option!r}: {why}")
            given[name] = value
    for name, _, default in OPTIONS[section]:
        setattr(obj, name, given[name] if name in given else copy.deepcopy(default))


_REFERENCE = re.compile(r"\$\{(?:([^}:]*):)?([^}:]*)\}")
_HOME_OF = {name.lower(): section for name, section in _SECTION_OF.items()}


def _references(parser):
    """(sections, options) that some ${...} of the file refers to; options lower-cased as the parser keeps them."""
    values = list(parser.defaults().values())
    for section in parser.sections():
        values += [v for _, v in parser.items(section, raw=True)]
    sections, options = set(), set()
    for value in values:
        for section, option in _REFERENCE.findall(value or ""):
            if section:
                sections.add(section)
            options.add(parser.optionxform(option))
    return sections, options


def _meant_section(name: str, own: list) -> str | None:
    """The known section a user's section was meant to be, or None.

    Its name a known one written otherwise (case, blanks, a missing " INST"),
    or its settings those of one section, or, with settings of several, its
    name close to one. A section none of whose options is a setting is the
    user's own ([PROJECT INFO] with an author), however close its name.
    """
    plain = " ".join(name.replace("_", " ").upper().split())
    for known in (plain, plain + " INST"):
        if known in OPTIONS:
            return known
    homes = {_HOME_OF[option] for option in own if option in _HOME_OF}
    if len(homes) == 1:
        return homes.pop()
    close = difflib.get_close_matches(plain, OPTIONS, n=1, cutoff=0.8) if homes else []
    return close[0] if close else None


def _check_sections(parser) -> None:
    """Sections and [DEFAULT] options the readers would pass over without a word.

    A section of the user's own stays allowed where ${...} refers to it (a
    [PATHS] section behind ``${PATHS:root}``), and so does a [DEFAULT] value
    that ${...} refers to.
    """
    sections, options = _references(parser)
    defaults = parser.defaults()
    for section in parser.sections():
        if section in OPTIONS or section in sections:
            continue
        known = _meant_section(section, [o for o in parser.options(section) if o not in defaults])
        if known is not None:
            raise ValueError(f"instruction file: section [{section}] is not a section of the readers; "
                             f"did you mean [{known}]? (section names are matched exactly)")
    for option in defaults:
        if option not in _HOME_OF and option not in options:
            close = difflib.get_close_matches(option, _HOME_OF, n=1, cutoff=0.75)
            hint = f"did you mean {close[0]!r} (section [{_HOME_OF[close[0]]}])? " if close else ""
            raise ValueError(f"instruction file, section [{parser.default_section}]: unknown option {option!r}; "
                             f"{hint}An option under [{parser.default_section}] is a setting, or a value that "
                             f"${{...}} refers to")


def project_inst(obj, parser) -> None:
    """[PROJECT INST]: work space, core count, model name, variable descriptions.

    Being the first reader, it also refuses what no reader would read:
    sections that look like a known one misspelt or shortened, and unknown
    [DEFAULT] options, whose settings would silently stay at their defaults.
    """
    if parser is not None:
        _check_sections(parser)
    _read_section(obj, parser, "PROJECT INST")


def data_inst(obj, parser) -> None:
    """[DATA INST]: data directories, training set, target, weights and excluded columns."""
    _read_section(obj, parser, "DATA INST")


def cate_data_inst(obj, parser) -> None:
    """[CATE DATA INST]: ordered and unordered categorical variables, unseen categories."""
    _read_section(obj, parser, "CATE DATA INST")
    _overlapping_categories(obj)


def bins_inst(obj, parser) -> None:
    """[BINS INST]: frequency and optimal binning, special values, monotonicity."""
    _read_section(obj, parser, "BINS INST")


def filter_inst(obj, parser) -> None:
    """[FILTER INST]: pre-filters, filters and the user's forced keeps and deletions."""
    _read_section(obj, parser, "FILTER INST")


def model_inst(obj, parser) -> None:
    """[MODEL INST]: the stepwise regression's measure and checks."""
    _read_section(obj, parser, "MODEL INST")


def card_inst(obj, parser) -> None:
    """[CARD INST]: the scaling of the points."""
    _read_section(obj, parser, "CARD INST")


def report_inst(obj, parser) -> None:
    """[REPORT INST]: the score intervals of the performance tables."""
    _read_section(obj, parser, "REPORT INST")


def modify_inst(obj, parser) -> None:
    """[MODIFY BINS INST]: the variables to re-bin and how."""
    _read_section(obj, parser, "MODIFY BINS INST")


def reject_infer_inst(obj, parser) -> None:
    """[REJECT INFER INST]: the settings of reject inference."""
    _read_section(obj, parser, "REJECT INFER INST")
