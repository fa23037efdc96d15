"""velka: credit-risk scorecards from tabular data."""

__version__ = "0.1.0"
