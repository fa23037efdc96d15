"""A whole scorecard project on a generated portfolio: CardFlow steps 1-11 against a peer pipeline.

The portfolio (seeded, the same on every run): ROWS applicants x VARS
variables of mixed kinds, one kind in turn per variable: skewed floats,
whole-number counts with many ties, ratios with a special value, many-valued
floats, months with a special value, text categoricals (one variable in
seven, about 14%) and heavy-tailed floats with special values; every kind but
the counts has missing values. Six hidden factors drive both the variables and
the logistic target, so every variable is weakly informative and correlates
with its neighbours, as bureau variables do. Of ROWS applicants the last 20%
in time are out of time (drawn with a drift), a random 20% are held out as
test, the rest train; a reject set of a riskier population (a fifth of ROWS,
no outcome) feeds the reject inference.

velka: CardFlow from an instruction file written here, steps 1-10 with
no_cores = the pool size, then step 11 (reject inference, only_base_feas as in
the example project). Candidates are judged by AUC on the training set, so the
test set stays held out.

Peer (when the [bench] extra installed it): optbinning BinningProcess with the
same binning limits (20 pre-bins, bins of at least 5%, at most 8, the special
codes and categoricals, IV at least 0.02) on a process pool of the same size,
then mlxtend's floating forward selection (scikit-learn LogisticRegression,
training AUC, the same cap of FEA_CNT variables, the same pool size) on the
WOE values, then optbinning's Scorecard on the chosen variables.

Each pipeline runs once, in a fresh process of its own, one after the other;
this process samples the PSS of that process and all its workers every 0.1 s,
so the peaks are summed over the process tree (and are lower bounds). AUC is of
the scores on the held-out test set and on the out-of-time set.

    python bench/bench_project.py                        # 200,000 rows x 100 variables
    python bench/bench_project.py --full                 # 1,000,000 rows x 200 variables
    python bench/bench_project.py --rows 20000 --vars 20 # a quick check that it runs
    python bench/bench_project.py --cores 4 --keep DIR   # pool size; keep the data and work space in DIR
    python bench/bench_project.py --model-step           # the model step alone: default against plain path

--model-step runs steps 1-7 once, then LogisticReg.fit on the training WOE
table with the settings step 8 passes (measure AUC on the training rows, as
the instruction file says): the default path on the whole table, then the
default path against the plain path (`_fast = False`: one statsmodels fit per
candidate through the table methods) on its first --plain-rows rows (20,000
by default; the plain path takes about a quarter of an hour on the whole
table), alternately, each --repeats times, the same in_vars asserted. The
peak PSS of this process is sampled over each run; the round fitter's
threads are in it.

Figures of 2026-12-17 at the default size, measured once on a shared machine
under load (8 cores, load average 14 to 28), no_cores = 8, seconds per step:
load 7.5, freq bins 32.0, pre-filter 1.3, monotonicity 22.7, optimal bins
21.5, WOE 6.5, filter 4.1, model 604.5, card 0.0, report 9.6; steps 1-10
709.7 s, the model step 85% of it. Step 11 was stopped after about 8
minutes, past its first round, and the peer pipeline was not run; at 20,000
rows x 21 variables
(same machine) step 11 took 190 s in 8 rounds and the peer 234 s against
18.5 s for steps 1-10 (mlxtend's selection 198 s of it).

With the stepwise candidates fitted and scored natively on threads (same
machine, 8 cores, load average 23 to 34 while it ran, default size,
no_cores = 8), seconds per step: load 2.6, freq bins 8.4, pre-filter 0.2,
monotonicity 8.0, optimal bins 6.0, WOE 2.2, filter 0.8, model 96.4 (79
WOE variables, 20 rounds, 20 chosen), card 0.0, report 7.2; steps 1-10
131.8 s; step 11 ran to its end in 315.9 s (peak PSS 2.8 GiB). The model
step is 6.3 times faster than the 604.5 s above, under heavier load; the two
figures come from different runs.

With candidates of many distinct rows fitted on the rows themselves a block
at a time (same machine, 8 cores, no_cores = 8, default size), seconds per
step: load 4.9, freq bins 19.5, pre-filter 0.6, monotonicity 12.3, optimal
bins 9.8, WOE 3.6, filter 1.8, model 66.2 (79 WOE variables, 20 chosen, the
same 20 as before; peak PSS 1.0 GiB), card 0.0, report 16.2; steps 1-10
135.0 s; step 11 309.3 s (peak PSS 2.5 GiB); load average 12 to 14, the
test suite running beside it. --model-step on the same portfolio (load
average 17 to 21 while the whole table ran, 4.5 at the end): default path on
the 120,000 x 79 WOE table 59.8 s (best of 2), about 10x the 604.5 s above;
on its first 20,000 rows default path 6.0 s, plain path 139.0 s, 23.0x, both
the same 20 variables. The old default path was about 1.5x faster than the
plain path, so against it that is about 15x. Once more with --repeats 1 on
a quiet machine (load average 2): whole table 28.6 s (peak PSS 1.1 GiB);
first 20,000 rows default 5.2 s, plain 133.7 s, 26.0x, the same 20 variables.
The plain path was not run on the whole table (about a quarter of an hour).

Both pipelines at the default size, one run (same machine, 8 cores, load
average 11 while they ran: a build beside them), seconds per step: load 2.3,
freq bins 7.7, pre-filter 0.2, monotonicity 2.5, optimal bins 5.0, WOE 2.3,
filter 0.9, model 27.2 (79 WOE variables, 20 chosen), card 0.0, report 9.8;
steps 1-10 57.9 s (peak PSS 1.1 GiB); step 11 159.7 s (peak PSS 2.5 GiB).
The peer: load 1.5, binning 19.8, WOE 3.5, selection 165.7, scorecard 6.8,
score 0.6; 198.0 s in all (peak PSS 1.9 GiB), 3.4x velka's steps 1-10;
BinningProcess 1.3x velka's steps 2-5, mlxtend's selection 6.1x the model
step. Both chose 20 variables; test AUC 0.7947 (velka) and 0.7940, out of
time 0.7906 and 0.7899.

With the binning's per-variable work cut (same machine, 8 cores, load
average 6.5 while they ran, nothing else running), both pipelines at the
default size, one run, seconds per step: load 1.9, freq bins 6.9, pre-filter
0.3, monotonicity 2.0, optimal bins 4.1, WOE 1.9, filter 0.6, model 18.3
(79 WOE variables, 20 chosen), card 0.0, report 8.1; steps 1-10 44.1 s (peak
PSS 1.1 GiB); step 11 95.9 s (peak PSS 2.5 GiB). The peer: load 0.9, binning
8.4, WOE 1.8, selection 85.4, scorecard 3.5, score 0.3; 100.3 s in all (peak
PSS 1.9 GiB), 2.27x velka's steps 1-10; BinningProcess 0.64x velka's steps
2-5, which also compute the bin statistics of every data set and write
steps 2, 4 and 5's workbooks (BinningProcess writes none): of step 2's 6.9 s,
its workbook took 4.2 s and the statistics 1.3 s, measured apart on the same
portfolio. mlxtend's selection 4.68x the model step. Test AUC 0.7947 and 0.7940, out of time
0.7906 and 0.7899, both 20 variables.

After the bin search and the per-value sums were made faster (load 7.7, other
work on the machine): freq bins 6.6, monotonicity 2.0, optimal bins 3.9;
steps 1-10 43.8 s, step 11 94.4 s; the peer 111.3 s, 2.54x velka's steps 1-10;
BinningProcess 0.76x velka's steps 2-5; same AUC and variables.

--full --model-step --repeats 1 (same machine, 8 cores, load average 6
while it ran, a build beside it): the portfolio of 1,000,000 rows x 200
variables written in 406 s; the default path on the 600,000 x 152 training
WOE table 332.9 s (peak PSS 6.7 GiB, 20 variables chosen); on its first
20,000 rows default 8.7 s, plain 240.8 s, 27.6x, the same 20 variables.
"""

from __future__ import annotations

import argparse
import contextlib
import io
import json
import random
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent))
from benchutil import PSSMonitor, core_count, cores_note, interleaved, mib  # noqa: E402

SEED = 20261217
FEA_CNT = 20
SPECIALS = (-999, -998, -997)
STEPS = ["do_load_datas", "do_freq_bins", "do_fore_filter", "do_mono_suggest", "do_optim_bins", "do_woe",
         "do_filter", "do_model", "do_card", "do_report", "do_reject"]
KINDS = ["skewed", "count", "ratio", "wide", "months", "text", "tail"]
SPECIAL_OF = {"skewed": -999, "ratio": -997, "months": -998, "tail": -999}


# ---------------------------------------------------------------- the portfolio

def kind(j: int) -> str:
    return KINDS[j % len(KINDS)]


def applicants(n: int, p: int, part: int, drift: float = 0.0) -> pd.DataFrame:
    """n applicants; `drift` shifts the hidden factors towards risk (out of time, rejects)."""
    plan = np.random.default_rng([SEED, 0])  # the same variables in every data set
    factor, loading, own = plan.integers(0, 6, p), plan.uniform(0.45, 0.85, p), plan.normal(0.0, 0.06, p)
    rng = np.random.default_rng([SEED, part])
    z = rng.normal(size=(n, 6)) + drift
    logit = -2.2 + z @ np.array([0.8, 0.7, 0.6, 0.55, 0.5, 0.45])
    cols = {}
    for j in range(p):
        noise = rng.normal(size=n)
        raw = loading[j] * z[:, factor[j]] + np.sqrt(1 - loading[j] ** 2) * noise
        logit += own[j] * noise
        special = rng.random(n) < 0.03
        missing = rng.random(n) < 0.02
        k = kind(j)
        if k == "text":  # levels ordered by risk, named so that their order tells nothing
            levels = 4 + j % 9
            level = np.clip(((raw + 2.5) / 5 * levels).astype(int), 0, levels - 1)
            v = np.array([f"c{(i * 7 + j) % levels:02d}" for i in range(levels)], dtype=object)[level]
            v[missing] = None
            cols[f"v{j:03d}"] = v
            continue
        if k == "skewed":
            v = np.round(np.exp(8 + 0.7 * raw), 2)
        elif k == "count":
            v = rng.poisson(np.exp(0.5 + 0.6 * raw)).astype(float)
            missing[:] = False
        elif k == "ratio":
            v = np.round(1.2 / (1 + np.exp(-raw)), 4)
        elif k == "wide":
            v = np.round(1000 * raw + rng.normal(0, 50, n), 2)
        elif k == "months":
            v = np.minimum(np.round(np.exp(3.5 + 0.5 * raw)), 360)
        else:
            v = np.round(rng.gamma(2.0, np.exp(0.4 * raw)), 1)
        if k in SPECIAL_OF:
            v[special] = SPECIAL_OF[k]
            logit += 0.3 * special
        v[missing] = np.nan
        cols[f"v{j:03d}"] = v
    table = pd.DataFrame(cols)
    table.insert(0, "target", (rng.random(n) < 1 / (1 + np.exp(-logit))).astype(int))
    return table


def categorical(p: int) -> list[str]:
    return [f"v{j:03d}" for j in range(p) if kind(j) == "text"]


def write_portfolio(root: Path, rows: int, p: int) -> dict:
    """The four data sets as CSV files under root/data; their row counts."""
    n_oot = n_test = rows // 5
    accepted = applicants(rows - n_oot, p, part=1)
    oot = applicants(n_oot, p, part=2, drift=0.1)
    rejects = applicants(rows // 5, p, part=3, drift=0.5).drop(columns="target")
    is_test = np.zeros(len(accepted), bool)
    is_test[np.random.default_rng([SEED, 4]).permutation(len(accepted))[:n_test]] = True
    sets = {"model/train.csv": accepted[~is_test], "model/test.csv": accepted[is_test], "oot/oot.csv": oot,
            "reject/reject.csv": rejects}
    for name, table in sets.items():
        path = root / "data" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        table.insert(0, "app_id", np.arange(len(table)))
        table.to_csv(path, index=False)
    return {name: len(t) for name, t in sets.items()}


def instruction_file(root: Path, p: int, cores: int) -> Path:
    data = root / "data"
    spec = {f"v{j:03d}": [f"{{{SPECIAL_OF[kind(j)]}}}"] for j in range(p) if kind(j) in SPECIAL_OF}
    text = f"""
[PROJECT INST]
work_space = {root / "work"}
no_cores = {cores}
model_name = portfolio

[DATA INST]
model_data_file_path = {data / "model"}
oot_data_file_path = {data / "oot"}
reject_data_file_path = {data / "reject"}
train_data_name = train
measure_data_name = train
y = target
exclude_cols = ["app_id"]

[CATE DATA INST]
unorder_cate_vars = {json.dumps({c: 0.02 for c in categorical(p)})}

[BINS INST]
freqBin_cnt = 20
spec_value = {json.dumps(spec)}
mono_suggest = True
default_mono = A
default_distr_min = 0.05
default_rate_gain_min = 0.001
default_bin_cnt_max = 8
default_spec_distr_min = 0.02
default_spec_comb_policy = A
optBin_prcs = 2

[FILTER INST]
fore_filters = {{"small_iv": 0.02, "big_homogeneity": 0.9, "big_miss": 0.5}}
filters = {{"small_iv": 0.02, "big_psi": 0.25}}

[MODEL INST]
measure_index = roc_auc
pvalue_max = 0.05
vif_max = 3
corr_max = 0.7
fea_cnt = {FEA_CNT}

[CARD INST]
base_points = 600
base_event_rate = 0.05
pdo = 20

[REJECT INFER INST]
only_base_feas = True
reject_train_data_name = reject
"""
    path = root / "portfolio.ini"
    path.write_text(text)
    return path


# ---------------------------------------------------------------- the two pipelines, each in a child process

def auc(y, risk) -> float:
    from sklearn.metrics import roc_auc_score

    return float(roc_auc_score(np.asarray(y, dtype=int), np.asarray(risk, dtype=float)))


def progress(root: Path, which: str, stages: list) -> None:
    """The stages so far, so that a run stopped on the way still tells how far it got and how fast."""
    (root / f"{which}.stages.json").write_text(json.dumps(stages))


def run_velka(root: Path, p: int, cores: int) -> dict:
    from velka.Tessary import CardFlow

    stages = []
    with open(root / "velka.log", "w") as log, contextlib.redirect_stdout(log):
        flow = CardFlow(str(instruction_file(root, p, cores)))
        flow.start_step, flow.end_step = 1, 11
        for step in STEPS:
            t0 = time.monotonic()
            getattr(flow, step)()
            stages.append((step, t0, time.monotonic()))
            progress(root, "velka", stages)
            if step == "do_report":  # step 11 adds data sets of its own
                test, oot = flow.preds["test(modelData)"], flow.preds["oot(ootData)"]
    woe_vars = [c for c in flow.woes["modelData"]["train"].columns if c not in flow.not_X_cols]
    return {"stages": stages, "vars": len(flow.clf.in_vars), "candidates": len(woe_vars),
            "test_auc": auc(test[0], -test[1]), "oot_auc": auc(oot[0], -oot[1])}


def run_peer(root: Path, p: int, cores: int) -> dict:
    import joblib
    from mlxtend.feature_selection import SequentialFeatureSelector
    from optbinning import BinningProcess, Scorecard
    from sklearn.linear_model import LogisticRegression

    warnings.simplefilter("ignore")
    cats = categorical(p)
    limits = {"max_n_prebins": 20, "min_bin_size": 0.05, "max_n_bins": 8, "special_codes": list(SPECIALS),
              "n_jobs": cores}
    stages = []

    def stage(name, fn):
        t0 = time.monotonic()
        out = fn()
        stages.append((name, t0, time.monotonic()))
        progress(root, "peer", stages)
        return out

    train, test, oot = stage("load", lambda: [pd.read_csv(root / "data" / f) for f in
                                              ("model/train.csv", "model/test.csv", "oot/oot.csv")])
    features = [c for c in train.columns if c not in ("app_id", "target")]
    X, y = train[features], train["target"]
    # Workers as processes, as velka's pools are, whatever the libraries would prefer.
    with joblib.parallel_config(backend="loky", n_jobs=cores):
        process = stage("binning", lambda: BinningProcess(features, categorical_variables=cats,
                                                           selection_criteria={"iv": {"min": 0.02}},
                                                           **limits).fit(X, y))
        kept = [c for c, keep in zip(features, process.get_support()) if keep]
        woe = stage("woe", lambda: process.transform(X, metric="woe")[kept])
        sfs = SequentialFeatureSelector(LogisticRegression(max_iter=1000), k_features=(1, min(FEA_CNT, len(kept))),
                                        forward=True, floating=True, scoring="roc_auc", cv=0, n_jobs=cores)
        chosen = list(stage("selection", lambda: sfs.fit(woe, y)).k_feature_names_)
        card = Scorecard(BinningProcess(chosen, categorical_variables=[c for c in cats if c in chosen], **limits),
                         LogisticRegression(max_iter=1000), scaling_method="pdo_odds",
                         scaling_method_params={"pdo": 20, "odds": 19, "scorecard_points": 600})
        stage("scorecard", lambda: card.fit(train[chosen], y))
        probs = stage("score", lambda: [card.predict_proba(t[chosen])[:, 1] for t in (test, oot)])
    return {"stages": stages, "vars": len(chosen), "candidates": len(kept),
            "test_auc": auc(test["target"], probs[0]), "oot_auc": auc(oot["target"], probs[1])}


def child(which: str, root: Path, p: int, cores: int) -> None:
    np.random.seed(0)
    random.seed(0)
    result = (run_velka if which == "velka" else run_peer)(root, p, cores)
    (root / f"{which}.json").write_text(json.dumps(result))


# ---------------------------------------------------------------- the parent: run, sample, print

def measure(which: str, root: Path, p: int, cores: int) -> dict:
    cmd = [sys.executable, __file__, "--child", which, "--vars", str(p), "--cores", str(cores), "--keep", str(root)]
    proc = subprocess.Popen(cmd, stderr=subprocess.PIPE, text=True)
    with PSSMonitor(proc.pid) as monitor:
        _, err = proc.communicate()
    if proc.returncode:
        raise RuntimeError(f"the {which} pipeline failed:\n{err[-3000:]}")
    result = json.loads((root / f"{which}.json").read_text())
    result["peaks"] = [monitor.peak(t0, t1) for _, t0, t1 in result["stages"]]
    result["peak"] = monitor.peak()
    result["processes"] = monitor.most_processes
    return result


def peer_missing() -> str | None:
    for name in ("optbinning", "mlxtend"):
        try:
            __import__(name)
        except ImportError:
            return f"{name} is not installed (pip install '.[bench]')"
    return None


def seconds(stage) -> float:
    return stage[2] - stage[1]


def report(ours: dict, peer: dict | None, rows: int, p: int, cores: int) -> None:
    note = cores_note()
    s = ours["stages"]
    print(f"\nvelka CardFlow, no_cores={cores} ({note}); time and peak PSS of the process tree per step")
    print(f"{'step':<18}{'seconds':>9}{'peak PSS':>12}")
    for stage, peak in zip(s, ours["peaks"]):
        print(f"{stage[0]:<18}{seconds(stage):>9.1f}{mib(peak):>12}")
    ours_1_10, peak_1_10 = s[9][2] - s[0][1], max(ours["peaks"][:10])
    print(f"{'steps 1-10':<18}{ours_1_10:>9.1f}{mib(peak_1_10):>12}")
    print(f"most processes at once: {ours['processes']}; {ours['candidates']} WOE variables into steps 7-8, "
          f"{ours['vars']} in the model")
    if peer is None:
        return
    q = peer["stages"]
    print(f"\npeer pipeline, pools of {cores} processes ({note})")
    print(f"{'stage':<18}{'seconds':>9}{'peak PSS':>12}")
    for stage, peak in zip(q, peer["peaks"]):
        print(f"{stage[0]:<18}{seconds(stage):>9.1f}{mib(peak):>12}")
    peer_total = q[-1][2] - q[0][1]
    print(f"{'all':<18}{peer_total:>9.1f}{mib(peer['peak']):>12}")
    print(f"most processes at once: {peer['processes']}; {peer['candidates']} variables past the IV limit, "
          f"{peer['vars']} in the model")

    print(f"\nside by side: {rows:,} rows x {p} variables, at most {FEA_CNT} in the model ({note})")
    print(f"{'':<34}{'seconds':>9}{'peak PSS':>12}{'vars':>6}{'test AUC':>10}{'OOT AUC':>9}")
    for name, total, peak, r in (("velka steps 1-10", ours_1_10, peak_1_10, ours),
                                 ("optbinning + mlxtend + Scorecard", peer_total, peer["peak"], peer)):
        print(f"{name:<34}{total:>9.1f}{mib(peak):>12}{r['vars']:>6}{r['test_auc']:>10.4f}{r['oot_auc']:>9.4f}")
    binning = s[4][2] - s[1][1]
    print(f"peer time / velka time: all {peer_total / ours_1_10:.2f}x; BinningProcess / steps 2-5 "
          f"{seconds(q[1]) / binning:.2f}x; selection / model step {seconds(q[3]) / seconds(s[7]):.2f}x ({note})")


def model_step(root: Path, rows: int, p: int, cores: int, plain_rows: int, repeats: int) -> None:
    """Steps 1-7 once, then step 8's regression alone: the default path against the plain path."""
    from velka.Lumivar import LogisticReg
    from velka.Tessary import CardFlow

    with open(root / "velka.log", "w") as log, contextlib.redirect_stdout(log):
        flow = CardFlow(str(instruction_file(root, p, cores)))
        flow.start_step, flow.end_step = 1, 7
        for step in STEPS[:7]:
            getattr(flow, step)()
    # What step 8 passes to the regression: the training WOE values but the filtered variables, the settings.
    y = flow.datas["modelData"]["train"][flow.y]
    X = flow.woes["modelData"]["train"].loc[y.index]
    X = X.loc[:, ~X.columns.isin(list(flow.filtered_cols))]
    settings = dict(y_label=flow.y_label, user_save_cols=flow.user_save, user_set_cols=flow.user_set,
                    measure=flow.measure_index, measure_frac=flow.measure_frac, pvalue_max=flow.pvalue_max,
                    vif_max=flow.vif_max, corr_max=flow.corr_max, coef_sign=flow.coef_sign,
                    default_coef_sign=flow.default_coef_sign, X_group_format=flow.X_group_format,
                    cnt_in_group=flow.cnt_in_group, default_cnt_in_group=flow.default_cnt_in_group,
                    fea_cnt=flow.fea_cnt)
    del flow

    def fit(fast: bool, n: int):
        Xn, yn = X.iloc[:n], y.iloc[:n]
        model = LogisticReg(**settings)
        model._fast = fast
        with contextlib.redirect_stdout(io.StringIO()):
            # The validation rows are a copy of the training rows, as step 8 passes them.
            model.fit(Xn, yn, X_val=Xn.copy(), y_val=yn.copy())
        return model

    chosen, spans = {}, {}
    with PSSMonitor() as monitor:
        def contender(name, fast, n):
            def run():
                t0 = time.monotonic()
                chosen[name] = fit(fast, n).in_vars
                spans.setdefault(name, []).append((t0, time.monotonic()))
            return run
        whole = interleaved({"default, all rows": contender("default, all rows", True, len(X))}, repeats)
        part = interleaved({"default": contender("default", True, plain_rows),
                            "plain": contender("plain", False, plain_rows)}, repeats)
    # The sampler's samples are read when it stops: the peaks only after the block.
    peaks = {name: [monitor.peak(t0, t1) for t0, t1 in runs] for name, runs in spans.items()}
    if chosen["default"] != chosen["plain"]:
        raise SystemExit(f"the default path chose {chosen['default']}, the plain path {chosen['plain']}")
    note = cores_note()
    print(f"\nmodel step (LogisticReg.fit as step 8 calls it), best of {repeats}, round fitter on "
          f"{core_count()} threads ({note})")
    print(f"{'':<36}{'seconds':>9}{'peak PSS':>12}{'vars':>6}")
    for (name, times), rows_used in ((next(iter(whole.items())), len(X)), *((item, plain_rows) for item in part.items())):
        label = f"{name.split(',')[0]} path, {rows_used:,} x {X.shape[1]}"
        print(f"{label:<36}{times.best:>9.1f}{mib(max(peaks[name])):>12}{len(chosen[name]):>6}")
    ratio = part["plain"].best / part["default"].best
    print(f"plain / default on {plain_rows:,} rows: {ratio:.1f}x, the same {len(chosen['plain'])} variables "
          f"({note}). The default path before the round fitter was about 1.5x faster than the plain path, "
          f"so against that path the gain is about {ratio / 1.5:.0f}x.")


def main(argv=()) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--full", action="store_true", help="1,000,000 rows x 200 variables")
    parser.add_argument("--rows", type=int, help="applicants with an outcome (default 200,000)")
    parser.add_argument("--vars", type=int, help="variables (default 100)")
    parser.add_argument("--cores", type=int, default=min(8, core_count()), help="pool size of both pipelines")
    parser.add_argument("--keep", type=Path, help="a directory for the data and work space, kept afterwards")
    parser.add_argument("--model-step", action="store_true", help="steps 1-7, then the model step alone: "
                        "default path against plain path")
    parser.add_argument("--plain-rows", type=int, default=20_000, help="rows both paths run on (--model-step)")
    parser.add_argument("--repeats", type=int, default=2, help="runs of each path (--model-step)")
    parser.add_argument("--child", choices=["velka", "peer"], help=argparse.SUPPRESS)
    args = parser.parse_args(list(argv))
    rows = args.rows or (1_000_000 if args.full else 200_000)
    p = args.vars or (200 if args.full else 100)
    if rows < 1000 or p < 7 or args.cores < 1:
        parser.error(f"--rows must be at least 1000, --vars at least 7 and --cores at least 1, "
                     f"not {rows}, {p} and {args.cores}")
    if args.child:
        child(args.child, args.keep, p, args.cores)
        return

    with contextlib.ExitStack() as stack:
        root = args.keep or Path(stack.enter_context(tempfile.TemporaryDirectory()))
        root.mkdir(parents=True, exist_ok=True)
        t0 = time.monotonic()
        sizes = write_portfolio(root, rows, p)
        print(f"portfolio of {rows:,} rows x {p} variables ({len(categorical(p))} text), written in "
              f"{time.monotonic() - t0:.0f} s: " + ", ".join(f"{k} {v:,}" for k, v in sizes.items()))
        if args.model_step:
            model_step(root, rows, p, args.cores, args.plain_rows, args.repeats)
            return
        ours = measure("velka", root, p, args.cores)
        missing = peer_missing()
        peer = None if missing else measure("peer", root, p, args.cores)
        report(ours, peer, rows, p, args.cores)
        if missing:
            print(f"\npeer pipeline skipped: {missing}")


if __name__ == "__main__":
    main(sys.argv[1:])
