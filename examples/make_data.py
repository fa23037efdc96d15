"""Credit-like sample data for the velka example project.

Every applicant gets a handful of bureau and application variables; the 0/1 target is drawn from a
logistic model of those variables, so binning has real signal to find: income, months on book and
education lower the risk, utilisation, debt-to-income, delinquencies and inquiries raise it, age is
U-shaped (young and old applicants are riskier), credit limit carries none. Special values
(-999, -998, -997) and missing values have their own risk, as they do in real bureau data.

    python examples/make_data.py [OUT_DIR]      # default: examples/data beside this script

The output is the same, byte for byte, on every run.
"""

from __future__ import annotations

import argparse
import os
import sys
from pathlib import Path

import numpy as np
import pandas as pd

SEED = 20260317

EDUCATION = ["primary", "secondary", "vocational", "bachelor", "master", "doctorate"]
REGIONS = ["north", "south", "east", "west", "central", "overseas"]
HOUSING = ["own", "mortgage", "rent", "family"]

# Chosen so that the accepted population has an event rate of about 15%.
INTERCEPT = -2.85

# The accepted population; the out-of-time and reject populations override some of these.
BASE = {
    "income_scale": 1.0,
    "age_mean": 42.0,
    "util_shift": 0.0,
    "delinq_rate": 0.25,
    "inquiry_rate": 1.0,
    "mob_scale": 1.0,
    "dti_scale": 1.0,
    "region_p": [0.24, 0.22, 0.18, 0.17, 0.186, 0.004],
    "housing_p": [0.30, 0.33, 0.27, 0.10],
    "education_p": [0.08, 0.30, 0.20, 0.27, 0.12, 0.03],
}
OOT = {
    "income_scale": 0.95,
    "util_shift": 0.04,
    "inquiry_rate": 1.15,
    "region_p": [0.22, 0.25, 0.18, 0.16, 0.184, 0.006],
}
REJECT = {
    "income_scale": 0.8,
    "age_mean": 36.0,
    "util_shift": 0.12,
    "delinq_rate": 0.55,
    "inquiry_rate": 1.8,
    "mob_scale": 0.6,
    "dti_scale": 1.3,
    "housing_p": [0.18, 0.24, 0.40, 0.18],
    "education_p": [0.14, 0.36, 0.22, 0.20, 0.07, 0.01],
}

# (directory, file, rows, population, first id, has outcome)
FILES = [
    ("model", "train.csv", 20_000, BASE, 100_001, True),
    ("model", "test.csv", 8_000, BASE, 200_001, True),
    ("perf", "perf.csv", 10_000, BASE, 300_001, True),
    ("oot", "oot_2026q3.csv", 10_000, {**BASE, **OOT}, 400_001, True),
    ("reject", "reject.csv", 6_000, {**BASE, **REJECT}, 500_001, False),
]


def _mask(rng: np.random.Generator, n: int, p: float) -> np.ndarray:
    return rng.random(n) < p


def applicants(rng: np.random.Generator, n: int, pop: dict, first_id: int, outcome: bool) -> pd.DataFrame:
    """One data set of n applicants drawn from population `pop`."""
    income = np.round(3500.0 * pop["income_scale"] * rng.lognormal(0.0, 0.6, n), 2)
    age = np.clip(np.round(rng.normal(pop["age_mean"], 12.0, n)), 18, 80).astype(np.int64)
    util = np.clip(rng.beta(2.0, 3.5, n) + pop["util_shift"], 0.0, 1.2)
    delinq = rng.poisson(pop["delinq_rate"], n)
    inquiries = rng.poisson(pop["inquiry_rate"], n)
    mob = np.minimum(np.round(rng.gamma(2.0, 30.0 * pop["mob_scale"], n)), 360).astype(np.int64)
    dti = np.round(rng.gamma(3.0, 0.1 * pop["dti_scale"], n), 6)
    credit_limit = np.round(income * rng.uniform(0.5, 3.0, n), -2)
    education = rng.choice(len(EDUCATION), n, p=pop["education_p"])
    region = rng.choice(len(REGIONS), n, p=pop["region_p"])
    housing = rng.choice(len(HOUSING), n, p=pop["housing_p"])

    logit = (
        INTERCEPT
        - 0.9 * np.log(income / 3500.0)
        + 0.0022 * (age - 45.0) ** 2
        + 1.8 * (util - 0.35)
        + 0.8 * np.minimum(delinq, 4)
        + 0.3 * np.minimum(inquiries, 6)
        - 0.008 * (mob - 60.0)
        + 1.2 * (dti - 0.3)
        - 0.18 * (education - 2)
        + np.array([0.0, 0.1, -0.05, 0.05, -0.1, 0.8])[region]
        + np.array([-0.3, -0.2, 0.35, 0.1])[housing]
    )

    # Special and missing values replace the real value and carry a risk of their own.
    income_none = _mask(rng, n, 0.03)      # -999: income not provided
    income_nan = _mask(rng, n, 0.02) & ~income_none
    no_revolving = _mask(rng, n, 0.06)     # -997: no revolving account
    no_bureau = _mask(rng, n, 0.04)        # delinquencies unknown
    mob_unknown = _mask(rng, n, 0.02)      # -998: migrated account
    dti_unverified = _mask(rng, n, 0.03)   # -998: income not verified
    dti_no_debt = _mask(rng, n, 0.02) & ~dti_unverified  # -997: no debt
    dti_nan = _mask(rng, n, 0.01) & ~dti_unverified & ~dti_no_debt
    limit_nan = _mask(rng, n, 0.05)
    education_nan = _mask(rng, n, 0.015)
    logit = (
        logit
        + 0.5 * income_none + 0.3 * income_nan
        - 0.3 * no_revolving
        + 0.4 * no_bureau
        + 0.4 * dti_unverified - 0.4 * dti_no_debt
    )

    income = np.where(income_none, -999.0, np.where(income_nan, np.nan, income))
    util = np.where(no_revolving, -997.0, util)
    mob = np.where(mob_unknown, -998, mob)
    dti = np.where(dti_unverified, -998.0, np.where(dti_no_debt, -997.0, np.where(dti_nan, np.nan, dti)))
    credit_limit = np.where(limit_nan, np.nan, credit_limit)

    p_event = 1.0 / (1.0 + np.exp(-logit))
    drawn = (rng.random(n) < p_event).astype(np.int64)
    weight = rng.choice([1.0, 2.0, 0.5], n, p=[0.85, 0.10, 0.05])
    target = pd.Series(drawn, dtype="Int64")

    table = pd.DataFrame({
        "app_id": np.arange(first_id, first_id + n),
        "target": target,
        "weight": weight,
        "income": income,
        "age": age,
        "util_ratio": util,
        "delinq_12m": pd.Series(delinq, dtype="Int64").mask(no_bureau),
        "inquiries_6m": inquiries,
        "months_on_book": mob,
        "debt_to_income": dti,
        "credit_limit": credit_limit,
        "education": pd.Series(np.array(EDUCATION, dtype=object)[education]).where(~education_nan, None),
        "region": np.array(REGIONS, dtype=object)[region],
        "housing": np.array(HOUSING, dtype=object)[housing],
    })
    # Rejected applicants were never booked: their file has no target column at all.
    return table if outcome else table.drop(columns="target")


def write_csv(df: pd.DataFrame, path: Path) -> None:
    # A temporary name then a rename, so an interrupted run never leaves half a file behind.
    tmp = path.with_name(path.name + ".tmp")
    df.to_csv(tmp, index=False, lineterminator="\n")
    os.replace(tmp, path)


def generate(out_dir: str | os.PathLike) -> list[Path]:
    """Write every sample data set under out_dir; return the paths written."""
    out = Path(out_dir)
    written = []
    for k, (use, name, n, pop, first_id, outcome) in enumerate(FILES):
        # One generator per file: a file's content does not depend on the others.
        rng = np.random.default_rng([SEED, k])
        df = applicants(rng, n, pop, first_id, outcome)
        (out / use).mkdir(parents=True, exist_ok=True)
        path = out / use / name
        write_csv(df, path)
        rate = f"event rate {df['target'].mean():.1%}" if outcome else "no outcome"
        print(f"wrote {path}  ({len(df):,} rows, {rate})")
        written.append(path)
    return written


def main(argv: list[str] | None = None) -> list[Path]:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir", nargs="?", default=Path(__file__).resolve().parent / "data",
                        help="output directory (default: examples/data beside this script)")
    args = parser.parse_args(argv)
    return generate(args.out_dir)


if __name__ == "__main__":
    main(sys.argv[1:])
