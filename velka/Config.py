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
"""

from __future__ import annotations

import ast
import copy
from numbers import Integral, Real

__all__ = [
    "OPTIONS",
    "parse_value",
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
    "int": (Integral,),
    "number": (Real,),
    "bool": (bool,),
    "dict": (dict,),
    "list": (list, tuple),
    "texts": (list, tuple, str),  # a list of words, or one text holding them
    "any": (object,),
}

# section -> ((attribute, kind, default), ...). Option names are matched without
# regard to case, as configparser lower-cases them; attributes keep their case.
OPTIONS = {
    "PROJECT INST": (
        ("work_space", "text", "./work"),
        ("no_cores", "int?", 1),
        ("model_name", "text", "scorecard"),
        ("var_describe_file_path", "text?", None),
    ),
    "DATA INST": (
        ("model_data_file_path", "text?", None),
        ("performance_data_file_path", "text?", None),
        ("psi_data_file_path", "text?", None),
        ("oot_data_file_path", "text?", None),
        ("reject_data_file_path", "text?", None),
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
    try:
        value = ast.literal_eval(stripped)
    except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError) as err:
        if kind.rstrip("?") in ("text", "texts", "any") and stripped and stripped[0] not in "[{(\"'":
            return stripped
        raise ValueError(f"{stripped!r} is not a literal value ({type(err).__name__})") from None
    # A name such as a data set's "2024" is text where text is asked for.
    if kind.rstrip("?") == "text" and isinstance(value, Real) and not isinstance(value, bool):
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
    words = {"text": "a text", "int": "a whole number", "number": "a number", "bool": "True or False",
             "dict": "a dictionary", "list": "a list", "texts": "a list of texts or one text", "any": "a value"}
    return words[base] + (" or None" if kind.endswith("?") else "")


def _read_section(obj, parser, section: str) -> None:
    table = {name.lower(): (name, kind, default) for name, kind, default in OPTIONS[section]}
    given = {}
    if parser is not None and parser.has_section(section):
        for option in parser.options(section):
            if option not in table and option in parser.defaults():
                continue  # [DEFAULT] values serve interpolation in every section
            if option not in table:
                raise ValueError(f"instruction file, section [{section}]: unknown option {option!r}; "
                                 f"known options are {sorted(n for n, _, _ in OPTIONS[section])}")
            name, kind, _ = table[option]
            raw = parser.get(section, option)
            try:
                value = parse_value(raw, kind)
            except ValueError as err:
                raise ValueError(f"instruction file, section [{section}], option {option!r}: {err}") from None
            if not _check_kind(value, kind):
                raise ValueError(f"instruction file, section [{section}], option {option!r}: expected "
                                 f"{_describe(kind)}, got {type(value).__name__} {value!r}")
            given[name] = value
    for name, _, default in OPTIONS[section]:
        setattr(obj, name, given[name] if name in given else copy.deepcopy(default))


def project_inst(obj, parser) -> None:
    """[PROJECT INST]: work space, core count, model name, variable descriptions.

    Being the first reader, it also refuses sections no reader knows: a
    misspelt section would otherwise leave all its settings at their defaults.
    """
    if parser is not None:
        unknown = [s for s in parser.sections() if s not in OPTIONS]
        if unknown:
            raise ValueError(f"instruction file: unknown section(s) {unknown}; known sections are {list(OPTIONS)}")
    _read_section(obj, parser, "PROJECT INST")


def data_inst(obj, parser) -> None:
    """[DATA INST]: data directories, training set, target, weights and excluded columns."""
    _read_section(obj, parser, "DATA INST")


def cate_data_inst(obj, parser) -> None:
    """[CATE DATA INST]: ordered and unordered categorical variables, unseen categories."""
    _read_section(obj, parser, "CATE DATA INST")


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
    from velka.Report import SCORE_CUTS  # the performance writer owns the meaning of the cut

    if obj.score_interval_cut_by not in SCORE_CUTS:
        raise ValueError(f"instruction file, section [REPORT INST], option 'score_interval_cut_by': expected one "
                         f"of {', '.join(map(repr, SCORE_CUTS))}, got {obj.score_interval_cut_by!r}")
    for name in ("score_interval_cnt", "fine_score_interval_cnt"):
        value = getattr(obj, name)
        if value is not None and value < 1:
            raise ValueError(f"instruction file, section [REPORT INST], option {name!r}: expected a whole number "
                             f"of at least 1, got {value!r}")


def modify_inst(obj, parser) -> None:
    """[MODIFY BINS INST]: the variables to re-bin and how."""
    _read_section(obj, parser, "MODIFY BINS INST")


def reject_infer_inst(obj, parser) -> None:
    """[REJECT INFER INST]: the settings of reject inference."""
    _read_section(obj, parser, "REJECT INFER INST")
