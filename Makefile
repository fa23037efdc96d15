# Every target sets itself up from nothing: a virtual environment in .venv,
# the build tools, the package with its dependencies, then runs.
PYTHON ?= python3
VENV   ?= .venv
PY     := $(VENV)/bin/python
PIP    := $(PY) -m pip

.PHONY: demo test bench install clean

$(VENV)/.tools:
	$(PYTHON) -m venv $(VENV)
	$(PIP) install -q --upgrade pip
	$(PIP) install -q "scikit-build-core>=0.10" "pybind11>=3.0" cmake ninja
	touch $@

install: $(VENV)/.tools
	$(PIP) install -q --no-build-isolation ".[test]"

demo: install
	$(PY) examples/run_example.py

test: install
	$(VENV)/bin/pytest -q tests

bench: install
	$(PIP) install -q ".[bench]" --no-build-isolation
	$(PY) bench/run_all.py

clean:
	rm -rf build $(VENV) examples/data examples/work
