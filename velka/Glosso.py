"""The message catalogue of velka.

``glosso`` maps a key to a text. Four-digit keys ("1043") are messages: printed
lines, notes added to an exception before it is raised again, and messages of
value errors. English keys ("Event rate") are table headers, column names and
sheet titles.

A message holds one ``%s`` per value it takes and is filled with the ``%``
operator: one value directly (``glosso["1043"] % name``), several as a tuple
in the documented order (``glosso["1155"] % (name, shares)``). A text that
takes no value has no ``%`` in it and is used as it is.

The suggestion texts under "Unorder cate" and "2046" stand where a
monotonicity code would; the bin search reads a first letter "L" or "U" as a
linear or U-shape constraint, so these texts must begin with neither.
"""

glosso = {
    # value-error messages, no values
    "1039": "Monotonicity 'A' (automatic) was asked for, but no monotonicity suggestion was given.",
    "1040": "Monotonicity 'A' without a suggestion needs the name of the training data set.",
    "1041": "Data sets given as a dictionary need the name of the training data set.",
    # value-error messages, the value given
    "1048": "Monotonicity %r is not one of 'N', 'A', 'L', 'L+', 'L-' and 'U'.",
    "1049": "Precision level optBin_prcs %r is not one of 1, 2 and 3.",
    # notes on errors; values in the order of the comment
    "1043": "Optimal binning failed for variable %s.",  # variable name
    "1044": "Frequency binning failed for variable %s.",  # variable name
    "1045": "WOE transform failed for variable %s.",  # variable name
    "1047": "Monotonicity suggestion failed for variable %s.",  # variable name
    # data-set name, variable name, value counts of the variable
    "1118": "Monotonicity suggestion failed on data set %s for variable %s; its value counts are:\n%s",
    # value, category bins, wildcard
    "1153": "Placing value %s in a category bin failed; category bins: %s; wildcard: %s.",
    # column name, its value shares
    "1155": "Automatic rounding failed for column %s; its value shares are:\n%s",
    # bins-statistics headers
    "Bins": "Bins",
    "Quantity": "Quantity",
    "Distribution": "Distribution",
    "Unevent": "Unevent",
    "Event": "Event",
    "Event rate": "Event rate",
    "Is spec": "Is spec",
    # working columns of the bins-statistics tables, never written out
    "Label": "Label",
    "sLabel": "sLabel",
    "Bin_iv": "Bin_iv",
    # monotonicity suggestions that carry no trend
    "Unorder cate": "Categorical variable without order: no trend",
    "2046": "Too few distinct values to fit a trend",
}
