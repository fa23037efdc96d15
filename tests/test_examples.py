import importlib.util
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"

LAYOUT = {
    "model": {"train.csv", "test.csv"},
    "perf": {"perf.csv"},
    "oot": {"oot_2026q3.csv"},
    "reject": {"reject.csv"},
}
COLUMNS = ["app_id", "target", "weight", "income", "age", "util_ratio", "delinq_12m",
           "inquiries_6m", "months_on_book", "debt_to_income", "credit_limit",
           "education", "region", "housing"]


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    spec = importlib.util.spec_from_file_location("make_data", EXAMPLES / "make_data.py")
    make_data = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(make_data)
    first, second = tmp_path_factory.mktemp("first"), tmp_path_factory.mktemp("second")
    make_data.main([str(first)])
    make_data.main([str(second)])
    return first, second


def test_layout_and_same_bytes_on_every_run(runs):
    first, second = runs
    assert {d.name: {f.name for f in d.iterdir()} for d in first.iterdir()} == LAYOUT
    for use, names in LAYOUT.items():
        for name in names:
            assert (first / use / name).read_bytes() == (second / use / name).read_bytes(), name


def test_content(runs):
    sets = {name: pd.read_csv(runs[0] / use / name) for use, names in LAYOUT.items() for name in names}
    for name, df in sets.items():
        expected = [c for c in COLUMNS if c != "target"] if name == "reject.csv" else COLUMNS
        assert list(df.columns) == expected, name
        assert set(df["weight"]) == {0.5, 1.0, 2.0}, name
    assert pd.concat([df["app_id"] for df in sets.values()]).is_unique

    sets.pop("reject.csv")  # rejected applicants have no outcome, so no target column
    for name, df in sets.items():
        assert set(df["target"]) == {0, 1}, name
        assert 0.10 <= df["target"].mean() <= 0.20, name

    train = sets["train.csv"]
    for column, specials in [("income", {-999}), ("util_ratio", {-997}),
                             ("months_on_book", {-998}), ("debt_to_income", {-998, -997})]:
        assert specials <= set(train[column]), column
    for column in ["income", "delinq_12m", "debt_to_income", "credit_limit", "education"]:
        assert train[column].isna().any(), column
    assert set(train["education"].dropna()) == {"primary", "secondary", "vocational",
                                                "bachelor", "master", "doctorate"}
    assert set(train["housing"]) == {"own", "mortgage", "rent", "family"}
    assert 0 < (train["region"] == "overseas").mean() < 0.01

    # The target must carry the designed signal: income lowers the risk, age is U-shaped.
    def rate_by_quintile(column):
        x = train[column]
        ordinary = x.notna() & (x > -990)
        return train["target"][ordinary].groupby(pd.qcut(x[ordinary], 5), observed=True).mean().to_numpy()

    assert np.all(np.diff(rate_by_quintile("income")) < 0)
    age = rate_by_quintile("age")
    assert age[0] > age[2] < age[4]


def test_the_instruction_file_reads_whole(tmp_path, capsys):
    import configparser

    from velka.Config import OPTIONS
    from velka.Tessary import CardFlow

    parser = configparser.ConfigParser()
    parser.read(EXAMPLES / "card.ini", encoding="utf-8")
    assert parser.sections() == list(OPTIONS)
    flow = CardFlow(str(EXAMPLES / "card.ini"), work_space=str(tmp_path / "ws"))
    assert flow.y == "target" and flow.sample_weight_col == "weight" and flow.exclude_cols == ["app_id"]
    assert flow.spec_value["debt_to_income"] == ["{-998}", "{-997}"] and flow.mono_suggest is True
    assert set(flow.fore_filters) == {"small_iv", "big_homogeneity", "big_miss"}
    assert list(flow.use_data_file_path) == ["modelData", "perfData", "ootData", "rejData"]


def test_the_readme_guide_runs_on_other_data(tmp_path, monkeypatch, capsys):
    """The quick start followed as written, on data that is not the example's: no performance
    directory, no income column, 1,000 rows a data set. The lines the guide marks as the
    example's own are deleted, as it says to."""
    import re
    import textwrap

    readme = (EXAMPLES.parent / "README.md").read_text(encoding="utf-8")
    spec = importlib.util.spec_from_file_location("make_data", EXAMPLES / "make_data.py")
    make_data = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(make_data)
    make_data.main([str(tmp_path / "data")])
    for directory in (tmp_path / "data" / "perf",):
        for f in directory.iterdir():
            f.unlink()
        directory.rmdir()
    for f in (tmp_path / "data").rglob("*.csv"):
        df = pd.read_csv(f).drop(columns=["income"])
        df.sample(n=min(1000, len(df)), random_state=1).to_csv(f, index=False)

    ini = re.search(r"```ini\n(\[PROJECT INST\].*?)```", readme, re.S).group(1)
    kept = []
    for line in ini.splitlines():
        if line.startswith(("performance_data_file_path", "spec_value")):
            assert kept[-1].startswith("# example"), line  # the guide marks the line as the example's
            kept.pop()
            continue
        kept.append(line)
    (tmp_path / "card.ini").write_text("\n".join(kept) + "\n", encoding="utf-8")
    run = re.search(r"```python\n(\s*import numpy as np\n\s*from velka.Tessary import CardFlow.*?)```",
                    readme, re.S).group(1)
    monkeypatch.chdir(tmp_path)
    scope = {}
    exec(compile(textwrap.dedent(run), "run.py", "exec"), scope)
    flow = scope["flow"]
    assert len(flow.clf.in_vars) >= 3 and len(flow.dorvin.clf.in_vars) >= 3
    assert (tmp_path / "work" / "scorecard_Report.xlsx").is_file()
    assert (tmp_path / "work" / "Rej_scorecard_Report.xlsx").is_file()
