import pytest

from velka.Glosso import glosso

# key -> number of values its text is formatted with
MESSAGE_VALUES = {
    "1039": 0,
    "1040": 0,
    "1041": 0,
    "1043": 1,
    "1044": 1,
    "1045": 1,
    "1047": 1,
    "1048": 1,
    "1049": 1,
    "1118": 3,
    "1153": 3,
    "1155": 2,
    "Unorder cate": 0,
    "2046": 0,
    # Tessary: construction, step driver, steps 1 to 6
    **{key: 0 for key in ("0002", "0130", "0131", "0141", "0142", "0137", "1010", "2015", "2016", "2017", "2018")},
    **{key: 1 for key in ("0001", "0136", "0003", "0008", "0036", "0011", "0012", "0019", "0121", "0122", "0123",
                          "0124", "0125", "0126", "1003", "1006", "1007", "1009", "1020")},
    "0190": 2,
    "1004": 2,
    # Tessary: re-binning and data update
    **{key: 0 for key in ("0033", "0034", "0035", "0037")},
    # stepwise regression (Lumivar)
    "0082": 0, "0108": 0, "0081": 0, "0154": 0, "0140": 0, "0155": 0, "0113": 0,
    "0080": 1, "1083": 1, "1111": 1, "1112": 1,
    "1178": 2,
    "0088": 2, "0094": 2, "0100": 2, "0101": 2, "0107": 2, "0078": 2, "0079": 2, "0110": 2, "1074": 2, "1075": 2,
    "0076": 3, "0077": 3, "1179": 3, "1180": 3,
    # reject inference (Ombrel) and the workflow's step 11
    "0164": 1, "0165": 1, "0167": 2, "0168": 2,
    # the model steps of the workflow and of reject inference
    "1181": 2, "1182": 1,
    # the filter steps' counts, and what they say when they leave nothing
    "0044": 6, "1013": 1, "1036": 5, "1037": 2, "1038": 1, "0045": 4, "0046": 2, "1042": 2, "1046": 5, "1050": 1,
}

HEADERS = ["Bins", "Quantity", "Event", "Unevent", "Distribution", "Event rate", "Is spec", "Label", "sLabel",
           "Bin_iv"]
# one stepwise record carries all of these
STEP_HEADERS = ["Round", "0089", "0091", "0099", "0102", "Description of the round"]


@pytest.mark.parametrize("key, count", MESSAGE_VALUES.items())
def test_message_takes_exactly_its_values(key, count):
    text = glosso[key]
    values = tuple(f"<v{i}>" for i in range(count))
    if count == 0:
        assert text % () == text  # usable unformatted: no stray placeholder
        return
    filled = text % (values[0] if count == 1 else values)
    assert all(v in filled for v in values)
    for wrong in (count - 1, count + 1):
        with pytest.raises(TypeError):
            text % tuple(f"<v{i}>" for i in range(wrong))


@pytest.mark.parametrize("keys", [HEADERS, STEP_HEADERS])
def test_headers_are_distinct_texts(keys):
    # one table carries all of them as column names
    texts = [glosso[k] for k in keys]
    assert all(isinstance(t, str) and t for t in texts)
    assert len(set(texts)) == len(texts)


@pytest.mark.parametrize("key", ["Unorder cate", "2046"])
def test_no_trend_texts_do_not_read_as_a_mode_code(key):
    # the bin search takes a leading "L" or "U" as a linear or U-shape constraint
    assert glosso[key][:1] not in ("U", "L")


SHARED_STOPS = [("0084", "0085"), ("0086", "0087"), ("0092", "0093"), ("0097", "0098"), ("0103", "0104"),
                ("0105", "0106"), ("0111", "0112")]


@pytest.mark.parametrize("printed, recorded", SHARED_STOPS)
def test_stop_texts_serve_both_stepwise_engines(printed, recorded):
    import pickle

    # One engine fills the round number alone and stores the description as it is ...
    assert "%" not in glosso[printed] % 3 and "3" in glosso[printed] % 3
    assert "%" not in str(glosso[recorded])
    # ... the other adds the number of model variables to both.
    both = glosso[printed] % (3, 7)
    assert "3" in both and "7" in both and "%" not in both
    assert "7" in glosso[recorded] % 7 and "%" not in glosso[recorded] % 7
    assert pickle.loads(pickle.dumps(glosso[recorded])) % 7 == glosso[recorded] % 7


# headers that stand side by side in one table of the report writers
REPORT_TABLES = [
    ["Data use", "Data set", "Rows", "Unevent", "Event", "Event rate", "Weight", "Weighted unevent",
     "Weighted event", "Weighted event rate"],
    ["Vars", "Description", "Kept", "Reason filtered", "Reason kept"],
    ["Vars", "Description", "Standardized coefficient", "SN", "Bins", "Points", "Quantity", "Distribution",
     "Unevent", "Event", "Event rate"],
    ["Band", "Rows", "Quantity", "Distribution", "Unevent", "Event", "Event rate", "Cum distribution",
     "Cum unevent share", "Cum event share", "KS", "Lift", "Cum lift"],
]


@pytest.mark.parametrize("keys", REPORT_TABLES)
def test_report_table_headers_are_distinct(keys):
    texts = [glosso[k] for k in keys]
    assert len(set(texts)) == len(texts) and "woe" not in texts and "IV" not in texts


def test_report_sheet_titles_are_valid_sheet_names():
    for key in ("Target statistics", "Variable selection", "Filter details", "Card", "Performance",
                "Fine performance"):
        assert len(glosso[key]) <= 31 and not set(glosso[key]) & set("[]:*?/\\")
    assert glosso["By group"] % "month" != glosso["By group"]
