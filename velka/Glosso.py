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


class Counted(str):
    """A text shared by the two stepwise engines, which fill it with different values.

    As a plain string it is the short form, with one ``%s`` for the round number
    or none at all; ``%`` with one value more than the short form takes fills the
    long form, which adds the number of model variables.
    """

    def __new__(cls, short, long):
        text = super().__new__(cls, short)
        text.long = long
        return text

    def __mod__(self, values):
        count = len(values) if isinstance(values, tuple) else 1
        if count == self.long.count("%s"):
            return self.long % values
        return str(self) % values

    def __getnewargs__(self):
        return str(self), self.long


def _stop(short_round, short, detail):
    # The round message and the record description of one stop rule.
    return (Counted(f"Round %s: {short_round}; the selection stops.",
                    f"Round %s: {short_round} ({detail}); the selection stops."),
            Counted(f"{short}.", f"{short} ({detail})."))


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

    # report headers
    "Vars": "Vars",
    "SN": "SN",
    "Description": "Description",
    # stop rules of the stepwise engines (Lumivar and Hestrom share them); see Counted
    **dict(zip(("0084", "0085"), _stop("the model holds the most variables allowed",
                                         "The model holds the most variables allowed", "%s in the model"))),
    **dict(zip(("0086", "0087"), _stop("no variable is left outside the model",
                                         "No variable is left outside the model", "%s in the model"))),
    **dict(zip(("0092", "0093"), _stop("no variable can be added and the model is empty",
                                         "No variable can be added and the model is empty", "%s in the model"))),
    **dict(zip(("0097", "0098"), _stop("the model can be improved no further",
                                         "The model can be improved no further", "%s in the model"))),
    **dict(zip(("0103", "0104"), _stop("the model has reached the most variables allowed",
                                         "The model has reached the most variables allowed", "%s in the model"))),
    **dict(zip(("0105", "0106"), _stop("every variable is in the model",
                                         "Every variable is in the model", "%s in the model"))),

    # stepwise regression (Lumivar); values in the order of the comment
    "1178": "The training table has no rows or no columns: nothing to fit.",
    "0088": "Round %s: %s is added.",  # round, variable
    "0094": "Round %s: %s is removed.",  # round, variable
    "0100": "Round %s: %s",  # round, measure text such as "roc_auc = 0.7312"
    "0101": "Round %s: the model holds %s",  # round, list of model variables
    "0107": "Round %s ends with %s variables in the model.",  # round, number of model variables
    "0082": "Fixed variable set: the model holds the given variables, no selection.",
    "0108": "Not among the fixed variables.",
    "0076": "Performance: %s of %s with the variable, not better than %s without it.",  # measure, both criteria
    "0077": "Performance: %s of %s with the variable, not above %s without it.",  # measure, both values
    "0078": "Variance inflation: largest factor %s above the limit %s.",  # largest factor, limit
    "0079": "Correlation: largest correlation %s above the limit %s.",  # largest correlation, limit
    "0080": "P-value: some p-value above the limit %s.",  # limit
    "0081": "Coefficient sign: a coefficient has the wrong sign.",
    "0154": "Group: the model would hold more variables of a group than allowed.",
    "0140": "Passes every check; the selection ended before it could enter.",
    "0110": "Finding why %s stays out of the model %s failed.",  # variable, model variables
    "1074": "Evaluating the model %s with %s added failed.",  # candidate columns, added variable
    "1075": "Evaluating the model %s with %s removed failed.",  # candidate columns, removed variable
    "1083": "Fitting the forced variables %s failed.",  # user_save_cols
    "1111": "Logistic fit on the columns %s failed.",  # column names
    "1112": "Linear fit on the columns %s failed.",  # column names
    "1179": "Target values %s are neither the event %r nor the non-event %r of y_label.",  # values, event, non-event
    "Round": "Round",
    "Description of the round": "Description of the round",
    "0089": "Added variable",
    "0091": "Removed variable",
    "0099": "Performance",
    "0102": "Model variables",
    "0109": "Deletion reasons",
    "Model performance": "Model performance",
    "Coefficients": "Coefficients",
    "Stepwise rounds": "Stepwise rounds",
    "Stepwise regression": "Stepwise regression",
    "Value": "Value",
}
