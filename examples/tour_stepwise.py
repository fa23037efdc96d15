"""The stepwise logistic regression on the WOE values of the sample training set.

    python examples/tour_stepwise.py [data_dir]

Optimal bins on train, WOE values of train and test, then LogisticReg chooses
the variables on train and measures every candidate on test.
"""

from __future__ import annotations

import contextlib
import io
import sys
import time
from pathlib import Path

import pandas as pd

from velka import Tool
from velka.Bins import OptBin, get_bins_stats, trans_woe_value
from velka.Index import KS
from velka.Lumivar import LogisticReg

SPECIAL = {"income": ["{-999}"], "util_ratio": ["{-997}"], "months_on_book": ["{-998}"],
           "debt_to_income": ["{-998}", "{-997}"]}
NUMERIC = ["income", "age", "util_ratio", "delinq_12m", "inquiries_6m", "months_on_book", "debt_to_income",
           "credit_limit"]
CATEGORIES = {"education": ("primary", "secondary", "vocational", "bachelor", "master", "doctorate")}
COLUMNS = NUMERIC + ["education", "region", "housing"]


def woe_tables(train: pd.DataFrame, test: pd.DataFrame):
    bins = OptBin(train[COLUMNS], train["target"], weight_dats=train["weight"], default_distr_min=0.05,
                  spec_value=SPECIAL, default_spec_distr_min=0.03, default_spec_comb_policy="A",
                  order_cate_vars=CATEGORIES, unorder_cate_vars={"region": None, "housing": None})
    stats = get_bins_stats(train[COLUMNS], train["target"], bins, train["weight"].copy())
    return (trans_woe_value(train[COLUMNS], stats, sync_bins=False),
            trans_woe_value(test[COLUMNS], stats, sync_bins=False))


def main(data_dir) -> LogisticReg:
    model_sets = Tool.load_all_files(str(Path(data_dir) / "model"))
    train, test = model_sets["train"], model_sets["test"]
    woe_train, woe_test = woe_tables(train, test)

    started = time.perf_counter()
    rounds = io.StringIO()
    with contextlib.redirect_stdout(rounds):
        clf = LogisticReg(fea_cnt=8).fit(woe_train, train["target"], sample_weight=train["weight"],
                                         X_val=woe_test, y_val=test["target"], sample_weight_val=test["weight"])
    elapsed = time.perf_counter() - started
    print(f"Stepwise logistic regression on {woe_train.shape[1]} WOE variables of train "
          f"({len(woe_train):,} rows), measured on test, in {elapsed:.2f} s:")
    print("  " + rounds.getvalue().rstrip().replace("\n", "\n  "))
    print(f"Chosen variables: {clf.in_vars}")
    coef = clf.coef[["Coef.", "Std.Err.", "Wald P-Values", "Standardized Coefficients"]]
    print(coef.to_string(float_format=lambda v: f"{v:.4f}").replace("\n", "\n  ").join(["  ", ""]))
    score = pd.Series(clf.predict_proba(woe_test)[:, 1], index=woe_test.index)
    print(f"KS on test: {KS(test['target'], score, test['weight']):.4f}")
    print("Why the others stayed out:")
    for var, reasons in clf.del_reasons.items():
        print(f"  {var:<16} {reasons[0]}")
        for reason in reasons[1:]:
            print(f"  {'':<16} {reason}")
    print()
    return clf


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent / "data")
