# Every target sets itself up from nothing: a virtual environment in .venv,
# the build tools, the package with its dependencies, then runs.
PYTHON ?= python3
VENV   ?= .venv
PY     := $(VENV)/bin/python
PIP    := $(PY) -m pip

.PHONY: demo test test-min bench install clean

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

# The suite once more on the lowest versions pyproject.toml names (every ">=" read
# as "=="), in a second environment that gets the wheel built for the first one:
# the modules use numpy's runtime interface only, so one build serves both.
MIN_VENV := .venv-min
MIN_PY   := $(MIN_VENV)/bin/python
LOWEST   := $(PY) -c "import tomllib; p = tomllib.load(open('pyproject.toml', 'rb'))['project']; \
	print(' '.join(d.replace('>=', '==') for d in p['dependencies'] + p['optional-dependencies']['test']))"

$(MIN_VENV)/.lowest: pyproject.toml | install
	rm -rf $(MIN_VENV)
	$(PYTHON) -m venv $(MIN_VENV)
	$(MIN_PY) -m pip install -q --upgrade pip
	$(MIN_PY) -m pip install -q $$($(LOWEST))
	touch $@

test-min: install $(MIN_VENV)/.lowest
	rm -rf build/wheel
	$(PIP) wheel -q --no-build-isolation --no-deps -w build/wheel .
	$(MIN_PY) -m pip install -q --force-reinstall --no-deps build/wheel/velka-*.whl
	$(MIN_PY) -m pip list 2>/dev/null | grep -iE '^(numpy|pandas|scikit-learn|statsmodels|scipy|openpyxl) '
	$(MIN_VENV)/bin/pytest -q tests

bench: install
	$(PIP) install -q ".[bench]" --no-build-isolation
	$(PY) bench/run_all.py

clean:
	rm -rf build $(VENV) $(MIN_VENV) examples/data examples/work
