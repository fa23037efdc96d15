import contextlib
import importlib.util
import io
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def load(name):
    spec = importlib.util.spec_from_file_location(name, EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_the_demo_fits_the_sample_training_set(tmp_path):
    with contextlib.redirect_stdout(io.StringIO()):
        load("make_data").main([str(tmp_path)])
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        clf = load("tour_stepwise").main(tmp_path)
    text = out.getvalue()
    assert 0 < len(clf.in_vars) <= 8 and f"Chosen variables: {clf.in_vars}" in text
    assert all(var in text for var in clf.del_reasons.index)
    assert "KS on test" in text and "Why the others stayed out" in text
